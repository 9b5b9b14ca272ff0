#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# into ${VELMORA_ASAN_DIR:-build-asan} and runs it through ctest. Any report
# (an address error, a leak, undefined behaviour) fails its test and the run.
# Leak checking runs with no suppressions: the suite, Qt included, leaks nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${VELMORA_ASAN_DIR:-build-asan}
# The test programs also run while building (to list their tests), so the
# options hold for the build as well as for ctest.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QT_QPA_PLATFORM=offscreen

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON \
  -DVELMORA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
cd "$build_dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900
