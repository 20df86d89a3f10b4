#!/usr/bin/env bash
# Builds and runs every test: the normal build in build/, then the
# address + undefined sanitizer build in build-sanitize/.
#
#   scripts/test.sh [--clang]
#
# --clang builds both with clang++ instead, in build-clang/ and
# build-clang-sanitize/; the sanitizer tree also builds the fuzz targets,
# which scripts/fuzz.sh runs from there. DICTMERGE_WERROR=ON in the environment makes every
# warning an error (CI does so).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

prefix=build
compiler=()
sanitize_extra=()
if [ "${1:-}" = --clang ]; then
  prefix=build-clang
  compiler=(-DCMAKE_CXX_COMPILER=clang++)
  sanitize_extra=(-DDICTMERGE_FUZZ=ON)
fi

# build_and_test DIR CMAKE_ARGS...
build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "${compiler[@]}" -DDICTMERGE_TESTS=ON \
    -DDICTMERGE_WERROR="${DICTMERGE_WERROR:-OFF}" "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

build_and_test "$prefix" -DCMAKE_BUILD_TYPE=Release
build_and_test "$prefix-sanitize" -DCMAKE_BUILD_TYPE=Debug -DDICTMERGE_SANITIZE=ON \
  "${sanitize_extra[@]}"
