#!/bin/sh
# The installed client kit as a launcher's developer gets it: `cmake --install`
# of the x64 and the x86 kit into a prefix of their own, their names (only the
# kit's API is global or exported), their pkg-config file, the documented
# examples (README.md, docs/launcher/client-kit.md) built against each with
# find_package, and the x64 examples run against the installed service under
# Wine: connect, info, disconnect, a community beyond ASCII, and the launcher
# that handles every result.
#   client-kit-install.sh <build dir> <source dir> <work dir>
# 32-bit programs cannot run on this machine (its kernel runs no IA-32 code),
# so the x86 example is built and linked but not run.
set -u
build=$1
source=$2
work=$3

fail() {
  echo "client-kit-install: $*" >&2
  exit 1
}

rm -rf "$work" && mkdir -p "$work" || fail "cannot create $work"
cmake --install "$build" --component client_kit --prefix "$work/x64" >/dev/null ||
  fail "installing the x64 kit failed"
cmake --install "$build/client-kit-x86" --component client_kit --prefix "$work/x86" >/dev/null ||
  fail "installing the x86 kit failed"

for arch in x64 x86; do
  case $arch in
    x64) tools=x86_64-w64-mingw32; toolchain=toolchain-mingw64.cmake; format=pei-x86-64 ;;
    x86) tools=i686-w64-mingw32; toolchain=toolchain-mingw32.cmake; format=pei-i386 ;;
  esac
  prefix="$work/$arch"
  # Global names: the C API, and (x86 with its leading underscore) the kit's
  # own namespace; nothing a launcher's names could meet.
  foreign=$("$tools-nm" -g --defined-only "$prefix/lib/libvelkarn_client_static.a" | awk 'NF == 3 { print $3 }' |
    grep -v -E '^_?(velkarn_|_ZN11velkarn_kit)')
  [ -z "$foreign" ] || fail "$arch static library: global names outside the kit's: $foreign"
  exports=$("$tools-objdump" -p "$prefix/bin/velkarn_client.dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[/ && $NF != "Table" { print $NF }')
  [ -n "$exports" ] || fail "$arch DLL: no export table"
  echo "$exports" | grep -q -x velkarn_info || fail "$arch DLL does not export velkarn_info"
  foreign=$(echo "$exports" | grep -v '^velkarn_')
  [ -z "$foreign" ] || fail "$arch DLL exports names outside the API: $foreign"

  libs=$(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" pkg-config --libs velkarn-client) ||
    fail "$arch: pkg-config does not know velkarn-client"
  case " $libs " in *" -ladvapi32 "*) ;; *) fail "$arch pkg-config Libs lack -ladvapi32: $libs" ;; esac

  cmake -S "$source/tests/package/kit-consumer" -B "$work/consumer-$arch" \
    -DCMAKE_TOOLCHAIN_FILE="$source/cmake/$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DVelkarnClient_DIR="$prefix/lib/cmake/VelkarnClient" \
    -DEXAMPLE="$source/tools/client-kit/example/connect-example.c" \
    -DLAUNCHER_EXAMPLE="$source/tools/client-kit/example/launcher-example.c" >"$work/consumer-$arch.log" 2>&1 ||
    fail "configuring the $arch example with find_package failed: $(cat "$work/consumer-$arch.log")"
  cmake --build "$work/consumer-$arch" >>"$work/consumer-$arch.log" 2>&1 ||
    fail "building the $arch example failed: $(cat "$work/consumer-$arch.log")"
  for exe in velkarn-connect-example velkarn-connect-example-static velkarn-launcher-example; do
    "$tools-objdump" -f "$work/consumer-$arch/$exe.exe" | grep -q "file format $format" ||
      fail "$arch $exe.exe is not a $format program"
  done
done

# The x64 example against the service, installed from a folder of its own.
service="$work/service"
mkdir -p "$service/bin" && cp "$build/TralvoVelkarn.exe" "$service/" &&
  cp "$build/stand-in-edge/n3n-edge.exe" "$service/bin/" || fail "cannot lay out the service in $service"
W="$build/wine-run.sh"
remove_service() {
  "$W" "$service/TralvoVelkarn.exe" --remove >/dev/null 2>&1
}
trap remove_service EXIT
"$W" "$service/TralvoVelkarn.exe" --install >"$work/install.log" 2>&1 ||
  fail "installing the service failed: $(cat "$work/install.log")"

run_example() {
  # $1: the example's folder; $2: the example; the rest: its arguments. The
  # open waits for a service that is still starting.
  # Its lines end in CR LF, as a Windows console program writes them.
  dir=$1
  program=$2
  shift 2
  said=$(cd "$dir" && "$W" "./$program.exe" "$@" 2>&1)
  status=$?
  printf '%s' "$said" | tr -d '\r'
  return $status
}
example="$work/consumer-x64"
short=velkarn-connect-example
out=$(run_example "$example" $short connect home) || fail "x64 example: connect home failed: $out"
out=$(run_example "$example" $short info) || fail "x64 example: info failed: $out"
echo "$out" | grep -q "^connected to home since " || fail "x64 example: info told: $out"
out=$(run_example "$example" $short disconnect) || fail "x64 example: disconnect failed: $out"
out=$(run_example "$example" $short status) || fail "x64 example: status after the disconnect failed: $out"
[ "$out" = "disconnected" ] || fail "x64 example: status after the disconnect told: $out"

# A community beyond ASCII reaches the service whole: taken from the wide
# command line, not the ANSI argv. Wine hands a Unix command line over in the
# Unix locale's character set (under LC_ALL=C, "café" would arrive as "cafC)"
# either way), so this one run has a UTF-8 locale; the service's code page,
# its server's, stays 1252, in which "é" is 0xE9.
out=$(VELKARN_WINE_LC_ALL=C.UTF-8 run_example "$example" $short connect "café") ||
  fail "x64 example: connect café failed: $out"
out=$(run_example "$example" $short status) || fail "x64 example: status after connect café failed: $out"
[ "$out" = "$(printf 'connected to caf\351')" ] || fail "x64 example: status after connect café told: $out"

out=$(run_example "$example" velkarn-launcher-example home) || fail "x64 launcher example: home failed: $out"
[ "$out" = "connected to home (the edge cannot tell whether its supernode answered)" ] ||
  fail "x64 launcher example told: $out"
out=$(run_example "$example" $short disconnect) || fail "x64 example: the last disconnect failed: $out"
echo "client-kit-install: x64 and x86 kits installed and built against; the x64 examples connected (also to" \
  "café), read info and disconnected (x86 not run: this machine runs no 32-bit programs)"
