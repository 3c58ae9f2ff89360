"""The curves of the growth benchmark: for each, the sizes it is measured at and the points
(databases, request bodies, the answer each request must get) it is made of."""

import json
from contextlib import ExitStack
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import databases as db
from relay import LatencyRelay

USER_PAGE = "GetUserZBHTML"
STORED_ROWS = "GetZBHTML"

GROWTH_USER = 7  # the user that the generated groups belong to (the demo data has users 1 to 5)
RIGHTS_USER = 1  # the demo data's user with the right to read the stored indicators
TWENTY_GROUPS_USER = 6  # user 6 of benchmarks/data/twenty_groups.sql
SPREAD_GROUP_IDS = 10_000
FIRST_GROUP_ID = 1001
FIRST_SPREAD_USER = 10_001


@dataclass
class Point:
    size: int
    method: str
    bodies: list  # the JSON request bodies, sent in turn
    allowed: list  # the connect strings that the host must allow
    expected_rows: int  # table rows (<tr>) that every answer holds
    detail: str = ""


@dataclass
class Context:
    work: Path  # the run's work folder, removed at the end
    build: Path  # the build folder, for kalvune_postgres and latency_relay
    cleanup: ExitStack  # what the curve's points need until its last one is measured
    delay_us: int = 0  # PostgreSQL this far away each way (a latency relay in front of it)


@dataclass
class Curve:
    name: str
    description: str
    sizes: list
    quick_sizes: list
    connections: int
    points: Callable[[Context, list], list]  # the points at the sizes, databases made
    readiness: bool = False  # measure GET /readyz too
    # Send every request of a point once before its load, timed: the load then measures the
    # steady state of a host that serves each database, and the first calls what a database
    # new to the host costs.
    first_calls: bool = False


def body(props, user_id=None):
    args = [props] if user_id is None else [props, user_id]
    return json.dumps({"args": args}, ensure_ascii=False)


def user_page_point(size, path, user_ids, expected_rows, detail=""):
    """GetUserZBHTML on one SQLite file, for each of `user_ids` in turn."""
    connect_string = db.sqlite_connect_string(path)
    return Point(size, USER_PAGE, [body(db.properties(connect_string, u), u) for u in user_ids],
                 [connect_string], expected_rows, detail)


def groups_points(context, sizes):
    return [groups_point(context, count) for count in sizes]


def groups_point(context, count):
    database = db.SqliteDatabase(context.work / f"groups-{count}.db")
    group_ids = range(FIRST_GROUP_ID, FIRST_GROUP_ID + count)
    database.add_user(GROWTH_USER)
    database.add_groups((gid, db.two_indicator_formula(gid)) for gid in group_ids)
    database.assign(GROWTH_USER, group_ids)
    return user_page_point(count, database.close(), [GROWTH_USER], count)


def spread_points(context, sizes):
    return [spread_point(context, count) for count in sizes]


def spread_point(context, count):
    """10,000 groups shared out among as many users as hold `count` each, every user's groups
    spread over the whole range of ids; the load goes to every user in turn, so that the
    statements that name a group or a user by its id come in 10,000 texts."""
    users = max(1, SPREAD_GROUP_IDS // count)
    database = db.SqliteDatabase(context.work / f"spread-{count}.db")
    database.add_groups((FIRST_GROUP_ID + i, db.two_indicator_formula(i))
                        for i in range(SPREAD_GROUP_IDS))
    user_ids = range(FIRST_SPREAD_USER, FIRST_SPREAD_USER + users)
    for index, user_id in enumerate(user_ids):
        database.add_user(user_id)
        database.assign(user_id, (FIRST_GROUP_ID + (index + k * users) % SPREAD_GROUP_IDS
                                  for k in range(count)))
    return user_page_point(count, database.close(), user_ids, count, f"{users} users")


def rows_points(context, sizes):
    return [rows_point(context, count) for count in sizes]


def rows_point(context, count):
    database = db.SqliteDatabase(context.work / f"rows-{count}.db")
    database.replace_indicators(count)
    connect_string = db.sqlite_connect_string(database.close())
    return Point(count, STORED_ROWS, [body(db.properties(connect_string, RIGHTS_USER))],
                 [connect_string], count)


def formula_points(context, sizes):
    return [formula_point(context, length) for length in sizes]


def formula_point(context, length):
    text = db.formula(length)
    database = db.SqliteDatabase(context.work / f"formula-{length}.db")
    database.add_user(GROWTH_USER)
    database.add_groups([(FIRST_GROUP_ID, text)])
    database.assign(GROWTH_USER, [FIRST_GROUP_ID])
    return user_page_point(len(text), database.close(), [GROWTH_USER], 1,
                           f"{text.count('ZB(')} references")


def twenty_groups_point(count, connect_strings):
    """GetUserZBHTML of the user with 20 groups, on each of the databases in turn."""
    return Point(count, USER_PAGE,
                 [body(db.properties(c, TWENTY_GROUPS_USER), TWENTY_GROUPS_USER)
                  for c in connect_strings],
                 connect_strings, 20)


def databases_points(context, sizes):
    template = db.twenty_group_database(context.work / "twenty-groups.db")
    connect_strings = [db.sqlite_connect_string(path) for path in
                       db.copies(template, context.work / "databases", max(sizes))]
    return [twenty_groups_point(count, connect_strings[:count]) for count in sizes]


def postgres_points(context, sizes):
    server = db.PostgresServer(context.build / "bin" / "kalvune_postgres", context.work)
    context.cleanup.callback(server.stop)
    connect_strings = server.databases(max(sizes))
    if context.delay_us > 0:
        relay = LatencyRelay(context.build / "bin" / "latency_relay", server.port,
                             context.delay_us, context.work)
        context.cleanup.callback(relay.stop)
        connect_strings = [relay.through(c) for c in connect_strings]
    return [twenty_groups_point(count, connect_strings[:count]) for count in sizes]


CURVES = {
    curve.name: curve
    for curve in [
        Curve("groups", "GetUserZBHTML for one user holding more and more indicator groups",
              [1, 10, 30, 100, 200, 250, 260, 300, 500, 1000], [1, 10, 100, 300, 1000], 16,
              groups_points),
        Curve("groups-spread",
              "the same, the users' groups spread over 10,000 group ids, every user in turn",
              [1, 10, 100, 250, 300, 1000], [10, 100, 1000], 16, spread_points),
        Curve("rows", "GetZBHTML over more and more stored indicator rows, one request at a time",
              [10, 100, 1000, 10_000, 30_000, 100_000], [10, 1000, 100_000], 1, rows_points),
        Curve("formula", "GetUserZBHTML for a user whose one group's formula grows, ZB() by ZB()",
              [10, 30, 100, 300, 1000, 3000, 10_000], [10, 300, 10_000], 16, formula_points),
        Curve("databases",
              "GetUserZBHTML (20 groups) spread evenly over more and more SQLite files",
              [1, 3, 10, 16, 30, 100, 300, 1000], [1, 10, 100, 1000], 16, databases_points,
              readiness=True, first_calls=True),
        Curve("postgres",
              "the same over databases of one PostgreSQL server (psqlODBC's connect strings)",
              [1, 3, 10, 30, 50], [1, 10, 50], 16, postgres_points, readiness=True,
              first_calls=True),
    ]
}
