#!/usr/bin/env bash
# Runs the IR-core, text-format, fusion, bufferization and interpreter
# benchmarks and prints their scaling ratios (2N over N, goal <= 2.3), the
# bytes per op, the ops per second and the interpreter's multiply-adds and
# elements per second (goals >= 50 M each).
# Usage: bench/run.sh [BUILD_DIR]   (default: build; configure it with
# -DNORV_BENCHMARKS=ON and build bench-ir-core, bench-text, bench-fusion,
# bench-bufferization and bench-interp first).
set -euo pipefail
build=${1:-build}
bin="$build/bench"
for b in bench-ir-core bench-text bench-fusion bench-bufferization bench-interp; do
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
echo "== Elementwise fusion pass on chains of N generics =="
"$bin/bench-fusion" "${flags[@]}"
echo
echo "== One-shot bufferization of chains of N generics =="
"$bin/bench-bufferization" "${flags[@]}"
echo "== Interpreter on generated f32 programs (items_per_second = MAC/s or elements/s) =="
"$bin/bench-interp" "${flags[@]}"
