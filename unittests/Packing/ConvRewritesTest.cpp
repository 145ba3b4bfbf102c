//===- ConvRewritesTest.cpp - Operand transposes and conv downscaling -----===//
//
// The population functions of the matmul/convolution rewrites (order,
// roots, debug names, benefits) and the transformation functions called
// directly: what they return, what replaced the old op, and that a refusal
// leaves the IR as it was.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/ConvRewrites.h>
#include <linalg-transforms/Transforms/ConvRewrites.h>

#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/IR/PatternMatch.h>
#include <norv/IR/Verifier.h>
#include <norv/InitAllDialects.h>
#include <norv/Rewrite/RewritePattern.h>

#include <gtest/gtest.h>

#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

// Rows, inner size and columns are all different (4, 8, 6), so transposing one operand gives a
// visibly new shape, such as 8x4 for A. The matmul's one result goes straight to func.return,
// which lets a test read the replacement from the return's operand.
const char *kMatmul = R"(
"func.func"() ({
^bb0(%a: tensor<4x8xf32>, %b: tensor<8x6xf32>, %c: tensor<4x6xf32>):
  %r = "linalg.matmul"(%a, %b, %c) : (tensor<4x8xf32>, tensor<8x6xf32>, tensor<4x6xf32>) -> tensor<4x6xf32>
  "func.return"(%r) : (tensor<4x6xf32>) -> ()
}) {function_type = (tensor<4x8xf32>, tensor<8x6xf32>, tensor<4x6xf32>) -> tensor<4x6xf32>, sym_name = "f"} : () -> ()
)";

// The same shapes on memrefs. The matmul writes into its third operand and has no result, so there
// is no value for the return to take.
const char *kMatmulOnBuffers = R"(
"func.func"() ({
^bb0(%a: memref<4x8xf32>, %b: memref<8x6xf32>, %c: memref<4x6xf32>):
  "linalg.matmul"(%a, %b, %c) : (memref<4x8xf32>, memref<8x6xf32>, memref<4x6xf32>) -> ()
  "func.return"() : () -> ()
}) {function_type = (memref<4x8xf32>, memref<8x6xf32>, memref<4x6xf32>) -> (), sym_name = "f"} : () -> ()
)";

// Height is 1 in the input, the kernel and the output, while the width gives 8 - 3 + 1 = 6. With
// the height dropped, this is a 1-D convolution of 1x8x3 by 3x3x4 into 1x6x4.
const char *kConvUnitHeight = R"(
"func.func"() ({
^bb0(%in: tensor<1x1x8x3xf32>, %w: tensor<1x3x3x4xf32>, %out: tensor<1x1x6x4xf32>):
  %r = "linalg.conv_2d_nhwc_hwcf"(%in, %w, %out) : (tensor<1x1x8x3xf32>, tensor<1x3x3x4xf32>, tensor<1x1x6x4xf32>) -> tensor<1x1x6x4xf32>
  "func.return"(%r) : (tensor<1x1x6x4xf32>) -> ()
}) {function_type = (tensor<1x1x8x3xf32>, tensor<1x3x3x4xf32>, tensor<1x1x6x4xf32>) -> tensor<1x1x6x4xf32>, sym_name = "f"} : () -> ()
)";

// The kernel is 2x3 and the output is 4 - 2 + 1 = 3 by 8 - 3 + 1 = 6. Neither spatial dimension
// has size 1 in both kernel and output, so there is nothing to drop.
const char *kConvNoUnitPair = R"(
"func.func"() ({
^bb0(%in: tensor<1x4x8x3xf32>, %w: tensor<2x3x3x4xf32>, %out: tensor<1x3x6x4xf32>):
  %r = "linalg.conv_2d_nhwc_hwcf"(%in, %w, %out) : (tensor<1x4x8x3xf32>, tensor<2x3x3x4xf32>, tensor<1x3x6x4xf32>) -> tensor<1x3x6x4xf32>
  "func.return"(%r) : (tensor<1x3x6x4xf32>) -> ()
}) {function_type = (tensor<1x4x8x3xf32>, tensor<2x3x3x4xf32>, tensor<1x3x6x4xf32>) -> tensor<1x3x6x4xf32>, sym_name = "f"} : () -> ()
)";

