#!/usr/bin/env bash
# End-to-end discovery over a real broadcast domain: two network namespaces joined by a veth pair
# (10.231.0.1/24 searching, 10.231.0.2/24 with the simulated targets). quorvalix-cli searches
# without a scope, so the finder reads the namespace's interface list and sends to the subnet
# broadcast 10.231.0.255 and to 255.255.255.255; both must reach the targets.
# Nothing leaves the two namespaces. Exit 77: skipped (not root, or no `ip netns`).
# Usage: netns_discovery.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: netns_discovery.sh BUILD_DIR}
sim=$build/tools/pirox-sim
cli=$build/tools/quorvalix-cli

if [[ $(id -u) -ne 0 ]]; then echo "SKIP: needs root"; exit 77; fi
if ! command -v ip >/dev/null || ! ip netns list >/dev/null 2>&1; then echo "SKIP: no ip netns"; exit 77; fi
for bin in "$sim" "$cli"; do [[ -x $bin ]] || { echo "missing $bin"; exit 1; }; done

suffix=$$
host=qvx-host-$suffix
targets=qvx-targets-$suffix
work=$(mktemp -d)
sim_pid=
cleanup() {
    local status=$?
    set +e
    if [[ -n $sim_pid ]]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
    fi
    ip netns del "$host" 2>/dev/null || true
    ip netns del "$targets" 2>/dev/null || true
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

ip netns add "$host"
ip netns add "$targets"
ip link add qvx-h-$suffix netns "$host" type veth peer name qvx-t-$suffix netns "$targets"
ip -n "$host" addr add 10.231.0.1/24 dev qvx-h-$suffix
ip -n "$targets" addr add 10.231.0.2/24 dev qvx-t-$suffix
for ns in "$host" "$targets"; do ip -n "$ns" link set lo up; done
ip -n "$host" link set qvx-h-$suffix up
ip -n "$targets" link set qvx-t-$suffix up
# A default route on the searching side, so that 255.255.255.255 has a way out.
ip -n "$host" route add default dev qvx-h-$suffix

serials=(01020A0BFFFFFFFF 0A0B0C0D01020304 1122334455667788)
sim_args=(--bind 0.0.0.0 --count 3 --lane 11 --fw 9 --log "$work/sim.log")
for s in "${serials[@]}"; do sim_args+=(--serial "$s"); done
ip netns exec "$targets" "$sim" "${sim_args[@]}" &
sim_pid=$!
for _ in $(seq 50); do grep -q '"listening"' "$work/sim.log" 2>/dev/null && break; sleep 0.1; done
grep -q '"listening"' "$work/sim.log" || { echo "FAIL: pirox-sim did not start"; exit 1; }

ip netns exec "$host" "$cli" discover --seconds 2.5 --json >"$work/found.json"
cat "$work/found.json"

fail=0
for s in "${serials[@]}"; do
    if ! grep -q "\"serial\": \"$s\"" "$work/found.json"; then echo "FAIL: $s not found"; fail=1; fi
done
grep -q '"ip": "10.231.0.2"' "$work/found.json" || { echo "FAIL: targets do not announce 10.231.0.2"; fail=1; }
# Both broadcast forms must have reached the targets.
for dest in 10.231.0.255 255.255.255.255; do
    if ! grep '"kind":"search"' "$work/sim.log" | grep -q "\"to\":\"$dest\""; then
        echo "FAIL: no search arrived through $dest"
        fail=1
    fi
done
# The answers went back by unicast to the searching host only.
if grep '"kind":"search"' "$work/sim.log" | grep -v -q '"from":"10.231.0.1:'; then
    echo "FAIL: a search came from elsewhere"
    fail=1
fi
cat "$work/sim.log"
[[ $fail -eq 0 ]] && echo "PASS: netns discovery"
exit $fail
