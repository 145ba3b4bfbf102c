#!/usr/bin/env bash
# Runs the `// RUN:` lines of one text-IR test file.
#
# usage: run-nir-test.sh TOOLS-DIR FILE
#
# Each RUN line (continued onto the next RUN line by a trailing `\`) runs in
# `bash -e -o pipefail`, with the build's tools first on PATH and these
# substitutions:
#   %s  the test file's absolute path
#   %S  the directory holding the test file
#   %t  a path in a fresh temporary directory, the same for every RUN line
#       of the file and unique to this run (use %t.a, %t.b, ... for more)
# A RUN line may use `not CMD ...`: it succeeds when CMD fails with an exit
# status of 1 to 127 (an error it reported) and fails when CMD succeeds or
# dies by a signal, so `not norv-transform ... 2>&1 | norv-check %s` checks
# both the error text and the exit status.
# The test fails as soon as one RUN line fails, or when the file has none.
set -u
if [ $# -ne 2 ]; then
  echo "usage: run-nir-test.sh TOOLS-DIR FILE" >&2
  exit 2
fi
tools=$1
file=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
dir=$(dirname "$file")
export PATH="$tools:$PATH"
not() {
  local status=0
  "$@" || status=$?
  [ "$status" -ne 0 ] && [ "$status" -lt 128 ]
}
export -f not
tmpdir=$(mktemp -d "${TMPDIR:-/tmp}/nir-test.XXXXXX")
trap 'rm -rf "$tmpdir"' EXIT

commands=()
lines=()
pending=""
pendingLine=0
lineNo=0
while IFS= read -r text || [ -n "$text" ]; do
  lineNo=$((lineNo + 1))
  if [[ "$text" =~ ^[[:space:]]*//[[:space:]]*RUN:(.*)$ ]]; then
    part=${BASH_REMATCH[1]}
  elif [ -n "$pending" ]; then
    echo "$file:$pendingLine: error: RUN line ends in '\\' but no RUN line follows" >&2
    exit 1
  else
    continue
  fi
  [ -z "$pending" ] && pendingLine=$lineNo
  if [[ "$part" =~ ^(.*)\\[[:space:]]*$ ]]; then
    pending="$pending${BASH_REMATCH[1]} "
    continue
  fi
  commands+=("$pending$part")
  lines+=("$pendingLine")
  pending=""
done <"$file"
if [ -n "$pending" ]; then
  echo "$file:$pendingLine: error: RUN line ends in '\\' at the end of the file" >&2
  exit 1
fi
if [ ${#commands[@]} -eq 0 ]; then
  echo "$file: error: no RUN lines" >&2
  exit 1
fi

pctS='%S' pcts='%s' pctt='%t'
for i in "${!commands[@]}"; do
  cmd=${commands[$i]}
  cmd=${cmd//"$pctS"/"$dir"}
  cmd=${cmd//"$pcts"/"$file"}
  cmd=${cmd//"$pctt"/"$tmpdir/t"}
  echo "RUN at line ${lines[$i]}: $cmd"
  bash -e -o pipefail -c "$cmd"
  status=$?
  if [ $status -ne 0 ]; then
    echo "$file:${lines[$i]}: error: RUN line failed with exit status $status" >&2
    exit 1
  fi
done
exit 0
