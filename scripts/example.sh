#!/usr/bin/env bash
# Builds dictmerge and, on a scratch copy of examples/ (which stays as it is),
# checks the word files, then merges them and shows the new dictionary; the
# scratch copy is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDICTMERGE_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target dictmerge >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/dictiona examples/update "$work"/
bin="$PWD/build/dictmerge"
echo "--- dictmerge --check"
(cd "$work" && "$bin" --check) || status=$?
[ "${status:-0}" -eq 0 ] || exit "$status"
echo "--- dictmerge"
(cd "$work" && "$bin") || status=$?
echo "--- the new dictiona, as text:"
tr -d '\r' <"$work/dictiona" | tr -d '\000\032'
exit "${status:-0}"
