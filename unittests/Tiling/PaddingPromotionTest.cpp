//===- PaddingPromotionTest.cpp - Records and refusals of padding, splits
//--===//
//
// What text can't show: the records that the split reductions and the
// promotion return, the split-reduction pattern's identity, and the
// refusals of option values that the test passes never let through (too
// few factors, a zero factor, no shape callback, a custom allocation with
// the default deallocation).
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/Tiling.h>
#include <linalg-transforms/Registration.h>
#include <linalg-transforms/Transforms/Padding.h>
#include <linalg-transforms/Transforms/Promotion.h>
#include <linalg-transforms/Transforms/SplitReduction.h>

#include <norv/Dialect/Bufferization/BufferizationOps.h>
#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/InitAllDialects.h>

#include <gtest/gtest.h>

#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

// The reduction runs over d1 (32 iterations); d0 is parallel. Operand 0 is the input and operand 1
// the init that holds the accumulator.
constexpr const char *kSum = R"(
"func.func"() ({
^bb0(%a: tensor<16x32xi32>, %o: tensor<16xi32>):
  %r = "linalg.generic"(%a, %o) ({
  ^bb0(%x: i32, %y: i32):
    %s = "arith.addi"(%x, %y) : (i32, i32) -> i32
    "linalg.yield"(%s) : (i32) -> ()
  }) {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) -> (d0)>], iterator_types = [#linalg.iterator_type<parallel>, #linalg.iterator_type<reduction>], operandSegmentSizes = array<i32: 1, 1>} : (tensor<16x32xi32>, tensor<16xi32>) -> tensor<16xi32>
  "func.return"(%r) : (tensor<16xi32>) -> ()
}) {function_type = (tensor<16x32xi32>, tensor<16xi32>) -> tensor<16xi32>, sym_name = "f"} : () -> ()
)";

// No size is a multiple of 4, so padding to 4 changes all three operands. The loops (m, n, k) run
// 5, 9 and 7 times and are numbered 0 to 2, which makes 3 and -1 invalid padding dimensions.
constexpr const char *kMatmul = R"(
"func.func"() ({
^bb0(%a: tensor<5x7xi32>, %b: tensor<7x9xi32>, %c: tensor<5x9xi32>):
  %r = "linalg.matmul"(%a, %b, %c) : (tensor<5x7xi32>, tensor<7x9xi32>, tensor<5x9xi32>) -> tensor<5x9xi32>
  "func.return"(%r) : (tensor<5x9xi32>) -> ()
}) {function_type = (tensor<5x7xi32>, tensor<7x9xi32>, tensor<5x9xi32>) -> tensor<5x9xi32>, sym_name = "f"} : () -> ()
)";

constexpr const char *kSubviewCopy = R"(
"func.func"() ({
^bb0(%a: memref<8xi32>, %b: memref<8xi32>):
  %s = "memref.subview"(%a) {operandSegmentSizes = array<i32: 1, 0, 0, 0>, static_offsets = array<i64: 0>, static_sizes = array<i64: 4>, static_strides = array<i64: 1>} : (memref<8xi32>) -> memref<4xi32, strided<[1]>>
  %t = "memref.subview"(%b) {operandSegmentSizes = array<i32: 1, 0, 0, 0>, static_offsets = array<i64: 0>, static_sizes = array<i64: 4>, static_strides = array<i64: 1>} : (memref<8xi32>) -> memref<4xi32, strided<[1]>>
  "linalg.copy"(%s, %t) : (memref<4xi32, strided<[1]>>, memref<4xi32, strided<[1]>>) -> ()
  "func.return"() : () -> ()
}) {function_type = (memref<8xi32>, memref<8xi32>) -> (), sym_name = "f"} : () -> ()
)";

class PaddingPromotionTest : public ::testing::Test {
protected:
  // The registry has to be filled before it is appended to the context, and the dialects loaded
  // before `parse` runs. The external models are there so that the matmul can be cast to
  // TilingInterface.
  PaddingPromotionTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    registerTilingInterfaceExternalModels(registry);
    context.appendDialectRegistry(registry);
    context.loadAllAvailableDialects();
  }

  /// Parses `text` and returns its one structured op.
  LinalgOp parse(const char *text) {
    // The module stays in the fixture, so the returned op remains valid until the next call
    // replaces the module.
    module = parseSourceString(text, &context);
    LinalgOp found;
    // Each match overwrites the previous one, so the text should hold a single structured op. With
    // no match the handle stays null, which the tests catch with ASSERT_TRUE.
    module.get()->walk([&](Operation *op) {
      if (auto linalgOp = dyn_cast<LinalgOp>(op))
        found = linalgOp;
    });
    return found;
  }

  size_t countOps() {
    size_t count = 0;
    module.get()->walk([&](Operation *) { ++count; });
    return count;
  }

  // Declared before the module because members are destroyed in reverse order: the IR must go
  // before the context that owns its types and attributes.
  NorvContext context;
  OwningOpRef<ModuleOp> module;
};

