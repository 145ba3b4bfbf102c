#!/usr/bin/env python3
"""Measures what each transforming pass costs next to a parse and print of
its input.

For every entry of TABLE (pass flags, and the generator of an input that
the pass rewrites), an input of about N ops is generated, and
`norv-transform IN > /dev/null` (the base) and `norv-transform IN FLAGS >
/dev/null` are measured: instructions under callgrind (the default), or
the median wall time of several runs (--wall). The same is done at 2N. The
table shows the size of the output over the input's (out/in, in bytes),
the ratio pass/base at N, the pass run over a parse and print of its own
output (pass/out: what the rewrite adds to reading and writing what it
produces), the scaling 2N/N of the pass run, and a verdict against the
goals (ratio <= 3, scaling <= 2.1).

An input is either a chain built here (chained matmuls on tensors or
buffers, chains of elementwise generics, ...), or a function of a text test
repeated under new names until it holds N ops. Ops are counted as printed
lines that start an op (body ops included).

A full run under callgrind takes about a quarter of an hour on 6 jobs. To
go on building meanwhile, measure a copy: BUILD/*.so* and
BUILD/bin/norv-transform copied to DIR (bin/ under it), run with
LD_LIBRARY_PATH=DIR and DIR as BUILD.

Usage: bench/pass-cost.py BUILD [--filter RE] [--ops N] [--jobs J]
       [--wall] [--no-scaling] [--keep DIR] [--list]
"""
import argparse
import concurrent.futures
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
OP_LINE = re.compile(r'^\s*(%[^=]*=\s*)?"[\w.]+"\(', re.M)

# ---------------------------------------------------------------------------
# Chains built here. Each returns the text of a function `name` holding
# `units` repetitions of its unit.


def _func(name, args, body, results):
    sig_in = ", ".join(t for _, t in args)
    sig_out = ", ".join(t for _, t in results)
    if len(results) != 1:
        sig_out = "(" + sig_out + ")"
    head = "^bb0(" + ", ".join("%s: %s" % a for a in args) + "):\n"
    ret = '  "func.return"(%s) : (%s) -> ()\n' % (
        ", ".join(v for v, _ in results), ", ".join(t for _, t in results))
    return ('"func.func"() ({\n' + head + "".join(body) + ret +
            '}) {function_type = (%s) -> %s, sym_name = "%s"} : () -> ()\n' %
            (sig_in, sig_out, name))


T = "tensor<16x16xf32>"
M = "memref<16x16xf32>"
SEG21 = "operandSegmentSizes = array<i32: 2, 1>"
SEG11 = "operandSegmentSizes = array<i32: 1, 1>"
ID2 = "affine_map<(d0, d1) -> (d0, d1)>"
PAR2 = "[#linalg.iterator_type<parallel>, #linalg.iterator_type<parallel>]"


def matmul_tensors(name, units):
    body = []
    prev = "%a"
    for i in range(units):
        body.append('  %%r%d = "linalg.matmul"(%s, %%b, %%c) {%s} : '
                    '(%s, %s, %s) -> %s\n' % (i, prev, SEG21, T, T, T, T))
        prev = "%%r%d" % i
    return _func(name, [("%a", T), ("%b", T), ("%c", T)], body, [(prev, T)])


def matmul_buffers(name, units):
    body = []
    for i in range(units):
        body.append('  "linalg.matmul"(%%a, %%b, %%c) {%s} : (%s, %s, %s) '
                    '-> ()\n' % (SEG21, M, M, M))
    return _func(name, [("%a", M), ("%b", M), ("%c", M)], body, [])


def _add_generic(res, lhs, rhs, init, ty):
    return ('  %s = "linalg.generic"(%s, %s, %s) ({\n'
            '  ^bb0(%%x: f32, %%y: f32, %%z: f32):\n'
            '    %%s = "arith.addf"(%%x, %%y) : (f32, f32) -> f32\n'
            '    "linalg.yield"(%%s) : (f32) -> ()\n'
            '  }) {indexing_maps = [%s, %s, %s], iterator_types = %s, '
            'operandSegmentSizes = array<i32: 2, 1>} : (%s, %s, %s) -> %s\n' %
            (res, lhs, rhs, init, ID2, ID2, ID2, PAR2, ty, ty, ty, ty))


def elementwise_pairs(name, units):
    # Independent producer/consumer pairs: each fusion meets a body of the
    # same size, so the work per unit stays the same however long the input.
    body = []
    for i in range(units):
        body.append(_add_generic("%%p%d" % i, "%a", "%b", "%c", T))
        body.append(_add_generic("%%q%d" % i, "%%p%d" % i, "%b", "%c", T))
    results = [("%%q%d" % i, T) for i in range(units)]
    return _func(name, [("%a", T), ("%b", T), ("%c", T)], body, results)


