//===- Generalization.cpp - Named and category ops to linalg.generic ------===//
//
// Generalization rebuilds a structured op of a named or category form as the
// `linalg.generic` with the same operands, indexing maps and iterator types
// and moves the op's payload region into it unchanged, so the generic
// computes exactly what the named op did.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/FormConversions.h>
#include <linalg-transforms/Transforms/FormConversions.h>

#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>

using namespace norv;
using namespace norv::linalg;

namespace {
/// True when `generalizeNamedOp` can rebuild `op`: not already a generic,
/// one region, and results only where the generic would have them (an op
/// with memref operands becomes a generic without results, which could not
/// stand in for tensor results).
bool canGeneralize(LinalgOp op) {
  Operation *operation = op.getOperation();
  if (isa<GenericOp>(operation) || operation->getNumRegions() != 1)
    return false;
  return op.hasPureTensorSemantics() || operation->getNumResults() == 0;
}
} // namespace

FailureOr<GenericOp> norv::linalg::generalizeNamedOp(RewriterBase &rewriter,
                                                     LinalgOp op) {
  if (!canGeneralize(op))
    return rewriter.notifyMatchFailure(op.getOperation(),
                                       "preconditions not met");

  Operation *operation = op.getOperation();
  SmallVector<Value> inputs = op.getDpsInputs();
  SmallVector<Value> inits = op.getDpsInits();
  SmallVector<AffineMap> indexingMaps = op.getIndexingMapsArray();
  SmallVector<utils::IteratorType> iteratorTypes = op.getIteratorTypesArray();
  SmallVector<Type> resultTypes;
  if (op.hasPureTensorSemantics())
    for (Value init : inits)
      resultTypes.push_back(init.getType());

  auto genericOp = rewriter.create<GenericOp>(
      operation->getLoc(), TypeRange(resultTypes), ValueRange(inputs),
      ValueRange(inits), ArrayRef<AffineMap>(indexingMaps),
      ArrayRef<utils::IteratorType>(iteratorTypes));
  Region &newRegion = genericOp.getOperation()->getRegion(0);
  rewriter.inlineRegionBefore(operation->getRegion(0), newRegion,
                              newRegion.end());
  genericOp.getOperation()->setDiscardableAttrs(
      operation->getDiscardableAttrDictionary());
  rewriter.replaceOp(operation, genericOp.getOperation()->getResults());
  return genericOp;
}

LogicalResult
LinalgGeneralizationPattern::matchAndRewrite(LinalgOp op,
                                             PatternRewriter &rewriter) const {
  return success(succeeded(generalizeNamedOp(rewriter, op)));
}

void norv::linalg::populateLinalgNamedOpsGeneralizationPatterns(
    RewritePatternSet &patterns) {
  patterns.add<LinalgGeneralizationPattern>(patterns.getContext());
}
