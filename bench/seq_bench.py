#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A sequence's step starts on the wire against their schedule:
bench/seq_bench.py BUILD_DIR [--steps N] [--dwell MS]

BUILD_DIR is a release build with the benchmarks (./run bench builds
build-release that way): it holds psuctl, psu-sim and bench-tap.

`psuctl run` takes a file of N steps (default 200) of DWELL ms each (default
333, the poll period, so that a read is due at every step), each step with
other setpoints, against psu-sim behind bench-tap paced at 9600 baud. Each
step's setpoint write (the only 13-byte request) is found among the tap's
time stamps (CLOCK_MONOTONIC); step k is due k * DWELL after step 0 on the
wire. Prints the median and p99 of |start − due| and the drift (the mean
step minus DWELL over the run) as markdown rows "| what | figure | goal |
met |", their texts and goals from bench/goals.py; progress on stderr. Every
process started here is stopped through its own handle.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl  # noqa: E402
from goals import goal_row  # noqa: E402

SETPOINT_WRITE_BYTES = 13   # address, 10, start, quantity, count, CC, CV, CRC


def log(text):
    print(f"seq_bench: {text}", file=sys.stderr, flush=True)


def step_file(path, steps, dwell_ms):
    """Steps alternating between two voltages, 1 A, output on, held."""
    with open(path, "w") as f:
        f.write("voltage_V,current_A,dwell_s,output,ramp\n")
        for k in range(steps):
            f.write(f"{5 + (k % 2)}.00,1.00,{dwell_ms / 1000:.3f},on,hold\n")


def run(build, a, tmp, procs):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env.pop("QT_LOGGING_RULES", None)
    line = bl.Line(procs, build, tmp, "seq", env, baud=bl.LINE_BAUD)
    path = os.path.join(tmp, "steps.csv")
    step_file(path, a.steps, a.dwell)
    psuctl = procs.start([bl.program(build, "psuctl"), "--port", line.device, "run", path],
                         env=env, cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    limit = a.steps * a.dwell / 1000 * 1.5 + 30
    try:
        _, err = psuctl.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        raise bl.BenchError(f"psuctl run did not end in {limit:.0f} s")
    procs.forget(psuctl)
    if psuctl.returncode != 0:
        raise bl.BenchError(f"psuctl run: status {psuctl.returncode}: {err.decode().strip()}")
    time.sleep(0.1)
    starts = [ns for side, ns, n in bl.read_stamps(line.stamps) if side == "M" and n == SETPOINT_WRITE_BYTES]
    if len(starts) != a.steps:
        raise bl.BenchError(f"{len(starts)} setpoint writes on the wire, {a.steps} steps run")
    return starts


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("--steps", type=int, default=200, help="steps in the sequence (default 200)")
    ap.add_argument("--dwell", type=int, default=int(bl.POLL_MS), help="each step's dwell in ms (default 333)")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    tmp = tempfile.mkdtemp(prefix="seq-bench-")
    procs = bl.Processes()
    try:
        log(f"psuctl run: {a.steps} steps of {a.dwell} ms at 9600 baud")
        starts = run(build, a, tmp, procs)
    except bl.BenchError as e:
        sys.exit(f"seq_bench: {e}")
    finally:
        procs.stop_all()
        shutil.rmtree(tmp, ignore_errors=True)

    dev = [abs((t - starts[0]) / 1e6 - k * a.dwell) for k, t in enumerate(starts)][1:]
    med, p99 = statistics.median(dev), bl.percentile(dev, 99)
    drift = bl.drift(starts, a.dwell)
    print(f"| what ({a.steps} steps of {a.dwell} ms, psuctl run) | figure | goal | met |")
    print("|---|---|---|---|")
    for row in (
        goal_row("seq_step_median", f"{med:.2f}", med),
        goal_row("seq_step_p99", f"{p99:.2f}", p99),
        goal_row("seq_drift", f"{drift:+.3f}", drift),
    ):
        print(row)


if __name__ == "__main__":
    main()
