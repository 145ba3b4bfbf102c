//===- PadDecompositionTest.cpp - Pad rewrites and loop peeling -----------===//
//
// The pad decomposition hook, the slice-of-pad swap pattern as a host
// constructs it, and loop peeling, called directly: what they return and
// what they leave of the IR.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/PadDecomposition.h>
#include <linalg-transforms/Transforms/PadDecomposition.h>

#include <norv/Dialect/Func/FuncOps.h>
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

#include <optional>
#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

/// A loop of 0..UB by 4 with one iter_arg.
std::string makeLoop(int ub) {
  return R"(
"func.func"() ({
^bb0(%x: i32):
  %c0 = "arith.constant"() {value = 0 : index} : () -> index
  %c4 = "arith.constant"() {value = 4 : index} : () -> index
  %ub = "arith.constant"() {value = )" +
         std::to_string(ub) + R"( : index} : () -> index
  %r = "scf.for"(%c0, %ub, %c4, %x) ({
  ^bb0(%iv: index, %acc: i32):
    %i = "arith.index_cast"(%iv) : (index) -> i32
    %s = "arith.addi"(%acc, %i) : (i32, i32) -> i32
    "scf.yield"(%s) : (i32) -> ()
  }) : (index, index, index, i32) -> i32
  %y = "arith.addi"(%r, %x) : (i32, i32) -> i32
  "func.return"(%y) : (i32) -> ()
}) {function_type = (i32) -> i32, sym_name = "f"} : () -> ()
)";
}

/// A pad whose value depends on the position, and a slice of it at a
/// stride of `stride` in dimension 0.
std::string makePadSlice(int stride) {
  return R"(
"func.func"() ({
^bb0(%src: tensor<3x5xf32>):
  %p = "tensor.pad"(%src) ({
  ^bb0(%k0: index, %k1: index):
    %x = "arith.index_cast"(%k0) : (index) -> i64
    %y = "arith.sitofp"(%x) : (i64) -> f32
    "tensor.yield"(%y) : (f32) -> ()
  }) {static_low = array<i64: 0, 1>, static_high = array<i64: 1, 2>, operandSegmentSizes = array<i32: 1, 0, 0>} : (tensor<3x5xf32>) -> tensor<4x8xf32>
  %s = "tensor.extract_slice"(%p) {operandSegmentSizes = array<i32: 1, 0, 0, 0>, static_offsets = array<i64: 0, 0>, static_sizes = array<i64: 2, 4>, static_strides = array<i64: )" +
         std::to_string(stride) +
         R"(, 1>} : (tensor<4x8xf32>) -> tensor<2x4xf32>
  "func.return"(%s) : (tensor<2x4xf32>) -> ()
}) {function_type = (tensor<3x5xf32>) -> tensor<2x4xf32>, sym_name = "f"} : () -> ()
)";
}

class PadDecompositionTest : public ::testing::Test {
protected:
  PadDecompositionTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context = std::make_unique<NorvContext>(registry);
    context->loadAllAvailableDialects();
  }

  void parse(const std::string &text) {
    module = parseSourceString(text, context.get());
    ASSERT_TRUE(module);
  }

  /// The first op of class `OpTy` in the module.
  template <typename OpTy> OpTy find() {
    OpTy found;
    module.get().getOperation()->walk([&](OpTy op) {
      if (!found)
        found = op;
    });
    return found;
  }

  /// The number of ops in the module: a cheap "nothing changed" check.
  unsigned countOps() {
    unsigned count = 0;
    module.get().getOperation()->walk([&](Operation *) { ++count; });
    return count;
  }

  std::unique_ptr<NorvContext> context;
  OwningOpRef<ModuleOp> module;
};

