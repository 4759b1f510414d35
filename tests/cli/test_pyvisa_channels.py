#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""psuctl serve with three modules on one line (psu-sim --address 1,2,3) as
PyVISA (pyvisa-py) drives a multi-output supply: channel lists and numeric
header suffixes on settings and queries, *RST's state on every channel, the
set-then-check idiom, and a browser's request on the SCPI port.
Usage: test_pyvisa_channels.py PSU_SIM PSUCTL."""
import socket
import sys

import pyvisa

from servedsim import TIMEOUT_S, check, served


def main():
    with served(sys.argv[1], sys.argv[2], serve_args=("--address", "1,2,3"), sim_args=("--address", "1,2,3")) as s:
        rm = pyvisa.ResourceManager("@py")
        inst = rm.open_resource(f"TCPIP::127.0.0.1::{s.port}::SOCKET",
                                read_termination="\n", write_termination="\n")
        inst.timeout = TIMEOUT_S * 1000

        # Channel lists and numeric suffixes, answered in list order.
        inst.write("*RST;*CLS")
        inst.write("VOLT 3,(@1)")
        inst.write("VOLT 4.5,(@2,3)")
        check("VOLT? (@1:3)", inst.query("VOLT? (@1:3)"), "3.00,4.50,4.50")
        check("VOLT? (@3,1)", inst.query("VOLT? (@3,1)"), "4.50,3.00")
        inst.write("SOUR3:VOLT 7")
        check("SOUR3:VOLT?", inst.query("SOUR3:VOLT?"), "7.00")
        inst.write("CURR 0.5,(@1:3)")
        inst.write("OUTP ON,(@1,3)")
        check("OUTP? (@1:3)", inst.query("OUTP? (@1:3)"), "1,0,1")
        check("MEAS:VOLT? (@1,3) as numbers", inst.query_ascii_values("MEAS:VOLT? (@1,3)"), [3.0, 7.0])
        check("MEAS2:VOLT? with its output off", inst.query("MEAS2:VOLT?"), "0.00")
        inst.write("OUTP2 ON")
        check("MEAS2:VOLT?", inst.query("MEAS2:VOLT?"), "4.50")
        check("INST:NSEL? untouched by lists", inst.query("INST:NSEL?"), "1")
        check("a channel that is not there", inst.query("VOLT 5,(@4);SYST:ERR?"),
              '-222,"Data out of range;channel 4 (1 to 3)"')
        inst.write("SOUR4:VOLT 5")   # a command error: the rest of its line would not run
        check("a suffix that is not there", inst.query("SYST:ERR?"),
              '-114,"Header suffix out of range;SOUR4:VOLT (1 to 3)"')

        # Set, then check: the refused setting is skipped, the query still answers with its real value.
        check("VOLT 99;SYST:ERR?", inst.query("VOLT 99;SYST:ERR?"), '-222,"Data out of range;0.10 to 32.00 V"')
        check("VOLT 99;OUTP OFF;OUTP?: the setting after the failure skipped", inst.query("VOLT 99;OUTP OFF;OUTP?"), "1")
        inst.query("SYST:ERR?")
        check("a syntax error ends the line", inst.query("VOLT 1.2.3;*IDN?"), "9.91E37")
        check("its error", inst.query("SYST:ERR?"), '-102,"Syntax error;1.2.3"')

        # *RST: every channel back to its DEF state; the error queue is kept.
        inst.write("VOLT:PROT 20,(@2);VOLT:PROT:STAT ON,(@2);INST:NSEL 3;FOO")
        inst.write("*RST")
        check("VOLT? after *RST", inst.query("VOLT? (@1:3)"), "5.00,5.00,5.00")
        check("CURR? after *RST", inst.query("CURR? (@1:3)"), "2.50,2.50,2.50")
        check("OUTP? after *RST", inst.query("OUTP? (@1:3)"), "0,0,0")
        check("protection after *RST", inst.query("VOLT:PROT? (@2);:VOLT:PROT:STAT? (@2)"), "32.00;0")
        check("CH1 selected after *RST", inst.query("INST:NSEL?"), "1")
        check("the error queue kept", inst.query("SYST:ERR?"), '-113,"Undefined header;FOO"')
        inst.close()

        # A browser pointed at the port: a 400, closed, and nothing left in the queue.
        with socket.create_connection(("127.0.0.1", s.port), timeout=TIMEOUT_S) as http:
            http.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: curl/7.88\r\nAccept: */*\r\n\r\n")
            answer = b""
            while chunk := http.recv(4096):
                answer += chunk
        check("HTTP status line", answer.split(b"\r\n", 1)[0], b"HTTP/1.0 400 Bad Request")
        inst = rm.open_resource(f"TCPIP::127.0.0.1::{s.port}::SOCKET",
                                read_termination="\n", write_termination="\n")
        inst.timeout = TIMEOUT_S * 1000
        check("nothing in the queue after the browser", inst.query("SYST:ERR:COUN?"), "0")
        inst.close()
        rm.close()


if __name__ == "__main__":
    main()
