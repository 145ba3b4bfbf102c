//===- WinogradTest.cpp - Direct calls of the Winograd rewrites -----------===//
//
// The Winograd convolution rewrite and the transform decompositions called
// directly: which op they return, and that a refusal leaves the block as it
// was, including for transform ops the verifier would reject.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/Winograd.h>

#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/LinalgWinogradOps.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/IR/PatternMatch.h>
#include <norv/IR/Verifier.h>
#include <norv/InitAllDialects.h>

#include <gtest/gtest.h>

#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

/// A convolution with a 2x3x3x3 filter between the given input and output
/// shapes.
std::string convText(const std::string &input, const std::string &output,
                     const std::string &element = "f32") {
  std::string x = "tensor<" + input + "x" + element + ">";
  std::string g = "tensor<2x3x3x3x" + element + ">";
  std::string o = "tensor<" + output + "x" + element + ">";
  return "\"func.func\"() ({\n^bb0(%x: " + x + ", %g: " + g + ", %o: " + o +
         "):\n  %r = \"linalg.conv_2d_nhwc_fhwc\"(%x, %g, %o) "
         "{operandSegmentSizes = array<i32: 2, 1>} : (" +
         x + ", " + g + ", " + o + ") -> " + o + "\n  \"func.return\"(%r) : (" +
         o + ") -> ()\n}) {function_type = (" + x + ", " + g + ", " + o +
         ") -> " + o + ", sym_name = \"f\"} : () -> ()\n";
}

class WinogradTest : public ::testing::Test {
protected:
  WinogradTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context = std::make_unique<NorvContext>(registry);
    context->loadAllAvailableDialects();
  }

  /// Parses `text` and returns the first op of class OpTy.
  template <typename OpTy> OpTy parse(const std::string &text) {
    module = parseSourceString(text, context.get());
    EXPECT_TRUE(module);
    OpTy found;
    if (module)
      module.get().getOperation()->walk([&](OpTy op) {
        if (!found)
          found = op;
      });
    return found;
  }

  /// The `func.return` of the parsed function.
  Operation *getReturn() {
    Operation *ret = nullptr;
    module.get().getOperation()->walk(
        [&](func::ReturnOp op) { ret = op.getOperation(); });
    return ret;
  }

  /// The names of the ops of the function body, in order.
  std::vector<std::string> bodyOps() {
    std::vector<std::string> names;
    for (Operation &op : *getReturn()->getBlock())
      names.push_back(op.getName().getStringRef().str());
    return names;
  }

  std::unique_ptr<NorvContext> context;
  OwningOpRef<ModuleOp> module;
};

TEST_F(WinogradTest, ConvolutionRewriteReturnsTheReplacementsDefiningOp) {
  struct Case {
    const char *input, *output;
    bool padded;
  };
  // 4x4 outputs are two whole tiles a side; 5x5 outputs need a padded
  // output and an extract_slice of it.
  const Case cases[] = {{"1x6x6x3", "1x4x4x2", false},
                        {"1x7x7x3", "1x5x5x2", true}};
  for (const Case &c : cases) {
    auto conv = parse<Conv2DNhwcFhwcOp>(convText(c.input, c.output));
    ASSERT_TRUE(conv);
    IRRewriter rewriter(context.get());
    rewriter.setInsertionPoint(conv.getOperation());
    FailureOr<Operation *> result =
        winogradConv2D(rewriter, conv, WinogradConv2DFmr::F2x3);
    ASSERT_TRUE(succeeded(result)) << c.output;
    Operation *ret = getReturn();
    EXPECT_EQ(ret->getOperand(0).getDefiningOp(), *result) << c.output;
    if (c.padded)
      EXPECT_TRUE(isa<tensor::ExtractSliceOp>(*result)) << c.output;
    else
      EXPECT_TRUE(isa<WinogradOutputTransformOp>(*result)) << c.output;
    bool convLeft = false;
    module.get().getOperation()->walk(
        [&](Conv2DNhwcFhwcOp) { convLeft = true; });
    EXPECT_FALSE(convLeft) << c.output;
    EXPECT_TRUE(succeeded(verify(module.get().getOperation()))) << c.output;
  }
}

