#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""psuctl serve, the SCPI server, on the module's line at its real rate.

Usage: bench/scpi_bench.py BUILD_DIR [--count N] [--lines N] [--seconds S]
                                     [--idn N]

BUILD_DIR is a release build with the benchmarks (./run bench builds
build-release that way). The server talks to psu-sim through bench-tap
paced as a 9600-baud 8N1 line (each byte 1.04 ms, both ways); the tap's
time stamps give the line's own round trip for every read: the request's
and the reply's bytes at 9600 baud plus the module's turnaround (its
request's last byte in to its first reply byte out). Clients on loopback:
  * MEAS:VOLT?, N times, query written to answer read: against the line's
    own round trip for that read;
  * the six-query line MEAS:VOLT?;MEAS:CURR?;MEAS:POW?;VOLT?;CURR?;OUTP?,
    N times, against one MEAS:VOLT?; a query the server does not know yet
    is left out and named in the row; the module reads per line are counted
    on the wire;
  * one client polling MEAS:VOLT? as fast as it can for S seconds: readings
    per second against the line's limit (one read per line round trip);
  * *IDN? from a second client, N times at 20 to 60 ms, while the first
    keeps the line busy: its p99 against one module round trip.
Then the server on psu-sim's pseudo-terminal at full speed (no tap): the
MEAS:VOLT? and *IDN? round trips (its own time), and its memory before and
after one client sent 16 MB without a newline and another sent *IDN?
queries for up to 16 MB without reading an answer (until it was dropped).
Last, how the server waits for the module, each on a simulator of its own:
  * MEAS:VOLT?, N times, to a module that never answers (psu-sim --fault
    silent): the server's wake-ups (voluntary + involuntary context
    switches, /proc/PID/task/*/status) and CPU per read;
  * *IDN?, N times at 2 to 10 ms, with the line idle and then while a client
    in a process of its own keeps it busy with MEAS:VOLT?, the module
    answering at once, 20 ms late and 150 ms late (--fault late
    --late-ms MS): the p99 beside the busy line against the idle one's.

Prints markdown table rows "| what | figure | goal | met |" on stdout, their
texts and goals from bench/goals.py; progress on stderr.
"""
import argparse
import os
import random
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl  # noqa: E402
from goals import goal_row, reference_row  # noqa: E402

TIMEOUT_S = 10
NOT_A_NUMBER = b"9.91E37"   # what a query answers when it failed
SIX_QUERIES = ("MEAS:VOLT?", "MEAS:CURR?", "MEAS:POW?", "VOLT?", "CURR?", "OUTP?")


def log(text):
    print(f"scpi_bench: {text}", file=sys.stderr, flush=True)


def p99(values):
    return bl.percentile(values, 99)


class Client:
    """One connection to the server; query() times a line to its answer."""

    def __init__(self, port, failures):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.file = self.sock.makefile("rb")
        self.failures = failures

    def query(self, line):
        start = time.perf_counter()
        self.sock.sendall(line.encode() + b"\n")
        answer = self.file.readline()
        ms = (time.perf_counter() - start) * 1000
        if not answer.endswith(b"\n"):
            raise bl.BenchError(f"{line}: no answer (got {answer!r})")
        return answer.strip(), ms

    def good(self, line):
        """The round trip of a line whose every query answered, or None when
        one failed: then the line and the error it left are kept."""
        answer, ms = self.query(line)
        if NOT_A_NUMBER not in answer.split(b";"):
            return ms
        error, _ = self.query(":SYST:ERR?")
        self.failures.append(f"{line} → {error.decode(errors='replace')}")
        return None

    def close(self):
        self.file.close()
        self.sock.close()


def start_server(procs, build, device, tmp, name):
    """psuctl serve on a free loopback port; its stderr goes to a log file."""
    path = os.path.join(tmp, f"serve-{name}.log")
    with open(path, "w") as err:
        serve = procs.start([bl.program(build, "psuctl"), "--port", device, "serve", "--listen", "127.0.0.1:0"],
                            stdout=subprocess.DEVNULL, stderr=err)
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        with open(path) as f:
            m = re.search(r"listening on 127\.0\.0\.1:(\d+)$", f.read(), re.M)
        if m:
            return serve, int(m.group(1))
        if serve.poll() is not None:
            break
        time.sleep(0.02)
    with open(path) as f:
        raise bl.BenchError(f"psuctl serve did not start: {f.read().strip()}")


def known(client, query):
    """Whether the server answers this query: no error follows it. The
    queue is cleared before and after (*CLS answers nothing)."""
    answer, _ = client.query(f"*CLS;{query};:SYST:ERR?")
    client.sock.sendall(b"*CLS\n")
    return answer.split(b";")[-1].startswith(b"0,")


class Paced:
    """The figures on the line at 9600 baud."""

    def __init__(self, args, build, tmp, procs):
        self.a, self.build, self.tmp, self.procs = args, build, tmp, procs
        env = dict(os.environ, LC_ALL="C.UTF-8")
        self.line = bl.Line(procs, build, tmp, "paced", env, baud=bl.LINE_BAUD)
        self.serve, self.port = start_server(procs, build, self.line.device, tmp, "paced")

    def exchanges(self, since, until):
        return bl.line_exchanges(bl.read_stamps(self.line.stamps, since, until))

    def phase(self, run):
        """run() between two clock marks; returns its result and the line's
        exchanges meanwhile (the tap's clock is this one: CLOCK_MONOTONIC)."""
        since = time.monotonic_ns()
        out = run()
        time.sleep(0.05)   # the tap has written its last stamps
        ex = self.exchanges(since, time.monotonic_ns())
        self.stalls.extend(e["stall_ms"] for e in ex)
        return out, ex

    @staticmethod
    def answered(times):
        return [ms for ms in times if ms is not None]

    def run(self):
        a, r = self.a, {"failures": []}
        self.stalls = r["stall_ms"] = []
        c = Client(self.port, r["failures"])
        c.query("MEAS:VOLT?")   # the line is open and warm
        log(f"paced: {a.count} x MEAS:VOLT?")
        times, ex = self.phase(lambda: [c.good("MEAS:VOLT?") for _ in range(a.count)])
        r["read_ms"] = self.answered(times)
        if not ex or not r["read_ms"]:
            raise bl.BenchError(f"no read on the wire answered ({r['failures'][:1]})")
        r["line_ms"] = [e["line_ms"] for e in ex]
        r["turnaround_ms"] = [e["turnaround_ms"] for e in ex]
        r["wire_ms"] = [e["wire_ms"] for e in ex]
        r["frame_bytes"] = statistics.median(e["request"] + e["reply"] for e in ex)

        served = [q for q in SIX_QUERIES if known(c, q)]
        r["missing"] = [q for q in SIX_QUERIES if q not in served]
        r["six"] = ";".join(served)
        log(f"paced: {a.lines} x {r['six']}")
        times, ex = self.phase(lambda: [c.good(r["six"]) for _ in range(a.lines)])
        r["six_ms"] = self.answered(times)
        r["reads_per_line"] = len(ex) / a.lines

        log(f"paced: MEAS:VOLT? as fast as one client can, {a.seconds:.0f} s")

        def poll():
            n, t0 = 0, time.monotonic()
            while time.monotonic() - t0 < a.seconds:
                n += c.good("MEAS:VOLT?") is not None
            return n / (time.monotonic() - t0)
        r["rate"], ex = self.phase(poll)
        r["wire_rate"] = len(ex) / a.seconds

        log(f"paced: {a.idn} x *IDN? while another client keeps the line busy")
        busy_stop = threading.Event()
        busy_error = []

        def busy():
            try:
                while not busy_stop.is_set():
                    c.good("MEAS:VOLT?")
            except (OSError, bl.BenchError) as e:
                busy_error.append(e)
        t = threading.Thread(target=busy)
        t.start()
        d = Client(self.port, r["failures"])
        rng = random.Random(20)
        times = []
        try:
            time.sleep(0.2)
            for _ in range(a.idn):
                time.sleep(rng.uniform(0.02, 0.06))   # every phase of the busy client's read
                times.append(d.good("*IDN?"))
        finally:
            busy_stop.set()
            t.join(TIMEOUT_S * 2)
            d.close()
        if busy_error:
            raise bl.BenchError(f"the busy client: {busy_error[0]}")
        r["idn_busy_ms"] = self.answered(times)
        c.close()
        return r


class Unpaced:
    """The server on psu-sim's pseudo-terminal at full speed: its own share."""

    def __init__(self, args, build, tmp, procs):
        self.a, self.build, self.tmp, self.procs = args, build, tmp, procs
        link = os.path.join(tmp, "unpaced")
        bl.start_sim(procs, build, link, dict(os.environ, LC_ALL="C.UTF-8"))
        self.serve, self.port = start_server(procs, build, link, tmp, "unpaced")

    def run(self):
        a, r = self.a, {"failures": []}
        c = Client(self.port, r["failures"])
        log(f"full speed: {a.count} x MEAS:VOLT? and *IDN?")
        r["read_ms"] = Paced.answered(c.good("MEAS:VOLT?") for _ in range(a.count))
        r["idn_ms"] = Paced.answered(c.good("*IDN?") for _ in range(a.count))
        c.close()
        log("full speed: memory before and after a flood and a client that never reads")
        r["before_kb"] = {k: bl.status_kb(self.serve.pid, k) for k in ("VmRSS", "VmHWM")}
        r["sent"], r["dropped"] = self.abuse(16)
        r["after_kb"] = {k: bl.status_kb(self.serve.pid, k) for k in ("VmRSS", "VmHWM")}
        c = Client(self.port, r["failures"])
        if c.good("*IDN?") is None:
            raise bl.BenchError("the server no longer answers *IDN? after the flood")
        c.close()
        return r

    def abuse(self, megabytes):
        """One client floods without a newline, another never reads its answers."""
        chunk = b"A" * 65536
        flood = Client(self.port, [])
        for _ in range(megabytes * 16):
            flood.sock.sendall(chunk)
        answer, _ = flood.query("\n*OPC?")
        flood.close()
        if not answer.startswith(b"1"):
            raise bl.BenchError("the flooding client got no answer afterwards")
        deaf = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        deaf.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        deaf.connect(("127.0.0.1", self.port))
        deaf.settimeout(TIMEOUT_S)
        burst = b"*IDN?\n" * 10000
        sent, dropped = 0, False
        try:
            while sent < megabytes * 1024 * 1024:
                deaf.sendall(burst)
                sent += len(burst)
        except (BrokenPipeError, ConnectionResetError, socket.timeout):
            dropped = True
        deaf.close()
        return sent, dropped


# A client in a process of its own (no lock shared with the measuring one)
# that keeps the line busy: MEAS:VOLT? after MEAS:VOLT? until it is stopped.
BUSY_CLIENT = """
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
f = s.makefile("rb")
print("busy", flush=True)
while True:
    s.sendall(b"MEAS:VOLT?\\n")
    if not f.readline():
        break
"""

# The module's delays of the *IDN? comparison: (row text, psu-sim options).
LATENESS = (("at once", ()), ("20 ms late", ("--fault", "late", "--late-ms", "20")),
            ("150 ms late", ("--fault", "late", "--late-ms", "150")))


class Waiting:
    """How the server waits for the module: what a read of a module that
    never answers costs it, and *IDN? beside a line busy with a module that
    answers at once or late."""

    def __init__(self, args, build, tmp, procs):
        self.a, self.build, self.tmp, self.procs = args, build, tmp, procs
        self.env = dict(os.environ, LC_ALL="C.UTF-8")

    def server(self, name, *sim_options):
        link = os.path.join(self.tmp, name)
        sim = bl.start_sim(self.procs, self.build, link, self.env, *sim_options)
        serve, port = start_server(self.procs, self.build, link, self.tmp, name)
        return sim, serve, port

    def silent(self, r):
        sim, serve, port = self.server("silent", "--fault", "silent")
        c = Client(port, [])
        c.query("*IDN?")
        n = self.a.silent
        log(f"waiting: {n} x MEAS:VOLT? to a module that never answers")
        wake0, cpu0 = bl.wakeups(serve.pid), bl.cpu_ns(serve.pid)
        for _ in range(n):
            answer, _ = c.query("MEAS:VOLT?")
            if answer != NOT_A_NUMBER:
                raise bl.BenchError(f"a module that never answers gave {answer!r}")
        r["silent_wakeups"] = (bl.wakeups(serve.pid) - wake0) / n
        r["silent_cpu_ms"] = (bl.cpu_ns(serve.pid) - cpu0) / n / 1e6
        c.close()
        for p in (serve, sim):
            self.procs.stop(p)

    def idn_series(self, client, rng):
        times = []
        for _ in range(self.a.idn):
            time.sleep(rng.uniform(0.002, 0.01))
            times.append(client.good("*IDN?"))
        return Paced.answered(times)

    def beside(self, r, late, options):
        sim, serve, port = self.server("late-" + late.split()[0], *options)
        d = Client(port, r["failures"])
        d.query("*IDN?")
        rng = random.Random(23)
        log(f"waiting: {self.a.idn} x *IDN? beside an idle line, then a busy one, the module answering {late}")
        idle = self.idn_series(d, rng)
        busy = self.procs.start([sys.executable, "-c", BUSY_CLIENT, str(port)], stdout=subprocess.PIPE,
                                env=self.env)
        bl.read_line(busy.stdout, TIMEOUT_S, "the busy client")
        time.sleep(0.2)
        try:
            beside = self.idn_series(d, rng)
        finally:
            self.procs.stop(busy)
        d.close()
        for p in (serve, sim):
            self.procs.stop(p)
        r["idn"].append((late, idle, beside))

    def run(self):
        r = {"failures": [], "idn": []}
        self.silent(r)
        for late, options in LATENESS:
            self.beside(r, late, options)
        return r


def failures(seen):
    if not seen:
        return "none"
    return f"{len(seen)}: {seen[0]}" + (f"; last {seen[-1]}" if len(seen) > 1 else "")


def waiting_rows(w):
    f2, f3 = "{:.2f}".format, "{:.3f}".format
    out = [goal_row("serve_wakeups_silent", f"{w['silent_wakeups']:.1f}", w["silent_wakeups"]),
           goal_row("serve_cpu_silent", f3(w["silent_cpu_ms"]), w["silent_cpu_ms"])]
    for late, idle, busy in w["idn"]:
        ratio = p99(busy) / p99(idle)
        out.append(goal_row("serve_idn_busy_vs_idle",
                            f"{ratio:.2f}×: {f3(p99(busy))} ms (median {f3(statistics.median(busy))}) against "
                            f"{f3(p99(idle))} ms (median {f3(statistics.median(idle))})", ratio, late=late))
    if w["failures"]:
        out.append(reference_row("serve_failures", failures(w["failures"])))
    return out


def rows(p, u):
    med = statistics.median
    f1, f2 = "{:.1f}".format, "{:.2f}".format
    line = med(p["line_ms"])
    read = med(p["read_ms"])
    limit = 1000.0 / line
    six = p["six"].count(";") + 1
    missing = f" ({', '.join(p['missing'])} not served yet)" if p["missing"] else ""
    before, after = u["before_kb"], u["after_kb"]
    growth_mib = (after["VmHWM"] - before["VmHWM"]) / 1024 if u["dropped"] else float("inf")
    return [
        goal_row("serve_read_vs_line",
                 f"{read / line:.3f}×: {f1(read)} ms (p99 {f1(p99(p['read_ms']))}) against {f1(line)} ms "
                 f"= {p['frame_bytes']:.0f} bytes × {bl.BYTE_MS:.3f} ms + turnaround "
                 f"{f1(med(p['turnaround_ms']))} ms (tap: {f1(med(p['wire_ms']))} ms)", read / line),
        goal_row("serve_line_vs_read",
                 f"{med(p['six_ms']) / read:.2f}×: {f1(med(p['six_ms']))} ms (p99 {f1(p99(p['six_ms']))}) "
                 f"against {f1(read)} ms; {p['reads_per_line']:.1f} module reads a line on the wire{missing}",
                 med(p["six_ms"]) / read, queries=six, line=f"`{p['six']}`"),
        goal_row("serve_rate_vs_line",
                 f"{p['rate'] / limit:.3f}×: {f1(p['rate'])} a second ({f1(p['wire_rate'])} reads a second on "
                 f"the wire) against {f1(limit)} (1 ÷ {f1(line)} ms)", p["rate"] / limit),
        goal_row("serve_idn_busy",
                 f"{p99(p['idn_busy_ms']) / line:.2f}×: {f1(p99(p['idn_busy_ms']))} ms (median "
                 f"{f1(med(p['idn_busy_ms']))}, n={len(p['idn_busy_ms'])}) against {f1(line)} ms",
                 p99(p["idn_busy_ms"]) / line),
        reference_row("serve_turnaround", f"{f2(med(p['turnaround_ms']))} / {f2(p99(p['turnaround_ms']))}; the "
                                          f"tap's longest stall inside a frame {f2(max(p['stall_ms']))} (a frame "
                                          f"ends at 3.5 character times, {3.5 * bl.BYTE_MS:.2f})"),
        reference_row("serve_failures", failures(p["failures"] + u["failures"])),
        goal_row("serve_idn", f"{f2(med(u['idn_ms']))} / {f2(p99(u['idn_ms']))}", p99(u["idn_ms"])),
        reference_row("serve_read_unpaced", f"{f2(med(u['read_ms']))} / {f2(p99(u['read_ms']))}"),
        goal_row("serve_memory",
                 f"RSS {before['VmRSS'] / 1024:.1f} / {after['VmRSS'] / 1024:.1f} MiB, peak "
                 f"{before['VmHWM'] / 1024:.1f} / {after['VmHWM'] / 1024:.1f} MiB", growth_mib,
                 dropped="dropped" if u["dropped"] else "NOT dropped", sent_kib=u["sent"] / 1024),
    ]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build_dir")
    ap.add_argument("--count", type=int, default=300, help="MEAS:VOLT? queries (default 300)")
    ap.add_argument("--lines", type=int, default=100, help="six-query lines (default 100)")
    ap.add_argument("--seconds", type=float, default=10.0, help="seconds of polling as fast as it can (10)")
    ap.add_argument("--idn", type=int, default=200, help="*IDN? queries beside a busy client (default 200)")
    ap.add_argument("--silent", type=int, default=50, help="reads of a module that never answers (default 50)")
    ap.add_argument("--only-waiting", action="store_true", help="only the server's waits for the module")
    args = ap.parse_args()
    build = os.path.abspath(args.build_dir)
    tmp = tempfile.mkdtemp(prefix="scpi-bench-")
    procs = bl.Processes()
    try:
        p = None if args.only_waiting else Paced(args, build, tmp, procs).run()
        u = None if args.only_waiting else Unpaced(args, build, tmp, procs).run()
        w = Waiting(args, build, tmp, procs).run()
    except (bl.BenchError, OSError) as e:
        sys.exit(f"scpi_bench: {e}")
    finally:
        procs.stop_all()
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"| what ({args.count} queries, {args.lines} lines, {args.seconds:.0f} s, {args.idn} *IDN?) "
          f"| figure | goal | met |")
    print("|---|---|---|---|")
    for row in ([] if p is None else rows(p, u)) + waiting_rows(w):
        print(row)
    return 0


if __name__ == "__main__":
    sys.exit(main())
