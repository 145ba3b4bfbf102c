//===- FoldAddIntoDest.cpp - Adds folded into contraction destinations ----===//
//
// `add(x, contract(a, b, zero))` is `contract(a, b, x)`: a contraction that
// accumulates into zero and whose only use is a `linalg.add` with another
// tensor can accumulate into that tensor instead. The pattern here swaps
// the contraction's destination and moves the add's uses to it.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/Morphing.h>

#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/IR/Dominance.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// Whether `value` is known to be all zeros: a zero constant, or a fill or
/// copy (to any depth) of such a value.
bool isDefinedAsZero(Value value) {
  if (!value)
    return false;
  if (isZeroIntegerOrFloat(OpFoldResult(value)))
    return true;
  Operation *def = value.getDefiningOp();
  if (!def)
    return false;
  if (auto fill = dyn_cast<FillOp>(def)) {
    SmallVector<Value> inputs = fill.getDpsInputs();
    return inputs.size() == 1 && isDefinedAsZero(inputs.front());
  }
  if (auto copy = dyn_cast<CopyOp>(def)) {
    SmallVector<Value> inputs = copy.getDpsInputs();
    return inputs.size() == 1 && isDefinedAsZero(inputs.front());
  }
  return false;
}

/// Whether every result of `map` is a plain dim and the dim positions never
/// decrease from one result to the next.
bool isOrderedProjection(AffineMap map) {
  int64_t previous = -1;
  for (AffineExpr expr : map.getResults()) {
    auto dim = dyn_cast<AffineDimExpr>(expr);
    if (!dim)
      return false;
    int64_t position = dim.getPosition();
    if (position < previous)
      return false;
    previous = position;
  }
  return true;
}

/// Replaces `add(x, contraction(..., zero))` by `contraction(..., x)`.
struct FoldAddIntoDest : public OpRewritePattern<AddOp> {
  FoldAddIntoDest(NorvContext *context, PatternBenefit benefit = 1)
      : OpRewritePattern<AddOp>(context, benefit) {
    setDebugName("FoldAddIntoDest");
  }

  LogicalResult matchAndRewrite(AddOp addOp,
                                PatternRewriter &rewriter) const override {
    if (!addOp.hasPureTensorSemantics())
      return failure();
    SmallVector<Value> inputs = addOp.getDpsInputs();
    if (inputs.size() != 2)
      return failure();
    Value first = inputs[0], second = inputs[1];

    // The contraction is the producer of one addend that the other addend
    // dominates; with both possible, the first addend's producer wins.
    DominanceInfo dominance;
    Operation *dominatedOp = nullptr;
    Value dominatingOperand;
    auto secondProducer = dyn_cast_if_present<LinalgOp>(second.getDefiningOp());
    if (secondProducer &&
        dominance.properlyDominates(first, secondProducer.getOperation())) {
      dominatedOp = secondProducer.getOperation();
      dominatingOperand = first;
    }
    auto firstProducer = dyn_cast_if_present<LinalgOp>(first.getDefiningOp());
    if (firstProducer &&
        dominance.properlyDominates(second, firstProducer.getOperation())) {
      dominatedOp = firstProducer.getOperation();
      dominatingOperand = second;
    }
    if (!dominatedOp)
      return failure();

    auto contraction = cast<LinalgOp>(dominatedOp);
    if (dominatedOp->getNumResults() != 1 ||
        !isaContractionOpInterface(contraction) ||
        !isa<DestinationStyleOpInterface>(dominatedOp) ||
        contraction.getNumDpsInits() != 1)
      return rewriter.notifyMatchFailure(
          dominatedOp, "expected dominated op to be single-result "
                       "destination-passing contraction");
    if (!dominatedOp->getResult(0).hasOneUse())
      return rewriter.notifyMatchFailure(
          dominatedOp,
          "expected linalg.add to be single user of contraction's result");
    OpOperand *init = contraction.getDpsInitOperand(0);
    if (!isDefinedAsZero(init->get()))
      return rewriter.notifyMatchFailure(
          dominatedOp, "expected dominated op's dest to be additive zero");
    if (!isOrderedProjection(contraction.getMatchingIndexingMap(init)))
      return rewriter.notifyMatchFailure(
          dominatedOp, "expected index_map for contraction's dest to be an "
                       "ordered projection");
    // Swapping the destination must keep the contraction's result type, and
    // that type must be able to stand for the add's result.
    if (dominatingOperand.getType() != init->get().getType() ||
        dominatedOp->getResult(0).getType() !=
            addOp.getOperation()->getResult(0).getType())
      return failure();

    rewriter.modifyOpInPlace(dominatedOp,
                             [&] { init->set(dominatingOperand); });
    rewriter.replaceAllOpUsesWith(addOp.getOperation(), dominatedOp);
    return success();
  }
};

} // namespace

void norv::linalg::populateFoldAddIntoDestPatterns(
    RewritePatternSet &patterns) {
  patterns.add<FoldAddIntoDest>(patterns.getContext());
}
