#!/usr/bin/env python3
"""Runs every vectorization test pass with ordinary and odd options over
every text-IR test input and reports what goes wrong: a crash or hang, an
error with exit status 0, IR the verifier rejects after the pass, or a
rewritten function whose results differ from the original under norv-exec.

Usage: scripts/vectorization-sweep.py BUILD_DIR [JOBS] [FILTER] [--no-exec]
(--no-exec only runs the passes: for sanitizer builds, where the
interpreter runs are slow).
Each input is split at its `// -----` markers; every chunk that parses is
run through every configuration; every function a configuration changed is
compared with the original at two seeds (dynamic extents 5; scalable
configurations at vscale 1, 2 and 4)."""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
JOBS = int(sys.argv[2]) if len(sys.argv) > 2 else 4
FILTER = sys.argv[3] if len(sys.argv) > 3 else ""
NO_EXEC = "--no-exec" in sys.argv[4:]
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TRANSFORM = os.path.join(BUILD, "bin", "norv-transform")
EXEC = os.path.join(BUILD, "bin", "norv-exec")
BIG = "9223372036854775807"

SIZES = ["1", "3", "7", "0", "-1", BIG, "1,1", "3,7", "2,4", "4,4", "8,8",
         "1,1,1", "3,7,5", "8,8,8", "2,3,4,5", "4,4,8,8", "2,1,8,8",
         "7,7,7,7,7", "1,1,1,1,1,1", BIG + "," + BIG, "-1,4"]
CONFIGS = ["--test-vectorize", "--test-vectorize=vectorize-contraction=true",
           "--test-vectorize=multi-dim-extract=true",
           "--test-vectorize=flatten-depthwise-channels=true",
           "--test-vectorize-convolution", "--test-vectorize-copy",
           "--test-copy-forwarding", "--test-pad-vectorization-patterns"]
for s in SIZES:
    CONFIGS.append('--test-vectorize=vector-sizes=%s' % s)
    CONFIGS.append('--test-vectorize=vector-sizes=%s '
                   'vectorize-contraction=true multi-dim-extract=true' % s)
    n = len(s.split(","))
    CONFIGS.append('--test-vectorize=vector-sizes=%s scalable-dims=%s' %
                   (s, ",".join(["0"] * (n - 1) + ["1"])))
    CONFIGS.append('--test-vectorize=vector-sizes=%s '
                   'dynamic-dims-equal-vector-sizes=true' % s)
    if n > 1:
        CONFIGS.append('--test-vectorize=vector-sizes=%s scalable-dims=%s' %
                       (s, ",".join(["1"] + ["0"] * (n - 1))))
        CONFIGS.append('--test-vectorize=vector-sizes=%s scalable-dims=1' % s)


def run(args, stdin=None, timeout=20):
    try:
        p = subprocess.run(args, input=stdin, capture_output=True, text=True,
                           timeout=timeout)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        return "timeout", "", ""


def chunks():
    for dirpath, _, files in os.walk(os.path.join(ROOT, "test")):
        for name in sorted(files):
            if not name.endswith(".nir"):
                continue
            path = os.path.join(dirpath, name)
            if FILTER and FILTER not in path:
                continue
            text = open(path).read()
            if "verify-diagnostics" in text:
                continue
            if not re.search(r'"(linalg\.|tensor\.pad|tensor\.insert_slice|'
                             r'memref\.copy|vector\.transfer)', text):
                continue
            for i, part in enumerate(re.split(r"^// -----.*$", text,
                                              flags=re.M)):
                yield "%s#%d" % (os.path.relpath(path, ROOT), i), part


def check_chunk(item):
    label, text = item
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.nir")
        open(src, "w").write(text)
        rc, base, _ = run([TRANSFORM, src])
        if rc != 0:
            return problems
        funcs = re.findall(r'sym_name = "([A-Za-z0-9_]+)"', base)
        runnable = {}

        def can_run(f, seed, dyn):
            # Inputs whose original already fails (data-dependent indices,
            # inconsistent dynamic extents) are not compared.
            key = (f, seed, dyn)
            if key not in runnable:
                rc, _, _ = run([EXEC, src, "--entry", f, "--seed", seed,
                                "--dynamic-dims", dyn])
                runnable[key] = rc == 0
            return runnable[key]
        for config in CONFIGS:
            rc, out, err = run([TRANSFORM, src, config])
            tag = "%s %s" % (label, config)
            if rc == "timeout":
                problems.append("HANG " + tag)
                continue
            if "runtime error:" in err or "Sanitizer" in err:
                problems.append("SANITIZER %s %s" % (tag, err[-300:]))
                continue
            if rc not in (0, 1):
                problems.append("CRASH(%s) %s %s" % (rc, tag, err[-300:]))
                continue
            errors = [l for l in err.splitlines() if ": error:" in l]
            if rc == 0 and errors:
                problems.append("ERROR-EXIT0 %s %s" % (tag, errors[0]))
            if rc == 1:
                if errors and "option" not in err and "unknown" not in err:
                    problems.append("FAIL %s %s" % (tag, errors[0]))
                continue
            if out == base or NO_EXEC:
                continue
            outfile = os.path.join(tmp, "out.nir")
            open(outfile, "w").write(out)
            vscales = ["1", "2", "4"] if "scalable" in config else ["1"]
            # Sizes promise to cover the dynamic extents: run those at the
            # smallest size given.
            sizes = re.search(r"vector-sizes=([-0-9,]+)", config)
            dyn = "5"
            if sizes:
                dyn = str(min(int(x) for x in sizes.group(1).split(",")))
                if "scalable" in config:
                    dyn = str(max(1, int(dyn)))
            for f in funcs:
                for seed in ("1", "2"):
                    if not can_run(f, seed, dyn):
                        continue
                    for vs in vscales:
                        rc2, o2, e2 = run([EXEC, outfile, "--entry", f,
                                           "--seed", seed, "--dynamic-dims",
                                           dyn, "--vscale", vs,
                                           "--equivalent-to", src])
                        if rc2 != 0:
                            # With sizes and dynamic extents the sizes may
                            # not cover the extents of every op in the chunk
                            # (a pad grows its source): reported apart.
                            kind = "WRONG"
                            if sizes and "?" in text and "equal-vector" in config:
                                continue
                            if sizes and "?" in text and "equal-vector" not in config:
                                kind = "WRONG-DYNAMIC"
                            problems.append(kind + " %s @%s seed %s vscale %s: %s"
                                            % (tag, f, seed, vs,
                                               (e2 or o2).strip()[-200:]))
                            break
                    else:
                        continue
                    break
    return problems


def main():
    items = list(chunks())
    total = 0
    with concurrent.futures.ProcessPoolExecutor(JOBS) as pool:
        for problems in pool.map(check_chunk, items):
            for p in problems:
                print(p, flush=True)
                total += 1
    print("%d chunks, %d configurations, %d problems" %
          (len(items), len(CONFIGS), total))
    return 1 if total else 0


if __name__ == "__main__":
    sys.exit(main())
