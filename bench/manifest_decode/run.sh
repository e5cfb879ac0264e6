#!/bin/sh
# Builds the manifest decoding benchmark in release mode, generates a 100,000-file manifest once,
# and times whole processes with hyperfine: decoding and validating it as the node does, against
# `jq -c . manifest.json > /dev/null` on the same file, and against a plain RapidJSON parse of the
# same bytes. Prints the ratios by wall time and by CPU time (the fairer measure on a busy machine),
# and the peak resident size of the decoding process. A second run of the decoder with glibc's
# own heap on transparent huge pages (a tunable) compares that with the decoder's own handling of
# huge pages.
#   BUILD=<build dir>  DATA=<data dir>  FILES=<count>  RUNS=<count>  FORM=map|array
set -eu
NPROC=$(nproc)
export NPROC
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$repo/build/manifest-release}
data=${DATA:-/var/tmp/tessaline-manifest-bench}
files=${FILES:-100000}
runs=${RUNS:-10}
form=${FORM:-map}

for tool in hyperfine jq /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/bootstrap.sh)" >&2; exit 1; }
done

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" manifest_decode_bench >/dev/null
bench="$build/bench/manifest_decode/manifest_decode_bench"

mkdir -p "$data"
manifest="$data/manifest-$form-$files.json"
if [ ! -f "$manifest" ]; then
  if [ "$form" = array ]; then
    "$bench" generate "$manifest" "$files" --array
  else
    "$bench" generate "$manifest" "$files"
  fi
fi
bytes=$(stat -c %s "$manifest")
echo "manifest: $manifest ($files files, $bytes bytes, $form form)"

results="$data/hyperfine-$form-$files.json"
hyperfine --warmup 2 --runs "$runs" --style basic --export-json "$results" \
  -n tessaline "$bench decode $manifest" \
  -n tessaline-thp "env GLIBC_TUNABLES=glibc.malloc.hugetlb=1 $bench decode $manifest" \
  -n jq "jq -c . $manifest > /dev/null" \
  -n rapidjson-sax "$bench rapidjson-sax $manifest" \
  -n rapidjson-dom "$bench rapidjson-dom $manifest" >/dev/null

# Wall time (mean) and CPU time (user + system, mean) of one command.
wall() { jq -r --arg n "$1" '.results[] | select(.command == $n) | .mean' "$results"; }
cpu() { jq -r --arg n "$1" '.results[] | select(.command == $n) | .user + .system' "$results"; }

rss_kb=$(/usr/bin/time -v "$bench" decode "$manifest" 2>&1 >/dev/null |
  awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')

awk -v ours="$(wall tessaline)" -v thp="$(wall tessaline-thp)" -v jq="$(wall jq)" \
  -v sax="$(wall rapidjson-sax)" -v dom="$(wall rapidjson-dom)" \
  -v ours_cpu="$(cpu tessaline)" -v thp_cpu="$(cpu tessaline-thp)" -v jq_cpu="$(cpu jq)" \
  -v sax_cpu="$(cpu rapidjson-sax)" -v dom_cpu="$(cpu rapidjson-dom)" \
  -v rss="$rss_kb" -v bytes="$bytes" -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
  printf "load average %s on %d cores\n", load, 0 + ENVIRON["NPROC"]
  printf "%-36s %10s %10s\n", "", "wall ms", "cpu ms"
  printf "%-36s %10.1f %10.1f\n", "decode+validate (tessaline)", ours * 1000, ours_cpu * 1000
  printf "%-36s %10.1f %10.1f\n", "  same, heap on huge pages", thp * 1000, thp_cpu * 1000
  printf "%-36s %10.1f %10.1f\n", "jq -c .", jq * 1000, jq_cpu * 1000
  printf "%-36s %10.1f %10.1f\n", "rapidjson SAX parse only", sax * 1000, sax_cpu * 1000
  printf "%-36s %10.1f %10.1f\n", "rapidjson DOM parse only", dom * 1000, dom_cpu * 1000
  printf "ratio vs jq: %.1fx faster by wall time, %.1fx by cpu time (goal: at least 10x)\n", jq / ours, jq_cpu / ours_cpu
  printf "  with the heap on huge pages: %.1fx by wall time, %.1fx by cpu time\n", jq / thp, jq_cpu / thp_cpu
  printf "vs a plain RapidJSON SAX parse: %.2fx its wall time, %.2fx its cpu time\n", ours / sax, ours_cpu / sax_cpu
  printf "peak RSS: %.1f MB = %.2fx the file size (goal: under 10x)\n", rss / 1024, rss * 1024 / bytes
}'
