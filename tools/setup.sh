#!/usr/bin/env bash
# Installs what is missing (Debian 12, apt-get) and builds one preset of Parcelwick.
# Usage: tools/setup.sh PRESET   (release or dev)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}

mapfile -t wanted < <(grep -v -e '^#' -e '^$' packaging/apt-packages.txt)
missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake --preset "$preset" -G Ninja >/dev/null
cmake --build --preset "$preset"
