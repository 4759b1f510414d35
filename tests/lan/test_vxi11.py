#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""psuctl serve as a VXI-11 instrument, in a network namespace of its own:
PyVISA (pyvisa-py) with TCPIP::127.0.0.1::INSTR (found through the server's
own portmapper on port 111), lxi-tools' `lxi scpi` without --raw and
`lxi discover` (broadcast), and what a hostile client sends: a 2 GB
fragment claimed, a truncated XDR string, 10 000 links, more connections
than places. Usage: test_vxi11.py PSU_SIM PSUCTL LXI."""
import os
import socket
import struct
import subprocess
import sys
import time

import lanenv
from lanenv import HOST_A, TIMEOUT_S, check, connect, record, recv_record, rpc_call, served

CORE = 0x0607AF
READ = "01 03 00 00 00 06 C5 C8"
SET_1A_3V3 = "01 10 00 00 00 02 04 00 64 01 4A 32 17"   # 1.00 A, 3.30 V
SET_1A_5V = "01 10 00 00 00 02 04 00 64 01 F4 B2 67"    # 1.00 A, 5.00 V
OUTPUT_ON = "01 06 00 02 00 01 E9 CA"


def create_link(s, xid, device=b"inst0"):
    pad = b"\0" * ((4 - len(device) % 4) % 4)
    s.sendall(record(rpc_call(xid, CORE, 1, 10, struct.pack(">iII", 1, 0, 0) + struct.pack(">I", len(device)) + device + pad)))
    reply = recv_record(s)
    # xid, REPLY, MSG_ACCEPTED, verifier (2 words), SUCCESS, then error, lid, abort port, max size
    words = struct.unpack(">10I", reply[:40])
    return words[6], words[7]


def pyvisa_session(s):
    import pyvisa
    rm = pyvisa.ResourceManager("@py")
    a = rm.open_resource("TCPIP::127.0.0.1::INSTR", read_termination="\n", write_termination="\n")
    a.timeout = TIMEOUT_S * 1000
    idn = a.query("*IDN?")
    check("*IDN? over VXI-11", idn.startswith("psu-panel,DC module 32V 5A,1,"), True)
    a.write("VOLT 3.3")
    check("VOLT? over VXI-11", a.query("VOLT?"), "3.30")
    a.write("OUTP ON")
    check("MEAS:VOLT? over VXI-11", a.query("MEAS:VOLT?"), "3.30")   # 24 ohm, CC 1.00 A
    a.write("VOLT 50")                                               # refused: the error queue is the raw socket's
    check("read_stb: an error waits (EAV)", a.read_stb() & 0x04, 0x04)
    check("SYST:ERR?", a.query("SYST:ERR?"), '-222,"Data out of range;0.10 to 32.00 V"')
    check("read_stb: nothing waits", a.read_stb(), 0)
    # device_clear drops what this link had not read.
    a.write("VOLT?")
    a.clear()
    check("after clear(), the next answer is the next query's", a.query("*IDN?"), idn)
    # device_trigger runs *TRG: where the instrument has it, it succeeds.
    has_trg = True
    a.write("*TRG")
    if a.query("SYST:ERR?").startswith("-113"):
        has_trg = False
    try:
        a.assert_trigger()
        triggered = True
    except pyvisa.errors.VisaIOError:
        triggered = False
    check("assert_trigger() as the instrument has *TRG", triggered, has_trg)
    # A lock held by one link refuses another link's write, which reaches nothing.
    b = rm.open_resource("TCPIP::127.0.0.1::INSTR", read_termination="\n", write_termination="\n")
    b.timeout = 2000
    a.lock_excl()
    frames_before = len(s.frames())
    refused = False
    try:
        b.write("VOLT 5")
    except pyvisa.errors.VisaIOError:
        refused = True
    check("write from another link while locked: refused", refused, True)
    check("nothing reached the line", len(s.frames()), frames_before)
    check("the holder still works", a.query("VOLT?"), "3.30")
    a.unlock()
    b.write("VOLT 5")
    check("after unlock, the other link's write went through", a.query("VOLT?"), "5.00")
    b.close()
    a.close()
    rm.close()
    return has_trg


def lxi_tools(lxi):
    r = subprocess.run([lxi, "scpi", "--address", "127.0.0.1", "--timeout", str(TIMEOUT_S), "*IDN?"],
                       capture_output=True, text=True, timeout=3 * TIMEOUT_S)
    check("lxi scpi (VXI-11) *IDN?", r.stdout.strip().startswith("psu-panel,DC module 32V 5A,1,"), True)
    r = subprocess.run([lxi, "discover", "--timeout", "2"], capture_output=True, text=True, timeout=3 * TIMEOUT_S)
    print(r.stdout)
    check("lxi discover lists the server on the veth", f'on address {HOST_A}' in r.stdout or "on address 10.99.0.2" in r.stdout, True)


def portmapper():
    # GETPORT and DUMP by UDP, as a VISA library asks.
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.settimeout(TIMEOUT_S)
    u.sendto(rpc_call(7, 100000, 2, 3, struct.pack(">4I", CORE, 1, 6, 0)), ("127.0.0.1", 111))
    reply = u.recvfrom(1024)[0]
    port = struct.unpack(">7I", reply[:28])[6]
    u.close()
    check("GETPORT by UDP gives a port", port > 0, True)
    return port


def hostile(s, port):
    rss0 = s.rss_kib()
    # A 2 GB fragment claimed: the connection is closed before a byte of it is read.
    c = connect("127.0.0.1", port)
    c.sendall(struct.pack(">I", 0xFFFFFFFF) + b"x" * 64)
    check("2 GB fragment: connection closed", c.recv(16), b"")
    c.close()
    # A truncated XDR string (create_link claiming 5 bytes, sending 3): GARBAGE_ARGS, the connection stays.
    c = connect("127.0.0.1", port)
    c.sendall(record(rpc_call(9, CORE, 1, 10, struct.pack(">iIII", 1, 0, 0, 5) + b"ins")))
    reply = recv_record(c)
    check("truncated string: GARBAGE_ARGS", struct.unpack(">6I", reply[:24])[5], 4)
    err, lid = create_link(c, 10)
    check("the same connection still serves", err, 0)
    c.close()
    # 10 000 links on one connection: a few are made, the rest refused with "out of resources".
    c = connect("127.0.0.1", port)
    errors = {}
    for k in range(10000):
        err, _ = create_link(c, 100 + k)
        errors[err] = errors.get(err, 0) + 1
    check("10 000 create_link: made and refused (9)", errors, {0: 8, 9: 9992})
    # More connections than places: the newcomers are closed, the others stay served.
    many = [connect("127.0.0.1", port) for _ in range(40)]
    closed = 0
    for m in many:
        m.settimeout(0.5)
        try:
            err, _ = create_link(m, 1)
        except (ConnectionError, socket.timeout, struct.error, TypeError):
            closed += 1
    check("connections past the 32 places (one held by the link test) closed", closed >= 40 - 31, True)
    for m in many:
        m.close()
    c.close()
    time.sleep(0.2)
    import pyvisa
    rm = pyvisa.ResourceManager("@py")
    a = rm.open_resource("TCPIP::127.0.0.1::INSTR", read_termination="\n", write_termination="\n")
    a.timeout = TIMEOUT_S * 1000
    check("served after the hostile clients", a.query("VOLT?"), "5.00")
    a.close()
    rm.close()
    rss1 = s.rss_kib()
    print(f"RSS {rss0} KiB before, {rss1} KiB after")
    # AddressSanitizer (./run sanitize) keeps freed memory in quarantine: its bound is its own.
    bound_mib = 16 if "ASAN_OPTIONS" not in os.environ else 512
    check(f"memory bounded (under {bound_mib} MiB more)", rss1 - rss0 < bound_mib * 1024, True)
    check("server alive", s.alive(), True)


def main():
    lanenv.in_namespace()
    lanenv.network_up()
    sim_path, psuctl_path, lxi = sys.argv[1], sys.argv[2], sys.argv[3]
    with served(sim_path, psuctl_path, ["--listen", "0.0.0.0:5025", "--vxi11", "0.0.0.0", "--http", "none", "--no-announce"],
                expect=(r"VXI-11 listening on \S+ \(abort channel \d+\), portmapper answered here",)) as s:
        has_trg = pyvisa_session(s)
        frames = s.frames()
        want = [READ, SET_1A_3V3, READ, OUTPUT_ON, READ]
        check("frames of the session begin as the commands say", frames[:5], want)
        check("the locked-out write never reached the line, the later one did",
              [f for f in frames if f == SET_1A_5V], [SET_1A_5V])
        lxi_tools(lxi)
        port = portmapper()
        check("GETPORT names the core channel", port, s.vxi11_port)
        hostile(s, port)
        print("*TRG in the command table:", has_trg)


if __name__ == "__main__":
    main()
