#!/bin/sh
# Builds the verification benchmark in release mode, generates a 100,000-file manifest once (with
# the manifest decoding benchmark's generator) and signs it with one Ed25519 key, then times whole
# processes with hyperfine: the node's whole verification (read, decode, validate, canonicalize,
# hash, verify) against `jq -S -c . manifest.json > /dev/null`, which sorts and re-serialises the
# same document. Prints the ratio, the peak resident size of the verifying process and the time
# of each step.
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

mean() { jq -r --arg n "$1" '.results[] | select(.command == $n) | .mean' "$results"; }
ours=$(mean tessaline)
jq_mean=$(mean jq)

rss_kb=$(/usr/bin/time -v "$bench" verify "$manifest" "$key" 2>&1 >/dev/null |
  awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')

awk -v ours="$ours" -v jq="$jq_mean" -v rss="$rss_kb" -v bytes="$bytes" 'BEGIN {
  printf "whole verification (tessaline): %8.1f ms\n", ours * 1000
  printf "jq -S -c .:                     %8.1f ms\n", jq * 1000
  printf "ratio vs jq: %.1fx faster (goal: at least 10x)\n", jq / ours
  printf "peak RSS: %.1f MB = %.2fx the file size\n", rss / 1024, rss * 1024 / bytes
}'
echo "steps of one verification:"
"$bench" phases "$manifest" "$key"
