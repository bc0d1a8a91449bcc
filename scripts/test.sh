#!/bin/bash
# Builds everything and runs every test under Wine, in this tree's own Wine prefix.
set -euo pipefail
source "$(dirname "$0")/common.sh"
trap stop_wine EXIT

configure_build
cmake --build "$BUILD_DIR" -j"$(nproc)"
# Most cases wait on Wine (the edge's 2 s start, service starts and stops), so
# twice as many run at once as there are cores.
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(( $(nproc) * 2 ))" "$@"
