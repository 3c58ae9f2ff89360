#!/usr/bin/env python3
"""Prints, from the growth benchmark's results, the figures that the growth work has targets for,
each with PASS or FAIL (MISSING when the run lacks the points). A report of one run on a shared
machine, not a test: it always exits 0 when it could read the results.

    benchmarks/growth/targets.py [RESULTS.csv]      (default build/growth/growth.csv)
"""

import sys

import results
from results import number, point

# Each target: (what, threshold) as the growth work states it.
DATABASES_SHARE = 0.80  # 1,000 databases at >= 80% of the requests/s of one
PEAK_OVER_ANSWER = 4.0  # peak RSS growth over the answer's size, 100,000 rows
AFTER_OVER_BEFORE = 0.10  # RSS after the load within 10% of RSS before it
GROUP_COST_RATIO = 1.2  # cost per group at 1,000 groups against 100


def verdict(passed):
    return "PASS" if passed else "FAIL"


def report(name, points, judge):
    """Prints one target: `judge(*points)` gives (figures text, passed or None when the
    figures are only reported)."""
    if any(p is None for p in points):
        print(f"MISSING  {name}: the run has no such points")
        return
    text, passed = judge(*points)
    print(f"{'INFO' if passed is None else verdict(passed):<8} {name}: {text}")


def databases_share(one, thousand):
    share = number(thousand, "requests_per_s") / number(one, "requests_per_s")
    return (f"{number(thousand, 'requests_per_s'):,.0f} requests/s against "
            f"{number(one, 'requests_per_s'):,.0f} with one database = {share:.0%} "
            f"(target >= {DATABASES_SHARE:.0%})", share >= DATABASES_SHARE)


def databases_cost(one, thousand):
    cost_one, cost_thousand = results.cpu_per_request(one), results.cpu_per_request(thousand)
    return (f"{cost_thousand:,.0f} µs CPU per request against {cost_one:,.0f} with one "
            f"database = {cost_thousand / cost_one:.2f}x", None)


def readiness(thousand):
    return (f"{number(thousand, 'readyz_ms'):,.1f} ms, {number(thousand, 'readyz_bytes'):,.0f} "
            f"bytes, HTTP {number(thousand, 'readyz_status'):.0f} (asked 3 times after the load: "
            f"the median time, the worst status)", None)


def peak_over_answer(row):
    growth, answer = results.peak_growth_mib(row), results.answer_mib(row)
    ratio = growth / answer
    return (f"peak RSS {growth:.1f} MiB over RSS before, for an answer of {answer:.1f} MiB = "
            f"{ratio:.1f}x (target <= {PEAK_OVER_ANSWER:g}x)", ratio <= PEAK_OVER_ANSWER)


def after_over_before(row):
    before, after = number(row, "rss_before_kb") / 1024, number(row, "rss_after_kb") / 1024
    change = after / before - 1
    return (f"RSS {after:.1f} MiB after the load against {before:.1f} MiB before = "
            f"{change:+.0%} (target within {AFTER_OVER_BEFORE:.0%})",
            abs(change) <= AFTER_OVER_BEFORE)


def group_cost_ratio(hundred, thousand):
    per_100, per_1000 = results.cpu_per_group(hundred), results.cpu_per_group(thousand)
    ratio = per_1000 / per_100
    return (f"{per_1000:.1f} µs CPU per group at 1,000 groups against {per_100:.1f} µs at 100 "
            f"= {ratio:.2f}x (target <= {GROUP_COST_RATIO:g}x)", ratio <= GROUP_COST_RATIO)


def spread_over_one(one_user, spread):
    per_one, per_spread = results.cpu_per_group(one_user), results.cpu_per_group(spread)
    return (f"{per_spread:.1f} µs CPU per group against {per_one:.1f} µs = "
            f"{per_spread / per_one:.2f}x", None)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else results.DEFAULT_FILE
    rows = results.read(path)
    if not rows:
        sys.exit(f"targets: no results in {path}")
    report("1,000 SQLite databases against one", [point(rows, "databases", 1),
                                                  point(rows, "databases", 1000)],
           databases_share)
    report("1,000 SQLite databases against one, host CPU",
           [point(rows, "databases", 1), point(rows, "databases", 1000)], databases_cost)
    report("/readyz with 1,000 databases", [point(rows, "databases", 1000)], readiness)
    report("GetZBHTML over 100,000 rows, peak memory", [point(rows, "rows", 100_000)],
           peak_over_answer)
    report("GetZBHTML over 100,000 rows, memory after", [point(rows, "rows", 100_000)],
           after_over_before)
    report("cost per group, one user", [point(rows, "groups", 100), point(rows, "groups", 1000)],
           group_cost_ratio)
    for groups in (100, 1000):
        report(f"cost per group at {groups:,} groups, spread among 10,000 ids against one user",
               [point(rows, "groups", groups), point(rows, "groups-spread", groups)],
               spread_over_one)


if __name__ == "__main__":
    main()
