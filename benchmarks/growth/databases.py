"""The databases of the growth benchmark: SQLite files made from schema/sqlite.sql and the demo
data plus generated rows, and PostgreSQL databases on one throw-away server (kalvune_postgres).

Nothing here is kept: every file goes into the run's work folder, and the server removes itself
when it is stopped."""

import os
import re
import shutil
import sqlite3
import subprocess
import time
from pathlib import Path

from processes import PointFailed, stop_process

SOURCE = Path(__file__).resolve().parents[2]
SCHEMA = SOURCE / "schema"
TWENTY_GROUPS = SOURCE / "benchmarks" / "data" / "twenty_groups.sql"

# The indicators of the demo data that formulas refer to; all of them hold numbers.
INDICATOR_NAMES = ["Cash", "Cost", "Revenue", "Payables", "Receivables"]

# Groups of this style are indicator groups whose formula the component evaluates.
FORMULA_STYLE = 4


def properties(connect_string, user_id):
    """The property string of a call by `user_id` on the database of `connect_string`."""
    return f"ConnectString={{{connect_string}}};Language=ENG;UserID={user_id}"


def sqlite_connect_string(path):
    return f"Provider=SQLite;Data Source={path}"


def formula(length):
    """A formula of `length` characters: as many ZB() references joined by "+" as fit, then
    spaces (which the calculator skips) up to the length."""
    text = ""
    for index in range(length):
        term = f'ZB("{INDICATOR_NAMES[index % len(INDICATOR_NAMES)]}")'
        longer = f"{text}+{term}" if text else term
        if len(longer) > length:
            break
        text = longer
    if not text:
        raise ValueError(f"no formula fits in {length} characters")
    return text.ljust(length)


def two_indicator_formula(index):
    first = INDICATOR_NAMES[index % len(INDICATOR_NAMES)]
    second = INDICATOR_NAMES[(index + 1) % len(INDICATOR_NAMES)]
    return f'ZB("{first}") + ZB("{second}")'


class SqliteDatabase:
    """A new SQLite file with the schema and the demo data; more rows are added by the methods."""

    def __init__(self, path):
        self.path = Path(path)
        if self.path.exists():
            self.path.unlink()
        self._db = sqlite3.connect(self.path)
        for name in ("sqlite.sql", "demo_data.sql"):
            self._db.executescript((SCHEMA / name).read_text(encoding="utf-8"))

    def add_user(self, user_id):
        self._db.execute(
            "INSERT INTO t_User (FUserID, FName, FAdministrator) VALUES (?, ?, 0)",
            (user_id, f"Growth user {user_id}"),
        )

    def add_groups(self, groups):
        """`groups`: (group id, formula) pairs, each an indicator group with a formula."""
        self._db.executemany(
            "INSERT INTO t_qy_RptGroup (FRptGroupID, FRptGroupName, Fdescription, FRptStyle,"
            " FFormular) VALUES (?, ?, ?, ?, ?)",
            ((gid, f"Group {gid}", f"Generated group {gid}", FORMULA_STYLE, text)
             for gid, text in groups),
        )

    def assign(self, user_id, group_ids):
        self._db.executemany(
            "INSERT INTO t_qy_UserRptGroup (FRptGroupID, FUserID) VALUES (?, ?)",
            ((gid, user_id) for gid in group_ids),
        )

    def replace_indicators(self, count):
        """Replaces the stored indicators by `count` generated ones, every one shown."""
        self._db.execute("DELETE FROM t_qy_ZB")
        self._db.executemany(
            "INSERT INTO t_qy_ZB (FZBID, FZBName, FZBValue, FZBDescription, FAcctNum1, FAcctNum2)"
            " VALUES (?, ?, ?, ?, '1001', '1002')",
            ((i, f"ZB{i:06d}", i * 10.25, f"Indicator {i}")
             for i in range(1, count + 1)),
        )

    def run_script(self, path):
        self._db.executescript(Path(path).read_text(encoding="utf-8"))

    def close(self):
        self._db.commit()
        self._db.close()
        return self.path


def twenty_group_database(path):
    """The database of the host's load benchmark: user 6 with 20 indicator groups."""
    database = SqliteDatabase(path)
    database.run_script(TWENTY_GROUPS)
    return database.close()


def copies(template, folder, count):
    """`count` copies of the file `template` in `folder`, named db-0001.db and on."""
    folder.mkdir(parents=True, exist_ok=True)
    paths = []
    for i in range(1, count + 1):
        path = folder / f"db-{i:04d}.db"
        shutil.copyfile(template, path)
        paths.append(path)
    return paths


class PostgresServer:
    """One throw-away PostgreSQL server (kalvune_postgres, on 127.0.0.1) holding the schema, the
    demo data and the twenty groups, and copies of that database made with createdb."""

    START_SECONDS = 120
    TOOLS = Path("/usr/lib/postgresql/15/bin")

    def __init__(self, program, work):
        self._out = Path(work) / "postgres.out"
        self._log = Path(work) / "postgres.log"
        with open(self._out, "wb") as out, open(self._log, "wb") as log:
            self._process = subprocess.Popen([str(program)], stdout=out, stderr=log,
                                             stdin=subprocess.DEVNULL)
        try:
            self.connect_string = self._await_connect_string()
            self._keys = dict(re.findall(r"(\w+)=([^;]*)", self.connect_string))
            self.port = self._keys["Port"]
            self._psql("-d", self._keys["Database"], "-f", str(TWENTY_GROUPS))
        except BaseException:
            self.stop()
            raise

    def _await_connect_string(self):
        deadline = time.monotonic() + self.START_SECONDS
        while time.monotonic() < deadline:
            line = self._out.read_text(errors="replace").strip()
            if line.startswith("Driver="):
                return line
            if self._process.poll() is not None:
                break
            time.sleep(0.2)
        raise PointFailed("no PostgreSQL server: " + self._log.read_text(errors="replace")[-500:])

    def _run(self, tool, *args):
        env = dict(os.environ, PGPASSWORD=self._keys["Pwd"])
        command = [str(self.TOOLS / tool), "-h", self._keys["Server"], "-p", self._keys["Port"],
                   "-U", self._keys["Uid"], *args]
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=120,
                              check=False)
        if done.returncode != 0:
            raise PointFailed(f"{tool} failed: {done.stderr.strip()[-500:]}")

    def _psql(self, *args):
        self._run("psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", *args)

    def databases(self, count):
        """Connect strings of `count` databases with the same data: the server's own database and
        copies of it."""
        names = [self._keys["Database"]] + [f"growth_{i:03d}" for i in range(2, count + 1)]
        for name in names[1:]:
            self._run("createdb", "-T", self._keys["Database"], name)
        return [re.sub(r"Database=[^;]*", f"Database={name}", self.connect_string)
                for name in names]

    def stop(self):
        # kalvune_postgres removes the server and its folder on SIGTERM.
        stop_process(self._process, grace_seconds=60)
