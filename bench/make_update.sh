#!/usr/bin/env bash
# Benchmark of dictmerge --make-update on random lists of growing size,
# beside the standard tools given the same memory bound:
#   (a) dictmerge --make-update LIST, beside a dictionary of 1,000,000 words
#   (b) LC_ALL=C sort -u -S BOUND LIST
#   (c) the pipeline a user would write for the same update:
#       sort -u -S BOUND LIST | comm -23 - DICTIONARY.txt, then CR LF and
#       the end mark
# for lists of distinct words and lists where a tenth of the lines are
# distinct, each run RUNS times interleaved. Prints the median wall time and
# peak resident memory of each, and the ratios of (a) to (b) and (c).
#
#   bench/make_update.sh [SIZES [RUNS [DIR]]]
#
# SIZES is a comma-separated list of word counts in millions (default
# 1,10,50); DIR (default build/bench-lists) holds the data and the runs;
# DICTMERGE names the binary (default build/dictmerge). The bound is the
# program's default, 64 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=${1:-1,10,50}
runs=${2:-3}
dir=${3:-build/bench-lists}
dictmerge=$(realpath "${DICTMERGE:-build/dictmerge}")
bound=64M
export LC_ALL=C
mkdir -p "$dir"
dir=$(realpath "$dir")

# N random words of 3 to 12 letters, one a line; with DISTINCT=N/10 only
# that many different ones.
make_list() {  # COUNT DISTINCT SEED
  awk -v n="$1" -v d="$2" -v seed="$3" 'BEGIN {
    srand(seed)
    for (i = 0; i < d; i++) {
      len = 3 + int(rand() * 10); w = ""
      for (k = 0; k < len; k++) w = w sprintf("%c", 97 + int(rand() * 26))
      words[i] = w
    }
    for (i = 0; i < n; i++) print words[d == n ? i : int(rand() * d)]
  }'
}

if [ ! -f "$dir/dictiona" ]; then
  make_list 1000000 1000000 7 | sort -u > "$dir/dict.txt"
  { sed 's/$/\r/' "$dir/dict.txt"; printf '\032'; } > "$dir/dictiona"
fi

# Wall seconds and peak KiB of one command: "WALL RSS".
measure() {
  /usr/bin/time -f '%e %M' -o "$dir/time" "$@" >/dev/null 2>"$dir/err" ||
    { echo "failed: $* ($(head -c 300 "$dir/err"))" >&2; exit 1; }
  cat "$dir/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

printf '%-22s %10s %10s %10s %9s %9s %9s %8s %8s\n' list "dictmerge" "sort -u" pipeline \
  "MiB" "MiB" "MiB" "/sort" "/pipe"
for m in ${sizes//,/ }; do
  n=$((m * 1000000))
  for kind in distinct repeats; do
    distinct=$n
    [ "$kind" = repeats ] && distinct=$((n / 10))
    list="$dir/list-$m-$kind.txt"
    [ -f "$list" ] || make_list "$n" "$distinct" "$m" > "$list"
    declare -a tw=() ts=() tp=() rw=() rs=() rp=()
    for ((i = 0; i < runs; i++)); do
      rm -rf "$dir/run" && mkdir "$dir/run" && cp "$dir/dictiona" "$dir/run/"
      read -r t r < <(cd "$dir/run" && measure "$dictmerge" --make-update "$list")
      tw+=("$t"); rw+=("$r")
      read -r t r < <(measure sort -u -S "$bound" -T "$dir" "$list")
      ts+=("$t"); rs+=("$r")
      read -r t r < <(measure sh -c "sort -u -S $bound -T '$dir' '$list' | comm -23 - '$dir/dict.txt' |
        sed 's/\$/\r/' > '$dir/pipe.out' && printf '\032' >> '$dir/pipe.out'")
      tp+=("$t"); rp+=("$r")
    done
    # The update is the pipeline's, up to the filler of the last record.
    head -c "$(stat -c %s "$dir/pipe.out")" "$dir/run/update" | cmp -s - "$dir/pipe.out" ||
      { echo "the update of $list differs from the pipeline's" >&2; exit 1; }
    w=$(printf '%s\n' "${tw[@]}" | median); s=$(printf '%s\n' "${ts[@]}" | median)
    p=$(printf '%s\n' "${tp[@]}" | median)
    mw=$(printf '%s\n' "${rw[@]}" | median); ms=$(printf '%s\n' "${rs[@]}" | median)
    mp=$(printf '%s\n' "${rp[@]}" | median)
    printf '%-22s %9ss %9ss %9ss %9d %9d %9d %8s %8s\n' "${m}M words, $kind" "$w" "$s" "$p" \
      $((mw / 1024)) $((ms / 1024)) $((mp / 1024)) "$(ratio "$w" "$s")" "$(ratio "$w" "$p")"
  done
done
