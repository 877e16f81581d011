#!/usr/bin/env bash
# Builds and runs every test: the normal build and its tests, the Debian package and its checks,
# then the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of
# every fuzzer. Prints the time of each step.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

step() {
    local name=$1 start=$SECONDS
    shift
    "$@"
    echo "== $name: $((SECONDS - start)) s"
}

step "build" "$top/scripts/setup.sh" "$top/build"
step "tests" ctest --test-dir "$top/build" --output-on-failure -j"$jobs"
step "package" "$top/scripts/package.sh" "$top/build"
step "package checks" "$top/tests/install/package_check.sh" "$top/build"

step "sanitizer build" "$top/scripts/setup.sh" "$top/build-asan" -DQUORVALIX_SANITIZE=ON -DQUORVALIX_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=Debug
step "sanitizer tests" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$top/build-asan" --output-on-failure -j"$jobs"

step "fuzzers" "$top/scripts/fuzz.sh" "${QUORVALIX_FUZZ_SECONDS:-5}"
