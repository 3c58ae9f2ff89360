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
