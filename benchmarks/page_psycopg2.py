#!/usr/bin/env python3
"""The warm GetUserZBHTML page of one user, written as a short Python script on psycopg2: a
reference for the host on PostgreSQL.

    benchmarks/page_psycopg2.py CONNECT_STRING [--processes N] [--seconds S] [--user U]

CONNECT_STRING is libpq's ("host=127.0.0.1 port=5432 dbname=... user=... password=...").
N processes (default 2), each on a connection of its own, serve pages for S seconds (default 5)
for user U (default 6, the twenty-group user of benchmarks/data/twenty_groups.sql). Each page is
one REPEATABLE READ READ ONLY transaction holding the statements the host sends for it: the
user's indicator groups, then for each group its formula and the value of every indicator the
formula names (ZB("...")), each statement waiting for its answer and every row fetched into the
page's results. Prints one line: "pages/s=R p50_ms=M p99_ms=N groups=G" (G the groups of one
page).

It needs psycopg2, from Debian's python3-psycopg2 (apt-get install python3-psycopg2).
"""

import argparse
import multiprocessing
import re
import sys
import time

try:
    import psycopg2
    import psycopg2.extensions
except ImportError:
    sys.exit("page_psycopg2: psycopg2 is missing (apt-get install python3-psycopg2, then run "
             "this script with /usr/bin/python3)")

GROUPS = ("Select FRptGroupID,FRptGroupName,Fdescription,FRptStyle,FFormular from t_qy_RptGroup "
          " where (FRptStyle=4 or FRptStyle=5) and (FRptGroupID in "
          " (Select FRptGroupID from t_qy_UserRptGroup  where FUserID=%s))")
FORMULA = "Select FFormular from t_qy_RptGroup where FRptStyle=4 and FRptGroupID=%s"
INDICATOR = "Select FZBValue from t_qy_ZB where FZBName=%s"
INDICATOR_NAME = re.compile(r'ZB\("([^"]*)"\)')


def page(connection, user):
    """One page: for each of the user's groups, its columns and the values its formula names."""
    results = []
    with connection:  # one transaction, committed at the end
        with connection.cursor() as cursor:
            cursor.execute(GROUPS, (user,))
            for group_id, name, description, style, _ in cursor.fetchall():
                cursor.execute(FORMULA, (group_id,))
                formula = cursor.fetchone()
                values = []
                if formula is not None:
                    for indicator in INDICATOR_NAME.findall(formula[0] or ""):
                        cursor.execute(INDICATOR, (indicator,))
                        values.extend(float(value) for (value,) in cursor.fetchall())
                results.append((group_id, name, description, style, values))
    return results


def serve_pages(connect_string, user, seconds):
    """Pages for `seconds` on one connection: the time of each in milliseconds, and the groups
    of the last."""
    connection = psycopg2.connect(connect_string)
    connection.set_session(isolation_level=psycopg2.extensions.ISOLATION_LEVEL_REPEATABLE_READ,
                           readonly=True)
    times, groups = [], 0
    until = time.monotonic() + seconds
    try:
        while time.monotonic() < until:
            started = time.monotonic()
            groups = len(page(connection, user))
            times.append(1000 * (time.monotonic() - started))
    finally:
        connection.close()
    return times, groups


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("connect_string")
    parser.add_argument("--processes", type=int, default=2)
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--user", type=int, default=6)
    settings = parser.parse_args()
    processes = max(1, settings.processes)
    started = time.monotonic()
    with multiprocessing.Pool(processes) as pool:
        measured = pool.starmap(
            serve_pages,
            [(settings.connect_string, settings.user, settings.seconds)] * processes)
    elapsed = time.monotonic() - started
    times = sorted(t for process_times, _ in measured for t in process_times)
    if not times:
        sys.exit("page_psycopg2: no page was served")
    print(f"pages/s={len(times) / elapsed:.0f} p50_ms={times[len(times) // 2]:.3f} "
          f"p99_ms={times[len(times) * 99 // 100]:.3f} groups={measured[0][1]}")


if __name__ == "__main__":
    main()
