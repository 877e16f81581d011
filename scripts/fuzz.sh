#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a few seconds (default 5).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-5}
build=$top/build-fuzz

CC=clang CXX=clang++ "$top/scripts/setup.sh" "$build" -DQUORVALIX_FUZZ=ON -DQUORVALIX_TESTS=OFF \
    -DQUORVALIX_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

shopt -s nullglob
ran=0
for fuzzer in "$build"/fuzz/fuzz_*; do
    [[ -f "$fuzzer" && -x "$fuzzer" ]] || continue  # skips the *_autogen folders
    name=$(basename "$fuzzer")
    corpus=$build/corpus/$name
    mkdir -p "$corpus"
    seeds=()
    [[ -d "$top/fuzz/seeds/${name#fuzz_}" ]] && seeds=("$top/fuzz/seeds/${name#fuzz_}")
    echo "== $name (${seconds}s)"
    "$fuzzer" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$build/" "$corpus" "${seeds[@]}" 2>"$build/$name.log" \
        || { tail -50 "$build/$name.log"; echo "$name failed"; exit 1; }
    ran=$((ran + 1))
done
echo "fuzzers run: $ran"
