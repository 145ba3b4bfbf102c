//===- PatternSetsTest.cpp - Tensor and memref pattern populations --------===//
#include "Fixture.h"

#include <norv/Dialect/MemRef/Transforms.h>
#include <norv/Dialect/Tensor/Transforms.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

using namespace norv;
using namespace norv::test;

namespace {

// Builds small functions of tensor ops through the shared fixture, runs one family of rewrite
// patterns over them and checks which ops now feed the return. A test opens a function, creates
// its ops and the return, fills a pattern set and passes it to run. The return has to exist by
// then, since its operands keep the tested ops from being dead code. After the run the tests read
// the result through the block's terminator, because the rewrites may have replaced the ops
// created earlier and left those handles stale.
class PatternSetsTest : public ShapedFixture {
protected:
  /// Runs `patterns` greedily over the function.
  void run(RewritePatternSet &&patterns) {
    // Freezing consumes the set, so the caller's patterns are spent after this call.
    FrozenRewritePatternSet frozen(std::move(patterns));
    ASSERT_TRUE(succeeded(applyPatternsGreedily(func.getOperation(), frozen)));
  }
};

TEST_F(PatternSetsTest, FoldTensorEmptyThroughReshapesAndSlices) {
  open({builder.getIndexType()},
       {tensorTy({kDyn, 4, 8}), tensorTy({2, 8}), tensorTy({32})});
  auto empty = builder.create<tensor::EmptyOp>(
      loc, SmallVector<OpFoldResult>{arg(0), attr(8)}, f32);
  // Group {0, 1} splits the dynamic extent into ? and 4, so an empty of the expanded shape needs
  // the outer size arg(0) / 4: with arg(0) = 12 that is 3x4x8.
  auto expand = builder.create<tensor::ExpandShapeOp>(
      loc, tensorTy({kDyn, 4, 8}), empty.getResult(),
      SmallVector<ReassociationIndices>{{0, 1}, {2}});
  auto other =
      builder.create<tensor::EmptyOp>(loc, SmallVector<int64_t>{4, 8}, f32);
  // Takes rows 1 and 2 of the 4x8 empty, which gives 2x8. The offset has no influence on the
  // folded result, as an empty has no defined contents.
  auto slice = builder.create<tensor::ExtractSliceOp>(
      loc, other.getResult(), SmallVector<OpFoldResult>{attr(1), attr(0)},
      SmallVector<OpFoldResult>{attr(2), attr(8)},
      SmallVector<OpFoldResult>{attr(1), attr(1)});
  auto collapse = builder.create<tensor::CollapseShapeOp>(
      loc, other.getResult(), SmallVector<ReassociationIndices>{{0, 1}});
  builder.create<func::ReturnOp>(
      loc,
      ValueRange{expand.getResult(), slice.getResult(), collapse.getResult()});
  RewritePatternSet patterns(&context);
  // With false, an empty is folded even if it has several users; `other` feeds both the slice and
  // the collapse.
  tensor::populateFoldTensorEmptyPatterns(patterns, false);
  run(std::move(patterns));
  Operation *ret = func.front().getTerminator();
  // An empty must define each operand directly, with no reshape, slice or cast left in between.
  for (unsigned i = 0; i < 3; ++i) {
    auto newEmpty = ret->getOperand(i).getDefiningOp<tensor::EmptyOp>();
    ASSERT_TRUE(newEmpty) << i;
    EXPECT_EQ(Type(newEmpty.getType()), ret->getOperand(i).getType());
  }
  EXPECT_TRUE(succeeded(verify(module.getOperation())));
}

// Same kind of slice and collapse as above, but with folding limited to empties that have a single
// user.
TEST_F(PatternSetsTest, FoldSingleUseOnlyKeepsSharedEmpties) {
  open({}, {tensorTy({2, 8}), tensorTy({32})});
  // The slice and the collapse both read this value, so its use count is two and neither user may
  // fold it.
  auto empty =
      builder.create<tensor::EmptyOp>(loc, SmallVector<int64_t>{4, 8}, f32);
  auto slice = builder.create<tensor::ExtractSliceOp>(
      loc, empty.getResult(), SmallVector<OpFoldResult>{attr(0), attr(0)},
      SmallVector<OpFoldResult>{attr(2), attr(8)},
      SmallVector<OpFoldResult>{attr(1), attr(1)});
  auto collapse = builder.create<tensor::CollapseShapeOp>(
      loc, empty.getResult(), SmallVector<ReassociationIndices>{{0, 1}});
  builder.create<func::ReturnOp>(
      loc, ValueRange{slice.getResult(), collapse.getResult()});
  RewritePatternSet patterns(&context);
  tensor::populateFoldTensorEmptyPatterns(patterns, true);
  run(std::move(patterns));
  Operation *ret = func.front().getTerminator();
  EXPECT_TRUE(ret->getOperand(0).getDefiningOp<tensor::ExtractSliceOp>());
  EXPECT_TRUE(ret->getOperand(1).getDefiningOp<tensor::CollapseShapeOp>());
}

TEST_F(PatternSetsTest, BubbleUpExpandShape) {
  // expand(collapse(x)) where group 0 collapses and group 1 expands.
  open({tensorTy({2, 3, 8})}, {tensorTy({6, 2, 4})});
  // Shapes go from 2x3x8 to 6x8 here and on to 6x2x4 in the expand below. The two ops touch
  // different groups, which is what lets them swap.
  auto collapse = builder.create<tensor::CollapseShapeOp>(
      loc, arg(0), SmallVector<ReassociationIndices>{{0, 1}, {2}});
  auto expand = builder.create<tensor::ExpandShapeOp>(
      loc, tensorTy({6, 2, 4}), collapse.getResult(),
      SmallVector<ReassociationIndices>{{0}, {1, 2}});
  builder.create<func::ReturnOp>(loc, ValueRange{expand.getResult()});
  RewritePatternSet patterns(&context);
  tensor::populateBubbleUpExpandShapePatterns(patterns);
  run(std::move(patterns));
  // After the swap the collapse comes last, so the chain is walked backwards from the return:
  // collapse first, then the expand that feeds it.
  Value result = func.front().getTerminator()->getOperand(0);
  auto newCollapse = result.getDefiningOp<tensor::CollapseShapeOp>();
  ASSERT_TRUE(newCollapse);
  auto newExpand = newCollapse.getSrc().getDefiningOp<tensor::ExpandShapeOp>();
  ASSERT_TRUE(newExpand);
  EXPECT_EQ(newExpand.getSrc(), arg(0));
  // The expand now splits just the 8 into 2x4 and leaves 2 and 3 alone; the collapse then joins 2
  // * 3 = 6 to restore 6x2x4.
  EXPECT_EQ(Type(newExpand.getType()), Type(tensorTy({2, 3, 2, 4})));
  EXPECT_TRUE(succeeded(verify(module.getOperation())));
}

TEST_F(PatternSetsTest, ResolveDimsOfResults) {
  open({tensorTy({kDyn, 8}), f32, memrefTy({kDyn})},
       {builder.getIndexType(), builder.getIndexType()});
  // The null type asks the builder to infer the result: dim 0 stays dynamic and dim 1 stays 8.
  auto pad = builder.create<tensor::PadOp>(
      loc, Type(), arg(0), SmallVector<OpFoldResult>{attr(1), attr(0)},
      SmallVector<OpFoldResult>{attr(2), attr(0)}, arg(1));
  Value padDim = builder.create<tensor::DimOp>(loc, pad.getResult(), 0);
  auto insert = builder.create<tensor::InsertOp>(loc, arg(1), arg(0),
                                                 ValueRange{cst(0), cst(0)});
  Value insDim = builder.create<tensor::DimOp>(loc, insert.getResult(), 0);
  builder.create<func::ReturnOp>(loc, ValueRange{padDim, insDim});
  RewritePatternSet patterns(&context);
  memref::populateResolveRankedShapedTypeResultDimsPatterns(patterns);
  run(std::move(patterns));
  Operation *ret = func.front().getTerminator();
  // dim(pad) = dim(source) + 3; dim(insert) = dim(dest).
  Operation *apply = ret->getOperand(0).getDefiningOp();
  ASSERT_TRUE(apply);
  // The static widths 1 and 2 merge into one affine expression, so a source extent of 5 gives 8.
  EXPECT_EQ(apply->getName().getStringRef(), "affine.apply");
  auto insDimOp = ret->getOperand(1).getDefiningOp<tensor::DimOp>();
  ASSERT_TRUE(insDimOp);
  // Inserting an element keeps the shape, so the query moves from the insert's result to its
  // destination and stays a dim op, as that extent is dynamic.
  EXPECT_EQ(insDimOp.getSource(), arg(0));
  EXPECT_TRUE(succeeded(verify(module.getOperation())));
}

} // namespace
