#!/usr/bin/env bash
# Runs the three libFuzzer targets of a VORLAK_FUZZ build side by side, each
# for a bounded time on its seed corpus, and fails when one of them found a
# failing input.
#
#   scripts/run_fuzzers.sh [BUILD_DIR]     (default build-fuzz, the preset's)
#
# VORLAK_FUZZ_SECONDS sets the time of each (default 60). Each target works
# in BUILD_DIR/run-TARGET: the inputs it finds in corpus/, failing ones in
# artifacts/, its output in log, whose end is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${VORLAK_FUZZ_SECONDS:-60}
targets=(rle_round_trip rle_decompress library)

pids=()
for target in "${targets[@]}"; do
  [[ -x "$build/fuzz/${target}_fuzzer" ]] ||
    { echo "run_fuzzers: no $build/fuzz/${target}_fuzzer; build the fuzz preset first" >&2; exit 1; }
  work=$build/run-$target
  rm -rf "$work" && mkdir -p "$work/corpus" "$work/artifacts"
  "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" \
    -max_len=70000 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$PWD/$work/artifacts/" \
    "$work/corpus" "fuzz/corpus/$target" >"$work/log" 2>&1 &
  pids+=("$!")
done
failed=0
for pid in "${pids[@]}"; do
  if ! wait "$pid"; then
    failed=1
  fi
done
for target in "${targets[@]}"; do
  echo "--- $target"
  tail -n 12 "$build/run-$target/log"
done
if ((failed)); then
  echo "run_fuzzers: a fuzzer found a failing input (see $build/run-*/artifacts)" >&2
  exit 1
fi
