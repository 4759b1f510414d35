#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Windows psuctl.exe's LAN instrument under Wine, in a network
namespace of its own: psu-sim on Wine's COM1, psuctl.exe serve with its own
portmapper on port 111 (Windows has none), PyVISA over VXI-11
(TCPIP::127.0.0.1::INSTR), the metrics and the live page. The Wine
variables (prefix, WINEPATH) and PSU_WINE_PSUCTL, PSU_WINE_COMDIR come from
ctest. Usage: test_wine.py PSU_SIM."""
import http.client
import os
import re
import subprocess
import sys
import time
from pathlib import Path

import lanenv
from lanenv import TIMEOUT_S, check, stop, wait_line


def main():
    lanenv.in_namespace()
    lanenv.network_up()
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
        serve = subprocess.Popen(["wine", psuctl, "--port", "COM1", "serve", "--listen", "127.0.0.1:5025",
                                  "--http", "127.0.0.1:8080"], stderr=subprocess.PIPE, text=True)
        wait_line(serve.stderr, r"VXI-11 listening on .*portmapper answered here", "VXI-11 listening", lines)
        wait_line(serve.stderr, r"HTTP listening on 127\.0\.0\.1:8080", "HTTP listening", lines)
        import pyvisa
        rm = pyvisa.ResourceManager("@py")
        inst = rm.open_resource("TCPIP::127.0.0.1::INSTR", read_termination="\n", write_termination="\n")
        inst.timeout = TIMEOUT_S * 1000
        check("psuctl.exe over VXI-11: *IDN?", inst.query("*IDN?").startswith("psu-panel,DC module 32V 5A,1,"), True)
        inst.write("VOLT 3.3")
        check("VOLT? after VOLT 3.3", inst.query("VOLT?"), "3.30")
        check("read_stb", inst.read_stb(), 0)
        inst.close()
        rm.close()
        c = http.client.HTTPConnection("127.0.0.1", 8080, timeout=TIMEOUT_S)
        c.request("GET", "/metrics", headers={"Host": "127.0.0.1:8080"})
        metrics = c.getresponse().read().decode()
        check("its metrics", 'psu_voltage_setpoint_volts{channel="CH1",address="1"} 3.30' in metrics, True)
        c.request("GET", "/live", headers={"Host": "127.0.0.1:8080"})
        r = c.getresponse()
        check("its live page", (r.status, b"/static/live.js" in r.read()), (200, True))
        c.close()
        check("frames on the line", log.read_text().splitlines()[:2],
              ["01 03 00 00 00 06 C5 C8", "01 10 00 00 00 02 04 00 64 01 4A 32 17"])
    finally:
        if serve:
            serve.kill()
            serve.wait(TIMEOUT_S)
        subprocess.run(["wineserver", "-w"], timeout=60)
        if sim.stdin:
            sim.stdin.close()
        stop(sim)
        print("psuctl.exe said:\n  " + "\n  ".join(lines))


if __name__ == "__main__":
    main()
