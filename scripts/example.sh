#!/usr/bin/env bash
# Builds the tools and runs the driver on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja
cmake --build "$build" --parallel "$(nproc)"
"$build/bin/norv-transform" "${1:-examples/add.nir}"
