#!/usr/bin/env bash
# Where the host's CPU goes while it serves the warm twenty-group page on PostgreSQL: perf records
# `kalvune serve` under wrk (16 connections) on a throw-away PostgreSQL server, as far away as
# DELAY_US says (default 0, none), and prints the host's CPU per page and the top of perf's report
# by shared object and by symbol.
#
#   benchmarks/host_profile.sh [BUILD_DIR]          (default build; needs perf, wrk, and
#                                                    latency_relay when DELAY_US is set)
#   SECONDS_EACH=10 TOP=25 DELAY_US=500 benchmarks/host_profile.sh build
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=start_host.sh
. "$here/start_host.sh"
build=$(cd "${1:-$here/../build}" && pwd)
seconds=${SECONDS_EACH:-10}
top=${TOP:-25}
require_tools "$build/bin/kalvune" "$build/bin/kalvune_postgres" perf wrk curl

start_work
start_postgres "$build"
target=$pg
if [ "${DELAY_US:-0}" -gt 0 ]; then
  relay_to_postgres "$build/bin/latency_relay" "$pg" "$DELAY_US"
  target=$relayed
fi
dsn="ConnectString={$target};DBMS Name=PostgreSQL;DBMS Version=15;UserID=6;Language=ENG"
start_host "$build/bin/kalvune" serve --bind 127.0.0.1 --port 0 --db "$work/demo.db" \
  --allow "$target"
for _ in 1 2 3; do call_host GetUserZBHTML "$dsn" >/dev/null; done

perf record -q -g -o "$work/perf.data" -p "$server" -- sleep "$seconds" 2>/dev/null &
recorder=$!
wrk_load GetUserZBHTML "$dsn" 16 "$seconds"
wait "$recorder" || true
echo "host: $http_rate pages/s, p50 $http_p50 ms, $http_cpu_ms ms of CPU per page"
perf report -q -i "$work/perf.data" --no-children --sort dso --stdio -g none 2>/dev/null | head -n "$top"
echo
perf report -q -i "$work/perf.data" --no-children --sort sym --stdio -g none 2>/dev/null |
  head -n "$top"
