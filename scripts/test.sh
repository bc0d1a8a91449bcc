#!/bin/bash
# Builds everything and runs every test under Wine, in this tree's own Wine prefix.
set -euo pipefail
source "$(dirname "$0")/common.sh"
trap stop_wine EXIT

configure_build
# The tree's Wine prefixes are copies of one whose creation (wineboot -i) runs
# mostly on one core for seconds: it is made while the build runs.
"$BUILD_DIR/wine-run.sh" cmd /c exit </dev/null >/dev/null &
prefix_job=$!
cmake --build "$BUILD_DIR" -j"$(nproc)"
wait "$prefix_job" || { echo "test.sh: creating the Wine prefix ($BUILD_DIR/wine-run.sh) failed" >&2; exit 1; }
# Most cases wait on Wine (the edge's 2 s start, service starts and stops), so
# three times as many run at once as there are cores.
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(( $(nproc) * 3 ))" "$@"
