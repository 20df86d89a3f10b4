#!/usr/bin/env bash
# Benchmark of dictmerge --remove: 1,000 words taken out of a dictionary of
# 3,000,000, beside the run of the same size (that dictionary and an update
# of 1,000 words) and the shell pipeline a user would write for the removal:
# comm -23 of the dictionary as text and the sorted list, then CR LF line
# ends and the end mark.
#
#   bench/remove.sh [RUNS [DIR]]  (RUNS default 5)
#
# Each command runs RUNS times, interleaved, in a fresh directory with its
# inputs copied in before the clock starts, after a sync. The removal's
# dictionary is checked against the pipeline's words; the median of each
# is printed, with the ratios.
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-5}
DIR=${2:-$ROOT/build/bench-remove}
BUILD_DIR=$DIR/build
mkdir -p "$DIR"
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
  -DDICTMERGE_TESTS=OFF -DDICTMERGE_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target dictmerge gen_words >/dev/null
DM=$BUILD_DIR/dictmerge

DATA=$DIR/data
if [ ! -f "$DATA/dictiona" ]; then
  mkdir -p "$DATA"
  # 1,000 update words, all of them in the dictionary: the list to remove.
  "$BUILD_DIR/gen_words" "$DATA" 3000000 1000 1000
fi

now() { date +%s.%N; }
declare -A times
time_in() {  # NAME SETUP... -- COMMAND...
  local name=$1 work=$DIR/work
  shift
  rm -rf "$work" && mkdir "$work"
  while [ "$1" != -- ]; do cp "$DATA/$1" "$work/"; shift; done
  shift
  sync
  local start end
  start=$(now)
  (cd "$work" && "$@") >/dev/null
  end=$(now)
  times[$name]+="$(echo "$end - $start" | bc) "
}

pipeline() {
  comm -23 dict.txt update.txt | sed 's/$/\r/' >dictiona.new
  printf '\032' >>dictiona.new
}

for ((i = 0; i < RUNS; i++)); do
  time_in remove dictiona update.txt -- "$DM" --remove update.txt
  (cd "$DIR/work" && comm -23 "$DATA/dict.txt" "$DATA/update.txt" |
    cmp - <("$DM" --list)) || { echo "removal differs" >&2; exit 1; }
  time_in run dictiona update -- "$DM"
  time_in pipeline dict.txt update.txt -- pipeline
done

median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
r=$(median "${times[remove]}")
m=$(median "${times[run]}")
p=$(median "${times[pipeline]}")
printf 'median of %d: --remove %.3f s, run %.3f s, pipeline %.3f s\n' "$RUNS" "$r" "$m" "$p"
printf 'ratios: --remove / run %.2f, --remove / pipeline %.2f\n' \
  "$(echo "$r / $m" | bc -l)" "$(echo "$r / $p" | bc -l)"
