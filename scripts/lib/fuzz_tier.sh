#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a short while, all at once (one core each).
#   scripts/lib/fuzz_tier.sh <fuzz build>
# Each target <t> reads its kept corpus tests/fuzz/corpus/<t>/ (seeds and past finds, in git)
# and adds new inputs to <fuzz build>/corpus/<t>/ (not kept). A crash, leak, time-out or
# sanitizer report fails the tier; the input that caused it lands in <fuzz build>/artifacts/.
# To keep good new inputs:  <fuzz build>/fuzz/<t> -merge=1 tests/fuzz/corpus/<t> <fuzz build>/corpus/<t>
# MORVEX_FUZZ_SECONDS sets the time per target (default 15).
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$1"
seconds="${MORVEX_FUZZ_SECONDS:-15}"
logs="$build/logs"
mkdir -p "$logs" "$build/artifacts"

targets=()
for program in "$build"/fuzz/*; do
  [ -x "$program" ] && targets+=("$(basename "$program")")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets built in $build/fuzz"
  exit 1
fi

pids=()
for target in "${targets[@]}"; do
  kept="$root/tests/fuzz/corpus/$target"
  work="$build/corpus/$target"
  if [ ! -d "$kept" ]; then
    echo "fuzz: $target has no kept corpus; add seeds to tests/fuzz/corpus/$target/"
    mkdir -p "$kept"
  fi
  mkdir -p "$work"
  echo "fuzz: $target for ${seconds} s"
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "$work" "$kept" \
    </dev/null >"$logs/$target.log" 2>&1 &
  pids+=($!)
done

failed=()
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  if wait "${pids[$i]}"; then
    runs="$(grep -m1 '^stat::number_of_executed_units' "$logs/$target.log" | awk '{print $2}')"
    echo "fuzz: $target passed (${runs:-?} runs)"
  else
    failed+=("$target")
    echo "fuzz: $target FAILED; log $logs/$target.log:"
    grep -v '^#[0-9]' "$logs/$target.log" | tail -n 40
  fi
done
[ ${#failed[@]} -eq 0 ]
