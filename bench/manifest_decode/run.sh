#!/bin/sh
# Builds the manifest decoding benchmark in release mode and, for the manifest shapes of several
# producers (ours: the map form, sorted; indented: another tool's two-space indented map in
# insertion order without statistics; array: the list form), generates a 100,000-file manifest
# once and times whole processes with hyperfine: decoding and validating it as the node does,
# against `jq -c . manifest.json > /dev/null` on the same file. Prints the ratio by wall time and
# by CPU time (the fairer measure on a busy machine) for each shape and the slowest of them.
# Then the worst shape for memory: a manifest at the 50 MiB cap made of tiny entries, whose peak
# resident size while it is decoded and validated (alone, and with its signed payload as verification
# reads it) is given as a multiple of its size.
#   BUILD=<build dir>  DATA=<data dir>  FILES=<count>  RUNS=<count>  SHAPES="ours indented array"
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$repo/build/manifest-release}
data=${DATA:-/var/tmp/tessaline-manifest-bench}
files=${FILES:-100000}
runs=${RUNS:-10}
shapes=${SHAPES:-ours indented array}

for tool in hyperfine jq /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/bootstrap.sh)" >&2; exit 1; }
done

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" manifest_decode_bench >/dev/null
bench="$build/bench/manifest_decode/manifest_decode_bench"
mkdir -p "$data"

# Peak resident size in kB of a command.
peak_kb() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}

printf "load average %s on %d cores\n" "$(cut -d' ' -f1 /proc/loadavg)" "$(nproc)"
printf "%-10s %10s %10s %10s %10s %8s %8s %7s\n" shape bytes "ours ms" "jq ms" "ours cpu" "jq cpu" \
  "x wall" "x cpu"
summary="$data/summary-$files.txt"
: >"$summary"
for shape in $shapes; do
  manifest="$data/manifest-$shape-$files.json"
  [ -f "$manifest" ] || "$bench" generate "$manifest" "$files" --shape "$shape" >/dev/null
  results="$data/hyperfine-$shape-$files.json"
  hyperfine --warmup 2 --runs "$runs" --style none --export-json "$results" \
    -n tessaline "$bench decode $manifest" -n jq "jq -c . $manifest > /dev/null" >/dev/null
  jq -r --arg shape "$shape" --arg bytes "$(stat -c %s "$manifest")" '
    (.results[] | select(.command == "tessaline")) as $o |
    (.results[] | select(.command == "jq")) as $j |
    [$shape, $bytes, $o.mean * 1000, $j.mean * 1000, ($o.user + $o.system) * 1000,
     ($j.user + $j.system) * 1000, $j.mean / $o.mean, ($j.user + $j.system) / ($o.user + $o.system)]
    | @tsv' "$results" >>"$summary"
  tail -1 "$summary" | awk -F'\t' '{ printf "%-10s %10d %10.1f %10.1f %10.1f %10.1f %7.1fx %7.1fx\n", $1, $2, $3, $4, $5, $6, $7, $8 }'
done
sort -t "$(printf '\t')" -k8,8g "$summary" | head -1 | awk -F'\t' '{
  printf "slowest shape: %s, %.1fx faster than jq -c by wall time, %.1fx by cpu time (goal: at least 10x)\n", $1, $7, $8 }'

worst="$data/manifest-worst.json"
[ -f "$worst" ] || "$bench" generate-worst "$worst" >/dev/null
worst_bytes=$(stat -c %s "$worst")
typical="$data/manifest-ours-$files.json"
typical_bytes=$(stat -c %s "$typical")
# Decoding alone (cleanup, run) and decoding with the signed payload (verify, pull, create).
for mode in decode decode-signed; do
  worst_kb=$(peak_kb "$bench" $mode "$worst")
  typical_kb=$(peak_kb "$bench" $mode "$typical")
  awk -v mode=$mode -v wb="$worst_bytes" -v wk="$worst_kb" -v tb="$typical_bytes" -v tk="$typical_kb" 'BEGIN {
    printf "%s: peak RSS for the worst shape (%d bytes of tiny entries): %.1f MB = %.1fx its size (goal: at most 10x)\n", mode, wb, wk / 1024, wk * 1024 / wb
    printf "%s: peak RSS for our %d-byte manifest: %.1f MB = %.1fx its size\n", mode, tb, tk / 1024, tk * 1024 / tb
  }'
done
