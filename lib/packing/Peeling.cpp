//===- Peeling.cpp - Loop peeling and the copy vectorization pattern ------===//
//
// Thin entry points for other transformations and hosts: peeling the
// partial last iteration off scf.for loops (the framework does the
// peeling and simplifies the main loop's bounds), and the pattern form of
// whole-buffer copy vectorization.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/PadDecomposition.h>
#include <linalg-transforms/Transforms/CopyVectorization.h>
#include <linalg-transforms/Transforms/PadDecomposition.h>

#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/SCF/Utils.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The results of `op` as a list of values.
SmallVector<Value, 6> getResultList(Operation *op) {
  SmallVector<Value, 6> results;
  for (Value result : op->getResults())
    results.push_back(result);
  return results;
}

} // namespace

SmallVector<Value, 6> norv::linalg::peelLoop(RewriterBase &rewriter,
                                             Operation *op) {
  auto forOp = dyn_cast<scf::ForOp>(op);
  if (!forOp)
    return getResultList(op);
  scf::ForOp partialIteration;
  if (failed(
          scf::peelForLoopAndSimplifyBounds(rewriter, forOp, partialIteration)))
    return getResultList(op);
  return getResultList(partialIteration.getOperation());
}

void norv::linalg::peelLoops(RewriterBase &rewriter,
                             ArrayRef<scf::ForOp> loops) {
  for (scf::ForOp loop : loops)
    (void)peelLoop(rewriter, loop.getOperation());
}

LogicalResult
CopyVectorizationPattern::matchAndRewrite(memref::CopyOp copyOp,
                                          PatternRewriter &rewriter) const {
  return vectorizeCopy(rewriter, copyOp);
}
