//===- BlockPackingTest.cpp - Block packing and pack lowering records -----===//
//
// Block packing and the lowering of packs and unpacks called directly: what
// their result records hold, that the rewriter's insertion point comes back
// unchanged, that refusals leave the IR alone, and that the pass
// constructor with a record takes every option from it.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Passes.h>
#include <linalg-transforms/Transforms/Packing.h>

#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/IR/PatternMatch.h>
#include <norv/IR/Verifier.h>
#include <norv/InitAllDialects.h>
#include <norv/Pass/Pass.h>

#include <wexo/raw_ostream.h>

#include <gtest/gtest.h>

#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

// The multiplication has m = 8, n = 12 and k = 16. Block factors are given in the order m, n, k,
// so {4, 4, 8} divides each size evenly.
const char *kMatmul = R"(
"func.func"() ({
^bb0(%a: tensor<8x16xf32>, %b: tensor<16x12xf32>, %c: tensor<8x12xf32>):
  %r = "linalg.matmul"(%a, %b, %c) : (tensor<8x16xf32>, tensor<16x12xf32>, tensor<8x12xf32>) -> tensor<8x12xf32>
  "func.return"(%r) : (tensor<8x12xf32>) -> ()
}) {function_type = (tensor<8x16xf32>, tensor<16x12xf32>, tensor<8x12xf32>) -> tensor<8x12xf32>, sym_name = "f"} : () -> ()
)";

/// A partial-tile pack with an outer permutation, then a pad-like pack and
/// the unpad-like unpack of its result.
const char *kPacks = R"(
"func.func"() ({
^bb0(%src: tensor<13x15xf32>, %small: tensor<5x7xf32>):
  %zero = "arith.constant"() {value = 0.0 : f32} : () -> f32
  %d = "tensor.empty"() : () -> tensor<8x2x8x2xf32>
  %p = "linalg.pack"(%src, %d, %zero) {inner_dims_pos = array<i64: 0, 1>, outer_dims_perm = array<i64: 1, 0>, static_inner_tiles = array<i64: 8, 2>, operandSegmentSizes = array<i32: 1, 1, 1, 0>} : (tensor<13x15xf32>, tensor<8x2x8x2xf32>, f32) -> tensor<8x2x8x2xf32>
  %u = "linalg.unpack"(%p, %src) {inner_dims_pos = array<i64: 0, 1>, outer_dims_perm = array<i64: 1, 0>, static_inner_tiles = array<i64: 8, 2>, operandSegmentSizes = array<i32: 1, 1, 0>} : (tensor<8x2x8x2xf32>, tensor<13x15xf32>) -> tensor<13x15xf32>
  %d2 = "tensor.empty"() : () -> tensor<1x1x8x8xf32>
  %p2 = "linalg.pack"(%small, %d2, %zero) {inner_dims_pos = array<i64: 0, 1>, static_inner_tiles = array<i64: 8, 8>, operandSegmentSizes = array<i32: 1, 1, 1, 0>} : (tensor<5x7xf32>, tensor<1x1x8x8xf32>, f32) -> tensor<1x1x8x8xf32>
  %o = "tensor.empty"() : () -> tensor<8x8xf32>
  %u2 = "linalg.unpack"(%p2, %o) {inner_dims_pos = array<i64: 0, 1>, static_inner_tiles = array<i64: 8, 8>, operandSegmentSizes = array<i32: 1, 1, 0>} : (tensor<1x1x8x8xf32>, tensor<8x8xf32>) -> tensor<8x8xf32>
  "func.return"(%u, %u2) : (tensor<13x15xf32>, tensor<8x8xf32>) -> ()
}) {function_type = (tensor<13x15xf32>, tensor<5x7xf32>) -> (tensor<13x15xf32>, tensor<8x8xf32>), sym_name = "f"} : () -> ()
)";

class BlockPackingTest : public ::testing::Test {
protected:
  // The dialects are registered and loaded before any text is parsed, so the operations in the
  // test IR are known to the context.
  BlockPackingTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context = std::make_unique<NorvContext>(registry);
    context->loadAllAvailableDialects();
  }

  // Replaces the module of the fixture. It returns void because ASSERT_TRUE can only be used in
  // such a function.
  void parse(const char *text) {
    module = parseSourceString(text, context.get());
    ASSERT_TRUE(module);
  }

  // Walks the module afresh on each call, so the handles reflect the IR as it stands now. Handles
  // collected earlier must not be used once a rewrite has erased their operations.
  template <typename OpT> SmallVector<OpT> collect() {
    SmallVector<OpT> ops;
    module.get().getOperation()->walk([&](OpT op) { ops.push_back(op); });
    return ops;
  }

  // Expects a parsed module that contains a return; the first one found is taken.
  Operation *getReturn() { return collect<func::ReturnOp>()[0].getOperation(); }

  // Declared before module so that it is destroyed after it: the operations of the module depend
  // on their context.
  std::unique_ptr<NorvContext> context;
  OwningOpRef<ModuleOp> module;
};

