//===- RankReduceContractions.cpp - Lower-rank forms of contractions ------===//
//
// A named contraction whose batch, M or N dimension has static extent 1
// computes what the named contraction of lower rank computes on the
// operands without that dimension: batched ops become unbatched, matmuls
// become matvec / vecmat, and matvec / vecmat become dot. The operands that
// have the unit dimension are collapsed by one dimension and a tensor
// result is expanded back.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/UnitDims.h>
#include <linalg-transforms/Transforms/UnitDims.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

#include <array>

using namespace norv;
using namespace norv::linalg;

namespace {

/// `value` without its unit dimension `pos` (unchanged for a negative pos).
Value collapseSingletonDimAt(PatternRewriter &rewriter, Value value,
                             int64_t pos) {
  if (pos < 0)
    return value;
  auto type = cast<ShapedType>(value.getType());
  SmallVector<int64_t> targetShape(type.getShape().begin(),
                                   type.getShape().end());
  // For a 1x4x8 value and `pos` 0 the target shape is 4x8 and the groups are [0, 1] and [2], so
  // the unit dimension is folded into a neighbour. A rank-1 value of extent 1 ends with an empty
  // target shape, that is, rank 0.
  targetShape.erase(targetShape.begin() + pos);
  SmallVector<ReassociationIndices> reassociation =
      getReassociationForReshapeAtDim(type.getRank(), pos);
  ControlDropUnitDims control;
  return *ControlDropUnitDims::collapseValue(
      rewriter, value.getLoc(), value, targetShape, reassociation, control);
}

/// True when `collapseValue` can collapse `value`.
bool isCollapsible(Value value) {
  // A tensor with an encoding is refused, as is a memref whose layout is not the identity, such as
  // a strided one. Unranked types match neither cast and reach the final false.
  if (auto tensor = dyn_cast<RankedTensorType>(value.getType()))
    return !tensor.getEncoding();
  if (auto memref = dyn_cast<MemRefType>(value.getType()))
    return memref.getLayout().isIdentity();
  return false;
}

/// The positions, per operand (left, right, init), of the unit dimension
/// to remove, -1 for an operand that keeps its rank.
using OperandUnitDims = std::array<int64_t, 3>;

// Shared rewrite for all the patterns below: a derived pattern only chooses which dimension each
// operand loses, and this base does the checks, the collapsing, the new op and the result. `To`
// has to take its operands in the same left, right, init order as `From`.
template <typename From, typename To>
struct RankReduceContractionOps : OpRewritePattern<From> {
  using OpRewritePattern<From>::OpRewritePattern;

  /// Fills `unitDims` for `op`; fails when the op has no such unit dim.
  virtual LogicalResult getOperandUnitDims(LinalgOp op,
                                           OperandUnitDims &unitDims) const = 0;

  LogicalResult matchAndRewrite(From op,
                                PatternRewriter &rewriter) const override {
    Operation *raw = op.getOperation();
    LinalgOp linalgOp(raw);
    // `To` is built below without any maps, so it gets its default ones. An op whose own maps
    // differ, for instance to transpose an operand, would then compute something else.
    if constexpr (std::is_same_v<From, MatmulOp> ||
                  std::is_same_v<From, BatchMatmulOp>) {
      if (op.hasUserDefinedMaps())
        return rewriter.notifyMatchFailure(
            raw, "ops with user-defined maps are not supported");
    }
    SmallVector<Value> inputs = linalgOp.getDpsInputs();
    SmallVector<Value> inits = linalgOp.getDpsInits();
    if (inputs.size() != 2 || inits.size() != 1)
      return rewriter.notifyMatchFailure(raw, "expected 2 inputs and 1 init");
    std::array<Value, 3> operands = {inputs[0], inputs[1], inits[0]};

    // Left uninitialised here, so an implementation that succeeds has to set all three entries.
    OperandUnitDims unitDims;
    if (failed(getOperandUnitDims(linalgOp, unitDims)))
      return rewriter.notifyMatchFailure(raw, "no reducable dims found");
    // All operands are checked before the first one is collapsed, so a failed match leaves no
    // stray reshapes in the IR.
    for (size_t i = 0; i < operands.size(); ++i)
      if (unitDims[i] >= 0 && !isCollapsible(operands[i]))
        return failure();

    std::array<Value, 3> reduced;
    for (size_t i = 0; i < operands.size(); ++i)
      reduced[i] = collapseSingletonDimAt(rewriter, operands[i], unitDims[i]);

    // Stays empty for a memref init, since an op on buffers writes into its init and returns
    // nothing.
    SmallVector<Type> resultTypes;
    if (isa<RankedTensorType>(reduced[2].getType()))
      resultTypes.push_back(reduced[2].getType());
    auto newOp = rewriter.create<To>(raw->getLoc(), TypeRange(resultTypes),
                                     ValueRange({reduced[0], reduced[1]}),
                                     ValueRange({reduced[2]}));
    for (NamedAttribute attr : raw->getAttrs()) {
      // Indexing maps describe the loops of `From` and would not fit `To`: a matmul has three
      // loops, a vecmat two. The remaining attributes are carried over.
      StringRef name = attr.getName().getValue();
      if (name == "linalg.memoized_indexing_maps" || name == "indexing_maps")
        continue;
      newOp->setAttr(attr.getName(), attr.getValue());
    }

    if (raw->getNumResults() == 0) {
      rewriter.replaceOp(raw, newOp->getResults());
      return success();
    }
    Value newResult = newOp->getResult(0);
    auto oldType = cast<RankedTensorType>(raw->getResult(0).getType());
    // Reverses the collapse of the init, using the same position, so users keep seeing the old
    // type. A matmul of 1x8 by 8x16 becomes a vecmat yielding 16, which group [0, 1] expands to
    // 1x16. This needs `unitDims[2]` to be non-negative, which both derived patterns ensure.
    SmallVector<ReassociationIndices> reassociation =
        getReassociationForReshapeAtDim(oldType.getRank(), unitDims[2]);
    auto expanded = rewriter.create<tensor::ExpandShapeOp>(
        newResult.getLoc(), oldType, newResult, reassociation);
    rewriter.replaceOp(raw, expanded->getResults());
    return success();
  }
};

/// The operand dims that `loop` indexes, provided there are exactly
/// `expected` of them and each has static extent 1.
LogicalResult getUnitOperandDims(LinalgOp op, unsigned loop, size_t expected,
                                 SmallVectorImpl<int64_t> &positions) {
  // Callers assign `positions` to operands by index, so they rely on the pairs arriving in left,
  // right, init order.
  SmallVector<std::pair<Value, unsigned>> operandDims;
  op.mapIterationSpaceDimToAllOperandDims(loop, operandDims);
  if (operandDims.size() != expected)
    return failure();
  for (auto [value, dim] : operandDims) {
    auto type = cast<ShapedType>(value.getType());
    // A dynamic extent also fails here, even if it would be 1 at run time.
    if (type.getDimSize(dim) != 1)
      return failure();
    positions.push_back(dim);
  }
  return success();
}

// Removes the batch loop, which indexes both inputs and the init, hence the three expected
// positions. A batch matmul of 1x4x8 by 1x8x16 gives {0, 0, 0} and becomes a matmul of 4x8 by
// 8x16.
template <typename From, typename To>
struct RankReduceToUnBatched : RankReduceContractionOps<From, To> {
  using RankReduceContractionOps<From, To>::RankReduceContractionOps;

