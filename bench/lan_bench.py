#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""psuctl serve on the LAN: VXI-11, /metrics and the live page's events.

Usage: bench/lan_bench.py BUILD_DIR [--idn-count N] [--count N] [--scrapes N] [--events N]

BUILD_DIR is a release build with the benchmarks. Clients on loopback; the
VXI-11 client is this script's own (record marking and the core program's
calls over TCP, straight to the port serve names: no portmapper needed):
  * *IDN? IDN-COUNT times (default 10000) of each kind, raw and VXI-11 taken
    in turns (a line; device_write then device_read: two round trips against
    one), on psu-sim at full speed, with bench-idn, a compiled client whose
    own cost is a few microseconds a call, so that the figure is the
    server's and the loopback's; the machine's own figure beside it: one
    round trip against two to bench-idn's own line server of a few lines
    (what a server that costs nothing shows); and through PyVISA (pyvisa-py),
    TCPIP::127.0.0.1::5025::SOCKET against TCPIP::127.0.0.1::INSTR, as a
    script sees them, with the client's own CPU time per query (in a network
    namespace of its own for port 111; left out where none can be made);
  * MEAS:VOLT? COUNT times (default 300) over VXI-11 on a line paced at
    9600 baud through bench-tap: against the line's own round trip for each read (the tap's
    stamps: both frames' bytes plus the module's turnaround);
  * /metrics N times with three modules on a paced line of its own, the
    server's background poll off after a read of each channel: its p99, and
    the frames the line carried meanwhile (none may come);
  * the live page's event stream (/events) while a client reads the module
    N times at random moments: from the reply's last byte on the wire to
    the event that carries it.
Prints markdown rows "| what | figure | goal | met |"; progress on stderr.
"""
import argparse
import os
import random
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl  # noqa: E402
from goals import goal_row, reference_row  # noqa: E402

TIMEOUT_S = 10
CORE = 0x0607AF


def log(text):
    print(f"lan_bench: {text}", file=sys.stderr, flush=True)


def p99(values):
    return bl.percentile(values, 99)


def start_server(procs, build, device, tmp, name, *args):
    """psuctl serve with VXI-11 and HTTP on free loopback ports: (process, raw, vxi11, http)."""
    path = os.path.join(tmp, f"serve-{name}.log")
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(tmp, "state"))
    with open(path, "w") as err:
        serve = procs.start([bl.program(build, "psuctl"), "--port", device, *args, "serve", "--listen", "127.0.0.1:0",
                             "--vxi11", "127.0.0.1:0", "--portmap", "none", "--http", "127.0.0.1:0",
                             "--no-announce"], stdout=subprocess.DEVNULL, stderr=err, env=env)
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        with open(path) as f:
            text = f.read()
        raw = re.search(r"SCPI server listening on 127\.0\.0\.1:(\d+)$", text, re.M)
        vxi = re.search(r"VXI-11 listening on 127\.0\.0\.1:(\d+)", text)
        web = re.search(r"HTTP listening on 127\.0\.0\.1:(\d+)", text)
        if raw and vxi and web:
            return serve, int(raw.group(1)), int(vxi.group(1)), int(web.group(1))
        if serve.poll() is not None:
            break
        time.sleep(0.02)
    with open(path) as f:
        raise bl.BenchError(f"psuctl serve did not start: {f.read().strip()}")


class Raw:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.file = self.sock.makefile("rb")

    def query(self, line):
        t = time.perf_counter()
        self.sock.sendall(line.encode() + b"\n")
        answer = self.file.readline()
        if not answer.endswith(b"\n"):
            raise bl.BenchError(f"{line}: no answer")
        return answer.strip(), (time.perf_counter() - t) * 1000


class Vxi11:
    """A VXI-11 link of this script's own: create_link, device_write, device_read."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.xid = 0
        self.buf = b""
        res = self.call(10, struct.pack(">iII", 1, 0, 0) + self.opaque(b"inst0"))
        error, self.lid = struct.unpack(">iI", res[:8])
        if error:
            raise bl.BenchError(f"create_link: error {error}")

    @staticmethod
    def opaque(b):
        return struct.pack(">I", len(b)) + b + b"\0" * ((4 - len(b) % 4) % 4)

    def record(self):
        """One reply record, read with as few calls as the data allows (as the raw client reads a line)."""
        while True:
            if len(self.buf) >= 4:
                n = struct.unpack(">I", self.buf[:4])[0] & 0x7FFFFFFF
                if len(self.buf) >= 4 + n:
                    out, self.buf = self.buf[4:4 + n], self.buf[4 + n:]
                    return out
            chunk = self.sock.recv(65536)
            if not chunk:
                raise bl.BenchError("VXI-11: connection closed")
            self.buf += chunk

    def call(self, proc, args):
        self.xid += 1
        msg = struct.pack(">10I", self.xid, 0, 2, CORE, 1, proc, 0, 0, 0, 0) + args
        self.sock.sendall(struct.pack(">I", 0x80000000 | len(msg)) + msg)
        reply = self.record()
        xid, _, accepted, _, _, stat = struct.unpack(">6I", reply[:24])
        if xid != self.xid or accepted or stat:
            raise bl.BenchError(f"VXI-11 call {proc}: reply {reply[:24].hex()}")
        return reply[24:]

    def query(self, line):
        t = time.perf_counter()
        res = self.call(11, struct.pack(">iIIi", self.lid, TIMEOUT_S * 1000, 0, 8) + self.opaque(line.encode() + b"\n"))
        if struct.unpack(">i", res[:4])[0]:
            raise bl.BenchError(f"device_write {line}: error {struct.unpack('>i', res[:4])[0]}")
        data = b""
        while True:
            res = self.call(12, struct.pack(">iIIIiI", self.lid, 4096, TIMEOUT_S * 1000, 0, 0x80, 10))
            error, reason, n = struct.unpack(">iiI", res[:12])
            if error:
                raise bl.BenchError(f"device_read after {line}: error {error}")
            data += res[12:12 + n]
            if reason & 0x06:   # END or the term char
                break
        return data.strip(), (time.perf_counter() - t) * 1000


