#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The benchmark runner's small helpers: percentiles, request time stamps
from a bench-tap file, period deviations, late ticks, the goals table and
the extra benchmark scripts. Run by CTest; needs no build."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import run_bench as rb  # noqa: E402  (found through the path above)

MS = 1_000_000  # ns


class Percentile(unittest.TestCase):
    def test_nearest_rank(self):
        values = list(range(1, 101))          # 1..100
        self.assertEqual(rb.percentile(values, 50), 50)
        self.assertEqual(rb.percentile(values, 99), 99)
        self.assertEqual(rb.percentile(values, 100), 100)
        self.assertEqual(rb.percentile(values, 0), 1)

    def test_order_does_not_matter(self):
        self.assertEqual(rb.percentile([5, 1, 4, 2, 3], 50), 3)

    def test_small_samples(self):
        self.assertEqual(rb.percentile([7.5], 99), 7.5)
        self.assertEqual(rb.percentile([1, 2], 99), 2)   # ceil(1.98) = 2nd value

    def test_empty_is_nan(self):
        v = rb.percentile([], 50)
        self.assertNotEqual(v, v)


class RequestStamps(unittest.TestCase):
    def stamps(self, lines):
        f = tempfile.NamedTemporaryFile("w", suffix=".stamps", delete=False)
        f.write("\n".join(lines) + "\n")
        f.close()
        self.addCleanup(os.unlink, f.name)
        return f.name

    def test_bursts_split_by_silence(self):
        # Two requests, each written in two chunks 1 ms apart, 333 ms apart.
        path = self.stamps([f"M {0} 4", f"M {1 * MS} 4", f"S {5 * MS} 17",
                            f"M {333 * MS} 4", f"M {334 * MS} 4"])
        self.assertEqual(rb.requests_from_stamps(path), [0, 333 * MS])

    def test_slave_chunks_and_junk_ignored(self):
        path = self.stamps(["S 0 8", "garbage", "", "M 100 8 extra", f"M {50 * MS} 8"])
        self.assertEqual(rb.requests_from_stamps(path), [50 * MS])

    def test_gap_is_measured_from_the_last_chunk(self):
        # Chunks 15 ms apart stay one burst, though the burst spans 45 ms.
        path = self.stamps([f"M {i * 15 * MS} 1" for i in range(4)])
        self.assertEqual(rb.requests_from_stamps(path), [0])

    def test_missing_file_is_no_requests(self):
        self.assertEqual(rb.requests_from_stamps("/nonexistent/psu-bench.stamps"), [])


class Periods(unittest.TestCase):
    def test_deviations_from_nominal(self):
        times = [0, 333 * MS, 667 * MS, 999 * MS]
        self.assertEqual([round(d, 6) for d in rb.deviations(times, 333.0)], [0.0, 1.0, 1.0])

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


class Report(unittest.TestCase):
    def test_spread(self):
        self.assertEqual(rb.spread([]), "n/a")
        self.assertEqual(rb.spread([1.234]), "1.23")
        self.assertEqual(rb.spread([3, 1, 2]), "2.00 [1.00–3.00]")

    def test_every_goal_has_an_item_a_text_and_a_test(self):
        for key, (item, shown, met) in rb.GOALS.items():
            self.assertTrue(item.isdigit(), key)
            self.assertTrue(shown, key)
            self.assertIsInstance(met(0.0), bool, key)

    def test_goal_limits(self):
        self.assertTrue(rb.GOALS["click_median"][2](1.99))
        self.assertFalse(rb.GOALS["click_median"][2](2.0))
        self.assertTrue(rb.GOALS["cpu_vs_widget_floor"][2](1.2))
        self.assertFalse(rb.GOALS["cpu_vs_widget_floor"][2](1.21))
        self.assertTrue(rb.GOALS["startup_vs_caption_floor"][2](1.3))
        self.assertFalse(rb.GOALS["startup_vs_caption_floor"][2](1.31))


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
                           "print('| what (200 reads, 90 periods) | figure | goal |')\n"
                           "print('|---|---|---|')\n"
                           "print('| built in', sys.argv[1], '| 3 ms | < 5 ms |')\n"
                           "print('not a row')\n")
        self.assertEqual(rb.run_extra_benches("BUILD", [path]), ["| built in BUILD | 3 ms | < 5 ms |"])

    def test_a_failing_script_gives_a_row(self):
        path = self.script("import sys\nprint('| half | 1 | |')\nsys.exit('broken')\n")
        rows = rb.run_extra_benches("BUILD", [path])
        self.assertEqual(rows[0], "| half | 1 | |")
        self.assertIn("failed (exit 1): broken", rows[1])

    def test_none_listed_none_run(self):
        self.assertEqual(rb.run_extra_benches("BUILD", []), [])


if __name__ == "__main__":
    unittest.main()
