#!/usr/bin/env bash
# Round trips to PostgreSQL per warm page of the host: `kalvune serve` on 127.0.0.1 reaches a
# throw-away PostgreSQL server (kalvune_postgres, with benchmarks/data/twenty_groups.sql) through
# latency_relay, which counts the round trips it passes on; the host serves each page PAGES
# times, one request at a time, after WARM_PAGES that connect, fill the caches and prepare.
#
#   benchmarks/round_trips.sh [BUILD_DIR]         (default build; needs kalvune, kalvune_postgres
#                                                  and latency_relay, the last with
#                                                  -DKALVUNE_BENCHMARKS=ON)
#   PAGES=100 WARM_PAGES=3 benchmarks/round_trips.sh build
#   MOST_PER_PAGE=5 PAGES=10 benchmarks/round_trips.sh build   (the test: fails past 5 a page)
#
# Pages: GetUserZBHTML for the user with 20 indicator groups (user 6) and GetZBHTML. Prints one
# markdown row per page: the pages, the round trips between the relay's counts before and after
# them, and the round trips per page. Every request is bounded (30 s); the servers are stopped
# on exit.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=start_host.sh
. "$here/start_host.sh"
build=$(cd "${1:-$here/../build}" && pwd)
pages=${PAGES:-100}
warm_pages=${WARM_PAGES:-3}
require_tools "$build/bin/kalvune" "$build/bin/kalvune_postgres" "$build/bin/latency_relay" curl

start_work

start_postgres "$build"
relay_to_postgres "$build/bin/latency_relay" "$pg" 0
dsn="ConnectString={$relayed};DBMS Name=PostgreSQL;DBMS Version=15;UserID=6;Language=ENG"
start_host "$build/bin/kalvune" serve --bind 127.0.0.1 --port 0 --db "$work/demo.db" \
  --allow "$relayed"

echo "| Call | Pages | Round trips | Round trips per page |"
echo "|---|---:|---:|---:|"
for method in GetUserZBHTML GetZBHTML; do
  for _ in $(seq "$warm_pages"); do call_host "$method" "$dsn" >/dev/null; done
  before=$(relay_round_trips)
  for _ in $(seq "$pages"); do call_host "$method" "$dsn" >/dev/null; done
  after=$(relay_round_trips)
  awk -v m="$method" -v p="$pages" -v n=$((after - before)) \
    'BEGIN { printf "| %s | %d | %d | %.1f |\n", m, p, n, n / p }'
  if [ -n "${MOST_PER_PAGE:-}" ] && [ $((after - before)) -gt $((MOST_PER_PAGE * pages)) ]; then
    echo "round_trips: $method took more than $MOST_PER_PAGE round trips a page" >&2
    failed=1
  fi
done
exit "${failed:-0}"
