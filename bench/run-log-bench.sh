#!/usr/bin/env bash
# Builds the log benchmark in the release preset and times the delivery log with its files on
# the disk (never a tmpfs): inserts with a million rows against an empty log, and the first
# screen of the view with a million rows against a thousand. Prints a markdown table for the
# README on standard output (progress on standard error) and keeps a copy in the run folder.
#
#   bench/run-log-bench.sh [--rows N] [--inserts N] [--rounds N]
#
# BUILD_DIR overrides the build folder (default build/release), RUN_FOLDER where the log files
# go (default <build folder>/log-bench-run); it is emptied first.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/release}
run_folder=${RUN_FOLDER:-$build/log-bench-run}

cd "$root"
source "$root/bench/common.sh"
build_release "$build" parcelwick-bench-log
fresh_run_folder "$run_folder"

"$build/bin/parcelwick-bench-log" --run-folder "$run_folder/files" "$@" | tee "$run_folder/results.md"
