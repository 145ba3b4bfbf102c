//===- PackFoldingTest.cpp - Pack and unpack folding pattern sets ---------===//
//
// What the population functions of the pack-folding family add (order,
// roots, benefits, names) and which operand the control function of the
// neighbour folds is asked about.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/PackFolding.h>

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/IR/PatternMatch.h>
#include <norv/InitAllDialects.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norv;
using namespace norv::linalg;

namespace {

/// A transpose feeding a pack that feeds a transpose: two folds are
/// possible, through the pack's source and through the second transpose's
/// input.
const char *kTransposePackTranspose = R"(
"func.func"() ({
^bb0(%src: tensor<12x16xf32>):
  %e = "tensor.empty"() : () -> tensor<16x12xf32>
  %t = "linalg.transpose"(%src, %e) {permutation = array<i64: 1, 0>} : (tensor<12x16xf32>, tensor<16x12xf32>) -> tensor<16x12xf32>
  %d = "tensor.empty"() : () -> tensor<2x3x8x4xf32>
  %p = "linalg.pack"(%t, %d) {inner_dims_pos = array<i64: 0, 1>, static_inner_tiles = array<i64: 8, 4>, operandSegmentSizes = array<i32: 1, 1, 0, 0>} : (tensor<16x12xf32>, tensor<2x3x8x4xf32>) -> tensor<2x3x8x4xf32>
  %e2 = "tensor.empty"() : () -> tensor<3x2x8x4xf32>
  %t2 = "linalg.transpose"(%p, %e2) {permutation = array<i64: 1, 0, 2, 3>} : (tensor<2x3x8x4xf32>, tensor<3x2x8x4xf32>) -> tensor<3x2x8x4xf32>
  "func.return"(%t2) : (tensor<3x2x8x4xf32>) -> ()
}) {function_type = (tensor<12x16xf32>) -> tensor<3x2x8x4xf32>, sym_name = "f"} : () -> ()
)";

// Some tests look just at pattern sets and leave the module null; countOps may be called only
// after a successful parse.
class PackFoldingTest : public ::testing::Test {
protected:
  PackFoldingTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context = std::make_unique<NorvContext>(registry);
    // Patterns look up their root ops by name and the parser needs the ops of the text, so the
    // dialects are loaded before either happens.
    context->loadAllAvailableDialects();
  }

  /// The unqualified class name of each pattern of `patterns`, in order.
  static std::vector<std::string> names(RewritePatternSet &patterns) {
    std::vector<std::string> result;
    for (const auto &pattern : patterns.getNativePatterns()) {
      std::string name = pattern->getDebugName().str();
      // Cuts after the last "::", so "(anonymous namespace)::FoldPadWithPackOp" becomes
      // "FoldPadWithPackOp". This suits plain class names; with qualified template arguments the
      // last "::" would lie inside the argument list.
      size_t colon = name.rfind("::");
      result.push_back(colon == std::string::npos ? name
                                                  : name.substr(colon + 2));
    }
    return result;
  }

  int countOps(StringRef name) {
    int count = 0;
    // Counts matches at every nesting level of the module, not just in the function's body.
    module.get().getOperation()->walk([&](Operation *op) {
      if (op->getName().getStringRef() == name)
        ++count;
    });
    return count;
  }

  // Declared before the module so that it is destroyed after it; the module's ops live on the
  // context's data.
  std::unique_ptr<NorvContext> context;
  OwningOpRef<ModuleOp> module;
};

