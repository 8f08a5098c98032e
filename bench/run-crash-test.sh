#!/usr/bin/env bash
# Crash test: several clients queue messages over a private D-Bus while parcelwick is killed
# with SIGKILL at random moments and started again; every acknowledged message must be in the
# queue exactly once at the end. Prints a markdown table; exit code 0 when nothing was lost or
# duplicated.
#
#   bench/run-crash-test.sh [--messages 10000] [--clients 4] [--min-life 0.2] [--max-life 3] [--seed N]
#
# PARCELWICK=<binary> tests that program (e.g. build/dev/bin/parcelwick, with the sanitizers);
# otherwise the release preset's is built first. RUN_FOLDER overrides the data folder's parent
# (default build/crash-run); it is emptied first and must be on a disk, not tmpfs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
run_folder=${RUN_FOLDER:-$root/build/crash-run}

cd "$root"
source "$root/bench/common.sh"
if [ -z "${PARCELWICK:-}" ]; then
    build_release "$root/build/release" parcelwick
    PARCELWICK="$root/build/release/bin/parcelwick"
fi
command -v dbus-daemon >/dev/null || { echo "dbus-daemon is not installed" >&2; exit 1; }
command -v dbus-send >/dev/null || { echo "dbus-send is not installed" >&2; exit 1; }

fresh_run_folder "$run_folder"
/usr/bin/python3 "$root/bench/crash_test.py" --server "$PARCELWICK" --run-folder "$run_folder" "$@" \
    | tee "$run_folder/results.md"
exit "${PIPESTATUS[0]}"
