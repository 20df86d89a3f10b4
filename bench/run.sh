#!/usr/bin/env bash
# Benchmark of dictmerge on 3,000,000 dictionary words and 300,000 update
# words, beside `sort -m` and `cat` on the same words as plain text; then at
# more sizes and core counts, beside the dictmerge of an earlier commit.
#
#   bench/run.sh [RUNS [DIR]]  (RUNS default 5; RUNS=... in the environment too)
#   SIZES=3.3,33,110 BEFORE=REV bench/run.sh ...
#
# Everything goes under DIR (default build/bench in the source tree; BENCH_DIR
# in the environment too): the Release build of dictmerge and gen_words in
# DIR/build, the data in DIR/data*, DIR/shape-* and DIR/size-*, the runs in
# DIR/work. DICTMERGE names a dictmerge binary to use instead of the one
# built. The binary before, which the last part runs beside today's, is
# dictmerge of the git revision BEFORE (default 65643f5, the last commit
# with a merge in one lane), built once into DIR/before-COMMIT;
# DICTMERGE_BEFORE names a binary to use instead.
#
# The commands run interleaved, RUNS times each:
#   (a) dictmerge, console to /dev/null   (b) dictmerge, console to a file
#   (c) LC_ALL=C sort -m dict.txt update.txt > out
#   (d) cat dict.txt update.txt > out
#   (e) cat dict.txt update.txt > out, then sync out: the copy written out
#       to the device, as dictmerge writes its new dictionary out before it
#       takes the dictionary's name
#   (f) dictmerge --check, in the data directory (it changes nothing)
#   (g) LC_ALL=C sort -c dict.txt && LC_ALL=C sort -c update.txt: the order
#       test of the standard tool on the same words as LF text
#   (h) dictmerge --make-update of a shuffled list of 1,000,000 words (100,000
#       of them in a dictionary of 3,000,000), in a fresh directory with that
#       dictionary
#   (i) LC_ALL=C sort -u of the same list
#   (j) dictmerge --list of the 3,000,000-word dictionary
#   (k) sed 's/\r$//' of the same dictionary
# The update that (h) writes is checked against the list's words without the
# dictionary's (comm -23 of the sorted lists) as a word file, and the output
# of (j) against the dictionary's words as text.
# Then, for each of three shapes of words made from those words, interleaved
# RUNS times: dictmerge on the shape, `sort -m` on it, and dictmerge on the
# shape's twin, the same words with the odd byte replaced by '-', which
# changes nothing in reading:
#   apostrophe  the words, with an apostrophe before the last
#               letter of every fourth of them
#   phrase      the words, each split in two by one blank
#   long        a fifteenth of the words, each repeated to 100-250 bytes
#               (no odd byte: no twin)
# Each command runs in a fresh directory with its inputs hard-linked, not
# copied, into it, and starts after a `sync`: no dirty page of an earlier
# command (a copy, or the output of sort or cat) is written out inside its
# time. Making and removing the directories is outside the timed region.
# Every dictmerge run is checked:
# exit status 0, "update" gone, "qwertyui" the old dictionary, and "dictiona"
# the words of `sort -m` as CR LF lines, then 0x1A, in whole 128-byte
# records. Any difference stops the benchmark with exit status 1.
#
# Last, at sizes and core counts: for each size of SIZES, in millions of
# words (default 3.3, the words above; 33 and 110 are made once and kept,
# after a look at the free disk), the rows plain, apostrophe, phrase, long
# and the daily case (one new word into the dictionary), interleaved RUNS
# times. In each round and row, today's dictmerge and the binary before each
# run and check at 1, 2 and 4 cores (taskset -c 0, 0-1, 0-3; counts above
# nproc left out) and on all cores, beside cat+sync, sort -m and sort -c
# once. Its tables give, per size and row, the median times, the medians of
# the ratios of one round (to the binary before at the same cores, to
# cat+sync, to sort -m; for --check to the check before and to sort -c) and
# the peak RSS of each binary, and the load of the machine (uptime) before
# and after, as other work on it moves the figures. Every run there is
# checked as above, and each report of --check is the binary before's,
# byte for byte.
set -euo pipefail
export LC_ALL=C  # byte order for sort -m; plain number formats for awk

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-${RUNS:-5}}
BENCH_DIR=${2:-${BENCH_DIR:-$ROOT/build/bench}}

DICT_WORDS=3000000
UPDATE_WORDS=300000
SHARED_WORDS=30000  # update words that are also in the dictionary
SEED=20240101

die() {
  echo "bench: FAIL: $*" >&2
  exit 1
}

