//===- DecompositionTest.cpp - Elementwise conversion and decomposition ---===//
//
// What text tests do not reach: the identity of
// "convert-elementwise-to-linalg", the patterns that the three population
// functions add (roots, benefits, names, order), that the unfolding of
// projected permutations moves the old body instead of cloning it, and a
// run of the conversion pass through a pass manager.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Passes.h>
#include <linalg-transforms/Patterns/Decomposition.h>
#include <linalg-transforms/Patterns/Fusion.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/IR/PatternMatch.h>
#include <norv/InitAllDialects.h>
#include <norv/Pass/Pass.h>
#include <norv/Pass/PassManager.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>
#include <norv/Rewrite/RewritePattern.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norv;
using namespace norv::linalg;

namespace {

// Checks the conversion and decomposition code from three sides: what the pass declares about
// itself, which patterns the population functions put into a set, and what happens to real modules
// when they run. The shared fixture loads the platform dialects into a context, so modules can be
// parsed and patterns created in it. The behaviour tests record pointers or op names around a
// rewrite and compare them afterwards. This test needs no context, because a pass can be queried
// without being run.
TEST(ConvertElementwiseToLinalgPassTest, Identity) {
  std::unique_ptr<Pass> pass = createConvertElementwiseToLinalgPass();
  EXPECT_EQ(pass->getName(), "ConvertElementwiseToLinalgPass");
  EXPECT_EQ(pass->getArgument(), "convert-elementwise-to-linalg");
  EXPECT_EQ(pass->getDescription(),
            "Convert ElementwiseMappable ops to linalg");
  EXPECT_TRUE(pass->getOptions().empty());
  std::unique_ptr<Pass> copy = pass->clone();
  EXPECT_EQ(copy->getArgument(), "convert-elementwise-to-linalg");

  DialectRegistry registry;
  pass->getDependentDialects(registry);
  std::vector<StringRef> dialects = registry.getDialectNames();
  // The names are read by index below, so the size is asserted first and the order in which the
  // registry lists them is part of the check.
  ASSERT_EQ(dialects.size(), 2u);
  EXPECT_EQ(dialects[0], "linalg");
  EXPECT_EQ(dialects[1], "memref");
}

// Owns a context with all the platform dialects loaded up front. Modules parsed in a test are
// locals of its body and are destroyed before the context.
class DecompositionTest : public ::testing::Test {
protected:
  DecompositionTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context = std::make_unique<NorvContext>(registry);
    context->loadAllAvailableDialects();
  }

  OwningOpRef<ModuleOp> parse(const std::string &text) {
    return parseSourceString(text, context.get());
  }

  // Keeps the order of the set, so comparing two results also compares the order in which patterns
  // were added. The names are copied into strings and stay valid after the set is gone.
  static std::vector<std::string> debugNames(RewritePatternSet &patterns) {
    std::vector<std::string> names;
    for (const auto &pattern : patterns.getNativePatterns())
      names.push_back(pattern->getDebugName().str());
    return names;
  }

  // Held by pointer because the registry has to be filled in the constructor body before the
  // context is created from it.
  std::unique_ptr<NorvContext> context;
};

TEST_F(DecompositionTest, PopulationFunctions) {
  struct Case {
    // A plain function pointer, so a function that takes more arguments is wrapped in a lambda
    // without captures, as the decomposition row does to pass false for the cleanups.
    void (*populate)(RewritePatternSet &);
    const char *name;
    const char *root; // null for a pattern offered every op
  };
  const Case cases[] = {
      {populateElementwiseToLinalgConversionPatterns,
       "(anonymous namespace)::ConvertAnyElementwiseMappableOpOnRankedTensors",
       nullptr},
      {[](RewritePatternSet &p) {
         populateDecomposeLinalgOpsPattern(p, false);
       },
       "(anonymous namespace)::DecomposeLinalgOp", "linalg.generic"},
      {populateDecomposeProjectedPermutationPatterns,
       "(anonymous namespace)::DecomposeProjectedPermutation",
       "linalg.generic"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RewritePatternSet patterns(context.get());
    c.populate(patterns);
    // Exactly one pattern is expected, and the check has to stop the test because the next line
    // reads element 0.
    ASSERT_EQ(patterns.size(), 1u);
    const RewritePattern &pattern = *patterns.getNativePatterns()[0];
    EXPECT_EQ(pattern.getDebugName(), c.name);
    EXPECT_EQ(static_cast<unsigned>(pattern.getBenefit().getBenefit()), 1u);
    // A pattern offered to any op has no root name to compare, so the rest of the loop body is
    // skipped.
    if (!c.root) {
      EXPECT_TRUE(pattern.matchesAnyOp());
      continue;
    }
    std::optional<OperationName> root = pattern.getRootKind();
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->getStringRef(), c.root);
  }
}

