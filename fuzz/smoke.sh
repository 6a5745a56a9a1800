#!/usr/bin/env bash
# Runs every fuzz harness of a fuzz build for a fixed time, side by side.
# Each keeps the inputs it found in <build>/corpus/<name> (so later runs start
# from there) beside the checked-in seeds of fuzz/corpus/<name>; a crash
# leaves its input in <build>/artifacts/ and fails the run.
#   fuzz/smoke.sh BUILD_DIR SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
seconds=$2

names=()
pids=()
mkdir -p "$build/artifacts"
for harness in "$build"/fuzz/fuzz_*; do
  name=${harness##*/fuzz_}
  mkdir -p "$build/corpus/$name"
  # -timeout: an input that takes longer is a hang, reported like a crash.
  "$harness" "$build/corpus/$name" "fuzz/corpus/$name" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" >"$build/$name.log" 2>&1 &
  names+=("$name")
  pids+=($!)
done

status=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$name.log")
    echo "fuzz_$name: $runs inputs in ${seconds} s, no failure"
  else
    echo "fuzz_$name FAILED; the input is in $build/artifacts/. Its log ends:"
    tail -n 40 "$build/$name.log"
    status=1
  fi
done
exit $status
