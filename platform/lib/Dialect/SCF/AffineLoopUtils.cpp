//===- AffineLoopUtils.cpp - Distributing scf loops over processors -------===//
//
// The affine-namespace rewrites of scf loops (Affine/LoopUtils.h); they live
// in the scf library because it links the affine one.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Affine/LoopUtils.h>
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/Utils.h>

using namespace norv;

// Rewrites the loop in place so that the processor with row-major id p starts at iteration p and
// then takes every count-th one; the upper bound and the body stay as they are. Iterations are
// split without overlap as long as each id lies between 0 and its processor count minus 1, which
// is not checked here.
void affine::mapLoopToProcessorIds(scf::ForOp forOp,
                                   ArrayRef<Value> processorId,
                                   ArrayRef<Value> numProcessors) {
  assert(processorId.size() == numProcessors.size() && !processorId.empty() &&
         "one processor id per processor count");
  OpBuilder b(forOp.getOperation());
  Location loc = forOp.getLoc();
  AffineExpr d0 = b.getAffineDimExpr(0), d1 = b.getAffineDimExpr(1);
  AffineExpr s0 = b.getAffineSymbolExpr(0);
  // Row-major linear id and total count.
  OpFoldResult linearId = processorId[0];
  OpFoldResult count = numProcessors[0];
  // With counts (2, 4) and ids (1, 2), the id becomes 1 * 4 + 2 = 6 and the count 2 * 4 = 8.
  for (size_t i = 1; i < processorId.size(); ++i) {
    linearId = makeComposedFoldedAffineApply(
        b, loc, AffineMap::get(2, 1, d0 * s0 + d1),
        {linearId, processorId[i], numProcessors[i]});
    count = makeComposedFoldedAffineApply(b, loc, AffineMap::get(1, 1, d0 * s0),
                                          {count, numProcessors[i]});
  }
  OpFoldResult newLb = makeComposedFoldedAffineApply(
      b, loc, AffineMap::get(2, 1, d0 + d1 * s0),
      {forOp.getLowerBound(), linearId, forOp.getStep()});
  OpFoldResult newStep = makeComposedFoldedAffineApply(
      b, loc, AffineMap::get(1, 1, d0 * s0), {forOp.getStep(), count});
  // The setters come last because newLb and newStep both derive from the original step. With lower
  // bound 0 and step 3, processor 6 of 8 starts at 18 and advances by 24.
  forOp.setLowerBound(getValueOrCreateConstantIndexOp(b, loc, newLb));
  forOp.setStep(getValueOrCreateConstantIndexOp(b, loc, newStep));
}
