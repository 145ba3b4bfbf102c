#!/usr/bin/env python3
"""Mutates the inputs of the text tests and runs the tools on the mutants.

Each case of each test file (split at `// -----`) that parses and verifies
gets MUTANTS variants, each with one small change: an integer of an
attribute or shape replaced by an odd value (0, 1, -1, 3, 7, 2^63-1, ...),
an affine dim renamed, an element type swapped, an iterator type flipped,
or one static extent changed everywhere in the case. Every mutant goes through `norv-transform` (parse and verify). A
mutant the verifier accepts is run with `norv-exec` on each function, and
then rewritten by each pass invocation of the file's RUN lines; a rewrite
that succeeds is compared with the mutant through `norv-exec`.

Reported, per tool run:
  crash    killed by a signal, or a sanitizer report on stderr
  hang     still running after the timeout
  silent   exit 0 with an "error:" line, or exit 1 with nothing on stderr
  differs  a rewrite whose results differ from the mutant's, where the
           mutant itself ran cleanly
Refusals (an error with exit 1) are the expected outcome and not listed.
A build with -DNORV_SANITIZE=address,undefined finds the most.

Usage: scripts/mutation-sweep.py BUILD_DIR [--filter SUBSTRING]
       [--mutants K] [--seed S] [--jobs N] [--timeout SECONDS]
       [--no-passes] [--keep DIR]
"""
import argparse
import concurrent.futures
import importlib.util
import os
import random
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location(
    "equivalence_sweep", os.path.join(HERE, "equivalence-sweep.py"))
_eq = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_eq)

ODD_INTEGERS = ["0", "1", "-1", "2", "3", "7", "9223372036854775807",
                "-9223372036854775808", "4294967296"]
ODD_EXTENTS = ["0", "1", "2", "5", "?"]
ELEMENT_TYPES = ["f32", "f16", "bf16", "f64", "i1", "i8", "i32", "i64",
                 "index"]
SANITIZER = re.compile(r"AddressSanitizer|UndefinedBehaviorSanitizer|"
                       r"runtime error:|LeakSanitizer")

# Each kind: a pattern whose group 1 is the text to replace, and the
# choices of replacement (a function of the matched text).
KINDS = [
    # An integer in an attribute: `dim = 2 : i64`, `array<i64: 1, 2>`,
    # `dense<3>`, `value = 4 : index`.
    ("integer", re.compile(r"(?<=[=:,\[<(] )(-?\d+)(?=\s*(?:[:,\]>)]))"),
     lambda old: [v for v in ODD_INTEGERS if v != old]),
    # An extent of a shaped type: `tensor<4x?xf32>`.
    ("extent", re.compile(r"(?<=[<x])(\d+|\?)(?=x)"),
     lambda old: [v for v in ODD_EXTENTS if v != old]),
    # A dim of an affine map result.
    ("dim", re.compile(r"(?<=[(, ])(d\d)(?=[,)])"),
     lambda old: [d for d in ("d0", "d1", "d2", "d3") if d != old]),
    # An element type.
    ("type", re.compile(r"(?:(?<=[0-9?]x)|(?<=[<(, ]))(f16|bf16|f32|f64|i1|"
                        r"i8|i16|i32|i64|index)(?=[>,) ])"),
     lambda old: [t for t in ELEMENT_TYPES if t != old]),
    # An iterator type.
    ("iterator", re.compile(r"#linalg\.iterator_type<(parallel|reduction)>"),
     lambda old: ["reduction" if old == "parallel" else "parallel"]),
]


EXTENT = re.compile(r"(?<=[<x])(\d+)(?=x)")


def resize_all(case, old, new):
    """`case` with every static extent `old` of its shaped types made `new`
    (a consistent resize: partial tiles, unit and empty extents)."""
    out = []
    for line in case.splitlines(keepends=True):
        if not line.lstrip().startswith("//"):
            line = re.sub(r"(?<=[<x])%s(?=x)" % old, new, line)
        out.append(line)
    return "".join(out)


def mutants(case, count, rng):
    """Up to `count` distinct one-change variants of `case`: one token
    changed, or one extent changed everywhere."""
    # Only the IR is mutated: comment lines stay as they are.
    spans = {}
    offset = 0
    extents = set()
    for line in case.splitlines(keepends=True):
        if not line.lstrip().startswith("//"):
            for kind, pattern, choices in KINDS:
                for match in pattern.finditer(line):
                    spans.setdefault(kind, []).append(
                        (offset + match.start(1), offset + match.end(1),
                         match.group(1), choices))
            extents.update(m.group(1) for m in EXTENT.finditer(line))
        offset += len(line)
    kinds = sorted(spans) + (["resize"] if extents else [])
    out = []
    seen = set()
    attempts = 0
    while kinds and len(out) < count and attempts < count * 10:
        attempts += 1
        kind = rng.choice(kinds)
        if kind == "resize":
            old = rng.choice(sorted(extents))
            new = rng.choice([e for e in ("0", "1", "2", "3", "5", "7", "13")
                              if e != old])
            key = ("resize", old, new)
            if key not in seen:
                seen.add(key)
                out.append(("resize %s->%s" % (old, new),
                            resize_all(case, old, new)))
            continue
        start, end, old, choices = rng.choice(spans[kind])
        options = choices(old)
        if not options:
            continue
        new = rng.choice(options)
        key = (start, new)
        if key in seen:
            continue
        seen.add(key)
        out.append(("%s %s->%s at %d" % (kind, old, new, start),
                    case[:start] + new + case[end:]))
    return out