TEST_F(PadDecompositionTest, PeelLoopReturnsTheResultsOfThePartialLoop) {
  parse(makeLoop(10));
  scf::ForOp loop = find<scf::ForOp>();
  ASSERT_TRUE(loop);
  IRRewriter rewriter(context.get());
  SmallVector<Value, 6> results = peelLoop(rewriter, loop.getOperation());

  ASSERT_EQ(results.size(), 1u);
  auto partial = results[0].getDefiningOp<scf::ForOp>();
  ASSERT_TRUE(partial);
  EXPECT_NE(partial.getOperation(), loop.getOperation());
  // The partial loop starts from the main loop's result, and the old users
  // now read the partial loop's result.
  ASSERT_EQ(partial.getInitArgs().size(), 1u);
  EXPECT_EQ(partial.getInitArgs()[0], loop.getOperation()->getResult(0));
  auto user = find<func::ReturnOp>().getOperation()->getOperand(0);
  EXPECT_EQ(user.getDefiningOp()->getOperand(0), results[0]);
  EXPECT_TRUE(succeeded(verify(module.get().getOperation())));
}

TEST_F(PadDecompositionTest, PeelLoopOnUnpeelableOpsReturnsTheirResults) {
  // A loop without a partial iteration, and an op that is no loop.
  for (bool onLoop : {true, false}) {
    parse(makeLoop(8));
    Operation *op = find<scf::ForOp>().getOperation();
    if (!onLoop)
      op = op->getNextNode();
    unsigned before = countOps();
    IRRewriter rewriter(context.get());
    SmallVector<Value, 6> results = peelLoop(rewriter, op);
    ASSERT_EQ(results.size(), 1u) << onLoop;
    EXPECT_EQ(results[0], op->getResult(0)) << onLoop;
    EXPECT_EQ(countOps(), before) << onLoop;
  }
}

TEST_F(PadDecompositionTest, PeelLoopsOnAnEmptyListChangesNothing) {
  parse(makeLoop(10));
  unsigned before = countOps();
  IRRewriter rewriter(context.get());
  peelLoops(rewriter, {});
  EXPECT_EQ(countOps(), before);
}

TEST_F(PadDecompositionTest, GeneratedPaddingLeavesTheDestinationUnused) {
  parse(makePadSlice(1));
  tensor::PadOp pad = find<tensor::PadOp>();
  ASSERT_TRUE(pad);
  PatternRewriter rewriter(context.get());
  rewriter.setInsertionPoint(pad.getOperation());
  Value dest =
      rewriter
          .create<tensor::EmptyOp>(pad.getLoc(), ArrayRef<int64_t>{4, 8},
                                   rewriter.getF32Type())
          .getResult();
  DecomposePadOpPattern pattern(context.get());
  Value filled = pattern.createFillOrGenerateOp(rewriter, pad, dest, {});

  auto generate = filled.getDefiningOp<tensor::GenerateOp>();
  ASSERT_TRUE(generate);
  EXPECT_TRUE(dest.use_empty());
  EXPECT_EQ(filled.getType(), pad.getResultType());
  // One block: the clone of the pad's body, with its two index arguments.
  Region &body = generate.getBody();
  ASSERT_EQ(body.getNumBlocks(), 1u);
  EXPECT_EQ(body.front().getNumArguments(), 2u);
  // The pad itself is untouched.
  EXPECT_EQ(pad.getBody()->getOperations().size(), 3u);
}

TEST_F(PadDecompositionTest, SwapPatternAsConstructedByAHost) {
  // The control function is asked only about unit-stride slices of pads; no
  // answer refuses the slice without touching the IR.
  for (int stride : {1, 2}) {
    parse(makePadSlice(stride));
    tensor::ExtractSliceOp slice = find<tensor::ExtractSliceOp>();
    ASSERT_TRUE(slice);
    unsigned calls = 0;
    ExtractSliceOfPadTensorSwapPattern pattern(
        context.get(),
        [&](tensor::ExtractSliceOp asked) -> std::optional<bool> {
          EXPECT_EQ(asked, slice);
          ++calls;
          return std::nullopt;
        },
        /*benefit=*/3);
    EXPECT_EQ(pattern.getBenefit().getBenefit(), 3u);
    unsigned before = countOps();
    PatternRewriter rewriter(context.get());
    rewriter.setInsertionPoint(slice.getOperation());
    EXPECT_TRUE(failed(pattern.matchAndRewrite(slice, rewriter))) << stride;
    EXPECT_EQ(calls, stride == 1 ? 1u : 0u) << stride;
    EXPECT_EQ(countOps(), before) << stride;
  }
}

} // namespace