class ConvRewritesTest : public ::testing::Test {
protected:
  ConvRewritesTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context = std::make_unique<NorvContext>(registry);
    // The input text names just func and linalg ops, but the rewrites also create tensor ops.
    // Loading the dialects here, before a test calls a rewrite directly, makes those ops
    // available.
    context->loadAllAvailableDialects();
  }

  /// Parses `text` and returns its first structured op.
  LinalgOp parse(const char *text) {
    // Assigning to the member drops the module of an earlier call, so op pointers from that call
    // must not be used afterwards.
    module = parseSourceString(text, context.get());
    // EXPECT records a failure without returning, hence the null check before the walk. After a
    // failed parse the caller gets a null op, which its own ASSERT catches.
    EXPECT_TRUE(module);
    LinalgOp found;
    if (module)
      module.get().getOperation()->walk([&](Operation *op) {
        // The walk goes on to the end of the module; this test keeps the first match from being
        // overwritten by later ones.
        if (!found)
          found = dyn_cast<LinalgOp>(op);
      });
    return found;
  }

  /// The ops of the parsed function's body, by name, in order.
  std::vector<std::string> bodyOpNames() {
    std::vector<std::string> names;
    module.get().getOperation()->walk([&](func::FuncOp fn) {
      // This loop stays at the top level of the function's entry block, so ops inside nested
      // regions are not listed. It needs a function that has a body.
      for (Operation &op : fn.getOperation()->getRegion(0).front())
        names.push_back(op.getName().getStringRef().str());
    });
    return names;
  }

  // Members are destroyed in reverse order, so the module goes before the context that owns its
  // types and attributes. Keep the context declared first.
  std::unique_ptr<NorvContext> context;
  OwningOpRef<ModuleOp> module;
};

/// One pattern of a set as the tests see it.
struct PatternInfo {
  std::string debugName;
  // Empty when the pattern is not rooted at a single op name.
  std::string root;
  unsigned benefit;
};

std::vector<PatternInfo> describe(const RewritePatternSet &patterns) {
  std::vector<PatternInfo> result;
  for (const auto &pattern : patterns.getNativePatterns()) {
    // A pattern rooted at an interface has no root name, so the optional has to be tested before
    // it is read.
    std::optional<OperationName> root = pattern->getRootKind();
    result.push_back({pattern->getDebugName().str(),
                      root ? root->getStringRef().str() : std::string(),
                      pattern->getBenefit().getBenefit()});
  }
  return result;
}

TEST_F(ConvRewritesTest, PopulationFunctionsAddTheirPatternsInOrder) {
  RewritePatternSet matmuls(context.get());
  populateTransposeMatmulPatterns(matmuls, /*transposeLhsOperand=*/false);
  std::vector<PatternInfo> m = describe(matmuls);
  // Fatal on purpose: the checks below index the vector and would read past its end if a pattern
  // were missing.
  ASSERT_EQ(m.size(), 2u);
  // Debug names are the fully qualified C++ class names. Moving a pattern class to another
  // namespace or renaming it changes these strings, and with template patterns the arguments count
  // as well.
  EXPECT_EQ(m[0].debugName, "(anonymous namespace)::TransposeMatmul");
  EXPECT_EQ(m[0].root, "linalg.matmul");
  EXPECT_EQ(m[1].debugName, "(anonymous namespace)::TransposeBatchMatmul");
  EXPECT_EQ(m[1].root, "linalg.batch_matmul");
  EXPECT_EQ(m[0].benefit, 1u);
  EXPECT_EQ(m[1].benefit, 1u);

  RewritePatternSet convs(context.get());
  populateTransposeConv2DPatterns(convs);
  std::vector<PatternInfo> c = describe(convs);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].debugName,
            "norv::linalg::(anonymous namespace)::ConvConverter<norv::linalg::"
            "Conv2DNhwcFhwcOp, norv::linalg::Conv2DNhwcHwcfOp>");
  EXPECT_EQ(c[0].root, "linalg.conv_2d_nhwc_fhwc");
  EXPECT_EQ(c[1].debugName,
            "norv::linalg::(anonymous namespace)::ConvConverter<norv::linalg::"
            "Conv2DNhwcFhwcQOp, norv::linalg::Conv2DNhwcHwcfQOp>");
  EXPECT_EQ(c[1].root, "linalg.conv_2d_nhwc_fhwc_q");

  RewritePatternSet downscale(context.get());
  // The value 7 differs from the benefit of 1 seen on the matmul patterns, so finding it below
  // shows that the argument reaches the pattern.
  populateDecomposeConvolutionPatterns(downscale, 7);
  ASSERT_EQ(downscale.getNativePatterns().size(), 1u);
  const auto &pattern = downscale.getNativePatterns().front();
  EXPECT_EQ(pattern->getDebugName(),
            "(anonymous namespace)::DownscaleSizeOneWindowedConvolution");
  EXPECT_EQ(pattern->getBenefit().getBenefit(), 7u);
  // This pattern is rooted at the LinalgOp interface and not at an op name, which is why the
  // interface ID is compared here.
  EXPECT_EQ(pattern->getRootInterfaceID(), LinalgOp::getInterfaceID());
}