def elementwise_chain(name, units):
    body = []
    prev = "%a"
    for i in range(units):
        body.append(_add_generic("%%r%d" % i, prev, "%b", "%c", T))
        prev = "%%r%d" % i
    return _func(name, [("%a", T), ("%b", T), ("%c", T)], body, [(prev, T)])


def elementwise_arith(name, units):
    body = []
    prev = "%a"
    for i in range(units):
        body.append('  %%r%d = "arith.addf"(%s, %%b) : (%s, %s) -> %s\n' %
                    (i, prev, T, T, T))
        prev = "%%r%d" % i
    return _func(name, [("%a", T), ("%b", T)], body, [(prev, T)])


# name -> (builder, units per function; None: one function)
CHAINS = {
    "matmul-tensors": (matmul_tensors, None),
    "matmul-buffers": (matmul_buffers, None),
    "elementwise-chain": (elementwise_chain, None),
    "elementwise-chain-4": (elementwise_chain, 4),
    "elementwise-pairs": (elementwise_pairs, 1),
    "elementwise-arith": (elementwise_arith, None),
}

# ---------------------------------------------------------------------------
# The table: (flags, input). An input is "chain:NAME" or "FILE@FUNCTION"
# (a text test under test/ and one of its functions).

TABLE = [
    # Named in the performance issue; chained in one function.
    (["--test-tile-linalg=tile-sizes=8,8,8"], "chain:matmul-tensors"),
    (["--linalg-block-pack-matmul=block-factors=4,4,8"], "chain:matmul-tensors"),
    (["--convert-linalg-to-loops"], "chain:matmul-buffers"),
    (["--convert-linalg-to-parallel-loops"], "chain:matmul-buffers"),
    (["--convert-linalg-to-affine-loops"], "chain:matmul-buffers"),
    (["--test-linalg-pack-matmul-greedily=mnk-tile-sizes=4,4,8"], "chain:matmul-tensors"),
    (["--test-linalg-pack=packed-sizes=4,4,8"], "chain:matmul-tensors"),
    (["--test-pad-linalg=pad-dims=0,1,2 pad-multiples=32,32,32"], "chain:matmul-tensors"),
    (["--test-tiling-interface=tile-sizes=8,8,8"], "chain:matmul-tensors"),
    (["--test-linalg-utils-tile=tile-sizes=8,8,8"], "chain:matmul-buffers"),
    (["--test-split-reduction=ratio=4 index=0"], "chain:matmul-tensors"),
    (["--test-split-reduction-by-scaling=ratio=4 index=0"], "chain:matmul-tensors"),
    (["--test-tile-reduction-forall=num-threads=0,0,4"], "chain:matmul-tensors"),
    (["--test-transpose-matmul"], "chain:matmul-tensors"),
    (["--linalg-generalize-named-ops"], "chain:matmul-tensors"),
    (["--test-vectorize"], "chain:matmul-tensors"),
    (["--test-bufferize-to-allocation"], "bufferize-to-allocation/bufferize-to-allocation.nir@matmul_fill"),
    (["--test-one-shot-bufferize"], "chain:elementwise-chain"),
    (["--test-empty-tensor-elimination"], "bufferization/empty-tensor-elimination.nir@two_inputs"),
    (["--linalg-fuse-elementwise-ops"], "chain:elementwise-pairs"),
    (["--linalg-fuse-elementwise-ops"], "chain:elementwise-chain-4"),
    (["--test-elementwise-fusion"], "chain:elementwise-pairs"),
    (["--linalg-specialize-generic-ops"], "chain:elementwise-chain"),
    (["--test-linalg-specialization=category-ops=true"], "chain:elementwise-chain"),
    (["--linalg-morph-ops=generic-to-named=true"], "chain:elementwise-chain"),
    (["--linalg-morph-ops=named-to-category=true"], "morphing/morph-ops.nir@unary_chain"),
    (["--pass-pipeline=linalg-morph-ops{category-to-generic=true},linalg-morph-ops{generic-to-named=true generic-to-category=true}"], "morphing/morph-ops.nir@unary_chain"),
    (["--convert-elementwise-to-linalg"], "chain:elementwise-arith"),
    (["--test-elementwise-to-linalg-greedy"], "chain:elementwise-arith"),
    (["--test-interchange=interchange=1,0"], "chain:elementwise-chain"),
    (["--test-collapse-dims=groups=0:1"], "chain:elementwise-chain"),
    (["--test-decompose-linalg-ops"], "decomposition/decompose-linalg-ops.nir@three_statements"),
    (["--test-decompose-projected-permutation"], "decomposition/decompose-projected-permutation.nir@transpose_and_broadcast"),
    (["--linalg-fold-into-elementwise"], "elementwise-folding/fold-into-elementwise.nir@broadcast_of_transpose"),
    (["--test-elementwise-folding-once"], "elementwise-folding/fold-once.nir@chain"),
    (["--linalg-inline-scalar-operands"], "elementwise-folding/inline-scalar-operands.nir@two_constant_inputs"),
    (["--linalg-fold-unit-extent-dims"], "unit-dims/fold-unit-extent-dims.nir@forall_insert"),
    (["--test-drop-unit-dims"], "unit-dims/drop-unit-dims.nir@index_renumbered"),
    (["--test-rank-reduce-contractions"], "unit-dims/rank-reduce-contractions.nir@batch_unit"),
    (["--simplify-depthwise-conv"], "depthwise/simplify-depthwise-conv.nir@quantized"),
    (["--test-downscale-convolutions"], "conv-rewrites/downscale-convolutions.nir@quantized"),
    (["--test-transpose-conv2d"], "conv-rewrites/transpose-conv2d.nir@quantized"),
    (["--test-im2col"], "im2col/depthwise.nir@depthwise_unsigned"),
    (["--test-winograd-conv2d=fmr=F2x3"], "winograd/conv2d.nir@f4x3"),
    (["--test-winograd-conv2d-decomposed=fmr=F4x3"], "winograd/conv2d.nir@f4x3"),
    (["--test-decompose-winograd-ops"], "winograd/decompose.nir@filter_f4x3"),
    (["--test-vectorize-convolution"], "conv-vectorization/conv.nir@mixed_types"),
    (["--test-bubble-up-extract-slice"], "morphing/bubble-up-extract-slice.nir@indexed_producer"),
    (["--test-fold-add-into-dest"], "morphing/fold-add-into-dest.nir@copy_of_fill"),
    (["--test-canonicalize"], "dialect/arith/canonicalize.nir@int_folds"),
    (["--test-convert-to-destination-style"], "destination-style/convert.nir@generate"),
    (["--test-copy-forwarding"], "copy-vectorization/copy-forwarding.nir@read_fill_dynamic"),
    (["--test-copy-vectorization-pattern"], "pad-decomposition/copy-vectorization-pattern.nir@copy_static"),
    (["--test-vectorize-copy"], "copy-vectorization/vectorize-copy.nir@copy_strided"),
    (["--test-pad-vectorization-patterns"], "copy-vectorization/pad-vectorization.nir@write_refused"),
    (["--test-data-layout-propagation"], "data-layout/propagation.nir@bubble_up"),
    (["--test-extract-slice-sinking"], "data-layout/extract-slice-sinking.nir@sink"),
    (["--test-pad-reshape-propagation"], "reshape/pad-reshape-propagation.nir@expand_of_pad_dynamic"),
    (["--test-reshape-fusion-collapsing"], "reshape/fusion-by-collapsing.nir@expand_into_generic"),
    (["--test-reshape-fusion-expansion"], "reshape/fusion-by-expansion.nir@collapse_into_generic"),
    (["--test-decompose-pad"], "pad-decomposition/decompose-pad.nir@body_chain"),
    (["--test-swap-extract-slice-of-pad"], "pad-decomposition/swap-slice-of-pad.nir@dynamic_offset"),
    (["--test-peel-loop"], "pad-decomposition/peel-loops.nir@declined"),
    (["--test-peel-loops"], "pad-decomposition/peel-all-loops.nir@nest"),
    (["--test-fuse-pad-with-producer"], "producer-fusion/pad-fusion.nir@dyn"),
    (["--test-fuse-producer"], "producer-fusion/fuse-producer.nir@strided"),
    (["--test-erase-unused"], "fusion/erase-unused.nir@dedup_inputs"),
    (["--test-generate-runtime-verification"], "runtime-verification/structured-ops.nir@matmul"),
    (["--test-greedy-patterns"], "rewrite/greedy-driver.nir@f"),
    (["--test-hoist-padding"], "hoisting/hoist-padding.nir@nest"),
    (["--test-hoist-vector-broadcasts"], "hoisting/vector-broadcasts.nir@carried"),
    (["--test-hoist-vector-transfers"], "hoisting/vector-transfers.nir@pair"),
    (["--test-linalg-decompose-pack-unpack"], "packing/decompose-pack-unpack.nir@round_trip"),
    (["--test-linalg-fold-into-pack-unpack"], "pack-folding/fold-into-pack-unpack.nir@pads_kept"),
    (["--test-linalg-fold-pack-unpack-into-empty"], "pack-folding/fold-into-empty.nir@fold_both"),
    (["--test-linalg-lower-pack-unpack"], "packing/lower-pack-unpack.nir@dynamic"),
    (["--test-linalg-pack-transpose=pack-index=0"], "packing/pack-transpose.nir@named_consumer"),
    (["--test-linalg-simplify-pack-unpack"], "pack-folding/simplify-pack-unpack.nir@pack_1d"),
    (["--test-pad-tiling-interface=pad-sizes=4,3 pad-to-multiple=true"], "padding/pad-tiling-interface.nir@window"),
    (["--test-promote-subviews"], "promotion/promote.nir@bounded"),
    (["--test-split-op=dimension=0 split-point=4"], "tiling/split.nir@on_buffers"),
    (["--test-swap-fill-slice"], "loops/swap-fill-slice.nir@swap"),
    (["--test-tile-sizes=kind=continuous target-size=8"], "tiling/tile-sizes.nir@static23"),
    (["--test-tiling-canonicalize"], "loops/tiling-canonicalize.nir@single_tile"),
    (["--test-tile-linalg=tile-sizes=4,0,8"], "tiling/tile-linalg.nir@generic_index"),
    (["--convert-linalg-to-loops"], "loops/lower-generic.nir@index_ops"),
    (["--test-linalg-conv-match"], "conv-vectorization/conv.nir@mixed_types"),
]

