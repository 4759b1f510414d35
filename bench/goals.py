# SPDX-License-Identifier: GPL-3.0-or-later
"""What the benchmarks aim for, in one place: every goal in force (GOALS)
and every figure shown beside them without a verdict (REFERENCES). The
runner (run_bench.py) and the scripts it calls take each row's text, goal
and verdict from here; change a goal here and only here.

A row's `item` is the panel benchmark's item number ("1" to "6"), or the
program a script measures ("psuctl", "serve", "trend": the panel with its
trend window and recording, trend_bench.py). A caption may hold {fields}
that the script fills in (a count, a size).
"""
from typing import Callable, NamedTuple


class Goal(NamedTuple):
    item: str
    figure: str                  # what is measured, as the row says it
    shown: str                   # the goal as the table shows it
    met: Callable[[float], bool]


class Reference(NamedTuple):
    item: str
    figure: str


GOALS = {
    # ---- psu-panel (run_bench.py)
    "tick_median": Goal("1", "Tick period: median \\|period − 333 ms\\| (ms)", "≤ 1", lambda v: v <= 1),
    "tick_p99": Goal("1", "Tick period: p99 \\|period − 333 ms\\| (ms)", "≤ 3", lambda v: v <= 3),
    "check_p99": Goal("2", "Timer1 armed by a tick → reply check: p99 \\|delay − 160 ms\\| (ms)", "≤ 3",
                      lambda v: v <= 3),
    "command_p99": Goal("2", "Timer1 armed by a command (after its 100 ms pause): p99 \\|delay − 160 ms\\| (ms)",
                        "≤ 3", lambda v: v <= 3),
    "click_median": Goal("3", "Click on 读 取 → first byte on the wire: median (ms)", "< 2", lambda v: v < 2),
    # value: the panel's CPU ÷ the floor's
    "cpu_vs_widget_floor": Goal("4", "CPU per 100 poll cycles against the panel's widgets making the same updates "
                                     "from a timer, no serial I/O (floor-window --poll-updates)", "≤ 1.2×",
                                lambda v: v <= 1.2),
    # value: the panel's median deviation ÷ mbpoll's
    "period_vs_mbpoll": Goal("4", "Period accuracy against mbpoll's (median \\|period − 333 ms\\|, ms)", "≤ mbpoll",
                             lambda v: v <= 1),
    # value: the panel's time to its first frame ÷ the floor's
    "startup_vs_caption_floor": Goal("5", "Start-up to first frame against the same captions in the same fonts "
                                          "(floor-window)", "≤ 1.3×", lambda v: v <= 1.3),
    # values: the panel's VmHWM − the other window's, MB
    "memory_vs_caption_floor": Goal("5", "Peak memory, VmHWM, against the same captions in the same fonts "
                                         "(floor-window) (MB)", "≤ +5 MB", lambda v: v <= 5),
    # value: the largest growth of the runs, MB
    "babble_growth": Goal("6", "RSS growth over {mb:.2f} MB of babble between two requests (MB)", "< 1",
                          lambda v: v < 1),

    # ---- psuctl (psuctl_bench.py); values in ms unless said
    "psuctl_round_trip": Goal("psuctl", "psuctl read: round trip in psuctl, request written to reply judged, "
                                        "median / p99 (ms)", "p99 < 160 (the window's reply check)",
                              lambda v: v < 160),
    "psuctl_wire_round_trip": Goal("psuctl", "psuctl read: round trip on the wire, first request byte to last "
                                             "reply byte, median / p99 (ms)", "p99 < 160", lambda v: v < 160),
    # values: psuctl's figure ÷ mbpoll's
    "psuctl_period_median": Goal("psuctl", "poll period on the wire, median \\|period − 333 ms\\| (ms)",
                                 "psuctl ≤ mbpoll", lambda v: v <= 1),
    "psuctl_period_p99": Goal("psuctl", "poll period on the wire, p99 \\|period − 333 ms\\| (ms)",
                              "psuctl ≤ mbpoll", lambda v: v <= 1),
    # value: psuctl's drift, ms per period (a drift by the round trip would be several ms)
    "psuctl_drift": Goal("psuctl", "poll drift: mean period − 333 ms over the run (ms per period)",
                         "psuctl \\|drift\\| < 0.5", lambda v: abs(v) < 0.5),

    # ---- a sequence (seq_bench.py): psuctl run at 9600 baud, ms
    "seq_step_median": Goal("seq", "Step start on the wire against its schedule from the first step: median "
                                   "\\|start − due\\| (ms)", "≤ 1", lambda v: v <= 1),
    "seq_step_p99": Goal("seq", "Step start on the wire against its schedule: p99 \\|start − due\\| (ms)", "≤ 3",
                         lambda v: v <= 3),
    "seq_drift": Goal("seq", "Step drift: mean step − dwell over the run (ms per step)", "\\|drift\\| ≤ 0.5",
                      lambda v: abs(v) <= 0.5),

    # ---- psuctl serve (scpi_bench.py); the module's line at 9600 baud unless said
    # value: the server's median ÷ the line's own round trip for the read
    "serve_read_vs_line": Goal("serve", "MEAS:VOLT? round trip through the server against the line's own round "
                                        "trip for that read (request and reply at 9600 baud plus the module's "
                                        "turnaround)", "≤ 1.05×", lambda v: v <= 1.05),
    # value: the line's median ÷ one MEAS:VOLT?'s median
    "serve_line_vs_read": Goal("serve", "{queries}-query line {line} against one read", "≤ 1.1×",
                               lambda v: v <= 1.1),
    # value: readings per second ÷ the line's limit (1 ÷ its round trip for a read)
    "serve_rate_vs_line": Goal("serve", "Readings per second through the server, one client polling MEAS:VOLT? as "
                                        "fast as it can, against the line's limit", "≥ 0.95×",
                               lambda v: v >= 0.95),
    # value: the p99 ÷ the line's round trip for a read
    "serve_idn_busy": Goal("serve", "*IDN? round trip while another client keeps the line busy, p99",
                           "≤ one module round trip", lambda v: v <= 1),
    "serve_idn": Goal("serve", "*IDN? round trip, the server alone (no module), median / p99 (ms)", "p99 < 1",
                      lambda v: v < 1),
    # value: the p99 ÷ the line's round trip for a read (the poll's read under way, then the client's own)
    "serve_poll_read": Goal("serve", "MEAS:VOLT? round trip with the background poll (--poll 333, three "
                                     "channels on the line), p99 against the line's round trip for a read",
                            "≤ 2× (at most the one read under way)", lambda v: v <= 2),
    "serve_fetch": Goal("serve", "FETC:VOLT? round trip with the background poll, median / p99 (ms)", "p99 ≤ 1",
                        lambda v: v <= 1),
    # The server's waits for the module (psu-sim's pseudo-terminal at full speed).
    # value: context switches of the server per read, and its CPU per read (ms)
    "serve_wakeups_silent": Goal("serve", "Wake-ups of the server (voluntary + involuntary context switches) per "
                                          "MEAS:VOLT? to a module that never answers", "≤ 10",
                                 lambda v: v <= 10),
    "serve_cpu_silent": Goal("serve", "CPU of the server per MEAS:VOLT? to a module that never answers (ms)",
                             "≤ 0.5", lambda v: v <= 0.5),
    # value: *IDN?'s p99 while another client keeps the line busy ÷ its p99 with the line idle
    "serve_idn_busy_vs_idle": Goal("serve", "*IDN? p99 beside a busy line against beside an idle line, the "
                                            "module answering {late}", "≤ 3×", lambda v: v <= 3),
    # value: the peak's growth over the start, MiB (inf when the client was not dropped)
    # ---- the trend window and the record file (trend_bench.py)
    "trend_tick_p99": Goal("trend", "trend+record: tick period p99 deviation (wire)", "≤ 3 ms", lambda v: v <= 3),
    # value: the panel's CPU with the trend window and recording ÷ the plain panel's, same run
    "trend_cpu_ratio": Goal("trend", "trend+record / plain: CPU per 100 poll cycles", "≤ 1.3×", lambda v: v <= 1.3),
    "trend_ring_growth": Goal("trend", "trend ring: RSS growth, first full ring → 2× its points", "< 1024 KB",
                              lambda v: v < 1024),
    # value: points held ÷ the ring's capacity
    "trend_ring_held": Goal("trend", "trend ring: points held / fed (hours at 333 ms), capacity {capacity}",
                            "≤ capacity held", lambda v: v <= 1),

    "serve_memory": Goal("serve", "Server memory before / after a 16 MB line without LF and a client that never "
                                  "reads ({dropped} after {sent_kib:.0f} KiB of queries)",
                         "peak within 2 MiB of the start, client dropped", lambda v: v <= 2),

    # ---- psuctl serve on the LAN (lan_bench.py)
    # value: VXI-11's p99 ÷ the raw socket's p99
    "lan_vxi11_idn": Goal("lan", "*IDN? over VXI-11 (device_write, device_read) against the raw socket, "
                                 "bench-idn, p99", "≤ 2×", lambda v: v <= 2),
    # value: the VXI-11 read's median ÷ the line's own round trip
    "lan_vxi11_read_vs_line": Goal("lan", "MEAS:VOLT? over VXI-11 against the line's own round trip at 9600 baud",
                                   "≤ 1.05×", lambda v: v <= 1.05),
    # value: p99 ms, inf when a scrape put a frame on the line
    "lan_scrape": Goal("lan", "/metrics scrape with three channels, p99 (ms); frames on the line meanwhile: "
                              "{frames}", "≤ 5, no frame", lambda v: v <= 5),
    # value: p99 ms from the reply's last byte on the wire to the live page's event
    "lan_live_behind": Goal("lan", "Live page's event behind the reply on the wire, p99 (ms)", "≤ 333 (one poll "
                                   "period)", lambda v: v <= 333),
}