TEST_F(PackFoldingTest, PopulationFunctionsAddPatternsInOrder) {
  RewritePatternSet folds(context.get());
  // A null control function is accepted and, as the last test shows, lets the folds go ahead.
  populateFoldIntoPackAndUnpackPatterns(folds, nullptr);
  EXPECT_EQ(names(folds), (std::vector<std::string>{
                              "FoldUnpackWithExtractSliceOp",
                              "FoldPadWithPackOp",
                              "FoldProducerPackWithConsumerLinalgTransposeOp",
                              "FoldConsumerPackWithProducerLinalgTransposeOp",
                              "FoldConsumerUnPackWithProducerLinalgTransposeOp",
                              "FoldProducerUnPackWithConsumerLinalgTransposeOp",
                          }));
  const auto &fold = folds.getNativePatterns();
  // The indices follow the name list above. The fold of an unpack with a slice is rooted at the
  // slice, the later of the two ops, and finds the unpack through its operand.
  EXPECT_EQ(fold[0]->getRootKind()->getStringRef(), "tensor.extract_slice");
  EXPECT_EQ(fold[1]->getRootKind()->getStringRef(), "linalg.pack");
  // A fold whose root is the consuming transpose is registered on the LinalgOp interface, so it
  // has an interface ID in place of a root name. Entry 5 is the unpack counterpart.
  EXPECT_EQ(fold[2]->getRootInterfaceID(), LinalgOp::getInterfaceID());
  EXPECT_EQ(fold[4]->getRootKind()->getStringRef(), "linalg.unpack");
  EXPECT_EQ(fold[5]->getRootInterfaceID(), LinalgOp::getInterfaceID());
  for (const auto &pattern : fold)
    EXPECT_EQ(pattern->getBenefit().getBenefit(), 1);

  RewritePatternSet simplify(context.get());
  populateSimplifyPackAndUnpackPatterns(simplify);
  EXPECT_EQ(names(simplify),
            (std::vector<std::string>{"SimplifyPackToExpandShape",
                                      "SimplifyUnPackToCollapseShape"}));

  RewritePatternSet empty(context.get());
  populateFoldPackUnpackIntoTensorEmptyPatterns(empty);
  EXPECT_EQ(names(empty),
            (std::vector<std::string>{"FoldEmptyTensorWithPackOp",
                                      "FoldEmptyTensorWithUnPackOp"}));
}

TEST_F(PackFoldingTest, ControlIsAskedAboutTheFoldingOperand) {
  module = parseSourceString(kTransposePackTranspose, context.get());
  ASSERT_TRUE(module);
  // Refuse every fold, recording the (user, operand number) pairs asked.
  std::vector<std::pair<std::string, unsigned>> asked;
  // The lambda holds a reference to the vector, which therefore has to outlive the pattern set and
  // the driver run.
  OperandControlFn refuse = [&](OpOperand *operand) {
    asked.emplace_back(operand->getOwner()->getName().getStringRef().str(),
                       operand->getOperandNumber());
    // Returning false vetoes the fold, so the module comes out of the first run with its
    // transposes and pack in place and can serve again for the second run.
    return false;
  };
  // The set is moved into the frozen one for the run and cannot be reused, hence the separate set
  // further down.
  RewritePatternSet patterns(context.get());
  populateFoldIntoPackAndUnpackPatterns(patterns, refuse);
  (void)applyPatternsGreedily(module.get().getOperation(),
                              FrozenRewritePatternSet(std::move(patterns)));
  // Both transposes and the pack must survive, which shows that the veto was respected in both
  // directions.
  EXPECT_EQ(countOps("linalg.transpose"), 2);
  EXPECT_EQ(countOps("linalg.pack"), 1);
  bool askedPackSource = false, askedTransposeInput = false;
  for (const auto &[owner, number] : asked) {
    // For the pack, operand 0 is the source, and for the transpose it is the input. A 1 would mean
    // that the control was asked about a destination.
    EXPECT_EQ(number, 0u);
    // The flags accumulate over the list, because the driver may visit an op more than once and
    // the order of the questions is not fixed.
    askedPackSource |= owner == "linalg.pack";
    askedTransposeInput |= owner == "linalg.transpose";
  }
  EXPECT_TRUE(askedPackSource);
  EXPECT_TRUE(askedTransposeInput);

  // Without a control function both transposes fold into one pack.
  RewritePatternSet all(context.get());
  // Runs on the same module as before, so the different outcome is due to the missing control
  // function alone.
  populateFoldIntoPackAndUnpackPatterns(all, nullptr);
  (void)applyPatternsGreedily(module.get().getOperation(),
                              FrozenRewritePatternSet(std::move(all)));
  // The remaining pack reads the 12x16 argument directly. Tiling 12 by 4 gives 3 and 16 by 8 gives
  // 2, which is the outer 3x2 of the returned 3x2x8x4, so neither transpose is needed.
  EXPECT_EQ(countOps("linalg.transpose"), 0);
  EXPECT_EQ(countOps("linalg.pack"), 1);
}

} // namespace
