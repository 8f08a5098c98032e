#!/usr/bin/env bash
# Builds the server and the benchmark in the release preset and measures parcelwick's D-Bus
# calls: the benchmark starts its own dbus-daemon and a headless parcelwick whose data folder
# is on the disk under build/release, never on the developer's session bus or a tmpfs.
# Prints a markdown table for the README on standard output (progress on standard error) and
# keeps a copy in the run folder.
#
#   bench/run-dbus-bench.sh [--seconds N] [--rounds N] [--clients N] [--rows N] ...
#
# Arguments go to parcelwick-bench-dbus (see its --help). RUN_FOLDER overrides where the run's
# data folder and logs go (default build/release/bench-run); it is emptied first.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
run_folder=${RUN_FOLDER:-$build/bench-run}

cd "$root"
source "$root/bench/common.sh"
build_release "$build" parcelwick parcelwick-send parcelwick-bench-dbus

command -v dbus-daemon >/dev/null || { echo "dbus-daemon is not installed" >&2; exit 1; }

fresh_run_folder "$run_folder"

"$build/bin/parcelwick-bench-dbus" --server "$build/bin/parcelwick" --run-folder "$run_folder" "$@" \
    | tee "$run_folder/results.md"