TEST_F(PaddingPromotionTest, SplitReductionReturnsTheOpsItBuilt) {
  LinalgOp op = parse(kSum);
  ASSERT_TRUE(op);
  IRRewriter rewriter(&context);
  FailureOr<ReductionSplitResult> result = splitReduction(
      rewriter, op,
      [](LinalgOp) {
        return SplitReductionOptions{4, 0, false};
      },
      /*initWithAllocTensor=*/true);
  ASSERT_TRUE(succeeded(result));
  EXPECT_TRUE(isa<bufferization::AllocTensorOp>(result->initOrAllocOp));
  // These checks follow one value through the record: allocation, fill output, split init,
  // combining input. A recorded op of the right kind but from elsewhere would break the chain.
  EXPECT_EQ(result->fillOp->getOperand(1), result->initOrAllocOp->getResult(0));
  EXPECT_EQ(result->splitLinalgOp->getOperand(1), result->fillOp->getResult(0));
  EXPECT_EQ(result->combiningLinalgOp->getOperand(0),
            result->splitLinalgOp->getResult(0));
  // kSum has two loops; splitting its reduction in two adds the third.
  EXPECT_EQ(result->splitLinalgOp.getNumLoops(), 3u);
}

TEST_F(PaddingPromotionTest, ScalingSplitReturnsTheOpsItBuilt) {
  LinalgOp op = parse(kSum);
  ASSERT_TRUE(op);
  IRRewriter rewriter(&context);
  FailureOr<ReductionSplitResult> result =
      splitReductionByScaling(rewriter, op, [](LinalgOp) {
        return SplitReductionOptions{8, 1, false};
      });
  ASSERT_TRUE(succeeded(result));
  // No allocation flag is passed here, so the accumulator starts from tensor.empty and not from an
  // alloc_tensor as in the test above.
  EXPECT_TRUE(isa<tensor::EmptyOp>(result->initOrAllocOp));
  // The inputs are kept, the extra i1 input follows them.
  EXPECT_EQ(result->splitLinalgOp.getNumDpsInputs(), 2);
  EXPECT_EQ(result->splitLinalgOp.getRegionInputArgs().size(), 2u);
  EXPECT_EQ(result->combiningLinalgOp->getOperand(0),
            result->splitLinalgOp->getResult(0));
}

TEST_F(PaddingPromotionTest, SplitReductionPatternIdentity) {
  RewritePatternSet patterns(&context);
  populateSplitReductionPattern(patterns, [](LinalgOp) {
    return SplitReductionOptions{2, 0, false};
  });
  ASSERT_EQ(patterns.getNativePatterns().size(), 1u);
  const auto &pattern = patterns.getNativePatterns().front();
  // The name includes the anonymous namespace, so renaming the pattern class or moving it to a
  // named namespace fails here.
  EXPECT_EQ(pattern->getDebugName(),
            "(anonymous namespace)::LinalgSplitReduction");
  EXPECT_EQ(pattern->getBenefit().getBenefit(), 1u);
  // The pattern is rooted on the interface and not on one op name, so matmul and generic are both
  // candidates.
  EXPECT_EQ(pattern->getRootInterfaceID(), LinalgOp::getInterfaceID());
}

TEST_F(PaddingPromotionTest, PaddingRefusesFactorsItCannotUse) {
  LinalgOp op = parse(kMatmul);
  ASSERT_TRUE(op);
  size_t before = countOps();
  struct Case {
    SmallVector<int64_t> dims;
    SmallVector<int64_t> multiples;
  };
  // In order: two dimensions with one factor, a zero factor, a negative factor, loop 3 of an op
  // whose loops are 0 to 2, and a negative loop.
  for (const Case &c : {Case{{0, 1}, {4}}, Case{{0}, {0}}, Case{{0}, {-3}},
                        Case{{3}, {}}, Case{{-1}, {}}}) {
    LinalgPaddingOptions options;
    options.setPaddingDimensions(c.dims);
    // The last two cases leave the factors unset, so what is refused is the dimension itself and
    // not a mismatch in list lengths.
    if (!c.multiples.empty())
      options.setPadToMultipleOf(c.multiples);
    IRRewriter rewriter(&context);
    LinalgOp paddedOp;
    SmallVector<Value, 6> replacements;
    SmallVector<tensor::PadOp, 6> padOps;
    EXPECT_TRUE(failed(rewriteAsPaddedOp(rewriter, op, options, paddedOp,
                                         replacements, padOps)));
    EXPECT_FALSE(paddedOp);
    EXPECT_TRUE(replacements.empty());
    // The cases share one op and one starting count, so anything a refusal leaves behind would
    // also fail the cases after it.
    EXPECT_EQ(countOps(), before);
  }
}

