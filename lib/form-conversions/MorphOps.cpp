//===- MorphOps.cpp - The pass that changes the form of structured ops ----===//
//
// "linalg-morph-ops" moves structured ops between their named, category and
// generic forms. It has no rewrite logic of its own: each option switches on
// one of the pattern sets of generalization, specialization or the
// named-to-category conversion, and one greedy application runs them all.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Passes.h>
#include <linalg-transforms/Patterns/FormConversions.h>
#include <linalg-transforms/Patterns/Morphing.h>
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

/// The pass's identity, dependent dialect and five direction options; a
/// clone is a fresh pass with every option at its initial value.
template <typename DerivedT>
class LinalgMorphOpsPassBase
    : public PassBase<DerivedT, linalg::LinalgDialect> {
public:
  LinalgMorphOpsPassBase()
      : PassBase<DerivedT, linalg::LinalgDialect>(
            "linalg-morph-ops", "LinalgMorphOpsPass",
            "Convert linalg ops between forms") {}

  Pass::Option<bool> namedToCategory{
      *this, "named-to-category",
      "convert named ops to category op e.g. `linalg.elementwise`", false};
  Pass::Option<bool> categoryToGeneric{
      *this, "category-to-generic",
      "convert category ops e.g. `linalg.elementwise` to `linalg.generic`",
      false};
  Pass::Option<bool> namedToGeneric{
      *this, "named-to-generic",
      "convert named ops e.g. `linalg.add` to `linalg.generic`", false};
  Pass::Option<bool> genericToNamed{
      *this, "generic-to-named",
      "convert linalg.generic to equivalent named ops", false};
  Pass::Option<bool> genericToCategory{
      *this, "generic-to-category",
      "convert linalg.generic to equivalent category ops", false};
};

} // namespace impl
} // namespace norv

namespace {

struct LinalgMorphOpsPass
    : public impl::LinalgMorphOpsPassBase<LinalgMorphOpsPass> {
  void runOnOperation() override {
    Operation *op = getOperation();
    RewritePatternSet patterns(op->getContext());
    if (namedToCategory)
      linalg::populateLinalgNamedToElementwisePatterns(patterns);
    // One generalization pattern serves both directions: it turns every
    // structured op that is not a generic into one, named or category.
    if (namedToGeneric || categoryToGeneric)
      linalg::populateLinalgNamedOpsGeneralizationPatterns(patterns);
    if (genericToNamed || genericToCategory) {
      linalg::GenericOpSpecializationOptions options;
      options.produceCategoryOps = genericToCategory;
      linalg::populateLinalgGenericOpsSpecializationPatterns(patterns, options);
    }

    FrozenRewritePatternSet frozen(std::move(patterns));
    // Opposite directions together undo each other until the driver's
    // iteration limit; that is reported as a failure of the pass.
    if (failed(applyPatternsGreedily(op, frozen)))
      signalPassFailure();
  }
};

} // namespace

namespace norv::impl {
namespace {
/// Creates the pass and sets its options from `options` through their
/// setters, so that attached option callbacks run.
std::unique_ptr<Pass>
createLinalgMorphOpsPass(LinalgMorphOpsPassOptions options) {
  auto pass = std::make_unique<LinalgMorphOpsPass>();
  pass->namedToCategory.setValue(options.namedToCategory);
  pass->categoryToGeneric.setValue(options.categoryToGeneric);
  pass->namedToGeneric.setValue(options.namedToGeneric);
  pass->genericToNamed.setValue(options.genericToNamed);
  pass->genericToCategory.setValue(options.genericToCategory);
  return pass;
}
} // namespace
} // namespace norv::impl

std::unique_ptr<Pass> norv::createLinalgMorphOpsPass() {
  return std::make_unique<LinalgMorphOpsPass>();
}

std::unique_ptr<Pass>
norv::createLinalgMorphOpsPass(LinalgMorphOpsPassOptions options) {
  return impl::createLinalgMorphOpsPass(options);
}
