#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ into build-fuzz (clang, ASan+UBSan) and runs each one
# for the given number of seconds on a copy of its seed corpus, so the committed corpus stays
# small. Reports every finding and exits non-zero when any target found one.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]     (default: 60 seconds, every target)
#
# Targets are named after fuzz/fuzz_<name>.cpp (json_document, order_document, ...).
# FUZZ_JOBS=2 runs two targets at a time (default 1); each runs under nice.
# MIBU_WERROR=ON builds with compiler warnings as errors, as CI does.
# Findings (crash, leak, timeout or broken property) are kept in build-fuzz/fuzz-runs/<name>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if [ "$#" -gt 0 ]; then
  shift
fi
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [seconds-per-target] [target...]" >&2
  exit 2
fi

# The fuzz build needs clang and its fuzzer runtime; the default build does not.
scripts/install-deps.sh clang libclang-rt-14-dev

build_dir="${FUZZ_BUILD_DIR:-build-fuzz}"
jobs="${FUZZ_JOBS:-1}"

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in fuzz/fuzz_*.cpp; do
    name="$(basename "$source" .cpp)"
    targets+=("${name#fuzz_}")
  done
fi
build_targets=()
for t in "${targets[@]}"; do
  if [ ! -f "fuzz/fuzz_$t.cpp" ]; then
    echo "fuzz: no target named $t (see fuzz/fuzz_*.cpp)" >&2
    exit 2
  fi
  build_targets+=(--target "fuzz_$t")
done

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DMIBU_FUZZ=ON -DMIBU_BUILD_TESTS=OFF -DMIBU_WERROR="${MIBU_WERROR:-OFF}" >/dev/null
nice -n 10 cmake --build "$build_dir" --parallel "$(nproc)" "${build_targets[@]}"

runs="$build_dir/fuzz-runs"

run_target() {
  local t="$1" dir="$runs/$1"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/findings"
  if [ -d "fuzz/corpus/$t" ]; then
    cp -R "fuzz/corpus/$t/." "$dir/corpus/"
  fi
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$dir/findings/")
  if [ -f "fuzz/dict/$t.dict" ]; then
    args+=(-dict="fuzz/dict/$t.dict")
  fi
  local status=0
  nice -n 10 "$build_dir/fuzz/fuzz_$t" "${args[@]}" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  echo "$status" >"$dir/status"
}

summary() {
  local t="$1" dir="$runs/$1"
  local status execs cov
  status="$(cat "$dir/status")"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)"
  cov="$(grep -o 'cov: [0-9]*' "$dir/log" | tail -n 1 | cut -d' ' -f2)"
  printf '%-18s %4ss  executions %-11s coverage %-6s ' "$t" "$seconds" "${execs:-?}" "${cov:-?}"
  if [ "$status" = 0 ] && [ -z "$(ls -A "$dir/findings")" ]; then
    echo "ok"
    return 0
  fi
  echo "FINDING (exit $status)"
  if ! grep -E '^(==[0-9]+==ERROR|== property broken|== detail|SUMMARY|.*runtime error)' \
    "$dir/log" | head -n 12 | sed 's/^/    /' | grep .; then
    tail -n 5 "$dir/log" | sed 's/^/    /'
  fi
  for f in "$dir/findings"/*; do
    [ -e "$f" ] && echo "    input: $f"
  done
  return 1
}

echo "fuzz: ${#targets[@]} target(s), ${seconds}s each, $jobs at a time"
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
wait || true

failed=0
for t in "${targets[@]}"; do
  summary "$t" || failed=$((failed + 1))
done
if [ "$failed" -gt 0 ]; then
  echo "fuzz: $failed target(s) found something; reproduce with $build_dir/fuzz/fuzz_<name> <input>"
  exit 1
fi
echo "fuzz: no findings"
