#!/bin/sh
# Builds the VoriVev benchmark in release mode, generates the two 50,000-file images once (in a
# CAS on a disk-backed file system), and prints the three ratios and the copy-method comparison.
#   BUILD=<build dir>  DATA=<data dir>  FILES=<count>  RUNS=<count>
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$repo/build/vorivev-release}
data=${DATA:-/var/tmp/tessaline-vorivev-bench}
files=${FILES:-50000}
runs=${RUNS:-5}

mkdir -p "$data"
fstype=$(stat -f -c %T "$data")
if [ "$fstype" = tmpfs ] || [ "$fstype" = ramfs ]; then
  echo "run.sh: $data is on $fstype; choose a disk-backed DATA directory" >&2
  exit 1
fi

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" vorivev_bench >/dev/null

if [ ! -f "$data/mixed.json" ] || [ "$(cat "$data/.files" 2>/dev/null)" != "$files" ]; then
  rm -rf "$data/cas" "$data/vorivev" "$data/links.json" "$data/mixed.json"
  "$build/bench/vorivev/vorivev_bench" generate --dir "$data" --files "$files"
  echo "$files" >"$data/.files"
fi
echo "data on $fstype at $data"
"$build/bench/vorivev/vorivev_bench" run --dir "$data" --runs "$runs"
