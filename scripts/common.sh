# Sourced by the scripts: installs what is missing, names the build tree and its
# own Wine prefix, configures the cross-build, and can stop that prefix's Wine.
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
bash scripts/install-deps.sh || { echo "common.sh: installing the build and test tools failed" >&2; exit 1; }
source cmake/wine-tools.sh || exit 1

BUILD_DIR="${BUILD_DIR:-build}"
export VELKARN_WINEPREFIX="$PWD/$BUILD_DIR/wineprefix"

configure_build() {
  cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null ||
    { echo "common.sh: configuring the build in $BUILD_DIR failed" >&2; return 1; }
}

# Ends the wineserver of every prefix of the build tree (build/wineprefix, the
# test groups' own, build/wineprefix-*, and the one they are copied from) and
# everything running in them. A tear-down: every step runs, whatever the one
# before answered.
stop_wine() {
  local prefix
  for prefix in "$VELKARN_WINEPREFIX" "$PWD/$BUILD_DIR"/wineprefix-*/ "$PWD/$BUILD_DIR/.wineprefix-template"; do
    [ -d "$prefix" ] || continue
    # -k answers 1 where no server runs; under set -e that must not end the loop.
    WINEPREFIX="${prefix%/}" "$WINESERVER" -k 2>/dev/null || :
    WINEPREFIX="${prefix%/}" "$WINESERVER" -w 2>/dev/null || :
  done
  return 0
}
