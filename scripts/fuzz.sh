#!/usr/bin/env bash
# Builds the libFuzzer targets in the clang sanitizer tree that
# `scripts/test.sh --clang` builds and tests (build-clang-sanitize/), and
# runs them all at once, each for the given number of seconds (default 60)
# on a copy of its seed corpus.
# Fails when a target finds a crash or a broken invariant; the input that
# did it is left in build-clang-sanitize/findings/<target>/. The search starts from
# seed 1 unless FUZZ_SEED says otherwise (0 picks a new one each time).
# Needs clang, its libFuzzer runtime and GoogleTest (apt-get install clang
# libclang-rt-14-dev libgtest-dev).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(nproc)

build=build-clang-sanitize

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DDICTMERGE_TESTS=ON \
  -DCMAKE_BUILD_TYPE=Debug -DDICTMERGE_SANITIZE=ON -DDICTMERGE_FUZZ=ON
cmake --build "$build" -j "$jobs" --target fuzz_read_words fuzz_run

targets=(fuzz_read_words fuzz_run)
# Every target at once, each for the same time, each in a process of its own.
pids=()
for target in "${targets[@]}"; do
  work=$build/corpus/$target
  findings=$build/findings/$target
  rm -rf "$work" "$findings"
  mkdir -p "$work" "$findings"
  cp fuzz/corpus/$target/* "$work"/
  echo "== $target: ${seconds}s"
  # A fixed seed: a run of the same length tries the same inputs every time.
  $build/fuzz/$target -max_total_time="$seconds" -seed="${FUZZ_SEED:-1}" -max_len=4096 \
    -timeout=10 -dict=fuzz/fuzz.dict -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" 2>"$build/$target.log" &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  findings=$build/findings/$target
  if ! wait "${pids[$i]}"; then
    status=1
  fi
  echo "== $target"
  grep -E '^(stat::number_of_executed_units|==[0-9]+==ERROR|invariant broken)' \
    "$build/$target.log" || true
  if compgen -G "$findings/*" >/dev/null; then
    echo "$target: found $(ls "$findings" | tr '\n' ' ')(log: $build/$target.log)"
    status=1
  fi
done
exit $status
