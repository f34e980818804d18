#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# make test: the suite, then the same suite under the sanitizers, then each
# fuzz target for a bounded time. The sanitized and the fuzzing builds are
# made while the suite runs, at the lowest priority: the suite's emulator
# tests mostly wait on their guests, and these builds take the processor
# time they leave idle, hardly any of theirs.
#
#   scripts/test_all.sh BUILD TEST_JOBS FUZZ_SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1 test_jobs=$2 fuzz_seconds=$3
builders=()
# A failed suite stops here: the builds beside it are stopped too.
trap 'for p in "${builders[@]}"; do kill -- -"$p" 2> /dev/null || true; done' EXIT
# Each build a session of its own (and so a process group to stop), its
# scheduler group at the lowest priority where the kernel groups sessions
# (autogroup): a nice alone would count only inside the group, and a new
# session's group would take a full share beside the suite's tests.
beside() {  # LOG COMMAND...
  local log=$1
  shift
  setsid --wait bash -c '{ echo 19 > /proc/self/autogroup; } 2> /dev/null; exec nice -n 19 "$@"' beside "$@" \
    > "$log" 2>&1 &
  builders+=($!)
}
beside "$build/sanitize-build.log" bash scripts/test_sanitize.sh --build-only "$build-sanitize"
beside "$build/fuzz-build.log" bash scripts/fuzz.sh --build-only

(cd "$build" && ctest --output-on-failure -j "$test_jobs")

for log in sanitize-build fuzz-build; do
  status=0
  wait "${builders[0]}" || status=$?
  builders=("${builders[@]:1}")
  [ $status = 0 ] || { tail -n 40 "$build/$log.log" >&2; echo "test: the ${log%-build} build failed ($build/$log.log)" >&2; exit 1; }
done
TEST_JOBS="$test_jobs" bash scripts/test_sanitize.sh "$build-sanitize"
bash scripts/fuzz.sh "$fuzz_seconds"
