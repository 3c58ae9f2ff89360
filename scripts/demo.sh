#!/usr/bin/env bash
# Builds Kalvune, writes the demo database when it is missing and starts the host with its
# dashboard. Extra arguments go to `kalvune serve` (for example --port 9090).
set -euo pipefail
cd "$(dirname "$0")/.."

"$(dirname "$0")/setup.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target kalvune Kalvune
exec build/bin/kalvune serve --db demo/kalvune-demo.db "$@"
