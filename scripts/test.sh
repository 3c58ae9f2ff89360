#!/usr/bin/env bash
# Builds Kalvune and runs every test. The PostgreSQL tests start a throw-away server of their own.
#
#   scripts/test.sh          the normal build (build/), the benchmarks compiled but not run
#   scripts/test.sh asan     AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
#   scripts/test.sh tsan     ThreadSanitizer, the concurrency tests (build-tsan/)
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-normal}
"$(dirname "$0")/setup.sh"

case "$mode" in
  normal) dir=build; flags=(-DKALVUNE_BENCHMARKS=ON); filter=() ;;
  asan)
    dir=build-asan; flags=(-DKALVUNE_SANITIZE=ON); filter=(-LE browser)
    export LSAN_OPTIONS="suppressions=$PWD/config/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
    ;;
  tsan)
    dir=build-tsan; flags=(-DKALVUNE_TSAN=ON); filter=(-LE browser)
    # Only the cases that run threads are worth the slower build.
    export GTEST_FILTER='*Concurren*:*Thread*:*Parallel*'
    ;;
  *) echo "usage: scripts/test.sh [normal|asan|tsan]" >&2; exit 2 ;;
esac

# Let ccache reuse objects across checkouts in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
jobs=$(nproc)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${filter[@]}"
