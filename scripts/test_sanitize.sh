#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (no recovery: the first finding fails its test), in a build directory of its
# own beside the normal one. The tests that run only what the sanitizers do
# not build (the DOS program in DOSBox and booted, the images, the release)
# are left to the normal pass.
#   scripts/test_sanitize.sh [--build-only] [BUILD_DIR]    default: build-sanitize
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=0
if [ "${1:-}" = --build-only ]; then build_only=1; shift; fi
build="${1:-build-sanitize}"
jobs="${JOBS:-$(nproc)}"
test_jobs="${TEST_JOBS:-$jobs}"

cmake -S . -B "$build" -G Ninja -DKESTRIVO_SANITIZE=ON -DKESTRIVO_BUILD_TESTS=ON \
  -DKESTRIVO_DOS_TOLERANT="${DOS_TOLERANT:-OFF}" >/dev/null
cmake --build "$build" -j "$jobs"
[ $build_only = 0 ] || exit 0

# Leaks count too; a report names the test and its stack, then the test fails.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
ctest --output-on-failure -j "$test_jobs"
