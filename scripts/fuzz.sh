#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time over all cores,
# starting from the seeds in fuzz/corpus/<target>/. Prints the inputs run per
# target and fails on any finding (crash, broken invariant, leak, time-out,
# memory limit); a finding's input is kept under BUILD/fuzz-findings/<target>/.
#
#   scripts/fuzz.sh SECONDS_PER_TARGET [TARGET...]
#   scripts/fuzz.sh --build-only
#
# BUILD (default build-fuzz) is the build directory, JOBS (default: the
# cores) the fuzzing processes per target. The corpus each run grows stays in
# BUILD/fuzz-corpus/<target>/ for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:?usage: scripts/fuzz.sh SECONDS_PER_TARGET [TARGET...]}"
shift
build="${BUILD:-build-fuzz}"
jobs="${JOBS:-$(nproc)}"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_settings fuzz_firmware fuzz_cmdline fuzz_driver fuzz_flash fuzz_boot)

CC="${CC:-clang}" CXX="${CXX:-clang++}" cmake -S . -B "$build" -G Ninja -DKESTRIVO_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_all
[ "$secs" != --build-only ] || exit 0

# Inputs as large as a target needs: a firmware file of two blocks and more.
max_len() {
  case "$1" in
    fuzz_firmware) echo 60000 ;;
    fuzz_flash) echo 40000 ;;
    fuzz_cmdline) echo 512 ;;
    fuzz_boot) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=64:malloc_context_size=10}"
failed=0
for t in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$t"
  findings="$build/fuzz-findings/$t"
  log="$build/fuzz-$t.log"
  mkdir -p "$corpus" "$findings"
  rc=0
  "$build/fuzz/$t" -fork="$jobs" -max_total_time="$secs" -max_len="$(max_len "$t")" \
    -timeout=30 -rss_limit_mb=2048 -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
    -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  total=$(grep -oE '^#[0-9]+:' "$log" | tail -1 | tr -dc 0-9)
  total="${total:-0}"
  found=$(find "$findings" -type f | wc -l)
  echo "$t: $total inputs in ${secs} s ($((total / secs)) per second), findings: $found"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    failed=1
    grep -E 'invariant broken|ERROR: |SUMMARY: |runtime error' "$log" | head -5 || true
    find "$findings" -type f | head -3 | sed "s|^|  reproduce: $build/fuzz/$t |"
  fi
done
exit "$failed"
