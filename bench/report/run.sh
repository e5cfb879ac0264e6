#!/bin/sh
# Builds the report benchmark (with tessaline) in release mode and runs it: a live compliance
# report of 10,000 images from the loopback ledger in each format, against the same ledger
# requests made bare by the client.
#   BUILD=<build dir>  IMAGES=<count>  RUNS=<count>
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$repo/build/report-release}
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALINE_BENCH=ON \
  -DTESSALINE_FUZZ=OFF >/dev/null
nice ninja -C "$build" -j4 report_bench >/dev/null
"$build/bench/report/report_bench" --images "${IMAGES:-10000}" --runs "${RUNS:-3}"
