#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Timing, CPU and memory benchmarks of psu-panel: ./run bench [options].

Usage: bench/run_bench.py BUILD_DIR [--runs N] [--ticks N] [--clicks N]
                                 [--starts N] [--babble-bytes N] [--serial]
                                 [--quick] [--out FILE] [--keep]

Everything runs against psu-sim through bench-tap, a pseudo-terminal relay
that time-stamps every chunk on the wire (CLOCK_MONOTONIC), so the periods
and latencies are seen from outside the program under test. One Xvfb, started
here on a free display and stopped by its process id at the end, carries the
real psu-panel window, driven with xdotool as an operator would drive it.

Each run, side by side:
  * psu-panel (the real program, under Xvfb): COM1 opened and acquisition
    started by clicks; tick periods on the wire, CPU per 100 poll cycles
    (sum over its threads of /proc/PID/task/*/schedstat), then memory before
    and after a babbling device has sent an hour's worth of 9600-baud noise
    between two read requests;
  * mbpoll polling the same six registers of its own psu-sim every 333 ms:
    the same wire periods and CPU;
  * bench-inproc (the same window code, offscreen, in this benchmark's own
    process): Timer1's arm-to-check delay and the click-to-first-byte latency.
Start-up: bench-firstframe starts psu-panel, bare-window and floor-window in
turn and times the first frame each puts on the display, and its peak memory.

Prints two tables, their rows and goals from bench/goals.py: the goals in
force, each figure as the median over the runs (or starts) and its spread
[min-max] with its verdict; and the figures beside them, without a verdict.
Then the rows of the scripts in EXTRA_BENCHES. The helpers shared with those
scripts are bench/benchlib.py.
"""
import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from typing import NamedTuple, Optional

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as bl  # noqa: E402
from goals import GOALS, REFERENCES, verdict  # noqa: E402

# More benchmark scripts run after the main table: bench/<name>.py, called
# with the release build directory as its only argument, printing rows
# "| what | figure | goal | met |" on stdout.
EXTRA_BENCHES = [
    "psuctl_bench.py",   # psuctl read round trip and poll period beside mbpoll
    "scpi_bench.py",     # psuctl serve on the line at 9600 baud: round trips, rate, a busy line
    "trend_bench.py",    # the panel with the trend window open and recording on, beside it without
    "seq_bench.py",      # psuctl run: step starts on the wire against their schedule, drift
    "lan_bench.py",      # psuctl serve on the LAN: VXI-11 against the raw socket and the line, scrapes, the live page
]

# The goals and references of the panel's items: the rest are the scripts'.
PANEL_ITEMS = ("1", "2", "3", "4", "5", "6")


# ------------------------------------------------------------- panel figures

def late_ticks(fires, slow_events, limit_ms=2.0):
    """Ticks of the in-process window that fired more than limit_ms late, and
    how many of them had the window's thread busy (an event handled for more
    than 1 ms) just before: the rest waited for the system, not for the panel."""
    late = [b for a, b in zip(fires, fires[1:]) if (b - a) / 1e6 - bl.POLL_MS > limit_ms]
    busy = 0
    for t in late:
        if any(ns < t and ns + dur > t - 20e6 for ns, dur, _ in slow_events):
            busy += 1
    return {"late": len(late), "busy": busy, "ticks": len(fires) - 1}


def coincident_delays(panel, other, limit_ms=2.0, window_ms=500.0):
    """Panel requests sent more than limit_ms late, and how many of them fall
    within window_ms of a request of the other master that was itself late by
    more than limit_ms against its usual period: a delay both saw comes from
    the machine, not from either program."""
    def late(times, nominal):
        return [b for a, b in zip(times, times[1:]) if (b - a) / 1e6 - nominal > limit_ms]
    periods = [(b - a) / 1e6 for a, b in zip(other, other[1:])]
    usual = statistics.median(periods) if periods else bl.POLL_MS
    p_late, o_late = late(panel, bl.POLL_MS), late(other, usual)
    both = sum(1 for t in p_late if any(abs(t - u) < window_ms * 1e6 for u in o_late))
    return {"late": len(p_late), "both": both}


# ------------------------------------------------------------------ the run

class Bench:
    def __init__(self, args):
        self.a = args
        self.build = os.path.abspath(args.build_dir)
        self.procs = bl.Processes()
        self.tmp = tempfile.mkdtemp(prefix="psu-bench-")
        self.display = None
        self.points = None
        self.env = bl.panel_env(self.tmp)

    def prog(self, name):
        return bl.program(self.build, name)

    def log(self, text):
        print(f"bench: {text}", file=sys.stderr, flush=True)

    # ---- infrastructure
    def start_displays(self):
        # One display for the panel, one for the floor windows, so that the
        # X server's own CPU can be told apart.
        self.xvfb, self.display = bl.start_xvfb(self.procs, self.tmp, "psu-panel")
        self.log(f"Xvfb for psu-panel on display {self.display} (process {self.xvfb.pid})")
        self.env["DISPLAY"] = self.display
        self.floor_xvfb, self.floor_display = bl.start_xvfb(self.procs, self.tmp, "floor")
        self.log(f"Xvfb for the floor windows on display {self.floor_display} (process {self.floor_xvfb.pid})")

    def start_sim(self, name):
        link = os.path.join(self.tmp, name)
        return bl.start_sim(self.procs, self.build, link, self.env), link

    def start_tap(self, upstream, stamps):
        return bl.start_tap(self.procs, self.build, upstream, stamps, self.env)

    def workdir(self, name):
        d = os.path.join(self.tmp, name)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "com.txt"), "w", newline="") as f:
            f.write("1\r\n9600\r\n")
        return d

    def xdotool(self, *args, timeout=15):
        out = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=timeout)
        if out.returncode != 0:
            raise bl.BenchError(f"xdotool {' '.join(args)}: {out.stderr.strip()}")
        return out.stdout

    def click(self, wid, control):
        x, y = self.points[control]
        self.xdotool("mousemove", "--window", wid, str(x), str(y), "click", "1")

    def load_points(self):
        env = dict(self.env, QT_QPA_PLATFORM="xcb")
        out = subprocess.run([self.prog("bench-inproc"), "--points"], env=env,
                             capture_output=True, text=True, timeout=30)
        if out.returncode != 0:
            raise bl.BenchError(f"bench-inproc --points: {out.stderr.strip()}")
        self.points = json.loads(out.stdout)

    # ---- start-up (item 5)
    def startup(self):
        n = self.a.starts
        programs = ("psu-panel", "bare-window", "floor-window")
        self.log(f"start-up: {n} starts each of {', '.join(programs)} (one warm-up each first)")
        wd = self.workdir("startup")
        env = dict(self.env, QT_QPA_PLATFORM="xcb")
        res = {name: [] for name in programs}
        for i in range(n + 1):
            # The order turns at each round, so no program always follows the same one.
            for name in programs[i % len(programs):] + programs[:i % len(programs)]:
                out = subprocess.run([self.prog("bench-firstframe"), "--settle-ms", "500", "--",
                                      self.prog(name)], cwd=wd, env=env, capture_output=True,
                                     text=True, timeout=60)
                m = re.search(r"map_us=(\d+) paint_us=(\d+) hwm_kb=(\d+) rss_kb=(\d+)", out.stdout)
                if out.returncode != 0 or not m:
                    raise bl.BenchError(f"bench-firstframe {name}: {out.stderr.strip()}")
                if i > 0:
                    res[name].append({"map_ms": int(m.group(1)) / 1000, "paint_ms": int(m.group(2)) / 1000,
                                      "hwm_kb": int(m.group(3)), "rss_kb": int(m.group(4))})
        return res

    # ---- one run of items 1, 2, 3, 4 and 6
    def run_once(self, index):
        a = self.a
        tag = f"run{index + 1}"
        self.log(f"{tag}: {a.ticks} ticks of psu-panel and mbpoll side by side, "
                 f"bench-inproc {'after them' if a.serial else 'alongside'}")
        stamps_p = os.path.join(self.tmp, f"{tag}-panel.stamps")
        stamps_m = os.path.join(self.tmp, f"{tag}-mbpoll.stamps")
        sim_p, link_p = self.start_sim(f"{tag}-sim-panel")
        sim_m, link_m = self.start_sim(f"{tag}-sim-mbpoll")
        sim_i, link_i = self.start_sim(f"{tag}-sim-inproc")
        tap_p, dev_p = self.start_tap(link_p, stamps_p)
        tap_m, dev_m = self.start_tap(link_m, stamps_m)

        # The real program, its window found and driven as an operator would.
        wd = self.workdir(f"{tag}-panel")
        panel = self.procs.start([self.prog("psu-panel")], cwd=wd,
                                 env=dict(self.env, QT_QPA_PLATFORM="xcb", PSU_PANEL_COM1=dev_p),
                                 stdout=subprocess.DEVNULL,
                                 stderr=open(os.path.join(self.tmp, f"{tag}-panel.log"), "w"))
        wid = self.xdotool("search", "--sync", "--onlyvisible", "--pid", str(panel.pid)).split()[0]
        time.sleep(0.3)
        self.click(wid, "Command1")       # 打开串口
        time.sleep(0.3)

        inproc = None
        if not a.serial:
            inproc = self.start_inproc(link_i)
        self.click(wid, "Command_OK3")    # 采 集
        floor = self.procs.start([self.prog("bare-window"), "--poll-label"],
                                 env=dict(self.env, QT_QPA_PLATFORM="xcb", DISPLAY=self.floor_display),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        widgets = self.procs.start([self.prog("floor-window"), "--poll-updates"],
                                   env=dict(self.env, QT_QPA_PLATFORM="xcb", DISPLAY=self.floor_display),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        mbpoll = self.procs.start(["mbpoll", "-m", "rtu", "-b", "9600", "-P", "none", "-a", "1", "-t", "4",
                                   "-r", "1", "-c", "6", "-l", str(int(bl.POLL_MS)), dev_m],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)

        # CPU is read just after a request has been seen on the wire, at the
        # 2nd and at the last one, so the window holds whole cycles.
        need = a.ticks + 2
        marks = {}
        deadline = time.monotonic() + need * bl.POLL_MS / 1000 * 1.3 + 20
        cpu_x0 = bl.cpu_ns(self.xvfb.pid)
        while time.monotonic() < deadline:
            for who, stamps, proc in (("panel", stamps_p, panel), ("mbpoll", stamps_m, mbpoll)):
                if proc.poll() is not None:
                    raise bl.BenchError(f"{who} ended during the run")
                count = len(bl.requests_from_stamps(stamps))
                if count >= 2 and (who, 0) not in marks:
                    marks[(who, 0)] = (count, bl.cpu_ns(proc.pid))
                    if who == "panel":
                        cpu_x0 = bl.cpu_ns(self.xvfb.pid)
                        floor0 = (time.monotonic(), bl.cpu_ns(floor.pid))
                        widgets0 = (time.monotonic(), bl.cpu_ns(widgets.pid))
                if count >= need and (who, 1) not in marks:
                    marks[(who, 1)] = (count, bl.cpu_ns(proc.pid))
                    if who == "panel":
                        cpu_x1 = bl.cpu_ns(self.xvfb.pid)
                        floor1 = (time.monotonic(), bl.cpu_ns(floor.pid))
                        widgets1 = (time.monotonic(), bl.cpu_ns(widgets.pid))
            if (("panel", 1) in marks and ("mbpoll", 1) in marks):
                break
            if ("panel", 0) not in marks and time.monotonic() > deadline - need * bl.POLL_MS / 1000:
                raise bl.BenchError("psu-panel sends no requests: the clicks did not open COM1 and start acquisition")
            time.sleep(0.02)
        else:
            raise bl.BenchError(f"{tag}: fewer than {need} requests in time")
        self.procs.stop(mbpoll, signal.SIGINT)
        self.procs.stop(floor)
        self.procs.stop(widgets)

        def per100(who):
            (c0, t0), (c1, t1) = marks[(who, 0)], marks[(who, 1)]
            return (t1 - t0) / 1e6 / (c1 - c0) * 100
        req_p = bl.requests_from_stamps(stamps_p)[:a.ticks + 1]
        req_m = bl.requests_from_stamps(stamps_m)
        r = {
            "coincident": coincident_delays(req_p, req_m),
            "panel_periods": bl.deviations(bl.requests_from_stamps(stamps_p)[:a.ticks + 1], bl.POLL_MS),
            "mbpoll_periods": bl.deviations(bl.requests_from_stamps(stamps_m)[:a.ticks + 1], bl.POLL_MS),
            "panel_cpu100": per100("panel"),
            "mbpoll_cpu100": per100("mbpoll"),
        }
        c0, c1 = marks[("panel", 0)][0], marks[("panel", 1)][0]
        r["xvfb_cpu100"] = (cpu_x1 - cpu_x0) / 1e6 / (c1 - c0) * 100
        # The floor window keeps its own 333 ms clock: cycles from the time.
        r["floor_cpu100"] = (floor1[1] - floor0[1]) / 1e6 / ((floor1[0] - floor0[0]) * 1000 / bl.POLL_MS) * 100
        r["widgets_cpu100"] = (widgets1[1] - widgets0[1]) / 1e6 / ((widgets1[0] - widgets0[0]) * 1000 / bl.POLL_MS) * 100

        # Item 6: an hour of babble between two read requests.
        self.click(wid, "Command_OK3")    # 停 止
        time.sleep(0.6)
        r["babble"] = self.babble(wid, panel, tap_p, stamps_p)
        self.procs.stop(panel)

        if a.serial:
            inproc = self.start_inproc(link_i)
        r["inproc"] = self.finish_inproc(inproc)
        for p in (tap_p, tap_m, sim_p, sim_m, sim_i):
            self.procs.stop(p)
        return r

    def babble(self, wid, panel, tap, stamps):
        def read_once():
            before = len(bl.requests_from_stamps(stamps))
            self.click(wid, "Command3")   # 读 取
            deadline = time.monotonic() + 3
            while len(bl.requests_from_stamps(stamps)) <= before:
                if time.monotonic() > deadline:
                    raise bl.BenchError("psu-panel sent no read request on a click of 读 取")
                time.sleep(0.02)
            time.sleep(0.6)               # the 100 ms pause and the 160 ms check are over

        read_once()
        rss0 = bl.status_kb(panel.pid, "VmRSS")
        cpu0 = bl.cpu_ns(panel.pid)
        read0 = bl.read_bytes(panel.pid)
        tap.stdin.write(f"babble {self.a.babble_bytes}\n".encode())
        tap.stdin.flush()
        line = bl.read_line(tap.stdout, 120, "bench-tap babble")
        if not line.startswith("ok"):
            raise bl.BenchError(f"bench-tap babble: {line}")
        feed_ms = int(line.split()[1]) / 1000
        cpu1 = bl.cpu_ns(panel.pid)
        time.sleep(0.3)
        read_once()
        if panel.poll() is not None:
            raise bl.BenchError("psu-panel ended while the device babbled")
        rss1 = bl.status_kb(panel.pid, "VmRSS")
        got = bl.read_bytes(panel.pid) - read0
        if got < self.a.babble_bytes:
            raise bl.BenchError(f"psu-panel read only {got} of the {self.a.babble_bytes} babbled bytes")
        return {"read_bytes": got, "rss_before_kb": rss0, "rss_after_kb": rss1, "growth_kb": rss1 - rss0,
                "feed_ms": feed_ms, "cpu_ms": (cpu1 - cpu0) / 1e6}

    def start_inproc(self, link):
        env = dict(self.env, QT_QPA_PLATFORM="offscreen")
        return self.procs.start([self.prog("bench-inproc"), "--upstream", link, "--ticks", str(self.a.ticks),
                                 "--clicks", str(self.a.clicks)], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish_inproc(self, proc):
        try:
            out, err = proc.communicate(timeout=self.a.ticks * bl.POLL_MS / 1000 * 2 + self.a.clicks * 2 + 60)
        except subprocess.TimeoutExpired:
            raise bl.BenchError("bench-inproc did not finish")
        self.procs.forget(proc)
        if proc.returncode != 0:
            raise bl.BenchError(f"bench-inproc: {err.decode(errors='replace').strip()}")
        d = json.loads(out)
        if d["messages"]:
            raise bl.BenchError("bench-inproc: the window showed a message box")
        return {
            "wire_periods": bl.deviations(d["wire_ticks"], bl.POLL_MS),
            "timer_periods": bl.deviations(d["tick_fires"], bl.POLL_MS),
            "tick_delays": [abs(x / 1e6 - bl.REPLY_MS) for x in d["tick_delays"]],
            "tick_delays_signed": [x / 1e6 - bl.REPLY_MS for x in d["tick_delays"]],
            "command_delays": [abs(x / 1e6 - bl.REPLY_MS) for x in d["command_delays"]],
            "click_ms": [x / 1e6 for x in d["click_latencies"]],
            "cpu100": d["cpu_ns"] / 1e6 / d["cpu_cycles"] * 100,
            "accepted": d["accepted"], "rejected": d["rejected"],
            "paints_per_cycle": {k: v / d["cpu_cycles"] for k, v in d["paints"].items()},
            "late_ticks": late_ticks(d["tick_fires"], d["slow_events"]),
        }

    def close(self):
        self.procs.stop_all()
        if not self.a.keep:
            shutil.rmtree(self.tmp, ignore_errors=True)
        else:
            self.log(f"kept {self.tmp}")


# ------------------------------------------------------------------- report

class Cells(NamedTuple):
    """One row's figures: the program's, the reference program's, their
    ratio (or difference), and for a goal the value its test judges."""
    measured: str
    reference: str = ""
    ratio: str = ""
    value: Optional[float] = None


def panel_figures(args, runs, start):
    """Every figure of the panel's items, by its key in GOALS or REFERENCES."""
    med = statistics.median
    spread = bl.spread

    def per_run(f):
        return [f(r) for r in runs]

    def p99(values):
        return bl.percentile(values, 99)

    p_med = per_run(lambda r: med(r["panel_periods"]))
    p_p99 = per_run(lambda r: p99(r["panel_periods"]))
    m_med = per_run(lambda r: med(r["mbpoll_periods"]))
    m_p99 = per_run(lambda r: p99(r["mbpoll_periods"]))
    t_med = per_run(lambda r: med(r["inproc"]["tick_delays"]))
    t_p99 = per_run(lambda r: p99(r["inproc"]["tick_delays"]))
    c_p99 = per_run(lambda r: p99(r["inproc"]["command_delays"]))
    k_med = per_run(lambda r: med(r["inproc"]["click_ms"]))
    k_p99 = per_run(lambda r: p99(r["inproc"]["click_ms"]))
    cpu_p = per_run(lambda r: r["panel_cpu100"])
    cpu_m = per_run(lambda r: r["mbpoll_cpu100"])
    cpu_f = per_run(lambda r: r["floor_cpu100"])
    cpu_w = per_run(lambda r: r["widgets_cpu100"])
    grow = per_run(lambda r: r["babble"]["growth_kb"] / 1024)
    lt = [r["inproc"]["late_ticks"] for r in runs]
    co = [r["coincident"] for r in runs]
    paints = {}
    for r in runs:
        for k, v in r["inproc"]["paints_per_cycle"].items():
            paints.setdefault(k, []).append(v)
    redrawn = ", ".join(f"{k.replace('qt_scrollarea_viewport', 'transcript-box viewport')} {med(v):.1f}"
                        for k, v in sorted(paints.items()) if med(v) >= 0.5) or "none"

    def of(program, key, scale=1.0):
        return [s[key] * scale for s in start[program]]
    paint = {p: of(p, "paint_ms") for p in start}
    hwm = {p: of(p, "hwm_kb", 1 / 1024) for p in start}

    def ratios(a, b):
        return [x / y for x, y in zip(a, b)]

    def diffs(a, b):
        return [x - y for x, y in zip(a, b)]

    cpu_ratio = ratios(cpu_p, cpu_m)
    cpu_w_ratio = ratios(cpu_p, cpu_w)
    s_ratio = ratios(paint["psu-panel"], paint["bare-window"])
    sf_ratio = ratios(paint["psu-panel"], paint["floor-window"])
    m_diff = diffs(hwm["psu-panel"], hwm["bare-window"])
    mf_diff = diffs(hwm["psu-panel"], hwm["floor-window"])
    f1 = "{:.1f}"
    return {
        "tick_median": Cells(spread(p_med), f"mbpoll {spread(m_med)}", value=med(p_med)),
        "tick_p99": Cells(spread(p_p99), f"mbpoll {spread(m_p99)}", value=med(p_p99)),
        "check_median": Cells(spread(t_med)),
        "check_p99": Cells(spread(t_p99), value=med(t_p99)),
        "command_p99": Cells(spread(c_p99), value=med(c_p99)),
        "click_median": Cells(spread(k_med, "{:.3f}"), value=med(k_med)),
        "click_p99": Cells(spread(k_p99, "{:.3f}")),
        "cpu_vs_mbpoll": Cells(spread(cpu_p, f1), f"mbpoll {spread(cpu_m)}", spread(cpu_ratio, "{:.1f}×")),
        "cpu_vs_widget_floor": Cells(spread(cpu_p, f1), f"floor {spread(cpu_w, f1)}",
                                     spread(cpu_w_ratio, "{:.2f}×"), med(cpu_w_ratio)),
        "period_vs_mbpoll": Cells(spread(p_med), f"mbpoll {spread(m_med)}",
                                  spread(ratios(p_med, m_med), "{:.2f}×"), med(p_med) / med(m_med)),
        "startup_vs_empty": Cells(spread(paint["psu-panel"], f1), f"bare window {spread(paint['bare-window'], f1)}",
                                  spread(s_ratio, "{:.2f}×")),
        "startup_vs_caption_floor": Cells(spread(paint["psu-panel"], f1),
                                          f"floor {spread(paint['floor-window'], f1)}",
                                          spread(sf_ratio, "{:.2f}×"), med(sf_ratio)),
        "memory_vs_caption_floor": Cells(spread(hwm["psu-panel"], f1), f"floor {spread(hwm['floor-window'], f1)}",
                                         spread(mf_diff, "{:+.1f} MB"), med(mf_diff)),
        "memory_vs_empty": Cells(spread(hwm["psu-panel"], f1), f"bare window {spread(hwm['bare-window'], f1)}",
                                 spread(m_diff, "{:+.1f} MB"), med(m_diff)),
        "babble_growth": Cells(spread(grow, "{:.3f}"), value=max(grow)),
        "xvfb_cpu": Cells(spread(per_run(lambda r: r["xvfb_cpu100"]), f1)),
        "toolkit_floor": Cells(spread(cpu_f, f1), f"mbpoll {spread(cpu_m)}", spread(ratios(cpu_f, cpu_m), "{:.1f}×")),
        "inproc_cpu": Cells(spread(per_run(lambda r: r["inproc"]["cpu100"]), f1)),
        "inproc_periods": Cells(f"{spread(per_run(lambda r: med(r['inproc']['wire_periods'])))} / "
                                f"{spread(per_run(lambda r: p99(r['inproc']['wire_periods'])))}"),
        "late_requests": Cells(f"{sum(x['late'] for x in co)} of {len(runs) * args.ticks} / "
                               f"{sum(x['both'] for x in co)}"),
        "late_ticks": Cells(f"{sum(x['late'] for x in lt)} of {sum(x['ticks'] for x in lt)} / "
                            f"{sum(x['busy'] for x in lt)}"),
        "paints": Cells(redrawn),
        "startup_map": Cells(spread(of("psu-panel", "map_ms"), f1),
                             f"bare window {spread(of('bare-window', 'map_ms'), f1)}"),
        "babble_feed": Cells(spread(per_run(lambda r: r["babble"]["feed_ms"]), "{:.0f}")),
    }


def panel_tables(args, figures):
    """The goals' table and the references' table, in the order of GOALS and
    REFERENCES; every panel goal has its figure (KeyError otherwise)."""
    fields = {"mb": args.babble_bytes / 1e6}
    out = ["| # | Figure | psu-panel | Reference | Ratio | Goal | Met |", "|---|---|---|---|---|---|---|"]
    for key, g in GOALS.items():
        if g.item not in PANEL_ITEMS:
            continue
        c = figures[key]
        shown, met = verdict(key, c.value)
        out.append(f"| {g.item} | {g.figure.format(**fields)} | {c.measured} | {c.reference} | {c.ratio} "
                   f"| {shown} | {met} |")
    out += ["", "| # | Beside the goals (no verdict) | psu-panel | Reference | Ratio |", "|---|---|---|---|---|"]
    for key, ref in REFERENCES.items():
        if ref.item not in PANEL_ITEMS:
            continue
        c = figures[key]
        out.append(f"| {ref.item} | {ref.figure.format(**fields)} | {c.measured} | {c.reference} | {c.ratio} |")
    return out


def report(args, runs, start, elapsed):
    n = len(runs)
    out = [f"Machine: {bl.machine()}.",
           f"{n} run{'s' if n > 1 else ''} of {args.ticks} poll periods each (items 1, 2, 4, 6; "
           f"{args.clicks} clicks for item 3), {args.starts} starts of each program (item 5); "
           f"{elapsed / 60:.1f} min in all. Each cell: median [min–max] over the runs (over the starts "
           f"for item 5); p99 is taken within each run.", ""]
    out += panel_tables(args, panel_figures(args, runs, start))
    bad = [r for r in runs if r["inproc"]["rejected"]]
    if bad:
        out.append("")
        out.append(f"Note: {sum(r['inproc']['rejected'] for r in bad)} reply checks of bench-inproc "
                   "rejected the reply.")
    return "\n".join(out)


EXTRA_HEADER = "| What | Figure | Goal | Met |\n|---|---|---|---|"


def is_table_row(line):
    """A row of an extra script's output, not its header or separator."""
    line = line.strip()
    return (line.startswith("|")
            and not re.match(r"^\|[\s|:-]*\|$", line)
            and not re.match(r"^\|\s*what\b[^|]*\|\s*figure\b[^|]*\|\s*goal\b[^|]*\|(\s*met\s*\|)?$", line, re.I))


def run_extra_benches(build, names=None, timeout=1800):
    """Runs each script of EXTRA_BENCHES (bench/<name>.py BUILD_DIR) and
    returns its table rows; a script that fails gives one row saying so."""
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    rows = []
    for name in EXTRA_BENCHES if names is None else names:
        script = name if os.path.isabs(name) else os.path.join(here, name)
        try:
            out = subprocess.run([sys.executable, script, build], capture_output=True, text=True,
                                 timeout=timeout, env=env)
        except subprocess.TimeoutExpired:
            rows.append(f"| {os.path.basename(script)} | did not finish in {timeout} s | | |")
            continue
        got = [line.strip() for line in out.stdout.splitlines() if is_table_row(line)]
        if out.returncode != 0:
            err = out.stderr.strip().splitlines()
            got.append(f"| {os.path.basename(script)} | failed (exit {out.returncode}): "
                       f"{err[-1] if err else ''} | | |")
        rows.extend(got)
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build_dir")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--ticks", type=int, default=300)
    ap.add_argument("--clicks", type=int, default=50)
    ap.add_argument("--starts", type=int, default=9)
    ap.add_argument("--babble-bytes", type=int, default=bl.HOUR_AT_9600)
    ap.add_argument("--serial", action="store_true",
                    help="run bench-inproc after the real panel instead of alongside it")
    ap.add_argument("--quick", action="store_true", help="a short smoke run: 1 run, 30 ticks")
    ap.add_argument("--out", help="also write the table to this file")
    ap.add_argument("--keep", action="store_true", help="keep the temporary directory (logs, stamps)")
    args = ap.parse_args()
    if args.quick:
        args.runs, args.ticks, args.clicks, args.starts = 1, 30, 5, 3
        args.babble_bytes = min(args.babble_bytes, 500000)
    for tool in ("Xvfb", "xdotool", "mbpoll"):
        if not shutil.which(tool):
            print(f"bench: {tool} is not installed", file=sys.stderr)
            return 1

    bench = Bench(args)

    def on_signal(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, on_signal)
    t0 = time.monotonic()
    try:
        bench.start_displays()
        bench.load_points()
        start = bench.startup()
        runs = [bench.run_once(i) for i in range(args.runs)]
        table = report(args, runs, start, time.monotonic() - t0)
        extra = run_extra_benches(bench.build)
        if extra:
            table += "\n\n" + EXTRA_HEADER + "\n" + "\n".join(extra)
        if args.keep:
            with open(os.path.join(bench.tmp, "raw.json"), "w") as f:
                json.dump({"runs": runs, "start": start}, f)
    except bl.BenchError as e:
        print(f"bench: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("bench: interrupted", file=sys.stderr)
        return 130
    finally:
        bench.close()
    print(table)
    if args.out:
        with open(args.out, "w") as f:
            f.write(table + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
