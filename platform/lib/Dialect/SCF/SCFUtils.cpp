//===- SCFUtils.cpp - Loop nests and loop peeling -------------------------===//
//
// buildLoopNest makes a perfect nest of scf.for loops threading loop-carried
// values through every level. peelForLoopAndSimplifyBounds splits off the
// last, partial iteration of a loop and simplifies the tile-size mins of the
// main loop, which now only runs whole steps.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/SCF/Utils.h>
#include <norv/IR/IRMapping.h>

using namespace norv;
using namespace norv::scf;

LoopNest scf::buildLoopNest(
    OpBuilder &builder, Location loc, ValueRange lbs, ValueRange ubs,
    ValueRange steps, ValueRange iterArgs,
    function_ref<ValueVector(OpBuilder &, Location, ValueRange, ValueRange)>
        bodyBuilder) {
  assert(lbs.size() == ubs.size() && ubs.size() == steps.size() &&
         "one lower bound, upper bound and step per loop");
  LoopNest nest;
  if (lbs.size() == 0) {
    if (bodyBuilder)
      nest.results = bodyBuilder(builder, loc, ValueRange(), iterArgs);
    else
      nest.results.assign(iterArgs.begin(), iterArgs.end());
    return nest;
  }

  OpBuilder::InsertionGuard guard(builder);
  SmallVector<Value> ivs;
  SmallVector<Value> currentIterArgs(iterArgs.begin(), iterArgs.end());
  for (size_t i = 0; i < lbs.size(); ++i) {
    auto loop = builder.create<ForOp>(
        loc, lbs[i], ubs[i], steps[i], ValueRange(currentIterArgs),
        [&](OpBuilder &nested, Location, Value iv, ValueRange args) {
          ivs.push_back(iv);
          currentIterArgs.assign(args.begin(), args.end());
          (void)nested;
        });
    nest.loops.push_back(loop);
    builder.setInsertionPointToEnd(loop.getBody());
    // A loop without iter args got an empty yield: build before it.
    if (YieldOp yield = loop.getYieldOp())
      builder.setInsertionPoint(yield.getOperation());
  }

  // The innermost body.
  ValueVector yielded;
  if (bodyBuilder)
    yielded =
        bodyBuilder(builder, loc, ValueRange(ivs), ValueRange(currentIterArgs));
  else
    yielded = currentIterArgs;
  assert(yielded.size() == iterArgs.size() &&
         "the body must yield one value per iter arg");

  // Every body yields what its inner loop produced, innermost first.
  for (size_t i = nest.loops.size(); i-- > 0;) {
    ForOp loop = nest.loops[i];
    if (!iterArgs.empty()) {
      builder.setInsertionPointToEnd(loop.getBody());
      builder.create<YieldOp>(loc, ValueRange(yielded));
    }
    yielded.assign(loop->getResults().begin(), loop->getResults().end());
  }
  nest.results = yielded;
  return nest;
}

LoopNest scf::buildLoopNest(
    OpBuilder &builder, Location loc, ValueRange lbs, ValueRange ubs,
    ValueRange steps,
    function_ref<void(OpBuilder &, Location, ValueRange)> bodyBuilder) {
  return buildLoopNest(builder, loc, lbs, ubs, steps, ValueRange(),
                       [&](OpBuilder &b, Location nestedLoc, ValueRange ivs,
                           ValueRange) -> ValueVector {
                         if (bodyBuilder)
                           bodyBuilder(b, nestedLoc, ivs);
                         return {};
                       });
}

//===----------------------------------------------------------------------===//
// Peeling
//===----------------------------------------------------------------------===//