TEST_F(PaddingPromotionTest, PaddingReturnsOneReplacementPerResult) {
  LinalgOp op = parse(kMatmul);
  ASSERT_TRUE(op);
  LinalgPaddingOptions options;
  // Rounding up to multiples of 4 turns m = 5 into 8, n = 9 into 12 and k = 7 into 8. The operands
  // become 8x8, 8x12 and 8x12, hence three pads.
  options.setPaddingDimensions({0, 1, 2}).setPadToMultipleOf({4, 4, 4});
  // Without a copy back the replacement is the extract_slice itself, which cuts the 8x12 result to
  // 5x9, so its type equals that of the old result.
  options.setCopyBackOp(CopyBackKind::NoCopy);
  IRRewriter rewriter(&context);
  LinalgOp paddedOp;
  SmallVector<Value, 6> replacements;
  SmallVector<tensor::PadOp, 6> padOps;
  ASSERT_TRUE(succeeded(rewriteAsPaddedOp(rewriter, op, options, paddedOp,
                                          replacements, padOps)));
  EXPECT_EQ(padOps.size(), 3u);
  ASSERT_EQ(replacements.size(), 1u);
  EXPECT_TRUE(replacements[0].getDefiningOp<tensor::ExtractSliceOp>());
  EXPECT_EQ(replacements[0].getType(), op->getResult(0).getType());
  EXPECT_TRUE(op->getBlock()) << "the op is left to the caller";
}

TEST_F(PaddingPromotionTest, TilingInterfacePaddingNeedsAShapeCallback) {
  LinalgOp op = parse(kMatmul);
  ASSERT_TRUE(op);
  auto tileable = dyn_cast<TilingInterface>(op.getOperation());
  ASSERT_TRUE(tileable);
  OpBuilder builder(op);
  EXPECT_TRUE(
      failed(rewriteAsPaddedOp(builder, tileable, {}, PaddedShapeFn())));
  // A callback that would cut an operand is refused too.
  PaddedShapeFn shrink = [](OpBuilder &b, OpOperand &operand, ArrayRef<Range>,
                            const PadTilingInterfaceOptions &)
      -> FailureOr<SmallVector<OpFoldResult, 6>> {
    auto type = cast<RankedTensorType>(operand.get().getType());
    // Answers 2 for each dimension, so the 5x7 operand would become 2x2, while padding can only
    // grow a shape.
    SmallVector<OpFoldResult, 6> shape(type.getRank(), b.getIndexAttr(2));
    return shape;
  };
  EXPECT_TRUE(failed(rewriteAsPaddedOp(builder, tileable, {}, shrink)));
}

TEST_F(PaddingPromotionTest, DefaultDeallocationOfACustomBuffer) {
  LinalgOp op = parse(kSubviewCopy);
  ASSERT_TRUE(op);
  LinalgPromotionOptions options;
  // A buffer that is neither a view nor an allocation: the default
  // deallocation creates nothing for it.
  options.allocFn = [](OpBuilder &b, memref::SubViewOp subView, ArrayRef<Value>,
                       DataLayout &) -> std::optional<Value> {
    auto type = MemRefType::get({4}, subView.getType().getElementType());
    // Returning the cast hides the memref.alloc: the op that defines the promoted buffer is then a
    // memref.cast.
    Value alloc = b.create<memref::AllocOp>(subView.getLoc(), type);
    return b.create<memref::CastOp>(subView.getLoc(), type, alloc).getResult();
  };
  ASSERT_TRUE(succeeded(promoteSubviewsPrecondition(op, options)));
  // Taken before the promotion, which swaps the operands of the copy for the new buffers;
  // afterwards operand 0 need not lead to the subview.
  auto subView = op->getOperand(0).getDefiningOp<memref::SubViewOp>();
  ASSERT_TRUE(subView);
  OpBuilder builder(op);
  FailureOr<LinalgOp> promoted = promoteSubViews(builder, op, options);
  ASSERT_TRUE(succeeded(promoted));
  size_t deallocs = 0;
  module.get()->walk([&](memref::DeallocOp) { ++deallocs; });
  EXPECT_EQ(deallocs, 0u);

  DataLayout layout;
  // With an empty allocation callback the helper must fail. The subview is used again here, so the
  // promotion must not erase it.
  EXPECT_TRUE(failed(promoteSubviewAsNewBuffer(
      builder, op->getLoc(), subView, false, PromotionAllocationFn(), layout)));
}

} // namespace
