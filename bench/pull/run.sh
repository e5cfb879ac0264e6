#!/bin/sh
# Builds the pull benchmark (with tessaline and tessaline-pack) in release mode and runs it: a
# signed 2,000-file, 200 MB image served by a local nginx, pulled by tessaline and fetched by curl
# plus sha256sum, with the ratio of the medians.
#   BUILD=<build dir>  DATA=<data dir on a disk>  RUNS=<count>
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$repo/build/pull-release}
data=${DATA:-/var/tmp/tessaline-pull-bench}
runs=${RUNS:-5}

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" pull_bench >/dev/null
"$build/bench/pull/pull_bench" --dir "$data" --runs "$runs"
