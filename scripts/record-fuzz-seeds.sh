#!/usr/bin/env bash
# Records the whole-device fuzzer's seeds (fuzz/seeds/pirox_device/) from pirox-sim on loopback,
# one input per simulator setting. Usage: scripts/record-fuzz-seeds.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
out=$top/fuzz/seeds/pirox_device
mkdir -p "$out"
work=$(mktemp -d)
trap 'kill "${sim:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

record() {
    local name=$1
    shift
    "$build/tools/pirox-sim" --bind 127.0.0.1 --port 0 --tcp-port 0 --udp-port 0 --log "$work/$name.log" "$@" \
        </dev/null &
    sim=$!
    for _ in $(seq 100); do
        grep -q '"listening"' "$work/$name.log" 2>/dev/null && break
        sleep 0.1
    done
    local port
    port=$(grep -o '"tcp":[0-9]*' "$work/$name.log" | head -1 | cut -d: -f2)
    "$build/tools/pirox-record" "$port" "$out/$name"
    kill "$sim"
    wait "$sim" 2>/dev/null || true
}

# Firmware 17 serves every request of the conversation; 3 refuses most of them.
record plain --fw 17
record session-shots --fw 17 --session-shots 6 --save-shots
record old-firmware --fw 3
record calibrated --fw 17 --calibration-points 4
record shots-pushed --fw 17 --shot-interval 5
