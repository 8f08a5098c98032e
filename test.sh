#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, AddressSanitizer and UBSan, and runs
# the whole test suite. Needs no desktop and no session bus: the tests start their own buses.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh dev
ctest --preset dev "$@"
