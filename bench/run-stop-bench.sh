#!/usr/bin/env bash
# Stop and start times with a large queue: 1 GiB of raw messages queued through parcelwick-sendmail
# into a headless parcelwick with no channel, then SIGTERM and a new start, three times; every start
# must find every message. Prints a markdown table; exit code 0 when nothing was missing and every
# end had exit code 0.
#
#   bench/run-stop-bench.sh [--total-mib 1024] [--message-kib 1024]
#
# BIN=<folder> takes parcelwick and parcelwick-sendmail from there; otherwise the release preset's
# are built first. RUN_FOLDER overrides the run folder (default build/stop-run); it is emptied
# first and must be on a disk, not tmpfs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
run_folder=${RUN_FOLDER:-$root/build/stop-run}

cd "$root"
source "$root/bench/common.sh"
if [ -z "${BIN:-}" ]; then
    build_release "$root/build/release" parcelwick parcelwick-sendmail
    BIN="$root/build/release/bin"
fi
command -v dbus-daemon >/dev/null || { echo "dbus-daemon is not installed" >&2; exit 1; }
command -v dbus-send >/dev/null || { echo "dbus-send is not installed" >&2; exit 1; }

fresh_run_folder "$run_folder"
/usr/bin/python3 "$root/bench/stop_time.py" --bin "$BIN" --run-folder "$run_folder" "$@" \
    | tee "$run_folder/results.md"
exit "${PIPESTATUS[0]}"
