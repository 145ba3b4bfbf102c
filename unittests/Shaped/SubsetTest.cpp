//===- SubsetTest.cpp - Subset interfaces of slices and their hoisting ----===//
#include "Fixture.h"

#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Interfaces/SubsetOpInterface.h>

using namespace norv;
using namespace norv::test;

namespace {

using SubsetTest = ShapedFixture;

// Checks how slices report the part of a tensor they touch, and the loop hoisting that relies on
// it. The first test compares extractions with known and unknown offsets, then looks at an
// insertion through the same kind of interface. The second builds a loop that extracts and
// reinserts one fixed slice in each iteration, hoists the pair and follows the operands from the
// init through the new loop to the return.
TEST_F(SubsetTest, EquivalentAndDisjointSlices) {
  open({tensorTy({16, 16}), builder.getIndexType()});
  auto slice = [&](OpFoldResult row, int64_t size) {
    return builder.create<tensor::ExtractSliceOp>(
        loc, arg(0), SmallVector<OpFoldResult>{row, attr(0)},
        SmallVector<OpFoldResult>{attr(size), attr(16)},
        SmallVector<OpFoldResult>{attr(1), attr(1)});
  };
  // Rows covered: a and b [0, 4), c [4, 8), d [2, 6); e and f start at the index argument. All of
  // them span the 16 columns, so the rows alone decide.
  auto a = slice(attr(0), 4), b = slice(attr(0), 4), c = slice(attr(4), 4),
       d = slice(attr(2), 4), e = slice(arg(1), 4), f = slice(arg(1), 4);
  // Callback that tells the interface when two tensors count as the same; plain value identity is
  // enough, as every slice reads arg(0).
  auto same = [](Value x, Value y) { return x == y; };
  auto subset = [](Operation *op) { return SubsetOpInterface(op); };
  EXPECT_TRUE(subset(a).operatesOnEquivalentSubset(subset(b), same));
  EXPECT_FALSE(subset(a).operatesOnEquivalentSubset(subset(c), same));
  EXPECT_TRUE(subset(a).operatesOnDisjointSubset(subset(c), same));
  // a and d share rows 2 and 3, so they are neither equal nor disjoint.
  EXPECT_FALSE(subset(a).operatesOnDisjointSubset(subset(d), same));
  // Dynamic offsets: equal values are equivalent, nothing is disjoint.
  EXPECT_TRUE(subset(e).operatesOnEquivalentSubset(subset(f), same));
  EXPECT_FALSE(subset(e).operatesOnDisjointSubset(subset(a), same));

  auto insert = builder.create<tensor::InsertSliceOp>(
      loc, a.getResult(), arg(0), SmallVector<OpFoldResult>{attr(0), attr(0)},
      SmallVector<OpFoldResult>{attr(4), attr(16)},
      SmallVector<OpFoldResult>{attr(1), attr(1)});
  SubsetInsertionOpInterface insertion(insert.getOperation());
  EXPECT_EQ(insertion.getDestinationOperand().get(), arg(0));
  EXPECT_EQ(insertion.getUpdatedDestination(), insert.getResult());
  EXPECT_TRUE(insertion.isEquivalentSubset(b.getResult(), same));
  EXPECT_FALSE(insertion.isEquivalentSubset(c.getResult(), same));
  // Builds the extraction that matches the insertion, from the same offsets, sizes and strides,
  // hence the 4x16 type of `a`.
  Value rebuilt = insertion.buildSubsetExtraction(builder, loc);
  EXPECT_EQ(rebuilt.getType(), a.getType());
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(SubsetTest, HoistsLoopInvariantSlicePair) {
  // for (...) iter(%t) { %s = extract %t[0..4]; %n = %s + %s;
  //                      yield insert %n into %t[0..4] }
  open({tensorTy({16, 8}), builder.getIndexType()}, {tensorTy({16, 8})});
  Value c0 = cst(0), c1 = cst(1);
  SmallVector<OpFoldResult> offsets = {attr(0), attr(0)};
  SmallVector<OpFoldResult> sizes = {attr(4), attr(8)};
  SmallVector<OpFoldResult> strides = {attr(1), attr(1)};
  auto loop = builder.create<scf::ForOp>(
      loc, c0, arg(1), c1, ValueRange{arg(0)},
      [&](OpBuilder &b, Location l, Value, ValueRange iterArgs) {
        // Extraction and insertion use the same three lists, all defined outside the loop.
        // Hoisting needs both: equivalent subsets, and positions that do not change between
        // iterations.
        auto s = b.create<tensor::ExtractSliceOp>(l, iterArgs[0], offsets,
                                                  sizes, strides);
        Value twice = b.create<arith::AddFOp>(l, s.getResult(), s.getResult());
        auto ins = b.create<tensor::InsertSliceOp>(l, twice, iterArgs[0],
                                                   offsets, sizes, strides);
        b.create<scf::YieldOp>(l, ValueRange{ins.getResult()});
      });
  builder.create<func::ReturnOp>(loc, ValueRange{loop->getResult(0)});
  IRRewriter rewriter(&context);
  // Carrying the slice adds an iteration argument, which gives a loop with more results. Use the
  // returned loop from here on, not `loop`.
  LoopLikeOpInterface hoisted =
      hoistLoopInvariantSubsets(rewriter, LoopLikeOpInterface(loop));
  auto newLoop = wexo::cast<scf::ForOp>(hoisted.getOperation());
  // Result 0 is the full 16x8 tensor, result 1 the carried 4x8 slice.
  ASSERT_EQ(newLoop->getNumResults(), 2u);
  // The extraction reads the init before the loop, the insertion writes
  // the carried slice into the result after it.
  auto extract = newLoop->getOperand(4).getDefiningOp<tensor::ExtractSliceOp>();
  ASSERT_TRUE(extract);
  EXPECT_EQ(extract.getSource(), arg(0));
  // The insertion must directly follow the loop, or this cast gives null.
  auto insert = wexo::dyn_cast<tensor::InsertSliceOp>(newLoop->getNextNode());
  ASSERT_TRUE(insert);
  EXPECT_EQ(insert.getSource(), newLoop->getResult(1));
  EXPECT_EQ(insert.getDest(), newLoop->getResult(0));
  EXPECT_EQ(func.front().back().getOperand(0), insert.getResult());
  // Inside, the old argument passes through; only the add remains.
  Operation *yield = newLoop.getBody()->getTerminator();
  // Body argument 0 is the induction variable, so argument 1 is the full tensor and argument 2 the
  // slice.
  EXPECT_EQ(yield->getOperand(0), newLoop.getBody()->getArgument(1));
  EXPECT_TRUE(yield->getOperand(1).getDefiningOp<arith::AddFOp>());
  EXPECT_TRUE(succeeded(verify(module.getOperation())));
}

} // namespace
