#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""psuctl serve as PyVISA sees it: the pyvisa-py backend opens the server as a
TCPIP SOCKET resource on the loopback and runs a short session against
psu-sim. Usage: test_pyvisa.py PSU_SIM PSUCTL. Every process it starts is
stopped through its handle; every wait has a timeout."""
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pyvisa

TIMEOUT_S = 10

# Frames of the session, as the module's request table gives them.
READ = "01 03 00 00 00 06 C5 C8"
SET_1A_3V3 = "01 10 00 00 00 02 04 00 64 01 4A 32 17"   # 1.00 A, 3.30 V
OUTPUT_ON = "01 06 00 02 00 01 E9 CA"


def wait_line(stream, pattern, what):
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        line = stream.readline()
        if not line:
            break
        m = re.search(pattern, line)
        if m:
            return m
    raise SystemExit(f"no {what} line")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            return process.wait(TIMEOUT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(TIMEOUT_S)
    return process.returncode


def check(what, got, want):
    if got != want:
        raise SystemExit(f"{what}: got {got!r}, want {want!r}")
    print(f"ok {what}: {got!r}")


def main():
    sim_path, psuctl_path = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        link = Path(tmp) / "ttySIM"
        log = Path(tmp) / "ttySIM.log"
        sim = subprocess.Popen([sim_path, "--link", str(link), "--log", str(log)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        serve = None
        try:
            wait_line(sim.stdout, r"^psu-sim: ready ", "psu-sim ready")
            serve = subprocess.Popen([psuctl_path, "--port", str(link), "serve", "--listen", "127.0.0.1:0"],
                                     stderr=subprocess.PIPE, text=True)
            port = int(wait_line(serve.stderr, r"listening on 127\.0\.0\.1:(\d+)$", "listening").group(1))

            rm = pyvisa.ResourceManager("@py")
            inst = rm.open_resource(f"TCPIP::127.0.0.1::{port}::SOCKET",
                                    read_termination="\n", write_termination="\n")
            inst.timeout = TIMEOUT_S * 1000
            idn = inst.query("*IDN?")
            if not re.fullmatch(r"psu-panel,DC module 32V 5A,1,\S+", idn):
                raise SystemExit(f"*IDN?: {idn!r}")
            print(f"ok *IDN?: {idn!r}")
            inst.write("VOLT 3.3")
            check("VOLT?", inst.query("VOLT?"), "3.30")
            inst.write("OUTP ON")
            check("MEAS:VOLT?", inst.query("MEAS:VOLT?"), "3.30")      # 24 ohm load, CC 1.00 A
            check("MEAS:VOLT? as a number", inst.query_ascii_values("MEAS:VOLT?")[0], 3.3)
            inst.write("VOLT 50")                                       # a script's bug: refused, nothing sent
            check("SYST:ERR?", inst.query("SYST:ERR?"), '-222,"Data out of range;0.10 to 32.00 V"')
            check("SYST:ERR? again", inst.query("SYST:ERR?"), '0,"No error"')
            inst.close()
            rm.close()

            frames = log.read_text().splitlines()
            check("frames on the line", frames, [READ, SET_1A_3V3, READ, OUTPUT_ON, READ, READ])
        finally:
            status = stop(serve) if serve else None
            if sim.stdin:
                sim.stdin.close()
            stop(sim)
        check("psuctl serve exit status on SIGTERM", status, 0)


if __name__ == "__main__":
    main()
