#!/usr/bin/env bash
# Runs the IR-core, text-format, greedy-driver, fusion, bufferization and
# interpreter benchmarks and prints their scaling ratios (2N over N, goal
# <= 2.3), the bytes per op, the ops per second, the interpreter's
# multiply-adds and elements per second (goals >= 50 M each) and bytes per
# f32 element (goal <= 5); then bench/pass-cost.py measures every
# transforming pass next to a parse and print of its input (instructions
# under valgrind; goals: at most 3x, 2N/N <= 2.1), each with its verdict.
# Usage: bench/run.sh [BUILD_DIR] [JOBS]   (default: build, 6; configure it
# with -DNORV_BENCHMARKS=ON and build everything first). NO_PASSES=1 skips
# the pass table (a quarter of an hour on 6 jobs).
set -euo pipefail
build=${1:-build}
jobs=${2:-6}
bin="$build/bench"
for b in bench-ir-core bench-text bench-greedy bench-fusion bench-bufferization bench-interp; do
  if [[ ! -x "$bin/$b" ]]; then
    echo "run.sh: $bin/$b is missing; build it with ninja -C $build $b" >&2
    exit 1
  fi
done
# Three repetitions; the ratio uses the median, which shared machines need.
flags=(--benchmark_repetitions=3 --benchmark_report_aggregates_only=true
       --benchmark_color=false)
echo "== IR core =="
"$bin/bench-ir-core" "${flags[@]}"
echo
echo "== Text format (items_per_second = ops/second) =="
"$bin/bench-text" "${flags[@]}"
echo
echo "== Greedy pattern driver on chains of N ops =="
"$bin/bench-greedy" "${flags[@]}"
echo
echo "== Elementwise fusion pass on chains of N generics =="
"$bin/bench-fusion" "${flags[@]}"
echo
echo "== One-shot bufferization of chains of N generics =="
"$bin/bench-bufferization" "${flags[@]}"
echo "== Interpreter on generated f32 programs (items_per_second = MAC/s or elements/s) =="
"$bin/bench-interp" "${flags[@]}"
if [[ -z "${NO_PASSES:-}" ]]; then
  echo
  echo "== Every transforming pass against a parse and print of its input =="
  python3 "$(dirname "$0")/pass-cost.py" "$build" --jobs "$jobs"
fi