def http_get(port, path):
    s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S)
    t = time.perf_counter()
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    if not data.startswith(b"HTTP/1.1 200"):
        raise bl.BenchError(f"GET {path}: {data[:40]!r}")
    return (time.perf_counter() - t) * 1000


class Events(threading.Thread):
    """The live page's stream: the arrival time of every event (CLOCK_MONOTONIC ns)."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S)
        self.sock.sendall(f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        self.times = []
        self.running = True

    def run(self):
        buf = b""
        self.sock.settimeout(0.5)
        while self.running:
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                break
            now = time.monotonic_ns()
            buf += chunk
            while b"\n\n" in buf:
                event, buf = buf.split(b"\n\n", 1)
                if event.startswith(b"data:") or b"\ndata:" in event:
                    self.times.append(now)


def interleaved(count, first, second):
    """COUNT timings of each of two queries taken in turns, the order swapped
    every round, so that a change of the machine's load meets both alike."""
    a, b = [], []
    for i in range(count):
        if i % 2:
            b.append(second())
            a.append(first())
        else:
            a.append(first())
            b.append(second())
    return a, b


def pyvisa_idn_child(build, count):
    """In a network namespace of its own (port 111 for the portmapper): *IDN? through
    PyVISA's TCPIP SOCKET and INSTR resources, as a script sees them; prints JSON."""
    import json
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    import pyvisa
    tmp = tempfile.mkdtemp(prefix="lan-bench-visa-")
    procs = bl.Processes()
    try:
        link = os.path.join(tmp, "visa")
        bl.start_sim(procs, build, link, dict(os.environ, LC_ALL="C.UTF-8"))
        path = os.path.join(tmp, "serve.log")
        with open(path, "w") as err:
            procs.start([bl.program(build, "psuctl"), "--port", link, "serve", "--listen", "127.0.0.1:5025",
                         "--vxi11", "127.0.0.1", "--http", "none", "--no-announce"],
                        stdout=subprocess.DEVNULL, stderr=err, env=dict(os.environ, XDG_STATE_HOME=tmp))
        deadline = time.monotonic() + TIMEOUT_S
        while "portmapper answered here" not in open(path).read():
            if time.monotonic() > deadline:
                raise bl.BenchError(f"psuctl serve: {open(path).read()}")
            time.sleep(0.02)
        rm = pyvisa.ResourceManager("@py")
        insts = {}
        for name, resource in (("raw", "TCPIP::127.0.0.1::5025::SOCKET"), ("vxi11", "TCPIP::127.0.0.1::INSTR")):
            inst = rm.open_resource(resource, read_termination="\n", write_termination="\n")
            inst.timeout = TIMEOUT_S * 1000
            inst.query("*IDN?")
            insts[name] = inst

        def timed(inst):
            t = time.perf_counter()
            inst.query("*IDN?")
            return (time.perf_counter() - t) * 1000

        cpu = {"raw": 0.0, "vxi11": 0.0}

        def timed_cpu(name):
            c = time.process_time()
            ms = timed(insts[name])
            cpu[name] += time.process_time() - c
            return ms

        out = interleaved(count, lambda: timed_cpu("raw"), lambda: timed_cpu("vxi11"))
        out = {"raw": out[0], "vxi11": out[1],
               "cpu_us": {name: total * 1e6 / count for name, total in cpu.items()}}
        for inst in insts.values():
            inst.close()
        rm.close()
        print(json.dumps(out))
    finally:
        procs.stop_all()
        shutil.rmtree(tmp, ignore_errors=True)


