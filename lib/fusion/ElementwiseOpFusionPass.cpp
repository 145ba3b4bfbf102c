//===- ElementwiseOpFusionPass.cpp - The elementwise fusion pass ----------===//
//
// "linalg-fuse-elementwise-ops": fuses chains of elementwise generic ops on
// tensors, together with reshape fusion by expansion, constant folding and
// the canonicalizations that keep the fused ops small, until nothing
// changes. A producer is fused only when the fused operand is its one use.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Passes.h>
#include <linalg-transforms/Patterns/Fusion.h>
#include <linalg-transforms/Patterns/Reshape.h>

#include <norv/Dialect/Affine/AffineDialect.h>
#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/MemRef/MemRefDialect.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Transforms.h>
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
class LinalgElementwiseOpFusionPassBase
    : public PassBase<DerivedT, affine::AffineDialect, linalg::LinalgDialect,
                      memref::MemRefDialect> {
public:
  LinalgElementwiseOpFusionPassBase()
      : PassBase<DerivedT, affine::AffineDialect, linalg::LinalgDialect,
                 memref::MemRefDialect>(
            "linalg-fuse-elementwise-ops", "LinalgElementwiseOpFusionPass",
            "Fuse elementwise operations on tensors") {}
};
} // namespace impl
} // namespace norv

namespace {
struct LinalgElementwiseOpFusionPass
    : public impl::LinalgElementwiseOpFusionPassBase<
          LinalgElementwiseOpFusionPass> {
  void runOnOperation() override {
    Operation *op = getOperation();
    NorvContext *context = op->getContext();
    RewritePatternSet patterns(context);

    // Fuse only when the fused operand is the producer's one use, so no
    // computation is duplicated.
    linalg::OperandControlFn controlFn = [](OpOperand *fusedOperand) {
      Operation *producer = fusedOperand->get().getDefiningOp();
      return producer && producer->getNumUses() == 1;
    };

    linalg::populateElementwiseOpsFusionPatterns(patterns, controlFn);
    linalg::populateFoldReshapeOpsByExpansionPatterns(patterns, controlFn);
    tensor::populateBubbleUpExpandShapePatterns(patterns);
    affine::AffineApplyOp::getCanonicalizationPatterns(patterns, context);
    linalg::GenericOp::getCanonicalizationPatterns(patterns, context);
    tensor::ExpandShapeOp::getCanonicalizationPatterns(patterns, context);
    tensor::CollapseShapeOp::getCanonicalizationPatterns(patterns, context);
    if (Dialect *linalgDialect = context->getLoadedDialect("linalg"))
      linalgDialect->getCanonicalizationPatterns(patterns);
    linalg::populateConstantFoldLinalgOperations(patterns, controlFn);

    FrozenRewritePatternSet frozen(std::move(patterns));
    GreedyRewriteConfig config;
    config.setUseTopDownTraversal(true)
        .setRegionSimplificationLevel(GreedySimplifyRegionLevel::Aggressive)
        .setMaxIterations(10)
        .setMaxNumRewrites(GreedyRewriteConfig::kNoLimit)
        .setScope(nullptr)
        .setStrictness(GreedyRewriteStrictness::AnyOp)
        .setListener(nullptr)
        .enableFolding(true)
        .enableConstantCSE(true);
    // The pass never fails: a driver that did not converge leaves valid IR.
    for (Region &region : op->getRegions())
      (void)applyPatternsGreedily(region, frozen, config);
  }
};
} // namespace

std::unique_ptr<Pass> norv::createLinalgElementwiseOpFusionPass() {
  return std::make_unique<LinalgElementwiseOpFusionPass>();
}
