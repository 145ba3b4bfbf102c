#!/usr/bin/env bash
# Robustness sweep: runs every pass and test pass that `norv-transform
# --help` lists over the test inputs, with default options and with odd
# values (0, 1, 3, 7, -1, larger than the extents, 2^63-1) for each integer
# option, and classifies every run:
#   crash    killed by a signal, or a sanitizer report on stderr
#   hang     still running after the timeout
#   silent   exit 0 with an "error:" line, or exit 1 with nothing on stderr
#   error    exit 1 with a message on an input that fails without the pass
#            too (an invalid-input test, for instance)
#   review   exit 1 with a message on an input that is fine without the
#            pass: a refused option, a diagnostic the pass emits by design,
#            or a verifier error after a rewrite that built invalid IR;
#            the messages are counted in OUT_DIR/review.txt
#   ok       exit 0
# Defaults run over every .nir under test/; odd options run over the inputs
# whose RUN lines name the pass plus a few general inputs.
#
# usage: scripts/sweep.sh [BUILD_DIR] [OUT_DIR] [JOBS] [TIMEOUT_SECONDS]
#   BUILD_DIR defaults to build-asan (configure it with
#   -DNORV_SANITIZE=address,undefined), OUT_DIR to sweep-out, JOBS to 6.
# Results: OUT_DIR/results.tsv (class, pass, options, input) and
# OUT_DIR/summary.txt; the stderr of every non-ok run is under OUT_DIR/logs.
# PASSES=REGEX limits the sweep to the passes whose name matches;
# MODE=defaults or MODE=options runs only that half; VALUES="0 -1 ..."
# replaces the odd values. Not part of ctest.
set -u -o pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-asan}
out=${2:-$root/sweep-out}
jobs=${3:-6}
limit=${4:-30}
tool=$build/bin/norv-transform
[[ -x $tool ]] || { echo "sweep: no $tool" >&2; exit 2; }
mkdir -p "$out/logs"
: >"$out/results.tsv"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

mapfile -t inputs < <(cd "$root" && find test -name '*.nir' | sort)
general=(test/tiling-models/matmul.nir test/tiling/reduction-forall.nir
         test/fusion/elementwise-fusion.nir test/tiling-models/convolution.nir test/packing/pack-matmul.nir
         test/loops/lower-generic.nir test/tiling/tile-shifted-read.nir)

# Pass names and their integer options, from the help text: lines
# "  --NAME  description" and "      OPT=<int64>" or "OPT=<int64,...>".
help=$("$tool" --help 2>&1)
declare -A intOpts listOpts
passes=()
current=
while IFS= read -r line; do
  if [[ $line =~ ^\ \ --([a-z0-9-]+)\ \  ]] && [[ $line != *"FILE"* ]]; then
    current=${BASH_REMATCH[1]}
    case $current in
    split-input-file | verify-diagnostics | print-match-failures | \
      print-locations | allow-unregistered | no-verify | pass-pipeline | \
      help | version) current= ;;
    *) [[ $current =~ ${PASSES:-.} ]] && passes+=("$current") || current= ;;
    esac
  elif [[ -n $current && $line =~ ^\ {6}([a-z0-9-]+)=\<(int64|uint)(,\.\.\.)?\> ]]; then
    if [[ -n ${BASH_REMATCH[3]} ]]; then
      listOpts[$current]+="${BASH_REMATCH[1]} "
    else
      intOpts[$current]+="${BASH_REMATCH[1]} "
    fi
  fi
done <<<"$help"

read -r -a values <<<"${VALUES:-0 1 3 7 -1 100 9223372036854775807}"

# Inputs that parse and verify without any pass (CLEAN_INPUTS=FILE reuses
# the list of an earlier sweep).
: >"$out/clean-inputs.txt"
[[ -n ${CLEAN_INPUTS:-} ]] && cp "$CLEAN_INPUTS" "$out/clean-inputs.txt"
[[ -n ${CLEAN_INPUTS:-} ]] || for input in "${inputs[@]}"; do
  timeout 60 "$tool" --split-input-file --allow-unregistered "$root/$input" \
    >/dev/null 2>&1 && echo "$input" >>"$out/clean-inputs.txt"
done

