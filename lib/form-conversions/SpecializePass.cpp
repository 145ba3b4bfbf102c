//===- SpecializePass.cpp - The generic-op specialization pass ------------===//
//
// "linalg-specialize-generic-ops": rewrites every `linalg.generic` under the
// op it runs on into the named op computing the same thing, and makes the
// transposes and broadcasts hidden in the input maps of other all-parallel
// generics explicit so that what remains can be specialized in turn.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Passes.h>
#include <linalg-transforms/Patterns/Decomposition.h>
#include <linalg-transforms/Patterns/Specialization.h>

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
class LinalgSpecializeGenericOpsPassBase
    : public PassBase<DerivedT, linalg::LinalgDialect> {
public:
  LinalgSpecializeGenericOpsPassBase()
      : PassBase<DerivedT, linalg::LinalgDialect>(
            "linalg-specialize-generic-ops", "LinalgSpecializeGenericOpsPass",
            "Convert generic ops back to named ops") {}
};
} // namespace impl
} // namespace norv

namespace {
struct LinalgSpecializeGenericOpsPass
    : public impl::LinalgSpecializeGenericOpsPassBase<
          LinalgSpecializeGenericOpsPass> {
  void runOnOperation() override {
    Operation *op = getOperation();
    NorvContext *context = op->getContext();
    RewritePatternSet patterns(context);
    patterns.add<linalg::LinalgSpecializationPattern>(
        context, linalg::GenericOpSpecializationOptions{});
    linalg::populateDecomposeProjectedPermutationPatterns(patterns);
    FrozenRewritePatternSet frozen(std::move(patterns));
    bool anyFailed = false;
    for (Region &region : op->getRegions())
      if (failed(applyPatternsGreedily(region, frozen, GreedyRewriteConfig())))
        anyFailed = true;
    if (anyFailed)
      signalPassFailure();
  }
};
} // namespace

std::unique_ptr<Pass> norv::createLinalgSpecializeGenericOpsPass() {
  return std::make_unique<LinalgSpecializeGenericOpsPass>();
}
