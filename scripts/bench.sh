#!/bin/bash
# Builds the benchmark if needed and runs it under Wine in this build tree's own
# prefix; prints the table. Extra arguments go to the benchmark (--quick).
# The prefix's wineserver is stopped at the end, and a service left behind by
# an interrupted run is removed first.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

BUILD_DIR="${BUILD_DIR:-build}"
export VELKARN_WINEPREFIX="$PWD/$BUILD_DIR/wineprefix"

finish() {
  "$BUILD_DIR/wine-run.sh" sc stop TralvoVelkarn >/dev/null 2>&1
  "$BUILD_DIR/wine-run.sh" sc delete TralvoVelkarn >/dev/null 2>&1
  WINEPREFIX="$VELKARN_WINEPREFIX" wineserver -k 2>/dev/null
  WINEPREFIX="$VELKARN_WINEPREFIX" wineserver -w 2>/dev/null
}
trap finish EXIT

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake --preset mingw-wine >/dev/null || exit 1
fi
cmake --build "$BUILD_DIR" -j2 --target velkarn_bench >/dev/null || exit 1
cd "$BUILD_DIR/bench" && ../wine-run.sh ./velkarn_bench.exe "$@"