[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || die "RUNS must be a positive number, not '$RUNS'"
SIZES=${SIZES:-3.3}
IFS=, read -r -a sizes <<<"$SIZES"
for size in "${sizes[@]}"; do
  [[ "$size" =~ ^[0-9]+(\.[0-9]+)?$ ]] && awk -v s="$size" 'BEGIN { exit !(s >= 0.011) }' ||
    die "SIZES must be millions of words separated by commas (3.3,33,110), not '$SIZES'"
done
command -v taskset >/dev/null || die "taskset is missing (apt-get install util-linux)"
[ -x /usr/bin/time ] || die "/usr/bin/time is missing (apt-get install time)"
mkdir -p "$BENCH_DIR"
BENCH_DIR=$(cd "$BENCH_DIR" && pwd)
BUILD_DIR=$BENCH_DIR/build

# --- the programs ---------------------------------------------------------
echo "building dictmerge and gen_words (Release) in $BUILD_DIR ..."
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
  -DDICTMERGE_TESTS=OFF -DDICTMERGE_BENCH=ON >"$BENCH_DIR/build.log" 2>&1 ||
  die "cmake configure failed, see $BENCH_DIR/build.log"
cmake --build "$BUILD_DIR" -j "$(nproc)" --target dictmerge gen_words \
  >>"$BENCH_DIR/build.log" 2>&1 ||
  die "build failed, see $BENCH_DIR/build.log"
DICTMERGE=${DICTMERGE:-$BUILD_DIR/dictmerge}
[ -x "$DICTMERGE" ] || die "no dictmerge binary at $DICTMERGE"
DICTMERGE=$(cd "$(dirname "$DICTMERGE")" && pwd)/$(basename "$DICTMERGE")
GEN=$BUILD_DIR/gen_words

# The binary before: dictmerge of the revision BEFORE (default the commit
# before the merge in lanes), taken out with git archive and built once per
# commit, so that it runs beside today's in the same rounds.
# DICTMERGE_BEFORE names a binary to use instead.
BEFORE=${BEFORE:-65643f5}
if [ -z "${DICTMERGE_BEFORE:-}" ]; then
  before_commit=$(git -C "$ROOT" rev-parse --verify --quiet "$BEFORE^{commit}") ||
    die "BEFORE='$BEFORE' names no commit of the repository"
  BEFORE_DIR=$BENCH_DIR/before-${before_commit:0:12}
  if [ ! -x "$BEFORE_DIR/build/dictmerge" ]; then
    echo "building dictmerge of $BEFORE (Release) in $BEFORE_DIR ..."
    rm -rf "$BEFORE_DIR"
    mkdir -p "$BEFORE_DIR/src"
    git -C "$ROOT" archive "$before_commit" | tar -x -C "$BEFORE_DIR/src" ||
      die "git archive $before_commit failed"
    cmake -S "$BEFORE_DIR/src" -B "$BEFORE_DIR/build" -DCMAKE_BUILD_TYPE=Release \
      -DDICTMERGE_TESTS=OFF >"$BEFORE_DIR/build.log" 2>&1 ||
      die "cmake configure of $BEFORE failed, see $BEFORE_DIR/build.log"
    cmake --build "$BEFORE_DIR/build" -j "$(nproc)" --target dictmerge \
      >>"$BEFORE_DIR/build.log" 2>&1 ||
      die "build of $BEFORE failed, see $BEFORE_DIR/build.log"
  fi
  DICTMERGE_BEFORE=$BEFORE_DIR/build/dictmerge
  BEFORE_NAME="$BEFORE (${before_commit:0:12})"
else
  BEFORE_NAME=$DICTMERGE_BEFORE
fi
[ -x "$DICTMERGE_BEFORE" ] || die "no dictmerge binary at $DICTMERGE_BEFORE"
DICTMERGE_BEFORE=$(cd "$(dirname "$DICTMERGE_BEFORE")" && pwd)/$(basename "$DICTMERGE_BEFORE")

# --- the data, made once --------------------------------------------------

# make_data DIR DICT UPDATE SHARED: the word lists and the expected merge,
# remade only when the generator or its parameters changed. The files are
# written out once made, so that no later timed command pays for them.
make_data() {
  local dir=$1 stamp
  stamp="$(sha256sum <"$ROOT/bench/gen_words.cpp" | cut -d' ' -f1) $2 $3 $4 $SEED"
  if [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$stamp" ]; then
    return
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  "$GEN" "$dir" "$2" "$3" "$4" "$SEED" || die "gen_words failed"
  sort -m "$dir/dict.txt" "$dir/update.txt" >"$dir/merged.txt"
  sed 's/$/\r/' "$dir/merged.txt" >"$dir/merged.crlf"
  echo "$stamp" >"$dir/stamp"
  sync
}

DATA=$BENCH_DIR/data
SMALL=$BENCH_DIR/data-10
echo "generating data in $BENCH_DIR (skipped when already there) ..."
make_data "$DATA" "$DICT_WORDS" "$UPDATE_WORDS" "$SHARED_WORDS"
make_data "$SMALL" 5 5 1
TOTAL_WORDS=$((DICT_WORDS + UPDATE_WORDS))
[ "$(wc -l <"$DATA/merged.txt")" -eq "$TOTAL_WORDS" ] ||
  die "sort -m gave $(wc -l <"$DATA/merged.txt") lines, not $TOTAL_WORDS"

# The list for --make-update: the update words of a second data set,
# shuffled from a fixed seed, and the update they should make.
LIST_DICT_WORDS=3000000
LIST_WORDS=1000000
LIST_SHARED=100000
LISTS=$BENCH_DIR/data-list
make_data "$LISTS" "$LIST_DICT_WORDS" "$LIST_WORDS" "$LIST_SHARED"
if [ ! -f "$LISTS/list.txt" ] || [ "$LISTS/list.txt" -ot "$LISTS/stamp" ]; then
  awk -v seed="$SEED" 'BEGIN { srand(seed) } { printf "%.12f\t%s\n", rand(), $0 }' \
    "$LISTS/update.txt" | sort -t "$(printf '\t')" -k1,1 | cut -f2- >"$LISTS/list.txt"
  comm -23 "$LISTS/update.txt" "$LISTS/dict.txt" >"$LISTS/new.txt"
  sed 's/$/\r/' "$LISTS/new.txt" >"$LISTS/new.crlf"
  sync
fi
cmp -s "$LISTS/list.txt" "$LISTS/update.txt" && die "the list for --make-update is not shuffled"
[ "$(wc -l <"$LISTS/new.txt")" -eq $((LIST_WORDS - LIST_SHARED)) ] ||
  die "comm -23 gave $(wc -l <"$LISTS/new.txt") new words, not $((LIST_WORDS - LIST_SHARED))"

WORK=$BENCH_DIR/work
mkdir -p "$WORK"

# fresh_run DATADIR FILE...: a new $WORK/run holding hard links to the given
# files of DATADIR, nothing else. dictmerge only reads its inputs, and
# renames and deletes names in its own directory, so the data stays as made.
fresh_run() {
  local data=$1 file
  shift
  rm -rf "$WORK/run"
  mkdir "$WORK/run"
  for file in "$@"; do
    ln "$data/$file" "$WORK/run/$file"
  done
}

# check_result DATADIR WHAT: the files a dictmerge run left in $WORK/run.
check_result() {
  local data=$1 what=$2 run=$WORK/run
  [ ! -e "$run/update" ] || die "$what: \"update\" was not deleted"
  cmp -s "$run/qwertyui" "$data/dictiona" ||
    die "$what: \"qwertyui\" is not the old dictionary"
  [ -f "$run/dictiona" ] || die "$what: no new \"dictiona\""
  local want size mark
  want=$(stat -c %s "$data/merged.crlf")
  size=$(stat -c %s "$run/dictiona")
  cmp -s -n "$want" "$run/dictiona" "$data/merged.crlf" ||
    die "$what: the words of \"dictiona\" differ from sort -m (cmp -n $want $run/dictiona $data/merged.crlf)"
  mark=$(tail -c +"$((want + 1))" "$run/dictiona" | head -c 1 | od -An -tx1 | tr -d ' ')
  [ "$mark" = 1a ] || die "$what: byte $want of \"dictiona\" is '$mark', not the end mark 1a"
  [ "$size" -eq $(((want + 1 + 127) / 128 * 128)) ] ||
    die "$what: \"dictiona\" is $size bytes, not $want bytes and the end mark in whole records"
}

# check_word_file FILE CRLF WHAT: FILE is a word file of the CR LF lines of
# CRLF: those lines, the end mark, filler up to a whole record.
check_word_file() {
  local want size mark
  want=$(stat -c %s "$2")
  size=$(stat -c %s "$1")
  cmp -s -n "$want" "$1" "$2" || die "$3: the words differ (cmp -n $want $1 $2)"
  mark=$(tail -c +"$((want + 1))" "$1" | head -c 1 | od -An -tx1 | tr -d ' ')
  [ "$mark" = 1a ] || die "$3: byte $want is '$mark', not the end mark 1a"
  [ "$size" -eq $(((want + 1 + 127) / 128 * 128)) ] ||
    die "$3: $size bytes, not $want bytes and the end mark in whole records"
}

# check_console FILE WORDS: the closing line of a run's console text.
check_console() {
  tr -d '\n' <"$1" | grep -q "finishing \.\.\.the dictionary now consists of $2 words" ||
    die "console text lacks 'the dictionary now consists of $2 words' (see $1)"
  local other
  other=$(head -n 1 "$1" | grep -v '^ 53  *20 *$' || true)
  [ -z "$other" ] || die "unexpected first console row: '$other'"
}

# timed OUT CMD...: runs CMD in $WORK/run with stdout to OUT and prints
# "wall user sys" in seconds. What earlier commands left in the page cache
# is written out first.
timed() {
  timed_in "$WORK/run" "$@"
}

# timed_in DIR OUT CMD...: the same in DIR.
timed_in() {
  local dir=$1 out=$2 result rc=0
  shift 2
  sync
  result=$(
    cd "$dir"
    TIMEFORMAT='%3R %3U %3S'
    { time "$@" >"$out" 2>"$WORK/stderr"; } 2>&1
  ) || rc=$?
  [ "$rc" -eq 0 ] || die "'$*' exited with $rc: $(head -c 500 "$WORK/stderr")"
  echo "$result"
}

# commas N: the number with its thousands set apart, as the check writes it.
commas() { echo "$1" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta'; }

# check_report FILE [DICT UPDATE SHARED]: the report of dictmerge --check
# on the data (by default the 3,000,000-word data).
check_report() {
  {
    echo "dictiona: $(commas "${2:-$DICT_WORDS}") words, in order"
    echo "update: $(commas "${3:-$UPDATE_WORDS}") words, in order"
    echo "note: $(commas "${4:-$SHARED_WORDS}") words are in both dictiona and update: each will stand twice in the new dictionary"
  } | cmp -s - "$1" || die "dictmerge --check reported otherwise (see $1)"
}

median() {
  sort -g | awk '{v[NR] = $1} END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# --- timed runs -------------------------------------------------------------
declare -A wall cpu
names=(dm_null dm_file sort cat cat_sync check sort_c make_update sort_u list sed)
for n in "${names[@]}"; do
  wall[$n]=""
  cpu[$n]=""
done

record() {  # NAME "wall user sys"
  local w u s
  read -r w u s <<<"$2"
  wall[$1]+="$w"$'\n'
  cpu[$1]+="$(awk -v u="$u" -v s="$s" 'BEGIN {printf "%.3f", u + s}')"$'\n'
  printf '  %-22s wall %6ss  user %6ss  sys %6ss\n' "$1" "$w" "$u" "$s"
}

echo "timed runs: $RUNS of each command, interleaved"
for ((i = 1; i <= RUNS; i++)); do
  echo " round $i"
  fresh_run "$DATA" dictiona update
  t=$(timed /dev/null "$DICTMERGE")
  record dm_null "$t"
  check_result "$DATA" "dictmerge >/dev/null, round $i"

  fresh_run "$DATA" dictiona update
  t=$(timed "$WORK/console.txt" "$DICTMERGE")
  record dm_file "$t"
  check_result "$DATA" "dictmerge >file, round $i"
  check_console "$WORK/console.txt" "$TOTAL_WORDS"

  fresh_run "$DATA" dict.txt update.txt
  t=$(timed "$WORK/run/out" sort -m dict.txt update.txt)
  record sort "$t"
  cmp -s "$WORK/run/out" "$DATA/merged.txt" || die "sort -m output changed"

  fresh_run "$DATA" dict.txt update.txt
  t=$(timed "$WORK/run/out" cat dict.txt update.txt)
  record cat "$t"

  fresh_run "$DATA" dict.txt update.txt
  t=$(timed "$WORK/run/out" sh -c 'cat dict.txt update.txt && sync out')
  record cat_sync "$t"

  t=$(timed_in "$DATA" "$WORK/check.txt" "$DICTMERGE" --check)
  record check "$t"
  check_report "$WORK/check.txt"

  t=$(timed_in "$DATA" /dev/null sh -c \
    'LC_ALL=C sort -c dict.txt && LC_ALL=C sort -c update.txt')
  record sort_c "$t"

  fresh_run "$LISTS" dictiona list.txt
  t=$(timed "$WORK/make-update.txt" "$DICTMERGE" --make-update list.txt)
  record make_update "$t"
  check_word_file "$WORK/run/update" "$LISTS/new.crlf" "dictmerge --make-update, round $i"
  echo "update: $(commas $((LIST_WORDS - LIST_SHARED))) new words ($(commas "$LIST_SHARED") already in the dictionary, 0 repeated in the list)" |
    cmp -s - "$WORK/make-update.txt" || die "dictmerge --make-update said otherwise (see $WORK/make-update.txt)"

  fresh_run "$LISTS" list.txt
  t=$(timed "$WORK/run/out" sort -u list.txt)
  record sort_u "$t"
  cmp -s "$WORK/run/out" "$LISTS/update.txt" || die "sort -u output changed"

  t=$(timed_in "$DATA" "$WORK/list.txt" "$DICTMERGE" --list)
  record list "$t"
  cmp -s "$WORK/list.txt" "$DATA/dict.txt" ||
    die "dictmerge --list gave other words than dict.txt (see $WORK/list.txt)"

  t=$(timed_in "$DATA" "$WORK/sed.txt" sed 's/\r$//' dictiona)
  record sed "$t"
done

# --- shapes of words --------------------------------------------------------
# word_file TEXT OUT: the LF lines of TEXT as a word file: CR LF lines, the
# end mark, zero bytes up to a whole record.
word_file() {
  sed 's/$/\r/' "$1" >"$2"
  printf '\032' >>"$2"
  truncate -s $((($(stat -c %s "$2") + 127) / 128 * 128)) "$2"
}

# shape_text KIND TWIN STEP <IN >OUT: every STEP-th word of IN in that shape
# (with '-' for the odd byte when TWIN is 1), sorted in byte order.
shape_text() {
  awk -v kind="$1" -v twin="$2" -v step="$3" '
    (NR - 1) % step != 0 { next }
    {
      w = $0; n = length(w); odd = twin ? "-" : (kind == "phrase" ? " " : "\047")
      if (kind == "apostrophe") {
        if (++k % 4 == 0) w = substr(w, 1, n - 1) odd substr(w, n)
      } else if (kind == "phrase") {
        h = int(n / 2); w = substr(w, 1, h) odd substr(w, h + 1)
      } else {
        t = 100 + (NR * 37) % 151; s = w
        while (length(s) < t) s = s w
        w = substr(s, 1, t)
      }
      print w
    }' | sort
}

# make_shape BASE KIND TWIN STEP DIR: the shape's word lists and expected
# merge, made from the plain data in BASE once and written out.
make_shape() {
  local base=$1 dir=$5 stamp
  shift
  stamp="$(cat "$base/stamp") $1 $2 $3"
  if [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$stamp" ]; then
    return
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  shape_text "$1" "$2" "$3" <"$base/dict.txt" >"$dir/dict.txt"
  shape_text "$1" "$2" "$3" <"$base/update.txt" >"$dir/update.txt"
  word_file "$dir/dict.txt" "$dir/dictiona"
  word_file "$dir/update.txt" "$dir/update"
  sort -m "$dir/dict.txt" "$dir/update.txt" >"$dir/merged.txt"
  sed 's/$/\r/' "$dir/merged.txt" >"$dir/merged.crlf"
  echo "$stamp" >"$dir/stamp"
  sync
}

shapes=(apostrophe phrase long)
declare -A shape_step=([apostrophe]=1 [phrase]=1 [long]=15)
echo "making the shapes of words (skipped when already there) ..."
for s in "${shapes[@]}"; do
  make_shape "$DATA" "$s" 0 "${shape_step[$s]}" "$BENCH_DIR/shape-$s"
  [ "$s" = long ] || make_shape "$DATA" "$s" 1 "${shape_step[$s]}" "$BENCH_DIR/twin-$s"
done

declare -A shape_sort shape_twin shape_wall
echo "timed runs of the shapes: $RUNS of each command, interleaved"
for ((i = 1; i <= RUNS; i++)); do
  echo " round $i"
  for s in "${shapes[@]}"; do
    d=$BENCH_DIR/shape-$s
    fresh_run "$d" dictiona update
    read -r w_shape _ <<<"$(timed /dev/null "$DICTMERGE")"
    check_result "$d" "dictmerge on $s, round $i"
    fresh_run "$d" dict.txt update.txt
    read -r w_s _ <<<"$(timed "$WORK/run/out" sort -m dict.txt update.txt)"
    cmp -s "$WORK/run/out" "$d/merged.txt" || die "sort -m output changed ($s)"
    shape_wall[$s]+="$w_shape"$'\n'
    shape_sort[$s]+="$(awk -v a="$w_shape" -v b="$w_s" 'BEGIN {printf "%.3f", a / b}')"$'\n'
    line="  $s: dictmerge ${w_shape}s, sort -m ${w_s}s"
    if [ "$s" != long ]; then
      t=$BENCH_DIR/twin-$s
      fresh_run "$t" dictiona update
      read -r w_t _ <<<"$(timed /dev/null "$DICTMERGE")"
      check_result "$t" "dictmerge on the twin of $s, round $i"
      shape_twin[$s]+="$(awk -v a="$w_shape" -v b="$w_t" 'BEGIN {printf "%.3f", a / b}')"$'\n'
      line+=", twin ${w_t}s"
    fi
    echo "$line"
  done
done

# --- peak memory ------------------------------------------------------------
# peak_rss DATADIR: "median min max" of the "Maximum resident set size"
# (KiB) of five runs, each checked like the timed ones. Single runs scatter
# by a hundred KiB or more, as the kernel maps library pages in blocks.
peak_rss() {
  local data=$1 kb i all=""
  for i in 1 2 3 4 5; do
    fresh_run "$data" dictiona update
    (cd "$WORK/run" && /usr/bin/time -v -o "$WORK/rusage" "$DICTMERGE" >/dev/null 2>"$WORK/stderr") ||
      die "dictmerge failed under /usr/bin/time: $(head -c 500 "$WORK/stderr")"
    check_result "$data" "dictmerge under /usr/bin/time -v"
    kb=$(awk -F': *' '/Maximum resident set size/ {print $2}' "$WORK/rusage")
    [ -n "$kb" ] || die "no 'Maximum resident set size' in $WORK/rusage"
    all+="$kb"$'\n'
  done
  printf '%s' "$all" | sort -n | awk '{v[NR] = $1} END {print v[3], v[1], v[5]}'
}
rss=$(peak_rss "$SMALL")
read -r rss_small rss_small_min rss_small_max <<<"$rss"
rss=$(peak_rss "$DATA")
read -r rss_full rss_full_min rss_full_max <<<"$rss"
# The peak resident memory of one --make-update of the list: it holds the
# list's words for the sort.
fresh_run "$LISTS" dictiona list.txt
(cd "$WORK/run" && /usr/bin/time -v -o "$WORK/rusage" "$DICTMERGE" --make-update list.txt >/dev/null 2>"$WORK/stderr") ||
  die "dictmerge --make-update failed under /usr/bin/time: $(head -c 500 "$WORK/stderr")"
rss_make=$(awk -F': *' '/Maximum resident set size/ {print $2}' "$WORK/rusage")

# --- report -----------------------------------------------------------------
med_wall() { printf '%s' "${wall[$1]}" | median; }
med_cpu() { printf '%s' "${cpu[$1]}" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }

w_null=$(med_wall dm_null)
w_file=$(med_wall dm_file)
w_sort=$(med_wall sort)
w_cat=$(med_wall cat)
w_cat_sync=$(med_wall cat_sync)
w_check=$(med_wall check)
w_sort_c=$(med_wall sort_c)

echo
echo "dictmerge benchmark: $DICT_WORDS dictionary words + $UPDATE_WORDS update words"
echo "($SHARED_WORDS update words also in the dictionary), $TOTAL_WORDS words merged"
echo "input: dictiona $(stat -c %s "$DATA/dictiona") B, update $(stat -c %s "$DATA/update") B;" \
  "plain text $(stat -c %s "$DATA/dict.txt") B + $(stat -c %s "$DATA/update.txt") B"
echo "cores (nproc): $(nproc); runs per command: $RUNS; all dictmerge outputs checked"
echo
printf '%-34s %12s %12s\n' command "median wall" "median cpu"
printf '%-34s %11ss %11ss\n' "dictmerge >/dev/null" "$w_null" "$(med_cpu dm_null)"
printf '%-34s %11ss %11ss\n' "dictmerge >file" "$w_file" "$(med_cpu dm_file)"
printf '%-34s %11ss %11ss\n' "LC_ALL=C sort -m dict update >out" "$w_sort" "$(med_cpu sort)"
printf '%-34s %11ss %11ss\n' "cat dict update >out" "$w_cat" "$(med_cpu cat)"
printf '%-34s %11ss %11ss\n' "cat dict update >out; sync out" "$w_cat_sync" "$(med_cpu cat_sync)"
printf '%-34s %11ss %11ss\n' "dictmerge --check" "$w_check" "$(med_cpu check)"
printf '%-34s %11ss %11ss\n' "sort -c dict.txt && sort -c update.txt" "$w_sort_c" "$(med_cpu sort_c)"
echo
printf 'wall ratio dictmerge/sort -m: %s (>/dev/null), %s (>file)   target <= 0.5\n' \
  "$(ratio "$w_null" "$w_sort")" "$(ratio "$w_file" "$w_sort")"
printf 'wall ratio dictmerge/cat:     %s (>/dev/null), %s (>file)   target <= 4\n' \
  "$(ratio "$w_null" "$w_cat")" "$(ratio "$w_file" "$w_cat")"
printf 'wall ratio dictmerge/cat+sync: %s (>/dev/null), %s (>file)\n' \
  "$(ratio "$w_null" "$w_cat_sync")" "$(ratio "$w_file" "$w_cat_sync")"
printf 'wall ratio dictmerge --check/sort -c: %s   target <= 0.5\n' \
  "$(ratio "$w_check" "$w_sort_c")"
printf '%-34s %11ss %11ss\n' "dictmerge --make-update list.txt" "$(med_wall make_update)" "$(med_cpu make_update)"
printf '%-34s %11ss %11ss\n' "LC_ALL=C sort -u list.txt >out" "$(med_wall sort_u)" "$(med_cpu sort_u)"
printf '%-34s %11ss %11ss\n' "dictmerge --list >out" "$(med_wall list)" "$(med_cpu list)"
printf '%-34s %11ss %11ss\n' "sed 's/\\r\$//' dictiona >out" "$(med_wall sed)" "$(med_cpu sed)"
printf 'wall ratio dictmerge --make-update/sort -u: %s   target <= 1\n' \
  "$(ratio "$(med_wall make_update)" "$(med_wall sort_u)")"
printf 'wall ratio dictmerge --list/sed: %s   target <= 0.5\n' \
  "$(ratio "$(med_wall list)" "$(med_wall sed)")"
printf 'peak RSS of dictmerge --make-update of %s words: %s KiB (list.txt %s B)\n' \
  "$(commas "$LIST_WORDS")" "$rss_make" "$(stat -c %s "$LISTS/list.txt")"
echo
echo "peak RSS of dictmerge, /usr/bin/time -v, median (min-max) of 5 runs:"
printf '  10-word input:  %6s KiB (%s-%s)\n' "$rss_small" "$rss_small_min" "$rss_small_max"
printf '  full data:      %6s KiB (%s-%s)   target <= 4096 KiB\n' "$rss_full" "$rss_full_min" "$rss_full_max"
printf '  difference:     %6s KiB (of the medians)   target <= 256 KiB\n' "$((rss_full - rss_small))"

echo
echo "shapes of words, wall time; ratios are medians of the ratios of one round:"
printf '%-12s %10s %12s %16s %16s\n' shape words "dictmerge" "dictmerge/sort" "dictmerge/twin"
for s in "${shapes[@]}"; do
  d=$BENCH_DIR/shape-$s
  twin="-"
  [ "$s" = long ] || twin=$(printf '%s' "${shape_twin[$s]}" | median)
  printf '%-12s %10s %11ss %16s %16s\n' "$s" \
    "$(($(wc -l <"$d/dict.txt") + $(wc -l <"$d/update.txt")))" \
    "$(printf '%s' "${shape_wall[$s]}" | median)" \
    "$(printf '%s' "${shape_sort[$s]}" | median)" "$twin"
done
echo "targets: apostrophe and phrase <= 1.15 of their twins and <= 0.45 of sort -m"

# --- at sizes and core counts -----------------------------------------------
# For each size of SIZES, each shape of words merged and checked by today's
# dictmerge and by the binary before at each core count, beside cat+sync,
# sort -m and sort -c once a round, interleaved RUNS times. The two binaries
# take turns at going first. Every command of this part runs under
# /usr/bin/time, which writes dictmerge's peak RSS, so that all pay the same
# start; taskset's own start is in the columns of 1, 2 and 4 cores.

# size_counts S: "DICT UPDATE SHARED" for S million words, ten dictionary
# words to one update word and a tenth of the update in the dictionary.
size_counts() {
  awk -v s="$1" 'BEGIN {
    d = sprintf("%.0f", s * 1e6 / 1.1); u = sprintf("%.0f", s * 1e6 - d)
    printf "%d %d %d\n", d, u, int(u / 10 + 0.5) }'
}

# make_daily BASE DIR K: the daily case, one new word (the K-th of the
# update words in no dictionary) into the dictionary of BASE.
make_daily() {
  local base=$1 dir=$2 stamp
  stamp="$(cat "$base/stamp") daily"
  if [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$stamp" ]; then
    return
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  ln "$base/dict.txt" "$dir/dict.txt"
  ln "$base/dictiona" "$dir/dictiona"
  comm -23 "$base/update.txt" "$base/dict.txt" |
    awk -v k="$3" 'NR == k' >"$dir/update.txt"
  [ "$(wc -l <"$dir/update.txt")" -eq 1 ] || die "no new word for the daily case in $base"
  word_file "$dir/update.txt" "$dir/update"
  sort -m "$dir/dict.txt" "$dir/update.txt" >"$dir/merged.txt"
  sed 's/$/\r/' "$dir/merged.txt" >"$dir/merged.crlf"
  echo "$stamp" >"$dir/stamp"
  sync
}

# room_for WORDS DIR: enough free disk in DIR for the data of WORDS words
# and its runs, and enough memory for gen_words, or a plain refusal. The
# disk needed is that of the 3,300,000-word data and shapes, scaled, and
# half as much again for the daily case and the outputs of the runs.
room_for() {
  local words=$1 used per_word need avail mem_need mem_avail
  used=$(du -sbc "$DATA" "$BENCH_DIR"/shape-{apostrophe,phrase,long} | tail -n 1 | cut -f1)
  per_word=$((used / TOTAL_WORDS))
  need=$((words * per_word * 3 / 2))
  avail=$(df --output=avail -B1 "$2" | tail -n 1 | tr -d ' ')
  [ "$avail" -ge "$need" ] ||
    die "the data of $(commas "$words") words needs about $((need >> 30)) GiB on $(df --output=target "$2" | tail -n 1), $((avail >> 30)) GiB are free (df); free some or leave the size out of SIZES"
  mem_need=$((words * 96 / 1024))  # gen_words peaks at about 86 bytes a word
  mem_avail=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
  [ "$mem_avail" -ge "$mem_need" ] ||
    die "gen_words needs about $((mem_need >> 20)) GiB of memory for $(commas "$words") words, $((mem_avail >> 20)) GiB are available"
}

cores=()
for c in 1 2 4; do
  [ "$c" -gt "$(nproc)" ] || cores+=("$c")
done
cores+=(all)
rows=(plain apostrophe phrase long daily)

# at CORES CMD...: CMD on the first CORES processors (all: those the bench
# was given), under /usr/bin/time, which writes the peak RSS to $WORK/rss.
at() {
  local n=$1
  shift
  if [ "$n" = all ]; then
    /usr/bin/time -f %M -o "$WORK/rss" "$@"
  else
    taskset -c "0-$((n - 1))" /usr/bin/time -f %M -o "$WORK/rss" "$@"
  fi
}

declare -A bin=([now]="$DICTMERGE" [before]="$DICTMERGE_BEFORE")
declare -A M  # "SIZE|ROW|WHAT": one figure a line, a line a round
add() { M[$1]+="$2"$'\n'; }

# run_row SIZE ROW DIR ROUND [DICT UPDATE SHARED]: one round of the row's
# commands, their results checked, their figures added. With the counts,
# the reports of --check are held against them too.
run_row() {
  local size=$1 row=$2 d=$3 i=$4 key="$1|$2" c b w order
  shift 4
  order=(now before)
  ((i % 2)) || order=(before now)
  declare -A t=()
  fresh_run "$d" dict.txt update.txt
  read -r "t[cat_sync]" _ <<<"$(timed "$WORK/run/out" at all sh -c 'cat dict.txt update.txt && sync out')"
  fresh_run "$d" dict.txt update.txt
  read -r "t[sort_m]" _ <<<"$(timed "$WORK/run/out" at all sort -m dict.txt update.txt)"
  cmp -s "$WORK/run/out" "$d/merged.txt" || die "sort -m output changed ($row)"
  read -r "t[sort_c]" _ <<<"$(timed_in "$d" /dev/null at all sh -c \
    'LC_ALL=C sort -c dict.txt && LC_ALL=C sort -c update.txt')"
  for c in "${cores[@]}"; do
    for b in "${order[@]}"; do
      fresh_run "$d" dictiona update
      read -r "t[$b@$c]" _ <<<"$(timed /dev/null at "$c" "${bin[$b]}")"
      check_result "$d" "dictmerge ($b) on $row at $size M words, $c cores, round $i"
      add "$key|rss_$b" "$(cat "$WORK/rss")"
      read -r "t[check_$b@$c]" _ <<<"$(timed_in "$d" "$WORK/check-$b.txt" at "$c" "${bin[$b]}" --check)"
    done
    cmp -s "$WORK/check-now.txt" "$WORK/check-before.txt" ||
      die "dictmerge --check on $row reported otherwise than the binary before (see $WORK/check-now.txt)"
    [ $# -eq 0 ] || check_report "$WORK/check-now.txt" "$@"
  done
  for w in "${!t[@]}"; do
    add "$key|$w" "${t[$w]}"
  done
  for c in "${cores[@]}"; do
    add "$key|r_before@$c" "$(ratio "${t[now@$c]}" "${t[before@$c]}")"
    add "$key|r_cat@$c" "$(ratio "${t[now@$c]}" "${t[cat_sync]}")"
    add "$key|r_sort@$c" "$(ratio "${t[now@$c]}" "${t[sort_m]}")"
    add "$key|rc_before@$c" "$(ratio "${t[check_now@$c]}" "${t[check_before@$c]}")"
    add "$key|rc_sort@$c" "$(ratio "${t[check_now@$c]}" "${t[sort_c]}")"
  done
  printf '  %-10s now %s, before %s (s at %s cores); cat+sync %s, sort -m %s\n' "$row" \
    "$(for c in "${cores[@]}"; do printf '%s ' "${t[now@$c]}"; done | sed 's/ $//')" \
    "$(for c in "${cores[@]}"; do printf '%s ' "${t[before@$c]}"; done | sed 's/ $//')" \
    "$(echo "${cores[@]}" | tr ' ' /)" "${t[cat_sync]}" "${t[sort_m]}"
}

# row_dir SIZE ROW: where the row's data of that size is. The 3.3 M size is
# the data above, its shapes the same directories.
declare -A size_dir
row_dir() {
  local sd=${size_dir[$1]}
  if [ "$2" = plain ]; then
    [ "$sd" = "$BENCH_DIR" ] && echo "$DATA" || echo "$sd/data"
  else
    echo "$sd/shape-$2"
  fi
}

load_before=$(uptime)
for size in "${sizes[@]}"; do
  read -r dw uw sw <<<"$(size_counts "$size")"
  if [ "$dw $uw $sw" = "$DICT_WORDS $UPDATE_WORDS $SHARED_WORDS" ]; then
    size_dir[$size]=$BENCH_DIR
  else
    size_dir[$size]=$BENCH_DIR/size-${size}m
    mkdir -p "${size_dir[$size]}"
    if [ "$(cat "${size_dir[$size]}/ready" 2>/dev/null)" != "$dw $uw $sw" ]; then
      room_for $((dw + uw)) "$BENCH_DIR"
    fi
    echo "generating $size M words in ${size_dir[$size]} (skipped when already there) ..."
    make_data "${size_dir[$size]}/data" "$dw" "$uw" "$sw"
    for s in "${shapes[@]}"; do
      make_shape "${size_dir[$size]}/data" "$s" 0 "${shape_step[$s]}" "${size_dir[$size]}/shape-$s"
    done
  fi
  make_daily "$(row_dir "$size" plain)" "${size_dir[$size]}/shape-daily" $(((uw - sw + 1) / 2))
  echo "$dw $uw $sw" >"${size_dir[$size]}/ready"
done

for size in "${sizes[@]}"; do
  read -r dw uw sw <<<"$(size_counts "$size")"
  echo "timed runs at $size M words, cores ${cores[*]}: $RUNS rounds, interleaved"
  for ((i = 1; i <= RUNS; i++)); do
    echo " round $i"
    for row in "${rows[@]}"; do
      if [ "$row" = plain ]; then
        run_row "$size" "$row" "$(row_dir "$size" "$row")" "$i" "$dw" "$uw" "$sw"
      else
        run_row "$size" "$row" "$(row_dir "$size" "$row")" "$i"
      fi
    done
  done
done
load_after=$(uptime)

# --- report at sizes and core counts ------------------------------------------
med() { printf '%s' "${M[$1]}" | median; }
most() { printf '%s' "${M[$1]}" | sort -n | tail -n 1; }
words_of() { echo $(($(wc -l <"$1/dict.txt") + $(wc -l <"$1/update.txt"))); }

echo
echo "at sizes and core counts: today's dictmerge ($DICTMERGE)"
echo "beside the binary before, $BEFORE_NAME; $RUNS rounds, all dictmerge outputs checked"
echo "cores: ${cores[*]} (taskset -c 0-N; all: no taskset, $(nproc) cores by nproc)"
echo "load before: $load_before"
echo "load after:  $load_after"
for size in "${sizes[@]}"; do
  read -r dw uw sw <<<"$(size_counts "$size")"
  echo
  echo "== $size M words: $(commas "$dw") dictionary + $(commas "$uw") update words ($(commas "$sw") in both) =="
  echo "the run, median wall (s):"
  printf '%-11s %10s' shape words
  for b in now before; do
    for c in "${cores[@]}"; do printf ' %10s' "$b@$c"; done
  done
  printf ' %9s %9s\n' cat+sync "sort -m"
  for row in "${rows[@]}"; do
    k="$size|$row"
    printf '%-11s %10s' "$row" "$(words_of "$(row_dir "$size" "$row")")"
    for b in now before; do
      for c in "${cores[@]}"; do printf ' %10s' "$(med "$k|$b@$c")"; done
    done
    printf ' %9s %9s\n' "$(med "$k|cat_sync")" "$(med "$k|sort_m")"
  done
  echo "the run, medians of the ratios of one round (dictmerge / before, / cat+sync, / sort -m), peak RSS (KiB, most of all runs):"
  printf '%-11s' shape
  for c in "${cores[@]}"; do printf ' %-20s' "  cores $c"; done
  printf ' %15s\n' "peak RSS KiB"
  printf '%-11s' ''
  for c in "${cores[@]}"; do printf ' %6s %6s %6s' before cat+s sort; done
  printf ' %7s %7s\n' now before
  for row in "${rows[@]}"; do
    k="$size|$row"
    printf '%-11s' "$row"
    for c in "${cores[@]}"; do
      printf ' %6.2f %6.2f %6.2f' "$(med "$k|r_before@$c")" "$(med "$k|r_cat@$c")" "$(med "$k|r_sort@$c")"
    done
    printf ' %7s %7s\n' "$(most "$k|rss_now")" "$(most "$k|rss_before")"
  done
  echo "--check, median wall (s):"
  printf '%-11s' shape
  for b in now before; do
    for c in "${cores[@]}"; do printf ' %10s' "$b@$c"; done
  done
  printf ' %9s\n' "sort -c"
  for row in "${rows[@]}"; do
    k="$size|$row"
    printf '%-11s' "$row"
    for b in now before; do
      for c in "${cores[@]}"; do printf ' %10s' "$(med "$k|check_$b@$c")"; done
    done
    printf ' %9s\n' "$(med "$k|sort_c")"
  done
  echo "--check, medians of the ratios of one round (dictmerge --check / the check before, / sort -c):"
  printf '%-11s' shape
  for c in "${cores[@]}"; do printf ' %-13s' "  cores $c"; done
  echo
  printf '%-11s' ''
  for c in "${cores[@]}"; do printf ' %6s %6s' before sort; done
  echo
  for row in "${rows[@]}"; do
    k="$size|$row"
    printf '%-11s' "$row"
    for c in "${cores[@]}"; do
      printf ' %6.2f %6.2f' "$(med "$k|rc_before@$c")" "$(med "$k|rc_sort@$c")"
    done
    echo
  done
done
echo
echo "targets: plain <= 0.65 of the binary before on all cores and <= 1.5 of cat+sync;"
echo "<= 1.0 of the binary before on 1 core; --check <= 0.5 of sort -c and <= 0.65 of"
echo "the check before on all cores; peak RSS <= 8192 KiB"
