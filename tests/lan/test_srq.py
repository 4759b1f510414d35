#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""psuctl serve's VXI-11 interrupt channel, in a network namespace of its
own, with a client of our own (pyvisa-py does not use the channel): a tiny
RPC receiver on 127.0.0.1 takes the server's device_intr_srq calls. One call
per rise of the status byte's summary (ESB through *ESE 1 and *SRE 32, set
by *OPC), none while SRQ is off, a channel naming another host refused and
never connected to, a broken channel leaving the link at work, the same
over UDP, and a rise that no line makes (the watchdog's trip). Usage: test_srq.py PSU_SIM PSUCTL."""
import socket
import struct
import sys

import lanenv
from lanenv import TIMEOUT_S, check, connect, record, recv_exact, recv_record, rpc_call, served

CORE = 0x0607AF
INTR = 0x0607B1
LOOPBACK = 0x7F000001
QUIET_S = 1.0   # how long "no call comes" is waited for


def opaque(b):
    return struct.pack(">I", len(b)) + b + b"\0" * ((4 - len(b) % 4) % 4)


class Client:
    """A VXI-11 core connection: each call's results after the reply header."""

    def __init__(self, port):
        self.s = connect("127.0.0.1", port)
        self.xid = 100

    def call(self, proc, args=b""):
        self.xid += 1
        self.s.sendall(record(rpc_call(self.xid, CORE, 1, proc, args)))
        reply = recv_record(self.s)
        xid, mtype, stat, _, _, accept = struct.unpack(">6I", reply[:24])
        assert (xid, mtype, stat, accept) == (self.xid, 1, 0, 0), (xid, mtype, stat, accept)
        return reply[24:]

    def error(self, proc, args=b""):
        return struct.unpack(">i", self.call(proc, args)[:4])[0]

    def link(self):
        err, lid = struct.unpack(">ii", self.call(10, struct.pack(">iII", 1, 0, 0) + opaque(b"inst0"))[:8])
        check("create_link", err, 0)
        return lid

    def write(self, lid, text):
        return self.error(11, struct.pack(">iIIi", lid, 5000, 0, 0x08) + opaque(text.encode() + b"\n"))

    def query(self, lid, text):
        self.write(lid, text)
        res = self.call(12, struct.pack(">iIIIiI", lid, 1024, 5000, 0, 0, 0))
        err, _, n = struct.unpack(">iiI", res[:12])
        return err, res[12:12 + n].decode().strip()

    def create_intr_chan(self, addr, port, prog=INTR, vers=1, family=0):
        return self.error(25, struct.pack(">5I", addr, port, prog, vers, family))

    def enable_srq(self, lid, on, handle=b""):
        return self.error(20, struct.pack(">iI", lid, 1 if on else 0) + opaque(handle))


def srq_handle(body):
    """The handle of a device_intr_srq call, or what was wrong with it."""
    xid, mtype, rpcvers, prog, vers, proc, cred, credlen, verf, verflen = struct.unpack(">10I", body[:40])
    if (mtype, rpcvers, prog, vers, proc, cred, credlen, verf, verflen) != (0, 2, INTR, 1, 30, 0, 0, 0, 0):
        return ("not a device_intr_srq call", body[:40].hex())
    n = struct.unpack(">I", body[40:44])[0]
    if len(body) != 44 + n + (4 - n % 4) % 4:
        return ("padding", len(body), n)
    return body[44:44 + n]


def quiet(s):
    """True when nothing comes on s within QUIET_S."""
    s.settimeout(QUIET_S)
    try:
        data = s.recv(64)
    except socket.timeout:
        return True
    finally:
        s.settimeout(TIMEOUT_S)
    return False if data else "closed"


def listener(host="127.0.0.1"):
    lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lst.bind((host, 0))
    lst.listen(4)
    lst.settimeout(TIMEOUT_S)
    return lst


def tcp_channel(c, lid):
    lst = listener()
    check("create_intr_chan naming the client's own address", c.create_intr_chan(LOOPBACK, lst.getsockname()[1]), 0)
    r, _ = lst.accept()
    r.settimeout(TIMEOUT_S)
    check("a second create_intr_chan: channel already established",
          c.create_intr_chan(LOOPBACK, lst.getsockname()[1]), 29)
    check("device_enable_srq on", c.enable_srq(lid, True, b"srq-1"), 0)
    check("*SRE 32;*ESE 1", c.write(lid, "*CLS;*SRE 32;*ESE 1"), 0)
    check("no call before the summary rises", quiet(r), True)
    c.write(lid, "*OPC")
    check("*OPC: one device_intr_srq call with the link's handle", srq_handle(recv_record(r)), b"srq-1")
    check("the summary stays up: no second call", quiet(r), True)
    c.write(lid, "*CLS")
    c.write(lid, "*OPC")
    check("after *CLS, *OPC: the next call", srq_handle(recv_record(r)), b"srq-1")
    check("device_enable_srq off", c.enable_srq(lid, False), 0)
    c.write(lid, "*CLS")
    c.write(lid, "*OPC")
    check("SRQ off: no call", quiet(r), True)
    # The receiver goes: the channel breaks, the link goes on, a new channel may come.
    r.close()
    lst.close()
    check("the receiver gone, the link answers", c.query(lid, "*IDN?")[1].startswith("psu-panel,"), True)
    lst = listener()
    created = lanenv.wait_for("a new channel once the broken one is dropped",
                              lambda: c.create_intr_chan(LOOPBACK, lst.getsockname()[1]) == 0)
    check("a new channel after the break", created, True)
    r, _ = lst.accept()
    check("destroy_intr_chan", c.error(26), 0)
    check("destroy_intr_chan again: channel not established", c.error(26), 6)
    check("the server closed the channel", recv_exact(r, 1), None)
    r.close()
    lst.close()


def refused(c):
    # Another host named (a loopback address of this namespace, listened on, so that a connect would show).
    other = listener("127.0.0.2")
    port = other.getsockname()[1]
    check("create_intr_chan naming another address: invalid address", c.create_intr_chan(0x7F000002, port), 21)
    check("another program: operation not supported", c.create_intr_chan(LOOPBACK, port, prog=CORE), 8)
    check("another version: operation not supported", c.create_intr_chan(LOOPBACK, port, vers=2), 8)
    check("an unknown family: operation not supported", c.create_intr_chan(LOOPBACK, port, family=7), 8)
    check("port 0: invalid address", c.create_intr_chan(LOOPBACK, 0), 21)
    other.settimeout(QUIET_S)
    try:
        other.accept()
        connected = True
    except socket.timeout:
        connected = False
    check("the server connected to nothing it was refused", connected, False)
    other.close()
    # A port nobody listens on: the connect fails, and create_intr_chan says so.
    closed = listener()
    port = closed.getsockname()[1]
    closed.close()
    check("nobody listens: channel not established", c.create_intr_chan(LOOPBACK, port), 6)


def udp_channel(c, lid, raw_port):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", 0))
    u.settimeout(TIMEOUT_S)
    check("create_intr_chan over UDP", c.create_intr_chan(LOOPBACK, u.getsockname()[1], family=1), 0)
    check("device_enable_srq on (UDP)", c.enable_srq(lid, True, b"udp-handle-2"), 0)
    c.write(lid, "*CLS;*SRE 32;*ESE 1")
    c.write(lid, "*OPC")
    check("*OPC: one datagram with the handle", srq_handle(u.recvfrom(512)[0]), b"udp-handle-2")
    # The event registers are the instrument's: an *OPC of a raw-socket client raises this link's summary too.
    c.write(lid, "*CLS")
    raw = connect("127.0.0.1", raw_port)
    raw.sendall(b"*OPC\n")
    check("a raw-socket client's *OPC: the link's datagram", srq_handle(u.recvfrom(512)[0]), b"udp-handle-2")
    raw.close()
    check("destroy_intr_chan (UDP)", c.error(26), 0)
    u.close()


def watchdog_channel(c, lid):
    """A change that no line makes: the watchdog trips on its own timer, its
    error (a device error) sets DDE, and the summary rises with no call of
    any client to look after."""
    lst = listener()
    check("create_intr_chan for the watchdog's link", c.create_intr_chan(LOOPBACK, lst.getsockname()[1]), 0)
    r, _ = lst.accept()
    r.settimeout(TIMEOUT_S)
    check("device_enable_srq on (watchdog)", c.enable_srq(lid, True, b"wdog"), 0)
    c.write(lid, "*CLS;*SRE 32;*ESE 8")
    c.write(lid, "OUTP:PROT:WDOG:DEL 0.3;:OUTP:PROT:WDOG ON")
    check("the watchdog's trip, with no client's line: one call", srq_handle(recv_record(r)), b"wdog")
    check("the watchdog's error in the queue", c.query(lid, "SYST:ERR?")[1].startswith("304,"), True)
    c.write(lid, "OUTP:PROT:WDOG OFF;:*CLS")
    check("destroy_intr_chan (watchdog)", c.error(26), 0)
    r.close()
    lst.close()


def main():
    lanenv.in_namespace()
    lanenv.network_up()
    sim_path, psuctl_path = sys.argv[1:3]
    with served(sim_path, psuctl_path, ["--vxi11", "127.0.0.1", "--portmap", "none", "--http", "none",
                                        "--no-announce"],
                expect=(r"VXI-11 listening on \S+ \(abort channel \d+\)",)) as s:
        c = Client(s.vxi11_port)
        lid = c.link()
        check("destroy_intr_chan without a channel", c.error(26), 6)
        check("device_enable_srq on before any channel", c.enable_srq(lid, True, b"early"), 0)
        tcp_channel(c, lid)
        refused(Client(s.vxi11_port))
        u = Client(s.vxi11_port)
        udp_channel(u, u.link(), s.raw_port)
        w = Client(s.vxi11_port)
        watchdog_channel(w, w.link())
        check("the first link still answers", c.query(lid, "*IDN?")[1].startswith("psu-panel,"), True)
        check("the server is alive", s.alive(), True)


if __name__ == "__main__":
    main()
