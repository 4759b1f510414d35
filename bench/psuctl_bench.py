#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""psuctl's round trip and poll period, beside the window's 160 ms reply check
and beside mbpoll: bench/psuctl_bench.py BUILD_DIR [--reads N] [--polls N]

BUILD_DIR is a release build with the benchmarks (./run bench builds
build-release that way): it holds psuctl, psu-sim and bench-tap.

Everything runs against psu-sim through bench-tap, the line tap that
time-stamps every chunk on the wire (CLOCK_MONOTONIC):
  * `psuctl read`, N times: the round trip inside psuctl (request written to
    reply judged, from its psu.link diagnostics), the same on the wire (first
    request byte to last reply byte, from the tap) and the whole invocation
    (process start to exit);
  * `psuctl poll --interval 333` and mbpoll polling the same six registers
    every 333 ms, side by side, each with its own simulator and tap: every
    period between two requests on the wire, as |period - 333 ms|, and the
    drift of the mean period.
Prints markdown table rows "| what | figure | goal |" on stdout; progress on
stderr. Every process started here is stopped through its own handle.
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
from run_bench import BenchError, Processes, percentile, read_line  # noqa: E402

POLL_MS = 333.0      # the window's acquisition period, mbpoll's -l
REPLY_MS = 160.0     # the window's reply check


def log(text):
    print(f"psuctl_bench: {text}", file=sys.stderr, flush=True)


def stamps_of(path):
    """[(side, ns, bytes)] from a bench-tap file."""
    out = []
    try:
        with open(path) as f:
            for line in f:
                p = line.split()
                if len(p) == 3 and p[0] in ("M", "S"):
                    out.append((p[0], int(p[1]), int(p[2])))
    except FileNotFoundError:
        pass
    return out


def request_starts(path, gap_ms=20.0):
    """Start times (ns) of the bursts the master wrote."""
    starts, last = [], None
    for side, ns, _ in stamps_of(path):
        if side != "M":
            continue
        if last is None or (ns - last) / 1e6 > gap_ms:
            starts.append(ns)
        last = ns
    return starts


def wire_round_trips(path):
    """First request byte to the last reply byte before the next request (ms)."""
    trips, start, last_reply = [], None, None
    for side, ns, _ in stamps_of(path):
        if side == "M":
            if start is not None and last_reply is not None and last_reply > start:
                trips.append((last_reply - start) / 1e6)
            if start is None or last_reply is not None:
                start, last_reply = ns, None
        else:
            last_reply = ns
    if start is not None and last_reply is not None:
        trips.append((last_reply - start) / 1e6)
    return trips


