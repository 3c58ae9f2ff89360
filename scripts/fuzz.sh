#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz/: clang, libFuzzer, AddressSanitizer, UndefinedBehavior-
# Sanitizer) and runs each for a bounded time with its seed corpus and dictionary. Exits non-zero
# when any target finds an input that crashes, trips a sanitizer, breaks one of the target's
# rules, runs past the time limit or takes more memory than the limit.
#
#   scripts/fuzz.sh                        every target, 60 s each
#   scripts/fuzz.sh -t 600 formula_fuzzer  one target for ten minutes
#   scripts/fuzz.sh --no-build ...         run what build-fuzz/ holds
#
# Inputs that add coverage collect in build-fuzz/corpus/<target>/ and stay for the next run;
# an input that fails is written to build-fuzz/findings/<target>/. docs/testing.md says how to
# replay a finding and how to add inputs to the seed corpus in fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."

# Target, dictionary (in fuzz/, "-" for none), longest input in bytes. The readers of strings
# get long inputs from the first run on (no slow growth of the length), so that work that grows
# faster than the input shows as a timeout and deep nesting as a stack overflow.
targets=(
  "parse_fuzzer property_string.dict 262144"
  "property_string_fuzzer property_string.dict 262144"
  "formula_fuzzer formula.dict 262144"
  "argument_fuzzer json_arguments.dict 4096"
  "sqlite_statement_fuzzer sql.dict 4096"
  "registry_file_fuzzer registry_file.dict 4096"
  "http_request_fuzzer http_request.dict 20480"
)

seconds=${FUZZ_SECONDS:-60}
timeout=${FUZZ_TIMEOUT:-10}       # seconds for one input
rss_limit=${FUZZ_RSS_LIMIT:-2048} # megabytes
build=1
chosen=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t) seconds=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) chosen+=("$1"); shift ;;
  esac
done

dir=build-fuzz
if [ "$build" = 1 ]; then
  "$(dirname "$0")/setup.sh"
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKALVUNE_FUZZ=ON >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target fuzz_targets
fi

# Leaks count as findings; UBSan stops at its first report (the build also asks for that).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
ran=0
for entry in "${targets[@]}"; do
  read -r name dict max_len <<<"$entry"
  if [ ${#chosen[@]} -gt 0 ] && [[ ! " ${chosen[*]} " == *" $name "* ]]; then continue; fi
  corpus=$dir/corpus/$name findings=$dir/findings/$name
  mkdir -p "$corpus" "$findings"
  options=(-max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb="$rss_limit"
           -max_len="$max_len" -artifact_prefix="$findings/" -print_final_stats=1)
  [ "$dict" = - ] || options+=(-dict="fuzz/$dict")
  [ "$max_len" -le 4096 ] || options+=(-len_control=0)
  echo "== $name: ${seconds}s" >&2
  ran=$((ran + 1))
  if ! "$dir/fuzz/$name" "${options[@]}" "$corpus" "fuzz/corpus/$name" \
         >"$findings/last-run.log" 2>&1; then
    failed+=("$name")
    grep -E "^(==[0-9]+==ERROR|fuzz: broken rule|SUMMARY|artifact_prefix|Test unit written)" \
      "$findings/last-run.log" | head -n 8 >&2 || true
    echo "   log: $findings/last-run.log" >&2
  fi
  grep -E "^stat::(number_of_executed_units|peak_rss_mb)" "$findings/last-run.log" \
    | sed 's/^/   /' >&2 || true
done

if [ "$ran" = 0 ]; then
  echo "fuzz.sh: no target named ${chosen[*]}" >&2
  exit 2
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: $ran target(s), no findings" >&2
