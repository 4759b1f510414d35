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
Start-up: bench-firstframe starts psu-panel and bare-window in turn and
times the first frame each puts on the display, and its peak memory.

Prints one table: every figure as the median over the runs (or starts) and
its spread [min-max], against its goal from GOALS below; then the rows of
the scripts in EXTRA_BENCHES.
"""
import argparse
import json
import math
import os
import platform
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

# The goals, in one table: figure key -> (item, shown as, met when).
# report() looks each figure's goal up here; change a goal here and only here.
GOALS = {
    "tick_median":    ("1", "≤ 1",      lambda v: v <= 1),     # median |period − 333 ms|, ms
    "tick_p99":       ("1", "≤ 3",      lambda v: v <= 3),     # p99 |period − 333 ms|, ms
    "check_p99":      ("2", "≤ 3",      lambda v: v <= 3),     # p99 |Timer1 delay − 160 ms| after a tick, ms
    "command_p99":    ("2", "≤ 3",      lambda v: v <= 3),     # the same after a command's 100 ms pause, ms
    "click_median":   ("3", "< 2",      lambda v: v < 2),      # click → first byte on the wire, ms
    "cpu_vs_mbpoll":  ("4", "≤ 1.5×",   lambda v: v <= 1.5),   # CPU per 100 cycles, panel ÷ mbpoll
    "cpu_vs_widget_floor": ("4", "≤ 1.2×", lambda v: v <= 1.2),  # the same, panel ÷ floor-window --poll-updates
    "period_vs_mbpoll": ("4", "≤ mbpoll", lambda v: v <= 1),   # panel's median deviation ÷ mbpoll's
    "startup_vs_empty": ("5", "≤ 1.2×", lambda v: v <= 1.2),   # first frame, panel ÷ empty window
    "startup_vs_caption_floor": ("5", "≤ 1.3×", lambda v: v <= 1.3),  # first frame, panel ÷ floor-window
    "memory_vs_empty": ("5", "≤ +10 MB", lambda v: v <= 10),   # VmHWM, panel − empty window, MB
    "babble_growth":  ("6", "< 1",      lambda v: v < 1),      # RSS growth over the babble, MB (max)
}

# More benchmark scripts run after the main table: bench/<name>.py, called
# with the release build directory as its only argument, printing rows
# "| what | figure | goal |" on stdout. Filled in as scripts are added.
EXTRA_BENCHES = [
    "psuctl_bench.py",   # psuctl read round trip and poll period beside mbpoll
    "scpi_bench.py",     # MEAS:VOLT? through psuctl serve beside psuctl read
    "trend_bench.py",    # the panel with the trend window open and recording on, beside it without
]

POLL_MS = 333.0          # Timer2 and mbpoll's -l
REPLY_MS = 160.0         # Timer1
HOUR_AT_9600 = 960 * 3600  # bytes: ten bit times per byte on an 8N1 line


class BenchError(Exception):
    pass


# ---------------------------------------------------------------- processes

class Processes:
    """Every process started here; each is stopped by its own handle."""

    def __init__(self):
        self.procs = []

    def start(self, args, **kw):
        p = subprocess.Popen(args, **kw)
        self.procs.append(p)
        return p

    def stop(self, p, sig=signal.SIGTERM, wait=3.0):
        if p.poll() is None:
            try:
                p.send_signal(sig)
                p.wait(timeout=wait)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for f in (p.stdin, p.stdout, p.stderr):
            if f:
                try:
                    f.close()
                except OSError:
                    pass
        if p in self.procs:
            self.procs.remove(p)

    def stop_all(self):
        for p in reversed(list(self.procs)):
            self.stop(p)


def read_line(pipe, timeout, what):
    """One line from a child's stdout, within timeout seconds."""
    deadline = time.monotonic() + timeout
    buf = b""
    fd = pipe.fileno()
    while time.monotonic() < deadline:
        r, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not r:
            break
        c = os.read(fd, 1)
        if not c:
            break
        if c == b"\n":
            return buf.decode(errors="replace")
        buf += c
    raise BenchError(f"{what}: no answer within {timeout:.0f} s (got {buf!r})")


