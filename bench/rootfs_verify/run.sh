#!/bin/sh
# Builds the root file system check benchmark in release mode and runs it on a 50,000-file,
# ~400 MB tree (written once under DATA, on a disk-backed file system).
#   BUILD=<build dir>  DATA=<data dir>  FILES=<count>  MB=<megabytes>  RUNS=<count>
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$repo/build/release}
data=${DATA:-/var/tmp/tessaline-rootfs-verify-bench}
CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$repo" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DTESSALINE_BENCH=ON >/dev/null
ninja -C "$build" rootfs_verify_bench >/dev/null
"$build/bench/rootfs_verify/rootfs_verify_bench" --dir "$data" --files "${FILES:-50000}" \
  --mb "${MB:-400}" --runs "${RUNS:-3}"