// The expected list is built from the cleanup function itself, so it follows changes to that
// function. What is fixed is that the decomposition pattern comes first and the cleanups follow in
// their own order.
TEST_F(DecompositionTest, DecomposeWithCleanupsAddsThemAfterThePattern) {
  RewritePatternSet patterns(context.get());
  populateDecomposeLinalgOpsPattern(patterns, true);
  RewritePatternSet cleanups(context.get());
  populateEraseUnusedOperandsAndResultsPatterns(cleanups);

  std::vector<std::string> expected = {
      "(anonymous namespace)::DecomposeLinalgOp"};
  for (const std::string &name : debugNames(cleanups))
    expected.push_back(name);
  EXPECT_EQ(debugNames(patterns), expected);
  // Without this, an empty cleanup set would let the comparison succeed while showing nothing
  // about the flag.
  EXPECT_GT(expected.size(), 1u);
}

// The output is 3x4, so d0 runs over 3 and d1 over 4. %a is read by d1 alone and must be broadcast
// from 4 to 3x4, and %b is read as (d1, d0) and must be transposed from 4x3 to 3x4. After that,
// all three operands can be indexed by (d0, d1).
TEST_F(DecompositionTest, UnfoldingMovesTheBody) {
  OwningOpRef<ModuleOp> module = parse(R"(
"func.func"() ({
^bb0(%a: tensor<4xf32>, %b: tensor<4x3xf32>, %init: tensor<3x4xf32>):
  %r = "linalg.generic"(%a, %b, %init) ({
  ^bb0(%x: f32, %y: f32, %o: f32):
    %s = "arith.addf"(%x, %y) : (f32, f32) -> f32
    "linalg.yield"(%s) : (f32) -> ()
  }) {indexing_maps = [affine_map<(d0, d1) -> (d1)>, affine_map<(d0, d1) -> (d1, d0)>, affine_map<(d0, d1) -> (d0, d1)>], iterator_types = [#linalg.iterator_type<parallel>, #linalg.iterator_type<parallel>], operandSegmentSizes = array<i32: 2, 1>} : (tensor<4xf32>, tensor<4x3xf32>, tensor<3x4xf32>) -> tensor<3x4xf32>
  "func.return"(%r) : (tensor<3x4xf32>) -> ()
}) {function_type = (tensor<4xf32>, tensor<4x3xf32>, tensor<3x4xf32>) -> tensor<3x4xf32>, sym_name = "f"} : () -> ()
)");
  ASSERT_TRUE(module);
  // Taken before the rewrite and afterwards used just as addresses to compare, never dereferenced,
  // since the op that owned the block is replaced.
  Block *oldBody = nullptr;
  Operation *oldAdd = nullptr;
  module->getOperation()->walk([&](GenericOp op) {
    oldBody = op.getBlock();
    oldAdd = &oldBody->front();
  });
  ASSERT_NE(oldBody, nullptr);

  RewritePatternSet patterns(context.get());
  populateDecomposeProjectedPermutationPatterns(patterns);
  FrozenRewritePatternSet frozen(std::move(patterns));
  (void)applyPatternsGreedily(module->getOperation(), frozen);

  std::vector<GenericOp> generics;
  module->getOperation()->walk([&](GenericOp op) { generics.push_back(op); });
  // The rebuilt op must be the one generic left, so the broadcast and the transpose must not show
  // up as further generics.
  ASSERT_EQ(generics.size(), 1u);
  GenericOp rebuilt = generics[0];
  // A cloned body would be a different block with a different addf. The same two addresses show
  // that the block itself was moved into the new op.
  EXPECT_EQ(rebuilt.getBlock(), oldBody);
  EXPECT_EQ(&rebuilt.getBlock()->front(), oldAdd);
  EXPECT_EQ(rebuilt.getNumDpsInputs(), 2);
  for (AffineMap map : rebuilt.getIndexingMapsArray())
    EXPECT_TRUE(map.isIdentity());
}

// Covers a plain elementwise op and a select whose condition is a scalar i1 while its other
// operands are tensors. The mixed form has to be converted as well.
TEST_F(DecompositionTest, ConversionPassConvertsEveryTensorOp) {
  OwningOpRef<ModuleOp> module = parse(R"(
"func.func"() ({
^bb0(%a: tensor<4xf32>, %c: i1):
  %m = "arith.mulf"(%a, %a) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %s = "arith.select"(%c, %m, %a) : (i1, tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  "func.return"(%s) : (tensor<4xf32>) -> ()
}) {function_type = (tensor<4xf32>, i1) -> tensor<4xf32>, sym_name = "f"} : () -> ()
)");
  ASSERT_TRUE(module);
  PassManager pm(context.get());
  pm.addPass(createConvertElementwiseToLinalgPass());
  ASSERT_TRUE(succeeded(pm.run(module->getOperation())));

  // Lists the op name once for each ranked tensor result. The scalar ops inside the new bodies
  // yield f32 and are left out, while an op creating a fresh output tensor would appear, so the
  // exact list also rules that out.
  std::vector<std::string> tensorOps;
  module->getOperation()->walk([&](Operation *op) {
    for (Type type : op->getResultTypes())
      if (isa<RankedTensorType>(type))
        tensorOps.push_back(op->getName().getStringRef().str());
  });
  EXPECT_EQ(tensorOps,
            (std::vector<std::string>{"linalg.generic", "linalg.generic"}));
}

} // namespace
