# Sourced by cmake/wine-run.sh and scripts/common.sh: names the 64-bit Wine
# loader and the wineserver that belongs to it, and pins the locale.
WINE64=/usr/lib/wine/wine64
# Debian's wine64 package puts wineserver beside the loader; only the wine
# package adds /usr/bin/wineserver, so a bare "wineserver" is not found on a
# machine that has wine64 alone.
WINESERVER="$(dirname "$WINE64")/wineserver"
[ -x "$WINESERVER" ] || WINESERVER="$(command -v wineserver || true)"
if [ ! -x "$WINE64" ] || [ -z "$WINESERVER" ] || [ ! -x "$WINESERVER" ]; then
  echo "wine-tools.sh: no 64-bit Wine: need $WINE64 and its wineserver (Debian package wine64)" >&2
  exit 1
fi
# Wine takes the ANSI code page from LC_ALL: pinned, so that nothing depends on
# the machine's locale. A test of another code page sets VELKARN_WINE_LC_ALL
# and uses a prefix of its own (a prefix's services take the code page of the
# session that started its wineserver).
export LC_ALL="${VELKARN_WINE_LC_ALL:-C}"