TEST_F(ConvRewritesTest, TransposeMatmulReturnsTheOpThatReplacedIt) {
  for (bool lhs : {true, false}) {
    // The rewrite consumes the matmul, so each operand choice starts from a freshly parsed module.
    LinalgOp op = parse(kMatmul);
    ASSERT_TRUE(op);
    // Fetched while the matmul is still in place. The return outlives the rewrite, and its operand
    // then shows which value took over from the old result.
    Operation *ret = op.getOperation()->getNextNode();
    IRRewriter rewriter(context.get());
    rewriter.setInsertionPoint(op.getOperation());
    FailureOr<Operation *> newOp =
        transposeMatmul(rewriter, cast<MatmulOp>(op.getOperation()), lhs);
    ASSERT_TRUE(succeeded(newOp)) << lhs;
    EXPECT_EQ(ret->getOperand(0), (*newOp)->getResult(0)) << lhs;
    // The two checks together tie the flag to the op kind: true must give the A form and not the B
    // form, false the reverse.
    EXPECT_EQ(lhs, isa<MatmulTransposeAOp>(*newOp)) << lhs;
    EXPECT_EQ(!lhs, isa<MatmulTransposeBOp>(*newOp)) << lhs;
    // The transposed operand is the transpose's result; the other is the
    // function argument as before.
    Operation *transpose = (*newOp)->getOperand(lhs ? 0 : 1).getDefiningOp();
    // getDefiningOp gives null for a block argument, so the pointer is tested before isa looks at
    // it.
    ASSERT_TRUE(transpose && isa<TransposeOp>(transpose)) << lhs;
    EXPECT_TRUE(isa<BlockArgument>((*newOp)->getOperand(lhs ? 1 : 0)));
    EXPECT_TRUE(succeeded(verify(module.get().getOperation())));
  }
}

TEST_F(ConvRewritesTest, RefusedMatmulStaysUntouched) {
  LinalgOp op = parse(kMatmulOnBuffers);
  ASSERT_TRUE(op);
  IRRewriter rewriter(context.get());
  rewriter.setInsertionPoint(op.getOperation());
  EXPECT_TRUE(
      failed(transposeMatmul(rewriter, cast<MatmulOp>(op.getOperation()))));
  // An op created before the refusal, such as an empty tensor or a transpose, would show up as an
  // extra name here.
  EXPECT_EQ(bodyOpNames(),
            (std::vector<std::string>{"linalg.matmul", "func.return"}));
}

TEST_F(ConvRewritesTest, DownscaleReturnsTheNamedOneDimensionalOp) {
  LinalgOp op = parse(kConvUnitHeight);
  ASSERT_TRUE(op);
  Operation *ret = op.getOperation()->getNextNode();
  IRRewriter rewriter(context.get());
  rewriter.setInsertionPoint(op.getOperation());
  FailureOr<LinalgOp> result =
      downscaleSizeOneWindowedConvolution(rewriter, op);
  ASSERT_TRUE(succeeded(result));
  // Dropping the unit height from NHWC and HWCF leaves the layouts NWC and WCF, hence this named
  // op.
  EXPECT_TRUE(isa<Conv1DNwcWcfOp>(result->getOperation()));
  // The function returns the insertion of the new op's result into the
  // original init.
  Operation *insert = ret->getOperand(0).getDefiningOp();
  ASSERT_TRUE(insert && isa<tensor::InsertSliceOp>(insert));
  // Operand 0 of the insertion is the slice and operand 1 the destination: the 1x6x4 result goes
  // back into the 1x1x6x4 init, which restores the type that the function returns.
  EXPECT_EQ(insert->getOperand(0), result->getOperation()->getResult(0));
  EXPECT_TRUE(isa<BlockArgument>(insert->getOperand(1)));
  EXPECT_TRUE(succeeded(verify(module.get().getOperation())));
}

TEST_F(ConvRewritesTest, DownscaleRefusalCreatesNothing) {
  LinalgOp op = parse(kConvNoUnitPair);
  ASSERT_TRUE(op);
  IRRewriter rewriter(context.get());
  rewriter.setInsertionPoint(op.getOperation());
  EXPECT_TRUE(failed(downscaleSizeOneWindowedConvolution(rewriter, op)));
  // The convolution and the return must be all that the body holds, so any slice extracted before
  // the refusal would fail this comparison.
  EXPECT_EQ(bodyOpNames(), (std::vector<std::string>{"linalg.conv_2d_nhwc_hwcf",
                                                     "func.return"}));
}

} // namespace
