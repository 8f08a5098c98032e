#!/usr/bin/env bash
# Installs those of the Debian packages named as arguments that are not installed yet (apt-get;
# through sudo when not root). Does nothing when all are there. When another package manager
# holds apt's locks (unattended-upgrades at boot, an apt in another shell), it says so and waits
# for it, up to APT_LOCK_WAIT seconds (default 1800), instead of failing.
set -euo pipefail
missing=()
for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -gt 0 ] || exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
wait_limit=${APT_LOCK_WAIT:-1800}
output=$(mktemp)
trap 'rm -f "$output"' EXIT

# apt-get with its arguments; while the failure is a lock another process holds, waits and tries
# again. apt-get waits for dpkg's lock itself (DPkg::Lock::Timeout) but not for the lists' lock.
apt_get() {
    local started=$SECONDS said=""
    while :; do
        local status=0
        if [ -z "$said" ]; then
            $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$wait_limit" "$@" 2>&1 |
                tee "$output" || status=${PIPESTATUS[0]}
        else # while waiting, the same lock error is not repeated every few seconds
            $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$wait_limit" "$@" \
                >"$output" 2>&1 || status=$?
        fi
        if ! grep -qE 'Could not get lock|Unable to (acquire|lock)' "$output"; then
            [ -z "$said" ] || cat "$output"
            return "$status"
        fi
        [ "$status" -ne 0 ] || return 0
        if [ $((SECONDS - started)) -ge "$wait_limit" ]; then
            echo "apt-install: another package manager still holds apt's lock after ${wait_limit} s; try again when it has ended" >&2
            return "$status"
        fi
        if [ -z "$said" ]; then
            echo "apt-install: another package manager (above) holds apt's lock; waiting for it to end (at most ${wait_limit} s)" >&2
            said=1
        fi
        sleep 5
    done
}

echo "Installing: ${missing[*]}"
apt_get update -q
apt_get install -y -q --no-install-recommends "${missing[@]}"
