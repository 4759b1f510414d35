# SPDX-License-Identifier: GPL-3.0-or-later
"""What every benchmark script here shares: the processes it starts (each
stopped through its own handle), the line under test (psu-sim behind
bench-tap), Xvfb, the figures taken from time stamps (percentiles, periods,
round trips on the wire) and the readers of /proc.

    sys.dont_write_bytecode = True      # before the import: no __pycache__ in the tree
    import benchlib as bl

The goals the figures are held against are one table, bench/goals.py.
"""
import math
import os
import platform
import re
import select
import signal
import statistics
import subprocess
import time

POLL_MS = 333.0            # the window's acquisition period (Timer2), mbpoll's -l
REPLY_MS = 160.0           # the window's reply check (Timer1)
LINE_BAUD = 9600           # the module's line
BITS_PER_BYTE = 10         # 8N1: start bit, eight data bits, stop bit
BYTE_MS = 1000.0 * BITS_PER_BYTE / LINE_BAUD   # 1.04 ms a byte on the line
HOUR_AT_9600 = 960 * 3600  # bytes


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

    def forget(self, p):
        """p has ended by itself (communicate, wait): nothing to stop."""
        if p in self.procs:
            self.procs.remove(p)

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
        self.forget(p)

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


def program(build, name):
    """A program of the release build, or why it is not there."""
    path = os.path.join(build, name)
    if not os.access(path, os.X_OK):
        raise BenchError(f"{path} is missing: build with -DPSU_BUILD_BENCH=ON (./run bench does)")
    return path


