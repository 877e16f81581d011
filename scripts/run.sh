#!/usr/bin/env bash
# Builds the program and runs it.
#
#   scripts/run.sh            demonstration on this machine, no targets needed: pirox-sim runs
#                             simulated targets on loopback (datagram and stream links, discovery
#                             answers) and the window searches on loopback only
#   scripts/run.sh ARGS...    the program alone with these arguments, for real targets
#                             (e.g. --keys FILE, --broadcast ADDR; see --help)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" "$top/build"
app="$top/build/app/quorvalix"
(($#)) && exec "$app" "$@"

# The demonstration's key files are the test keys of tests/data (test data, never real keys),
# copied into a private folder that lives as long as this script.
demo=$(mktemp -d "${TMPDIR:-/tmp}/quorvalix-demo.XXXXXX")
sim_pid=
cleanup() {
    if [[ -n "$sim_pid" ]]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    rm -rf "$demo"
}
trap cleanup EXIT
install -m 600 "$top/tests/data/pirox-access-keys.json" "$demo/access-keys.json"
install -m 600 "$top/tests/data/firmware-test-key.json" "$demo/firmware-key.json"

# Three targets share one simulated device on 127.0.0.1; the discovery socket is bound to the
# loopback broadcast address, so only searches on this machine are heard and answered.
"$top/build/tools/pirox-sim" --bind 127.0.0.1 --tcp-port 0 --udp-port 0 --port 5002 --discovery-bind 127.255.255.255 \
    --count 3 --lane 1 --fw 6 --keys "$demo/access-keys.json" --firmware-key "$demo/firmware-key.json" \
    >"$demo/pirox-sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do
    grep -q '"listening"' "$demo/pirox-sim.log" 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$demo/pirox-sim.log" >&2; exit 1; }
    sleep 0.1
done
echo "pirox-sim: $(head -n 1 "$demo/pirox-sim.log")"
echo "Select a row (datagram link, Blink), press Подключиться (stream link: lane, brightness, update)."
"$app" --broadcast 127.255.255.255 --keys "$demo/access-keys.json"
