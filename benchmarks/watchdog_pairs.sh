#!/usr/bin/env bash
# Two builds of the host side by side: host_load.sh on build A, then on build B, PAIRS times
# (5 by default), on SQLite and on PostgreSQL, at 16 and 64 connections. Alternating A and B
# spreads a drift of the machine's speed over both builds instead of charging it to one.
#
#   benchmarks/watchdog_pairs.sh BUILD_A BUILD_B
#   SECONDS_EACH=5 PAIRS=5 DATABASES="sqlite postgres" benchmarks/watchdog_pairs.sh a/build build
#
# Prints one row per pair, call and connection count: the HTTP requests/s of A and of B and the
# gain B/A, with the load average before each pair; then the smallest and largest gain of each
# database and connection count. Each run is bounded as host_load.sh bounds it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: $0 BUILD_A BUILD_B" >&2; exit 2; }
build_a=$(cd "$1" && pwd)
build_b=$(cd "$2" && pwd)
pairs=${PAIRS:-5}
databases=${DATABASES:-sqlite postgres}
export SECONDS_EACH=${SECONDS_EACH:-5} CONNECTIONS=${CONNECTIONS:-16 64}

results=$(mktemp)
trap 'rm -f "$results"' EXIT

# One run of host_load.sh: "METHOD CONNECTIONS REQUESTS_PER_SECOND" a line.
http_rates() {
  DATABASE=$1 "$here/host_load.sh" "$2" | awk -F'|' '/^\| Get/ {
    gsub(/ /, "", $2); gsub(/ /, "", $3); gsub(/ /, "", $6); print $2, $3, $6 }'
}

echo "A: $build_a"
echo "B: $build_b"
echo
echo "| Database | Pair | Load average | Call | Connections | A requests/s | B requests/s | B/A |"
echo "|---|---:|---|---|---:|---:|---:|---:|"
for database in $databases; do
  for pair in $(seq "$pairs"); do
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    a=$(http_rates "$database" "$build_a")
    b=$(http_rates "$database" "$build_b")
    join -j1 <(awk '{ print $1 "/" $2, $3 }' <<<"$a" | sort) \
      <(awk '{ print $1 "/" $2, $3 }' <<<"$b" | sort) |
      while read -r key rate_a rate_b; do
        gain=$(awk -v a="$rate_a" -v b="$rate_b" 'BEGIN { printf "%.3f", (a > 0 ? b / a : 0) }')
        printf '| %s | %d | %s | %s | %s | %d | %d | %s |\n' "$database" "$pair" "$load" \
          "${key%/*}" "${key#*/}" "$rate_a" "$rate_b" "$gain"
        echo "$database ${key#*/} $gain" >>"$results"
      done
  done
done

echo
echo "| Database | Connections | Smallest B/A | Largest B/A |"
echo "|---|---:|---:|---:|"
sort -k1,1 -k2,2n "$results" | awk '
  { key = $1 " " $2; if (!(key in low) || $3 < low[key]) low[key] = $3;
    if (!(key in high) || $3 > high[key]) high[key] = $3; if (!(key in seen)) { seen[key] = 1; order[++n] = key } }
  END { for (i = 1; i <= n; ++i) { split(order[i], k, " ");
        printf "| %s | %s | %.3f | %.3f |\n", k[1], k[2], low[order[i]], high[order[i]] } }'
