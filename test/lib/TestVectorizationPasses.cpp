//===- TestVectorizationPasses.cpp - Test passes of the vectorizer --------===//
//
// "test-vectorize" reaches `vectorize` from text: it vectorizes every op
// under the op it runs on that vectorization knows (optionally only those
// named by "anchor-op"), with the given vector sizes, scalable flags and
// options, then replaces the op's results with the returned values (or
// erases an op on buffers). A failed call is reported as a remark on the op,
// which stays in place; the call's match-failure notes reach
// --print-match-failures.
//
//===----------------------------------------------------------------------===//
#include "MatchFailureForwarder.h"
#include "TestPasses.h"

#include <linalg-transforms/Transforms/Vectorization.h>

#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>

#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

class TestVectorizePass : public PassBase<TestVectorizePass> {
public:
  TestVectorizePass()
      : PassBase("test-vectorize", "TestVectorizePass",
                 "Vectorize structured ops and tensor ops") {}

  ListOption<int64_t> vectorSizes{*this, "vector-sizes",
                                  "Vector size per loop (empty: the loop "
                                  "ranges)",
                                  kPositive};
  ListOption<int64_t> scalableDims{*this, "scalable-dims",
                                   "Scalable flag (0 or 1) per vector size",
                                   OptionRange{0, 1}};
  Option<bool> vectorizeContraction{*this, "vectorize-contraction",
                                    "Turn contractions into vector.contract",
                                    false};
  Option<bool> multiDimExtract{*this, "multi-dim-extract",
                               "Admit tensor.extract with several indices",
                               false};
  Option<bool> flattenChannels{*this, "flatten-depthwise-channels",
                               "Flatten channels of depthwise convolutions",
                               false};
  Option<bool> dynamicDimsEqualSizes{
      *this, "dynamic-dims-equal-vector-sizes",
      "Promise that dynamic extents equal the vector sizes", false};
  Option<std::string> anchorOp{*this, "anchor-op",
                               "Vectorize only ops of this name", ""};

  void runOnOperation() override {
    SmallVector<Operation *> targets;
    StringRef anchor = anchorOp.getValue();
    getOperation()->walk([&](Operation *op) {
      if (!hasVectorizationImpl(op))
        return;
      if (anchor.empty() || op->getName().getStringRef() == anchor)
        targets.push_back(op);
    });

    SmallVector<bool> flags;
    for (int64_t flag : scalableDims)
      flags.push_back(flag != 0);

    for (Operation *op : targets) {
      MatchFailureForwarder forwarder(getHostRewriteListener(getContext()), op);
      IRRewriter rewriter(getContext(), &forwarder);
      rewriter.setInsertionPoint(op);
      FailureOr<VectorizeResult> result = vectorize(
          rewriter, op, vectorSizes.getValue(), flags, multiDimExtract,
          flattenChannels, dynamicDimsEqualSizes, vectorizeContraction);
      if (failed(result)) {
        (void)op->emitRemark("vectorization failed");
        continue;
      }
      if (op->getNumResults() == 0) {
        rewriter.eraseOp(op);
        continue;
      }
      if (result->replacements.size() != op->getNumResults()) {
        (void)op->emitRemark("vectorization gave no replacement for every "
                             "result");
        continue;
      }
      rewriter.replaceOp(op, result->replacements);
    }
  }
};

} // namespace

void norv::registerTestVectorizationPasses(PassRegistry &registry) {
  registry.registerPass<TestVectorizePass>();
}