// Wraps fixed options as the control callback and ignores the operation it is asked about. The
// options are captured by value, so the callback may outlive the argument; an empty optional makes
// the packing refuse.
BlockPackMatmulControlFn fixedOptions(std::optional<BlockPackMatmulOptions> o) {
  return [o](LinalgOp) { return o; };
}

TEST_F(BlockPackingTest, BlockPackResultHoldsTheTransposedPacks) {
  parse(kMatmul);
  LinalgOp matmul(collect<MatmulOp>()[0].getOperation());
  Operation *ret = getReturn();
  IRRewriter rewriter(context.get());
  // Placed at the return so that the later check can tell whether the packing, which creates
  // operations elsewhere, put the insertion point back.
  rewriter.setInsertionPoint(ret);

  BlockPackMatmulOptions options;
  options.blockFactors = {4, 4, 8};
  FailureOr<PackResult> packed =
      blockPackMatmul(rewriter, matmul, fixedOptions(options));
  ASSERT_TRUE(succeeded(packed));
  EXPECT_EQ(rewriter.getInsertionPoint(), Block::iterator(ret));

  // The LHS and RHS entries are the packs after transposition: they feed
  // the final generic, which the result's unpack reads.
  ASSERT_EQ(packed->operandPacks.size(), 3u);
  ASSERT_EQ(packed->resultUnpacks.size(), 1u);
  Operation *generic = packed->packedOp.getOperation();
  ASSERT_TRUE(isa<GenericOp>(generic));
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_EQ(generic->getOperand(i), packed->operandPacks[i].getResult()) << i;
  EXPECT_EQ(packed->resultUnpacks[0].getSource(), generic->getResult(0));
  // The return now reads the unpack, so the packed computation has replaced the result of the
  // matmul.
  EXPECT_EQ(ret->getOperand(0), packed->resultUnpacks[0].getResult());
  // RHS in [NB][KB][nb][kb]: 12/4 x 16/8 x 4 x 8.
  EXPECT_EQ(packed->operandPacks[1].getDestType().getShape(),
            ArrayRef<int64_t>({3, 2, 4, 8}));
  // Exactly one pack per operand remains, so no pack from before the transposition is left beside
  // the recorded ones.
  EXPECT_EQ(collect<PackOp>().size(), 3u);
  EXPECT_TRUE(succeeded(verify(module.get().getOperation())));
}

TEST_F(BlockPackingTest, RefusedBlockPackingLeavesTheMatmul) {
  parse(kMatmul);
  Operation *ret = getReturn();
  // The refusals have different causes: no options at all, two factors where three are needed, a
  // factor of 3 that does not divide m = 8 while padding is off, and an order that repeats 1 and
  // so is no permutation.
  BlockPackMatmulOptions twoFactors;
  twoFactors.blockFactors = {4, 4};
  BlockPackMatmulOptions fullTiles;
  fullTiles.blockFactors = {3, 4, 8};
  fullTiles.allowPadding = false;
  BlockPackMatmulOptions badOrder;
  badOrder.blockFactors = {4, 4, 8};
  badOrder.mnkOrder = {0, 1, 1};
  const std::optional<BlockPackMatmulOptions> cases[] = {
      std::nullopt, twoFactors, fullTiles, badOrder};
  for (const std::optional<BlockPackMatmulOptions> &options : cases) {
    // The cases share one module. This works because a refusal leaves the matmul in place, ready
    // to be collected again for the next case.
    LinalgOp matmul(collect<MatmulOp>()[0].getOperation());
    IRRewriter rewriter(context.get());
    rewriter.setInsertionPoint(ret);
    EXPECT_TRUE(
        failed(blockPackMatmul(rewriter, matmul, fixedOptions(options))));
    // The return must still read the original matmul, and no half-built pack may remain.
    EXPECT_EQ(ret->getOperand(0).getDefiningOp(), matmul.getOperation());
    EXPECT_TRUE(collect<PackOp>().empty());
  }
}

