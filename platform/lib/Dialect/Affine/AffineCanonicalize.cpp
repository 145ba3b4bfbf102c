//===- AffineCanonicalize.cpp - Canonicalization patterns of affine ops ---===//
//
// apply/min/max: compose producer applies into the map and canonicalize
// map and operands; min/max also drop duplicate and dominated results and
// become an apply when one result is left. affine.for: constant operands
// fold into the bound maps, and loops that never run are replaced by their
// inits.
//
//===----------------------------------------------------------------------===//
#include "AffineDetail.h"

#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::affine;

namespace {

/// The composed, canonical form of a map-holding op; rewrites the op when
/// the form differs from the op's own.
template <typename OpTy>
struct SimplifyAffineMapOp : public OpRewritePattern<OpTy> {
  using OpRewritePattern<OpTy>::OpRewritePattern;

  LogicalResult matchAndRewrite(OpTy op,
                                PatternRewriter &rewriter) const override {
    AffineMap oldMap = op.getMap();
    SmallVector<Value> oldOperands(op->getOperands().begin(),
                                   op->getOperands().end());
    AffineMap map = oldMap;
    SmallVector<Value> operands = oldOperands;
    fullyComposeAffineMapAndOperands(&map, &operands);
    constexpr bool isMinMax = !std::is_same_v<OpTy, AffineApplyOp>;
    if constexpr (isMinMax) {
      map = affine::detail::simplifyMinMaxResults(
          map, std::is_same_v<OpTy, AffineMinOp>);
      canonicalizeMapAndOperands(&map, &operands);
    }
    if (map == oldMap && operands == oldOperands)
      return failure();
    if (isMinMax && map.getNumResults() == 1) {
      rewriter.replaceOpWithNewOp<AffineApplyOp>(op, map, ValueRange(operands));
      return success();
    }
    rewriter.replaceOpWithNewOp<OpTy>(op, map, ValueRange(operands));
    return success();
  }
};

/// Folds constant operands into the bound maps of an affine.for.
struct CanonicalizeAffineForBounds : public OpRewritePattern<AffineForOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(AffineForOp op,
                                PatternRewriter &rewriter) const override {
    AffineMap lbMap = op.getLowerBoundMap(), ubMap = op.getUpperBoundMap();
    SmallVector<Value> lbOperands(op.getLowerBoundOperands().begin(),
                                  op.getLowerBoundOperands().end());
    SmallVector<Value> ubOperands(op.getUpperBoundOperands().begin(),
                                  op.getUpperBoundOperands().end());
    AffineMap newLb = lbMap, newUb = ubMap;
    SmallVector<Value> newLbOps = lbOperands, newUbOps = ubOperands;
    canonicalizeMapAndOperands(&newLb, &newLbOps);
    canonicalizeMapAndOperands(&newUb, &newUbOps);
    newLb = affine::detail::simplifyMinMaxResults(newLb, /*isMin=*/false);
    newUb = affine::detail::simplifyMinMaxResults(newUb, /*isMin=*/true);
    canonicalizeMapAndOperands(&newLb, &newLbOps);
    canonicalizeMapAndOperands(&newUb, &newUbOps);
    bool lbChanged = newLb != lbMap || newLbOps != lbOperands;
    bool ubChanged = newUb != ubMap || newUbOps != ubOperands;
    if (!lbChanged && !ubChanged)
      return failure();
    rewriter.modifyOpInPlace(op.getOperation(), [&] {
      if (lbChanged)
        op.setLowerBound(newLbOps, newLb);
      if (ubChanged)
        op.setUpperBound(newUbOps, newUb);
    });
    return success();
  }
};

/// Replaces an affine.for with constant bounds that never runs by its inits.
struct AffineForZeroTrip : public OpRewritePattern<AffineForOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(AffineForOp op,
                                PatternRewriter &rewriter) const override {
    std::optional<uint64_t> tripCount = op.getConstantTripCount();
    if (!tripCount || *tripCount != 0)
      return failure();
    SmallVector<Value> inits(op.getInits().begin(), op.getInits().end());
    rewriter.replaceOp(op.getOperation(), inits);
    return success();
  }
};

} // namespace

void AffineApplyOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                                NorvContext *context) {
  results.add<SimplifyAffineMapOp<AffineApplyOp>>(context);
}

void AffineMinOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                              NorvContext *context) {
  results.add<SimplifyAffineMapOp<AffineMinOp>>(context);
}

void AffineMaxOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                              NorvContext *context) {
  results.add<SimplifyAffineMapOp<AffineMaxOp>>(context);
}

void AffineForOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                              NorvContext *context) {
  results.add<AffineForZeroTrip, CanonicalizeAffineForBounds>(context);
}
