//===- DecomposeGenericByUnfoldingPermutation.cpp - Explicit transposes ---===//
//
// An all-parallel `linalg.generic` on static tensors whose maps are
// projected permutations hides transposes and broadcasts in its input maps.
// The pattern makes them explicit: each input read through a map other than
// the identity first goes through a `linalg.transpose` (when the map
// reorders dimensions) and a `linalg.broadcast` (when it leaves loops out),
// and the generic is rebuilt around the same body with an identity map for
// that input. The specialization pass runs it so that what remains can be
// recognized as a named elementwise op.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/Decomposition.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/IR/Region.h>
#include <norv/Rewrite/RewritePattern.h>

#include <algorithm>

using namespace norv;
using namespace norv::linalg;

namespace {

/// What an input map hides: the permutation that orders the map's results
/// by loop dimension (empty when they are in order already) and the loop
/// dimensions the map leaves out (empty when it uses them all).
struct UnfoldedMap {
  SmallVector<int64_t> permutation;
  SmallVector<int64_t> broadcastDims;
};

/// Splits a projected permutation into its transpose and broadcast parts.
UnfoldedMap unfoldProjectedPermutation(AffineMap map) {
  SmallVector<int64_t> resultDims;
  for (AffineExpr expr : map.getResults())
    resultDims.push_back(cast<AffineDimExpr>(expr).getPosition());
  SmallVector<int64_t> sortedDims = resultDims;
  std::sort(sortedDims.begin(), sortedDims.end());

  UnfoldedMap unfolded;
  size_t cursor = 0;
  for (int64_t dim = 0, e = map.getNumDims(); dim < e; ++dim) {
    if (cursor < sortedDims.size() && sortedDims[cursor] == dim) {
      ++cursor;
      continue;
    }
    unfolded.broadcastDims.push_back(dim);
  }
  if (resultDims == sortedDims)
    return unfolded;
  // permutation[r] is the result position holding the r-th smallest dim.
  unfolded.permutation.resize(resultDims.size());
  for (size_t position = 0; position < resultDims.size(); ++position) {
    auto rank = std::lower_bound(sortedDims.begin(), sortedDims.end(),
                                 resultDims[position]) -
                sortedDims.begin();
    unfolded.permutation[rank] = static_cast<int64_t>(position);
  }
  return unfolded;
}

/// True when every operand is a ranked tensor without dynamic extents.
bool hasOnlyStaticTensorOperands(Operation *op) {
  for (Type type : op->getOperandTypes()) {
    auto tensorType = dyn_cast<RankedTensorType>(type);
    if (!tensorType || !tensorType.hasStaticShape())
      return false;
  }
  return true;
}

struct DecomposeProjectedPermutation : public OpRewritePattern<GenericOp> {
  using OpRewritePattern<GenericOp>::OpRewritePattern;

  LogicalResult matchAndRewrite(GenericOp op,
                                PatternRewriter &rewriter) const override {
    Operation *operation = op.getOperation();
    if (!op.hasPureTensorSemantics() || op.asLinalgOp().isSingleInputOutput())
      return failure();
    if (op.getNumParallelLoops() != op.getNumLoops())
      return failure();
    SmallVector<AffineMap> maps = op.getIndexingMapsArray();
    for (AffineMap map : maps)
      if (!map.isProjectedPermutation())
        return failure();
    if (!hasOnlyStaticTensorOperands(operation))
      return failure();

    SmallVector<int64_t> loopShape = op.getStaticLoopRanges();
    Location loc = operation->getLoc();
    SmallVector<Value> inputs = op.getDpsInputs();
    bool changed = false;
    for (size_t i = 0; i < inputs.size(); ++i) {
      AffineMap map = maps[i];
      if (map.isIdentity())
        continue;
      UnfoldedMap unfolded = unfoldProjectedPermutation(map);
      auto inputType = cast<RankedTensorType>(inputs[i].getType());
      Type elementType = inputType.getElementType();
      if (!unfolded.permutation.empty()) {
        SmallVector<int64_t> transposedShape;
        for (int64_t source : unfolded.permutation)
          transposedShape.push_back(inputType.getShape()[source]);
        Value empty =
            rewriter
                .create<tensor::EmptyOp>(
                    loc, ArrayRef<int64_t>(transposedShape), elementType)
                .getOperation()
                ->getResult(0);
        inputs[i] =
            rewriter
                .create<TransposeOp>(loc, inputs[i], empty,
                                     ArrayRef<int64_t>(unfolded.permutation))
                .getOperation()
                ->getResult(0);
        changed = true;
      }
      if (!unfolded.broadcastDims.empty()) {
        Value empty = rewriter
                          .create<tensor::EmptyOp>(
                              loc, ArrayRef<int64_t>(loopShape), elementType)
                          .getOperation()
                          ->getResult(0);
        inputs[i] =
            rewriter
                .create<BroadcastOp>(loc, inputs[i], empty,
                                     ArrayRef<int64_t>(unfolded.broadcastDims))
                .getOperation()
                ->getResult(0);
        changed = true;
      }
      maps[i] =
          AffineMap::getMultiDimIdentityMap(map.getNumDims(), op.getContext());
    }
    if (!changed)
      return failure();

    SmallVector<Type> resultTypes(operation->getResultTypes().begin(),
                                  operation->getResultTypes().end());
    SmallVector<Value> inits = op.getDpsInits();
    SmallVector<utils::IteratorType> iteratorTypes = op.getIteratorTypesArray();
    auto newOp = rewriter.create<GenericOp>(
        loc, TypeRange(resultTypes), ValueRange(inputs), ValueRange(inits),
        ArrayRef<AffineMap>(maps),
        ArrayRef<utils::IteratorType>(iteratorTypes));
    newOp.getOperation()->getRegion(0).takeBody(operation->getRegion(0));
    rewriter.replaceOp(operation, newOp.getOperation()->getResults());
    return success();
  }
};

} // namespace

void norv::linalg::populateDecomposeProjectedPermutationPatterns(
    RewritePatternSet &patterns) {
  patterns.add<DecomposeProjectedPermutation>(patterns.getContext());
}
