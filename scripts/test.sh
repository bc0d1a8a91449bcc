#!/bin/bash
# Builds everything and runs every test under Wine, in this tree's own Wine prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD_DIR="${BUILD_DIR:-build}"
export VELKARN_WINEPREFIX="$PWD/$BUILD_DIR/wineprefix"

stop_wine() { WINEPREFIX="$VELKARN_WINEPREFIX" wineserver -k 2>/dev/null || true; WINEPREFIX="$VELKARN_WINEPREFIX" wineserver -w 2>/dev/null || true; }
trap stop_wine EXIT

cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" "$@"
