#!/bin/sh
# Runs a Windows program under Wine in this build tree's own prefix.
# Used by CTest as the crosscompiling emulator and by the scripts.
# The wineserver is started persistent-for-30s and primed with wineboot so that
# Wine's background processes never hold a test's stdout/stderr open.
export WINEPREFIX="${VELKARN_WINEPREFIX:-${WINEPREFIX:-$HOME/.cache/velkarn-wine}}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
WINE64=/usr/lib/wine/wine64
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # A fresh prefix can come up with two service managers; restarting the
    # server once after creating it leaves exactly one.
    "$WINE64" wineboot -i </dev/null >/dev/null 2>&1 9>&-
    wineserver -k 9>&- ; wineserver -w 9>&-
  fi
  if wineserver -p30 </dev/null >/dev/null 2>&1 9>&-; then
    "$WINE64" wineboot -u </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$WINEPREFIX.lock"
exec "$WINE64" "$@"
