//===- Im2colTest.cpp - Im2col rewrites of 2-D convolutions ---------------===//
//
// The population function of the im2col rewrites (order, roots, debug
// names, benefits) and the rewrite functions called directly: the ops they
// return, what replaced the convolution, complex bodies, and that a refusal
// leaves the IR as it was.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/Im2col.h>
#include <linalg-transforms/Transforms/Im2col.h>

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

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace norv;
using namespace norv::linalg;

namespace {

// A 2x2 kernel over a 5x5 image gives 5 - 2 + 1 = 4 positions per dimension, so 4x4 = 16 windows.
// Each window covers 2x2 pixels of 2 channels, which is 8 values.
const char *kHwcf = R"(
"func.func"() ({
^bb0(%in: tensor<1x5x5x2xf32>, %w: tensor<2x2x2x3xf32>, %out: tensor<1x4x4x3xf32>):
  %r = "linalg.conv_2d_nhwc_hwcf"(%in, %w, %out) : (tensor<1x5x5x2xf32>, tensor<2x2x2x3xf32>, tensor<1x4x4x3xf32>) -> tensor<1x4x4x3xf32>
  "func.return"(%r) : (tensor<1x4x4x3xf32>) -> ()
}) {function_type = (tensor<1x5x5x2xf32>, tensor<2x2x2x3xf32>, tensor<1x4x4x3xf32>) -> tensor<1x4x4x3xf32>, sym_name = "f"} : () -> ()
)";

// The filter count comes first in this kernel: 2 filters of 2x2 over 1 channel. The 3x3 image
// gives 3 - 2 + 1 = 2 positions per dimension, and the complex element type decides which
// arithmetic the new body needs.
const char *kComplexFhwc = R"(
"func.func"() ({
^bb0(%in: tensor<1x3x3x1xcomplex<f32>>, %w: tensor<2x2x2x1xcomplex<f32>>, %out: tensor<1x2x2x2xcomplex<f32>>):
  %r = "linalg.conv_2d_nhwc_fhwc"(%in, %w, %out) : (tensor<1x3x3x1xcomplex<f32>>, tensor<2x2x2x1xcomplex<f32>>, tensor<1x2x2x2xcomplex<f32>>) -> tensor<1x2x2x2xcomplex<f32>>
  "func.return"(%r) : (tensor<1x2x2x2xcomplex<f32>>) -> ()
}) {function_type = (tensor<1x3x3x1xcomplex<f32>>, tensor<2x2x2x1xcomplex<f32>>, tensor<1x2x2x2xcomplex<f32>>) -> tensor<1x2x2x2xcomplex<f32>>, sym_name = "f"} : () -> ()
)";

// The kernel has height, width and channel but no filter dimension, so the 2 input channels map
// one to one onto the 2 output channels. The spatial output is 4 - 2 + 1 = 3 in both dimensions.
const char *kDepthwise = R"(
"func.func"() ({
^bb0(%in: tensor<1x4x4x2xf32>, %w: tensor<2x2x2xf32>, %out: tensor<1x3x3x2xf32>):
  %r = "linalg.depthwise_conv_2d_nhwc_hwc"(%in, %w, %out) : (tensor<1x4x4x2xf32>, tensor<2x2x2xf32>, tensor<1x3x3x2xf32>) -> tensor<1x3x3x2xf32>
  "func.return"(%r) : (tensor<1x3x3x2xf32>) -> ()
}) {function_type = (tensor<1x4x4x2xf32>, tensor<2x2x2xf32>, tensor<1x3x3x2xf32>) -> tensor<1x3x3x2xf32>, sym_name = "f"} : () -> ()
)";

