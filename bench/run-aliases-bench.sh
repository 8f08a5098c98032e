#!/usr/bin/env bash
# Builds the aliases benchmark in the release preset and times how the server resolves a
# message's recipients through the aliases file: a flat list of 50,000 addresses, the same with
# one local name in it (and a list of 100,000, to show the cost grows as the list does), 12 nested
# levels of 4 names, and one entry of 50,000 addresses. Prints a markdown table for the README on
# standard output (the build's progress on standard error).
#
#   bench/run-aliases-bench.sh [--rounds N]
#
# BUILD_DIR overrides the build folder (default build/release).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}

cd "$root"
source "$root/bench/common.sh"
build_release "$build" parcelwick-bench-aliases

"$build/bin/parcelwick-bench-aliases" "$@"