# ------------------------------------------------------------------ figures

def percentile(values, q):
    """Nearest-rank percentile."""
    s = sorted(values)
    if not s:
        return float("nan")
    k = max(0, min(len(s) - 1, math.ceil(q / 100.0 * len(s)) - 1))
    return s[k]


def deviations(times_ns, nominal_ms):
    return [abs((b - a) / 1e6 - nominal_ms) for a, b in zip(times_ns, times_ns[1:])]


def requests_from_stamps(path, gap_ms=20.0):
    """Start times (ns) of the bursts the master wrote, from a bench-tap file."""
    starts, last = [], None
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) != 3 or parts[0] != "M":
                    continue
                ns = int(parts[1])
                if last is None or (ns - last) / 1e6 > gap_ms:
                    starts.append(ns)
                last = ns
    except FileNotFoundError:
        pass
    return starts


def late_ticks(fires, slow_events, limit_ms=2.0):
    """Ticks of the in-process window that fired more than limit_ms late, and
    how many of them had the window's thread busy (an event handled for more
    than 1 ms) just before: the rest waited for the system, not for the panel."""
    late = [b for a, b in zip(fires, fires[1:]) if (b - a) / 1e6 - POLL_MS > limit_ms]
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
    usual = statistics.median(periods) if periods else POLL_MS
    p_late, o_late = late(panel, POLL_MS), late(other, usual)
    both = sum(1 for t in p_late if any(abs(t - u) < window_ms * 1e6 for u in o_late))
    return {"late": len(p_late), "both": both}


