#!/bin/bash
# Builds TralvoVelkarn and runs it for real as a service under Wine's Service
# Control Manager, with the stand-in edge as bin\n3n-edge.exe, then talks to it
# over its pipe the way the launcher does. On a terminal it keeps the service
# running until you press Enter; then it removes the service and stops Wine.
set -euo pipefail
source "$(dirname "$0")/common.sh"
export WINEPREFIX="$VELKARN_WINEPREFIX"
configure_build
cmake --build "$BUILD_DIR" -j"$(nproc)" --target TralvoVelkarn velkarn-client stand-in-edge >/dev/null

WINE="$PWD/$BUILD_DIR/wine-run.sh"
INSTALL_DIR_WIN='C:\TralvoVelkarn demo'
# Creates and primes the prefix on first use.
"$WINE" cmd /c exit >/dev/null || { echo "run-service.sh: Wine could not run a program in $WINEPREFIX" >&2; exit 1; }
INSTALL_DIR="$WINEPREFIX/drive_c/TralvoVelkarn demo"
mkdir -p "$INSTALL_DIR/bin"
cp "$BUILD_DIR/TralvoVelkarn.exe" "$INSTALL_DIR/"
cp "$BUILD_DIR/stand-in-edge/n3n-edge.exe" "$INSTALL_DIR/bin/"   # test stand-in, not the real edge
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
echo
echo "== velkarn-client: connect, connect to community home, status, disconnect, status, an unknown command"
"$WINE" "$CLIENT" --wait-ms 10000 "connect" "connect: home" "status" "disconnect" "status" "hello"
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
