#!/usr/bin/env python3
"""Growth benchmark of the kalvune host: what a request costs as the data behind it grows.

    benchmarks/growth/run.py [BUILD_DIR] [CURVE ...]

BUILD_DIR (default: build) holds bin/kalvune, and bin/kalvune_postgres for the postgres curve
(and bin/latency_relay, built with -DKALVUNE_BENCHMARKS=ON, when DELAY_US is set).
CURVE is one or more of: groups, groups-spread, rows, formula, databases, postgres (default: all).

Each point of a curve runs on a fresh `kalvune serve --bind 127.0.0.1 --port 0`: its answers are
checked first, then wrk loads it for SECONDS_EACH seconds while /proc tells its CPU, resident
memory and open descriptors; the same figures are read again AFTER_SECONDS after the load. The
databases are generated into a work folder under BUILD_DIR/growth, removed at the end; the
results go to BUILD_DIR/growth/growth.csv, where a curve that is run again replaces its rows.
Every step is bounded in time: a point that cannot finish is recorded as failed, and the run
goes on. With ROUNDS=N each curve is measured N times over, every size once a round, so that a
change in the machine's load falls on all sizes alike; the readers take each point's median.
Draw the curves with benchmarks/growth/plot.py; benchmarks/growth/targets.py compares them with
the targets.

Environment:
  QUICK=1          fewer points, SECONDS_EACH=2 and AFTER_SECONDS=1 unless given
  SECONDS_EACH=N   seconds of load per point (default 4)
  AFTER_SECONDS=S  seconds between the end of the load and the last reading (default 5)
  ROUNDS=N         rounds over each curve's sizes (default 1)
  CONNECTIONS=N    connections of every curve (default: 1 for rows, 16 for the others)
  SERVE_OPTIONS    more options for `kalvune serve`, e.g. "--threads 8"
  DELAY_US=N       the postgres curve's server N microseconds away each way, behind
                   latency_relay (default 0: reached directly)
  OUT=FILE         the results file (default BUILD_DIR/growth/growth.csv)
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from collections import Counter
from contextlib import ExitStack
from dataclasses import dataclass
from pathlib import Path

import results
from curves import CURVES, Context
from host import Host, run_load
from processes import PointFailed, exit_on_signals

SOURCE = Path(__file__).resolve().parents[2]


@dataclass
class Settings:
    build: Path
    quick: bool
    seconds: int
    after_seconds: float
    rounds: int
    connections: int  # 0: each curve's own
    serve_options: list
    delay_us: int
    out: Path
    commit: str

    @classmethod
    def from_environment(cls, build):
        quick = os.environ.get("QUICK", "0") not in ("", "0")
        return cls(
            build=build,
            quick=quick,
            seconds=int(os.environ.get("SECONDS_EACH", 2 if quick else 4)),
            after_seconds=float(os.environ.get("AFTER_SECONDS", 1 if quick else 5)),
            rounds=max(1, int(os.environ.get("ROUNDS", 1))),
            connections=int(os.environ.get("CONNECTIONS", 0)),
            serve_options=shlex.split(os.environ.get("SERVE_OPTIONS", "")),
            delay_us=int(os.environ.get("DELAY_US", 0)),
            out=Path(os.environ.get("OUT", build / "growth" / "growth.csv")),
            commit=source_commit(),
        )


def source_commit():
    def git(*args):
        return subprocess.run(["git", "-C", str(SOURCE), *args], capture_output=True, text=True,
                              check=False, timeout=30).stdout.strip()

    commit = git("rev-parse", "--short", "HEAD") or "unknown"
    return commit + ("+changes" if git("status", "--porcelain", "--untracked-files=no") else "")


def parse_arguments(words):
    if any(word in ("-h", "--help") for word in words):
        print(__doc__)
        sys.exit(0)
    build = SOURCE / "build"
    if words and words[0] not in CURVES:
        if not Path(words[0]).is_dir():
            sys.exit(f"growth: {words[0]} is neither a build folder nor a curve "
                     f"(curves: {', '.join(CURVES)})")
        build = Path(words.pop(0)).resolve()
    unknown = [word for word in words if word not in CURVES]
    if unknown:
        sys.exit(f"growth: unknown curve {', '.join(unknown)} (curves: {', '.join(CURVES)})")
    if not (build / "bin" / "kalvune").exists():
        sys.exit(f"growth: no {build}/bin/kalvune; build the target kalvune first")
    if not shutil.which("wrk"):
        sys.exit("growth: wrk is missing (scripts/setup.sh installs it)")
    return build, words or list(CURVES)


def load_average():
    return Path("/proc/loadavg").read_text().split()[0]


def check_answers(host, path, point):
    """Sends the first, the middle and the last of the point's bodies once each; returns the
    size of the first answer. An answer that is not the expected table fails the point: its
    figures would be those of an error."""
    count = len(point.bodies)
    chosen = sorted({0, count // 2, count - 1})
    sizes = []
    for index in chosen:
        status, answer = host.post(path, point.bodies[index])
        text = answer.decode("utf-8", errors="replace")
        if status != 200 or '"ok":true' not in text or '"handled"' in text:
            raise PointFailed(f"answer {index + 1} of {count}: HTTP {status}: {text[:200]}")
        rows = text.count("<tr")
        if rows != point.expected_rows:
            raise PointFailed(f"answer {index + 1} of {count} holds {rows} rows, not "
                              f"{point.expected_rows}: {text[:200]}")
        sizes.append(len(answer))
    return sizes[0]


def first_calls(host, path, point, limit_seconds=300):
    """Sends every one of the point's bodies once, one at a time; returns the mean seconds of a
    call."""
    started = time.monotonic()
    for body in point.bodies:
        if time.monotonic() - started > limit_seconds:
            raise PointFailed(f"the first calls took more than {limit_seconds} s")
        host.post(path, body)
    return (time.monotonic() - started) / len(point.bodies)


def log_statuses(log_path):
    """The request log's answers other than 200, counted by status and outcome."""
    counts = Counter()
    with open(log_path, errors="replace") as log:
        for line in log:
            found = re.search(r"\] (?:GET|POST) \S+ (\d{3}) (\S+)", line)
            if found and found.group(1) != "200":
                counts[f"{found.group(1)} {found.group(2)}"] += 1
    return ", ".join(f"{what} x{n}" for what, n in counts.most_common(3))


