#!/usr/bin/env bash
# Demonstration on this machine only: builds the program, starts simulated targets on loopback,
# opens the window with discovery limited to the loopback broadcast address 127.255.255.255, and
# stops the simulator when the window closes. Nothing is sent beyond loopback.
# Without a display it shows the same result with `quorvalix-cli discover`.
# Usage: scripts/run.sh [number of targets, default 4]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVALIX_BUILD_DIR:-$top/build}
count=${1:-4}
scope=127.255.255.255

"$top/scripts/setup.sh" "$build"

# The simulator hears searches only on the loopback broadcast address and binds its links to
# 127.0.0.1, so it hears nothing from (and answers nothing to) the network.
log=$(mktemp -t pirox-sim.XXXXXX.log)
"$build/tools/pirox-sim" --bind 127.0.0.1 --discovery-bind "$scope" --port 5002 --count "$count" --serial 01020A0BFFFFFFFF \
    --lane 1 --hw 1 --fw 7 --log "$log" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
# Ready when it has logged that it listens.
for _ in $(seq 50); do grep -q '"listening"' "$log" 2>/dev/null && break; sleep 0.1; done
echo "pirox-sim: $count simulated targets on $scope:5002 (log: $log)"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    echo "No display (DISPLAY is not set): the window cannot open here."
    echo "The same search from the command line:"
    echo "  quorvalix-cli discover --broadcast $scope"
    "$build/tools/quorvalix-cli" discover --broadcast "$scope" --seconds 3
    exit 0
fi
"$build/app/quorvalix" --broadcast "$scope"
