#!/bin/bash
# Static analysis of the product (src/) and the tools (tools/) with cppcheck,
# then the documentation check (scripts/check-docs.sh).
# The check set is the one that finds faults: errors (always on), warnings
# (undefined behaviour, wrong API use, resource and handle leaks through the
# Win32 library description), portability (32/64-bit and sign mistakes) and
# performance; style checks are left out. Any finding fails the run. A false
# positive is suppressed where it occurs, with its reason:
#   // cppcheck-suppress <id> ; <why this is not a fault>
set -euo pipefail
cd "$(dirname "$0")/.."

command -v cppcheck >/dev/null 2>&1 || bash scripts/install-deps.sh ||
  { echo "lint.sh: installing cppcheck failed" >&2; exit 1; }

# The same configuration the MinGW build compiles: 64-bit Windows, ANSI API.
if ! cppcheck --std=c++17 --language=c++ --platform=win64 --library=windows \
    --enable=warning,portability,performance --inconclusive --inline-suppr \
    -I src -I include -I tools/pipe-client -I tools/client-kit \
    -D_WIN32 -D_WIN64 -DNOMINMAX -D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 \
    -DVELKARN_SUPERNODE_HOST='"supernode.invalid"' -DVELKARN_SERVICE_DESCRIPTION='"description"' \
    --error-exitcode=1 --quiet \
    --template='{file}:{line}: {severity} [{id}] {message}' \
    src tools; then
  echo "lint.sh: cppcheck reported the findings above in src/ or tools/;" \
       "fix them, or suppress a false positive inline with its reason" >&2
  exit 1
fi
echo "lint.sh: cppcheck found nothing in src/ and tools/"

if ! bash scripts/check-docs.sh; then
  echo "lint.sh: the documentation check found the problems above: mend the link or path," \
       "or copy the shown file into its page" >&2
  exit 1
fi
echo "lint.sh: the documentation's links, paths and shown code are sound"