def measure(curve, point, settings, work, round_number):
    connections = settings.connections or curve.connections
    row = {"curve": curve.name, "size": point.size, "round": round_number, "detail": point.detail,
           "connections": connections, "delay_us": settings.delay_us,
           "seconds": settings.seconds,
           "load_average": load_average(), "commit": settings.commit}
    path = f"/api/Kalvune.CUserZBInfo/{point.method}"
    bodies_file = work / "bodies.txt"
    bodies_file.write_text("".join(b + "\n" for b in point.bodies), encoding="utf-8")
    try:
        with Host(settings.build / "bin" / "kalvune", work, point.allowed,
                  settings.serve_options) as host:
            start = host.sample()
            row["answer_bytes"] = check_answers(host, path, point)
            if curve.first_calls:
                row["first_call_ms"] = round(1000 * first_calls(host, path, point), 2)
            # Memory from here on: the host has answered the point's request once.
            host.reset_peak()
            before = host.sample()
            load = run_load(host, path, bodies_file, connections, settings.seconds)
            end = host.sample()
            time.sleep(settings.after_seconds)
            after = host.sample()
            row.update(
                requests=load.requests, calls=load.calls,
                requests_per_s=round(load.requests / load.seconds, 1),
                cpu_us_per_request=round(1e6 * load.cpu_seconds / max(load.calls, 1), 1),
                p50_ms=round(load.p50_ms, 3), p99_ms=round(load.p99_ms, 3),
                non_2xx=load.non_2xx, socket_errors=load.socket_errors,
                rss_start_kb=start.rss_kb, rss_before_kb=before.rss_kb,
                rss_load_kb=max(load.rss_max_kb, end.rss_kb), rss_peak_kb=end.hwm_kb,
                rss_after_kb=after.rss_kb, fds_before=before.fds,
                fds_load=max(load.fds_max, end.fds), fds_after=after.fds)
            if curve.readiness:
                seconds, size, status = host.readiness()
                row.update(readyz_ms=round(seconds * 1000, 1), readyz_bytes=size,
                           readyz_status=status)
            failures = load.non_2xx + load.socket_errors
            row["status"] = "ok"
            if failures or load.requests == 0:
                row["status"] = (f"errors: {load.non_2xx} non-2xx, {load.socket_errors} socket "
                                 f"errors of {load.requests} ({log_statuses(host.log_path)})")
    except PointFailed as failure:
        row["status"] = f"failed: {failure}"
    return row


def describe(row):
    if row["status"].startswith("failed"):
        return row["status"]
    mib = {key: row[key] // 1024 for key in ("rss_before_kb", "rss_peak_kb", "rss_after_kb")}
    text = (f"{row['requests_per_s']:.0f} requests/s, {row['cpu_us_per_request']:.0f} us CPU "
            f"per request, p99 {row['p99_ms']:.1f} ms, RSS {mib['rss_before_kb']}/"
            f"{mib['rss_peak_kb']}/{mib['rss_after_kb']} MiB before/peak/after, descriptors "
            f"{row['fds_before']}/{row['fds_load']}/{row['fds_after']}")
    if "readyz_ms" in row:
        text += f", /readyz {row['readyz_ms']} ms {row['readyz_bytes']} bytes"
    if "first_call_ms" in row:
        text += f", first calls {row['first_call_ms']} ms"
    return text + ("" if row["status"] == "ok" else f" [{row['status']}]")


def main():
    build, curve_names = parse_arguments(sys.argv[1:])
    settings = Settings.from_environment(build)
    if settings.delay_us > 0 and not (build / "bin" / "latency_relay").exists():
        sys.exit(f"growth: DELAY_US needs {build}/bin/latency_relay; build it with "
                 "-DKALVUNE_BENCHMARKS=ON")
    exit_on_signals()
    output = results.ResultsFile(settings.out)
    (build / "growth").mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="work-", dir=build / "growth") as folder:
        for name in curve_names:
            curve = CURVES[name]
            output.start_curve(name)
            print(f"{name}: {curve.description}", file=sys.stderr)
            with ExitStack() as cleanup:
                context = Context(work=Path(folder), build=build, cleanup=cleanup,
                                  delay_us=settings.delay_us)
                try:
                    points = curve.points(context, curve.quick_sizes if settings.quick
                                          else curve.sizes)
                except PointFailed as failure:
                    # The curve's databases or server could not be made: the next curve may
                    # fare better.
                    output.add({"curve": name, "status": f"failed: {failure}",
                                "commit": settings.commit})
                    print(f"  failed: {failure}", file=sys.stderr)
                    continue
                for round_number in range(1, settings.rounds + 1):
                    for point in points:
                        row = measure(curve, point, settings, context.work, round_number)
                        output.add(row)
                        print(f"  {point.size:>7} {point.detail:<14} {describe(row)}",
                              file=sys.stderr)
    print(f"results: {settings.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