namespace {
/// In the main loop of a peeled loop every iteration has at least `step`
/// iterations left (ub - iv >= step): a `min(step, ub - iv, ...)` whose
/// results include the step and `ub - iv` drops the latter.
void simplifyMainLoopMins(RewriterBase &rewriter, ForOp mainLoop, Value ub,
                          int64_t step) {
  Value iv = mainLoop.getInductionVar();
  SmallVector<affine::AffineMinOp> mins;
  mainLoop->walk([&](affine::AffineMinOp minOp) { mins.push_back(minOp); });
  for (affine::AffineMinOp minOp : mins) {
    AffineMap map = minOp.getMap();
    OperandRange operands = minOp.getMapOperands();
    // The expression of `ub - iv` in this map's operand space, if both are
    // operands.
    std::optional<unsigned> ubPos, ivPos;
    for (unsigned i = 0; i < operands.size(); ++i) {
      if (operands[i] == ub && !ubPos)
        ubPos = i;
      if (operands[i] == iv && !ivPos)
        ivPos = i;
    }
    auto exprOf = [&](unsigned pos) {
      return pos < map.getNumDims()
                 ? getAffineDimExpr(pos, map.getContext())
                 : getAffineSymbolExpr(pos - map.getNumDims(),
                                       map.getContext());
    };
    std::optional<int64_t> ubConst = getConstantIntValue(ub);
    if (!ivPos || (!ubPos && !ubConst))
      continue;
    AffineExpr remaining =
        (ubPos ? exprOf(*ubPos)
               : getAffineConstantExpr(*ubConst, map.getContext())) -
        exprOf(*ivPos);
    bool hasStep = false;
    SmallVector<AffineExpr> kept;
    for (AffineExpr r : map.getResults()) {
      if (auto c = r.dyn_cast<AffineConstantExpr>())
        hasStep |= c.getValue() == step;
      // Results at least `remaining`'s lower bound `step` are dominated by
      // the step result: drop `remaining + k` for k >= 0.
      auto diff = (r - remaining).dyn_cast<AffineConstantExpr>();
      if (diff && diff.getValue() >= 0)
        continue;
      kept.push_back(r);
    }
    if (!hasStep || kept.size() == map.getNumResults() || kept.empty())
      continue;
    AffineMap newMap = AffineMap::get(map.getNumDims(), map.getNumSymbols(),
                                      kept, map.getContext());
    SmallVector<Value> newOperands(operands.begin(), operands.end());
    affine::canonicalizeMapAndOperands(&newMap, &newOperands);
    rewriter.setInsertionPoint(minOp.getOperation());
    if (newMap.getNumResults() == 1)
      rewriter.replaceOpWithNewOp<affine::AffineApplyOp>(
          minOp.getOperation(), newMap, ValueRange(newOperands));
    else
      rewriter.replaceOpWithNewOp<affine::AffineMinOp>(
          minOp.getOperation(), newMap, ValueRange(newOperands));
  }
}
} // namespace

LogicalResult scf::peelForLoopAndSimplifyBounds(RewriterBase &rewriter,
                                                ForOp forOp,
                                                ForOp &partialIteration) {
  std::optional<int64_t> step = getConstantIntValue(forOp.getStep());
  if (!step || *step <= 0 || forOp.getUnsignedCmp())
    return failure();
  std::optional<int64_t> lbConst = getConstantIntValue(forOp.getLowerBound());
  std::optional<int64_t> ubConst = getConstantIntValue(forOp.getUpperBound());
  if (lbConst && ubConst &&
      (*ubConst <= *lbConst || (*ubConst - *lbConst) % *step == 0))
    return failure();
  if (!forOp.getYieldOp() || !forOp.getLowerBound().getType().isIndex())
    return failure();

  OpBuilder::InsertionGuard guard(rewriter);
  Location loc = forOp.getLoc();
  rewriter.setInsertionPoint(forOp.getOperation());
  // split = max(lb, ub - (ub - lb) mod step): the end of the full steps,
  // or lb itself when ub is below lb, so that neither loop runs then.
  AffineExpr lb = rewriter.getAffineSymbolExpr(0);
  AffineExpr ub = rewriter.getAffineSymbolExpr(1);
  AffineExpr st = rewriter.getAffineSymbolExpr(2);
  SmallVector<OpFoldResult> bounds = {forOp.getLowerBound(),
                                      forOp.getUpperBound(), forOp.getStep()};
  OpFoldResult split =
      lbConst && ubConst
          ? affine::makeComposedFoldedAffineApply(
                rewriter, loc, AffineMap::get(0, 3, ub - (ub - lb) % st),
                bounds)
          : affine::makeComposedFoldedAffineMax(
                rewriter, loc,
                AffineMap::get(0, 3, {lb, ub - (ub - lb) % st},
                               rewriter.getContext()),
                bounds);
  Value splitValue = getValueOrCreateConstantIndexOp(rewriter, loc, split);
  if (splitValue == forOp.getUpperBound())
    return failure();

  // The partial loop: a clone running from the split to ub, starting from
  // the main loop's results.
  Value oldUb = forOp.getUpperBound();
  rewriter.setInsertionPointAfter(forOp.getOperation());
  auto partial = cast<ForOp>(rewriter.clone(*forOp.getOperation()));
  rewriter.modifyOpInPlace(partial.getOperation(), [&] {
    partial.setLowerBound(splitValue);
    for (unsigned i = 0, e = forOp.getNumRegionIterArgs(); i < e; ++i)
      partial->setOperand(3 + i, forOp->getResult(i));
  });
  // Uses of the old results (but the partial loop's inits) read the partial
  // loop's results.
  for (unsigned i = 0, e = forOp->getNumResults(); i < e; ++i)
    rewriter.replaceUsesWithIf(
        forOp->getResult(i), partial->getResult(i), [&](OpOperand &use) {
          return use.getOwner() != partial.getOperation();
        });
  rewriter.modifyOpInPlace(forOp.getOperation(),
                           [&] { forOp.setUpperBound(splitValue); });
  simplifyMainLoopMins(rewriter, forOp, oldUb, *step);
  partialIteration = partial;
  return success();
}
