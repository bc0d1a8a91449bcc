#!/bin/sh
# Builds n3n from its source tarball, for the tests only: the Windows edge
# (MinGW-w64) or the native Linux supernode. n3n's own Makefile needs only a
# config.mak and an include/config.h; autoconf is not used.
#   build-n3n.sh TARBALL FOLDER windows|linux
set -eu
tarball="$1"
folder="$2"
kind="$3"

fail() {
  echo "build-n3n.sh: $*" >&2
  exit 1
}

rm -rf "$folder"
mkdir -p "$folder" || fail "cannot create $folder"
tar -xzf "$tarball" -C "$folder" || fail "cannot unpack $tarball"
source_dir="$folder/n3n"
[ -f "$source_dir/Makefile" ] || fail "$tarball holds no n3n/Makefile"
printf '// no autoconf\n' > "$source_dir/include/config.h"
case "$kind" in
  windows)
    cat > "$source_dir/config.mak" <<MAK
CONFIG_HOST=x86_64-w64-mingw32
CONFIG_HOST_OS=mingw32
CONFIG_PREFIX=/usr/local
CONFIG_WITH_OPENSSL=no
CC=x86_64-w64-mingw32-gcc-posix
AR=x86_64-w64-mingw32-ar
WINDRES=x86_64-w64-mingw32-windres
EXE=.exe
CFLAGS+=-g -O2
LDFLAGS+=
LDLIBS_EXTRA+=-lnetapi32 -lws2_32 -liphlpapi
MAK
    ;;
  linux)
    cat > "$source_dir/config.mak" <<MAK
CONFIG_HOST=x86_64-linux-gnu
CONFIG_HOST_OS=linux-gnu
CONFIG_PREFIX=/usr/local
CONFIG_WITH_OPENSSL=no
CC=gcc
AR=ar
EXE=
CFLAGS+=-g -O2
LDFLAGS+=
LDLIBS_EXTRA+=
MAK
    ;;
  *) fail "unknown kind $kind (windows or linux)" ;;
esac
# The build prints its own warnings; only a failure is ours to report.
make -C "$source_dir" -j2 apps >"$folder/build.log" 2>&1 ||
  { tail -n 30 "$folder/build.log" >&2; fail "building n3n ($kind) failed; see $folder/build.log"; }
