#!/usr/bin/env bash
# Benchmark of dictmerge --undo: the merge of bench/run.sh (3,000,000
# dictionary words and 300,000 update words, 30,000 of them also in the
# dictionary) undone, beside that merge itself.
#
#   bench/undo.sh [RUNS [DIR]]  (RUNS default 5)
#
# Each command runs RUNS times, interleaved, in a fresh directory with its
# inputs copied in before the clock starts, after a sync. After each undo a
# run merges the update back, and the dictionary must then be byte for byte
# the merged one. The median time and peak resident memory of each are
# printed, with the ratio.
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-5}
DIR=${2:-$ROOT/build/bench-undo}
BUILD_DIR=$DIR/build
mkdir -p "$DIR"
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing" >&2; exit 1; }
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
  -DDICTMERGE_TESTS=OFF -DDICTMERGE_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target dictmerge gen_words >/dev/null
DM=$BUILD_DIR/dictmerge

DATA=$DIR/data
MERGED=$DIR/merged
if [ ! -f "$MERGED/dictiona" ]; then
  rm -rf "$DATA" "$MERGED"
  mkdir -p "$DATA" "$MERGED"
  "$BUILD_DIR/gen_words" "$DATA" 3000000 300000 30000
  # The state a merge leaves: the merged dictionary and the one before it.
  cp "$DATA/dictiona" "$DATA/update" "$MERGED/"
  (cd "$MERGED" && "$DM" >/dev/null)
fi

declare -A times memory
time_in() {  # NAME FROM SETUP... -- COMMAND...
  local name=$1 from=$2 work=$DIR/work
  shift 2
  rm -rf "$work" && mkdir "$work"
  while [ "$1" != -- ]; do cp "$from/$1" "$work/"; shift; done
  shift
  sync
  local start end peak
  start=$(date +%s.%N)
  (cd "$work" && /usr/bin/time -o "$DIR/peak" -f %M "$@" >/dev/null) ||
    { echo "$name failed" >&2; exit 1; }
  end=$(date +%s.%N)
  peak=$(tail -n 1 "$DIR/peak")
  times[$name]+="$(echo "$end - $start" | bc) "
  memory[$name]+="$peak "
}

for ((i = 0; i < RUNS; i++)); do
  time_in undo "$MERGED" dictiona qwertyui -- "$DM" --undo
  (cd "$DIR/work" && "$DM" >/dev/null && cmp dictiona "$MERGED/dictiona") ||
    { echo "undo then run differs from the merge" >&2; exit 1; }
  time_in run "$DATA" dictiona update -- "$DM"
done

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
u=$(median "${times[undo]}")
r=$(median "${times[run]}")
printf 'median of %d: --undo %.3f s (%d KiB), run %.3f s (%d KiB)\n' "$RUNS" \
  "$u" "$(median "${memory[undo]}")" "$r" "$(median "${memory[run]}")"
printf 'ratio: --undo / run %.2f\n' "$(echo "$u / $r" | bc -l)"
