#!/usr/bin/env bash
# Builds the Windows program with MinGW-w64 in build-windows/ (warnings are
# errors), runs its unit tests under wine, makes the ZIP, runs the
# end-to-end tests against dictmerge.exe and, where the Linux program is
# built in build/, compares the two on random directories.
#
#   scripts/windows.sh [--zip-only]
#
# --zip-only builds the program and dictmerge-VERSION-win64.zip only, and
# checks what the ZIP holds. It needs x86_64-w64-mingw32-g++-posix, groff
# and python3; the tests need wine besides.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build-windows
jobs=$(nproc)
zip_only=false
[ "${1:-}" = --zip-only ] && zip_only=true

tests=ON
$zip_only && tests=OFF
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DDICTMERGE_TESTS=$tests -DDICTMERGE_WERROR=ON
cmake --build "$build" -j "$jobs"
(cd "$build" && cpack -G ZIP)
zip=$(ls "$build"/dictmerge-*-win64.zip)
# Only what a Windows user needs, each text with CR LF line ends.
python3 tests/windows/zip_check.py "$zip"
echo "made $zip"
$zip_only && exit 0

# A prefix of its own, and one wineserver for all runs. The server and the
# services it starts are started here with every standard stream on
# /dev/null: started by the first test, they would hold that test's output
# pipe open, and ctest would wait for it forever.
# The server needs the prefix's folder; the first run fills it.
export WINEPREFIX="$root/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1

echo "== Windows unit tests, under wine"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

echo "== Windows end-to-end tests, under wine"
export DICTMERGE_EXE="$root/$build/dictmerge.exe"
python3 tests/windows/e2e.py tests/windows/dictmerge-wine.sh

if [ -x build/dictmerge ]; then
  echo "== the Windows and the Linux program on random directories"
  python3 tests/windows/compare.py build/dictmerge tests/windows/dictmerge-wine.sh 300
else
  echo "skip comparison: build/dictmerge is not built (scripts/test.sh builds it)"
fi
