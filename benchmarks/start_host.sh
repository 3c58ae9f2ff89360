# Sourced by the host benchmarks. start_host COMMAND...: runs `kalvune serve ...` in the
# background, its output in $work/serve.out and its log in $work/serve.log, and sets `server`
# (its process id) and `url` (where it listens). Exits the script when the host has not started
# within 10 s.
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
