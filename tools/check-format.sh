#!/bin/sh
# Lists every C++ file that .clang-format would change; exit 1 when there is one.
# tools/check-format.sh --fix rewrites them instead.
set -eu
cd "$(dirname "$0")/.."
format=$(command -v clang-format || command -v clang-format-14 || true)
[ -n "$format" ] || { echo "clang-format is not installed (apt-get install clang-format)" >&2; exit 2; }
if [ "${1:-}" = --fix ]; then
    git ls-files -z '*.cpp' '*.h' | xargs -0 "$format" -i
else
    git ls-files -z '*.cpp' '*.h' | xargs -0 "$format" --dry-run -Werror
fi
