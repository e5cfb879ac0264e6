#!/bin/sh
# Builds the verification benchmark in release mode, generates a 100,000-file manifest once (with
# the manifest decoding benchmark's generator) and signs it with one Ed25519 key, then times whole
# processes with hyperfine: the node's whole verification (read, decode, validate, canonicalize,
# hash, verify) against `jq -S -c . manifest.json > /dev/null`, which sorts and re-serialises the
# same document. Prints the ratios by wall time and by CPU time (the fairer measure on a busy
# machine), the peak resident size of the verifying process and the wall and CPU time of each step.
#   BUILD=<build dir>  DATA=<data dir>  FILES=<count>  RUNS=<count>
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$repo/build/verify-release}
data=${DATA:-/var/tmp/tessaline-verify-bench}
files=${FILES:-100000}
runs=${RUNS:-10}

for tool in hyperfine jq /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/bootstrap.sh)" >&2; exit 1; }
done

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" verify_bench manifest_decode_bench >/dev/null
bench="$build/bench/verify/verify_bench"
generator="$build/bench/manifest_decode/manifest_decode_bench"

mkdir -p "$data"
unsigned="$data/manifest-$files.json"
manifest="$data/manifest-$files-signed.json"
key="$data/signer-$files.pub"
[ -f "$unsigned" ] || "$generator" generate "$unsigned" "$files" >/dev/null
[ -f "$manifest" ] && [ -f "$key" ] || "$bench" sign "$unsigned" "$manifest" "$key" >/dev/null
"$bench" verify "$manifest" "$key" >/dev/null || { echo "run.sh: the manifest does not verify" >&2; exit 1; }
bytes=$(stat -c %s "$manifest")
echo "manifest: $manifest ($files files, $bytes bytes, one Ed25519 signature)"

results="$data/hyperfine-$files.json"
hyperfine --warmup 2 --runs "$runs" --style basic --export-json "$results" \
  -n tessaline "$bench verify $manifest $key" \
  -n jq "jq -S -c . $manifest > /dev/null" >/dev/null

# Wall time (mean) and CPU time (user + system, mean) of one command.
wall() { jq -r --arg n "$1" '.results[] | select(.command == $n) | .mean' "$results"; }
cpu() { jq -r --arg n "$1" '.results[] | select(.command == $n) | .user + .system' "$results"; }

rss_kb=$(/usr/bin/time -v "$bench" verify "$manifest" "$key" 2>&1 >/dev/null |
  awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')

awk -v ours="$(wall tessaline)" -v jq="$(wall jq)" -v ours_cpu="$(cpu tessaline)" \
  -v jq_cpu="$(cpu jq)" -v rss="$rss_kb" -v bytes="$bytes" \
  -v load="$(cut -d' ' -f1 /proc/loadavg)" -v cores="$(nproc)" 'BEGIN {
  printf "load average %s on %d cores\n", load, cores
  printf "%-36s %10s %10s\n", "", "wall ms", "cpu ms"
  printf "%-36s %10.1f %10.1f\n", "whole verification (tessaline)", ours * 1000, ours_cpu * 1000
  printf "%-36s %10.1f %10.1f\n", "jq -S -c .", jq * 1000, jq_cpu * 1000
  printf "ratio vs jq: %.1fx faster by wall time, %.1fx by cpu time (goal: at least 10x)\n", jq / ours, jq_cpu / ours_cpu
  printf "peak RSS: %.1f MB = %.2fx the file size\n", rss / 1024, rss * 1024 / bytes
}'
echo "steps of one verification:"
"$bench" phases "$manifest" "$key"
