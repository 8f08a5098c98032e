#!/usr/bin/env bash
# Installs what is missing (Debian 12, apt-get) and builds one preset of Parcelwick.
# Usage: tools/setup.sh PRESET   (release or dev)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}

mapfile -t wanted < <(grep -v -e '^#' -e '^$' packaging/apt-packages.txt)
tools/apt-install.sh "${wanted[@]}"

cmake --preset "$preset" -G Ninja >/dev/null
cmake --build --preset "$preset"
