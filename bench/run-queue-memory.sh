#!/usr/bin/env bash
# Resident memory per queued byte: large raw messages queued through parcelwick-sendmail into a
# headless parcelwick with no channel; prints a markdown table.
#
#   bench/run-queue-memory.sh [--messages 40] [--bytes 5242880]
#
# BIN=<folder> takes parcelwick and parcelwick-sendmail from there; otherwise the release preset's
# are built first. RUN_FOLDER overrides the run folder (default build/queue-memory-run).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
run_folder=${RUN_FOLDER:-$root/build/queue-memory-run}

cd "$root"
source "$root/bench/common.sh"
if [ -z "${BIN:-}" ]; then
    build_release "$root/build/release" parcelwick parcelwick-sendmail
    BIN="$root/build/release/bin"
fi
command -v dbus-daemon >/dev/null || { echo "dbus-daemon is not installed" >&2; exit 1; }

fresh_run_folder "$run_folder"
/usr/bin/python3 "$root/bench/queue_memory.py" --bin "$BIN" --run-folder "$run_folder" "$@" \
    | tee "$run_folder/results.md"
exit "${PIPESTATUS[0]}"
