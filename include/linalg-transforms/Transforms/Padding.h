//===- Padding.h - Padding of structured and tileable ops ------*- C++ -*-===//
//
// Padding rebuilds an op on tensor operands padded at the high end (to
// static bounds, requested sizes or multiples of factors) and cuts results
// of the unpadded sizes back out of the padded results. One form works on
// structured ops per loop dimension and operand dimension; the other on any
// op with a tiling model, from padding sizes per loop of its iteration
// domain and a callback that turns them into operand shapes.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Attributes.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Interfaces/TilingInterface.h>
#include <norv/Support/Wexo.h>

#include <wexo/DenseMap.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace norv::linalg {

//===----------------------------------------------------------------------===//
// Padding of structured ops
//===----------------------------------------------------------------------===//

/// How padded results reach the op's own inits.
enum class CopyBackKind : uint8_t {
  /// The slices of the padded results are the replacements.
  NoCopy = 0,
  /// A bufferization.materialize_in_destination into each init.
  ViaMaterialize = 1,
  /// A linalg.copy into each init.
  ViaLinalgCopy = 2,
};

/// Options of the padding of structured ops.
struct LinalgPaddingOptions {
  /// Padding value per operand number; empty: the zero of each element type.
  SmallVector<Attribute> padValues;
  /// Loop dimensions whose extents are padded.
  SmallVector<int64_t> padDims;
  /// One factor (at least 1) per entry of `padDims`; absent: factor 1.
  std::optional<SmallVector<int64_t>> padMultiples;
  /// Size to pad (operand number, operand dimension) to, before rounding;
  /// absent: the constant upper bound of that dimension. A size must not be
  /// below the dimension's extent.
  DenseMap<std::pair<unsigned, unsigned>, OpFoldResult> padSizes;
  /// Per operand number: create the pad with nofold, even when the operand
  /// already has the requested shape.
  SmallVector<bool> noFold;
  /// Per operand number: how many enclosing loops the pad is hoisted out of.
  SmallVector<int64_t> hoistCounts;
  /// Per operand number: the transpose vector given to the hoisting.
  SmallVector<SmallVector<int64_t>> transposeVectors;
  CopyBackKind copyBack = CopyBackKind::ViaMaterialize;

  LinalgPaddingOptions &setPaddingValues(ArrayRef<Attribute> values) {
    padValues.assign(values.begin(), values.end());
    return *this;
  }
  LinalgPaddingOptions &setPaddingDimensions(ArrayRef<int64_t> dims) {
    padDims.assign(dims.begin(), dims.end());
    return *this;
  }
  LinalgPaddingOptions &setPadToMultipleOf(ArrayRef<int64_t> multiples) {
    padMultiples = SmallVector<int64_t>(multiples.begin(), multiples.end());
    return *this;
  }
  LinalgPaddingOptions &setNofoldFlags(ArrayRef<bool> flags) {
    noFold.assign(flags.begin(), flags.end());
    return *this;
  }
  LinalgPaddingOptions &setHoistPaddings(ArrayRef<int64_t> counts) {
    hoistCounts.assign(counts.begin(), counts.end());
    return *this;
  }
  LinalgPaddingOptions &setCopyBackOp(CopyBackKind kind) {
    copyBack = kind;
    return *this;
  }
};

/// Pads the tensor operands of `op` along the extents that `padDims` reach
/// and clones `op` on them at the position right after `op`; `replacements`
/// get one slice (or copy back) per result. `op` itself is left for the
/// caller to replace. Fails with a match-failure note, before anything is
/// created, for an op not on tensors and for bad options (a `padDims` entry
/// that is no loop, too few `padMultiples`, a factor below 1); later
/// failures leave what was created for earlier operands without uses.
LogicalResult rewriteAsPaddedOp(RewriterBase &rewriter, LinalgOp opToPad,
                                const LinalgPaddingOptions &options,
                                LinalgOp &paddedOp,
                                SmallVector<Value, 6> &replacements,
                                SmallVector<tensor::PadOp, 6> &padOps);

/// `rewriteAsPaddedOp`, then hoists each pad by its `hoistCounts` entry,
/// and replaces `op` through the rewriter. Returns the padded op.
FailureOr<LinalgOp> padAndHoistLinalgOp(RewriterBase &rewriter, LinalgOp op,
                                        const LinalgPaddingOptions &options);

//===----------------------------------------------------------------------===//
// Padding of tiling-interface ops
//===----------------------------------------------------------------------===//

/// Options of the padding of tiling-interface ops.
struct PadTilingInterfaceOptions {
  /// Padding value per operand number; empty: the zero of each element type.
  SmallVector<Attribute> padValues;
  /// Per loop: its padded size, or with `padToMultiple` the factor its size
  /// is rounded up to. Missing entries and the integer 0 mean the loop's own
  /// size (factor 1).
  SmallVector<OpFoldResult> padSizes;
  bool padToMultiple = false;

  PadTilingInterfaceOptions &setPaddingValues(ArrayRef<Attribute> values) {
    padValues.assign(values.begin(), values.end());
    return *this;
  }
  PadTilingInterfaceOptions &setPaddingSizes(ArrayRef<OpFoldResult> sizes) {
    padSizes.assign(sizes.begin(), sizes.end());
    return *this;
  }
  PadTilingInterfaceOptions &setPadToMultipleOf(bool value) {
    padToMultiple = value;
    return *this;
  }
};

/// Gives the padded extent of each dimension of an operand (each at least
/// the operand's own extent).
using PaddedShapeFn = std::function<FailureOr<SmallVector<OpFoldResult, 6>>(
    OpBuilder &, OpOperand &, ArrayRef<Range>,
    const PadTilingInterfaceOptions &)>;

/// What the padding of a tiling-interface op built.
struct PadTilingInterfaceResult {
  SmallVector<tensor::PadOp> padOps;
  TilingInterface paddedOp;
  SmallVector<Value> replacements;
};

/// The padded extents of `v`, accessed through `indexingMap` by loops of
/// sizes `indexingSizes`: per dimension the largest index the padded loops
/// reach plus one (its own extent when no loop reaches it, and never less
/// than its own static extent). Exact for maps whose results do not fall as
/// a loop grows.
SmallVector<OpFoldResult, 6>
computePaddedShape(OpBuilder &builder, TypedValue<RankedTensorType> v,
                   AffineMap indexingMap, ArrayRef<OpFoldResult> indexingSizes,
                   const PadTilingInterfaceOptions &options);

/// A `PaddedShapeFn` for ops with indexing maps: `computePaddedShape` of
/// the operand through its map. Fails for an owner without indexing maps
/// and for maps with results that fall as a loop grows (mod, negative
/// coefficients).
FailureOr<SmallVector<OpFoldResult, 6>>
computeIndexingMapOpInterfacePaddedShape(
    OpBuilder &builder, OpOperand &operandToPad,
    ArrayRef<Range> iterationDomain, const PadTilingInterfaceOptions &options);

/// Pads the ranked-tensor operands of `toPad` to the shapes
/// `computePaddingSizeFun` gives and clones it on them where `builder`
/// points. Fails silently, leaving what was created without uses, for a
/// memref operand, a missing callback, a failing callback, a shape below an
/// operand's own, a missing or unusable padding value or result shapes that
/// cannot be reified.
FailureOr<PadTilingInterfaceResult>
rewriteAsPaddedOp(OpBuilder &builder, TilingInterface toPad,
                  PadTilingInterfaceOptions options,
                  const PaddedShapeFn &computePaddingSizeFun);

} // namespace norv::linalg
