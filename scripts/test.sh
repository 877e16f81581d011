#!/usr/bin/env bash
# Builds and runs every test: the normal build, its tests and a short soak, the Debian package
# and its checks, then the same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# the suites that use threads under ThreadSanitizer, then a short run of every fuzzer. Prints
# the time of each step.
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
# 20 updates under random simulator faults (the full soak is 200: quorvalix-soak --runs 200).
step "soak" "$top/build/tools/quorvalix-soak" --runs 20
step "package" "$top/scripts/package.sh" "$top/build"
step "package checks" "$top/tests/install/package_check.sh" "$top/build"

step "sanitizer build" "$top/scripts/setup.sh" "$top/build-asan" -DQUORVALIX_SANITIZE=ON -DQUORVALIX_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=Debug
step "sanitizer tests" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$top/build-asan" --output-on-failure -j"$jobs"

# The suites whose code runs threads: datagram receive threads, the USB worker and its readers,
# one thread per target in an update, one per lane of a range, the window that drives them, and
# the spectator board fed from the range. Reports in our own code fail the test (exit code 66);
# the suppressions cover races inside Qt and glib only.
tsan_suites=(net devices pirox update usb app range board)
tsan_build() {
    export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache} CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
    cmake -S "$top" -B "$top/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVALIX_TSAN=ON \
        -DQUORVALIX_BENCH=OFF >/dev/null
    cmake --build "$top/build-tsan" --parallel "$jobs" --target "${tsan_suites[@]/#/test_}" pirox-sim quorvalix-cli quorvalix
}
step "thread sanitizer build" tsan_build
# die_after_fork=0: the suites start pirox-sim and the command line as child processes.
step "thread sanitizer tests" env TSAN_OPTIONS="suppressions=$top/scripts/tsan.supp second_deadlock_stack=1 exitcode=66 die_after_fork=0" \
    ctest --test-dir "$top/build-tsan" --output-on-failure -j"$jobs" -L "^($(IFS='|'; echo "${tsan_suites[*]}"))\$"

step "fuzzers" "$top/scripts/fuzz.sh" "${QUORVALIX_FUZZ_SECONDS:-5}"
