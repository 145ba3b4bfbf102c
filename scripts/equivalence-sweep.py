#!/usr/bin/env python3
"""Runs every rewrite that the text tests apply, on every function of their
inputs, and compares the result with the original through norv-exec.

For each test file, each norv-transform invocation of its RUN lines (the
pass flags only) is applied to each case of the file (split at `// -----`),
and each function of the case whose original runs cleanly is compared with
its rewritten form on two seeds. Dynamic extents get the value given by
--extent. A case whose rewrite fails, or whose original cannot run, is
skipped; every difference, and every rewritten function that fails where
the original ran, is reported. --retype FROM=TO (repeatable) replaces the
element type FROM by TO in every case first (f32=f16, i32=i1, ...), so that
the rewrites are checked on the types the tests do not spell out; a case
that no longer verifies or runs is skipped like any other. --special-values
runs both sides on inputs that mix in edge values (NaN, infinities, signed
extremes); float reductions that a rewrite reassociates may then differ
legitimately, integer results may not.

Usage: scripts/equivalence-sweep.py BUILD_DIR [--filter SUBSTRING]
       [--extent N] [--jobs N] [--timeout SECONDS] [--retype FROM=TO]
       [--special-values]
"""
import argparse
import concurrent.futures
import os
import re
import shlex
import subprocess
import sys
import tempfile

TOOL_FLAGS = {
    "--split-input-file", "--verify-diagnostics", "--print-match-failures",
    "--print-locations", "--allow-unregistered", "--no-verify",
}


def pass_invocations(text):
    """The distinct pass-flag lists of the file's norv-transform RUN lines."""
    lines = []
    current = ""
    for line in text.splitlines():
        match = re.match(r"\s*//\s*RUN:(.*)", line)
        if not match:
            continue
        part = match.group(1).rstrip()
        if part.endswith("\\"):
            current += part[:-1] + " "
            continue
        lines.append(current + part)
        current = ""
    seen = []
    for run in lines:
        first = run.split("|")[0]
        try:
            tokens = shlex.split(first)
        except ValueError:
            continue
        if not tokens or tokens[0] != "norv-transform":
            continue
        flags = [t for t in tokens[1:]
                 if t.startswith("--") and t.split("=")[0] not in TOOL_FLAGS
                 and not t.startswith("--pass-pipeline") or
                 t.startswith("--pass-pipeline")]
        flags = [t for t in flags if t not in ("%s", "-")]
        if flags and flags not in seen:
            seen.append(flags)
    return seen


def retype(text, pairs):
    """`text` with each element type FROM of `pairs` replaced by TO."""
    for old, new in pairs:
        # A type stands alone or ends a shape (`4x?xf32`).
        text = re.sub(r"(?:(?<=[0-9?]x)|(?<![\w.]))%s(?!\w)" % re.escape(old),
                      new, text)
    return text


def split_cases(text):
    return re.split(r"^// -----\s*$", text, flags=re.M)


def functions(case):
    """(name, number of dynamic extents in the inputs) of each function."""
    found = []
    for match in re.finditer(
            r'function_type = \(([^)]*)\) -> [^}]*sym_name = "([^"]+)"', case):
        found.append((match.group(2), match.group(1).count("?")))
    return found


TIMEOUT = 60


def run(cmd, stdin=None, timeout=None):
    timeout = timeout or TIMEOUT
    try:
        proc = subprocess.run(cmd, input=stdin, capture_output=True,
                              text=True, timeout=timeout)
        return proc.returncode, proc.stdout, proc.stderr
    except subprocess.TimeoutExpired:
        return 124, "", "timeout"


SPECIAL = []


def check_case(bin_dir, path, index, case, flags, extent):
    reports = []
    with tempfile.TemporaryDirectory() as tmp:
        original = os.path.join(tmp, "original.nir")
        with open(original, "w") as f:
            f.write(case)
        code, out, err = run([os.path.join(bin_dir, "norv-transform"),
                              original] + flags)
        if code != 0:
            return reports
        rewritten = os.path.join(tmp, "rewritten.nir")
        with open(rewritten, "w") as f:
            f.write(out)
        exec_tool = os.path.join(bin_dir, "norv-exec")
        for name, dynamic in functions(case):
            extra = []
            if dynamic:
                extra = ["--dynamic-dims", ",".join([str(extent)] * dynamic)]
            for seed in ("1", "2"):
                base = [exec_tool, original, "--entry", name, "--seed",
                        seed] + extra + SPECIAL
                code, _, _ = run(base, timeout=max(1, TIMEOUT // 2))
                if code != 0:
                    continue
                code, out, err = run([exec_tool, rewritten, "--entry", name,
                                      "--equivalent-to", original, "--seed",
                                      seed] + extra + SPECIAL)
                if code != 0:
                    reports.append("%s case %d @%s %s seed %s: %s" % (
                        path, index, name, " ".join(flags), seed,
                        (err or out).strip().splitlines()[-1:]))
                    break
    return reports


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--filter", default="")
    parser.add_argument("--extent", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--retype", action="append", default=[],
                        metavar="FROM=TO")
    parser.add_argument("--special-values", action="store_true")
    parser.add_argument("--timeout", type=int, default=60,
                        help="seconds per run; originals slower than half "
                        "of it are skipped")
    args = parser.parse_args()
    pairs = []
    for spec in args.retype:
        old, sep, new = spec.partition("=")
        if not sep or not old or not new:
            parser.error("--retype takes FROM=TO, not %r" % spec)
        pairs.append((old, new))
    global TIMEOUT
    TIMEOUT = args.timeout
    if args.special_values:
        SPECIAL.append("--special-values")
    bin_dir = os.path.join(args.build, "bin")
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                        "test")
    jobs = []
    for directory, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith(".nir"):
                continue
            path = os.path.join(directory, name)
            if args.filter not in path:
                continue
            text = open(path).read()
            invocations = pass_invocations(text)
            cases = [retype(c, pairs) for c in split_cases(text)]
            for flags in invocations:
                for index, case in enumerate(cases):
                    jobs.append((path, index, case, flags))
    failures = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = [pool.submit(check_case, bin_dir, os.path.relpath(p, root),
                               i, c, f, args.extent)
                   for p, i, c, f in jobs]
        for future in futures:
            failures.extend(future.result())
    for failure in failures:
        print(failure)
    print("%d rewrites checked, %d failed" % (len(jobs), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
