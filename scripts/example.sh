#!/usr/bin/env bash
# Builds the tools and runs the driver on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja
cmake --build "$build" --parallel "$(nproc)"
# With no arguments: fuse the two generics of examples/fuse.nir into one.
if [[ $# -eq 0 ]]; then
  set -- examples/fuse.nir --linalg-fuse-elementwise-ops
fi
"$build/bin/norv-transform" "$@"
