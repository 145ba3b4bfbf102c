#!/usr/bin/env bash
# The checker's own tests: a table of (input, check lines, expected exit
# status, text the diagnostics must contain). Every failing check must fail.
# usage: norv-check-cases.sh PATH-TO-norv-check
set -u
checker=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

# expect NAME STATUS INPUT CHECKS [STDERR-SUBSTRING [EXTRA-ARGS...]]
expect() {
  local name=$1 want=$2 input=$3 checks=$4 needle=${5-}
  shift 4
  [ $# -gt 0 ] && shift
  printf '%s' "$checks" >"$tmp/checks"
  printf '%s' "$input" >"$tmp/input"
  "$checker" "$@" "$tmp/checks" <"$tmp/input" >"$tmp/out" 2>"$tmp/err"
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: exit status $got, expected $want"
    sed 's/^/    /' "$tmp/err"
    failed=1
  elif [ -n "$needle" ] && ! grep -qF -- "$needle" "$tmp/err"; then
    echo "FAIL $name: diagnostics lack '$needle':"
    sed 's/^/    /' "$tmp/err"
    failed=1
  fi
}

# Plain CHECK: in order.
expect check-order 0 $'a\nb\nc\n' $'CHECK: a\nCHECK: c\n'
expect check-out-of-order 1 $'a\nb\nc\n' $'CHECK: c\nCHECK: a\n' \
  'checks:2:8: error: CHECK: expected string not found in input'
expect check-missing-shows-input 1 $'alpha\nbeta\n' $'CHECK: alpha\nCHECK: gamma\n' \
  '<stdin>:1:6: note: scanning from here'
expect check-same-line-twice 0 $'x = x\n' $'CHECK: x\nCHECK: x\n'

# CHECK-NEXT and CHECK-SAME.
expect next-ok 0 $'a\nb\n' $'CHECK: a\nCHECK-NEXT: b\n'
expect next-skips-a-line 1 $'a\nz\nb\n' $'CHECK: a\nCHECK-NEXT: b\n' \
  'not on the line after the previous match'
expect next-same-line 1 $'a b\n' $'CHECK: a\nCHECK-NEXT: b\n'
expect next-at-end 1 $'a\n' $'CHECK: a\nCHECK-NEXT: b\n' 'no line after'
expect same-ok 0 $'foo bar baz\n' $'CHECK: foo\nCHECK-SAME: baz\n'
expect same-other-line 1 $'foo bar\nbaz\n' $'CHECK: foo\nCHECK-SAME: baz\n'
expect same-before-match 1 $'baz foo\n' $'CHECK: foo\nCHECK-SAME: baz\n'
expect empty-ok 0 $'a\n\nb\n' $'CHECK: a\nCHECK-EMPTY:\nCHECK-NEXT: b\n'
expect empty-not-empty 1 $'a\nb\n' $'CHECK: a\nCHECK-EMPTY:\n' 'not empty'

# CHECK-NOT between matches and at the end.
expect not-between 1 $'a\nx\nb\n' $'CHECK: a\nCHECK-NOT: x\nCHECK: b\n' \
  'excluded string found in input'
expect not-absent 0 $'a\nx\nb\n' $'CHECK: a\nCHECK-NOT: y\nCHECK: b\n'
expect not-outside-range 0 $'x\na\nb\nx\n' $'CHECK: a\nCHECK-NOT: x\nCHECK: b\n'
expect not-trailing 1 $'a\nb\n' $'CHECK: a\nCHECK-NOT: b\n'
expect not-leading 1 $'x\na\n' $'CHECK-NOT: x\nCHECK: a\n'
expect not-only 0 $'a\n' $'CHECK-NOT: b\n'

# CHECK-LABEL cuts the input into blocks.
labels_input=$'func @f\n  op1\nfunc @g\n  op2\n'
expect label-blocks 0 "$labels_input" \
  $'CHECK-LABEL: func @f\nCHECK: op1\nCHECK-LABEL: func @g\nCHECK: op2\n'
expect label-confines 1 "$labels_input" \
  $'CHECK-LABEL: func @f\nCHECK: op2\nCHECK-LABEL: func @g\n'
expect label-missing 1 "$labels_input" $'CHECK-LABEL: func @h\n' \
  'label not found in input'
expect label-then-next 0 "$labels_input" \
  $'CHECK-LABEL: func @g\nCHECK-NEXT: op2\n'
# A failure in one block does not hide failures in the next one.
expect label-reports-each-block 1 "$labels_input" \
  $'CHECK-LABEL: func @f\nCHECK: nope1\nCHECK-LABEL: func @g\nCHECK: nope2\n' \
  'checks:4:8:'

# CHECK-DAG: any order within a group, no overlapping matches.
expect dag-any-order 0 $'b\na\nc\n' $'CHECK-DAG: a\nCHECK-DAG: b\nCHECK: c\n'
expect dag-then-check-after-group 1 $'c\nb\na\n' \
  $'CHECK-DAG: a\nCHECK-DAG: b\nCHECK: c\n'
expect dag-no-overlap 1 $'a\nb\n' $'CHECK-DAG: a\nCHECK-DAG: a\n'
expect dag-two-occurrences 0 $'a a\n' $'CHECK-DAG: a\nCHECK-DAG: a\n'
expect dag-not-between-groups 1 $'a\nx\nb\n' \
  $'CHECK-DAG: a\nCHECK-NOT: x\nCHECK-DAG: b\n'
expect dag-missing 1 $'a\n' $'CHECK-DAG: a\nCHECK-DAG: b\n' \
  'CHECK-DAG: expected string not found'

# CHECK-COUNT-N.
expect count-ok 0 $'x\nx\ny\n' $'CHECK-COUNT-2: x\nCHECK-NEXT: y\n'
expect count-too-few 1 $'x\nx\ny\n' $'CHECK-COUNT-3: x\n'

# Regular expressions, captures and uses.
expect regex-ok 0 $'%12 = foo\n' $'CHECK: %{{[0-9]+}} = foo\n'
expect regex-mismatch 1 $'%12 = foo\n' $'CHECK: %{{[a-z]+}} = foo\n'
expect regex-braces 0 $'aa\n' $'CHECK: {{a{2}}}\n'
expect regex-anchor-at-line-start 0 $'xa\na\n' $'CHECK: {{^}}a\nCHECK-NOT: x\n'
expect capture-use 0 $'%3 = def\n"use"(%3)\n' \
  $'CHECK: [[V:%[0-9]+]] = def\nCHECK: "use"([[V]])\n'
expect capture-use-mismatch 1 $'%3 = def\n"use"(%4)\n' \
  $'CHECK: [[V:%[0-9]+]] = def\nCHECK: "use"([[V]])\n' \
  'with "V" equal to "%3"'
expect capture-with-brackets 0 $'%arg0 : f32\nx %arg0\n' \
  $'CHECK: [[A:%[a-z0-9]+]] : f32\nCHECK: x [[A]]\n'
expect capture-redefined 0 $'%1\n%1\n%2\n%2\n' \
  $'CHECK: [[V:%[0-9]]]\nCHECK: [[V]]\nCHECK: [[V:%[0-9]]]\nCHECK: [[V]]\n'
expect backreference-ok 0 $'ab-ab\n' $'CHECK: [[A:[a-z]+]]-[[A]]\n'
expect backreference-mismatch 1 $'ab-cd\n' $'CHECK: [[A:[a-z]+]]-[[A]]\n'
expect capture-after-regex-groups 0 $'k1 v1 v1\n' \
  $'CHECK: {{(k)(1)}} [[B:v(1)]] [[B]]\n'
expect capture-after-regex-groups-mismatch 1 $'k1 v1 k1\n' \
  $'CHECK: {{(k)(1)}} [[B:v(1)]] [[B]]\n'
expect undefined-variable 1 $'a\n' $'CHECK: [[NOPE]]\n' 'undefined variable'

# Literal text: white space folds, special characters are literal.
expect whitespace-folds 0 $'a    b\tc\n' $'CHECK:   a b   c  \n'
expect whitespace-required 1 $'ab c\n' $'CHECK: a b\n'
expect literal-specials 0 $'f(x) [1] {a} $ ^ . * + ? |\n' \
  $'CHECK: f(x) [1] {a} $ ^ . * + ? |\n'
expect literal-nested-array 0 $'dense<[[1, 2], [3, 4]]>\n' \
  $'CHECK: dense<[[1, 2], [3, 4]]>\n'
expect literal-dot-is-not-any 1 $'fxo\n' $'CHECK: f.o\n'

# Prefixes.
expect prefix-option 0 $'a\n' $'FOO: a\nCHECK: zzz\n' '' --check-prefix=FOO
expect prefixes-option 0 $'a\nb\n' $'FOO: a\nBAR: b\n' '' --check-prefixes=FOO,BAR
expect prefix-word-boundary 0 $'a\n' $'XCHECK: zzz\nCHECK: a\n'
expect prefix-longer-wins 1 $'a\n' $'CHECK-X: zzz\n' '' --check-prefixes=CHECK,CHECK-X
expect unknown-suffix-ignored 0 $'a\n' $'CHECK-OTHER: zzz\nCHECK: a\n'

# Usage errors and malformed check files exit 2.
expect no-directives 2 $'a\n' $'nothing here\n' 'no check directives'
expect unterminated-regex 2 $'a\n' $'CHECK: {{a\n' "unterminated '{{'"
expect invalid-regex 2 $'a\n' $'CHECK: {{[}}\n' 'invalid regular expression'
expect empty-pattern 2 $'a\n' $'CHECK:\n' 'empty pattern'
expect next-first 2 $'a\n' $'CHECK-NEXT: a\n' 'no earlier match'
expect unknown-option 2 $'a\n' $'CHECK: a\n' 'unknown option' --frobnicate
expect bad-prefix 2 $'a\n' $'CHECK: a\n' 'invalid check prefix' '--check-prefix=A B'

"$checker" "$tmp/does-not-exist" </dev/null 2>/dev/null
[ $? = 2 ] || { echo "FAIL missing-check-file: expected exit status 2"; failed=1; }

if [ $failed = 0 ]; then echo "all norv-check cases passed"; fi
exit $failed