TEST_F(BlockPackingTest, LoweringResultsNameTheCreatedOps) {
  parse(kPacks);
  SmallVector<PackOp> packs = collect<PackOp>();
  SmallVector<UnPackOp> unpacks = collect<UnPackOp>();
  Operation *ret = getReturn();
  IRRewriter rewriter(context.get());
  rewriter.setInsertionPoint(ret);

  // The full sequences, chained through their operands.
  FailureOr<PackLoweringResult> pack0 = lowerPack(rewriter, packs[0], true);
  ASSERT_TRUE(succeeded(pack0));
  // Checked with ASSERT because the lines below call methods on these handles.
  ASSERT_TRUE(pack0->padOp && pack0->expandShapeOp && pack0->transposeOp);
  EXPECT_EQ(pack0->expandShapeOp.getSrc(), pack0->padOp.getResult());
  EXPECT_EQ(pack0->transposeOp.getInput(), pack0->expandShapeOp.getResult());
  FailureOr<UnPackLoweringResult> unpack0 =
      lowerUnPack(rewriter, unpacks[0], true);
  ASSERT_TRUE(succeeded(unpack0));
  ASSERT_TRUE(unpack0->emptyOp && unpack0->transposeOp &&
              unpack0->collapseShapeOp && unpack0->extractSliceOp &&
              unpack0->copyOp);
  // The pack was lowered first and its uses were replaced, so the unpack now starts from the
  // transpose that the pack lowering made.
  EXPECT_EQ(unpack0->transposeOp.getInput(),
            pack0->transposeOp.getOperation()->getResult(0));
  // The copy comes last: the 16x16 tensor is cut back to 13x15, and the return reads the result of
  // the copy.
  EXPECT_EQ(ret->getOperand(0), unpack0->copyOp.getOperation()->getResult(0));

  // The shortcuts set only the one op they make.
  FailureOr<PackLoweringResult> pack1 = lowerPack(rewriter, packs[1], true);
  ASSERT_TRUE(succeeded(pack1));
  EXPECT_TRUE(pack1->padOp);
  EXPECT_FALSE(pack1->expandShapeOp);
  EXPECT_FALSE(pack1->transposeOp);
  FailureOr<UnPackLoweringResult> unpack1 =
      lowerUnPack(rewriter, unpacks[1], true);
  ASSERT_TRUE(succeeded(unpack1));
  // The tile already has the 8x8 shape of the destination, so one slice that drops the unit
  // dimensions is enough.
  EXPECT_TRUE(unpack1->extractSliceOp);
  EXPECT_FALSE(unpack1->emptyOp || unpack1->transposeOp ||
               unpack1->collapseShapeOp || unpack1->copyOp);
  EXPECT_EQ(ret->getOperand(1), unpack1->extractSliceOp.getResult());

  // Checked once after all four lowerings, so a shift caused by one of them would show here.
  EXPECT_EQ(rewriter.getInsertionPoint(), Block::iterator(ret));
  EXPECT_TRUE(collect<PackOp>().empty());
  EXPECT_TRUE(collect<UnPackOp>().empty());
  EXPECT_TRUE(succeeded(verify(module.get().getOperation())));
}

TEST_F(BlockPackingTest, PassTakesEveryOptionFromTheRecord) {
  LinalgBlockPackMatmulOptions options;
  // The fields need values other than the defaults, because an option at its default is left out
  // of the printed pipeline, as the last check shows.
  options.blockFactors = {8, 16, 32};
  options.allowPadding = false;
  options.mnkPaddedMultiples = {0, 0, 64};
  options.mnkOrder = {1, 0, 2};
  options.lhsTransposeOuterBlocks = true;
  options.lhsTransposeInnerBlocks = true;
  options.rhsTransposeOuterBlocks = false;
  options.rhsTransposeInnerBlocks = false;
  std::unique_ptr<Pass> configured = createLinalgBlockPackMatmul(options);
  std::unique_ptr<Pass> defaults = createLinalgBlockPackMatmul();
  EXPECT_EQ(configured->getArgument(), "linalg-block-pack-matmul");

  // Gives the textual pipeline form of a pass, which makes its option values visible without
  // access to its fields.
  auto print = [](const Pass &pass) {
    std::string text;
    wexo::raw_string_ostream os(text);
    pass.printAsTextualPipeline(os);
    // Flushed before text is returned, so that nothing is left in the stream's buffer.
    os.flush();
    return text;
  };
  std::string configuredText = print(*configured);
  std::string defaultText = print(*defaults);
  // Each option is searched for on its own, so the test does not depend on the order in which
  // options are printed.
  for (const char *expected :
       {"block-factors=8,16,32", "allow-padding=false",
        "mnk-padded-multiples=0,0,64", "mnk-order=1,0,2",
        "lhs-transpose-outer-blocks=true", "lhs-transpose-inner-blocks=true",
        "rhs-transpose-outer-blocks=false", "rhs-transpose-inner-blocks=false"})
    EXPECT_NE(configuredText.find(expected), std::string::npos)
        << expected << " in " << configuredText;
  // The defaults leave nothing to print.
  EXPECT_EQ(defaultText, "linalg-block-pack-matmul");
}

} // namespace