# ---------------------------------------------------------------------------


def run(cmd, stdin=None, timeout=3600):
    proc = subprocess.run(cmd, input=stdin, capture_output=True, text=True,
                          timeout=timeout)
    return proc.returncode, proc.stdout, proc.stderr


def top_level_ops(printed):
    chunks, current = [], []
    for line in printed.splitlines(keepends=True):
        if line.startswith("// -----"):
            continue
        if line and not line[0].isspace() and line[0] not in "}^":
            if current:
                chunks.append("".join(current))
            current = [line]
        else:
            current.append(line)
    if current:
        chunks.append("".join(current))
    return chunks


def fixture_function(tool, source):
    path, name = source.split("@")
    code, out, err = run([tool, os.path.join(ROOT, "test", path),
                          "--split-input-file"])
    for chunk in top_level_ops(out):
        if re.search(r'sym_name = "%s"\} : \(\) -> \(\)\s*$' % re.escape(name),
                     chunk):
            return chunk
    raise SystemExit("no function @%s in %s" % (name, path))


def generate(tool, source, ops):
    """The input text and its op count."""
    if source.startswith("chain:"):
        builder, per_func = CHAINS[source[len("chain:"):]]
        per_unit = max(1, count_ops(tool, builder("f", 2)) -
                       count_ops(tool, builder("f", 1)))
        units = max(1, math.ceil(ops / per_unit))
        if per_func is None:
            text = builder("f", units)
        else:
            text = "".join(builder("f%d" % k, min(per_func, units - k))
                           for k in range(0, units, per_func))
    else:
        unit = fixture_function(tool, source)
        name = re.search(r'sym_name = "([^"]+)"\} : \(\) -> \(\)\s*$',
                         unit).group(1)
        copies = max(1, math.ceil(ops / count_ops(tool, unit)))
        text = "".join(
            unit.replace('sym_name = "%s"' % name,
                         'sym_name = "%s_%d"' % (name, k))
            for k in range(copies))
    # The input is the printed form, so that the base run reads what it
    # writes.
    code, printed, err = run([tool, "-"], stdin=text)
    if code != 0:
        raise SystemExit("generated input of %s is refused: %s" % (source, err))
    return printed, len(OP_LINE.findall(printed))


