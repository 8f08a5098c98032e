#!/usr/bin/env bash
# Installs what is missing, builds the four programs (release), and starts Parcelwick: with a
# desktop when there is a display, headless otherwise, on the session bus (a private one is
# started when there is none). Arguments go to parcelwick.
set -euo pipefail
cd "$(dirname "$0")"
bin="$PWD/build/release/bin"

for argument in "$@"; do
    case "$argument" in
    --help | -h | -\? | /\?)
        cat <<INFO
Usage: ./run.sh [PARCELWICK ARGUMENT]...

Installs the Debian packages Parcelwick needs that are missing (apt-get, waiting while another
package manager holds its lock), builds parcelwick, parcelwick-send, parcelwick-sendmail and
parcelwick-enroller (release) into
  $bin
and their manual pages into $PWD/build/release/man, and starts parcelwick with the
arguments given: with its window when there is a display, headless otherwise, on your D-Bus
session bus (a private one, whose address it prints, when there is none). With --help it only says so and shows parcelwick's own switches; nothing is
installed, built or started.

INFO
        if [ -x "$bin/parcelwick" ]; then
            exec "$bin/parcelwick" --help
        fi
        echo "parcelwick is not built yet: ./run.sh builds it; then ./run.sh --help lists its switches."
        exit 0
        ;;
    esac
done

tools/setup.sh release parcelwick parcelwick-send parcelwick-sendmail parcelwick-enroller man

cat >&2 <<INFO
Built: $bin/parcelwick, parcelwick-send, parcelwick-sendmail and parcelwick-enroller,
and their manual pages (man -l $PWD/build/release/man/parcelwick.1).
The examples of the README call them by name; in each shell put them on your PATH once:
  export PATH="$bin:\$PATH"
Settings: parcelwick.ini in the data folder named below; after editing it, apply it with
  kill -HUP PID        (PID: the process number printed below; a password: parcelwick /setpassword smtp)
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
