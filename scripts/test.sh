#!/usr/bin/env bash
# Installs what is missing, builds once with clang, AddressSanitizer, UndefinedBehaviorSanitizer and
# coverage instrumentation, runs clang-tidy over the program's sources, builds the statically
# linked program alone in release mode (for the tests that run it in a bare container root), runs
# every test, then runs each fuzz target of the sanitized build briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

# ccache hits across clones in other directories (CI builds a fresh clone each time).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

# The systemd test host's root (a minimal Debian, cached outside the repository) is made while the
# program compiles: on a fresh machine that is minutes of downloading and unpacking. The tests
# that boot it build it themselves (under a lock) if this did not.
host_log=$(mktemp /tmp/tessaline-test-host.XXXXXX.log)
host_pid=""
if [ "$(id -u)" -eq 0 ] && ! tests/support/test_host.sh path >/dev/null 2>&1; then
  echo "test host: building its root in the background (log: $host_log)"
  tests/support/test_host.sh build >"$host_log" 2>&1 &
  host_pid=$!
  # Should the build below fail, the root is still finished (not left half-made) before exiting.
  trap '[ -z "$host_pid" ] || wait "$host_pid" || true' EXIT
fi

build=${TESSALINE_BUILD_DIR:-build/asan}
jobs=$(nproc)
# -O1 keeps sanitized tests quick to build and to run; -g1 keeps line numbers in reports.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -g1" \
  -DTESSALINE_SANITIZE=ON -DTESSALINE_FUZZ=ON -DTESSALINE_BENCH=OFF
cmake --build "$build" -j "$jobs"
# clang-tidy over src/ and tools/ with the checks of .clang-tidy; any finding fails. Files found
# clean before, unchanged, are not analysed again (scripts/clang_tidy.py keeps their keys).
scripts/clang_tidy.py "$build" -j "$jobs"
# The program as it is shipped, statically linked, for the tests that run it where no library is
# (a bare container root); only the program itself is built.
static_build=${TESSALINE_STATIC_BUILD_DIR:-build/static}
cmake -S . -B "$static_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALINE_STATIC=ON \
  -DTESSALINE_TESTS=OFF -DTESSALINE_BENCH=OFF
cmake --build "$static_build" -j "$jobs" --target tessaline
export TESSALINE_STATIC_BINARY="$PWD/$static_build/src/cli/tessaline"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [ -n "$host_pid" ]; then
  if wait "$host_pid"; then
    echo "test host: root built at $(tests/support/test_host.sh path)"
  else
    echo "test host: building the root failed; the host tests will say why. Its log ends:" >&2
    tail -20 "$host_log" >&2
  fi
  host_pid=""
fi
rm -f "$host_log"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

if [ "${TESSALINE_SKIP_FUZZ:-0}" != 1 ]; then
  TESSALINE_FUZZ_BUILD_DIR="$build" scripts/fuzz.sh
fi
