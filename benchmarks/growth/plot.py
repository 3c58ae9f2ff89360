#!/usr/bin/env python3
"""Draws the growth benchmark's curves as SVG files and prints their tables.

    benchmarks/growth/plot.py [--out DIR] [--markdown] [[LABEL=]RESULTS.csv ...]

RESULTS.csv: files written by benchmarks/growth/run.py (default build/growth/growth.csv). With
more than one, each curve is drawn once per file, named by its LABEL ("before=old.csv
after=build/growth/growth.csv"); all but the last are dashed. The figures go to DIR (default
docs/performance), as growth-*.svg. Each legend states the curve's slope: log(y) against
log(size) fitted by least squares, over all points and over the largest decade of sizes (about
1: y grows in proportion to the size; about 0: flat). --markdown prints the tables of the last
file, with the slopes, for docs/performance.md.
"""

import argparse
import sys
from dataclasses import dataclass
from pathlib import Path

import results
from curves import CURVES
from results import number
from svg_plot import Axis, Chart

CPU_LABEL = "host CPU per request (µs)"


@dataclass
class Line:
    curve: str
    name: str
    metric: object  # row -> value or None


@dataclass
class Figure:
    file: str
    title: str
    x: Axis
    y: Axis
    lines: list


def requests_per_s(row):
    return number(row, "requests_per_s")


def after_growth_mib(row):
    after, before = number(row, "rss_after_kb"), number(row, "rss_before_kb")
    return None if after is None or before is None else (after - before) / 1024


FIGURES = [
    Figure("growth-groups.svg", "GetUserZBHTML: cost against the user's indicator groups",
           Axis("indicator groups of the user", log=True), Axis(CPU_LABEL, log=True),
           [Line("groups", "one user", results.cpu_per_request),
            Line("groups-spread", "users in turn, groups among 10,000 ids",
                 results.cpu_per_request)]),
    Figure("growth-rows.svg", "GetZBHTML: cost against stored indicator rows",
           Axis("stored indicator rows", log=True), Axis(CPU_LABEL, log=True),
           [Line("rows", "GetZBHTML", results.cpu_per_request)]),
    Figure("growth-rows-memory.svg", "GetZBHTML: memory against stored indicator rows",
           Axis("stored indicator rows", log=True), Axis("MiB", log=True),
           [Line("rows", "answer size", results.answer_mib),
            Line("rows", "peak RSS over RSS before", results.peak_growth_mib),
            Line("rows", "RSS after over RSS before", after_growth_mib)]),
    Figure("growth-formula.svg", "GetUserZBHTML: cost against formula length",
           Axis("formula length (characters)", log=True), Axis(CPU_LABEL, log=True),
           [Line("formula", "one group", results.cpu_per_request)]),
    Figure("growth-databases.svg", "GetUserZBHTML: throughput against databases served",
           Axis("databases served, under an even load", log=True),
           Axis("requests/s", log=True),
           [Line("databases", "SQLite", requests_per_s),
            Line("postgres", "PostgreSQL", requests_per_s)]),
    Figure("growth-databases-cost.svg", "GetUserZBHTML: cost against databases served",
           Axis("databases served, under an even load", log=True), Axis(CPU_LABEL, log=True),
           [Line("databases", "SQLite", results.cpu_per_request),
            Line("postgres", "PostgreSQL", results.cpu_per_request)]),
]


def slope_text(pairs):
    whole, top = results.slopes(pairs)
    if whole is None:
        return "no slope"
    text = f"slope {whole:.2f}"
    return text if top is None or top == whole else f"{text}, top decade {top:.2f}"


def draw(figure, runs):
    chart = Chart(figure.title, figure.x, figure.y)
    for index, (label, rows) in enumerate(runs):
        for line in figure.lines:
            pairs = results.series(rows, line.curve, line.metric)
            name = f"{label}: {line.name}" if label else line.name
            chart.add(f"{name} ({slope_text(pairs)})", pairs, dashed=index < len(runs) - 1)
    return chart.svg()


def figure(value):
    """A measured figure with two or three significant digits, thousands separated."""
    if value is None:
        return ""
    return f"{value:,.0f}" if value >= 100 else f"{value:.1f}" if value >= 10 else f"{value:.2f}"


def mib(row, column):
    value = number(row, column)
    return figure(None if value is None else value / 1024)


def peak_over_answer(row):
    growth, answer = results.peak_growth_mib(row), results.answer_mib(row)
    return None if growth is None or not answer else growth / answer


