#!/usr/bin/env bash
# Installs what is missing, builds, and starts Parcelwick: with a desktop when there is a display,
# headless otherwise, on the session bus (a private one is started when there is none).
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh release
bin="$PWD/build/release/bin"

if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
    exec "$bin/parcelwick" "$@"
fi

# No session bus: start a private one for Parcelwick and say how other shells reach it.
exec dbus-run-session -- bash -c '
cat <<INFO
No D-Bus session bus was running, so Parcelwick runs on a private one. In another shell:
  export DBUS_SESSION_BUS_ADDRESS='"'"'$DBUS_SESSION_BUS_ADDRESS'"'"'
  '"$bin"'/parcelwick-send mail someone@example.com "Hello" "<p>Queued from the shell</p>"
INFO
exec "$0" "$@"' "$bin/parcelwick" "$@"
