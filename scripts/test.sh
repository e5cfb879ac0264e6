#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs every
# test, then runs each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

build=${TESSALINE_BUILD_DIR:-build/asan}
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALINE_SANITIZE=ON
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs"

if [ "${TESSALINE_SKIP_FUZZ:-0}" != 1 ]; then
  scripts/fuzz.sh
fi
