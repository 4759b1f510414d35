#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""psuctl serve as PyVISA sees it: the pyvisa-py backend opens the server as a
TCPIP SOCKET resource on the loopback and runs a short session against
psu-sim. Usage: test_pyvisa.py PSU_SIM PSUCTL."""
import re
import sys

import pyvisa

from servedsim import TIMEOUT_S, check, served

# Frames of the session, as the module's request table gives them.
READ = "01 03 00 00 00 06 C5 C8"
SET_1A_3V3 = "01 10 00 00 00 02 04 00 64 01 4A 32 17"   # 1.00 A, 3.30 V
OUTPUT_ON = "01 06 00 02 00 01 E9 CA"


def main():
    with served(sys.argv[1], sys.argv[2]) as s:
        rm = pyvisa.ResourceManager("@py")
        inst = rm.open_resource(f"TCPIP::127.0.0.1::{s.port}::SOCKET",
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
        check("frames on the line", s.frames(), [READ, SET_1A_3V3, READ, OUTPUT_ON, READ, READ])


if __name__ == "__main__":
    main()