def pyvisa_idn(build, count):
    """The PyVISA figures, or None where no namespace can be made (not root) or PyVISA is missing."""
    import json
    if not shutil.which("unshare"):
        return None
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable   # Debian's, with PyVISA
    r = subprocess.run(["unshare", "-n", python, os.path.abspath(__file__), "--pyvisa-child", build,
                        "--count", str(count)], capture_output=True, text=True, timeout=300)
    if r.returncode != 0:
        log(f"PyVISA figures left out: {r.stderr.strip().splitlines()[-1:] or r.returncode}")
        return None
    return json.loads(r.stdout.strip().splitlines()[-1])


def compiled_idn(build, count, *args):
    """bench-idn's times in turns, in ms: {"raw": ..., "vxi11": ...} against the
    server (args: --raw PORT --vxi11 PORT), {"one": ..., "two": ...} with --floor."""
    r = subprocess.run([bl.program(build, "bench-idn"), *args, "--count", str(count)], capture_output=True,
                       text=True, timeout=300)
    if r.returncode != 0:
        raise bl.BenchError(r.stderr.strip() or f"bench-idn: exit status {r.returncode}")
    return {line.split()[0]: [float(v) / 1000 for v in line.split()[1:]] for line in r.stdout.splitlines()}


def scrapes(procs, build, tmp, env, count):
    """/metrics COUNT times from a server of its own on a paced line of three
    modules, its background poll off (--poll 0) after one read of each channel,
    so that any frame on the line meanwhile is a scrape's: (times, frames)."""
    link = os.path.join(tmp, "scrape")
    stamps = link + ".stamps"
    bl.start_sim(procs, build, link, env, "--address", "1,2,3")
    _, device = bl.start_tap(procs, build, link, stamps, env, bl.LINE_BAUD)
    _, raw_port, _, http_port = start_server(procs, build, device, tmp, "scrape", "--address", "1,2,3",
                                             "--poll", "0")
    raw = Raw(raw_port)
    for channel in (1, 2, 3):
        raw.query(f"INST:NSEL {channel};MEAS:VOLT?")
    time.sleep(0.05)
    since = time.monotonic_ns()
    times = [http_get(http_port, "/metrics") for _ in range(count)]
    time.sleep(0.05)
    return times, len(bl.line_exchanges(bl.read_stamps(stamps, since, time.monotonic_ns())))


