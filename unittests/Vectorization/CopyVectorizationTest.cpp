//===- CopyVectorizationTest.cpp - Copy vectorization and pad patterns ----===//
//
// What text tests cannot show: the pad-op patterns' names, roots, benefits
// and order (also at the largest base benefit), that the forwarding patterns
// take the benefit a host gives, and that a direct vectorizeCopy call builds
// at the rewriter's insertion point and leaves the IR alone on failure.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/CopyVectorization.h>
#include <linalg-transforms/Transforms/CopyVectorization.h>

#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/IR/PatternMatch.h>
#include <norv/InitAllDialects.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norv;
using namespace norv::linalg;

namespace {

// Holds the context and the parsed function. parseFunc has to succeed before bodyOpNames or
// findCopy is used, since both walk module; bodyOpNames reads the IR as it stands, so calling it
// after a rewrite shows what the rewrite did.
class CopyVectorizationTest : public ::testing::Test {
protected:
  CopyVectorizationTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context = std::make_unique<NorvContext>(registry);
    context->loadAllAvailableDialects();
  }

  /// Parses a function with block arguments `args`, argument types
  /// `argTypes` and body `body`, returning nothing.
  Operation *parseFunc(const std::string &args, const std::string &argTypes,
                       const std::string &body) {
    std::string text = "\"func.func\"() ({\n^bb0(" + args + "):\n" + body +
                       "  \"func.return\"() : () -> ()\n}) {function_type = (" +
                       argTypes + ") -> (), sym_name = \"f\"} : () -> ()\n";
    // A failed parse leaves module null and returns null, which the callers' ASSERT_TRUE turns
    // into an early stop before anything walks it.
    module = parseSourceString(text, context.get());
    return module ? module.get().getOperation() : nullptr;
  }

  /// The names of the ops of the function body, in order.
  std::vector<std::string> bodyOpNames() {
    std::vector<std::string> names;
    // The walk also visits the module and the function. The module has no parent, hence the null
    // test, and the function's parent is the module, so both are skipped. Ops nested deeper than
    // the function body are skipped as well.
    module.get().getOperation()->walk([&](Operation *op) {
      if (op->getParentOp() &&
          op->getParentOp()->getName().getStringRef() == "func.func")
        names.push_back(op->getName().getStringRef().str());
    });
    return names;
  }

  // Each match overwrites the previous one, so with several copies the last would be returned, and
  // with none an empty handle. The tests here parse exactly one.
  memref::CopyOp findCopy() {
    memref::CopyOp found;
    module.get().getOperation()->walk([&](memref::CopyOp op) { found = op; });
    return found;
  }

  // Must outlive module, which is why it comes first: destruction runs from the last member to the
  // first.
  std::unique_ptr<NorvContext> context;
  OwningOpRef<ModuleOp> module;
};

TEST_F(CopyVectorizationTest, PadPatternsNamesRootsBenefitsAndOrder) {
  const std::vector<std::string> expectedNames = {
      "PadOpVectorizationWithTransferReadPattern",
      "PadOpVectorizationWithTransferWritePattern",
      "PadOpVectorizationWithInsertSlicePattern"};
  struct Case {
    unsigned base;
    unsigned expected;
  };
  // The patterns get the base benefit plus one, as in 0 to 1 and 41 to 42. At kMaxBenefit there is
  // no higher value to go to, so the benefit stays at the maximum.
  for (Case c :
       {Case{1, 2}, Case{0, 1}, Case{41, 42},
        Case{PatternBenefit::kMaxBenefit, PatternBenefit::kMaxBenefit}}) {
    RewritePatternSet patterns(context.get());
    populatePadOpVectorizationPatterns(patterns, PatternBenefit(c.base));
    // An ASSERT rather than an EXPECT, because the loop below indexes the patterns and
    // expectedNames up to 2.
    ASSERT_EQ(patterns.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      const RewritePattern &pattern = *patterns.getNativePatterns()[i];
      EXPECT_EQ(pattern.getDebugName().str(), expectedNames[i]);
      ASSERT_TRUE(pattern.getRootKind().has_value());
      EXPECT_EQ(pattern.getRootKind()->getStringRef().str(), "tensor.pad");
      EXPECT_EQ(pattern.getBenefit().getBenefit(), c.expected) << c.base;
    }
  }
}

TEST_F(CopyVectorizationTest, ForwardingPatternsTakeTheHostBenefit) {
  RewritePatternSet patterns(context.get());
  // Here the benefit of 7 must arrive unchanged, unlike the pad patterns, which raise theirs by
  // one. The patterns are stored in the order of the template arguments, which the index checks
  // below rely on.
  patterns.add<LinalgCopyVTRForwardingPattern, LinalgCopyVTWForwardingPattern>(
      context.get(), PatternBenefit(7));
  ASSERT_EQ(patterns.size(), 2u);
  EXPECT_EQ(patterns.getNativePatterns()[0]->getRootKind()->getStringRef(),
            "vector.transfer_read");
  EXPECT_EQ(patterns.getNativePatterns()[1]->getRootKind()->getStringRef(),
            "vector.transfer_write");
  for (const auto &pattern : patterns.getNativePatterns())
    EXPECT_EQ(pattern->getBenefit().getBenefit(), 7u);
}

TEST_F(CopyVectorizationTest, VectorizeCopyBuildsAtTheInsertionPoint) {
  ASSERT_TRUE(parseFunc(
      "%a: memref<4xf32>, %b: memref<4xf32>, %x: f32",
      "memref<4xf32>, memref<4xf32>, f32",
      "  %y = \"arith.addf\"(%x, %x) : (f32, f32) -> f32\n"
      "  \"memref.copy\"(%a, %b) : (memref<4xf32>, memref<4xf32>) -> ()\n"));
  memref::CopyOp copyOp = findCopy();
  IRRewriter rewriter(context.get());
  // A direct caller positions the rewriter; here before the addf.
  rewriter.setInsertionPoint(copyOp->getPrevNode());
  ASSERT_TRUE(succeeded(vectorizeCopy(rewriter, copyOp)));
  // The four new ops stand before the addf although the copy came after it, so they follow the
  // rewriter's position and not the op's. memref.copy is missing from the list because a
  // successful call erases it; copyOp must not be used from here on.
  const std::vector<std::string> expected = {
      "arith.constant",        "arith.constant", "vector.transfer_read",
      "vector.transfer_write", "arith.addf",     "func.return"};
  EXPECT_EQ(bodyOpNames(), expected);
}

TEST_F(CopyVectorizationTest, RefusedCopyLeavesTheIRAlone) {
  // The buffers differ from those of the previous test in their extent, dynamic instead of 4, and
  // with it there is no fixed vector shape to read and write.
  ASSERT_TRUE(parseFunc(
      "%a: memref<?xf32>, %b: memref<?xf32>", "memref<?xf32>, memref<?xf32>",
      "  \"memref.copy\"(%a, %b) : (memref<?xf32>, memref<?xf32>) -> ()\n"));
  IRRewriter rewriter(context.get());
  memref::CopyOp copyOp = findCopy();
  rewriter.setInsertionPoint(copyOp.getOperation());
  EXPECT_TRUE(failed(vectorizeCopy(rewriter, copyOp)));
  // Comparing the whole body also catches a constant that was created before the refusal and left
  // behind.
  const std::vector<std::string> expected = {"memref.copy", "func.return"};
  EXPECT_EQ(bodyOpNames(), expected);
}

} // namespace