def classify(code, err):
    if code == 124:
        return "hang"
    if code < 0 or SANITIZER.search(err):
        return "crash"
    if code == 0 and "error:" in err:
        return "silent"
    if code != 0 and not err.strip():
        return "silent"
    return None


def check_mutant(bin_dir, label, where, text, invocations, timeout, keep):
    transform = os.path.join(bin_dir, "norv-transform")
    execute = os.path.join(bin_dir, "norv-exec")
    reports = []

    def report(kind, what, err):
        line = "%s %s [%s] %s: %s" % (kind, where, label, what,
                                      (err.strip().splitlines() or [""])[-1])
        reports.append(line)
        if keep:
            name = "%s-%d.nir" % (kind, abs(hash(line)) % 10**8)
            with open(os.path.join(keep, name), "w") as f:
                f.write("// %s\n%s" % (line, text))

    with tempfile.TemporaryDirectory() as tmp:
        mutant = os.path.join(tmp, "mutant.nir")
        with open(mutant, "w") as f:
            f.write(text)
        code, _, err = _eq.run([transform, mutant], timeout=timeout)
        kind = classify(code, err)
        if kind:
            report(kind, "verify", err)
        if code != 0:
            return reports, 0
        runs = {}
        for name, dynamic in _eq.functions(text):
            extra = ["--max-elements", "100000"]
            if dynamic:
                extra += ["--dynamic-dims", ",".join(["3"] * dynamic)]
            code, _, err = _eq.run([execute, mutant, "--entry", name] + extra,
                                   timeout=timeout)
            kind = classify(code, err)
            if kind:
                report(kind, "norv-exec @" + name, err)
            runs[name] = (code == 0, extra)
        for flags in invocations:
            code, out, err = _eq.run([transform, mutant] + flags,
                                     timeout=timeout)
            kind = classify(code, err)
            if kind:
                report(kind, " ".join(flags), err)
            if code != 0:
                continue
            rewritten = os.path.join(tmp, "rewritten.nir")
            with open(rewritten, "w") as f:
                f.write(out)
            for name, (ran, extra) in runs.items():
                if not ran:
                    continue
                code, _, err = _eq.run(
                    [execute, rewritten, "--entry", name, "--equivalent-to",
                     mutant] + extra, timeout=timeout)
                kind = classify(code, err)
                if kind:
                    report(kind, "norv-exec @%s after %s" % (name,
                                                            " ".join(flags)),
                           err)
                elif code != 0 and "not equivalent" in err:
                    report("differs", "@%s after %s" % (name, " ".join(flags)),
                           err)
    return reports, 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--filter", default="")
    parser.add_argument("--mutants", type=int, default=8)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--timeout", type=int, default=20)
    parser.add_argument("--no-passes", action="store_true")
    parser.add_argument("--keep", default="",
                        help="directory for the mutants that were reported")
    args = parser.parse_args()
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    bin_dir = os.path.join(args.build, "bin")
    root = os.path.join(HERE, "..", "test")
    rng = random.Random(args.seed)
    jobs = []
    for directory, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            path = os.path.join(directory, name)
            if not name.endswith(".nir") or args.filter not in path:
                continue
            text = open(path).read()
            invocations = [] if args.no_passes else _eq.pass_invocations(text)
            # Invocations that check diagnostics or print help run no rewrite.
            invocations = [f for f in invocations
                           if f[0] not in ("--help", "--version")]
            for index, case in enumerate(_eq.split_cases(text)):
                if "expected-error" in case or "expected-" in case:
                    continue
                where = "%s case %d" % (os.path.relpath(path, root), index)
                for label, mutant in mutants(case, args.mutants, rng):
                    jobs.append((label, where, mutant, invocations))
    reports = []
    accepted = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = [pool.submit(check_mutant, bin_dir, label, where, text,
                               invocations, args.timeout, args.keep)
                   for label, where, text, invocations in jobs]
        for future in futures:
            found, verified = future.result()
            reports.extend(found)
            accepted += verified
    for line in sorted(reports):
        print(line)
    print("%d mutants, %d verified, %d reports" % (len(jobs), accepted,
                                                   len(reports)))
    return 1 if reports else 0


if __name__ == "__main__":
    sys.exit(main())
