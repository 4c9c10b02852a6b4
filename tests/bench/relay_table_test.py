"""The relay benchmark's table: medians and spreads over the pairs, ratios taken within each pair."""

import os
import runpy
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# Loaded from its path: the script's name is no module name.
relay_table = types.SimpleNamespace(
    **runpy.run_path(os.path.join(HERE, "..", "..", "bench", "relay", "relay_table.py")))


def run(pair, label, cpu, lost=(0, 0, 0), idle_cpu=0.5, rss=3000, threads_ended=0):
    """The lines relay_driver prints for one run at 500, 1000 and 2000 frames/s (CPU per frame at 500)."""
    lines = [f"pair={pair} {label} idle seconds=20.0 cpu_ms_per_s={idle_cpu} wakeups_per_s=4.00 "
             f"threads_ended={threads_ended}"]
    for rate, lost_here in zip((500, 1000, 2000), lost):
        lines.append(f"pair={pair} {label} rate={rate} sent=4000 received={4000 - lost_here} lost={lost_here} "
                     f"cpu_us_per_frame={cpu if rate == 500 else 7.0} p50_us=100 p99_us=900 threads_ended=0")
    lines.append(f"pair={pair} {label} memory rss_kb={rss} peak_kb={rss}")
    return lines


# Three pairs whose per-pair ratios at 500 frames/s (4, 3, 0.5) have a median (3) that differs from the
# ratio of the medians (20 / 10 = 2); the chatty daemon's ratios are against the bare relay of its pair.
THREE_PAIRS = (
    run(1, "hub", 10.0, lost=(0, 5, 0)) + run(1, "bare", 2.5) + run(1, "hub-chatty", 5.0) +
    run(2, "hub", 30.0, lost=(0, 0, 0)) + run(2, "bare", 10.0, lost=(1, 0, 0)) + run(2, "hub-chatty", 20.0) +
    run(3, "hub", 20.0, lost=(0, 0, 3)) + run(3, "bare", 40.0) + run(3, "hub-chatty", 80.0) +
    ["a line without a pair is not a result"])


def rows(markdown):
    """{table's daemon: {measure: [cells]}} from the rendered Markdown."""
    tables, current = {}, None
    for line in markdown.splitlines():
        if line.startswith("| measure |"):
            current = tables.setdefault(line.split("|")[2].strip(), {})
        elif line.startswith("| ") and current is not None:
            cells = [c.strip() for c in line.strip("|").split("|")]
            current[cells[0]] = cells[1:]
    return tables


class Median(unittest.TestCase):
    def test_odd_and_even_counts(self):
        for values, expected in [([3], 3), ([5, 1, 3], 3), ([4, 1, 3, 2], 2.5), ([], None)]:
            with self.subTest(values=values):
                self.assertEqual(relay_table.median(values), expected)


class Table(unittest.TestCase):
    def test_cells_are_medians_with_their_spread_and_ratios_are_per_pair(self):
        tables = rows(relay_table.render(THREE_PAIRS))
        self.assertEqual(list(tables), ["hub", "hub-chatty"])  # the board's settings first
        hub, chatty = tables["hub"], tables["hub-chatty"]
        self.assertEqual(hub["at 500 frames/s: CPU per frame (us)"],
                         ["20.00 (10.00-30.00)", "10.00 (2.50-40.00)", "3.00x (0.50-4.00x)"])
        # 5/2.5, 20/10, 80/40: the ratio is 2 in every pair, so no spread.
        self.assertEqual(chatty["at 500 frames/s: CPU per frame (us)"][2], "2.00x")
        self.assertEqual(hub["at 1000 frames/s: latency p99 (us)"], ["900", "900", "1.00x"])
        # A count of lost frames has no ratio.
        self.assertEqual(hub["at 1000 frames/s: frames lost"], ["0 (0-5)", "0", "-"])

    def test_highest_rate_without_loss_stops_at_the_first_loss(self):
        hub = rows(relay_table.render(THREE_PAIRS))["hub"]
        # hub: 500 (lost at 1000, not at 2000), 2000, 1000; bare: 2000, 0 (lost at its first rate), 2000.
        # Nothing divides by the second pair's 0: the ratio rests on the other two.
        self.assertEqual(hub["highest rate without loss, below the first rate with any (frames/s)"],
                         ["1000 (500-2000)", "2000 (0-2000)", "0.38x (0.25-0.50x) [2 of 3]"])

    def test_an_even_count_of_pairs_and_a_missing_run(self):
        two = [line for line in THREE_PAIRS if not line.startswith("pair=3")]
        hub = rows(relay_table.render(two))["hub"]
        self.assertEqual(hub["at 500 frames/s: CPU per frame (us)"],
                         ["20.00 (10.00-30.00)", "6.25 (2.50-10.00)", "3.50x (3.00-4.00x)"])
        self.assertEqual(rows(relay_table.render(two))["hub"]["at 500 frames/s: frames lost"][1], "0.5 (0-1)")
        # The bare relay of the third pair failed: its cells say so, the ratios use the two whole pairs.
        missing = [line for line in THREE_PAIRS if not line.startswith("pair=3 bare")]
        hub = rows(relay_table.render(missing))["hub"]
        self.assertEqual(hub["at 500 frames/s: CPU per frame (us)"],
                         ["20.00 (10.00-30.00)", "6.25 (2.50-10.00) [2 of 3]", "3.50x (3.00-4.00x) [2 of 3]"])

    def test_notes_give_the_pairs_the_resolution_and_a_short_reading(self):
        text = relay_table.render(THREE_PAIRS)
        self.assertIn("the median of 3 pairs", text)
        self.assertIn("2e-07 us per frame at 4000 frames and 5e-08 ms/s over 20 s idle", text)
        self.assertNotIn("a thread ended", text)
        short = relay_table.render(THREE_PAIRS + run(4, "bare", 1.0, threads_ended=1))
        self.assertIn("In 1 runs a thread ended between two readings", short)

    def test_without_the_chatty_runs_only_the_headline(self):
        board = [line for line in THREE_PAIRS if "hub-chatty" not in line]
        self.assertEqual(list(rows(relay_table.render(board))), ["hub"])


if __name__ == "__main__":
    unittest.main()
