#!/bin/sh
# Builds the program in release mode (statically linked, as it is shipped) and times its start-up
# with hyperfine: `tessaline --config /nonexistent.yaml help` against `true`, both without a shell.
# Prints both means, the ratio (goal: at most 2x `true`) and what `file` says of the program.
#   BUILD=<build dir>  RUNS=<count>  STATIC=ON|OFF
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$repo/build/startup-release}
runs=${RUNS:-300}
static=${STATIC:-ON}

for tool in hyperfine jq file; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/bootstrap.sh)" >&2; exit 1; }
done

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALINE_STATIC="$static" \
  -DTESSALINE_TESTS=OFF -DTESSALINE_BENCH=OFF >/dev/null
ninja -C "$build" tessaline >/dev/null
program="$build/src/cli/tessaline"
true_program=$(command -v true)

results=$(mktemp)
trap 'rm -f "$results"' EXIT
hyperfine -N --warmup 20 --runs "$runs" --style basic --export-json "$results" \
  -n tessaline "$program --config /nonexistent.yaml help" \
  -n true "$true_program" >/dev/null

stat_of() { jq -r --arg n "$1" --arg s "$2" '.results[] | select(.command == $n) | .[$s]' "$results"; }
echo "program: $(file -b "$program" | cut -d, -f1-5)"
echo "size: $(stat -c %s "$program") bytes"
awk -v ours="$(stat_of tessaline mean)" -v base="$(stat_of true mean)" \
  -v ours_median="$(stat_of tessaline median)" -v base_median="$(stat_of true median)" \
  -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
  printf "load average %s\n", load
  printf "tessaline --config /nonexistent.yaml help: %.2f ms (median %.2f ms)\n", ours * 1000,
    ours_median * 1000
  printf "true:                                      %.2f ms (median %.2f ms)\n", base * 1000,
    base_median * 1000
  printf "ratio: %.2fx the start-up of true, %.2fx of the medians (goal: at most 2x)\n",
    ours / base, ours_median / base_median
}'
