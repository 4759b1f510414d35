#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The trend window and the record file: what they cost the panel.

Usage: bench/trend_bench.py BUILD_DIR [--ticks N] [--runs N] [--starts N]

BUILD_DIR is a release build with -DPSU_BUILD_BENCH=ON (psu-panel, psu-sim,
bench-tap, bench-inproc, bench-firstframe, bench-trend-mem). First, on an
idle Xvfb of its own, bench-firstframe starts psu-panel and psu-panel --trend
in turn: the time to the first frame (for --trend, until both windows are
drawn) and the peak memory. Then, side by side, in the same run, on
two Xvfb displays of their own (started here, stopped by process id):
  * psu-panel as it starts;
  * psu-panel --trend --record FILE, its trend window shown and painted,
    every reply check written to FILE;
each against its own psu-sim through bench-tap (wire time stamps), COM1
opened and acquisition started by clicks. Figures: the tick period's p99
deviation from 333 ms on the wire, and CPU per 100 poll cycles (all threads,
/proc/PID/task/*/schedstat), with their ratio. Then bench-trend-mem, offscreen
in its own process: resident memory once the trend ring is first full, and
after twice and three times that many readings fed fast (more than an hour's
worth), with the window painting each one.

Prints markdown table rows "| what | figure | goal | met |" on stdout, their
texts and goals from bench/goals.py; progress on stderr.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl  # noqa: E402
from benchlib import BenchError, cpu_ns, percentile, requests_from_stamps  # noqa: E402
from goals import goal_row, reference_row  # noqa: E402

POLL_MS = bl.POLL_MS
# Click points in window coordinates: Command1 (打开串口) and Command_OK3 (采 集).
OPEN_PORT = (120, 305)
ACQUIRE = (580, 207)


def log(text):
    print(f"trend-bench: {text}", file=sys.stderr, flush=True)


class Bench:
    def __init__(self, args):
        self.a = args
        self.build = os.path.abspath(args.build_dir)
        self.tmp = tempfile.mkdtemp(prefix="psu-trend-bench-")
        self.procs = bl.Processes()
        self.env = bl.panel_env(self.tmp, drop=("DISPLAY",))

    def prog(self, name):
        return bl.program(self.build, name)

    def stop(self, p):
        self.procs.stop(p)

    def stop_all(self):
        self.procs.stop_all()

    def xvfb(self, name):
        return bl.start_xvfb(self.procs, self.tmp, name)

    def xdotool(self, display, *args):
        out = subprocess.run(["xdotool", *args], env=dict(self.env, DISPLAY=display),
                             capture_output=True, text=True, timeout=20)
        if out.returncode != 0:
            raise BenchError(f"xdotool {' '.join(args)}: {out.stderr.strip()}")
        return out.stdout

    def panel(self, tag, display, extra):
        """psu-sim, bench-tap and psu-panel for one configuration, acquisition started."""
        line = bl.Line(self.procs, self.build, self.tmp, f"{tag}-sim", self.env)
        sim, tap, stamps = line.sim, line.tap, line.stamps
        wd = os.path.join(self.tmp, tag)
        os.makedirs(wd)
        with open(os.path.join(wd, "com.txt"), "w", newline="") as f:
            f.write("1\r\n9600\r\n")
        args = [self.prog("psu-panel")] + [x.replace("@WD@", wd) for x in extra]
        p = self.procs.start(args, cwd=wd, env=dict(self.env, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                                                    PSU_PANEL_COM1=line.device),
                       stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.tmp, f"{tag}.log"), "w"))
        wins = self.xdotool(display, "search", "--sync", "--onlyvisible", "--name", "数控可调电源").split()
        main = wins[0]
        self.xdotool(display, "windowmove", main, "0", "0")
        if "--trend" in extra:
            trend = self.xdotool(display, "search", "--sync", "--onlyvisible", "--name", "趋势图").split()[0]
            # Beside the main window, so that the clicks land on the window meant.
            self.xdotool(display, "windowmove", trend, "340", "500")
        time.sleep(0.5)
        self.xdotool(display, "mousemove", "--window", main, *map(str, OPEN_PORT), "click", "1")
        time.sleep(0.5)
        self.xdotool(display, "mousemove", "--window", main, *map(str, ACQUIRE), "click", "1")
        return {"proc": p, "stamps": stamps, "sim": sim, "tap": tap, "wd": wd}

    def run_once(self, index):
        a = self.a
        xa, da = self.xvfb(f"plain{index}")
        xb, db = self.xvfb(f"trend{index}")
        plain = self.panel(f"run{index}-plain", da, [])
        tools = self.panel(f"run{index}-trend", db, self.a.second.split())
        need = a.ticks + 2
        marks = {}
        deadline = time.monotonic() + need * POLL_MS / 1000 * 1.3 + 30
        while time.monotonic() < deadline:
            for who, c in (("plain", plain), ("trend", tools)):
                if c["proc"].poll() is not None:
                    raise BenchError(f"psu-panel ({who}) ended during the run")
                count = len(requests_from_stamps(c["stamps"]))
                if count >= 2 and (who, 0) not in marks:
                    marks[(who, 0)] = (count, cpu_ns(c["proc"].pid), cpu_ns(xa.pid if who == "plain" else xb.pid))
                if count >= need and (who, 1) not in marks:
                    marks[(who, 1)] = (count, cpu_ns(c["proc"].pid), cpu_ns(xa.pid if who == "plain" else xb.pid))
            if ("plain", 1) in marks and ("trend", 1) in marks:
                break
            time.sleep(0.02)
        else:
            raise BenchError("fewer requests than asked for in time: did the clicks start acquisition?")

        r = {}
        for who, c in (("plain", plain), ("trend", tools)):
            (c0, t0, x0), (c1, t1, x1) = marks[(who, 0)], marks[(who, 1)]
            starts = requests_from_stamps(c["stamps"])[1:a.ticks + 2]
            devs = [abs((b - x) / 1e6 - POLL_MS) for x, b in zip(starts, starts[1:])]
            r[who] = {"p99": percentile(devs, 99), "cpu100": (t1 - t0) / 1e6 / (c1 - c0) * 100,
                      "xcpu100": (x1 - x0) / 1e6 / (c1 - c0) * 100, "ticks": len(devs)}
        try:
            with open(os.path.join(tools["wd"], "record.csv")) as f:
                r["rows"] = sum(1 for _ in f) - 1
        except FileNotFoundError:
            r["rows"] = 0
        for c in (plain, tools):
            for k in ("proc", "tap", "sim"):
                self.stop(c[k])
        self.stop(xa)
        self.stop(xb)
        return r

    def startup(self):
        """bench-firstframe: psu-panel and psu-panel --trend started in turn,
        after one warm-up start of each; their first frames and VmHWM."""
        xvfb, display = self.xvfb("startup")
        wd = os.path.join(self.tmp, "startup")
        os.makedirs(wd)
        with open(os.path.join(wd, "com.txt"), "w", newline="") as f:
            f.write("1\r\n9600\r\n")
        env = dict(self.env, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        kinds = {"plain": ([], 1), "trend": (["--trend"], 2)}   # options, windows to be drawn
        res = {k: [] for k in kinds}
        for i in range(self.a.starts + 1):
            for kind in (list(kinds) if i % 2 == 0 else list(reversed(kinds))):
                extra, windows = kinds[kind]
                out = subprocess.run([self.prog("bench-firstframe"), "--settle-ms", "500", "--windows", str(windows),
                                      "--", self.prog("psu-panel"), *extra], cwd=wd, env=env,
                                     capture_output=True, text=True, timeout=60)
                m = re.search(r"paint_us=(\d+) hwm_kb=(\d+)", out.stdout)
                if out.returncode != 0 or not m:
                    raise BenchError(f"bench-firstframe psu-panel {' '.join(extra)}: {out.stderr.strip()}")
                if i > 0:
                    res[kind].append({"paint_ms": int(m.group(1)) / 1000, "hwm_mb": int(m.group(2)) / 1024})
        self.stop(xvfb)
        return res

    def memory(self):
        out = subprocess.run([self.prog("bench-trend-mem")], env=dict(self.env, QT_QPA_PLATFORM="offscreen"),
                             capture_output=True, text=True, timeout=600)
        if out.returncode != 0:
            raise BenchError(f"bench-trend-mem: {out.stderr.strip()}")
        return json.loads(out.stdout)

    def run(self):
        log(f"start-up: {self.a.starts} starts each of psu-panel and psu-panel --trend")
        start = self.startup()
        runs = []
        for i in range(self.a.runs):
            log(f"run {i + 1}/{self.a.runs}: {self.a.ticks} ticks of psu-panel with and without the trend window and recording")
            try:
                runs.append(self.run_once(i))
            except BenchError as e:
                # A busy machine can lose a click or a display: one more try.
                log(f"run {i + 1} failed ({e}); once more")
                self.stop_all()
                runs.append(self.run_once(i + 100))
        log("memory: bench-trend-mem")
        mem = self.memory()

        def med(key, who):
            vals = [r[who][key] for r in runs]
            return statistics.median(vals), min(vals), max(vals)

        def fmt(v, unit, digits=2):
            m, lo, hi = v
            return f"{m:.{digits}f} {unit} [{lo:.{digits}f}-{hi:.{digits}f}]"

        def started(key, kind):
            vals = [s[key] for s in start[kind]]
            return statistics.median(vals), min(vals), max(vals)

        def pairs(key, f):
            return [f(t[key], p[key]) for t, p in zip(start["trend"], start["plain"])]

        def spread(vals, text):
            return text.format(statistics.median(vals), min(vals), max(vals))

        ratios = [r["trend"]["cpu100"] / r["plain"]["cpu100"] for r in runs]
        xratios = [(r["trend"]["cpu100"] + r["trend"]["xcpu100"]) / (r["plain"]["cpu100"] + r["plain"]["xcpu100"])
                   for r in runs]
        ring_growth = mem["rss_twice_kb"] - mem["rss_first_full_kb"]
        rows = [
            reference_row("trend_startup", fmt(started("paint_ms", "trend"), "ms", 1)),
            reference_row("trend_startup_plain", fmt(started("paint_ms", "plain"), "ms", 1)),
            reference_row("trend_startup_ratio",
                          spread(pairs("paint_ms", lambda t, p: t / p), "{:.2f}× [{:.2f}–{:.2f}]")),
            reference_row("trend_memory", fmt(started("hwm_mb", "trend"), "MB", 1)),
            reference_row("trend_memory_plain", fmt(started("hwm_mb", "plain"), "MB", 1)),
            reference_row("trend_memory_diff",
                          spread(pairs("hwm_mb", lambda t, p: t - p), "+{:.1f} MB [{:.1f}–{:.1f}]")),
            goal_row("trend_tick_p99", fmt(med("p99", "trend"), "ms"), med("p99", "trend")[0]),
            reference_row("trend_tick_p99_plain", fmt(med("p99", "plain"), "ms")),
            reference_row("trend_cpu", fmt(med("cpu100", "trend"), "ms", 1)),
            reference_row("trend_cpu_plain", fmt(med("cpu100", "plain"), "ms", 1)),
            goal_row("trend_cpu_ratio", f"{statistics.median(ratios):.2f}× [{min(ratios):.2f}–{max(ratios):.2f}]",
                     statistics.median(ratios)),
            reference_row("trend_cpu_ratio_xvfb",
                          f"{statistics.median(xratios):.2f}× [{min(xratios):.2f}–{max(xratios):.2f}]"),
            goal_row("trend_ring_growth", f"{ring_growth} KB", ring_growth),
            reference_row("trend_ring_growth_later", f"{mem['rss_thrice_kb'] - mem['rss_twice_kb']} KB"),
            goal_row("trend_ring_held", f"{mem['ring_size']} / {mem['fed']} ({mem['hours_fed']:.1f} h)",
                     mem["ring_size"] / mem["capacity"], capacity=mem["capacity"]),
            reference_row("trend_busy", f"{mem['busy_us_p50'] / 1000:.2f} / {mem['busy_us_p99'] / 1000:.2f} ms"),
        ]
        for row in rows:
            print(row)
        log(f"record rows written in the runs: {[r['rows'] for r in runs]}")


def main():
    ap = argparse.ArgumentParser(description="trend window and record file benchmark")
    ap.add_argument("build_dir")
    ap.add_argument("--ticks", type=int, default=300)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--starts", type=int, default=9)
    ap.add_argument("--second", default="--trend --record @WD@/record.csv",
                    help="options of the second panel (default: %(default)s; @WD@ is its working directory)")
    args = ap.parse_args()
    b = Bench(args)
    try:
        b.run()
    except BenchError as e:
        print(f"trend-bench: {e}", file=sys.stderr)
        return 1
    finally:
        b.stop_all()
        shutil.rmtree(b.tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