def cpu_ns(pid):
    """CPU time (user + system) of every thread of a process, nanoseconds."""
    total = 0
    task_dir = f"/proc/{pid}/task"
    for tid in os.listdir(task_dir):
        try:
            with open(f"{task_dir}/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total


def read_bytes(pid):
    """Bytes the process has read through system calls so far."""
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise BenchError(f"no I/O counts for process {pid}")


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise BenchError(f"no {key} for process {pid}")


# ------------------------------------------------------------------ the run

def panel_env(tmp, drop=()):
    """The environment a panel under test starts with: no offscreen platform,
    no COM1 override, a runtime folder of its own in tmp, a UTF-8 locale."""
    env = dict(os.environ)
    for k in ("QT_QPA_PLATFORM", "PSU_PANEL_COM1", "WAYLAND_DISPLAY", *drop):
        env.pop(k, None)
    runtime = os.path.join(tmp, "runtime")
    os.mkdir(runtime, 0o700)
    env["XDG_RUNTIME_DIR"] = runtime
    env["LC_ALL"] = "C.UTF-8"
    return env


class Bench:
    def __init__(self, args):
        self.a = args
        self.build = os.path.abspath(args.build_dir)
        self.procs = Processes()
        self.tmp = tempfile.mkdtemp(prefix="psu-bench-")
        self.display = None
        self.points = None
        self.env = panel_env(self.tmp)

    def prog(self, name):
        path = os.path.join(self.build, name)
        if not os.access(path, os.X_OK):
            raise BenchError(f"{path} is missing: build with -DPSU_BUILD_BENCH=ON")
        return path

    def log(self, text):
        print(f"bench: {text}", file=sys.stderr, flush=True)

    # ---- infrastructure
    def start_xvfb(self, name):
        """An Xvfb on a free display; returns its process and display name."""
        r, w = os.pipe()
        xvfb = self.procs.start(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.tmp, f"xvfb-{name}.log"), "w"))
        os.close(w)
        ready, _, _ = select.select([r], [], [], 15)
        number = os.read(r, 32).decode().strip() if ready else ""
        os.close(r)
        if not number.isdigit():
            raise BenchError("Xvfb did not start (see its log)")
        self.log(f"Xvfb for {name} on display :{number} (process {xvfb.pid})")
        return xvfb, ":" + number

    def start_displays(self):
        # One display for the panel, one for the floor window, so that the
        # X server's own CPU can be told apart.
        self.xvfb, self.display = self.start_xvfb("psu-panel")
        self.env["DISPLAY"] = self.display
        self.floor_xvfb, self.floor_display = self.start_xvfb("bare-window")

    def start_sim(self, name):
        link = os.path.join(self.tmp, name)
        sim = self.procs.start([self.prog("psu-sim"), "--link", link, "--no-stdin"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)
        line = read_line(sim.stdout, 10, "psu-sim")
        if "ready" not in line:
            raise BenchError(f"psu-sim: {line}")
        return sim, link

    def start_tap(self, upstream, stamps):
        tap = self.procs.start([self.prog("bench-tap"), "--upstream", upstream, "--stamps", stamps],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=self.env)
        line = read_line(tap.stdout, 10, "bench-tap")
        m = re.match(r"bench-tap: ready (\S+)", line)
        if not m:
            raise BenchError(f"bench-tap: {line}")
        return tap, m.group(1)

    def workdir(self, name):
        d = os.path.join(self.tmp, name)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "com.txt"), "w", newline="") as f:
            f.write("1\r\n9600\r\n")
        return d

    def xdotool(self, *args, timeout=15):
        out = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=timeout)
        if out.returncode != 0:
            raise BenchError(f"xdotool {' '.join(args)}: {out.stderr.strip()}")
        return out.stdout

    def click(self, wid, control):
        x, y = self.points[control]
        self.xdotool("mousemove", "--window", wid, str(x), str(y), "click", "1")

    def load_points(self):
        env = dict(self.env, QT_QPA_PLATFORM="xcb")
        out = subprocess.run([self.prog("bench-inproc"), "--points"], env=env,
                             capture_output=True, text=True, timeout=30)
        if out.returncode != 0:
            raise BenchError(f"bench-inproc --points: {out.stderr.strip()}")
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
                    raise BenchError(f"bench-firstframe {name}: {out.stderr.strip()}")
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
                                   "-r", "1", "-c", "6", "-l", str(int(POLL_MS)), dev_m],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)

        # CPU is read just after a request has been seen on the wire, at the
        # 2nd and at the last one, so the window holds whole cycles.
        need = a.ticks + 2
        marks = {}
        deadline = time.monotonic() + need * POLL_MS / 1000 * 1.3 + 20
        cpu_x0 = cpu_ns(self.xvfb.pid)
        while time.monotonic() < deadline:
            for who, stamps, proc in (("panel", stamps_p, panel), ("mbpoll", stamps_m, mbpoll)):
                if proc.poll() is not None:
                    raise BenchError(f"{who} ended during the run")
                count = len(requests_from_stamps(stamps))
                if count >= 2 and (who, 0) not in marks:
                    marks[(who, 0)] = (count, cpu_ns(proc.pid))
                    if who == "panel":
                        cpu_x0 = cpu_ns(self.xvfb.pid)
                        floor0 = (time.monotonic(), cpu_ns(floor.pid))
                        widgets0 = (time.monotonic(), cpu_ns(widgets.pid))
                if count >= need and (who, 1) not in marks:
                    marks[(who, 1)] = (count, cpu_ns(proc.pid))
                    if who == "panel":
                        cpu_x1 = cpu_ns(self.xvfb.pid)
                        floor1 = (time.monotonic(), cpu_ns(floor.pid))
                        widgets1 = (time.monotonic(), cpu_ns(widgets.pid))
            if (("panel", 1) in marks and ("mbpoll", 1) in marks):
                break
            if ("panel", 0) not in marks and time.monotonic() > deadline - need * POLL_MS / 1000:
                raise BenchError("psu-panel sends no requests: the clicks did not open COM1 and start acquisition")
            time.sleep(0.02)
        else:
            raise BenchError(f"{tag}: fewer than {need} requests in time")
        self.procs.stop(mbpoll, signal.SIGINT)
        self.procs.stop(floor)
        self.procs.stop(widgets)

        def per100(who):
            (c0, t0), (c1, t1) = marks[(who, 0)], marks[(who, 1)]
            return (t1 - t0) / 1e6 / (c1 - c0) * 100
        req_p = requests_from_stamps(stamps_p)[:a.ticks + 1]
        req_m = requests_from_stamps(stamps_m)
        r = {
            "coincident": coincident_delays(req_p, req_m),
            "panel_periods": deviations(requests_from_stamps(stamps_p)[:a.ticks + 1], POLL_MS),
            "mbpoll_periods": deviations(requests_from_stamps(stamps_m)[:a.ticks + 1], POLL_MS),
            "panel_cpu100": per100("panel"),
            "mbpoll_cpu100": per100("mbpoll"),
        }
        c0, c1 = marks[("panel", 0)][0], marks[("panel", 1)][0]
        r["xvfb_cpu100"] = (cpu_x1 - cpu_x0) / 1e6 / (c1 - c0) * 100
        # The floor window keeps its own 333 ms clock: cycles from the time.
        r["floor_cpu100"] = (floor1[1] - floor0[1]) / 1e6 / ((floor1[0] - floor0[0]) * 1000 / POLL_MS) * 100
        r["widgets_cpu100"] = (widgets1[1] - widgets0[1]) / 1e6 / ((widgets1[0] - widgets0[0]) * 1000 / POLL_MS) * 100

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
            before = len(requests_from_stamps(stamps))
            self.click(wid, "Command3")   # 读 取
            deadline = time.monotonic() + 3
            while len(requests_from_stamps(stamps)) <= before:
                if time.monotonic() > deadline:
                    raise BenchError("psu-panel sent no read request on a click of 读 取")
                time.sleep(0.02)
            time.sleep(0.6)               # the 100 ms pause and the 160 ms check are over

        read_once()
        rss0 = status_kb(panel.pid, "VmRSS")
        cpu0 = cpu_ns(panel.pid)
        read0 = read_bytes(panel.pid)
        tap.stdin.write(f"babble {self.a.babble_bytes}\n".encode())
        tap.stdin.flush()
        line = read_line(tap.stdout, 120, "bench-tap babble")
        if not line.startswith("ok"):
            raise BenchError(f"bench-tap babble: {line}")
        feed_ms = int(line.split()[1]) / 1000
        cpu1 = cpu_ns(panel.pid)
        time.sleep(0.3)
        read_once()
        if panel.poll() is not None:
            raise BenchError("psu-panel ended while the device babbled")
        rss1 = status_kb(panel.pid, "VmRSS")
        got = read_bytes(panel.pid) - read0
        if got < self.a.babble_bytes:
            raise BenchError(f"psu-panel read only {got} of the {self.a.babble_bytes} babbled bytes")
        return {"read_bytes": got, "rss_before_kb": rss0, "rss_after_kb": rss1, "growth_kb": rss1 - rss0,
                "feed_ms": feed_ms, "cpu_ms": (cpu1 - cpu0) / 1e6}

    def start_inproc(self, link):
        env = dict(self.env, QT_QPA_PLATFORM="offscreen")
        return self.procs.start([self.prog("bench-inproc"), "--upstream", link, "--ticks", str(self.a.ticks),
                                 "--clicks", str(self.a.clicks)], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish_inproc(self, proc):
        try:
            out, err = proc.communicate(timeout=self.a.ticks * POLL_MS / 1000 * 2 + self.a.clicks * 2 + 60)
        except subprocess.TimeoutExpired:
            raise BenchError("bench-inproc did not finish")
        self.procs.procs.remove(proc)
        if proc.returncode != 0:
            raise BenchError(f"bench-inproc: {err.decode(errors='replace').strip()}")
        d = json.loads(out)
        if d["messages"]:
            raise BenchError("bench-inproc: the window showed a message box")
        return {
            "wire_periods": deviations(d["wire_ticks"], POLL_MS),
            "timer_periods": deviations(d["tick_fires"], POLL_MS),
            "tick_delays": [abs(x / 1e6 - REPLY_MS) for x in d["tick_delays"]],
            "tick_delays_signed": [x / 1e6 - REPLY_MS for x in d["tick_delays"]],
            "command_delays": [abs(x / 1e6 - REPLY_MS) for x in d["command_delays"]],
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

def spread(values, fmt="{:.2f}"):
    if not values:
        return "n/a"
    med = statistics.median(values)
    if len(values) == 1:
        return fmt.format(med)
    return f"{fmt.format(med)} [{fmt.format(min(values))}–{fmt.format(max(values))}]"


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    qt = "?"
    try:
        out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libqt6core6"], capture_output=True, text=True)
        qt = out.stdout.split("+")[0] or "?"
    except OSError:
        pass
    return f"{os.cpu_count()} CPUs, {model}, Linux {platform.release()}, Qt {qt}"


def report(args, runs, start, elapsed):
    def per_run(f):
        return [f(r) for r in runs]

    def goal(key, value):
        """The goal's text and whether value meets it, from GOALS."""
        _, shown, met = GOALS[key]
        return shown, ("yes" if met(value) else "**no**")

    med = statistics.median
    p_med = per_run(lambda r: med(r["panel_periods"]))
    p_p99 = per_run(lambda r: percentile(r["panel_periods"], 99))
    m_med = per_run(lambda r: med(r["mbpoll_periods"]))
    m_p99 = per_run(lambda r: percentile(r["mbpoll_periods"], 99))
    t_med = per_run(lambda r: med(r["inproc"]["tick_delays"]))
    t_p99 = per_run(lambda r: percentile(r["inproc"]["tick_delays"], 99))
    c_med = per_run(lambda r: med(r["inproc"]["command_delays"]))
    c_p99 = per_run(lambda r: percentile(r["inproc"]["command_delays"], 99))
    k_med = per_run(lambda r: med(r["inproc"]["click_ms"]))
    k_p99 = per_run(lambda r: percentile(r["inproc"]["click_ms"], 99))
    cpu_p = per_run(lambda r: r["panel_cpu100"])
    cpu_m = per_run(lambda r: r["mbpoll_cpu100"])
    cpu_ratio = per_run(lambda r: r["panel_cpu100"] / r["mbpoll_cpu100"])
    cpu_x = per_run(lambda r: r["xvfb_cpu100"])
    cpu_i = per_run(lambda r: r["inproc"]["cpu100"])
    cpu_f = per_run(lambda r: r["floor_cpu100"])
    cpu_w = per_run(lambda r: r["widgets_cpu100"])
    cpu_w_ratio = per_run(lambda r: r["panel_cpu100"] / r["widgets_cpu100"])
    grow = per_run(lambda r: r["babble"]["growth_kb"] / 1024)
    feed = per_run(lambda r: r["babble"]["feed_ms"])
    lt = [r["inproc"]["late_ticks"] for r in runs]
    co = [r["coincident"] for r in runs]
    paints = {}
    for r in runs:
        for k, v in r["inproc"]["paints_per_cycle"].items():
            paints.setdefault(k, []).append(v)
    redrawn = ", ".join(f"{k.replace('qt_scrollarea_viewport', 'transcript-box viewport')} {med(v):.1f}"
                        for k, v in sorted(paints.items()) if med(v) >= 0.5) or "none"
    i_med = per_run(lambda r: med(r["inproc"]["wire_periods"]))
    i_p99 = per_run(lambda r: percentile(r["inproc"]["wire_periods"], 99))

    sp = [s["paint_ms"] for s in start["psu-panel"]]
    sb = [s["paint_ms"] for s in start["bare-window"]]
    mp = [s["hwm_kb"] / 1024 for s in start["psu-panel"]]
    mb = [s["hwm_kb"] / 1024 for s in start["bare-window"]]
    s_ratio = [p / b for p, b in zip(sp, sb)]
    sf = [s["paint_ms"] for s in start["floor-window"]]
    sf_ratio = [p / f for p, f in zip(sp, sf)]
    m_diff = [p - b for p, b in zip(mp, mb)]
    sm = [s["map_ms"] for s in start["psu-panel"]]
    bm = [s["map_ms"] for s in start["bare-window"]]

    n = len(runs)
    rows = [
        ("1", "Tick period: median \\|period − 333 ms\\| (ms)", spread(p_med), f"mbpoll {spread(m_med)}",
         "", *goal("tick_median", med(p_med))),
        ("1", "Tick period: p99 \\|period − 333 ms\\| (ms)", spread(p_p99), f"mbpoll {spread(m_p99)}",
         "", *goal("tick_p99", med(p_p99))),
        ("2", "Timer1 armed by a tick → reply check: median \\|delay − 160 ms\\| (ms)", spread(t_med), "", "",
         "", ""),
        ("2", "Timer1 armed by a tick → reply check: p99 \\|delay − 160 ms\\| (ms)", spread(t_p99), "", "",
         *goal("check_p99", med(t_p99))),
        ("2", "Timer1 armed by a command (after its 100 ms pause): p99 \\|delay − 160 ms\\| (ms)", spread(c_p99),
         "", "", *goal("command_p99", med(c_p99))),
        ("3", "Click on 读 取 → first byte on the wire: median (ms)", spread(k_med, "{:.3f}"), "", "",
         *goal("click_median", med(k_med))),
        ("3", "Click on 读 取 → first byte on the wire: p99 (ms)", spread(k_p99, "{:.3f}"), "", "", "", ""),
        ("4", "CPU (user + system) per 100 poll cycles (ms)", spread(cpu_p, "{:.1f}"), f"mbpoll {spread(cpu_m)}",
         spread(cpu_ratio, "{:.1f}×"), *goal("cpu_vs_mbpoll", med(cpu_ratio))),
        ("4", "CPU per 100 poll cycles against the panel's widgets making the same updates from a timer, "
              "no serial I/O (floor-window --poll-updates)", spread(cpu_p, "{:.1f}"), f"floor {spread(cpu_w, '{:.1f}')}",
         spread(cpu_w_ratio, "{:.2f}×"), *goal("cpu_vs_widget_floor", med(cpu_w_ratio))),
        ("4", "Period accuracy against mbpoll's (median \\|period − 333 ms\\|, ms)", spread(p_med),
         f"mbpoll {spread(m_med)}", "", *goal("period_vs_mbpoll", med(p_med) / med(m_med))),
        ("5", "Start-up: process start → first frame drawn (ms)", spread(sp, "{:.1f}"),
         f"bare window {spread(sb, '{:.1f}')}", spread(s_ratio, "{:.2f}×"),
         *goal("startup_vs_empty", med(s_ratio))),
        ("5", "Start-up to first frame against the same captions in the same fonts (floor-window)",
         spread(sp, "{:.1f}"), f"floor {spread(sf, '{:.1f}')}", spread(sf_ratio, "{:.2f}×"),
         *goal("startup_vs_caption_floor", med(sf_ratio))),
        ("5", "Peak memory, VmHWM (MB)", spread(mp, "{:.1f}"), f"bare window {spread(mb, '{:.1f}')}",
         spread(m_diff, "+{:.1f} MB"), *goal("memory_vs_empty", med(m_diff))),
        ("6", f"RSS growth over {args.babble_bytes / 1e6:.2f} MB of babble between two requests (MB)",
         spread(grow, "{:.3f}"), "", "", *goal("babble_growth", max(grow))),
    ]
    extra = [
        ("4", "X server (Xvfb) CPU per 100 poll cycles, drawing the panel (ms)", spread(cpu_x, "{:.1f}")),
        ("4", "Toolkit floor: bare window whose one label changes at each tick and check, CPU per 100 "
              "cycles (ms)", f"{spread(cpu_f, '{:.1f}')} (= {spread([f / m for f, m in zip(cpu_f, cpu_m)], '{:.1f}')}"
              " × mbpoll)"),
        ("4", "Same window code offscreen, GUI thread CPU per 100 cycles (ms)", spread(cpu_i, "{:.1f}")),
        ("1", "Same window code offscreen: median / p99 \\|period − 333 ms\\| (ms)",
         f"{spread(i_med)} / {spread(i_p99)}"),
        ("1", "psu-panel requests sent more than 2 ms late / of them within 0.5 s of an mbpoll poll "
              "also more than 2 ms late", f"{sum(x['late'] for x in co)} of {len(runs) * args.ticks} / "
                                          f"{sum(x['both'] for x in co)}"),
        ("1", "Same window code offscreen: ticks more than 2 ms late / of them after the window's thread "
              "was busy > 1 ms", f"{sum(x['late'] for x in lt)} of {sum(x['ticks'] for x in lt)} / "
                                 f"{sum(x['busy'] for x in lt)}"),
        ("4", "Paint events per poll cycle (same window code offscreen)", redrawn),
        ("5", "Start-up: process start → window mapped (ms)",
         f"{spread(sm, '{:.1f}')}; bare window {spread(bm, '{:.1f}')}"),
        ("6", "Time to feed the babble through the pseudo-terminal (ms)", spread(feed, "{:.0f}")),
    ]
    out = []
    out.append(f"Machine: {machine()}.")
    out.append(f"{n} run{'s' if n > 1 else ''} of {args.ticks} poll periods each (items 1, 2, 4, 6; "
               f"{args.clicks} clicks for item 3), {args.starts} starts of each program (item 5); "
               f"{elapsed / 60:.1f} min in all. Each cell: median [min–max] over the runs (over the starts "
               f"for item 5); p99 is taken within each run.")
    out.append("")
    out.append("| # | Figure | psu-panel | Reference | Ratio | Goal | Met |")
    out.append("|---|---|---|---|---|---|---|")
    for r in rows:
        out.append("| " + " | ".join(r) + " |")
    out.append("")
    out.append("| # | Beside the goals | Measured |")
    out.append("|---|---|---|")
    for r in extra:
        out.append("| " + " | ".join(r) + " |")
    bad = [r for r in runs if r["inproc"]["rejected"]]
    if bad:
        out.append("")
        out.append(f"Note: {sum(r['inproc']['rejected'] for r in bad)} reply checks of bench-inproc "
                   "rejected the reply.")
    return "\n".join(out)


def run_extra_benches(build, names=None, timeout=1800):
    """Runs each script of EXTRA_BENCHES (bench/<name>.py BUILD_DIR) and
    returns its table rows; a script that fails gives one row saying so."""
    here = os.path.dirname(os.path.abspath(__file__))
    rows = []
    for name in EXTRA_BENCHES if names is None else names:
        script = name if os.path.isabs(name) else os.path.join(here, name)
        try:
            out = subprocess.run([sys.executable, script, build], capture_output=True, text=True,
                                 timeout=timeout)
        except subprocess.TimeoutExpired:
            rows.append(f"| {os.path.basename(script)} | did not finish in {timeout} s | |")
            continue
        got = [line.strip() for line in out.stdout.splitlines() if line.strip().startswith("|")
               and not re.match(r"^\|[\s|:-]*\|$", line.strip())           # a separator row
               and not re.match(r"^\|\s*what\b[^|]*\|\s*figure\b[^|]*\|\s*goal\b[^|]*\|$", line.strip(), re.I)]
        if out.returncode != 0:
            err = out.stderr.strip().splitlines()
            got.append(f"| {os.path.basename(script)} | failed (exit {out.returncode}): "
                       f"{err[-1] if err else ''} | |")
        rows.extend(got)
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build_dir")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--ticks", type=int, default=300)
    ap.add_argument("--clicks", type=int, default=50)
    ap.add_argument("--starts", type=int, default=9)
    ap.add_argument("--babble-bytes", type=int, default=HOUR_AT_9600)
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
            table += "\n\n| What | Figure | Goal |\n|---|---|---|\n" + "\n".join(extra)
        if args.keep:
            with open(os.path.join(bench.tmp, "raw.json"), "w") as f:
                json.dump({"runs": runs, "start": start}, f)
    except BenchError as e:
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
