#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""psuctl serve's web server, in a network namespace of its own: the
welcome page, the identification document, /metrics through promtool and a
real Prometheus scraping two servers, the Host check, the token and the
origin of a control, and hostile clients (a slow-loris client, a 10 MB
header). Usage: test_web.py PSU_SIM PSUCTL PROMTOOL PROMETHEUS."""
import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import xml.etree.ElementTree as ET
from pathlib import Path

import lanenv
from lanenv import HOST_A, HOST_B, TIMEOUT_S, check, connect, served, stop, wait_for

SOURCE = Path(__file__).resolve().parents[2]
SET_1A_12V = "01 10 00 00 00 02 04 00 64 04 B0 B1 04"   # address 1: 1.00 A, 12.00 V


def get(port, path, host=None, headers=None, method="GET", body=None, at="127.0.0.1"):
    c = http.client.HTTPConnection(at, port, timeout=TIMEOUT_S)
    h = {"Host": host or f"{at}:{port}"}
    h.update(headers or {})
    c.request(method, path, body=body, headers=h)
    r = c.getresponse()
    data = r.read().decode("utf-8", "replace")
    c.close()
    return r.status, dict((k.lower(), v) for k, v in r.getheaders()), data


def raw_query(port, line):
    s = connect("127.0.0.1", port)
    s.sendall((line + "\n").encode())
    out = b""
    while not out.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        out += chunk
    s.close()
    return out.decode().strip()


def pages(s, promtool):
    port = s.http_port
    status, headers, body = get(port, "/")
    check("welcome page", status, 200)
    check("welcome names the VXI-11-free raw resource", f"TCPIP::{HOST_A}::5025::SOCKET" in body or "::SOCKET" in body, True)
    check("a strict Content-Security-Policy", headers.get("content-security-policy", "").startswith("default-src 'none'"), True)
    check("no CORS header", "access-control-allow-origin" in headers, False)
    status, headers, body = get(port, "/lxi/identification")
    check("identification document", status, 200)
    ns = {"lxi": "http://www.lxistandard.org/InstrumentIdentification/1.0"}
    doc = ET.fromstring(body)
    check("identification: SerialNumber = the channels' addresses", doc.find("lxi:SerialNumber", ns).text, "1,2,3")
    uris = [e.text for e in doc.findall("lxi:ConnectedDevices/lxi:DeviceURI", ns)]
    check("identification: each channel under ConnectedDevices", [u.rsplit("/", 1)[1] for u in uris], ["CH1", "CH2", "CH3"])
    status, _, body = get(port, "/lxi/identification/CH2")
    check("a channel's own document", (status, ET.fromstring(body).find("lxi:SerialNumber", ns).text), (200, "2"))
    check("unknown path", get(port, "/nothing")[0], 404)
    # DNS rebinding: another site's name resolved to this address gets nothing.
    check("a Host naming another site", get(port, "/metrics", host="evil.example:8080")[0], 421)
    check("a Host with another port", get(port, "/metrics", host=f"127.0.0.1:{port + 1}")[0], 421)
    status, _, body = get(port, "/", at=HOST_A)
    check("reached at the veth address, named so", status, 200)
    check("the welcome page names the address it was reached at", f"TCPIP::{HOST_A}::INSTR" in body or
          f"TCPIP::{HOST_A}::5025::SOCKET" in body, True)
    check("reached at the loopback, naming the veth address", get(port, "/", host=f"{HOST_A}:{port}")[0], 421)
    # Readings appear once the line gave them; a scrape itself sends nothing.
    for ch in (1, 2, 3):
        raw_query(s.raw_port, f"INST:NSEL {ch};MEAS:VOLT?")
    before = len(s.frames())
    for _ in range(20):
        status, headers, metrics = get(port, "/metrics")
    check("20 scrapes put nothing on the line", len(s.frames()), before)
    check("metrics content type", headers["content-type"].startswith("text/plain; version=0.0.4"), True)
    check("CH2's output voltage", 'psu_output_voltage_volts{channel="CH2",address="2"} 12.00' in metrics, True)
    check("reads counted", 'psu_reads_total{channel="CH1",address="1"} 1' in metrics, True)
    r = subprocess.run([promtool, "check", "metrics"], input=metrics, capture_output=True, text=True, timeout=TIMEOUT_S)
    print(r.stdout, r.stderr)
    check("promtool check metrics", r.returncode, 0)
    # A protection trip on CH3 shows in the metrics, latched and counted.
    # The server refuses a level below the setpoint (-221), so the module has
    # to overshoot its 5 V by itself: 7 V measured against a 6 V level.
    raw_query(s.raw_port, "INST:NSEL 3;VOLT 5;VOLT:PROT 6;VOLT:PROT:STAT ON;:OUTP ON;*OPC?")
    s.sim_command("@3 overshoot 200")
    raw_query(s.raw_port, "INST:NSEL 3;MEAS:VOLT?")
    metrics = get(port, "/metrics")[2]
    check("CH3's trip latched in the metrics",
          'psu_protection_tripped{channel="CH3",address="3",protection="ovp"} 1' in metrics, True)
    check("CH3's trip counted",
          'psu_protection_trips_total{channel="CH3",address="3",protection="ovp"} 1' in metrics, True)
    check("CH1 did not trip", 'psu_protection_tripped{channel="CH1",address="1",protection="ovp"} 0' in metrics, True)
    r = subprocess.run([promtool, "check", "rules", str(SOURCE / "packaging/monitoring/psu-alerts.yml")],
                       capture_output=True, text=True, timeout=TIMEOUT_S)
    check("promtool check rules (the shipped alert rules)", r.returncode, 0)


def controls(s):
    port = s.http_port
    token = s.token()
    check("token file only its owner reads", oct(os.stat(Path(s.tmp) / "state/psuctl/http-token").st_mode & 0o777), "0o600")
    form = {"channel": "1", "op": "volt", "value": "12"}
    same = {"Origin": f"http://127.0.0.1:{port}", "Content-Type": "application/x-www-form-urlencoded"}
    before = s.frames()
    status, _, body = get(port, "/api/control", method="POST", headers=same, body=urllib.parse.urlencode(form))
    check("a control without the token", status, 403)
    status, _, _ = get(port, "/api/control", method="POST", headers=dict(same, **{"X-PSU-Token": "0" * 64}),
                       body=urllib.parse.urlencode(form))
    check("a control with a wrong token", status, 403)
    evil = dict(same, Origin="http://evil.example", **{"X-PSU-Token": token})
    check("a control from another origin, token and all", get(port, "/api/control", method="POST", headers=evil,
                                                             body=urllib.parse.urlencode(form))[0], 403)
    check("a control as GET", get(port, "/api/control?" + urllib.parse.urlencode(dict(form, token=token)))[0], 405)
    check("nothing of them reached the line", s.frames(), before)
    status, _, body = get(port, "/api/control", method="POST", headers=dict(same, **{"X-PSU-Token": token}),
                          body=urllib.parse.urlencode(form))
    check("a control with the token", (status, json.loads(body)["ok"]), (200, True))
    check("its frame went on the line", SET_1A_12V in s.frames()[len(before):], True)
    status, _, body = get(port, "/api/control", method="POST", headers=same,
                          body=urllib.parse.urlencode(dict(form, value="3.3;OUTP ON", token=token)))
    check("a value that is not a number", status, 400)
    r = subprocess.run([sys.argv[2], "serve", "--show-token"], capture_output=True, text=True, timeout=TIMEOUT_S,
                       env=dict(os.environ, XDG_STATE_HOME=str(Path(s.tmp) / "state")))
    check("serve --show-token prints it", r.stdout.strip(), token)


def hostile(s):
    port = s.http_port
    rss0 = s.rss_kib()
    # Slow-loris from the other end of the veth: a byte now and then, never a whole head.
    slow = []
    for _ in range(12):
        c = socket.socket()
        c.settimeout(TIMEOUT_S)
        c.bind((HOST_B, 0))
        try:
            c.connect((HOST_A, port))
            c.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
            slow.append(c)
        except OSError:
            c.close()
    t0 = time.monotonic()
    check("served during the slow-loris attack", get(port, "/api/state")[0], 200)
    closed = 0
    for c in slow:
        try:
            c.sendall(b"X-A: b\r\n")
            c.settimeout(8)
            if c.recv(1024) == b"":   # closed by the server, with nothing said
                closed += 1
        except OSError:
            closed += 1
    dt = time.monotonic() - t0
    check("every slow client let go (past the places at once, the rest by the head's deadline)", closed, len(slow))
    check("within the head's deadline and a little", dt < 8, True)
    for c in slow:
        c.close()
    # A 10 MB header: 431 once the head passes its bound, and the connection is closed.
    c = connect("127.0.0.1", port)
    answer = b""
    try:
        c.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: ")
        chunk = b"a" * 65536
        for _ in range(160):
            c.sendall(chunk)
    except OSError:
        pass
    try:
        answer = c.recv(4096)
    except OSError:
        pass
    c.close()
    check("10 MB header: refused", answer.startswith(b"HTTP/1.1 431") or answer == b"", True)
    check("served after it", get(port, "/api/state")[0], 200)
    rss1 = s.rss_kib()
    print(f"RSS {rss0} KiB before, {rss1} KiB after")
    bound_mib = 16 if "ASAN_OPTIONS" not in os.environ else 512   # AddressSanitizer's quarantine
    check(f"memory bounded (under {bound_mib} MiB more)", rss1 - rss0 < bound_mib * 1024, True)


def prometheus_scrape(first, second, prometheus):
    with tempfile.TemporaryDirectory() as tmp:
        conf = Path(tmp) / "prometheus.yml"
        conf.write_text("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                        f"rule_files:\n  - {SOURCE / 'packaging/monitoring/psu-alerts.yml'}\n"
                        "scrape_configs:\n  - job_name: psu\n    static_configs:\n"
                        f"      - targets: ['127.0.0.1:{first}', '{HOST_A}:{second}']\n")
        p = subprocess.Popen([prometheus, f"--config.file={conf}", f"--storage.tsdb.path={tmp}/data",
                              "--web.listen-address=127.0.0.1:9090"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            def answer():
                try:
                    c = http.client.HTTPConnection("127.0.0.1", 9090, timeout=2)
                    c.request("GET", "/api/v1/query?" + urllib.parse.urlencode({"query": 'psu_output_voltage_volts{channel="CH1"}'}))
                    r = json.loads(c.getresponse().read())
                    c.close()
                    result = r.get("data", {}).get("result", [])
                    return result if len(result) == 2 else None
                except (OSError, ValueError):
                    return None
            result = wait_for("Prometheus to scrape both servers", answer, timeout=30)
            check("Prometheus: CH1's voltage from both servers", sorted(float(x["value"][1]) for x in result), [12.0, 12.0])
            # Every query of the shipped Grafana dashboard is one Prometheus takes.
            dashboard = json.loads((SOURCE / "packaging/monitoring/grafana-psu.json").read_text())
            bad = []
            for panel in dashboard["panels"]:
                for target in panel["targets"]:
                    expr = target["expr"].replace("$instance", ".*").replace("$__range", "5m")
                    c = http.client.HTTPConnection("127.0.0.1", 9090, timeout=5)
                    c.request("GET", "/api/v1/query?" + urllib.parse.urlencode({"query": expr}))
                    if json.loads(c.getresponse().read()).get("status") != "success":
                        bad.append(expr)
                    c.close()
            check("the dashboard's queries", bad, [])

            # The shipped alert rule fires for the trip on CH3 of the first server, and only for it.
            def firing():
                try:
                    c = http.client.HTTPConnection("127.0.0.1", 9090, timeout=2)
                    c.request("GET", "/api/v1/alerts")
                    alerts = json.loads(c.getresponse().read())["data"]["alerts"]
                    c.close()
                    mine = [a["labels"] for a in alerts if a["labels"]["alertname"] == "PsuProtectionTripped"
                            and a["state"] == "firing"]
                    return mine or None
                except (OSError, ValueError, KeyError):
                    return None
            alerts = wait_for("the protection alert", firing, timeout=30)
            check("the protection alert fires for CH3 ovp of the first server",
                  [(a["channel"], a["protection"], a["instance"]) for a in alerts], [("CH3", "ovp", f"127.0.0.1:{first}")])
        finally:
            stop(p)


def main():
    lanenv.in_namespace()
    lanenv.network_up()
    sim_path, psuctl_path, promtool, prometheus = sys.argv[1:5]
    common = ["--vxi11", "none", "--no-announce", "--address", "1,2,3"]
    with served(sim_path, psuctl_path, ["--listen", "0.0.0.0:5025", "--http", "0.0.0.0:8080", *common],
                sim_args=["--address", "1,2,3"]) as s:
        pages(s, promtool)
        controls(s)
        with served(sim_path, psuctl_path, ["--listen", "0.0.0.0:5026", "--http", "0.0.0.0:8081", *common],
                    sim_args=["--address", "1,2,3"]) as t:
            raw_query(t.raw_port, "MEAS:VOLT?")
            prometheus_scrape(s.http_port, t.http_port, prometheus)
        hostile(s)
        check("server alive", s.alive(), True)


if __name__ == "__main__":
    main()