TEST_F(WinogradTest, RefusedConvolutionLeavesTheBlockUnchanged) {
  // A dynamic output extent passes the input and filter checks but cannot
  // size the tiles; an F(2, 5) rewrite refuses a 3x3 filter.
  struct Case {
    const char *output;
    WinogradConv2DFmr fmr;
  };
  const Case cases[] = {{"1x?x4x2", WinogradConv2DFmr::F2x3},
                        {"1x4x4x2", WinogradConv2DFmr::F2x5}};
  for (const Case &c : cases) {
    auto conv = parse<Conv2DNhwcFhwcOp>(convText("1x6x6x3", c.output));
    ASSERT_TRUE(conv);
    std::vector<std::string> before = bodyOps();
    IRRewriter rewriter(context.get());
    rewriter.setInsertionPoint(conv.getOperation());
    EXPECT_TRUE(failed(winogradConv2D(rewriter, conv, c.fmr))) << c.output;
    EXPECT_EQ(bodyOps(), before) << c.output;
  }
}

TEST_F(WinogradTest, DecompositionsReturnTheOutermostLoop) {
  auto filter = parse<WinogradFilterTransformOp>(R"(
"func.func"() ({
^bb0(%g: tensor<2x3x3x4xf32>, %e: tensor<4x4x4x2xf32>, %p: tensor<4x4x2x2x1x2xf32>, %o: tensor<1x4x4x2xf32>):
  %f = "linalg.winograd_filter_transform"(%g, %e) {fmr = #linalg.winograd_conv2d_fmr<F2x3>} : (tensor<2x3x3x4xf32>, tensor<4x4x4x2xf32>) -> tensor<4x4x4x2xf32>
  %r = "linalg.winograd_output_transform"(%p, %o) {fmr = #linalg.winograd_conv2d_fmr<F2x3>} : (tensor<4x4x2x2x1x2xf32>, tensor<1x4x4x2xf32>) -> tensor<1x4x4x2xf32>
  "func.return"(%f, %r) : (tensor<4x4x4x2xf32>, tensor<1x4x4x2xf32>) -> ()
}) {function_type = (tensor<2x3x3x4xf32>, tensor<4x4x4x2xf32>, tensor<4x4x2x2x1x2xf32>, tensor<1x4x4x2xf32>) -> (tensor<4x4x4x2xf32>, tensor<1x4x4x2xf32>), sym_name = "f"} : () -> ()
)");
  ASSERT_TRUE(filter);
  WinogradOutputTransformOp output;
  module.get().getOperation()->walk(
      [&](WinogradOutputTransformOp op) { output = op; });
  ASSERT_TRUE(output);
  Operation *ret = getReturn();
  IRRewriter rewriter(context.get());

  rewriter.setInsertionPoint(filter.getOperation());
  FailureOr<Operation *> filterLoop =
      decomposeWinogradFilterTransformOp(rewriter, filter);
  ASSERT_TRUE(succeeded(filterLoop));
  ASSERT_TRUE(isa<scf::ForOp>(*filterLoop));
  // The outer loop runs over the 2 filters and carries the output.
  EXPECT_EQ(ret->getOperand(0).getDefiningOp(), *filterLoop);
  EXPECT_EQ((*filterLoop)->getParentOp(), ret->getParentOp());

  rewriter.setInsertionPoint(output.getOperation());
  FailureOr<Operation *> outputLoop =
      decomposeWinogradOutputTransformOp(rewriter, output);
  ASSERT_TRUE(succeeded(outputLoop));
  ASSERT_TRUE(isa<scf::ForOp>(*outputLoop));
  EXPECT_EQ(ret->getOperand(1).getDefiningOp(), *outputLoop);
  EXPECT_TRUE(succeeded(verify(module.get().getOperation())));
}

/// Builds, without verification, a transform op of class OpTy on the
/// function arguments, in front of the return.
template <typename OpTy>
OpTy buildUnverified(OpBuilder &b, Operation *ret, Value input, Value output,
                     WinogradConv2DFmr fmr) {
  b.setInsertionPoint(ret);
  return b.create<OpTy>(ret->getLoc(), output.getType(), input, output, fmr);
}

TEST_F(WinogradTest, DecompositionsRefuseUntransformableOpsWithoutChange) {
  // Arguments: a 5x5 filter, its F(2, 3)-shaped result, a product with
  // alphaH 5, an output, integer tensors, and an input too small for 2 x 2
  // tiles.
  parse<func::ReturnOp>(R"(
"func.func"() ({
^bb0(%g: tensor<1x5x5x1xf32>, %e: tensor<4x4x1x1xf32>, %p: tensor<5x4x1x1x1x1xf32>, %o: tensor<1x2x2x1xf32>, %gi: tensor<1x3x3x1xi32>, %ei: tensor<4x4x1x1xi32>, %xi: tensor<1x4x4x1xi32>, %ti: tensor<4x4x1x1x1x1xi32>, %xs: tensor<1x4x4x1xf32>, %ts: tensor<4x4x2x2x1x1xf32>):
  "func.return"() : () -> ()
}) {function_type = (tensor<1x5x5x1xf32>, tensor<4x4x1x1xf32>, tensor<5x4x1x1x1x1xf32>, tensor<1x2x2x1xf32>, tensor<1x3x3x1xi32>, tensor<4x4x1x1xi32>, tensor<1x4x4x1xi32>, tensor<4x4x1x1x1x1xi32>, tensor<1x4x4x1xf32>, tensor<4x4x2x2x1x1xf32>) -> (), sym_name = "f"} : () -> ()
)");
  Operation *ret = getReturn();
  ASSERT_TRUE(ret);
  Block *block = ret->getBlock();
  auto arg = [&](unsigned i) { return Value(block->getArgument(i)); };
  OpBuilder b(context.get());
  IRRewriter rewriter(context.get());
  const WinogradConv2DFmr f2x3 = WinogradConv2DFmr::F2x3;

  auto expectRefused = [&](Operation *op, auto decompose) {
    std::vector<std::string> before = bodyOps();
    rewriter.setInsertionPoint(op);
    EXPECT_TRUE(failed(decompose())) << op->getName().getStringRef().str();
    EXPECT_EQ(bodyOps(), before);
  };

  auto bigFilter =
      buildUnverified<WinogradFilterTransformOp>(b, ret, arg(0), arg(1), f2x3);
  expectRefused(bigFilter, [&] {
    return decomposeWinogradFilterTransformOp(rewriter, bigFilter);
  });
  auto tallProduct =
      buildUnverified<WinogradOutputTransformOp>(b, ret, arg(2), arg(3), f2x3);
  expectRefused(tallProduct, [&] {
    return decomposeWinogradOutputTransformOp(rewriter, tallProduct);
  });
  auto intFilter =
      buildUnverified<WinogradFilterTransformOp>(b, ret, arg(4), arg(5), f2x3);
  expectRefused(intFilter, [&] {
    return decomposeWinogradFilterTransformOp(rewriter, intFilter);
  });
  auto intInput =
      buildUnverified<WinogradInputTransformOp>(b, ret, arg(6), arg(7), f2x3);
  expectRefused(intInput, [&] {
    return decomposeWinogradInputTransformOp(rewriter, intInput);
  });
  auto shortInput =
      buildUnverified<WinogradInputTransformOp>(b, ret, arg(8), arg(9), f2x3);
  expectRefused(shortInput, [&] {
    return decomposeWinogradInputTransformOp(rewriter, shortInput);
  });
}

} // namespace
