# shellcheck shell=bash
# Sourced by the host benchmarks: the pieces they share for starting and stopping the host, a
# throw-away PostgreSQL server and the latency relay, and for loading the host with wrk. A script
# calls start_work first: every function writes its files into `$work`, and what was started is
# stopped when the script exits.

# require_tools TOOL...: exits the script, saying which, when a program it needs is missing.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$(basename "$0"): $tool is missing" >&2; exit 2; }
  done
}

# start_work: makes the folder `$work`, and stops what the script started and removes the folder
# when the script exits.
start_work() {
  work=$(mktemp -d)
  server="" postgres="" relay=""
  trap 'stop_started; rm -rf "$work"' EXIT
}

# start_host COMMAND...: runs `kalvune serve ...` in the background, its output in $work/serve.out
# and its log in $work/serve.log, and sets `server` (its process id) and `url` (where it listens).
# Exits the script when the host has not started within 10 s.
start_host() {
  "$@" >"$work/serve.out" 2>"$work/serve.log" &
  server=$!
  for _ in $(seq 100); do
    grep -q "serving on" "$work/serve.out" 2>/dev/null && break
    sleep 0.1
  done
  url=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/serve.out" | head -1)
  if [ -z "$url" ]; then
    echo "$(basename "$0"): the server did not start" >&2
    cat "$work/serve.log" >&2
    exit 1
  fi
}

# start_postgres BUILD: starts a throw-away PostgreSQL server (kalvune_postgres from
# tests/support, on 127.0.0.1) with the schema, the demo data and the twenty groups of
# benchmarks/data/twenty_groups.sql, and sets `postgres` (its process id) and `pg` (its ODBC
# connect string, "Driver=...;Server=127.0.0.1;Port=N;Database=...;Uid=...;Pwd=..."). Exits the
# script when the server has not started within 2 minutes.
start_postgres() {
  "$1/bin/kalvune_postgres" --sql "$(dirname "${BASH_SOURCE[0]}")/data/twenty_groups.sql" \
    >"$work/postgres.out" 2>"$work/postgres.log" &
  postgres=$!
  for _ in $(seq 1200); do
    grep -q "^Driver=" "$work/postgres.out" 2>/dev/null && break
    kill -0 "$postgres" 2>/dev/null || break
    sleep 0.1
  done
  pg=$(grep -m1 "^Driver=" "$work/postgres.out" || true)
  if [ -z "$pg" ]; then
    echo "$(basename "$0"): no PostgreSQL server" >&2
    cat "$work/postgres.log" >&2
    exit 1
  fi
}

# libpq_connect_string ODBC_CONNECT_STRING: the same server and login in libpq's words.
libpq_connect_string() {
  awk -v RS=';' -F= '
    $1 == "Server" { printf "host=%s ", $2 } $1 == "Port" { printf "port=%s ", $2 }
    $1 == "Database" { printf "dbname=%s ", $2 } $1 == "Uid" { printf "user=%s ", $2 }
    $1 == "Pwd" { printf "password=%s", $2 }' <<<"$1"
}

# relay_to_postgres RELAY CONNECT_STRING DELAY_US: starts latency_relay in front of the server that
# CONNECT_STRING ("...;Server=127.0.0.1;Port=N;...") names, holding each direction DELAY_US
# microseconds, and sets `relay` (its process id) and `relayed` (the connect string through it).
relay_to_postgres() {
  local port
  port=$(grep -o 'Port=[0-9]*' <<<"$2" | cut -d= -f2)
  "$1" --to "127.0.0.1:$port" --delay-us "$3" >"$work/relay.out" 2>&1 &
  relay=$!
  for _ in $(seq 100); do
    grep -q "^relaying" "$work/relay.out" 2>/dev/null && break
    sleep 0.1
  done
  local through
  through=$(sed -n 's/^relaying 127.0.0.1:\([0-9]*\) .*/\1/p' "$work/relay.out")
  [ -n "$through" ] || { echo "$(basename "$0"): the relay did not start" >&2; exit 1; }
  relayed=${2/Port=$port/Port=$through}
}