jobsFile=$out/jobs.tsv
: >"$jobsFile"
mode=${MODE:-all}
for pass in "${passes[@]}"; do
  if [[ $mode != options ]]; then
    for input in "${inputs[@]}"; do
      printf '%s\t%s\t%s\n' "$pass" "" "$input" >>"$jobsFile"
    done
  fi
  [[ $mode == defaults ]] && continue
  mapfile -t own < <(cd "$root" && grep -l -- "--$pass\b" "${inputs[@]}" 2>/dev/null)
  targets=("${own[@]}" "${general[@]}")
  for opt in ${intOpts[$pass]:-}; do
    for v in "${values[@]}"; do
      for input in "${targets[@]}"; do
        printf '%s\t%s\t%s\n' "$pass" "$opt=$v" "$input" >>"$jobsFile"
      done
    done
  done
  for opt in ${listOpts[$pass]:-}; do
    for v in "${values[@]}"; do
      for input in "${targets[@]}"; do
        printf '%s\t%s\t%s\n' "$pass" "$opt=$v" "$input" >>"$jobsFile"
        printf '%s\t%s\t%s\n' "$pass" "$opt=$v,$v,$v" "$input" >>"$jobsFile"
      done
    done
  done
done

runOne() {
  local pass=$1 opts=$2 input=$3
  local flag="--$pass"
  [[ -n $opts ]] && flag="--$pass=$opts"
  local key
  key=$(printf '%s_%s_%s' "$pass" "$opts" "$input" | tr -c 'A-Za-z0-9._-' '_')
  local err=$OUT/logs/$key.err
  timeout -k 5 "$LIMIT" "$TOOL" --split-input-file --allow-unregistered \
    "$ROOT/$input" "$flag" >/dev/null 2>"$err"
  local rc=$? class
  if ((rc == 124 || rc == 137)); then
    class=hang
  elif ((rc > 128)) || grep -qE 'Sanitizer|runtime error:|Assertion|LLVM ERROR|terminate called' "$err"; then
    class=crash
  elif ((rc == 0)) && grep -q 'error:' "$err"; then
    class=silent
  elif ((rc != 0)) && [[ ! -s $err ]]; then
    class=silent
  elif ((rc != 0)) && grep -qxF -- "$input" "$OUT/clean-inputs.txt"; then
    class=review
  elif ((rc != 0)); then
    class=error
  else
    class=ok
  fi
  [[ $class == ok ]] && rm -f "$err"
  printf '%s\t%s\t%s\t%s\n' "$class" "$pass" "$opts" "$input"
}
export -f runOne
export OUT=$out LIMIT=$limit TOOL=$tool ROOT=$root

total=$(wc -l <"$jobsFile")
echo "sweep: $total runs of ${#passes[@]} passes over ${#inputs[@]} inputs, $jobs jobs" >&2
# Shuffled, so that a sweep cut short still covers every pass.
shuf --random-source=<(yes) "$jobsFile" | tr '\t' '\n' | tr '\n' '\0' |
  xargs -0 -n 3 -P "$jobs" bash -c 'runOne "$0" "$1" "$2"' >>"$out/results.tsv"

{
  echo "runs: $(wc -l <"$out/results.tsv") (passes ${#passes[@]}, inputs ${#inputs[@]})"
  cut -f1 "$out/results.tsv" | sort | uniq -c
  for class in crash hang silent; do
    grep "^$class" "$out/results.tsv" | head -50
  done
} | tee "$out/summary.txt"

# The messages of the review runs, without file positions, by count.
grep '^review' "$out/results.tsv" | cut -f2- | while IFS= read -r line; do
  # (read would merge the empty options field of a default run)
  pass=${line%%$'\t'*} rest=${line#*$'\t'}
  opts=${rest%%$'\t'*} input=${rest#*$'\t'}
  key=$(printf '%s_%s_%s' "$pass" "$opts" "$input" | tr -c 'A-Za-z0-9._-' '_')
  grep -h 'error:' "$out/logs/$key.err" | sed -E 's/^[^ ]*:[0-9]+:[0-9]+: //' |
    sed "s/^/$pass: /"
done | sort | uniq -c | sort -rn >"$out/review.txt"
