#!/usr/bin/env bash
# Installs the build into a fresh prefix, configures and builds the host
# program of this directory against the installed tree alone, and runs it.
#
# usage: run-install-test.sh BUILD-DIR CXX-COMPILER CXX-FLAGS
set -eu -o pipefail
if [ $# -ne 3 ]; then
  echo "usage: run-install-test.sh BUILD-DIR CXX-COMPILER CXX-FLAGS" >&2
  exit 2
fi
build=$1 compiler=$2 flags=$3
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/norv-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" --strip >"$tmp/install.log"
# Nothing of the source or build tree may be on the host's paths.
cmake -S "$here" -B "$tmp/host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DCMAKE_PREFIX_PATH="$tmp/prefix" >"$tmp/configure.log" ||
  { cat "$tmp/configure.log"; exit 1; }
cmake --build "$tmp/host" >"$tmp/build.log" || { cat "$tmp/build.log"; exit 1; }
"$tmp/host/host" "$here/input.nir.in" >"$tmp/out.nir"
grep -q '"linalg.generic"' "$tmp/out.nir" || { cat "$tmp/out.nir"; exit 1; }
if grep -q '"linalg.matmul"' "$tmp/out.nir"; then
  echo "the host's pass left the matmul" >&2
  exit 1
fi
echo "host built against the installed tree and ran"
