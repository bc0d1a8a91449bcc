# Sourced by the scripts: installs what is missing, names the build tree and its
# own Wine prefix, configures the cross-build, and can stop that prefix's Wine.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-deps.sh

BUILD_DIR="${BUILD_DIR:-build}"
export VELKARN_WINEPREFIX="$PWD/$BUILD_DIR/wineprefix"

configure_build() {
  cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
}

# Ends this prefix's wineserver and everything running in it.
stop_wine() {
  WINEPREFIX="$VELKARN_WINEPREFIX" wineserver -k 2>/dev/null || true
  WINEPREFIX="$VELKARN_WINEPREFIX" wineserver -w 2>/dev/null || true
}