// Dilation 2 stretches the 2-wide kernel over (2 - 1) * 2 + 1 = 3 pixels, so the output is 5 - 3 +
// 1 = 3. The shapes agree with the dilation, so the op parses and the refusal has to come from the
// rewrite.
const char *kDilatedNchw = R"(
"func.func"() ({
^bb0(%in: tensor<1x2x5x5xf32>, %w: tensor<3x2x2x2xf32>, %out: tensor<1x3x3x3xf32>):
  %r = "linalg.conv_2d_nchw_fchw"(%in, %w, %out) {dilations = dense<2> : tensor<2xi64>} : (tensor<1x2x5x5xf32>, tensor<3x2x2x2xf32>, tensor<1x3x3x3xf32>) -> tensor<1x3x3x3xf32>
  "func.return"(%r) : (tensor<1x3x3x3xf32>) -> ()
}) {function_type = (tensor<1x2x5x5xf32>, tensor<3x2x2x2xf32>, tensor<1x3x3x3xf32>) -> tensor<1x3x3x3xf32>, sym_name = "f"} : () -> ()
)";

class Im2colTest : public ::testing::Test {
protected:
  Im2colTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context = std::make_unique<NorvContext>(registry);
    context->loadAllAvailableDialects();
    // Built after the context it points to, and shared by parse and the test bodies through
    // rewriter().
    rewriterPtr = std::make_unique<IRRewriter>(context.get());
  }

  /// Parses `text` and returns its first structured op, with the rewriter
  /// placed before it.
  Operation *parse(const char *text) {
    module = parseSourceString(text, context.get());
    EXPECT_TRUE(module);
    Operation *found = nullptr;
    // The EXPECT above does not stop the function, so a failed parse must skip the walk. The null
    // result then trips the caller's ASSERT.
    if (module)
      module.get().getOperation()->walk([&](Operation *op) {
        if (!found && isa<LinalgOp>(op))
          found = op;
      });
    // New ops go in front of the convolution, where they can use the function's arguments and
    // still dominate the return that reads the final value.
    if (found)
      rewriter().setInsertionPoint(found);
    return found;
  }

  /// The names of the ops nested in the module, in walk order.
  std::vector<std::string> opNames() {
    std::vector<std::string> names;
    // The walk enters nested regions, so the arithmetic inside a generic's body is listed along
    // with the ops of the function.
    module.get().getOperation()->walk([&](Operation *op) {
      names.push_back(op->getName().getStringRef().str());
    });
    return names;
  }

  // The context is declared first and therefore destroyed last, after the rewriter and the module
  // that refer to it.
  std::unique_ptr<NorvContext> context;
  OwningOpRef<ModuleOp> module;
  std::unique_ptr<IRRewriter> rewriterPtr;
  IRRewriter &rewriter() { return *rewriterPtr; }
};

TEST_F(Im2colTest, PopulationAddsFourPatternsInOrder) {
  RewritePatternSet patterns(context.get());
  populateConvertConv2DToImg2ColPatterns(patterns);
  struct Expected {
    const char *name;
    const char *root;
  };
  // The rows follow the order of registration, since row i is compared with pattern i. A new
  // pattern needs its row at the same position, and the count of 4 has to change in the ASSERT and
  // in the loop.
  const Expected expected[] = {
      {"ConvertConv2DNhwcHwcf", "linalg.conv_2d_nhwc_hwcf"},
      {"ConvertDepthwiseConv2DNhwcHwc", "linalg.depthwise_conv_2d_nhwc_hwc"},
      {"ConvertConv2DNchwFchw", "linalg.conv_2d_nchw_fchw"},
      {"ConvertConv2DNhwcFhwc", "linalg.conv_2d_nhwc_fhwc"}};
  const auto &native = patterns.getNativePatterns();
  ASSERT_EQ(native.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(native[i]->getDebugName().str(),
              std::string("(anonymous namespace)::") + expected[i].name);
    std::optional<OperationName> root = native[i]->getRootKind();
    // Reading the name of an empty optional would be undefined, so a pattern without a named root
    // has to end the test here.
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->getStringRef().str(), expected[i].root);
    EXPECT_EQ(native[i]->getBenefit().getBenefit(), 1u);
  }
}

