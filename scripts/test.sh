#!/bin/bash
# Builds everything and runs every test under Wine, in this tree's own Wine prefix.
set -euo pipefail
source "$(dirname "$0")/common.sh"
trap stop_wine EXIT

configure_build
cmake --build "$BUILD_DIR" -j"$(nproc)"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" "$@"
