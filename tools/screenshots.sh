#!/usr/bin/env bash
# Pictures of the program's windows for review: starts a virtual X server, opens each window with
# sample settings in the real Fusion style, and saves docs/screenshots/<window>.png. Fails when a
# window does not appear. Installs the X server (Debian package xvfb) when it is missing.
# Usage: tools/screenshots.sh [PRESET]   (dev or release; default dev)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}

tools/apt-install.sh xvfb fonts-dejavu-core

cmake --preset "$preset" -G Ninja >/dev/null
cmake --build --preset "$preset" --target parcelwick-screenshots
shots="$PWD/build/$preset/bin/parcelwick-screenshots"

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to descriptor 3 once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not report its display" >&2; exit 1; }
display=":$(head -n1 "$work/display")"

# A home of its own, so no desktop settings or icon theme of the user change the pictures;
# leak reports of the sanitizer build would only be about the X and font libraries.
env -i PATH="$PATH" LANG=C.UTF-8 HOME="$work" DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work" \
    ASAN_OPTIONS=detect_leaks=0 "$shots" docs/screenshots
