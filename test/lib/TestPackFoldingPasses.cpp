//===- TestPackFoldingPasses.cpp - Test passes of pack/unpack folding -----===//
//
// "test-linalg-fold-into-pack-unpack" runs the folds of packs and unpacks
// with neighbouring ops; with "veto-attr" set, the control function refuses
// every fold through a value whose defining op carries that attribute.
// "test-linalg-simplify-pack-unpack" runs the reshape simplifications and
// "test-linalg-fold-pack-unpack-into-empty" the folds into tensor.empty.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"
#include "TestPatternDriver.h"

#include <linalg-transforms/Patterns/PackFolding.h>

#include <norv/IR/Operation.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>

using namespace norv;
using namespace norv::linalg;

namespace {

// Runs three sets of pack and unpack patterns, one per pass. Each pass builds a fresh set, fills
// it through a library function and hands it to applyToRegions for the op it runs on. Only the
// folding pass takes an option, which it turns into a control function that the patterns receive
// along with the set.
class TestFoldIntoPackUnpackPass : public PassBase<TestFoldIntoPackUnpackPass> {
public:
  TestFoldIntoPackUnpackPass()
      : PassBase("test-linalg-fold-into-pack-unpack",
                 "TestFoldIntoPackUnpackPass",
                 "Fold packs and unpacks with neighbouring ops") {}

  Option<std::string> vetoAttr{
      *this, "veto-attr",
      "Refuse folds through values whose defining op has this attribute", ""};

  void runOnOperation() override {
    // Stays empty when no attribute is named, so the patterns are then given no control function.
    OperandControlFn controlFn;
    if (!vetoAttr.getValue().empty()) {
      std::string name = vetoAttr.getValue();
      // The name is captured by value, so the callback holds its own copy after this block's local
      // string is gone.
      controlFn = [name](OpOperand *operand) {
        Operation *producer = operand->get().getDefiningOp();
        // True allows the fold. A block argument has no defining op to carry the attribute, so it
        // is never vetoed. With veto-attr=keep, a value from an op marked "keep" is refused and
        // one from an unmarked op is allowed.
        return !producer || !producer->hasAttr(name);
      };
    }
    RewritePatternSet patterns(getContext());
    // The control function has to be ready by now, as it is handed over when the patterns are
    // created.
    populateFoldIntoPackAndUnpackPatterns(patterns, controlFn);
    applyToRegions(getOperation(), std::move(patterns));
  }
};

class TestSimplifyPackUnpackPass : public PassBase<TestSimplifyPackUnpackPass> {
public:
  TestSimplifyPackUnpackPass()
      : PassBase("test-linalg-simplify-pack-unpack",
                 "TestSimplifyPackUnpackPass",
                 "Turn packs and unpacks that move no data into reshapes") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    // Takes no control function, so veto-attr has no counterpart in this pass.
    populateSimplifyPackAndUnpackPatterns(patterns);
    applyToRegions(getOperation(), std::move(patterns));
  }
};

class TestFoldPackUnpackIntoEmptyPass
    : public PassBase<TestFoldPackUnpackIntoEmptyPass> {
public:
  TestFoldPackUnpackIntoEmptyPass()
      : PassBase("test-linalg-fold-pack-unpack-into-empty",
                 "TestFoldPackUnpackIntoEmptyPass",
                 "Fold packs and unpacks of empty tensors") {}

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    // Filled before the set is moved into the call below, after which it must not be used again.
    populateFoldPackUnpackIntoTensorEmptyPatterns(patterns);
    applyToRegions(getOperation(), std::move(patterns));
  }
};

} // namespace

void norv::registerTestPackFoldingPasses(PassRegistry &registry) {
  registry.registerPass<TestFoldIntoPackUnpackPass>();
  registry.registerPass<TestSimplifyPackUnpackPass>();
  registry.registerPass<TestFoldPackUnpackIntoEmptyPass>();
}
