//===- Interchange.cpp - Loop interchange of generic ops ------------------===//
//
// Permutes the loops of a `linalg.generic` in place. The indexing maps are
// composed with the inverse permutation so that every operand still reads
// the same elements, the iterator types follow their loops, and each
// `linalg.index` is recomputed from the new loop indices.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/Loops.h>

#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/LoopIndexOps.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/PatternMatch.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// True when `vector` names every loop in [0, numLoops) exactly once.
bool isPermutationOfLoops(ArrayRef<unsigned> vector, unsigned numLoops) {
  if (vector.size() != numLoops)
    return false;
  SmallVector<bool, 8> seen(numLoops, false);
  for (unsigned loop : vector) {
    if (loop >= numLoops || seen[loop])
      return false;
    seen[loop] = true;
  }
  return true;
}

/// Replaces every index op of `op`'s body by `inverse` restricted to the old
/// loop of that index op, applied to fresh index ops of the new loops.
void rewriteIndexOps(RewriterBase &rewriter, GenericOp op, AffineMap inverse) {
  SmallVector<IndexOp> indexOps;
  collectLoopIndexOps(*op.getBlock(), indexOps);
  if (indexOps.empty())
    return;

  OpBuilder::InsertionGuard guard(rewriter);
  unsigned numLoops = op.getNumLoops();
  for (IndexOp indexOp : indexOps) {
    rewriter.setInsertionPoint(indexOp);
    Location loc = indexOp.getLoc();
    SmallVector<Value> newIndices;
    newIndices.reserve(numLoops);
    for (unsigned loop = 0; loop < numLoops; ++loop)
      newIndices.push_back(rewriter.create<IndexOp>(loc, loop).getResult());
    unsigned oldDim = static_cast<unsigned>(indexOp.getDim());
    AffineMap oldDimMap = inverse.getSubMap({oldDim});
    auto apply =
        rewriter.create<affine::AffineApplyOp>(loc, oldDimMap, newIndices);
    rewriter.replaceOp(indexOp, apply.getOperation());
  }
}

} // namespace

FailureOr<GenericOp>
norv::linalg::interchangeGenericOp(RewriterBase &rewriter, GenericOp op,
                                   ArrayRef<unsigned> interchangeVector) {
  unsigned numLoops = op.getIteratorTypes().size();
  if (interchangeVector.empty() ||
      !isPermutationOfLoops(interchangeVector, numLoops))
    return rewriter.notifyMatchFailure(op, "preconditions not met");

  NorvContext *ctx = op.getContext();
  AffineMap permutation = AffineMap::getPermutationMap(interchangeVector, ctx);
  AffineMap inverse = inversePermutation(permutation);
  if (!inverse)
    return rewriter.notifyMatchFailure(op, "preconditions not met");

  rewriter.startOpModification(op);

  SmallVector<Attribute> newMaps;
  for (AffineMap map : op.getIndexingMapsArray()) {
    if (inverse.getNumDims() > 0)
      map = map.compose(inverse);
    newMaps.push_back(AffineMapAttr::get(map));
  }
  op.setIndexingMapsAttr(ArrayAttr::get(ctx, newMaps));

  ArrayAttr oldIterators = op.getIteratorTypes();
  SmallVector<Attribute> newIterators;
  newIterators.reserve(numLoops);
  for (unsigned oldLoop : interchangeVector)
    newIterators.push_back(oldIterators[oldLoop]);
  op.setIteratorTypesAttr(ArrayAttr::get(ctx, newIterators));

  rewriteIndexOps(rewriter, op, inverse);

  rewriter.finalizeOpModification(op);
  return op;
}
