#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Windows psuctl.exe's LAN instrument under Wine, on the loopback:
psu-sim on Wine's COM1, psuctl.exe serve with VXI-11 and the web server on
free ports (no portmapper: port 111 belongs to the host here, and other Wine
programs run beside this test), a VXI-11 link of the benchmark's own client
(create_link, device_write, device_read), the metrics, the live page and
the token kept across a restart. The Wine variables (prefix, WINEPATH) and
PSU_WINE_PSUCTL, PSU_WINE_COMDIR come from ctest. Usage: test_wine.py PSU_SIM."""
import http.client
import os
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
from lan_bench import Vxi11  # noqa: E402  (the benchmark's VXI-11 client)
from lanenv import TIMEOUT_S, check, stop, wait_line  # noqa: E402


def start(psuctl, lines):
    serve = subprocess.Popen(["wine", psuctl, "--port", "COM1", "serve", "--listen", "127.0.0.1:0", "--vxi11", "127.0.0.1:0",
                              "--portmap", "none", "--http", "127.0.0.1:0", "--no-announce"],
                             stderr=subprocess.PIPE, text=True)
    vxi = int(wait_line(serve.stderr, r"VXI-11 listening on 127\.0\.0\.1:(\d+)", "VXI-11 listening", lines).group(1))
    m = wait_line(serve.stderr, r"HTTP listening on 127\.0\.0\.1:(\d+) \(token in (.*)\)$", "HTTP listening", lines)
    return serve, vxi, int(m.group(1)), m.group(2)


def get(port, path):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT_S)
    c.request("GET", path, headers={"Host": f"127.0.0.1:{port}"})
    r = c.getresponse()
    body = r.read().decode()
    c.close()
    return r.status, body


def main():
    sim_path = sys.argv[1]
    psuctl = os.environ["PSU_WINE_PSUCTL"]
    com1 = Path(os.environ["PSU_WINE_COMDIR"]) / "COM1"
    log = com1.with_suffix(".lanlog")
    sim = subprocess.Popen([sim_path, "--link", str(com1), "--log", str(log)], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, text=True)
    serve = None
    lines = []
    try:
        wait_line(sim.stdout, r"^psu-sim: ready ", "psu-sim ready")
        serve, vxi_port, http_port, token_path = start(psuctl, lines)
        link = Vxi11(vxi_port)
        check("psuctl.exe over VXI-11: *IDN?", link.query("*IDN?")[0].startswith(b"psu-panel,DC module 32V 5A,1,"), True)
        link.query("VOLT 3.3;*OPC?")
        check("VOLT? after VOLT 3.3", link.query("VOLT?")[0], b"3.30")
        status, metrics = get(http_port, "/metrics")
        check("its metrics", 'psu_voltage_setpoint_volts{channel="CH1",address="1"} 3.30' in metrics, True)
        status, page = get(http_port, "/live")
        check("its live page", (status, "/static/live.js" in page), (200, True))
        check("frames on the line", log.read_text().splitlines()[:2],
              ["01 03 00 00 00 06 C5 C8", "01 10 00 00 00 02 04 00 64 01 4A 32 17"])
        check("no complaint about the token", [l for l in lines if "token" in l and "controls are off" in l], [])
        serve.kill()
        serve.wait(TIMEOUT_S)
        # The token file from the first start is kept, not made again.
        serve, _, _, again = start(psuctl, lines)
        check("the same token file", again, token_path)
        check("still no complaint about the token", [l for l in lines if "controls are off" in l], [])
    finally:
        if serve:
            serve.kill()
            serve.wait(TIMEOUT_S)
        if sim.stdin:
            sim.stdin.close()
        stop(sim)
        print("psuctl.exe said:\n  " + "\n  ".join(lines))


if __name__ == "__main__":
    main()
