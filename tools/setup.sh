#!/usr/bin/env bash
# Installs what is missing (Debian 12, apt-get) and builds one preset of Parcelwick: everything,
# or only the targets named after the preset.
# Usage: tools/setup.sh PRESET [TARGET...]   (PRESET: release or dev)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
shift || true

mapfile -t wanted < <(grep -v -e '^#' -e '^$' packaging/apt-packages.txt)
tools/apt-install.sh "${wanted[@]}"

cmake --preset "$preset" -G Ninja >/dev/null
if [ $# -gt 0 ]; then
    cmake --build --preset "$preset" --target "$@"
else
    cmake --build --preset "$preset"
fi
