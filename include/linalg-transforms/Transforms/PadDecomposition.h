//===- PadDecomposition.h - Pad slice control, loop peeling -*- C++ -*-===//
//
// Entry points around padded computations: the control callback that
// decides whether (and how) a slice of a tensor.pad is moved above the pad,
// and the peeling of the last, partial iteration off scf.for loops so that
// the main loop runs whole steps only.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Support/Wexo.h>

#include <functional>
#include <optional>

namespace norv {
class Operation;
class RewriterBase;
class Value;

namespace scf {
class ForOp;
} // namespace scf

namespace tensor {
class ExtractSliceOp;
} // namespace tensor

namespace linalg {

/// Asked with a slice of a pad: no value keeps the slice as it is; a value
/// lets the slice move above the pad, true guarding against a tile that
/// misses the source entirely.
using ExtractSliceOfPadControlFn =
    std::function<std::optional<bool>(tensor::ExtractSliceOp)>;

/// Peels the partial last iteration off `op` when it is an scf.for the
/// framework can peel, and returns the values that now carry the loop's
/// results (those of the partial-iteration loop). Otherwise returns the
/// op's own results and leaves the IR unchanged.
SmallVector<Value, 6> peelLoop(RewriterBase &rewriter, Operation *op);

/// Calls peelLoop on each loop of `loops`, in order.
void peelLoops(RewriterBase &rewriter, ArrayRef<scf::ForOp> loops);

} // namespace linalg
} // namespace norv
