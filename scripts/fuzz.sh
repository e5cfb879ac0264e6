#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short, bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TESSALINE_FUZZ_BUILD_DIR:-build/fuzz}
seconds=${TESSALINE_FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSALINE_FUZZ=ON -DTESSALINE_TESTS=OFF -DTESSALINE_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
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
