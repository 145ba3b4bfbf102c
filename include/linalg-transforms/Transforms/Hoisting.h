//===- Hoisting.h - Pad hoisting, transfer and broadcast hoisting -*- C++
//-*-===//
//
// Hoisting out of scf loop nests: a tensor.pad of a slice that every
// iteration computes anew is computed for all iterations at once, before the
// loops, into one packed tensor that the loops read back; loop-invariant
// vector transfers on memrefs and extract/broadcast pairs carried through an
// iteration argument are moved out of their loops, the pair becoming a
// loop-carried vector.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Support/Wexo.h>

#include <cstdint>

namespace norv::linalg {

//===----------------------------------------------------------------------===//
// Pad hoisting
//===----------------------------------------------------------------------===//

namespace detail {

/// What the packing loop nest built before the loops holds.
struct PackingResult {
  /// The slice of the packed tensor that holds one padded tile (leading
  /// offsets are the iteration numbers of the packing loops).
  SmallVector<OpFoldResult, 6> sliceOffsets;
  SmallVector<OpFoldResult, 6> sliceSizes;
  SmallVector<OpFoldResult, 6> sliceStrides;
  /// The induction variables of the packing loops, outermost first.
  SmallVector<Value> clonedIvs;
  /// Per packing loop its iteration number.
  SmallVector<Value> leadingIndexings;
  /// The transpose of the tile into the packed tensor, null without one.
  TransposeOp transposeOp;
  /// The pad cloned into the packing loop nest.
  tensor::PadOp hoistedPadOp;
};

/// Builds, right before `outermostEnclosingForOp`, the loop nest that packs
/// every padded tile of `opToHoist` into one tensor (tiles transposed by
/// `transposeVector` when it is not empty). The pad itself is not touched.
/// Fails when the pad cannot be hoisted above that loop; the loop-invariant
/// subset hoisting the analysis applies first stays.
FailureOr<PackingResult>
buildPackingLoopNest(RewriterBase &rewriter, tensor::PadOp opToHoist,
                     scf::ForOp outermostEnclosingForOp,
                     ArrayRef<int64_t> transposeVector);

} // namespace detail

/// Hoists `opToHoist` out of up to `numLoops` immediately enclosing scf.for
/// loops and returns the value that must replace the pad's result: a slice
/// of the packed tensor at the current iteration, transposed back when
/// `transposeVector` is not empty. The pad is never erased; the caller
/// replaces it. On success `hoistedOp` is the pad cloned before the loops
/// and the transposes created are appended to `transposeOps` (the packing
/// one, then the one reading back). Fails leaving verifiable IR: what was
/// built before the failure has no use of the pad's result.
FailureOr<Value>
hoistPaddingOnTensors(RewriterBase &rewriter, tensor::PadOp opToHoist,
                      int64_t numLoops, ArrayRef<int64_t> transposeVector,
                      tensor::PadOp &hoistedOp,
                      SmallVectorImpl<TransposeOp> &transposeOps);

/// The same with an `IRRewriter` of its own (no listener is told).
FailureOr<Value>
hoistPaddingOnTensors(tensor::PadOp opToHoist, int64_t numLoops,
                      ArrayRef<int64_t> transposeVector,
                      tensor::PadOp &hoistedOp,
                      SmallVectorImpl<TransposeOp> &transposeOps);

//===----------------------------------------------------------------------===//
// Vector transfer and broadcast hoisting
//===----------------------------------------------------------------------===//

/// Moves loop-invariant vector.transfer_read ops on memrefs out of their
/// scf.for / affine.for, and turns a read matched by a write of the same
/// place into a loop-carried vector (read before, write after the loop).
/// With `requireNonZeroTrip` only loops proven to run at least once are
/// hoisted from. Repeats until nothing changes.
void hoistRedundantVectorTransfers(Operation *root,
                                   bool requireNonZeroTrip = false);

/// Turns a vector.extract of an scf.for iteration argument whose yielded
/// value is a vector.broadcast of a value of the extract's type into a loop
/// carrying the extracted value: the extract moves before the loop, the
/// broadcast after it. Repeats until nothing changes.
void hoistRedundantVectorBroadcasts(RewriterBase &rewriter, Operation *root);

} // namespace norv::linalg
