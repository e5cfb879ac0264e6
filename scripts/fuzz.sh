#!/usr/bin/env bash
# Runs each libFuzzer target for a short, bounded time. The targets are built by scripts/test.sh
# beside the tests; run alone, this builds them in build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TESSALINE_FUZZ_BUILD_DIR:-build/fuzz}
seconds=${TESSALINE_FUZZ_SECONDS:-10}
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -g1" \
    -DTESSALINE_SANITIZE=ON -DTESSALINE_FUZZ=ON -DTESSALINE_TESTS=OFF -DTESSALINE_BENCH=OFF
fi
mapfile -t targets < <(ninja -C "$build" -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
[ ${#targets[@]} -gt 0 ] && ninja -C "$build" -j "$(nproc)" "${targets[@]}"
shopt -s nullglob
for target in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="tests/fuzz/corpus/${name#fuzz_}"
  work="$build/corpus-work/${name#fuzz_}"
  mkdir -p "$work"
  echo "fuzz: $name for ${seconds}s"
  args=("$work")
  [ -d "$corpus" ] && args+=("$corpus")
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=0 "${args[@]}" \
    > "$build/$name.log" 2>&1 || { tail -50 "$build/$name.log"; exit 1; }
done
