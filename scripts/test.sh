#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, then a short run of every fuzzer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

"$top/scripts/setup.sh" "$top/build"
ctest --test-dir "$top/build" --output-on-failure -j"$(nproc)"

"$top/scripts/setup.sh" "$top/build-asan" -DQUORVALIX_SANITIZE=ON -DQUORVALIX_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$top/build-asan" --output-on-failure -j"$(nproc)"

"$top/scripts/fuzz.sh" "${QUORVALIX_FUZZ_SECONDS:-5}"
