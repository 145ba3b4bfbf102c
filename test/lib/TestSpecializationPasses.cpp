//===- TestSpecializationPasses.cpp - Test passes of specialization -------===//
//
// "test-linalg-specialization" runs the specialization pattern alone with
// the greedy driver (without the decomposition patterns that the library's
// pass adds), producing named ops or, with "category-ops", category ops.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"

#include <linalg-transforms/Patterns/Specialization.h>

#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/IR/Operation.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

using namespace norv;
using namespace norv::linalg;

namespace {

class TestLinalgSpecializationPass
    : public PassBase<TestLinalgSpecializationPass, LinalgDialect> {
public:
  TestLinalgSpecializationPass()
      : PassBase("test-linalg-specialization", "TestLinalgSpecializationPass",
                 "Specialize generic ops with the specialization pattern "
                 "only") {}

  Option<bool> categoryOps{*this, "category-ops",
                           "Produce category ops instead of named ops", false};

  void runOnOperation() override {
    GenericOpSpecializationOptions options;
    options.produceCategoryOps = categoryOps;
    RewritePatternSet patterns(getContext());
    populateLinalgGenericOpsSpecializationPatterns(patterns, options);
    FrozenRewritePatternSet frozen(std::move(patterns));
    for (Region &region : getOperation()->getRegions())
      (void)applyPatternsGreedily(region, frozen);
  }
};

} // namespace

void norv::registerTestSpecializationPasses(PassRegistry &registry) {
  registry.registerPass<TestLinalgSpecializationPass>();
}
