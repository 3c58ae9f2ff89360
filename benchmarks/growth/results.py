"""The growth benchmark's results file (CSV, one row per point) and the figures derived from it,
shared by the run, the plots and the targets report."""

import csv
import math
import statistics
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
DEFAULT_FILE = SOURCE / "build" / "growth" / "growth.csv"

COLUMNS = [
    "curve", "size", "round", "detail", "status", "connections", "seconds", "requests", "calls",
    "requests_per_s", "cpu_us_per_request", "p50_ms", "p99_ms", "non_2xx", "socket_errors",
    "answer_bytes", "rss_start_kb", "rss_before_kb", "rss_load_kb", "rss_peak_kb", "rss_after_kb",
    "fds_before", "fds_load", "fds_after", "readyz_ms", "readyz_bytes", "readyz_status",
    "first_call_ms", "load_average", "commit", "delay_us",
]


def read(path):
    path = Path(path)
    if not path.exists():
        return []
    with open(path, newline="", encoding="utf-8") as file:
        return list(csv.DictReader(file))


def write(path, rows):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_suffix(".tmp")
    with open(temporary, "w", newline="", encoding="utf-8") as file:
        writer = csv.DictWriter(file, fieldnames=COLUMNS, extrasaction="ignore",
                                lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    temporary.replace(path)


class ResultsFile:
    """The results of a run, written after every point; a curve that is run again replaces its
    earlier rows, the other curves' rows stay."""

    def __init__(self, path):
        self.path = Path(path)
        self._rows = read(self.path)

    def start_curve(self, curve):
        self._rows = [row for row in self._rows if row["curve"] != curve]
        write(self.path, self._rows)

    def add(self, row):
        self._rows.append(row)
        write(self.path, self._rows)


# Columns that are not figures: the median of rounds is not taken of them.
TEXT_COLUMNS = {"curve", "size", "round", "detail", "status", "commit"}
# Figures whose worst round stands for the point, not the median: an HTTP status.
WORST_COLUMNS = {"readyz_status"}


def number(row, column):
    """The column's value as a number; None when it is empty or not a number."""
    value = row.get(column)
    if value is None or value == "":
        return None
    try:
        value = float(value)
    except ValueError:
        return None
    return None if math.isnan(value) else value


def measured(row):
    """A point with figures: measured, even if some of its requests failed."""
    return not row["status"].startswith("failed")


def merge_rounds(rounds):
    """One point from its rounds: the median of each figure over the rounds that were measured,
    and what went wrong in any of them."""
    good = [row for row in rounds if measured(row)]
    merged = dict((good or rounds)[0])
    for column in COLUMNS:
        values = [number(row, column) for row in good]
        if column not in TEXT_COLUMNS and values and None not in values:
            merged[column] = (max if column in WORST_COLUMNS else statistics.median)(values)
    status = "; ".join(sorted({row["status"] for row in rounds if row["status"] != "ok"}))
    if good and len(good) < len(rounds):
        status = f"{len(rounds) - len(good)} of {len(rounds)} rounds {status}"
    merged["status"] = status or "ok"
    merged["rounds"] = len(good)
    return merged


def points_of(rows, curve):
    """The points of `curve` by size, each merged from its rounds."""
    by_size = {}
    for row in rows:
        if row["curve"] == curve and number(row, "size") is not None:
            by_size.setdefault(number(row, "size"), []).append(row)
    return [merge_rounds(by_size[size]) for size in sorted(by_size)]


def curve_rows(rows, curve):
    """The measured points of `curve`, by size."""
    return [row for row in points_of(rows, curve) if measured(row)]


def point(rows, curve, size):
    """The measured point of `curve` at `size`, or None."""
    return next((row for row in curve_rows(rows, curve) if number(row, "size") == size), None)


def cpu_per_request(row):
    return number(row, "cpu_us_per_request")


def cpu_per_group(row):
    cost = cpu_per_request(row)
    return None if cost is None else cost / number(row, "size")


def peak_growth_mib(row):
    """How far resident memory rose above its level before the load, at its peak."""
    peak, before = number(row, "rss_peak_kb"), number(row, "rss_before_kb")
    return None if peak is None or before is None else (peak - before) / 1024


def answer_mib(row):
    size = number(row, "answer_bytes")
    return None if size is None else size / 2**20


def series(rows, curve, metric):
    """(size, metric) of the measured points of `curve` where the metric has a value."""
    pairs = ((number(row, "size"), metric(row)) for row in curve_rows(rows, curve))
    return [(x, y) for x, y in pairs if y is not None]


def log_slope(pairs):
    """The slope of log(y) against log(x) by least squares: about 1 where y grows in proportion
    to x, about 0 where it stays flat. None for fewer than two usable points."""
    logs = [(math.log(x), math.log(y)) for x, y in pairs if x > 0 and y > 0]
    if len({x for x, _ in logs}) < 2:
        return None
    mean_x = sum(x for x, _ in logs) / len(logs)
    mean_y = sum(y for _, y in logs) / len(logs)
    spread = sum((x - mean_x) ** 2 for x, _ in logs)
    return sum((x - mean_x) * (y - mean_y) for x, y in logs) / spread


def slopes(pairs):
    """The slope over all points and over the largest decade of sizes (where growth that is
    faster than linear shows)."""
    if not pairs:
        return None, None
    top = max(x for x, _ in pairs)
    return log_slope(pairs), log_slope([(x, y) for x, y in pairs if x >= top / 10])
