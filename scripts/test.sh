#!/usr/bin/env bash
# Installs what is missing, builds once with clang, AddressSanitizer, UndefinedBehaviorSanitizer and
# coverage instrumentation, builds the statically linked program alone in release mode (for the
# tests that run it in a bare container root), runs every test, then runs each fuzz target of the
# sanitized build briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

# ccache hits across clones in other directories (CI builds a fresh clone each time).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

build=${TESSALINE_BUILD_DIR:-build/asan}
jobs=$(nproc)
# -O1 keeps sanitized tests quick to build and to run; -g1 keeps line numbers in reports.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -g1" \
  -DTESSALINE_SANITIZE=ON -DTESSALINE_FUZZ=ON -DTESSALINE_BENCH=OFF
cmake --build "$build" -j "$jobs"
# The program as it is shipped, statically linked, for the tests that run it where no library is
# (a bare container root); only the program itself is built.
static_build=${TESSALINE_STATIC_BUILD_DIR:-build/static}
cmake -S . -B "$static_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALINE_STATIC=ON \
  -DTESSALINE_TESTS=OFF -DTESSALINE_BENCH=OFF
cmake --build "$static_build" -j "$jobs" --target tessaline
export TESSALINE_STATIC_BINARY="$PWD/$static_build/src/cli/tessaline"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs"

if [ "${TESSALINE_SKIP_FUZZ:-0}" != 1 ]; then
  TESSALINE_FUZZ_BUILD_DIR="$build" scripts/fuzz.sh
fi
