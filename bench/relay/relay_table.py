"""The relay benchmark's tables, from the lines relay_driver printed, each prefixed with its pair:

    pair=N LABEL idle seconds=S cpu_ms_per_s=X wakeups_per_s=X threads_ended=K
    pair=N LABEL rate=R sent=F received=F lost=L cpu_us_per_frame=X p50_us=X p99_us=X threads_ended=K
    pair=N LABEL memory rss_kb=X peak_kb=X

LABEL is `bare` (the bare relay) or a daemon's run (`hub` with the board's settings, `hub-chatty` with
the sandbox's). Every run of a pair was made next to the bare relay's run of the same pair, so each
daemon figure is divided by the bare relay's of its own pair; a cell is the median over the pairs with
the smallest and largest value in brackets.

    python3 bench/relay/relay_table.py RESULTS      (prints the Markdown that goes into docs/testing.md)
"""

import sys

BARE = "bare"
# The daemon's row sets, headline first.
DAEMONS = (
    ("hub", "with the board's settings (`verbose` and `syslog` off)"),
    ("hub-chatty", "with the sandbox's settings (`verbose` and `syslog` on): the cost of logging"),
)


def parse(lines):
    """{label: {pair: run}}, a run being {"rates": [(rate, {key: value})...], "idle": {...}, "memory": {...}}."""
    runs = {}
    for line in lines:
        words = line.split()
        if len(words) < 3 or not words[0].startswith("pair="):
            continue
        pair, label = int(words[0][5:]), words[1]
        run = runs.setdefault(label, {}).setdefault(pair, {"rates": [], "idle": {}, "memory": {}})
        values = dict(w.split("=", 1) for w in words[2:] if "=" in w)
        if words[2] in ("idle", "memory"):
            run[words[2]] = {k: float(v) for k, v in values.items()}
        elif "rate" in values:
            run["rates"].append((int(values["rate"]), {k: float(v) for k, v in values.items()}))
    return runs


def median(values):
    ordered = sorted(values)
    n = len(ordered)
    if n == 0:
        return None
    middle = n // 2
    return ordered[middle] if n % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def highest_without_loss(run):
    """The highest rate reached before the first rate that lost anything (0: the first one did)."""
    best = 0
    for rate, values in run["rates"]:
        if values["lost"] != 0:
            break
        best = max(best, rate)
    return best


def number(value, digits):
    # A median of an even count of whole numbers can fall between two: it keeps its half.
    if digits == 0 and value != round(value):
        digits = 1
    return f"{value:.{digits}f}"


def cell(values, digits, pairs, suffix=""):
    """The median (min-max) of values; the count when some pair gave none; "-" with none at all."""
    if not values:
        return "-"
    text = number(median(values), digits) + suffix
    low, high = min(values), max(values)
    if low != high:
        text += f" ({number(low, digits)}-{number(high, digits)}{suffix})"
    if len(values) < pairs:
        text += f" [{len(values)} of {pairs}]"
    return text


def measures(runs, rates):
    """(row name, digits, whether a ratio means anything, pick) for every row; pick(run) gives the
    figure of one run, or None when the run has none."""

    def at(rate, key):
        def pick(run):
            for r, values in run["rates"]:
                if r == rate:
                    return values.get(key)
            return None

        return pick

    rows = [("highest rate without loss, below the first rate with any (frames/s)", 0, True,
             lambda run: highest_without_loss(run) if run["rates"] else None)]
    for rate in rates:
        rows += [
            (f"at {rate} frames/s: frames lost", 0, False, at(rate, "lost")),
            (f"at {rate} frames/s: CPU per frame (us)", 2, True, at(rate, "cpu_us_per_frame")),
            (f"at {rate} frames/s: latency p50 (us)", 0, True, at(rate, "p50_us")),
            (f"at {rate} frames/s: latency p99 (us)", 0, True, at(rate, "p99_us")),
        ]
    rows += [
        ("resident set at the end (KiB)", 0, True, lambda run: run["memory"].get("rss_kb")),
        ("resident set, peak (KiB)", 0, True, lambda run: run["memory"].get("peak_kb")),
        ("idle, silent bus, no PC: CPU (ms/s)", 3, True, lambda run: run["idle"].get("cpu_ms_per_s")),
        ("idle, silent bus, no PC: wake-ups (context switches/s)", 2, True,
         lambda run: run["idle"].get("wakeups_per_s")),
    ]
    return rows


def rates_in_order(runs):
    rates = []
    for by_pair in runs.values():
        for run in by_pair.values():
            for rate, _ in run["rates"]:
                if rate not in rates:
                    rates.append(rate)
    return rates


def table(runs, daemon, pairs, rates):
    ours, bare = runs.get(daemon, {}), runs.get(BARE, {})
    out = [f"| measure | {daemon} | bare relay | {daemon} / bare, per pair |", "|---|---|---|---|"]
    for name, digits, has_ratio, pick in measures(runs, rates):
        mine = {p: pick(r) for p, r in ours.items() if pick(r) is not None}
        theirs = {p: pick(r) for p, r in bare.items() if pick(r) is not None}
        ratios = [mine[p] / theirs[p] for p in mine if p in theirs and theirs[p] > 0] if has_ratio else []
        out.append(f"| {name} | {cell(list(mine.values()), digits, pairs)} | "
                   f"{cell(list(theirs.values()), digits, pairs)} | {cell(ratios, 2, pairs, 'x')} |")
    return out


def notes(runs, pairs):
    """What the figures rest on: the number of pairs, the resolution, any reading cut short."""
    frames = [v["sent"] for by_pair in runs.values() for run in by_pair.values() for _, v in run["rates"]]
    idle = [run["idle"]["seconds"] for by_pair in runs.values() for run in by_pair.values()
            if "seconds" in run["idle"]]
    out = [f"Each cell: the median of {pairs} pairs, the smallest and largest in brackets (none when all "
           "were equal; [k of n] when only k runs gave the figure). The ratio is taken within each pair, "
           "then its median and spread."]
    resolution = "CPU: the scheduler's account of each thread's run time, in nanoseconds, summed over " \
                 "the program's threads; 1 ns per reading"
    if frames:
        resolution += f", so {1e-3 / min(frames):.1g} us per frame at {min(frames):.0f} frames"
    if idle:
        resolution += f" and {1e-6 / min(idle):.1g} ms/s over {min(idle):.0f} s idle"
    out.append(resolution + ". Latency: 1 us.")
    short = sum(1 for by_pair in runs.values() for run in by_pair.values()
                if any(v.get("threads_ended", 0) for v in [run["idle"]] + [v for _, v in run["rates"]]))
    if short:
        out.append(f"In {short} runs a thread ended between two readings: their CPU figures miss its share.")
    return out


def render(lines):
    runs = parse(lines)
    pairs = len({p for by_pair in runs.values() for p in by_pair})
    rates = rates_in_order(runs)
    out = []
    for daemon, what in DAEMONS:
        if daemon not in runs:
            continue
        if out:
            out.append("")
        out += [f"`{daemon}` {what}:", ""] + table(runs, daemon, pairs, rates)
    return "\n".join(out + [""] + notes(runs, pairs))


def main(argv):
    if len(argv) != 2:
        print("usage: relay_table.py RESULTS", file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as results:
        print(render(results))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
