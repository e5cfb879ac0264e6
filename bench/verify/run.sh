#!/bin/sh
# Builds the program and the verification benchmark in release mode; for the manifest shapes of
# several producers (see bench/manifest_decode) generates a 100,000-file manifest once and signs
# it with one Ed25519 key; then times whole processes with hyperfine: `tessaline verify` as an
# operator runs it (start-up, configuration and trust policy, read, decode, validate, canonicalize,
# hash, verify) against `jq -S -c . manifest.json > /dev/null`, which sorts and re-serialises the
# same document. Prints the ratios by wall time (what the operator waits for) and by CPU time for
# each shape and the slowest by wall time, the peak resident size of the verifying process and the
# steps of one verification of the slowest shape. From 4 MiB on, `tessaline verify` reads the
# manifest on two threads at once (decoding; the signed payload and its hash), so its CPU time is
# above its wall time; jq uses one.
#   BUILD=<build dir>  DATA=<data dir>  FILES=<count>  RUNS=<count>  SHAPES="ours indented array"
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$repo/build/verify-release}
data=${DATA:-/var/tmp/tessaline-verify-bench}
files=${FILES:-100000}
runs=${RUNS:-10}
shapes=${SHAPES:-ours indented array}

for tool in hyperfine jq /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/bootstrap.sh)" >&2; exit 1; }
done

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" tessaline verify_bench manifest_decode_bench >/dev/null
tessaline="$build/src/cli/tessaline"
[ -x "$tessaline" ] || tessaline=$(find "$build" -name tessaline -type f -perm -u+x | head -1)
bench="$build/bench/verify/verify_bench"
generator="$build/bench/manifest_decode/manifest_decode_bench"
mkdir -p "$data"

printf "load average %s on %d cores\n" "$(cut -d' ' -f1 /proc/loadavg)" "$(nproc)"
printf "%-10s %10s %10s %10s %10s %10s %7s %7s %9s\n" shape bytes "ours ms" "jq ms" "ours cpu" \
  "jq cpu" "x wall" "x cpu" "peak RSS"
summary="$data/summary-$files.txt"
: >"$summary"
for shape in $shapes; do
  unsigned="$data/manifest-$shape-$files.json"
  manifest="$data/manifest-$shape-$files-signed.json"
  key="$data/signer-$shape-$files.pub"
  home="$data/node-$shape"
  [ -f "$unsigned" ] || "$generator" generate "$unsigned" "$files" --shape "$shape" >/dev/null
  [ -f "$manifest" ] && [ -f "$key" ] || "$bench" sign "$unsigned" "$manifest" "$key" >/dev/null
  mkdir -p "$home"
  "$bench" setup "$home" "$key"
  verify="$tessaline --config $home/config.yaml verify $manifest"
  $verify >/dev/null || { echo "run.sh: $manifest does not verify" >&2; exit 1; }
  results="$data/hyperfine-$shape-$files.json"
  hyperfine --warmup 2 --runs "$runs" --style none --export-json "$results" \
    -n tessaline "$verify" -n jq "jq -S -c . $manifest > /dev/null" >/dev/null
  rss_kb=$(/usr/bin/time -v $verify 2>&1 >/dev/null |
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')
  jq -r --arg shape "$shape" --arg bytes "$(stat -c %s "$manifest")" --arg rss "$rss_kb" '
    (.results[] | select(.command == "tessaline")) as $o |
    (.results[] | select(.command == "jq")) as $j |
    [$shape, $bytes, $o.mean * 1000, $j.mean * 1000, ($o.user + $o.system) * 1000,
     ($j.user + $j.system) * 1000, $j.mean / $o.mean, ($j.user + $j.system) / ($o.user + $o.system),
     ($rss | tonumber) * 1024 / ($bytes | tonumber)]
    | @tsv' "$results" >>"$summary"
  tail -1 "$summary" | awk -F'\t' '{ printf "%-10s %10d %10.1f %10.1f %10.1f %10.1f %6.1fx %6.1fx %8.1fx\n", $1, $2, $3, $4, $5, $6, $7, $8, $9 }'
done
slowest=$(sort -t "$(printf '\t')" -k7,7g "$summary" | head -1)
echo "$slowest" | awk -F'\t' '{
  printf "slowest shape: %s, %.1fx faster than jq -S -c by wall time, %.1fx by cpu time (goal: at least 10x)\n", $1, $7, $8 }'
shape=$(echo "$slowest" | cut -f1)
echo "steps of one verification ($shape):"
"$bench" phases "$data/manifest-$shape-$files-signed.json" "$data/signer-$shape-$files.pub"
