#!/usr/bin/env bash
# Builds dictmerge and runs it on a scratch copy of examples/, which stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDICTMERGE_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target dictmerge >/dev/null
work=$(mktemp -d)
cp examples/dictiona examples/update "$work"/
bin="$PWD/build/dictmerge"
(cd "$work" && "$bin") || status=$?
echo "--- new dictionary in $work/dictiona:"
tr -d '\r' <"$work/dictiona" | tr -d '\000\032'
exit "${status:-0}"
