#!/usr/bin/env bash
# The bash completion scripts, sourced as bash-completion sources them and called as bash calls
# them (COMP_WORDS, COMP_CWORD). parcelwick-send's message IDs come from a real Parcelwick on a
# private bus of this test, with two messages queued and none sent.
# Usage: completion_test.sh BIN_DIR COMPLETION_DIR
set -uo pipefail
bin=$1
completions=$2

work=$(mktemp -d)
bus_pid=""
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then
        kill -TERM "$server_pid" 2>/dev/null
        wait "$server_pid" 2>/dev/null
    fi
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

mkdir -p "$work/data"
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
exec {bus_out}< <(exec dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=1 --print-pid=1 2>"$work/bus.log")
read -r -u "$bus_out" address || { echo "the private bus did not start: $(cat "$work/bus.log")" >&2; exit 1; }
read -r -u "$bus_out" bus_pid
export DBUS_SESSION_BUS_ADDRESS=$address
# Whatever falls back to the machine's bus finds none: the test never reaches the real one.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus"
unset DISPLAY WAYLAND_DISPLAY PARCELWICK_BUS PARCELWICK_HOME
export LC_ALL=C # the order the offers are compared in
export PATH="$bin:$PATH"

# TimerInterval=0: Parcelwick never sends by itself, so what is queued stays queued.
printf '[MainTimer]\nTimerInterval=0\n' >"$work/data/parcelwick.ini"
PARCELWICK_HOME="$work/data" PARCELWICK_HEADLESS=1 parcelwick 2>"$work/server.log" &
server_pid=$!
gdbus wait --session --timeout 120 Parcelwick.MessageSender ||
    { echo "Parcelwick did not take its bus name: $(cat "$work/server.log")" >&2; exit 1; }
first=$(parcelwick-send --user mail ann@example.com "First" "<p>one</p>") || { echo "queueing failed" >&2; exit 1; }
second=$(parcelwick-send --user sms +48600100200 "Second") || { echo "queueing failed" >&2; exit 1; }

# complete FUNCTION WORD... : what FUNCTION offers for the last WORD, sorted, on one line.
complete_line() {
    local function=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

# expect WANTED FUNCTION WORD...
expect() {
    local wanted=$1
    shift
    local got
    got=$(complete_line "$@")
    [ "$got" = "$wanted" ] || fail "'${*:2}': offered [$got], expected [$wanted]"
}

for script in parcelwick-send parcelwick parcelwick-sendmail; do
    # shellcheck source=/dev/null
    source "$completions/$script" || fail "$script cannot be sourced"
done
complete -p parcelwick-send parcelwick parcelwick-sendmail >/dev/null || fail "a script registers no completion"

ids=$(printf '%s\n' "$first" "$second" | sort | tr '\n' ' ' | sed 's/ $//')
expect "delete log mail queue release sms status" _parcelwick_send parcelwick-send ""
expect "sms status" _parcelwick_send parcelwick-send s
expect "$ids" _parcelwick_send parcelwick-send status ""
expect "$ids" _parcelwick_send parcelwick-send --user release ""
expect "$ids" _parcelwick_send parcelwick-send delete --timeout 9 ""
expect "$second" _parcelwick_send parcelwick-send status "$second"
expect "" _parcelwick_send parcelwick-send status "$first" ""
expect "" _parcelwick_send parcelwick-send queue ""
expect "--errors --json --mail --sms -n" _parcelwick_send parcelwick-send log -
expect "--attach" _parcelwick_send parcelwick-send mail --at
expect "-" _parcelwick_send parcelwick-send mail --wait = 30 ann@example.com Subject ""
touch "$work/report.pdf"
expect "$work/report.pdf" _parcelwick_send parcelwick-send mail --attach "$work/rep"

# Without a Parcelwick to ask, no IDs and no noise.
got=$(DBUS_SESSION_BUS_ADDRESS="unix:path=$work/nobody" complete_line _parcelwick_send parcelwick-send status "" 2>&1)
[ -z "$got" ] || fail "without a bus: [$got]"

expect "--wait" _parcelwick_send parcelwick-send sms --w

# parcelwick's accounts: the named SMTP accounts come from the user's settings file (found as
# parcelwick finds its data folder); an invalid section name is none.
export XDG_DATA_HOME="$work/xdg"
mkdir -p "$XDG_DATA_HOME/parcelwick"
printf '[SMTP]\r\nSMTPHost=a\r\n[SMTP:office]\r\n [ smtp:Home ]\r\n[SMTP:bad name]\r\n[PROMOSMS]\r\n[SMTP:office]\r\n' \
    >"$XDG_DATA_HOME/parcelwick/parcelwick.ini"
accounts="promosms serwersms smtp smtp:Home smtp:office"
expect "--help --system --version /automation /embedding /oauth2login /regserver /regserverperuser /setpassword /test /unregserver /unregserverperuser" \
    _parcelwick parcelwick ""
expect "/test" _parcelwick parcelwick /te
expect "-test" _parcelwick parcelwick -te
expect "/regserver /regserverperuser" _parcelwick parcelwick /regs
expect "-oauth2login" _parcelwick parcelwick -oa
expect "$accounts" _parcelwick parcelwick /setpassword ""
expect "$accounts" _parcelwick parcelwick -TEST ""
expect "smtp:Home smtp:office" _parcelwick parcelwick /oauth2login ""
# bash splits "smtp:office" at the colon and replaces only what follows it.
expect "office" _parcelwick parcelwick /test smtp : o
expect "Home office" _parcelwick parcelwick /setpassword smtp :
expect "smtp:office" _parcelwick parcelwick /test smtp:o
expect "--system" _parcelwick parcelwick /SetPassword smtp ""
expect "--system" _parcelwick parcelwick /setpassword smtp : office ""
expect "" _parcelwick parcelwick /setpassword smtp --system ""
expect "--send --system" _parcelwick parcelwick /test smtp:office ""
expect "" _parcelwick parcelwick /test smtp --send ""
expect "--system --wait=" _parcelwick parcelwick /test promosms --send +48600100200 ""
expect "--wait=" _parcelwick parcelwick /test smtp --system --send = ann@example.org --w
expect "" _parcelwick parcelwick /test smtp --send ann@example.org --wait = 30 --system ""
expect "" _parcelwick parcelwick /regserver ""
PARCELWICK_HOME="$work/data" expect "promosms serwersms smtp" _parcelwick parcelwick /setpassword ""
expect "-bi -bm -bp" _parcelwick_sendmail parcelwick-sendmail -b
expect "" _parcelwick_sendmail parcelwick-sendmail -f ""

if [ "$failures" -ne 0 ]; then
    echo "$failures completion check(s) failed" >&2
    exit 1
fi
echo "completion: all checks passed"