def count_ops(tool, text):
    return len(OP_LINE.findall(run([tool, "-"], stdin=text)[1]))


def measure(tool, path, flags, wall, repeats):
    cmd = [tool, path] + flags
    if wall:
        times = []
        for _ in range(repeats):
            start = time.perf_counter()
            code, _, err = run(cmd)
            times.append(time.perf_counter() - start)
            if code != 0:
                return None, err
        return statistics.median(times), ""
    code, _, err = run(["valgrind", "--tool=callgrind",
                        "--callgrind-out-file=/dev/null"] + cmd)
    found = re.search(r"Collected : (\d+)", err)
    if code != 0 or not found:
        return None, err
    return int(found.group(1)), ""


def evaluate(tool, index, flags, source, ops, args):
    row = {"flags": " ".join(flags), "input": source}
    with tempfile.TemporaryDirectory() as tmp:
        for scale in ([1, 2] if args.scaling else [1]):
            text, count = generate(tool, source, ops * scale)
            path = os.path.join(tmp, "in%d.nir" % scale)
            with open(path, "w") as f:
                f.write(text)
            if args.keep:
                os.makedirs(args.keep, exist_ok=True)
                safe = re.sub(r"[^\w.-]+", "_", row["flags"]).strip("-_")
                with open(os.path.join(args.keep, "%02d-%s.%d.nir" % (
                        index, safe[:70], scale)),
                          "w") as f:
                    f.write(text)
            if scale == 1:
                row["ops"] = count
                code, out, err = run([tool, path] + flags)
                if code != 0:
                    row["error"] = (err.strip().splitlines() or ["?"])[0]
                    return row
                base_out = run([tool, path])[1]
                row["rewrites"] = out != base_out
                row["growth"] = len(out) / max(1, len(base_out))
                # What reading and writing the output alone costs: the
                # floor under any pass that prints that much.
                out_path = os.path.join(tmp, "out.nir")
                with open(out_path, "w") as f:
                    f.write(out)
                row["floor"], _ = measure(tool, out_path, [], args.wall,
                                          args.repeats)
            base, _ = measure(tool, path, [], args.wall, args.repeats)
            cost, err = measure(tool, path, flags, args.wall, args.repeats)
            if base is None or cost is None:
                row["error"] = (err.strip().splitlines() or ["?"])[-1]
                return row
            row["base%d" % scale] = base
            row["pass%d" % scale] = cost
    return row


