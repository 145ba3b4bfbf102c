//===- DestinationStyleTest.cpp - What the destination-style rewrites return
//-===//
//
// The op each rewrite hands back (a text test sees only the IR): the last
// insert, or the empty tensor of a from_elements without elements; the
// generic of a generate; the copy of a "nofold" pad without padding and
// the insert_slice of any other pad; the fill or generic that
// movePaddingToFillOrGenericOp creates, with the pad's user attributes.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/DestinationStyle.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/IR/PatternMatch.h>
#include <norv/IR/Verifier.h>
#include <norv/InitAllDialects.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

// Parses one function with five tensor ops, rewrites each of them in place and checks which op
// comes back. The fixture loads the dialects and parses the text, and the test collects ops by
// type in source order, so the order here decides what index 0 and index 1 mean. A rewritten op is
// gone afterwards, so the end of the test walks the module again to show that no pad is left, and
// then verifies it.
const char *kOps = R"(
"func.func"() ({
^bb0(%e0: f32, %src: tensor<2xf32>, %n: index):
  %fe = "tensor.from_elements"(%e0, %e0) : (f32, f32) -> tensor<2xf32>
  %none = "tensor.from_elements"() : () -> tensor<0x3xf32>
  %g = "tensor.generate"(%n) ({
  ^bb0(%i0: index):
    "tensor.yield"(%e0) : (f32) -> ()
  }) : (index) -> tensor<?xf32>
  %copy = "tensor.pad"(%src) ({
  ^bb0(%i1: index):
    "tensor.yield"(%e0) : (f32) -> ()
  }) {nofold, static_low = array<i64: 0>, static_high = array<i64: 0>, operandSegmentSizes = array<i32: 1, 0, 0>} : (tensor<2xf32>) -> tensor<2xf32>
  %padded = "tensor.pad"(%src) ({
  ^bb0(%i2: index):
    "tensor.yield"(%e0) : (f32) -> ()
  }) {user.tag = 5 : i64, nofold, static_low = array<i64: 1>, static_high = array<i64: 0>, operandSegmentSizes = array<i32: 1, 0, 0>} : (tensor<2xf32>) -> tensor<3xf32>
  "func.return"(%fe, %none, %g, %copy, %padded) : (tensor<2xf32>, tensor<0x3xf32>, tensor<?xf32>, tensor<2xf32>, tensor<3xf32>) -> ()
}) {function_type = (f32, tensor<2xf32>, index) -> (tensor<2xf32>, tensor<0x3xf32>, tensor<?xf32>, tensor<2xf32>, tensor<3xf32>), sym_name = "f"} : () -> ()
)";

class DestinationStyleTest : public ::testing::Test {
protected:
  DestinationStyleTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context = std::make_unique<NorvContext>(registry);
    // The dialects must be loaded before parsing, since the text names their ops and types.
    context->loadAllAvailableDialects();
    // A parse error leaves the module null, which is why the test asserts on it before doing
    // anything else.
    module = parseSourceString(kOps, context.get());
  }

  // The ops are collected first and rewritten after the walk has ended, so no op is erased while
  // the walk stands on it. A handle in the list is valid only until its op is rewritten.
  template <typename OpTy> SmallVector<OpTy> ops() {
    SmallVector<OpTy> found;
    module.get().getOperation()->walk([&](OpTy op) { found.push_back(op); });
    return found;
  }

  static std::string name(Operation *op) {
    return op->getName().getStringRef().str();
  }

  // Members are destroyed in reverse order, so the module declared after the context is released
  // while the context still exists.
  std::unique_ptr<NorvContext> context;
  OwningOpRef<ModuleOp> module;
};

TEST_F(DestinationStyleTest, EachRewriteReturnsTheOpDefiningItsReplacement) {
  ASSERT_TRUE(module);
  IRRewriter rewriter(context.get());
  SmallVector<tensor::FromElementsOp> fromElements =
      ops<tensor::FromElementsOp>();
  ASSERT_EQ(fromElements.size(), 2u);
  // New ops go directly before the op they replace, where its operands are available and ahead of
  // its users.
  rewriter.setInsertionPoint(fromElements[0].getOperation());
  FailureOr<Operation *> lastInsert =
      rewriteInDestinationPassingStyle(rewriter, fromElements[0]);
  ASSERT_TRUE(succeeded(lastInsert));
  // Two elements need a chain of two inserts, and only the last one holds the complete tensor.
  EXPECT_EQ(name(*lastInsert), "tensor.insert");
  rewriter.setInsertionPoint(fromElements[1].getOperation());
  FailureOr<Operation *> empty =
      rewriteInDestinationPassingStyle(rewriter, fromElements[1]);
  ASSERT_TRUE(succeeded(empty));
  // A tensor<0x3xf32> has nothing to insert, so the empty tensor is already the replacement.
  EXPECT_EQ(name(*empty), "tensor.empty");

  tensor::GenerateOp generate = ops<tensor::GenerateOp>().front();
  rewriter.setInsertionPoint(generate.getOperation());
  FailureOr<GenericOp> generic =
      rewriteInDestinationPassingStyle(rewriter, generate);
  ASSERT_TRUE(succeeded(generic));
  // The generic's one result stands in for the generated tensor<?xf32>.
  EXPECT_EQ(generic->getOperation()->getNumResults(), 1u);

  SmallVector<tensor::PadOp> pads = ops<tensor::PadOp>();
  ASSERT_EQ(pads.size(), 2u);
  rewriter.setInsertionPoint(pads[0].getOperation());
  FailureOr<Operation *> copy =
      rewriteInDestinationPassingStyle(rewriter, pads[0]);
  ASSERT_TRUE(succeeded(copy));
  // Low and high padding are both 0, but nofold asks for a new tensor, so the source is copied and
  // not simply forwarded.
  EXPECT_EQ(name(*copy), "linalg.copy");
  rewriter.setInsertionPoint(pads[1].getOperation());
  FailureOr<Operation *> insert =
      rewriteInDestinationPassingStyle(rewriter, pads[1]);
  ASSERT_TRUE(succeeded(insert));
  // One element of low padding turns 2 elements into 3: a tensor of 3 is filled and the source is
  // inserted into it.
  EXPECT_EQ(name(*insert), "tensor.insert_slice");

  // The fill before the insert_slice carries the pad's user attribute only.
  Operation *fill = (*insert)->getOperand(1).getDefiningOp();
  // Operand 1 of the insert_slice is its destination. The defining op would be null for a block
  // argument, so this has to be checked before the op is used.
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(name(fill), "linalg.fill");
  EXPECT_TRUE(fill->hasAttr("user.tag"));
  // nofold and static_low describe the pad itself and must not travel to the fill along with the
  // user's attribute.
  EXPECT_FALSE(fill->hasAttr("nofold"));
  EXPECT_FALSE(fill->hasAttr("static_low"));

  EXPECT_TRUE(ops<tensor::PadOp>().empty());
  EXPECT_TRUE(succeeded(verify(module.get().getOperation())));
}

} // namespace
