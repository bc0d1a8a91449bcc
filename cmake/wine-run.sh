#!/bin/sh
# Runs a Windows program under Wine in this build tree's own prefix.
# Used by CTest as the crosscompiling emulator and by the scripts.
# The wineserver is started persistent-for-30s and primed with wineboot so that
# Wine's background processes never hold a test's stdout/stderr open.
. "$(dirname "$0")/wine-tools.sh"
export WINEPREFIX="${VELKARN_WINEPREFIX:-${WINEPREFIX:-$HOME/.cache/velkarn-wine}}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# For a test that starts a Wine process whose own standard error it must read:
# Wine writes its debug channels there, not to the Windows standard error.
export VELKARN_WINE_LOADER="$WINE64"

fail() {
  echo "wine-run.sh ($WINEPREFIX): $*" >&2
  exit 1
}

# Creates a prefix in $1 with wineboot -i, in the pinned locale whatever the
# caller's: a prefix's code page is its server's session's, not its creator's.
create_prefix() {
  # A fresh prefix can come up with two service managers; restarting the
  # server once after creating it leaves exactly one.
  WINEPREFIX="$1" LC_ALL=C "$WINE64" wineboot -i </dev/null >/dev/null 2>&1 8>&- 9>&- ||
    fail "creating the prefix $1 (wineboot -i) failed"
  # The server ends by itself a few seconds after wineboot's background
  # processes have; killing it instead, while one of them still starts up,
  # can leave that one behind without a server.
  WINEPREFIX="$1" timeout 120 "$WINESERVER" -w 8>&- 9>&- ||
    fail "waiting for the wineserver of the new prefix $1 to end (wineserver -w) failed or took over 120 s"
}

prefixes="$(dirname "$WINEPREFIX")"
mkdir -p "$prefixes" || fail "cannot create the folder of the prefix"
(
  flock 9 || fail "cannot lock $WINEPREFIX.lock"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # Every prefix of a folder starts as a copy of one created once: wineboot -i
    # costs seconds of processor time, a copy a fraction of one. The prefix
    # holds no path of its own, and its server is found by the folder's identity.
    template="$prefixes/.wineprefix-template"
    (
      flock 8 || fail "cannot lock $template.lock"
      [ -f "$template/system.reg" ] || create_prefix "$template"
    ) 8>"$template.lock" || exit 1
    rm -rf "$WINEPREFIX.new" && cp -a "$template" "$WINEPREFIX.new" && rm -rf "$WINEPREFIX" &&
      mv "$WINEPREFIX.new" "$WINEPREFIX" || fail "copying the prefix from $template failed"
  fi
  # 0: a new server was started and must be primed; 2: one is running already.
  "$WINESERVER" -p30 </dev/null >/dev/null 2>&1 9>&-
  status=$?
  case $status in
    0)
      # Wine's background processes, the service manager and the services it
      # starts among them, keep the priming's environment and Unix standard
      # error. A suite that must read a service's debug channel (the events it
      # reports) names the channel and a file for them, in a prefix of its own.
      if [ -n "${VELKARN_WINE_SERVICES_TRACE:-}" ]; then
        WINEDEBUG="${VELKARN_WINE_SERVICES_DEBUG:--all}" "$WINE64" wineboot </dev/null >/dev/null \
          2>>"$VELKARN_WINE_SERVICES_TRACE" 9>&- || fail "priming the wineserver (wineboot) failed"
      else
        "$WINE64" wineboot </dev/null >/dev/null 2>&1 9>&- || fail "priming the wineserver (wineboot) failed"
      fi
      ;;
    2) ;;
    *) fail "starting the wineserver ($WINESERVER -p30) failed with status $status" ;;
  esac
) 9>"$WINEPREFIX.lock" || exit 1
exec "$WINE64" "$@"
