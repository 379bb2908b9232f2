#!/usr/bin/env bash
# Builds every libFuzzer harness (tests/fuzz/fuzz_NAME.cpp) with clang and runs each
# for SECONDS over its seed corpus tests/fuzz/corpus/NAME/.
# Usage: scripts/fuzz.sh SECONDS [NAME...]
# New inputs go to build-fuzz/corpus/NAME/, crashes to build-fuzz/artifacts/NAME/;
# the seeds in the source tree are only read. Exit status 1 when a harness failed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: $0 SECONDS [NAME...]" >&2
    exit 2
fi
shift

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DPENDULARK_FUZZ=ON -DPENDULARK_TESTS=OFF -DPENDULARK_BENCH=OFF \
    -DPENDULARK_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    for src in tests/fuzz/fuzz_*.cpp; do
        n=$(basename "$src" .cpp)
        names+=("${n#fuzz_}")
    done
fi
targets=()
for n in "${names[@]}"; do targets+=("fuzz_$n"); done
cmake --build "$build" -j6 --target "${targets[@]}"

failed=()
for n in "${names[@]}"; do
    seeds=tests/fuzz/corpus/$n
    work=$build/corpus/$n
    artifacts=$build/artifacts/$n/
    scratch=$build/scratch/$n
    rm -rf "$scratch"
    mkdir -p "$work" "$artifacts" "$seeds" "$scratch"
    echo "== fuzz_$n: ${seconds}s over $seeds"
    if ! PENDULARK_FUZZ_DIR=$(realpath "$scratch") ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/tests/fuzz/fuzz_$n" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "$seeds" \
            >"$build/fuzz_$n.log" 2>&1; then
        failed+=("$n")
        tail -n 60 "$build/fuzz_$n.log" >&2
    fi
    rm -rf "$scratch"
    grep -E '^stat::(number_of_executed_units|peak_rss_mb|new_units_added)' "$build/fuzz_$n.log" | tr '\n' ' '
    echo
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: failed: ${failed[*]} (inputs in $build/artifacts/)" >&2
    exit 1
fi
echo "fuzz: ${#names[@]} harnesses ran ${seconds}s each without a finding"
