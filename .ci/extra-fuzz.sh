#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets under fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer in every target) and runs each from its seed corpus for a
# bounded time, all at once. Any crash, sanitizer report, leak, timeout, memory blow-up
# or failed check fails the script; the inputs that caused it are kept under
# build-fuzz/findings/<target>/ with the target's output.
#
# ZELVIK_FUZZ_SECONDS sets each target's time (default 50).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${ZELVIK_FUZZ_SECONDS:-50}
build=build-fuzz
targets=(control intake forward getarea msgbody filefix)

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELVIK_FUZZ=ON -DZELVIK_BENCH=OFF -DZELVIK_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/%/_fuzz}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$build/findings"

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/new" "$work/$t/artifacts" "$work/$t/tmp"
  # The targets work in a directory of their own (under TMPDIR, here inside the scratch
  # directory, so a target that stops on a finding leaves nothing behind), so every path
  # given to them is absolute. Inputs the run finds go to a scratch corpus; the seeds
  # stay as they are.
  TMPDIR="$work/$t/tmp" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$root/$build/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$work/$t/artifacts/" \
    "$work/$t/new" "$root/fuzz/corpus/$t" >"$work/$t/log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$t/log")
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/$t/artifacts")" ]; then
    failed=1
    mkdir -p "$build/findings/$t"
    cp -r "$work/$t/artifacts/." "$work/$t/log" "$build/findings/$t/"
    echo "FAIL $t (status $status): inputs and output in $build/findings/$t/"
    grep -E "ERROR|fuzz check failed|runtime error|SUMMARY" "$work/$t/log" | head -5 || true
  else
    echo "ok   $t: ${seconds}s, ${runs:-?} inputs, ${speed:-?} execs/s"
  fi
done
exit "$failed"
