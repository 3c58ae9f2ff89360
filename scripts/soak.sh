#!/usr/bin/env bash
# Soak and outage run of the kalvune host, on 127.0.0.1 only. Starts `kalvune serve` on a free
# port with a fresh demo database and a throw-away PostgreSQL server holding the same data, and
# puts it under load from many connections (scripts/soak_client.py) in four cases:
#
#   sqlite           steady load on the SQLite demo database
#   sqlite-locked    the same, while another process holds the database under BEGIN EXCLUSIVE
#   postgres         steady load on PostgreSQL
#   postgres-outage  the same, while PostgreSQL is stopped and started again
#
# Every answer is compared with the answer the same request got at the start. Prints, per case,
# the requests, the failures and handled failures, and the host's memory (RSS) and open
# descriptors at the start and the end. Exits non-zero when a request failed without a clear
# error (an envelope with ok:false and an error, or 503 with Retry-After), when the host's memory
# grew past the bound, when descriptors stayed open past the bound, or when the host died.
#
#   scripts/soak.sh                 short form: 30 s per case (CI)
#   scripts/soak.sh --long          long form: 10 minutes per case
#   options: --seconds N  --connections N (64)  --rss-growth-mb N (64)  --fd-growth N (32)
#            --no-postgres  --no-build (use build/bin as it is)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=30 connections=64 rss_growth_mb=64 fd_growth=32 postgres=1 build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --long) seconds=600; shift ;;
    --seconds) seconds=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --rss-growth-mb) rss_growth_mb=$2; shift 2 ;;
    --fd-growth) fd_growth=$2; shift 2 ;;
    --no-postgres) postgres=0; shift ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
    *) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

bin=build/bin
if [ "$build" = 1 ]; then
  scripts/setup.sh
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)" --target kalvune Kalvune kalvune_postgres
fi