# relay_round_trips: the round trips the relay has passed on so far (it prints them on SIGUSR1).
relay_round_trips() {
  local before
  before=$(grep -c '^round trips:' "$work/relay.out" || true)
  kill -USR1 "$relay"
  for _ in $(seq 100); do
    [ "$(grep -c '^round trips:' "$work/relay.out" || true)" -gt "$before" ] && break
    sleep 0.05
  done
  grep '^round trips:' "$work/relay.out" | tail -1 | cut -d' ' -f3
}

# stop_process PID: SIGTERM, then waits for it (its status is of no interest).
stop_process() {
  if [ -n "$1" ]; then kill -TERM "$1" 2>/dev/null && wait "$1" 2>/dev/null || true; fi
}

# stop_started: stops the host, the relay and the PostgreSQL server that are running, in that
# order.
stop_started() {
  stop_process "$server"
  stop_process "$relay"
  stop_process "$postgres"
  server="" relay="" postgres=""
}

# call_body METHOD PROPERTY_STRING: the JSON body of a host call; GetUserZBHTML is asked for
# user 6, the twenty-group user.
call_body() {
  if [ "$1" = GetUserZBHTML ]; then
    printf '{"args":["%s",6]}' "$2"
  else
    printf '{"args":["%s"]}' "$2"
  fi
}

# call_host METHOD PROPERTY_STRING: makes the call once over HTTP and prints the answer; fails
# unless the host answered 200 with a result.
call_host() {
  local answer
  answer=$(curl -sS --fail --max-time 30 -H 'Content-Type: application/json' \
    --data-binary "$(call_body "$1" "$2")" "$url/api/Kalvune.CUserZBInfo/$1") || return 1
  grep -q '"ok":true' <<<"$answer" || { echo "$answer" >&2; return 1; }
  printf '%s\n' "$answer"
}

# "50%  1.20ms" -> 1.20 (milliseconds)
to_ms() {
  awk '{ v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
         if (u == "us") v /= 1000; else if (u == "s") v *= 1000; else if (u == "m") v *= 60000;
         printf "%.2f", v }'
}

# process_cpu_ticks PID: the CPU time the process has used, user and system, in clock ticks.
process_cpu_ticks() {
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# wrk_load METHOD PROPERTY_STRING CONNECTIONS SECONDS: wrk against the host's METHOD for SECONDS
# on CONNECTIONS connections (as many wrk threads, two at most); sets `http_rate` (requests/s),
# `http_p50` and `http_p99` (ms), `http_errors` (wrk's count of failures, empty without) and
# `http_cpu_ms` (the host's CPU time, user and system, per request, in ms).
wrk_load() {
  local threads=$(($3 < 2 ? $3 : 2)) out cpu_before
  cpu_before=$(process_cpu_ticks "$server")
  out=$(BODY="$(call_body "$1" "$2")" timeout $(($4 + 30)) wrk -t "$threads" -c "$3" -d "$4s" \
    --timeout 10s --latency -s "$(dirname "${BASH_SOURCE[0]}")/post.lua" \
    "$url/api/Kalvune.CUserZBInfo/$1")
  http_cpu_ms=$(awk -v t=$(($(process_cpu_ticks "$server") - cpu_before)) -v hz="$(getconf CLK_TCK)" \
    '/ requests in / { printf "%.3f", ($1 > 0 ? t * 1000 / hz / $1 : 0) }' <<<"$out")
  http_rate=$(awk '/^Requests\/sec:/ { printf "%d", $2 }' <<<"$out")
  http_p50=$(grep -E '^ +50%' <<<"$out" | to_ms)
  http_p99=$(grep -E '^ +99%' <<<"$out" | to_ms)
  http_errors=$(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ' || true)
}