class Bench:
    def __init__(self, build, args, tmp, procs):
        self.build, self.a, self.tmp, self.procs = build, args, tmp, procs
        self.env = dict(os.environ, LC_ALL="C.UTF-8")
        self.env.pop("QT_LOGGING_RULES", None)

    def prog(self, name):
        path = os.path.join(self.build, name)
        if not os.access(path, os.X_OK):
            raise BenchError(f"{path} missing: build with -DPSU_BUILD_BENCH=ON (./run bench does)")
        return path

    def line(self, name):
        """psu-sim behind a tap; returns the tap's device and its stamp file."""
        link = os.path.join(self.tmp, name)
        sim = self.procs.start([self.prog("psu-sim"), "--link", link, "--no-stdin"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)
        if "ready" not in read_line(sim.stdout, 10, "psu-sim"):
            raise BenchError("psu-sim did not start")
        stamps = os.path.join(self.tmp, name + ".stamps")
        tap = self.procs.start([self.prog("bench-tap"), "--upstream", link, "--stamps", stamps],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=self.env)
        m = re.match(r"bench-tap: ready (\S+)", read_line(tap.stdout, 10, "bench-tap"))
        if not m:
            raise BenchError("bench-tap did not start")
        return m.group(1), stamps

    def reads(self):
        dev, stamps = self.line("read")
        env = dict(self.env, QT_LOGGING_RULES="psu.link.debug=true")
        inside, whole = [], []
        for i in range(self.a.reads):
            t0 = time.monotonic()
            out = subprocess.run([self.prog("psuctl"), "--port", dev, "read"], env=env, cwd=self.tmp,
                                 capture_output=True, text=True, timeout=30)
            whole.append((time.monotonic() - t0) * 1000)
            m = re.search(r"no-reply|bytes in (\d+) us", out.stderr)
            if out.returncode != 0 or not m or m.group(1) is None:
                raise BenchError(f"psuctl read #{i + 1}: status {out.returncode}: {out.stderr.strip()}")
            inside.append(int(m.group(1)) / 1000)
        time.sleep(0.1)
        return inside, wire_round_trips(stamps)[:self.a.reads], whole

    def polls(self):
        n = self.a.polls
        dev_c, stamps_c = self.line("poll-psuctl")
        dev_m, stamps_m = self.line("poll-mbpoll")
        psuctl = self.procs.start([self.prog("psuctl"), "--port", dev_c, "poll", "--interval", str(int(POLL_MS)),
                                   "--count", str(n + 1)], env=self.env, cwd=self.tmp,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        mbpoll = self.procs.start(["mbpoll", "-m", "rtu", "-b", "9600", "-P", "none", "-a", "1", "-t", "4",
                                   "-r", "1", "-c", "6", "-l", str(int(POLL_MS)), dev_m],
                                  env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + (n + 1) * POLL_MS / 1000 * 1.5 + 20
        while time.monotonic() < deadline:
            if psuctl.poll() is not None and len(request_starts(stamps_m)) >= n + 1:
                break
            if mbpoll.poll() is not None:
                raise BenchError("mbpoll ended during the run")
            time.sleep(0.05)
        else:
            raise BenchError(f"fewer than {n + 1} requests in time")
        self.procs.stop(mbpoll, signal.SIGINT)
        if psuctl.returncode != 0:
            raise BenchError(f"psuctl poll: status {psuctl.returncode}: {psuctl.stderr.read().decode().strip()}")
        return request_starts(stamps_c)[:n + 1], request_starts(stamps_m)[:n + 1]


def devs(starts):
    return [abs((b - a) / 1e6 - POLL_MS) for a, b in zip(starts, starts[1:])]


def drift(starts):
    """Mean period minus 333 ms (ms per period)."""
    return ((starts[-1] - starts[0]) / 1e6 / (len(starts) - 1)) - POLL_MS


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("--reads", type=int, default=200, help="psuctl read invocations (default 200)")
    ap.add_argument("--polls", type=int, default=90, help="poll periods of each poller (default 90, 30 s)")
    a = ap.parse_args()
    if shutil.which("mbpoll") is None:
        sys.exit("psuctl_bench: mbpoll is not installed (./run installs it)")
    build = os.path.abspath(a.build)
    tmp = tempfile.mkdtemp(prefix="psuctl-bench-")
    procs = Processes()
    try:
        b = Bench(build, a, tmp, procs)
        log(f"{a.reads} x psuctl read")
        inside, wire, whole = b.reads()
        log(f"{a.polls} poll periods of psuctl and mbpoll side by side")
        poll_c, poll_m = b.polls()
    except BenchError as e:
        sys.exit(f"psuctl_bench: {e}")
    finally:
        procs.stop_all()
        shutil.rmtree(tmp, ignore_errors=True)

    f = "{:.1f}".format
    fc, fm = devs(poll_c), devs(poll_m)
    rows = [
        ("psuctl read: round trip in psuctl, request written to reply judged, median / p99 (ms)",
         f"{f(statistics.median(inside))} / {f(percentile(inside, 99))}",
         f"< {REPLY_MS:.0f} (the window's reply check waits {REPLY_MS:.0f})"),
        ("psuctl read: round trip on the wire, first request byte to last reply byte, median / p99 (ms)",
         f"{f(statistics.median(wire))} / {f(percentile(wire, 99))}", f"< {REPLY_MS:.0f}"),
        ("psuctl read: whole invocation, start to exit, median / p99 (ms)",
         f"{f(statistics.median(whole))} / {f(percentile(whole, 99))}", "(for scripts)"),
        (f"poll period on the wire, median \\|period − {POLL_MS:.0f} ms\\| (ms)",
         f"psuctl {f(statistics.median(fc))}, mbpoll {f(statistics.median(fm))}", "psuctl ≤ mbpoll"),
        (f"poll period on the wire, p99 \\|period − {POLL_MS:.0f} ms\\| (ms)",
         f"psuctl {f(percentile(fc, 99))}, mbpoll {f(percentile(fm, 99))}", "psuctl ≤ mbpoll"),
        ("poll drift: mean period − 333 ms over the run (ms per period)",
         f"psuctl {drift(poll_c):+.2f}, mbpoll {drift(poll_m):+.2f}", "psuctl ≈ 0 (no drift by the round trip)"),
    ]
    print(f"| what ({a.reads} reads, {a.polls} periods) | figure | goal |")
    print("|---|---|---|")
    for what, figure, goal in rows:
        print(f"| {what} | {figure} | {goal} |")


if __name__ == "__main__":
    main()
