#!/usr/bin/env bash
# Builds the Debian package build/quorvalix_VERSION_ARCH.deb from the build tree (configured and
# built by scripts/setup.sh first when it does not exist yet) and prints its path.
# Usage: scripts/package.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}

[[ -f "$build/CMakeCache.txt" ]] || "$top/scripts/setup.sh" "$build"
# Only what the package holds; the tests and benchmarks need not be built for it.
cmake --build "$build" --target quorvalix quorvalix-cli pirox-sim quorvalix_dist_files quorvalix_man \
    quorvalix_lrelease
rm -f "$build"/quorvalix_*.deb
(cd "$build" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
ls "$build"/quorvalix_*.deb
