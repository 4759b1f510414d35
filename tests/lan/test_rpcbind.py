#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""psuctl serve beside the system's portmapper, in network and mount
namespaces of its own (Debian's rpcbind, its files under a private /run):
the server registers its VXI-11 core program there, PyVISA and `lxi
discover` find it through rpcbind, and the registration is taken back when
the server ends. Usage: test_rpcbind.py PSU_SIM PSUCTL LXI RPCBIND RPCINFO."""
import os
import subprocess
import sys

import lanenv
from lanenv import HOST_A, TIMEOUT_S, check, served, stop, wait_for


def mappings(rpcinfo):
    r = subprocess.run([rpcinfo, "-p", "127.0.0.1"], capture_output=True, text=True, timeout=TIMEOUT_S)
    return [line.split() for line in r.stdout.splitlines()[1:]]


def main():
    lanenv.in_namespace(mounts=True)
    lanenv.network_up()
    sim_path, psuctl_path, lxi, rpcbind, rpcinfo = sys.argv[1:6]
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
    for d in ("/run/lock", "/run/rpcbind"):
        os.makedirs(d, exist_ok=True)
    daemon = subprocess.Popen([rpcbind, "-f", "-w"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for("rpcbind", lambda: any(m[0] == "100000" for m in mappings(rpcinfo)))
        with served(sim_path, psuctl_path, ["--listen", "0.0.0.0:5025", "--vxi11", "0.0.0.0", "--http", "none",
                                            "--no-announce"],
                    expect=(r"VXI-11 listening on \S+ \(abort channel \d+\), registered with the system's portmapper",)) as s:
            check("rpcbind maps the core program to the server's port",
                  ["395183", "1", "tcp", str(s.vxi11_port)] in mappings(rpcinfo), True)
            import pyvisa
            rm = pyvisa.ResourceManager("@py")
            inst = rm.open_resource("TCPIP::127.0.0.1::INSTR", read_termination="\n", write_termination="\n")
            inst.timeout = TIMEOUT_S * 1000
            check("PyVISA through rpcbind: *IDN?", inst.query("*IDN?").startswith("psu-panel,DC module 32V 5A,1,"), True)
            inst.close()
            rm.close()
            r = subprocess.run([lxi, "discover", "--timeout", "2"], capture_output=True, text=True, timeout=3 * TIMEOUT_S)
            check("lxi discover through rpcbind", f"on address {HOST_A}" in r.stdout, True)
        check("the registration is taken back at the end",
              any(m[0] == "395183" for m in mappings(rpcinfo)), False)
    finally:
        stop(daemon)


if __name__ == "__main__":
    main()
