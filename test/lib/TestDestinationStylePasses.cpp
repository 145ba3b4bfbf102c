//===- TestDestinationStylePasses.cpp - Test pass of destination style ----===//
//
// "test-convert-to-destination-style" rewrites every tensor.from_elements,
// tensor.generate and tensor.pad into destination-passing style by calling
// the rewrite functions directly (a refused op gets the remark "not
// rewritten into destination-passing style"), or, with "patterns", runs
// the pattern set with the greedy driver.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"
#include "TestPatternDriver.h"

#include <linalg-transforms/Patterns/DestinationStyle.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::linalg;

namespace {

// One pass reaches the same kind of rewrite by two routes. With the option set, it fills a pattern
// set, hands it to applyToRegions and stops. Otherwise it walks the operation, collects the
// candidate ops, and sends each through rewriteOne, which picks the overload for the op's type.
// Only the direct route reports refused ops, because it sees the result of each single rewrite.
class TestConvertToDestinationStylePass
    : public PassBase<TestConvertToDestinationStylePass> {
public:
  TestConvertToDestinationStylePass()
      : PassBase("test-convert-to-destination-style",
                 "TestConvertToDestinationStylePass",
                 "Rewrite tensor.from_elements, tensor.generate and "
                 "tensor.pad into destination-passing style") {}

  Option<bool> usePatterns{*this, "patterns",
                           "Run the pattern set with the greedy driver", false};

  void runOnOperation() override {
    if (usePatterns) {
      RewritePatternSet patterns(getContext());
      populateConvertToDestinationStylePatterns(patterns);
      applyToRegions(getOperation(), std::move(patterns));
      // Returning here keeps the two routes apart: the direct rewrites must not run on what the
      // patterns have left.
      return;
    }
    // Rewriting waits until the walk is over, since replacing an op during the walk could
    // invalidate the traversal.
    SmallVector<Operation *> ops;
    getOperation()->walk([&](Operation *op) {
      // This list of types and the branches of rewriteOne must agree, because anything let through
      // that is neither of the first two is cast to PadOp.
      if (isa<tensor::FromElementsOp, tensor::GenerateOp, tensor::PadOp>(op))
        ops.push_back(op);
    });
    for (Operation *op : ops) {
      IRRewriter rewriter(getContext());
      rewriter.setInsertionPoint(op);
      // On failure op is used again for the remark, so a refused rewrite has to leave it in place.
      if (failed(rewriteOne(rewriter, op)))
        (void)op->emitRemark("not rewritten into destination-passing style");
    }
  }

private:
  // The overloads return a result of which only success or failure matters here;
  // success(succeeded(...)) reduces it to a plain LogicalResult and drops any value it carries.
  static LogicalResult rewriteOne(RewriterBase &rewriter, Operation *op) {
    if (auto fromElements = dyn_cast<tensor::FromElementsOp>(op))
      return success(
          succeeded(rewriteInDestinationPassingStyle(rewriter, fromElements)));
    if (auto generate = dyn_cast<tensor::GenerateOp>(op))
      return success(
          succeeded(rewriteInDestinationPassingStyle(rewriter, generate)));
    // The cast, unlike the dyn_casts above, has no fallback: reaching this line with another op
    // type breaks its precondition.
    return success(succeeded(
        rewriteInDestinationPassingStyle(rewriter, cast<tensor::PadOp>(op))));
  }
};

} // namespace

void norv::registerTestDestinationStylePasses(PassRegistry &registry) {
  registry.registerPass<TestConvertToDestinationStylePass>();
}
