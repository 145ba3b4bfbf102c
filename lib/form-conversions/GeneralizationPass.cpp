//===- GeneralizationPass.cpp - The named-op generalization pass ----------===//
//
// "linalg-generalize-named-ops": rewrites every named and category
// structured op under the op it runs on into `linalg.generic`.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Passes.h>
#include <linalg-transforms/Patterns/FormConversions.h>

#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/IR/Operation.h>
#include <norv/Pass/PassBase.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;

namespace norv {
namespace impl {
/// The generated-style base: identity, argument, description, dependent
/// dialects and cloning.
template <typename DerivedT>
class LinalgGeneralizeNamedOpsPassBase
    : public PassBase<DerivedT, linalg::LinalgDialect> {
public:
  LinalgGeneralizeNamedOpsPassBase()
      : PassBase<DerivedT, linalg::LinalgDialect>(
            "linalg-generalize-named-ops", "LinalgGeneralizeNamedOpsPass",
            "Convert named ops into generic ops") {}
};
} // namespace impl
} // namespace norv

namespace {
struct LinalgGeneralizeNamedOpsPass
    : public impl::LinalgGeneralizeNamedOpsPassBase<
          LinalgGeneralizeNamedOpsPass> {
  void runOnOperation() override {
    Operation *op = getOperation();
    RewritePatternSet patterns(op->getContext());
    patterns.add<linalg::LinalgGeneralizationPattern>(op->getContext());
    FrozenRewritePatternSet frozen(std::move(patterns));
    // Generalization cannot leave invalid IR behind, so a driver that did
    // not converge is not a failure of the pass.
    for (Region &region : op->getRegions())
      (void)applyPatternsGreedily(region, frozen, GreedyRewriteConfig());
  }
};
} // namespace

std::unique_ptr<Pass> norv::createLinalgGeneralizeNamedOpsPass() {
  return std::make_unique<LinalgGeneralizeNamedOpsPass>();
}
