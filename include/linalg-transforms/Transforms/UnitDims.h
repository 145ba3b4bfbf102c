//===- UnitDims.h - Dropping of unit-extent dimensions ---------*- C++ -*-===//
//
// Removes dimensions of static extent 1 from structured ops: the operands
// that lose dimensions are reshaped to a lower rank (by reassociative
// reshapes or by rank-reducing slices), the op is rebuilt over fewer loops
// and each result is reshaped back to the type it replaces.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Tensor/ReshapeOpsUtils.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Location.h>
#include <norv/IR/Value.h>
#include <norv/Support/Wexo.h>

#include <wexo/SmallSet.h>

#include <cstdint>
#include <functional>

namespace norv {
class OpBuilder;
class Operation;
class RewriterBase;

namespace linalg {
class GenericOp;

/// How `dropUnitDims` lowers operand ranks and restores result ranks, and
/// which loops it may drop.
struct ControlDropUnitDims {
  enum class RankReductionKind : int32_t {
    /// collapse_shape operands, expand_shape results.
    CollapseExpand = 0,
    /// Rank-reducing extract_slice / subview operands, insert_slice results.
    SliceInsert = 1,
  };

  using ControlFnTy = std::function<SmallVector<unsigned, 12>(Operation *)>;
  using CollapseFnTy = std::function<FailureOr<Value>(
      RewriterBase &, Location, Value, ArrayRef<int64_t>,
      ArrayRef<ReassociationIndices>, const ControlDropUnitDims &)>;
  using ExpandFnTy = std::function<FailureOr<Value>(
      RewriterBase &, Location, Value, Value, ArrayRef<ReassociationIndices>,
      const ControlDropUnitDims &)>;

  /// Reshapes `operand` to `targetShape` (its static shape without the
  /// dropped dims) by `reassociation`. Fails for a tensor with an encoding,
  /// a memref with a non-identity layout and any other type.
  static FailureOr<Value>
  collapseValue(RewriterBase &rewriter, Location loc, Value operand,
                ArrayRef<int64_t> targetShape,
                ArrayRef<ReassociationIndices> reassociation,
                const ControlDropUnitDims &options);
  /// Reshapes `result` back to the type of `destination` (a ranked tensor
  /// without encoding; fails otherwise).
  static FailureOr<Value>
  expandValue(RewriterBase &rewriter, Location loc, Value result,
              Value destination, ArrayRef<ReassociationIndices> reassociation,
              const ControlDropUnitDims &options);

  RankReductionKind rankReductionKind = RankReductionKind::CollapseExpand;
  /// The positions that may be dropped: loops of a generic op (all by
  /// default), source dims of a tensor.pad (all by default), none for any
  /// other op.
  ControlFnTy controlFn = defaultControlFn;
  CollapseFnTy collapseFn = collapseValue;
  ExpandFnTy expandFn = expandValue;

private:
  static SmallVector<unsigned, 12> defaultControlFn(Operation *op);
};

/// The op `dropUnitDims` built and, per result of the new op, the value
/// that replaces the matching result of the old op.
struct UnitDimsDropResult {
  IndexingMapOpInterface resultOp;
  SmallVector<Value, 6> replacements;
};

/// Re-creates `op` on `newOperands` with `newIndexingMaps` (one per operand)
/// without the loops in `droppedDims`.
using ReducedOpBuilderFn = std::function<IndexingMapOpInterface(
    Location, OpBuilder &, IndexingMapOpInterface, ArrayRef<Value>,
    ArrayRef<AffineMap>, const wexo::SmallSet<unsigned, 4> &)>;

/// Drops the unit loops of `op` that `options.controlFn` allows, rebuilding
/// the op through `builder` at the rewriter's insertion point. The op is
/// neither replaced nor erased. Fails, leaving the IR unchanged, when
/// nothing can be dropped; a failing collapse or expand callback leaves the
/// reshapes (and new op) already built in the IR, unused.
FailureOr<UnitDimsDropResult> dropUnitDims(RewriterBase &rewriter,
                                           IndexingMapOpInterface op,
                                           const ReducedOpBuilderFn &builder,
                                           const ControlDropUnitDims &options);
/// `dropUnitDims` for a generic op, rebuilt as a generic op over the kept
/// loops (attributes are not carried over; `linalg.index` ops of the body
/// are renumbered).
FailureOr<UnitDimsDropResult> dropUnitDims(RewriterBase &rewriter, GenericOp op,
                                           const ControlDropUnitDims &options);
} // namespace linalg
} // namespace norv
