#!/usr/bin/env bash
# One host for many companies, a database each: what GET /readyz and GET /metrics cost when the
# allow-list holds COUNT databases and a call has opened (and pooled a session of) each one.
#
#   benchmarks/host_many_databases.sh [BUILD_DIR]      (default build)
#   COUNT=1000 SECONDS_EACH=5 benchmarks/host_many_databases.sh build
#
# Prints the size and latency of /readyz (wrk, one connection), the size of /readyz/databases,
# and the lines and size of /metrics. Everything talks to 127.0.0.1; every loop is bounded, and
# the server is stopped on exit.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=start_host.sh
. "$here/start_host.sh"
build=$(cd "${1:-$here/../build}" && pwd)
count=${COUNT:-1000}
seconds=${SECONDS_EACH:-5}
kalvune="$build/bin/kalvune"
for tool in "$kalvune" wrk sqlite3 curl; do
  command -v "$tool" >/dev/null || { echo "host_many_databases: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then kill -TERM "$server" 2>/dev/null && wait "$server" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The companies' databases: one written, the others copied.
sqlite3 "$work/company0.db" "CREATE TABLE t_User(FUserID INTEGER, FName TEXT)"
: >"$work/allow.txt"
for i in $(seq 0 $((count - 1))); do
  [ "$i" = 0 ] || cp "$work/company0.db" "$work/company$i.db"
  echo "Provider=SQLite;Data Source=$work/company$i.db" >>"$work/allow.txt"
done
token=benchmark-token-0123456789
echo "$token" >"$work/token"
auth="Authorization: Bearer $token"

start_host "$kalvune" serve --bind 127.0.0.1 --port 0 --db "$work/demo.db" \
  --token-file "$work/token" --allow-file "$work/allow.txt" --pool-per-database 1 \
  --pool-total $((2 * count))

# One call per database, so that the pool holds a session of each.
for i in $(seq 0 $((count - 1))); do
  curl -s -o /dev/null -H "$auth" "$url/api/Kalvune.CUserZBInfo/GetZBHTML" \
    -d "{\"args\":[\"ConnectString={Provider=SQLite;Data Source=$work/company$i.db};UserID=1\"]}"
done
# Ready once every database has been checked (60 s at most).
for _ in $(seq 600); do
  [ "$(curl -s -o /dev/null -w '%{http_code}' "$url/readyz")" = 200 ] && break
  sleep 0.1
done

readyz=$(curl -s "$url/readyz")
out=$(timeout $((seconds + 30)) wrk -t1 -c1 -d"${seconds}s" --latency "$url/readyz")
ms() { awk '{ v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
               if (u == "us") v /= 1000; else if (u == "s") v *= 1000; printf "%.3f", v }'; }
echo "databases: $count"
echo "/readyz: $readyz (${#readyz} bytes); $(awk '/^Requests\/sec:/ {printf "%d", $2}' <<<"$out") requests/s, p50 $(grep -E '^ +50%' <<<"$out" | ms) ms, p99 $(grep -E '^ +99%' <<<"$out" | ms) ms"
echo "/readyz/databases: $(curl -s -H "$auth" "$url/readyz/databases" | wc -c) bytes"
metrics=$(curl -s -H "$auth" "$url/metrics")
echo "/metrics: $(wc -l <<<"$metrics") lines, ${#metrics} bytes; pool: $(grep -E '^kalvune_pool_sessions_(open|idle) ' <<<"$metrics" | tr '\n' ' ')"
