#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""psuctl serve driven by lxi-tools (Debian's lxi-tools) the way a shell user
does: `lxi scpi --address 127.0.0.1 --port P --raw COMMAND`, one command per
call and so one connection each; an error made in one call is read back by
the next, and the status commands answer. Loopback only, against psu-sim.
Usage: test_lxi.py PSU_SIM PSUCTL LXI."""
import subprocess
import sys

from servedsim import TIMEOUT_S, check, served

OUTPUT_OFF = "01 06 00 02 00 00 28 0A"


def main():
    sim_path, psuctl_path, lxi = sys.argv[1], sys.argv[2], sys.argv[3]
    with served(sim_path, psuctl_path) as s:
        def scpi(command):
            r = subprocess.run([lxi, "scpi", "--address", "127.0.0.1", "--port", str(s.port), "--raw",
                                "--timeout", str(TIMEOUT_S), command],
                               capture_output=True, text=True, timeout=3 * TIMEOUT_S)
            if r.returncode != 0:
                raise SystemExit(f"lxi scpi {command!r}: status {r.returncode}: {r.stderr.strip()}")
            return r.stdout.strip()

        check("*IDN?", scpi("*IDN?").startswith("psu-panel,DC module 32V 5A,1,"), True)
        check("*ESR? at start: power on", scpi("*ESR?"), "128")
        check("VOLT 50 (refused)", scpi("VOLT 50"), "")
        check("SYST:ERR:COUN? in the next call", scpi("SYST:ERR:COUN?"), "1")
        check("*ESR? in the next call: execution error", scpi("*ESR?"), "16")
        check("SYST:ERR? in the next call", scpi("SYST:ERR?"), '-222,"Data out of range;0.10 to 32.00 V"')
        check("SYST:ERR? then", scpi("SYST:ERR?"), '0,"No error"')
        check("FOO (refused)", scpi("FOO"), "")
        check("*STB?: an error waits", scpi("*STB?"), "4")
        check("*CLS", scpi("*CLS"), "")
        check("*STB? after *CLS", scpi("*STB?"), "0")
        check("OUTP OFF", scpi("OUTP OFF"), "")
        check("*OPC?", scpi("*OPC?"), "1")
        check("OUTP?", scpi("OUTP?"), "0")
        check("*OPC", scpi("*OPC"), "")
        check("*ESR? after *OPC", scpi("*ESR?"), "1")
        check("VOLT?MAX answers", scpi("VOLT?MAX"), "9.91E37")
        check("frames on the line", s.frames(), [OUTPUT_OFF, "01 03 00 00 00 06 C5 C8"])


if __name__ == "__main__":
    main()
