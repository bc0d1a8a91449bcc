#!/bin/bash
# Installs what the build and the tests need, if it is missing: MinGW-w64 (the
# -posix compilers, x64 and x86), 64-bit Wine, CMake, make, gcc and perl (n3n's build),
# GoogleTest's sources and wixl (the MSI package builder) with msitools (which
# mends its packages) and cppcheck. Idempotent.
set -euo pipefail

missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || missing+=(g++-mingw-w64-x86-64)
# The x86 client kit (the service itself is x64 only).
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || missing+=(g++-mingw-w64-i686-posix)
[ -x /usr/lib/wine/wine64 ] && [ -x /usr/lib/wine/wineserver ] || missing+=(wine64)
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
# n3n's edge and supernode, built from its source for the real-edge tests.
command -v make >/dev/null 2>&1 || missing+=(make)
command -v gcc >/dev/null 2>&1 || missing+=(gcc)
command -v perl >/dev/null 2>&1 || missing+=(perl-base)
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
command -v wixl >/dev/null 2>&1 || missing+=(wixl)
command -v msibuild >/dev/null 2>&1 && command -v msiinfo >/dev/null 2>&1 || missing+=(msitools)
command -v cppcheck >/dev/null 2>&1 || missing+=(cppcheck)

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq || { echo "install-deps.sh: apt-get update failed" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    { echo "install-deps.sh: installing ${missing[*]} failed" >&2; exit 1; }
fi
