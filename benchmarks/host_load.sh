#!/usr/bin/env bash
# The HTTP host under load: wrk against `kalvune serve` on 127.0.0.1, beside the in-process rate
# of the same call on the same number of threads, measured in the same run.
#
#   benchmarks/host_load.sh [BUILD_DIR]        (BUILD_DIR: default build; needs
#                                                -DKALVUNE_BENCHMARKS=ON for host_call_rate)
#   SECONDS_EACH=5 CONNECTIONS="1 16 64" benchmarks/host_load.sh build-release
#
# Calls: GetUserZBHTML for the user with 20 indicator groups (user 6 of
# benchmarks/data/twenty_groups.sql) and GetZBHTML, on a fresh demo database. Every run is
# bounded: SECONDS_EACH seconds per measurement (default 5), and the server is stopped on exit.
# Extra options for `kalvune serve` can be given in SERVE_OPTIONS. DATABASE=postgres makes the
# calls on a throw-away PostgreSQL server with the same data (kalvune_postgres from tests/support,
# reached through the native provider), which the host is allowed to open; DATABASE=postgres-odbc
# on the same server through psqlODBC (Provider=MSDASQL). DELAY_US puts the PostgreSQL server that
# many microseconds away each way (latency_relay in front of it; default 0, none).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=start_host.sh
. "$here/start_host.sh"
build=$(cd "${1:-$here/../build}" && pwd)
seconds=${SECONDS_EACH:-5}
connections=${CONNECTIONS:-1 16 64}
database=${DATABASE:-sqlite}
kalvune="$build/bin/kalvune"
call_rate="$build/bin/host_call_rate"
require_tools "$kalvune" "$call_rate" wrk sqlite3

start_work

db="$work/bench.db"
"$kalvune" demo-db "$db" >/dev/null
sqlite3 "$db" <"$here/data/twenty_groups.sql"
dsn="ConnectString={Provider=SQLite;Data Source=$db};DBMS Name=SQLite;DBMS Version=3;UserID=6;Language=ENG"
allow=()
if [ "$database" = postgres ] || [ "$database" = postgres-odbc ]; then
  start_postgres "$build"
  if [ "${DELAY_US:-0}" -gt 0 ]; then
    relay_to_postgres "$build/bin/latency_relay" "$pg" "$DELAY_US"
    pg=$relayed
  fi
  [ "$database" = postgres ] || pg="Provider=MSDASQL;$pg"
  dsn="ConnectString={$pg};DBMS Name=PostgreSQL;DBMS Version=15;UserID=6;Language=ENG"
  allow=(--allow "$pg")
fi

# shellcheck disable=SC2086
start_host "$kalvune" serve --bind 127.0.0.1 --port 0 --db "$db" "${allow[@]}" ${SERVE_OPTIONS:-}

echo "| Call | Connections | In-process calls/s | In-process p50 ms | HTTP requests/s | HTTP p50 ms | HTTP p99 ms | HTTP / in-process |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for method in GetUserZBHTML GetZBHTML; do
  user_arg=""
  [ "$method" != GetUserZBHTML ] || user_arg=6
  for c in $connections; do
    # shellcheck disable=SC2086
    read -r rate p50 < <("$call_rate" "$method" "$dsn" $user_arg --threads "$c" \
      --seconds "$seconds" | sed 's/calls\/s=//; s/p50_ms=//')
    wrk_load "$method" "$dsn" "$c" "$seconds"
    ratio=$(awk -v h="$http_rate" -v i="$rate" 'BEGIN { printf "%.0f%%", (i > 0 ? 100 * h / i : 0) }')
    printf '| %s | %d | %d | %.2f | %d | %s | %s | %s |\n' "$method" "$c" "$rate" "$p50" \
      "$http_rate" "$http_p50" "$http_p99" "$ratio"
    [ -z "$http_errors" ] || echo "  ($method, $c connections: $http_errors)" >&2
  done
done