# Columns beyond the common ones, per curve: (heading, row -> text).
EXTRA_COLUMNS = {
    "groups": [("CPU µs per group", lambda row: figure(results.cpu_per_group(row)))],
    "groups-spread": [("users", lambda row: row["detail"].split()[0]),
                      ("CPU µs per group", lambda row: figure(results.cpu_per_group(row)))],
    "rows": [("answer MiB", lambda row: figure(results.answer_mib(row))),
             ("peak growth / answer", lambda row: figure(peak_over_answer(row)))],
    "formula": [("ZB() references", lambda row: row["detail"].split()[0])],
    "databases": [("/readyz ms", lambda row: figure(number(row, "readyz_ms"))),
                  ("/readyz bytes", lambda row: figure(number(row, "readyz_bytes"))),
                  ("/readyz status", lambda row: figure(number(row, "readyz_status"))),
                  ("first call ms", lambda row: figure(number(row, "first_call_ms")))],
}
EXTRA_COLUMNS["postgres"] = EXTRA_COLUMNS["databases"]


def markdown(rows):
    lines = []
    names = dict.fromkeys(row["curve"] for row in rows)
    for curve in sorted(names, key=lambda name: list(CURVES).index(name) if name in CURVES
                        else len(CURVES)):
        lines += [f"**{curve}**: {row['status']}" for row in rows
                  if row["curve"] == curve and number(row, "size") is None]
        points = results.points_of(rows, curve)
        if points:
            lines += curve_table(rows, curve, points)
    return "\n".join(lines)


def curve_table(rows, curve, points):
    extras = EXTRA_COLUMNS.get(curve, [])
    loads = [number(row, "load_average") for row in rows
             if row["curve"] == curve and number(row, "load_average") is not None]
    connections = int(number(points[0], "connections") or 0)
    delay_us = int(number(points[0], "delay_us") or 0)
    rounds = max(point["rounds"] for point in points)
    lines = [f"**{curve}** ({connections} connection{'s' if connections != 1 else ''}, "
             + (f"PostgreSQL {delay_us} µs away each way, " if delay_us else "") +
             f"{number(points[0], 'seconds'):g} s a point, median of {rounds} round"
             f"{'s' if rounds != 1 else ''}, load average {min(loads, default=0):.1f} to "
             f"{max(loads, default=0):.1f}, commit {points[0]['commit']}; CPU per request: "
             f"{slope_text(results.series(rows, curve, results.cpu_per_request))})", ""]
    headings = ["size", "requests/s", "CPU µs/request", "p99 ms",
                "RSS MiB before/load/peak/after", "descriptors before/load/after"]
    headings += [heading for heading, _ in extras] + ["status"]
    lines.append("| " + " | ".join(headings) + " |")
    lines.append("|" + "---:|" * (len(headings) - 1) + "---|")
    for row in points:
        if not results.measured(row):
            cells = [f"{number(row, 'size'):,.0f}"] + [""] * (len(headings) - 2) + [row["status"]]
        else:
            memory = "/".join(mib(row, c) for c in
                              ("rss_before_kb", "rss_load_kb", "rss_peak_kb", "rss_after_kb"))
            descriptors = "/".join(f"{number(row, c):.0f}"
                                   for c in ("fds_before", "fds_load", "fds_after"))
            cells = [f"{number(row, 'size'):,.0f}", figure(number(row, "requests_per_s")),
                     figure(number(row, "cpu_us_per_request")), figure(number(row, "p99_ms")),
                     memory, descriptors]
            cells += [render(row) for _, render in extras] + [row["status"]]
        lines.append("| " + " | ".join(str(cell) for cell in cells) + " |")
    return lines + [""]


def parse_runs(arguments):
    """(label, rows) of each [LABEL=]RESULTS.csv argument."""
    runs = []
    for argument in arguments or [str(results.DEFAULT_FILE)]:
        label, _, path = argument.rpartition("=")
        rows = results.read(path)
        if not rows:
            sys.exit(f"plot: no results in {path}")
        runs.append((label, rows))
    return runs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", type=Path, default=results.SOURCE / "docs" / "performance")
    parser.add_argument("--markdown", action="store_true")
    parser.add_argument("runs", nargs="*", metavar="[LABEL=]RESULTS.csv")
    arguments = parser.parse_args()
    runs = parse_runs(arguments.runs)
    arguments.out.mkdir(parents=True, exist_ok=True)
    for figure in FIGURES:
        (arguments.out / figure.file).write_text(draw(figure, runs), encoding="utf-8")
    print(f"plot: {len(FIGURES)} figures in {arguments.out}", file=sys.stderr)
    if arguments.markdown:
        print(markdown(runs[-1][1]))


if __name__ == "__main__":
    main()
