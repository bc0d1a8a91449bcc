#!/bin/bash
# Builds TralvoVelkarn and runs it for real as a service under Wine's Service
# Control Manager, with the n3n edge built from n3n's source as
# bin\n3n-edge.exe (or, without that source, the stand-in edge, saying so), then
# talks to it over its pipe the way the launcher does. On a terminal it keeps
# the service running until you press Enter; then it removes the service and
# stops Wine.
set -euo pipefail
source "$(dirname "$0")/common.sh"
export WINEPREFIX="$VELKARN_WINEPREFIX"
configure_build
cmake --build "$BUILD_DIR" -j"$(nproc)" --target TralvoVelkarn velkarn-client stand-in-edge >/dev/null
# The real edge is built when n3n's source tarball was found (cmake/n3n.cmake).
EDGE="$BUILD_DIR/n3n/windows/n3n/apps/n3n-edge.exe"
if grep -q '^VELKARN_REAL_EDGE_FOUND:INTERNAL=ON$' "$BUILD_DIR/CMakeCache.txt"; then
  cmake --build "$BUILD_DIR" -j"$(nproc)" --target n3n-real >/dev/null
  EDGE_NAME="the n3n edge, built from n3n's source"
  REAL_EDGE=1
else
  REAL_EDGE=""
  EDGE="$BUILD_DIR/stand-in-edge/n3n-edge.exe"
  EDGE_NAME="the stand-in edge (test fixture): n3n's source tarball was not found; set VELKARN_N3N_SOURCE to its folder for the real one"
fi

WINE="$PWD/$BUILD_DIR/wine-run.sh"
INSTALL_DIR_WIN='C:\TralvoVelkarn demo'
# Creates and primes the prefix on first use.
"$WINE" cmd /c exit >/dev/null || { echo "run-service.sh: Wine could not run a program in $WINEPREFIX" >&2; exit 1; }
INSTALL_DIR="$WINEPREFIX/drive_c/TralvoVelkarn demo"
mkdir -p "$INSTALL_DIR/bin"
cp "$BUILD_DIR/TralvoVelkarn.exe" "$INSTALL_DIR/"
cp "$EDGE" "$INSTALL_DIR/bin/n3n-edge.exe"
echo "== bin\\n3n-edge.exe is $EDGE_NAME"
rm -f "$INSTALL_DIR/Velkarn.log"
CLIENT="$PWD/$BUILD_DIR/tools/velkarn-client.exe"

cleanup() {
  echo; echo "== $INSTALL_DIR_WIN\\TralvoVelkarn.exe --remove"
  "$WINE" "$INSTALL_DIR_WIN\\TralvoVelkarn.exe" --remove || true
  stop_wine
}
trap cleanup EXIT

echo "== $INSTALL_DIR_WIN\\TralvoVelkarn.exe --install"
"$WINE" "$INSTALL_DIR_WIN\\TralvoVelkarn.exe" --install
if [ -n "$REAL_EDGE" ]; then
  # The build's supernode host (supernode.invalid) resolves nowhere, and the n3n
  # edge crashes when its supernode cannot be resolved. An address where nothing
  # answers keeps it waiting for its supernode with its management API up, the
  # way Wine lets it run (it has no TAP driver for a tunnel).
  echo
  echo "== Supernode setting: 127.0.0.1:9 (nothing answers there; the edge waits for it)"
  "$WINE" reg add 'HKLM\SYSTEM\CurrentControlSet\Services\TralvoVelkarn\Parameters' /v Supernode /t REG_SZ \
    /d 127.0.0.1:9 /f >/dev/null
fi
echo
echo "== velkarn-client: connect, connect to community home, status, info, disconnect, status, an unknown command"
"$WINE" "$CLIENT" --wait-ms 10000 "connect" "connect: home" "status" "info" "disconnect" "status" "hello"
echo
echo "== Velkarn.log"
cat "$INSTALL_DIR/Velkarn.log"

if [ -t 0 ]; then
  echo
  echo "The service is running. In another shell, send it commands:"
  echo "  VELKARN_WINEPREFIX=$VELKARN_WINEPREFIX $WINE $CLIENT connect \"connect: home\" disconnect"
  echo "Log: $INSTALL_DIR/Velkarn.log"
  read -r -p "Press Enter to remove the service and stop Wine. "
fi