def start_sim(procs, build, link, env, *options):
    """psu-sim on a pseudo-terminal linked at `link`, once it says it is ready."""
    sim = procs.start([program(build, "psu-sim"), "--link", link, "--no-stdin", *options],
                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    line = read_line(sim.stdout, 10, "psu-sim")
    if "ready" not in line:
        raise BenchError(f"psu-sim: {line}")
    return sim


def start_tap(procs, build, upstream, stamps, env, baud=None):
    """bench-tap in front of `upstream`, writing its time stamps to `stamps`;
    with baud, each byte takes an 8N1 line's time. Returns (process, the
    device the master under test opens)."""
    args = [program(build, "bench-tap"), "--upstream", upstream, "--stamps", stamps]
    if baud:
        args += ["--baud", str(baud)]
    tap = procs.start(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    line = read_line(tap.stdout, 10, "bench-tap")
    m = re.match(r"bench-tap: ready (\S+)", line)
    if not m:
        raise BenchError(f"bench-tap: {line}")
    return tap, m.group(1)


class Line:
    """A module on its line: psu-sim behind bench-tap."""

    def __init__(self, procs, build, tmp, name, env, baud=None):
        link = os.path.join(tmp, name)
        self.stamps = link + ".stamps"
        self.sim = start_sim(procs, build, link, env)
        self.tap, self.device = start_tap(procs, build, link, self.stamps, env, baud)

    def stop(self, procs):
        procs.stop(self.tap)
        procs.stop(self.sim)


def start_xvfb(procs, tmp, name, tries=5):
    """An Xvfb on a free display: (process, ":N"). Other programs start X
    servers too: a display taken between Xvfb's choice and its start makes
    it end at once, and it is tried again."""
    for attempt in range(tries):
        r, w = os.pipe()
        with open(os.path.join(tmp, f"xvfb-{name}-{attempt}.log"), "w") as log:
            xvfb = procs.start(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24",
                                "-nolisten", "tcp", "-noreset"],
                               pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=log)
        os.close(w)
        ready, _, _ = select.select([r], [], [], 15)
        number = os.read(r, 32).decode().strip() if ready else ""
        os.close(r)
        time.sleep(0.3)
        if number.isdigit() and xvfb.poll() is None:
            return xvfb, ":" + number
        procs.stop(xvfb)
    raise BenchError(f"Xvfb did not start (see {tmp}/xvfb-{name}-*.log)")


def panel_env(tmp, drop=()):
    """The environment a panel under test starts with: no offscreen platform,
    no COM1 override, a runtime folder of its own in tmp, a UTF-8 locale."""
    env = dict(os.environ)
    for k in ("QT_QPA_PLATFORM", "PSU_PANEL_COM1", "WAYLAND_DISPLAY", *drop):
        env.pop(k, None)
    runtime = os.path.join(tmp, "runtime")
    os.makedirs(runtime, 0o700, exist_ok=True)
    env["XDG_RUNTIME_DIR"] = runtime
    env["LC_ALL"] = "C.UTF-8"
    return env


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


# ------------------------------------------------------------------ figures

def percentile(values, q):
    """Nearest-rank percentile; nan when there are no values."""
    s = sorted(values)
    if not s:
        return float("nan")
    k = max(0, min(len(s) - 1, math.ceil(q / 100.0 * len(s)) - 1))
    return s[k]


def spread(values, fmt="{:.2f}"):
    """median [min–max] of the values, as a table cell."""
    if not values:
        return "n/a"
    med = statistics.median(values)
    if len(values) == 1:
        return fmt.format(med)
    return f"{fmt.format(med)} [{fmt.format(min(values))}–{fmt.format(max(values))}]"


def deviations(times_ns, nominal_ms):
    """|period − nominal| (ms) between successive times."""
    return [abs((b - a) / 1e6 - nominal_ms) for a, b in zip(times_ns, times_ns[1:])]


def drift(times_ns, nominal_ms):
    """Mean period minus nominal over the times (ms per period)."""
    return (times_ns[-1] - times_ns[0]) / 1e6 / (len(times_ns) - 1) - nominal_ms


def read_stamps(path, since_ns=None, until_ns=None):
    """[(side, ns, bytes)] from a bench-tap file, within [since, until):
    M the master wrote, S the simulator wrote; paced, m reached the
    simulator, s reached the master."""
    out = []
    try:
        with open(path) as f:
            for line in f:
                p = line.split()
                if len(p) != 3 or p[0] not in ("M", "S", "m", "s"):
                    continue
                try:
                    ns, n = int(p[1]), int(p[2])
                except ValueError:
                    continue
                if (since_ns is None or ns >= since_ns) and (until_ns is None or ns < until_ns):
                    out.append((p[0], ns, n))
    except FileNotFoundError:
        pass
    return out


def requests_from_stamps(path, gap_ms=20.0):
    """Start times (ns) of the bursts the master wrote."""
    starts, last = [], None
    for side, ns, _ in read_stamps(path):
        if side != "M":
            continue
        if last is None or (ns - last) / 1e6 > gap_ms:
            starts.append(ns)
        last = ns
    return starts


def wire_round_trips(path):
    """First request byte to the last reply byte before the next request (ms),
    as the tap saw them written."""
    trips, start, last_reply = [], None, None
    for side, ns, _ in read_stamps(path):
        if side == "M":
            if start is not None and last_reply is not None and last_reply > start:
                trips.append((last_reply - start) / 1e6)
            if start is None or last_reply is not None:
                start, last_reply = ns, None
        elif side == "S":
            last_reply = ns
    if start is not None and last_reply is not None:
        trips.append((last_reply - start) / 1e6)
    return trips


def line_exchanges(stamps, byte_ms=BYTE_MS, gap_ms=20.0):
    """The exchanges on a paced line, from read_stamps(): one per request
    the master wrote and the reply that followed it, each a dict of
    request and reply bytes, the module's turnaround (ms, its request's last
    byte reaching it to its first reply byte), the line's own round trip
    for it (line_ms: both frames' bytes at the line's rate plus that
    turnaround), the round trip the tap made of it (wire_ms: the
    request's first byte written to the reply's last byte handed on) and
    the tap's longest stall inside a frame (stall_ms: silence between two of
    its bytes beyond their character times; a line has none).
    A request without a reply (or cut off by the window) is left out."""
    out, cur = [], None

    def close():
        if cur and cur["reply"] and cur["turnaround_ms"] is not None and cur["delivered_ns"] is not None:
            cur["line_ms"] = (cur["request"] + cur["reply"]) * byte_ms + cur["turnaround_ms"]
            cur["wire_ms"] = (cur["delivered_ns"] - cur["start_ns"]) / 1e6
            out.append(cur)

    for side, ns, n in stamps:
        if side == "M":
            if cur is None or cur["reply"] or (ns - cur["last_ns"]) / 1e6 > gap_ms:
                close()
                cur = {"start_ns": ns, "request": 0, "reply": 0, "arrived_ns": None, "turnaround_ms": None,
                       "delivered_ns": None, "stall_ms": 0.0}
                before = {"m": ns, "s": None}   # the previous byte's time, each way
            cur["request"] += n
            cur["last_ns"] = ns
        elif cur is None:
            continue
        elif side in ("m", "s"):
            if before[side] is not None:
                cur["stall_ms"] = max(cur["stall_ms"], (ns - before[side]) / 1e6 - n * byte_ms)
            before[side] = ns
            cur["arrived_ns" if side == "m" else "delivered_ns"] = ns
        elif side == "S":
            if not cur["reply"] and cur["arrived_ns"] is not None:
                cur["turnaround_ms"] = (ns - cur["arrived_ns"]) / 1e6
                before["s"] = ns
            cur["reply"] += n
    close()
    return out


# ------------------------------------------------------------ /proc readers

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


def wakeups(pid):
    """Times every thread of a process was switched out so far: voluntary
    (it waited: a poll, a timer) and involuntary (preempted) context switches."""
    total = 0
    task_dir = f"/proc/{pid}/task"
    for tid in os.listdir(task_dir):
        try:
            with open(f"{task_dir}/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        total += int(line.split()[1])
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
    """One figure of /proc/PID/status in kB: VmRSS, VmHWM."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise BenchError(f"no {key} for process {pid}")