  LogicalResult getOperandUnitDims(LinalgOp op,
                                   OperandUnitDims &unitDims) const override {
    FailureOr<ContractionDimensions> dims = inferContractionDims(op);
    if (failed(dims) || dims->batch.size() != 1)
      return failure();
    SmallVector<int64_t> positions;
    if (failed(getUnitOperandDims(op, dims->batch.front(), 3, positions)))
      return failure();
    unitDims = {positions[0], positions[1], positions[2]};
    return success();
  }
};

// The M loop indexes the left operand and the init, the N loop the right operand and the init.
enum class MatmulDim { M, N };

template <typename From, typename To, MatmulDim Dim>
struct RankReduceMatmul : RankReduceContractionOps<From, To> {
  using RankReduceContractionOps<From, To>::RankReduceContractionOps;

  LogicalResult getOperandUnitDims(LinalgOp op,
                                   OperandUnitDims &unitDims) const override {
    FailureOr<ContractionDimensions> dims = inferContractionDims(op);
    if (failed(dims))
      return failure();
    const SmallVector<unsigned, 2> &loops =
        Dim == MatmulDim::M ? dims->m : dims->n;
    // A matvec has no N loop and a vecmat no M loop, so `front()` needs this guard.
    if (loops.empty())
      return failure();
    SmallVector<int64_t> positions;
    if (failed(getUnitOperandDims(op, loops.front(), 2, positions)))
      return failure();
    // The operand that the loop does not index gets -1 and is passed on as it is. With M of extent
    // 1, a batch matmul of 2x1x8 by 2x8x16 gives {1, -1, 1}: the operands become 2x8 and 2x8x16,
    // the init 2x16.
    if (Dim == MatmulDim::M)
      unitDims = {positions[0], -1, positions[1]};
    else
      unitDims = {-1, positions[0], positions[1]};
    return success();
  }
};

} // namespace

void linalg::populateContractionOpRankReducingPatterns(
    RewritePatternSet &patterns) {
  // The patterns each remove one dimension and chain when applied repeatedly. A batch matmul of
  // 1x1x4 by 1x4x8 can lose its batch and M dimensions in either order, through matmul or batch
  // vecmat, and ends as a vecmat of 4 by 4x8.
  NorvContext *context = patterns.getContext();
  patterns.add<RankReduceToUnBatched<BatchMatmulOp, MatmulOp>>(context);
  patterns.add<RankReduceToUnBatched<BatchMatvecOp, MatvecOp>>(context);
  patterns.add<RankReduceToUnBatched<BatchVecmatOp, VecmatOp>>(context);
  patterns.add<RankReduceMatmul<MatmulOp, VecmatOp, MatmulDim::M>>(context);
  patterns.add<RankReduceMatmul<MatmulOp, MatvecOp, MatmulDim::N>>(context);
  patterns.add<RankReduceMatmul<BatchMatmulOp, BatchVecmatOp, MatmulDim::M>>(
      context);
  patterns.add<RankReduceMatmul<BatchMatmulOp, BatchMatvecOp, MatmulDim::N>>(
      context);
  // The last step to dot leaves an init of rank 0: a matvec of 1x8 by 8 has an init of extent 1,
  // whose only dimension is dropped.
  patterns.add<RankReduceMatmul<MatvecOp, DotOp, MatmulDim::M>>(context);
  patterns.add<RankReduceMatmul<VecmatOp, DotOp, MatmulDim::N>>(context);
}
