//===- TestFusionPasses.cpp - Test passes of the fusion family ------------===//
//
// Thin wrappers that reach, from text, the elementwise fusion, constant
// folding and operand cleanup pattern sets with control functions the
// library pass does not use: "test-elementwise-fusion" runs the fusion (or
// the constant folding) patterns under a chosen control function,
// "test-erase-unused" runs one of the two cleanup sets.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"

#include <linalg-transforms/Patterns/Fusion.h>

#include <norv/IR/Operation.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

// Two greedy-driver passes, each choosing between two pattern sets by a boolean option and running
// exactly one of them. The fusion pass also builds a control function from its options, and the
// patterns consult it for the operands they consider. The cleanup pass needs no such function.
// Both ignore the driver's result, so a run that does not converge does not fail the pass.
class TestElementwiseFusionPass : public PassBase<TestElementwiseFusionPass> {
public:
  TestElementwiseFusionPass()
      : PassBase("test-elementwise-fusion", "TestElementwiseFusionPass",
                 "Run the elementwise fusion patterns under a chosen control "
                 "function") {}

  Option<std::string> control{*this, "control",
                              "Which operands the control function accepts: "
                              "'all', or 'single-use' (the producer's only "
                              "use)",
                              "all", OptionChoices{"all", "single-use"}};
  Option<int64_t> rejectOperand{*this, "reject-operand",
                                "Operand number the control function always "
                                "rejects (-1: none)",
                                -1, OptionRange{-1, INT64_MAX}};
  Option<bool> foldConstants{*this, "fold-constants",
                             "Run the constant folding patterns instead of "
                             "the fusion patterns",
                             false};

  void runOnOperation() override {
    bool singleUse = control.getValue() == "single-use";
    // The option's choices already name these two modes; this check keeps any other string from
    // being treated as "all".
    if (!singleUse && control.getValue() != "all") {
      (void)getOperation()->emitError("unknown control mode '" +
                                      control.getValue() + "'");
      return signalPassFailure();
    }
    // The option is copied into a plain integer so that the lambda captures a value and holds no
    // reference to the pass.
    int64_t rejected = rejectOperand;
    OperandControlFn controlFn = [singleUse, rejected](OpOperand *operand) {
      // The rejected number is tested first, so it wins in both modes. With the default -1 no
      // operand matches it.
      if (static_cast<int64_t>(operand->getOperandNumber()) == rejected)
        return false;
      if (!singleUse)
        return true;
      // A block argument has no defining op, so the pointer is null and "single-use" refuses the
      // operand.
      Operation *producer = operand->get().getDefiningOp();
      // Uses are counted, not users: a producer whose result feeds two operands of the same op has
      // 2 uses and is refused.
      return producer && producer->getNumUses() == 1;
    };
    RewritePatternSet patterns(getContext());
    // Both sets receive the same control function, so the control and reject-operand options apply
    // to constant folding as well.
    if (foldConstants)
      populateConstantFoldLinalgOperations(patterns, controlFn);
    else
      populateElementwiseOpsFusionPatterns(patterns, controlFn);
    (void)applyPatternsGreedily(getOperation(),
                                FrozenRewritePatternSet(std::move(patterns)));
  }
};

class TestEraseUnusedPass : public PassBase<TestEraseUnusedPass> {
public:
  TestEraseUnusedPass()
      : PassBase("test-erase-unused", "TestEraseUnusedPass",
                 "Remove unused and duplicated operands and dead results of "
                 "generic ops") {}

  // Choose true to keep results that have no uses, which the default set may remove.
  Option<bool> inputsOnly{*this, "inputs-only",
                          "Use the input-only set (results are kept, repeated "
                          "inputs share a block argument)",
                          false};

  void runOnOperation() override {
    RewritePatternSet patterns(getContext());
    // The sets are alternatives, so the output of one run shows the work of a single set.
    if (inputsOnly)
      populateEraseUnnecessaryInputsPatterns(patterns);
    else
      populateEraseUnusedOperandsAndResultsPatterns(patterns);
    (void)applyPatternsGreedily(getOperation(),
                                FrozenRewritePatternSet(std::move(patterns)));
  }
};

} // namespace

// Both classes are local to this file, so this call is how a tool gets to offer them.
void norv::registerTestFusionPasses(PassRegistry &registry) {
  registry.registerPass<TestElementwiseFusionPass>();
  registry.registerPass<TestEraseUnusedPass>();
}
