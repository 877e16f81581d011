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

# The demonstration's key files are the test keys of tests/data (test data, never real keys),
# copied into a private folder that lives as long as this script: the access keys, shared by the
# simulator and the window, and the key with which the simulator checks the carried sample image.
demo=$(mktemp -d "${TMPDIR:-/tmp}/quorvalix-demo.XXXXXX")
install -m 600 "$top/tests/data/pirox-access-keys.json" "$demo/access-keys.json"
install -m 600 "$top/tests/data/firmware-test-key.json" "$demo/firmware-key.json"
log="$demo/pirox-sim.log"

# The simulator hears searches only on the loopback broadcast address and binds its links to
# 127.0.0.1 (free ports), so it hears nothing from (and answers nothing to) the network. Every
# target serves its own datagram and stream links on ports of its own, with its own lane and
# state: a lane or a brightness set on one row leaves the others as they were. While a relay runs
# on a target (quorvalix-cli, or "@K relay 1" on the simulator's standard input), it fires a shot
# a second.
"$build/tools/pirox-sim" --bind 127.0.0.1 --discovery-bind "$scope" --port 5002 --tcp-port 0 --udp-port 0 \
    --count "$count" --serial 01020A0BFFFFFFFF --lane 1 --hw 1 --fw 7 --shoot-every 1000 \
    --keys "$demo/access-keys.json" --firmware-key "$demo/firmware-key.json" --log "$log" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -rf "$demo"' EXIT
# Ready when it has logged that it listens.
for _ in $(seq 50); do grep -q '"listening"' "$log" 2>/dev/null && break; sleep 0.1; done
echo "pirox-sim: $count simulated targets on $scope:5002, each on its own ports (log: $log)"
# Each target's ports, from the "links" of the simulator's first log line.
grep -o '"target":[0-9]*,"serial":"[0-9A-F]*","lane":[0-9]*,"fw":[0-9]*,"tcp":[0-9]*,"udp":[0-9]*' "$log" |
    sed 's/"//g; s/,/  /g; s/:/ /g; s/^/  /' || true

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    echo "No display (DISPLAY is not set): the window cannot open here."
    echo "The same search from the command line:"
    echo "  quorvalix-cli discover --broadcast $scope"
    "$build/tools/quorvalix-cli" discover --broadcast "$scope" --seconds 3
    exit 0
fi
echo "Select a row (datagram link, Поморгать), press Подключиться (stream link: lane and brightness"
echo "with Enter, Обновить sends the carried sample firmware)."
"$build/app/quorvalix" --broadcast "$scope" --keys "$demo/access-keys.json"