def evaluate_or_report(tool, entry, args):
    index, flags, source = entry
    try:
        return evaluate(tool, index, flags, source, args.ops, args)
    except (OSError, SystemExit, subprocess.SubprocessError) as error:
        return {"flags": " ".join(flags), "input": source, "error": str(error)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--filter", default="",
                        help="regular expression on the flags and input")
    parser.add_argument("--ops", type=int, default=10000)
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--wall", action="store_true",
                        help="median wall time instead of instructions")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--no-scaling", dest="scaling", action="store_false",
                        help="skip the 2N runs")
    parser.add_argument("--keep", help="write the generated inputs here")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    tool = os.path.join(args.build, "bin", "norv-transform")
    entries = [(k, f, s) for k, (f, s) in enumerate(TABLE)
               if re.search(args.filter, " ".join(f) + " " + s)]
    if args.list:
        for index, flags, source in entries:
            print("%2d %-70s %s" % (index, " ".join(flags), source))
        return 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        rows = list(pool.map(lambda e: evaluate_or_report(tool, e, args),
                             entries))
    unit = "s" if args.wall else "Minstr"
    scale = 1.0 if args.wall else 1e-6
    print("%-58s %-44s %6s %6s %9s %9s %6s %8s %6s  %s" % (
        "pass", "input", "ops", "out/in", "base " + unit, "pass " + unit,
        "ratio", "pass/out", "2N/N", "verdict"))
    over = 0
    for row in rows:
        flags = row["flags"][:58]
        if "error" in row:
            print("%-58s %-44s %6s  ERROR %s" % (flags, row["input"][:44],
                                                 row.get("ops", "?"),
                                                 row["error"]))
            over += 1
            continue
        ratio = row["pass1"] / row["base1"]
        verdict = []
        if ratio > 3:
            verdict.append("ratio>3")
        scaling = ""
        if "pass2" in row:
            growth = row["pass2"] / row["pass1"]
            scaling = "%.2f" % growth
            if growth > 2.1:
                verdict.append("2N/N>2.1")
        if not row["rewrites"]:
            verdict.append("no-rewrite")
        over += bool(verdict)
        floor = row.get("floor")
        print("%-58s %-44s %6d %6.2f %9.1f %9.1f %6.2f %8s %6s  %s" % (
            flags, row["input"][:44], row["ops"], row["growth"],
            row["base1"] * scale,
            row["pass1"] * scale, ratio,
            "%.2f" % (row["pass1"] / floor) if floor else "?", scaling,
            " ".join(verdict) or "ok"))
    print("%d entries, %d over goal or failing" % (len(rows), over))
    return 0


if __name__ == "__main__":
    sys.exit(main())
