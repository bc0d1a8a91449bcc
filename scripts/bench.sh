#!/bin/bash
# Builds the benchmark if needed and runs it under Wine in this build tree's own
# prefix; prints the table. Extra arguments go to the benchmark (--quick).
# The prefix's wineserver is stopped at the end, and a service left behind by
# an interrupted run is removed first.
set -uo pipefail
source "$(dirname "$0")/common.sh" || exit 1

finish() {
  "$BUILD_DIR/wine-run.sh" sc stop TralvoVelkarn >/dev/null 2>&1
  "$BUILD_DIR/wine-run.sh" sc delete TralvoVelkarn >/dev/null 2>&1
  stop_wine
}
trap finish EXIT

configure_build || exit 1
cmake --build "$BUILD_DIR" -j2 --target velkarn_bench >/dev/null || exit 1
cd "$BUILD_DIR/bench" && ../wine-run.sh ./velkarn_bench.exe "$@"
