#!/usr/bin/env bash
# Builds every fuzz target with clang (build/fuzz), writes the seed inputs
# and runs all targets at once, each for FUZZ_SECONDS (default 45) on a
# fresh copy of its seeds. Fails when a target does not build, crashes,
# leaks, hangs or runs out of memory; the log and the input that did it are
# in build/fuzz/runs. Needs root (some targets take a network namespace).
#   FUZZ_SECONDS=N   how long each target runs
#   FUZZ_JOBS=N      build parallelism (ninja's default when unset)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-45}
build=build/fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVEX_BUILD_FUZZ=ON -DTARVEX_BUILD_TESTS=OFF -DTARVEX_BUILD_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target fuzz_all ${FUZZ_JOBS:+-j"$FUZZ_JOBS"}

seeds=$build/seeds runs=$build/runs
rm -rf "$seeds" "$runs"
mkdir -p "$seeds" "$runs"
targets=()
while read -r kind program folder; do
  case $kind in
    seeds) "$program" "$seeds" ;;
    target) targets+=("$program:${folder:-}") ;;
  esac
done <"$build/fuzz/targets.txt"
((${#targets[@]})) || { echo "fuzz: no targets in $build/fuzz/targets.txt" >&2; exit 1; }

pids=() names=()
for entry in "${targets[@]}"; do
  program=${entry%%:*} folder=${entry#*:} name=$(basename "$program")
  corpus=$runs/$name.corpus
  mkdir -p "$corpus"
  [ -n "$folder" ] && cp -r "$seeds/$folder/." "$corpus/"
  # The outer timeout catches a target that ignores its own time limit.
  timeout --kill-after=10 $((seconds + 60)) "$program" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$runs/$name-" -print_final_stats=1 "$corpus" \
    >"$runs/$name.log" 2>&1 &
  pids+=($!) names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz: ${names[$i]}: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$runs/${names[$i]}.log" | grep -o '[0-9]*$') runs, no fault"
  else
    failed=1
    echo "fuzz: ${names[$i]} FAILED; the end of $runs/${names[$i]}.log:" >&2
    tail -n 40 "$runs/${names[$i]}.log" >&2
  fi
done
exit "$failed"
