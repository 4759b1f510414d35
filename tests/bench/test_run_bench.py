#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The benchmarks' library and runner without a benchmark build:
percentiles, time stamps of bench-tap (request bursts, the exchanges of a
paced line), late ticks, the goals table and the report made from it, and
the extra benchmark scripts. Run by CTest."""
import argparse
import os
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import benchlib as bl  # noqa: E402  (found through the path above)
import goals  # noqa: E402
import run_bench as rb  # noqa: E402

MS = 1_000_000  # ns


def stamp_file(test, lines):
    f = tempfile.NamedTemporaryFile("w", suffix=".stamps", delete=False)
    f.write("\n".join(lines) + "\n")
    f.close()
    test.addCleanup(os.unlink, f.name)
    return f.name


class Percentile(unittest.TestCase):
    def test_nearest_rank(self):
        values = list(range(1, 101))          # 1..100
        for q, expected in ((50, 50), (99, 99), (100, 100), (0, 1)):
            with self.subTest(q=q):
                self.assertEqual(bl.percentile(values, q), expected)

    def test_order_does_not_matter(self):
        self.assertEqual(bl.percentile([5, 1, 4, 2, 3], 50), 3)

    def test_small_samples(self):
        self.assertEqual(bl.percentile([7.5], 99), 7.5)
        self.assertEqual(bl.percentile([1, 2], 99), 2)   # ceil(1.98) = 2nd value

    def test_empty_is_nan(self):
        v = bl.percentile([], 50)
        self.assertNotEqual(v, v)


class RequestStamps(unittest.TestCase):
    def test_bursts_split_by_silence(self):
        # Two requests, each written in two chunks 1 ms apart, 333 ms apart.
        path = stamp_file(self, [f"M {0} 4", f"M {1 * MS} 4", f"S {5 * MS} 17",
                                 f"M {333 * MS} 4", f"M {334 * MS} 4"])
        self.assertEqual(bl.requests_from_stamps(path), [0, 333 * MS])

    def test_other_sides_and_junk_ignored(self):
        path = stamp_file(self, ["S 0 8", "m 10 1", "garbage", "", "M 100 8 extra", "M x 8", f"M {50 * MS} 8"])
        self.assertEqual(bl.requests_from_stamps(path), [50 * MS])

    def test_gap_is_measured_from_the_last_chunk(self):
        # Chunks 15 ms apart stay one burst, though the burst spans 45 ms.
        path = stamp_file(self, [f"M {i * 15 * MS} 1" for i in range(4)])
        self.assertEqual(bl.requests_from_stamps(path), [0])

    def test_missing_file_is_no_requests(self):
        self.assertEqual(bl.requests_from_stamps("/nonexistent/psu-bench.stamps"), [])

    def test_window(self):
        path = stamp_file(self, ["M 10 8", "S 20 17", "M 30 8", "S 40 17"])
        self.assertEqual(bl.read_stamps(path, 20, 40), [("S", 20, 17), ("M", 30, 8)])

    def test_wire_round_trips(self):
        # The reply in two pieces; a request without a reply ends nothing.
        path = stamp_file(self, ["M 0 8", f"S {5 * MS} 10", f"S {6 * MS} 7",
                                 f"M {333 * MS} 8", f"S {338 * MS} 17"])
        self.assertEqual(bl.wire_round_trips(path), [6.0, 5.0])


class PacedExchanges(unittest.TestCase):
    """A read on a 9600-baud line: 8 request bytes reach the module one a
    character time apart, it answers after its turnaround, and the 17 reply
    bytes reach the master one a character time apart."""

    @staticmethod
    def read_at(t0, turnaround_ms=5.0, byte_ms=bl.BYTE_MS):
        byte = int(byte_ms * MS)
        out = [("M", t0, 8)] + [("m", t0 + (i + 1) * byte, 1) for i in range(8)]
        answered = t0 + 8 * byte + int(turnaround_ms * MS)
        out.append(("S", answered, 17))
        out += [("s", answered + (i + 1) * byte, 1) for i in range(17)]
        return out

    def test_line_round_trip_is_the_bytes_and_the_turnaround(self):
        ex = bl.line_exchanges(self.read_at(0, 5.0) + self.read_at(100 * MS, 4.0))
        self.assertEqual([(e["request"], e["reply"]) for e in ex], [(8, 17), (8, 17)])
        for e, turnaround in zip(ex, (5.0, 4.0)):
            self.assertAlmostEqual(e["turnaround_ms"], turnaround, places=3)
            self.assertAlmostEqual(e["line_ms"], 25 * 10 / 9.6 + turnaround, places=3)
            self.assertAlmostEqual(e["wire_ms"], e["line_ms"], delta=0.001)

    def test_a_stall_of_the_tap(self):
        # The 4th and 5th request bytes handed on together, 3 ms after the 5th was due.
        ex = self.read_at(0)
        byte = int(bl.BYTE_MS * MS)
        stalled = [s for s in ex if s[:2] not in (("m", 4 * byte), ("m", 5 * byte))]
        stalled.insert(4, ("m", 5 * byte + 3 * MS, 2))
        self.assertEqual(bl.line_exchanges(ex)[0]["stall_ms"], 0.0)
        self.assertAlmostEqual(bl.line_exchanges(stalled)[0]["stall_ms"], 3.0, places=3)

    def test_request_without_reply_left_out(self):
        silent = [("M", 0, 8)] + [("m", (i + 1) * MS, 1) for i in range(8)]
        ex = bl.line_exchanges(silent + self.read_at(200 * MS))
        self.assertEqual([e["start_ns"] for e in ex], [200 * MS])

    def test_reply_cut_off_by_the_window_left_out(self):
        # The window ended before the reply reached the master.
        self.assertEqual(bl.line_exchanges(self.read_at(0)[:10]), [])

    def test_stamps_before_a_request_ignored(self):
        tail = [("s", 1, 1), ("S", 2, 17)]
        self.assertEqual(len(bl.line_exchanges(tail + self.read_at(10 * MS))), 1)


class Periods(unittest.TestCase):
    def test_deviations_from_nominal(self):
        times = [0, 333 * MS, 667 * MS, 999 * MS]
        self.assertEqual([round(d, 6) for d in bl.deviations(times, 333.0)], [0.0, 1.0, 1.0])
        self.assertAlmostEqual(bl.drift(times, 333.0), 0.0)

    def test_late_ticks_and_busy_thread(self):
        fires = [0, 333 * MS, 670 * MS, 1003 * MS]      # the 2nd period is 4 ms late
        busy = [(660 * MS, 2 * MS, "QTimerEvent")]      # the thread was busy just before
        self.assertEqual(rb.late_ticks(fires, busy), {"late": 1, "busy": 1, "ticks": 3})
        self.assertEqual(rb.late_ticks(fires, []), {"late": 1, "busy": 0, "ticks": 3})

    def test_coincident_delays(self):
        panel = [0, 333 * MS, 670 * MS]                 # late at 670 ms
        other = [0, 333 * MS, 669 * MS, 1002 * MS]      # the other master late then too
        self.assertEqual(rb.coincident_delays(panel, other), {"late": 1, "both": 1})
        steady = [0, 333 * MS, 666 * MS]
        self.assertEqual(rb.coincident_delays(panel, steady), {"late": 1, "both": 0})


class Goals(unittest.TestCase):
    def test_every_goal_has_an_item_a_text_and_a_test(self):
        for key, g in goals.GOALS.items():
            with self.subTest(key):
                self.assertTrue(g.item and g.figure and g.shown)
                self.assertIsInstance(g.met(0.0), bool)

    def test_a_figure_is_a_goal_or_a_reference(self):
        self.assertFalse(set(goals.GOALS) & set(goals.REFERENCES))

    def test_retired_goals_are_references(self):
        for key in ("cpu_vs_mbpoll", "startup_vs_empty", "memory_vs_empty"):
            with self.subTest(key):
                self.assertNotIn(key, goals.GOALS)
                self.assertIn(key, goals.REFERENCES)

    def test_limits(self):
        # (goal, a value that meets it, the nearest one that does not)
        for key, good, bad in (("click_median", 1.99, 2.0),
                               ("cpu_vs_widget_floor", 1.2, 1.21),
                               ("startup_vs_caption_floor", 1.3, 1.31),
                               ("memory_vs_caption_floor", 5.0, 5.01),
                               ("serve_read_vs_line", 1.05, 1.051),
                               ("serve_line_vs_read", 1.1, 1.11),
                               ("serve_rate_vs_line", 0.95, 0.949),
                               ("serve_idn_busy", 1.0, 1.01),
                               ("psuctl_drift", -0.49, -0.5),
                               ("serve_memory", 2.0, float("inf"))):
            with self.subTest(key):
                self.assertEqual(goals.verdict(key, good)[1], "yes")
                self.assertEqual(goals.verdict(key, bad)[1], "**no**")

    def test_waiting_limits(self):
        for key, good, bad in (("serve_wakeups_silent", 10, 10.01),
                               ("serve_cpu_silent", 0.5, 0.51),
                               ("serve_idn_busy_vs_idle", 3.0, 3.01)):
            with self.subTest(key):
                self.assertEqual(goals.verdict(key, good)[1], "yes")
                self.assertEqual(goals.verdict(key, bad)[1], "**no**")

    def test_script_rows(self):
        self.assertEqual(goals.goal_row("serve_line_vs_read", "1.02×", 1.02, queries=6, line="`X`"),
                         "| 6-query line `X` against one read | 1.02× | ≤ 1.1× | yes |")
        self.assertTrue(goals.reference_row("serve_turnaround", "5.0").endswith("| 5.0 | (reference) | |"))


def fake_runs(n=2):
    """Runner results as run_once() and startup() give them, made up."""
    runs = []
    for i in range(n):
        runs.append({
            "panel_periods": [0.2, 0.3, 1.0 + i], "mbpoll_periods": [4.5, 4.6, 5.0],
            "panel_cpu100": 160.0, "mbpoll_cpu100": 12.0, "floor_cpu100": 100.0,
            "widgets_cpu100": 150.0, "xvfb_cpu100": 30.0,
            "coincident": {"late": 1, "both": 0},
            "babble": {"growth_kb": 50 + i, "feed_ms": 33.0},
            "inproc": {"tick_delays": [0.7, 0.8], "command_delays": [0.6], "click_ms": [0.4, 0.5],
                       "cpu100": 128.0, "wire_periods": [0.1, 0.2], "rejected": 0,
                       "paints_per_cycle": {"qt_scrollarea_viewport": 5.0, "QLabel": 0.1},
                       "late_ticks": {"late": 0, "busy": 0, "ticks": 29}},
        })
    start = {p: [{"paint_ms": ms, "map_ms": ms - 10, "hwm_kb": kb, "rss_kb": kb}] * 3
             for p, ms, kb in (("psu-panel", 60.0, 32 * 1024), ("bare-window", 30.0, 24 * 1024),
                               ("floor-window", 58.0, 29 * 1024))}
    return runs, start


class Report(unittest.TestCase):
    def setUp(self):
        self.args = argparse.Namespace(ticks=30, clicks=5, starts=3, babble_bytes=500000)
        self.runs, self.start = fake_runs()

    def test_spread(self):
        self.assertEqual(bl.spread([]), "n/a")
        self.assertEqual(bl.spread([1.234]), "1.23")
        self.assertEqual(bl.spread([3, 1, 2]), "2.00 [1.00–3.00]")

    def test_every_panel_row_of_the_tables_has_its_figure(self):
        figures = rb.panel_figures(self.args, self.runs, self.start)
        wanted = {k for table in (goals.GOALS, goals.REFERENCES) for k, row in table.items()
                  if row.item in rb.PANEL_ITEMS}
        self.assertEqual(set(figures), wanted)
        for key in goals.GOALS:
            if key in figures:
                self.assertIsNotNone(figures[key].value, key)

    def test_goal_rows_have_a_verdict_references_none(self):
        lines = rb.panel_tables(self.args, rb.panel_figures(self.args, self.runs, self.start))
        gap = lines.index("")
        goal_rows, beside = lines[2:gap], lines[gap + 3:]
        self.assertEqual(len(goal_rows), sum(g.item in rb.PANEL_ITEMS for g in goals.GOALS.values()))
        for row in goal_rows:
            self.assertRegex(row, r"\| (yes|\*\*no\*\*) \|$")
        for row in beside:
            self.assertEqual(len(re.findall(r"(?<!\\)\|", row)), 6, row)   # five cells
            self.assertNotRegex(row, r"\byes\b|\*\*no\*\*")

    def test_memory_against_the_floor_window(self):
        figures = rb.panel_figures(self.args, self.runs, self.start)
        self.assertEqual(figures["memory_vs_caption_floor"].value, 3.0)   # 32 − 29 MB
        self.assertTrue(figures["memory_vs_caption_floor"].ratio.startswith("+3.0 MB"))
        self.assertEqual(figures["memory_vs_empty"].value, 8.0)
        self.assertEqual(figures["babble_growth"].value, 51 / 1024)     # the largest of the runs


class ExtraBenches(unittest.TestCase):
    def script(self, body):
        f = tempfile.NamedTemporaryFile("w", suffix=".py", delete=False)
        f.write(body)
        f.close()
        self.addCleanup(os.unlink, f.name)
        return f.name

    def test_rows_kept_headers_dropped(self):
        path = self.script("import sys\n"
                           "print('| What | Figure | Goal |')\n"
                           "print('| what (200 reads, 90 periods) | figure | goal | met |')\n"
                           "print('|---|---|---|---|')\n"
                           "print('| built in', sys.argv[1], '| 3 ms | < 5 ms | yes |')\n"
                           "print('not a row')\n")
        self.assertEqual(rb.run_extra_benches("BUILD", [path]), ["| built in BUILD | 3 ms | < 5 ms | yes |"])

    def test_a_failing_script_gives_a_row(self):
        path = self.script("import sys\nprint('| half | 1 | | |')\nsys.exit('broken')\n")
        rows = rb.run_extra_benches("BUILD", [path])
        self.assertEqual(rows[0], "| half | 1 | | |")
        self.assertIn("failed (exit 1): broken", rows[1])

    def test_scripts_write_no_bytecode(self):
        path = self.script("import os, sys\nprint('|', os.environ.get('PYTHONDONTWRITEBYTECODE'), '| | | |')\n")
        self.assertEqual(rb.run_extra_benches("BUILD", [path]), ["| 1 | | | |"])

    def test_none_listed_none_run(self):
        self.assertEqual(rb.run_extra_benches("BUILD", []), [])


if __name__ == "__main__":
    unittest.main()
