#!/usr/bin/env bash
# Builds the tools and runs the driver on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja
cmake --build "$build" --parallel "$(nproc)"
if [ -x "$build/bin/norv-transform" ]; then
  "$build/bin/norv-transform" examples/add.nir
else
  "$build/unittests/IRTests" --gtest_brief=1
fi
