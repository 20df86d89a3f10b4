#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for
# the given number of seconds (default 60) on a copy of its seed corpus.
# Fails when a target finds a crash or a broken invariant; the input that
# did it is left in build-fuzz/findings/<target>/. The search starts from
# seed 1 unless FUZZ_SEED says otherwise (0 picks a new one each time).
# Needs clang and its libFuzzer runtime (apt-get install clang libclang-rt-14-dev).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDICTMERGE_FUZZ=ON -DDICTMERGE_TESTS=OFF
cmake --build build-fuzz -j "$jobs" --target fuzz_read_words fuzz_run

status=0
for target in fuzz_read_words fuzz_run; do
  work=build-fuzz/corpus/$target
  findings=build-fuzz/findings/$target
  rm -rf "$work" "$findings"
  mkdir -p "$work" "$findings"
  cp fuzz/corpus/$target/* "$work"/
  echo "== $target: ${seconds}s"
  # A fixed seed: a run of the same length tries the same inputs every time.
  if ! build-fuzz/fuzz/$target -max_total_time="$seconds" -seed="${FUZZ_SEED:-1}" -max_len=4096 \
    -timeout=10 -dict=fuzz/fuzz.dict -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" 2>"build-fuzz/$target.log"; then
    status=1
  fi
  grep -E '^(stat::number_of_executed_units|==[0-9]+==ERROR|invariant broken)' \
    "build-fuzz/$target.log" || true
  if compgen -G "$findings/*" >/dev/null; then
    echo "$target: found $(ls "$findings" | tr '\n' ' ')(log: build-fuzz/$target.log)"
    status=1
  fi
done
exit $status
