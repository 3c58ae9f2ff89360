#!/usr/bin/env bash
# The host's warm GetUserZBHTML page on PostgreSQL beside two hand-written references that send
# the same statements one at a time, all in one run and against one server, with PostgreSQL as
# far away as DELAY_US says:
#
#   host      `kalvune serve` with its default settings, loaded by wrk at 1 and 16 connections
#   psycopg2  benchmarks/page_psycopg2.py, 2 processes
#   libpq     page_libpq (built with the benchmarks), 2 threads, statements prepared
#
#   benchmarks/postgres_compare.sh [BUILD_DIR]     (default build; needs -DKALVUNE_BENCHMARKS=ON)
#   DELAY_US="0 125 500" SECONDS_EACH=5 benchmarks/postgres_compare.sh build
#
# For each DELAY_US (microseconds each way; 500 puts the server 1 ms away a round trip, 0 reaches
# it directly) a latency_relay is put in front of one throw-away PostgreSQL server with the
# twenty-group data (kalvune_postgres), a fresh host is started that may open it, and the four
# measurements run in turn, SECONDS_EACH seconds each (default 5). Prints one markdown table:
# pages/s, p50 and p99 of each, and for the host the ratio of its pages/s to the psycopg2
# script's at the same delay. Everything talks to 127.0.0.1; the servers are stopped on exit.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=start_host.sh
. "$here/start_host.sh"
build=$(cd "${1:-$here/../build}" && pwd)
seconds=${SECONDS_EACH:-5}
delays=${DELAY_US:-0 125 500}
kalvune="$build/bin/kalvune"
page_libpq="$build/bin/page_libpq"
require_tools "$kalvune" "$build/bin/kalvune_postgres" "$build/bin/latency_relay" "$page_libpq" wrk \
  curl
# psycopg2 comes from Debian, for Debian's python3: another python3 first on the PATH may lack it.
python=""
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import psycopg2' 2>/dev/null; then python=$candidate; break; fi
done
if [ -z "$python" ]; then
  echo "postgres_compare: psycopg2 is missing: apt-get install python3-psycopg2" >&2
  exit 2
fi

start_work

start_postgres "$build"

# A reference: "pages/s=R p50_ms=M p99_ms=N groups=G" -> "R M N"; fails unless it read 20 groups.
reference_figures() {
  local line
  line=$("$@")
  grep -q 'groups=20$' <<<"$line" || { echo "postgres_compare: $1: $line" >&2; return 1; }
  sed 's/pages\/s=//; s/ p50_ms=/ /; s/ p99_ms=/ /; s/ groups=.*//' <<<"$line"
}

row() {  # DELAY CLIENT CONNECTIONS PAGES_PER_S P50 P99 RATIO HOST_CPU_MS
  awk -v d="$1" -v c="$2" -v n="$3" -v r="$4" -v p50="$5" -v p99="$6" -v x="$7" -v cpu="$8" \
    'BEGIN { printf "| %s | %s | %s | %d | %.2f | %.2f | %s | %s |\n", d, c, n, r, p50, p99, x, cpu }'
}

echo "| Delay each way µs | Client | Connections | Pages/s | p50 ms | p99 ms | Host / psycopg2 |" \
  "Host CPU ms/page |"
echo "|---:|---|---:|---:|---:|---:|---:|---:|"
for delay in $delays; do
  target=$pg
  if [ "$delay" -gt 0 ]; then
    relay_to_postgres "$build/bin/latency_relay" "$pg" "$delay"
    target=$relayed
  fi
  dsn="ConnectString={$target};DBMS Name=PostgreSQL;DBMS Version=15;UserID=6;Language=ENG"
  start_host "$kalvune" serve --bind 127.0.0.1 --port 0 --db "$work/demo.db" --allow "$target"
  rows=$(call_host GetUserZBHTML "$dsn" | grep -o '<tr' | wc -l)
  [ "$rows" -ge 20 ] || { echo "postgres_compare: the host's page holds $rows rows" >&2; exit 1; }

  # Warm: the pool grows to its share of sessions, each server process loads its caches.
  wrk_load GetUserZBHTML "$dsn" 16 2
  host_rows=()
  for c in 1 16; do
    wrk_load GetUserZBHTML "$dsn" "$c" "$seconds"
    [ -z "$http_errors" ] || echo "  (host, $c connections, $delay µs: $http_errors)" >&2
    host_rows+=("$c $http_rate $http_p50 $http_p99 $http_cpu_ms")
  done
  libpq_target=$(libpq_connect_string "$target")
  py=$(reference_figures timeout $((seconds + 60)) "$python" "$here/page_psycopg2.py" \
    "$libpq_target" --processes 2 --seconds "$seconds")
  libpq=$(reference_figures timeout $((seconds + 60)) "$page_libpq" "$libpq_target" --threads 2 \
    --seconds "$seconds")
  read -r py_rate _ <<<"$py"
  for figures in "${host_rows[@]}"; do
    read -r c rate p50 p99 cpu <<<"$figures"
    ratio=$(awk -v h="$rate" -v p="$py_rate" 'BEGIN { printf "%.1fx", (p > 0 ? h / p : 0) }')
    row "$delay" host "$c" "$rate" "$p50" "$p99" "$ratio" "$cpu"
  done
  # shellcheck disable=SC2086
  row "$delay" psycopg2 2 $py "" ""
  # shellcheck disable=SC2086
  row "$delay" libpq 2 $libpq "" ""

  stop_process "$server"
  stop_process "$relay"
  server="" relay=""
done
