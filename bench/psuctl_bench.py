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
Prints markdown table rows "| what | figure | goal | met |" on stdout, their
texts and goals from bench/goals.py; progress on stderr. Every process
started here is stopped through its own handle.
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

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl  # noqa: E402
from goals import goal_row, reference_row  # noqa: E402


def log(text):
    print(f"psuctl_bench: {text}", file=sys.stderr, flush=True)


class Bench:
    def __init__(self, build, args, tmp, procs):
        self.build, self.a, self.tmp, self.procs = build, args, tmp, procs
        self.env = dict(os.environ, LC_ALL="C.UTF-8")
        self.env.pop("QT_LOGGING_RULES", None)

    def reads(self):
        line = bl.Line(self.procs, self.build, self.tmp, "read", self.env)
        env = dict(self.env, QT_LOGGING_RULES="psu.link.debug=true")
        inside, whole = [], []
        for i in range(self.a.reads):
            t0 = time.monotonic()
            out = subprocess.run([bl.program(self.build, "psuctl"), "--port", line.device, "read"], env=env,
                                 cwd=self.tmp, capture_output=True, text=True, timeout=30)
            whole.append((time.monotonic() - t0) * 1000)
            m = re.search(r"no-reply|bytes in (\d+) us", out.stderr)
            if out.returncode != 0 or not m or m.group(1) is None:
                raise bl.BenchError(f"psuctl read #{i + 1}: status {out.returncode}: {out.stderr.strip()}")
            inside.append(int(m.group(1)) / 1000)
        time.sleep(0.1)
        return inside, bl.wire_round_trips(line.stamps)[:self.a.reads], whole

    def polls(self):
        n = self.a.polls
        line_c = bl.Line(self.procs, self.build, self.tmp, "poll-psuctl", self.env)
        line_m = bl.Line(self.procs, self.build, self.tmp, "poll-mbpoll", self.env)
        psuctl = self.procs.start([bl.program(self.build, "psuctl"), "--port", line_c.device, "poll",
                                   "--interval", str(int(bl.POLL_MS)), "--count", str(n + 1)],
                                  env=self.env, cwd=self.tmp, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        mbpoll = self.procs.start(["mbpoll", "-m", "rtu", "-b", "9600", "-P", "none", "-a", "1", "-t", "4",
                                   "-r", "1", "-c", "6", "-l", str(int(bl.POLL_MS)), line_m.device],
                                  env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + (n + 1) * bl.POLL_MS / 1000 * 1.5 + 20
        while time.monotonic() < deadline:
            if psuctl.poll() is not None and len(bl.requests_from_stamps(line_m.stamps)) >= n + 1:
                break
            if mbpoll.poll() is not None:
                raise bl.BenchError("mbpoll ended during the run")
            time.sleep(0.05)
        else:
            raise bl.BenchError(f"fewer than {n + 1} requests in time")
        self.procs.stop(mbpoll, signal.SIGINT)
        if psuctl.returncode != 0:
            raise bl.BenchError(f"psuctl poll: status {psuctl.returncode}: "
                                f"{psuctl.stderr.read().decode().strip()}")
        return (bl.requests_from_stamps(line_c.stamps)[:n + 1], bl.requests_from_stamps(line_m.stamps)[:n + 1])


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
    procs = bl.Processes()
    try:
        b = Bench(build, a, tmp, procs)
        log(f"{a.reads} x psuctl read")
        inside, wire, whole = b.reads()
        log(f"{a.polls} poll periods of psuctl and mbpoll side by side")
        poll_c, poll_m = b.polls()
    except bl.BenchError as e:
        sys.exit(f"psuctl_bench: {e}")
    finally:
        procs.stop_all()
        shutil.rmtree(tmp, ignore_errors=True)

    f = "{:.1f}".format
    med, p99 = statistics.median, (lambda v: bl.percentile(v, 99))
    fc, fm = bl.deviations(poll_c, bl.POLL_MS), bl.deviations(poll_m, bl.POLL_MS)
    dc, dm = bl.drift(poll_c, bl.POLL_MS), bl.drift(poll_m, bl.POLL_MS)
    print(f"| what ({a.reads} reads, {a.polls} periods) | figure | goal | met |")
    print("|---|---|---|---|")
    for row in (
        goal_row("psuctl_round_trip", f"{f(med(inside))} / {f(p99(inside))}", p99(inside)),
        goal_row("psuctl_wire_round_trip", f"{f(med(wire))} / {f(p99(wire))}", p99(wire)),
        reference_row("psuctl_invocation", f"{f(med(whole))} / {f(p99(whole))}"),
        goal_row("psuctl_period_median", f"psuctl {f(med(fc))}, mbpoll {f(med(fm))}", med(fc) / med(fm)),
        goal_row("psuctl_period_p99", f"psuctl {f(p99(fc))}, mbpoll {f(p99(fm))}", p99(fc) / p99(fm)),
        goal_row("psuctl_drift", f"psuctl {dc:+.2f}, mbpoll {dm:+.2f}", dc),
    ):
        print(row)


if __name__ == "__main__":
    main()
