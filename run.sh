#!/usr/bin/env bash
# Installs what is missing, builds the three programs (release), and starts Parcelwick: with a
# desktop when there is a display, headless otherwise, on the session bus (a private one is
# started when there is none). Arguments go to parcelwick.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh release parcelwick parcelwick-send parcelwick-enroller
bin="$PWD/build/release/bin"

cat >&2 <<INFO
Built: $bin/parcelwick, parcelwick-send and parcelwick-enroller.
Settings: parcelwick.ini in the data folder named below; after editing it, apply it with
  pkill -HUP -x parcelwick        (a password: $bin/parcelwick /setpassword smtp)
INFO

if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
    cat >&2 <<INFO
Queue a mail from another shell:
  $bin/parcelwick-send mail someone@example.com "Hello" "<p>Queued from the shell</p>"
INFO
    exec "$bin/parcelwick" "$@"
fi

# No session bus: start a private one for Parcelwick and say how other shells reach it.
exec dbus-run-session -- bash -c '
cat >&2 <<INFO
No D-Bus session bus was running, so Parcelwick runs on a private one. In another shell:
  export DBUS_SESSION_BUS_ADDRESS='"'"'$DBUS_SESSION_BUS_ADDRESS'"'"'
  '"$bin"'/parcelwick-send mail someone@example.com "Hello" "<p>Queued from the shell</p>"
INFO
exec "$0" "$@"' "$bin/parcelwick" "$@"