REFERENCES = {
    # ---- psu-panel: the companions of the goals, and three goals retired:
    # two as below the toolkit's floor (CPU against mbpoll, start-up against a
    # bare window), memory against a bare window for the floor window's (item 5)
    "inproc_periods": Reference("1", "Same window code offscreen: median / p99 \\|period − 333 ms\\| (ms)"),
    "late_requests": Reference("1", "psu-panel requests sent more than 2 ms late / of them within 0.5 s of an "
                                    "mbpoll poll also more than 2 ms late"),
    "late_ticks": Reference("1", "Same window code offscreen: ticks more than 2 ms late / of them after the "
                                 "window's thread was busy > 1 ms"),
    "check_median": Reference("2", "Timer1 armed by a tick → reply check: median \\|delay − 160 ms\\| (ms)"),
    "click_p99": Reference("3", "Click on 读 取 → first byte on the wire: p99 (ms)"),
    "cpu_vs_mbpoll": Reference("4", "CPU (user + system) per 100 poll cycles against mbpoll (ms)"),
    "toolkit_floor": Reference("4", "Toolkit floor: bare window whose one label changes at each tick and check, "
                                    "CPU per 100 cycles (ms)"),
    "xvfb_cpu": Reference("4", "X server (Xvfb) CPU per 100 poll cycles, drawing the panel (ms)"),
    "inproc_cpu": Reference("4", "Same window code offscreen, GUI thread CPU per 100 cycles (ms)"),
    "paints": Reference("4", "Paint events per poll cycle (same window code offscreen)"),
    "startup_vs_empty": Reference("5", "Start-up: process start → first frame drawn, against a bare window (ms)"),
    "memory_vs_empty": Reference("5", "Peak memory, VmHWM, against a bare window (MB)"),
    "startup_map": Reference("5", "Start-up: process start → window mapped (ms)"),
    "babble_feed": Reference("6", "Time to feed the babble through the pseudo-terminal (ms)"),

    # ---- the trend window and the record file
    "trend_startup": Reference("trend", "psu-panel --trend: start → both windows drawn"),
    "trend_startup_plain": Reference("trend", "psu-panel: start → first frame, same starts"),
    "trend_startup_ratio": Reference("trend", "--trend / plain: start-up to the last window drawn"),
    "trend_memory": Reference("trend", "psu-panel --trend: peak memory (VmHWM)"),
    "trend_memory_plain": Reference("trend", "psu-panel: peak memory (VmHWM), same starts"),
    "trend_memory_diff": Reference("trend", "--trend − plain: peak memory"),
    "trend_tick_p99_plain": Reference("trend", "plain panel: tick period p99 deviation (wire), same run"),
    "trend_cpu": Reference("trend", "trend+record: CPU per 100 poll cycles"),
    "trend_cpu_plain": Reference("trend", "plain panel: CPU per 100 poll cycles, same run"),
    "trend_cpu_ratio_xvfb": Reference("trend", "trend+record / plain, with each panel's Xvfb CPU added"),
    "trend_ring_growth_later": Reference("trend", "trend ring: RSS growth, 2× → 3× its points"),
    "trend_busy": Reference("trend", "trend window: busy per reading, full ring, 1 h span, painted (p50 / p99)"),

    # ---- psuctl
    "psuctl_invocation": Reference("psuctl", "psuctl read: whole invocation, start to exit, median / p99 (ms) "
                                             "(for scripts)"),

    # ---- psuctl serve
    "serve_turnaround": Reference("serve", "The module's turnaround on the line: its request's last byte in to "
                                           "its first reply byte out, median / p99 (ms)"),
    "serve_failures": Reference("serve", "Queries that failed (answered 9.91E37), left out of the figures, and "
                                         "the error each left"),
    "serve_poll_failures": Reference("serve", "Queries that failed with the background poll, and the error each "
                                              "left"),
    "lan_idn_floor": Reference("lan", "The machine's floor for the row above: two round trips against one to a "
                                      "line server of a few lines (bench-idn --floor), p99"),
    "lan_idn_pyvisa": Reference("lan", "*IDN? through PyVISA: TCPIP::host::INSTR (VXI-11) against "
                                       "TCPIP::host::5025::SOCKET, p99"),
    "serve_read_unpaced": Reference("serve", "MEAS:VOLT? round trip with the pseudo-terminal at full speed (the "
                                             "server's and the simulator's own time), median / p99 (ms)"),
}


def verdict(key, value):
    """The goal's text and whether value meets it."""
    g = GOALS[key]
    return g.shown, ("yes" if g.met(value) else "**no**")


def goal_row(key, figure, value, **fields):
    """A script's row "| what | figure | goal | met |" for a goal."""
    shown, met = verdict(key, value)
    return f"| {GOALS[key].figure.format(**fields)} | {figure} | {shown} | {met} |"


def reference_row(key, figure, **fields):
    """A script's row for a figure shown without a verdict."""
    return f"| {REFERENCES[key].figure.format(**fields)} | {figure} | (reference) | |"