TEST_F(Im2colTest, RegularFormReturnsGatherAndFinalExpand) {
  Operation *conv = parse(kHwcf);
  ASSERT_TRUE(conv);
  // Taken before the rewrite replaces the convolution; afterwards the return still leads to the
  // replacement value and to the block's arguments.
  Operation *ret = conv->getNextNode();
  auto result = rewriteInIm2Col(rewriter(), cast<Conv2DNhwcHwcfOp>(conv));
  ASSERT_TRUE(succeeded(result));
  auto [gather, replacement] = *result;
  ASSERT_TRUE(isa<GenericOp>(gather));
  // The gather reads the function's input itself, with no op in between.
  EXPECT_EQ(gather->getOperand(0), ret->getBlock()->getArgument(0));
  // Batch 1, then 4 * 4 = 16 window positions, then 2 * 2 * 2 = 8 values per window.
  EXPECT_EQ(cast<RankedTensorType>(gather->getResult(0).getType()).getShape(),
            (ArrayRef<int64_t>{1, 16, 8}));
  ASSERT_TRUE(isa<tensor::ExpandShapeOp>(replacement));
  // The expansion splits the 16 positions into 4x4 again, so the return gets the 1x4x4x3 type it
  // had before.
  EXPECT_EQ(ret->getOperand(0), replacement->getResult(0));
  EXPECT_TRUE(succeeded(verify(module.get().getOperation())));
}

TEST_F(Im2colTest, ComplexContractionUsesComplexArithmetic) {
  Operation *conv = parse(kComplexFhwc);
  ASSERT_TRUE(conv);
  ASSERT_TRUE(
      succeeded(rewriteInIm2Col(rewriter(), cast<Conv2DNhwcFhwcOp>(conv))));
  std::vector<std::string> names = opNames();
  auto count = [&](const char *name) {
    return std::count(names.begin(), names.end(), name);
  };
  // One multiplication and one addition make up the contraction's body. They are counted once each
  // because the body is a single region, however many elements it runs over.
  EXPECT_EQ(count("complex.mul"), 1);
  EXPECT_EQ(count("complex.add"), 1);
  // Counts cannot be negative, so a sum of 0 means that neither float op is present.
  EXPECT_EQ(count("arith.mulf") + count("arith.addf"), 0);
  EXPECT_TRUE(succeeded(verify(module.get().getOperation())));
}

TEST_F(Im2colTest, DepthwiseFormReturnsGatherAndTransposeBack) {
  Operation *conv = parse(kDepthwise);
  ASSERT_TRUE(conv);
  Operation *ret = conv->getNextNode();
  auto result =
      rewriteInIm2Col(rewriter(), cast<DepthwiseConv2DNhwcHwcOp>(conv));
  ASSERT_TRUE(succeeded(result));
  auto [gather, replacement] = *result;
  ASSERT_TRUE(isa<GenericOp>(gather));
  // Batch 1, 2 channels, 3x3 window positions, 2x2 kernel. The channel stands ahead of the
  // positions, so each channel has its own block of windows.
  EXPECT_EQ(cast<RankedTensorType>(gather->getResult(0).getType()).getShape(),
            (ArrayRef<int64_t>{1, 2, 3, 3, 2, 2}));
  // With the channel moved to the front, the result has to be transposed back to NHWC, so the
  // replacement is a generic and not an expansion.
  ASSERT_TRUE(isa<GenericOp>(replacement));
  EXPECT_EQ(ret->getOperand(0), replacement->getResult(0));
  // The transpose back reads the expanded matvec result.
  Operation *expand = replacement->getOperand(0).getDefiningOp();
  ASSERT_TRUE(expand && isa<tensor::ExpandShapeOp>(expand));
  Operation *matvec = expand->getOperand(0).getDefiningOp();
  // The chain is followed backwards from the replacement: transpose, expansion, then one
  // matrix-vector product per batch entry.
  EXPECT_TRUE(matvec && isa<BatchMatvecOp>(matvec));
  EXPECT_TRUE(succeeded(verify(module.get().getOperation())));
}

TEST_F(Im2colTest, RefusalLeavesTheIRUnchanged) {
  Operation *conv = parse(kDilatedNchw);
  ASSERT_TRUE(conv);
  // The snapshot must be taken before the call, as the rewrite works on the same module.
  std::vector<std::string> before = opNames();
  EXPECT_TRUE(
      failed(rewriteInIm2Col(rewriter(), cast<Conv2DNchwFchwOp>(conv))));
  EXPECT_EQ(opNames(), before);
}

} // namespace
