#!/usr/bin/env bash
# Runs every fuzz target (or the ones named) for the given time with ASan and UBSan, built with
# clang in build/fuzz (the fuzz preset). New inputs go to build/fuzz/corpus/<target>, beside the
# committed seeds in fuzz/corpus/<target>; an input that makes a target fail is written to
# build/fuzz/crashes/<target>/. Commit such an input to fuzz/crashes/<target>/ with its fix:
# the ordinary test suite replays that folder (ctest -R fuzz_replay).
#
#   bench/run-fuzz.sh [seconds per target, default 60] [target...]
#
# Targets: ini_file decrypt_password queue_file json_answer address_list smtp_reply start_mode
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(ini_file decrypt_password queue_file json_answer address_list smtp_reply start_mode)

cd "$root"
if [ ! -f "$build/build.ninja" ]; then
    CC=clang cmake --preset fuzz -G Ninja >&2 || exit 1
fi
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}" >&2 || exit 1

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
failed=()
for target in "${targets[@]}"; do
    mkdir -p "$build/corpus/$target" "$build/crashes/$target"
    echo "== $target: ${seconds} s" >&2
    if ! "$build/bin/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/crashes/$target/" -print_final_stats=1 \
        "$build/corpus/$target" "$root/fuzz/corpus/$target" 2> "$build/$target.log"; then
        failed+=("$target")
        tail -n 40 "$build/$target.log" >&2
    fi
    grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$build/$target.log" | sed "s/^/  /" >&2
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "faults found in: ${failed[*]} (inputs in $build/crashes/)" >&2
    exit 1
fi
echo "no faults found" >&2
