#!/usr/bin/env bash
# Builds with ThreadSanitizer only the test programs of the code that threads share and runs their
# tests: the platform's lock, apartments and global interface table (platform_tests), the trace
# context (trace_tests), the worker pool and the synthesis (generator_tests), the entry points and
# their lock, the class factory and the module counts (com_tests, with its stress test of one driver
# object on many threads), the IVI-C sessions (ivicshared_tests, ivic_tests, with their stress test).
# Any report fails the run.
#   scripts/tsan.sh [BUILD_DIR]    (default build-tsan/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-tsan}"
targets=(platform_tests trace_tests generator_tests com_tests ivicshared_tests ivic_tests)
bash "$root/scripts/setup.sh"
# -O1 with line tables only: reports keep their file and line, and the build costs about a third
# less than the default optimised build with full debug information. Each test program runs once,
# as one ctest: a sanitized process is slow to start.
cmake -S "$root" -B "$build" -DKVX_SANITIZE_THREAD=ON -DKVX_BENCHMARKS=OFF -DKVX_TEST_PER_PROGRAM=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp"
labels=$(IFS='|' && echo "${targets[*]}")
cd "$build"
ctest --output-on-failure -j "$(nproc)" -L "^(${labels})\$"