def main():
    if "--pyvisa-child" in sys.argv:
        i = sys.argv.index("--pyvisa-child")
        count = int(sys.argv[sys.argv.index("--count") + 1]) if "--count" in sys.argv else 10000
        pyvisa_idn_child(os.path.abspath(sys.argv[i + 1]), count)
        return 0
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build_dir")
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--idn-count", type=int, default=10000)
    ap.add_argument("--scrapes", type=int, default=500)
    ap.add_argument("--events", type=int, default=60)
    a = ap.parse_args()
    build = os.path.abspath(a.build_dir)
    tmp = tempfile.mkdtemp(prefix="lan-bench-")
    procs = bl.Processes()
    env = dict(os.environ, LC_ALL="C.UTF-8")
    r = {}
    try:
        # Full speed: the server's own share, raw against VXI-11.
        link = os.path.join(tmp, "unpaced")
        bl.start_sim(procs, build, link, env)
        _, raw_port, vxi_port, _ = start_server(procs, build, link, tmp, "unpaced")
        log(f"full speed: {a.idn_count} x *IDN? raw and over VXI-11, taken in turns by bench-idn")
        idn = compiled_idn(build, a.idn_count, "--raw", str(raw_port), "--vxi11", str(vxi_port))
        r["raw_idn"], r["vxi_idn"] = idn["raw"], idn["vxi11"]
        log(f"full speed: {a.idn_count} x one round trip and two, to bench-idn's own line server")
        r["floor"] = compiled_idn(build, a.idn_count, "--floor")
        log(f"full speed: {a.idn_count} x *IDN? through PyVISA, SOCKET and INSTR (in a network namespace)")
        r["visa"] = pyvisa_idn(build, a.idn_count)

        # Paced at 9600 baud, three modules on the line.
        link = os.path.join(tmp, "paced")
        stamps = link + ".stamps"
        bl.start_sim(procs, build, link, env, "--address", "1,2,3")
        _, device = bl.start_tap(procs, build, link, stamps, env, bl.LINE_BAUD)
        _, raw_port, vxi_port, http_port = start_server(procs, build, device, tmp, "paced", "--address", "1,2,3")
        vxi = Vxi11(vxi_port)
        raw = Raw(raw_port)
        vxi.query("MEAS:VOLT?")
        log(f"paced: {a.count} x MEAS:VOLT? over VXI-11")
        since = time.monotonic_ns()
        r["vxi_read"] = [vxi.query("MEAS:VOLT?")[1] for _ in range(a.count)]
        time.sleep(0.05)
        ex = bl.line_exchanges(bl.read_stamps(stamps, since, time.monotonic_ns()))
        r["line_ms"] = [e["line_ms"] for e in ex]
        log(f"paced: {a.scrapes} scrapes, beside a server with no background poll")
        r["scrape"], r["scrape_frames"] = scrapes(procs, build, tmp, env, a.scrapes)
        log(f"paced: {a.events} reads and the live page's events")
        events = Events(http_port)
        events.start()
        time.sleep(0.3)
        rng = random.Random(25)
        since = time.monotonic_ns()
        for _ in range(a.events):
            time.sleep(rng.uniform(0.1, 0.4))
            raw.query("MEAS:VOLT?")
        time.sleep(0.5)
        events.running = False
        events.join(TIMEOUT_S)
        ex = bl.line_exchanges(bl.read_stamps(stamps, since, time.monotonic_ns()))
        behind = []
        for e in ex:
            after = [t for t in events.times if t >= e["delivered_ns"]]
            if after:
                behind.append((after[0] - e["delivered_ns"]) / 1e6)
        r["behind"] = behind
    except (bl.BenchError, OSError) as e:
        sys.exit(f"lan_bench: {e}")
    finally:
        procs.stop_all()
        shutil.rmtree(tmp, ignore_errors=True)
    med, f2 = statistics.median, "{:.2f}".format
    line_ms = med(r["line_ms"])
    print(f"| what ({a.idn_count} *IDN? of each kind, {a.count} reads, {a.scrapes} scrapes, {a.events} reads with the "
          "live page) | figure | goal | met |")
    print("|---|---|---|---|")
    v, w = r["vxi_idn"], r["raw_idn"]
    print(goal_row("lan_vxi11_idn", f"{p99(v) / p99(w):.2f}×: {f2(p99(v))} ms (median {f2(med(v))}) against "
                   f"{f2(p99(w))} ms (median {f2(med(w))}); medians {med(v) / med(w):.2f}×", p99(v) / p99(w)))
    v, w = r["floor"]["two"], r["floor"]["one"]
    print(reference_row("lan_idn_floor", f"{p99(v) / p99(w):.2f}×: {f2(p99(v))} ms (median {f2(med(v))}) against "
                                         f"{f2(p99(w))} ms (median {f2(med(w))})"))
    if r["visa"]:
        v, w, cpu = r["visa"]["vxi11"], r["visa"]["raw"], r["visa"]["cpu_us"]
        print(reference_row("lan_idn_pyvisa", f"{p99(v) / p99(w):.2f}×: {f2(p99(v))} ms (median {f2(med(v))}) "
                                              f"against {f2(p99(w))} ms (median {f2(med(w))}); PyVISA's own CPU "
                                              f"{cpu['vxi11']:.0f} µs against {cpu['raw']:.0f} µs a query"))
    print(goal_row("lan_vxi11_read_vs_line", f"{med(r['vxi_read']) / line_ms:.3f}×: {f2(med(r['vxi_read']))} ms "
                   f"(p99 {f2(p99(r['vxi_read']))}) against {f2(line_ms)} ms", med(r["vxi_read"]) / line_ms))
    print(goal_row("lan_scrape", f"{f2(p99(r['scrape']))} ms (median {f2(med(r['scrape']))})",
                   p99(r["scrape"]) if r["scrape_frames"] == 0 else float("inf"), frames=r["scrape_frames"]))
    if r["behind"]:
        print(goal_row("lan_live_behind", f"{f2(p99(r['behind']))} ms (median {f2(med(r['behind']))}, "
                       f"n={len(r['behind'])})", p99(r["behind"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