work=$(mktemp -d /tmp/kalvune-soak.XXXXXX)
host_pid="" pg_pid=""
cleanup() {
  [ -z "$host_pid" ] || { kill -TERM "$host_pid" 2>/dev/null; wait "$host_pid" 2>/dev/null; }
  [ -z "$pg_pid" ] || { kill -TERM "$pg_pid" 2>/dev/null; wait "$pg_pid" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT
# The host's class registry stays inside the run's folder.
export KALVUNE_REGISTRY=$work/registry

fail() { echo "soak.sh: $*" >&2; exit 1; }

# Waits, at most $2 seconds, until file $1 holds a line matching $3; prints that line.
await_line() {
  local deadline=$((SECONDS + $2))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if grep -m1 -E "$3" "$1" 2>/dev/null; then return 0; fi
    sleep 0.2
  done
  return 1
}

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$host_pid/status"; }
open_fds() { find "/proc/$host_pid/fd" -mindepth 1 -maxdepth 1 | wc -l; }
host_alive() { kill -0 "$host_pid" 2>/dev/null; }

pg_dsn=""
if [ "$postgres" = 1 ]; then
  "$bin/kalvune_postgres" >"$work/postgres.out" 2>"$work/postgres.log" &
  pg_pid=$!
  pg_dsn=$(await_line "$work/postgres.out" 120 '^Driver=') ||
    fail "no PostgreSQL server: $(cat "$work/postgres.log")"
fi

demo_db=$work/demo.db
allow=()
[ -z "$pg_dsn" ] || allow=(--allow "$pg_dsn")
"$bin/kalvune" serve --bind 127.0.0.1 --port 0 --db "$demo_db" "${allow[@]}" \
  >"$work/host.out" 2>"$work/host.log" &
host_pid=$!
url=$(await_line "$work/host.out" 60 'serving on http://127\.0\.0\.1:[0-9]+/') ||
  fail "the host did not start: $(tail -n 5 "$work/host.log")"
port=$(sed -E 's|.*127\.0\.0\.1:([0-9]+)/.*|\1|' <<<"$url")

rss_start=$(rss_kb) fds_start=$(open_fds)
echo "host: pid $host_pid, port $port; RSS $((rss_start / 1024)) MB, $fds_start descriptors"

# Holds the SQLite file under an exclusive transaction for $1 seconds, from another process.
lock_sqlite() {
  python3 - "$demo_db" "$1" <<'EOF'
import sqlite3, sys, time
connection = sqlite3.connect(sys.argv[1], isolation_level=None)
connection.execute("BEGIN EXCLUSIVE")
time.sleep(float(sys.argv[2]))
connection.execute("ROLLBACK")
EOF
}

# Waits, at most 60 seconds, until the PostgreSQL helper has logged "$1" $2 times.
await_postgres() {
  local deadline=$((SECONDS + 60))
  until [ "$(grep -c "$1" "$work/postgres.log")" -ge "$2" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "PostgreSQL was not $1 within 60 s"
    sleep 0.2
  done
}

# Stops PostgreSQL for $1 seconds; writes the time of the restart (seconds since the epoch) to
# $work/restarted.
outages=0
postgres_outage() {
  outages=$((outages + 1))
  kill -USR1 "$pg_pid"
  await_postgres stopped "$outages"
  sleep "$1"
  kill -USR2 "$pg_pid"
  await_postgres started "$outages"
  date +%s.%N >"$work/restarted"
}

status=0
results=()
# run_case NAME SDSN [disruption...]: the load for $seconds; the disruption starts after a
# sixth of the time and takes a third of it.
run_case() {
  local name=$1 dsn=$2
  shift 2
  python3 scripts/soak_client.py --port "$port" --dsn "$dsn" --connections "$connections" \
    --seconds "$seconds" >"$work/$name.json" 2>"$work/$name.err" &
  local client=$! restarted=""
  rm -f "$work/restarted"
  if [ $# -gt 0 ]; then
    # The disruption begins once the known-good answers are in.
    await_line "$work/$name.err" 60 '^soak_client: load started' >/dev/null ||
      fail "$name: the client did not start the load: $(cat "$work/$name.err")"
    sleep "$(awk -v s="$seconds" 'BEGIN {print s / 6}')"
    local hold
    hold=$(awk -v s="$seconds" 'BEGIN {print s / 3}')
    case "$1" in
      lock) lock_sqlite "$hold" ;;
      outage) postgres_outage "$hold"; restarted=$(cat "$work/restarted") ;;
    esac
  fi
  local client_status=0
  wait "$client" || client_status=$?
  host_alive || fail "the host died during $name: $(tail -n 5 "$work/host.log")"
  if [ ! -s "$work/$name.json" ]; then
    results+=("$(printf '%-16s no figures: %s' "$name" "$(tail -n 3 "$work/$name.err")")")
    status=1
    return
  fi
  local figures
  figures=$(python3 - "$work/$name.json" "$name" "$restarted" <<'EOF'
import json, sys
f = json.load(open(sys.argv[1]))
line = ("%-16s %9d %9d %8d %6d %8d %8d %8.1f" % (sys.argv[2], f["requests"], f["good"],
        f["clear_errors"], f["busy_503"], f["handled"], f["unclear"], f["requests_per_s"]))
if sys.argv[3] and f["last_failure_s"] is not None:
    line += "  last failure %+.1f s from the restart" % (
        f["started_at"] + f["last_failure_s"] - float(sys.argv[3]))
for kind, count in sorted(f["unclear_kinds"].items()):
    line += "\n%16s   unclear x%d: %s" % ("", count, kind)
for kind, count in sorted(f["clear_error_kinds"].items()):
    line += "\n%16s   clear error x%d: %s" % ("", count, kind)
for example in f["unclear_examples"]:
    line += "\n%16s   UNCLEAR: %s" % ("", example)
print(line)
EOF
  )
  results+=("$figures")
  if [ "$client_status" != 0 ]; then
    status=1
    echo "soak.sh: $name: requests failed without a clear error" >&2
  fi
}

run_case sqlite "ConnectString={Provider=SQLite;Data Source=$demo_db};Language=ENG;UserID=1"
run_case sqlite-locked "ConnectString={Provider=SQLite;Data Source=$demo_db};Language=ENG;UserID=1" lock
if [ -n "$pg_dsn" ]; then
  run_case postgres "ConnectString={$pg_dsn};Language=ENG;UserID=1"
  run_case postgres-outage "ConnectString={$pg_dsn};Language=ENG;UserID=1" outage
fi

# Kept-alive connections end with the client; give the host a moment to close them.
sleep 2
host_alive || fail "the host died"
rss_end=$(rss_kb) fds_end=$(open_fds)

printf '%-16s %9s %9s %8s %6s %8s %8s %8s\n' case requests good errors 503 handled unclear req/s
printf '%s\n' "${results[@]}"
echo "host RSS: $((rss_start / 1024)) MB at the start, $((rss_end / 1024)) MB at the end" \
  "(bound: +$rss_growth_mb MB)"
echo "host descriptors: $fds_start at the start, $fds_end at the end (bound: +$fd_growth)"

if [ $((rss_end - rss_start)) -gt $((rss_growth_mb * 1024)) ]; then
  echo "soak.sh: the host's memory grew past the bound" >&2
  status=1
fi
if [ $((fds_end - fds_start)) -gt "$fd_growth" ]; then
  echo "soak.sh: the host kept descriptors open past the bound" >&2
  status=1
fi
exit "$status"
