//===- TensorOpsTest.cpp - Builders, inference and helpers of tensor ops --===//
#include "Fixture.h"

#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Interfaces/DestinationStyleOpInterface.h>
#include <norv/Interfaces/InferTypeOpInterface.h>

using namespace norv;
using namespace norv::test;

namespace {

using TensorOpsTest = ShapedFixture;

// Exercises the builders, type inference and helper functions of the tensor ops by creating ops in
// a small function and reading back their types, static entries and defining ops. The helper here
// prints a shape as text, such as "?x10" for a dynamic extent followed by 10, so that expected
// shapes can be literals; a rank of zero gives an empty string. Apart from the sparse encoding
// test, each test opens a function with the argument types it needs and verifies it at the end, so
// ops that are built in passing must be valid too.
std::string shapeStr(ShapedType type) {
  std::string s;
  for (int64_t extent : type.getShape())
    s += (s.empty() ? "" : "x") + (ShapedType::isDynamic(extent)
                                       ? std::string("?")
                                       : std::to_string(extent));
  return s;
}

TEST_F(TensorOpsTest, SliceTypeInferenceAndRankReduction) {
  open({tensorTy({8, 16, 4})});
  SmallVector<OpFoldResult> offsets = {attr(0), attr(2), attr(0)};
  SmallVector<OpFoldResult> strides = {attr(1), attr(1), attr(1)};
  // The size is an SSA value, even though a constant defines it. Inference does not look through
  // it, so this dim shows up as ? and not as 3, and it cannot be taken for a unit dim.
  Value dyn = cst(3);
  SmallVector<OpFoldResult> sizes = {attr(1), dyn, attr(1)};
  RankedTensorType srcType = tensorTy({8, 16, 4});
  EXPECT_EQ(shapeStr(tensor::ExtractSliceOp::inferResultType(srcType, offsets,
                                                             sizes, strides)),
            "1x?x1");
  // Canonical reduction drops static unit dims outermost first.
  EXPECT_EQ(
      shapeStr(tensor::ExtractSliceOp::inferCanonicalRankReducedResultType(
          2, srcType, offsets, sizes, strides)),
      "?x1");
  // This overload takes sizes alone, since offsets and strides have no effect on the result shape.
  // With a target rank of 1 both static unit dims go and the dynamic one stays.
  EXPECT_EQ(
      shapeStr(tensor::ExtractSliceOp::inferCanonicalRankReducedResultType(
          1, srcType, sizes)),
      "?");
  // Not enough unit dims: no reduction.
  EXPECT_EQ(
      shapeStr(tensor::ExtractSliceOp::inferCanonicalRankReducedResultType(
          0, srcType, sizes)),
      "1x?x1");

  // Passing the result type explicitly makes the slice rank-reducing: the sizes describe 1x?x1
  // while the result is a 1-D tensor.
  auto slice = builder.create<tensor::ExtractSliceOp>(
      loc, tensorTy({kDyn}), arg(0), offsets, sizes, strides);
  // The mask is indexed by source dims, not result dims, so its bits 0 and 2 are the two unit
  // sizes missing from the type.
  wexo::SmallBitVector dropped = slice.getDroppedDims();
  EXPECT_TRUE(dropped.test(0));
  EXPECT_FALSE(dropped.test(1));
  EXPECT_TRUE(dropped.test(2));
  EXPECT_TRUE(slice.hasUnitStride());
  // The offset of 2 in dim 1 is enough to make this false.
  EXPECT_FALSE(slice.hasZeroOffset());
  // i64 attributes are accepted as static entries too.
  auto slice64 = builder.create<tensor::ExtractSliceOp>(
      loc, arg(0),
      SmallVector<OpFoldResult>{builder.getI64IntegerAttr(1), attr(0), attr(0)},
      SmallVector<OpFoldResult>{attr(2), attr(4), attr(4)}, strides);
  // The entry is stored as a plain integer, whatever the width of the attribute it came from.
  EXPECT_EQ(slice64.getStaticOffsets()[0], 1);
  EXPECT_EQ(shapeStr(slice64.getType()), "2x4x4");
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(TensorOpsTest, RankReduceIfNeeded) {
  open({tensorTy({1, kDyn, 1})});
  // If the shape already matches, the input value itself comes back and no slice is created.
  FailureOr<Value> same = tensor::ExtractSliceOp::rankReduceIfNeeded(
      builder, loc, arg(0), {1, kDyn, 1});
  ASSERT_TRUE(succeeded(same));
  EXPECT_EQ(*same, arg(0));
  FailureOr<Value> reduced =
      tensor::ExtractSliceOp::rankReduceIfNeeded(builder, loc, arg(0), {kDyn});
  ASSERT_TRUE(succeeded(reduced));
  auto slice = reduced->getDefiningOp<tensor::ExtractSliceOp>();
  ASSERT_TRUE(slice);
  EXPECT_EQ(shapeStr(slice.getType()), "?");
  // The whole operand is viewed: the dynamic size is a tensor.dim.
  EXPECT_TRUE(slice.getMixedSizes()[1]
                  .dyn_cast<Value>()
                  .getDefiningOp<tensor::DimOp>());
  // A static 4 cannot be derived from a dynamic extent by dropping unit dims, so the helper fails
  // and does not insert a cast.
  EXPECT_TRUE(failed(
      tensor::ExtractSliceOp::rankReduceIfNeeded(builder, loc, arg(0), {4})));
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(TensorOpsTest, DimFoldsAndMixedSizes) {
  open({tensorTy({8, kDyn}), builder.getIndexType()});
  // Static extents fold to constants through createOrFold.
  Value d0 = builder.createOrFold<tensor::DimOp>(loc, arg(0), 0);
  // The extent is static in the type, so the call yields a constant without leaving a dim op
  // behind.
  EXPECT_EQ(getConstantIndexOrInt(d0), std::optional<int64_t>(8));
  // Static extents come back as attributes and dynamic ones as dim ops, so a caller has to handle
  // both kinds of entry.
  SmallVector<OpFoldResult> sizes = tensor::getMixedSizes(builder, loc, arg(0));
  EXPECT_EQ(constOf(sizes[0]), std::optional<int64_t>(8));
  ASSERT_TRUE(sizes[1].dyn_cast<Value>());
  EXPECT_TRUE(sizes[1].dyn_cast<Value>().getDefiningOp<tensor::DimOp>());
  // Dims of an empty return its size operand.
  auto empty = builder.create<tensor::EmptyOp>(
      loc, SmallVector<OpFoldResult>{attr(4), arg(1)}, f32);
  EXPECT_EQ(shapeStr(empty.getType()), "4x?");
  EXPECT_EQ(builder.createOrFold<tensor::DimOp>(loc, empty.getResult(), 1),
            arg(1));
  // Holds values for the dynamic dims alone, so one entry for 8x? and not two.
  EXPECT_EQ(tensor::createDynamicDimValues(builder, loc, arg(0)).size(), 1u);
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(TensorOpsTest, PadBuildersAndQueries) {
  open({tensorTy({kDyn, 8}), f32, builder.getIndexType()});
  // Dim 0 gets 0 below and an unknown amount above; dim 1 gets 2 below and 0 above, so its extent
  // is 2 + 8 + 0 = 10.
  SmallVector<OpFoldResult> low = {attr(0), attr(2)};
  SmallVector<OpFoldResult> high = {arg(2), attr(0)};
  auto pad =
      builder.create<tensor::PadOp>(loc, Type(), arg(0), low, high, arg(1));
  EXPECT_EQ(shapeStr(pad.getType()), "?x10");
  // The padding value is defined outside the pad, so it cannot vary with the position and counts
  // as constant.
  EXPECT_EQ(pad.getConstantPaddingValue(), arg(1));
  // The high width of dim 0 is a runtime value and cannot be shown to be zero. The low side fails
  // on the 2 in dim 1.
  EXPECT_FALSE(pad.hasZeroHighPad());
  EXPECT_FALSE(pad.hasZeroLowPad());
  wexo::SmallBitVector padded = pad.getPaddedDims();
  // Dim 0 counts as padded through its dynamic high width alone, whatever that turns out to be at
  // run time.
  EXPECT_TRUE(padded.test(0));
  EXPECT_TRUE(padded.test(1));
  EXPECT_FALSE(pad.getNofold());

  // A padding value computed in the body from the index arguments is not
  // constant; one computed from neither is.
  auto padIdx = builder.create<tensor::PadOp>(loc, Type(), arg(0), low, high);
  {
    // The insertion point moves into the pad's body below. The guard puts it back at the end of
    // the scope; otherwise later ops would land inside the body, after its yield.
    OpBuilder::InsertionGuard guard(builder);
    builder.setInsertionPointToEnd(padIdx.getBody());
    // The body has one index argument per dim. Yielding a value derived from one makes the padding
    // depend on the position.
    Value idx = padIdx.getBody()->getArgument(0);
    Value cast =
        builder.create<arith::IndexCastOp>(loc, builder.getI32Type(), idx);
    Value asFloat = builder.create<arith::SIToFPOp>(loc, f32, cast);
    // This builder form takes no padding value, so the body needs its terminator added by hand
    // before the function is verified.
    builder.create<tensor::YieldOp>(loc, asFloat);
  }
  EXPECT_FALSE(padIdx.getConstantPaddingValue());
  auto padConst = builder.create<tensor::PadOp>(loc, Type(), arg(0), low, high);
  {
    OpBuilder::InsertionGuard guard(builder);
    builder.setInsertionPointToEnd(padConst.getBody());
    Value zero = builder.create<arith::ConstantOp>(
        loc, f32, wexo::cast<TypedAttr>(builder.getF32FloatAttr(0.0f)));
    builder.create<tensor::YieldOp>(loc, zero);
  }
  // A constant created inside the body counts just like a value from outside, because it uses no
  // index argument.
  EXPECT_TRUE(padConst.getConstantPaddingValue());

  // Reified extents: low + source + high.
  ReifiedRankedShapedTypeDims shapes;
  ASSERT_TRUE(succeeded(reifyResultShapes(builder, pad, shapes)));
  // The outer list has one entry per result and the inner one entry per dim.
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(constOf(shapes[0][1]), std::optional<int64_t>(10));
  // The extent is 0 + dim(source, 0) + arg(2), with two runtime terms, so it has to be computed by
  // an op.
  Value extent = shapes[0][0].dyn_cast<Value>();
  ASSERT_TRUE(extent);
  EXPECT_TRUE(extent.getDefiningOp<affine::AffineApplyOp>());
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(TensorOpsTest, CreatePadHighOp) {
  open({tensorTy({kDyn, 5}), f32});
  // The high padding is the target extent minus the source extent: 8 - 5 = 3 is known here, while
  // dim 0 needs a runtime subtraction.
  tensor::PadOp pad = tensor::createPadHighOp(tensorTy({16, 8}), arg(0), arg(1),
                                              false, loc, builder);
  EXPECT_TRUE(pad.hasZeroLowPad());
  SmallVector<OpFoldResult> high = pad.getMixedHighPad();
  EXPECT_EQ(constOf(high[1]), std::optional<int64_t>(3));
  // 16 - dim(source, 0).
  ASSERT_TRUE(high[0].dyn_cast<Value>());
  // The result keeps the requested static type although the source extent of dim 0 is dynamic.
  EXPECT_EQ(shapeStr(pad.getType()), "16x8");
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(TensorOpsTest, ExpandShapeInfersOutputShape) {
  open({tensorTy({kDyn, 16})});
  // No output shape is passed in, so the builder has to derive it: dim 0 is dim(source, 0) / 4,
  // and a source of 12x16 gives 3x4x16.
  auto expand = builder.create<tensor::ExpandShapeOp>(
      loc, tensorTy({kDyn, 4, 16}), arg(0),
      SmallVector<ReassociationIndices>{{0, 1}, {2}});
  SmallVector<OpFoldResult> shape = expand.getMixedOutputShape();
  ASSERT_EQ(shape.size(), 3u);
  EXPECT_EQ(constOf(shape[1]), std::optional<int64_t>(4));
  Value outer = shape[0].dyn_cast<Value>();
  ASSERT_TRUE(outer);
  auto apply = outer.getDefiningOp<affine::AffineApplyOp>();
  ASSERT_TRUE(apply);
  // Result dim 2 sits in group 1, and the group number is the source dim.
  EXPECT_EQ(expand.getCorrespondingSourceDim(2), 1);
  auto collapse = builder.create<tensor::CollapseShapeOp>(
      loc, expand.getResult(), SmallVector<ReassociationIndices>{{0, 1, 2}});
  EXPECT_EQ(shapeStr(collapse.getType()), "?");
  // One dynamic dim makes a whole group dynamic, as in the collapse above; with static extents the
  // product is used, here 4 * 16 = 64.
  EXPECT_EQ(shapeStr(tensor::CollapseShapeOp::inferCollapsedType(
                tensorTy({2, 4, 16}), {{0}, {1, 2}})),
            "2x64");
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(TensorOpsTest, TransposedTypeAndUnitDimDrop) {
  open({tensorTy({1, 4, 1, 8})});
  // Result dim i takes the source dim permutation[i], so {2, 0, 1} turns 2x3x4 into 4x2x3.
  FailureOr<RankedTensorType> t =
      tensor::computeTransposedType(tensorTy({2, 3, 4}), {2, 0, 1});
  ASSERT_TRUE(succeeded(t));
  EXPECT_EQ(shapeStr(*t), "4x2x3");
  // An empty permutation leaves the type as it is. The two calls below fail because one repeats an
  // entry and the other is shorter than the rank.
  EXPECT_EQ(*tensor::computeTransposedType(tensorTy({2, 3}), {}),
            tensorTy({2, 3}));
  EXPECT_TRUE(failed(tensor::computeTransposedType(tensorTy({2, 3}), {0, 0})));
  EXPECT_TRUE(failed(tensor::computeTransposedType(tensorTy({2, 3}), {0})));

  // One bit per source dim; a set bit must name a dim of extent 1, which in 1x4x1x8 holds for 0
  // and 2.
  wexo::SmallBitVector drop(4);
  drop.set(0);
  drop.set(2);
  Value dropped = tensor::dropGivenUnitDims(builder, loc, arg(0), drop);
  auto collapse = dropped.getDefiningOp<tensor::CollapseShapeOp>();
  ASSERT_TRUE(collapse);
  EXPECT_EQ(shapeStr(collapse.getType()), "4x8");
  // The canonical rank-reducing slice refuses to drop a non-unit dim.
  EXPECT_FALSE(tensor::createCanonicalRankReducingExtractSliceOp(
      builder, loc, arg(0), tensorTy({4})));
  // Here 4x8 follows from 1x4x1x8 by removing unit dims alone, so a slice is created where the
  // request for {4} gave a null value.
  Value reduced = tensor::createCanonicalRankReducingExtractSliceOp(
      builder, loc, arg(0), tensorTy({4, 8}));
  ASSERT_TRUE(reduced);
  // The reverse step writes the 4x8 value back into the full tensor, so the result has the
  // destination's type.
  Value back = tensor::createCanonicalRankReducingInsertSliceOp(
      builder, loc, reduced, arg(0));
  EXPECT_EQ(back.getType(), arg(0).getType());
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(TensorOpsTest, DestinationsOfOps) {
  open({tensorTy({4, 8}), tensorTy({kDyn, 8}), f32});
  auto insert = builder.create<tensor::InsertSliceOp>(
      loc, arg(0), arg(1), SmallVector<OpFoldResult>{attr(0), attr(0)},
      SmallVector<OpFoldResult>{attr(4), attr(8)},
      SmallVector<OpFoldResult>{attr(1), attr(1)});
  auto dps = wexo::cast<DestinationStyleOpInterface>(insert.getOperation());
  EXPECT_EQ(dps.getNumDpsInits(), 1);
  // A destination-style op returns the updated init, which ties init 0 to result 0.
  EXPECT_EQ(dps.getTiedOpResult(dps.getDpsInitOperand(0)), insert.getResult());
  EXPECT_TRUE(dps.hasPureTensorSemantics());
  SmallVector<Value> dests;
  ASSERT_TRUE(
      succeeded(tensor::getOrCreateDestinations(builder, loc, insert, dests)));
  ASSERT_EQ(dests.size(), 1u);
  // An op that already has a destination hands back that operand, and no new tensor is made.
  EXPECT_EQ(dests[0], arg(1));
  // A pad has no init: its destination is a new empty of the reified shape.
  auto pad = builder.create<tensor::PadOp>(
      loc, Type(), arg(1), SmallVector<OpFoldResult>{attr(1), attr(0)},
      SmallVector<OpFoldResult>{attr(1), attr(0)}, arg(2));
  // Cleared so that the count of one checked below stands for the pad alone.
  dests.clear();
  ASSERT_TRUE(
      succeeded(tensor::getOrCreateDestinations(builder, loc, pad, dests)));
  ASSERT_EQ(dests.size(), 1u);
  auto empty = dests[0].getDefiningOp<tensor::EmptyOp>();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.getType(), pad.getType());
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(TensorOpsTest, BubbleUpPadSliceStatic) {
  // pad(tensor<8>, low 2, high 2) sliced at [4, 4) : source [2, 6), no pad.
  open({tensorTy({8}), f32});
  // The padded tensor has 12 elements: [0, 2) is low padding, [2, 10) the source and [10, 12) high
  // padding.
  auto pad = builder.create<tensor::PadOp>(
      loc, Type(), arg(0), SmallVector<OpFoldResult>{attr(2)},
      SmallVector<OpFoldResult>{attr(2)}, arg(1));
  // In each row low + srcLength + high equals size. For {8, 4}, positions 8 and 9 are source
  // elements 6 and 7, and positions 10 and 11 are padding, which gives a source slice at 6 of
  // length 2 and a high width of 2.
  struct Case {
    int64_t offset, size;
    int64_t srcOffset, srcLength, low, high;
  } cases[] = {
      {4, 4, 2, 4, 0, 0}, // inside the source
      {0, 4, 0, 2, 2, 0}, // overlaps the low padding
      {8, 4, 6, 2, 0, 2}, // overlaps the high padding
  };
  for (const Case &c : cases) {
    FailureOr<tensor::PadSliceTilingResult> r = tensor::bubbleUpPadSlice(
        builder, pad, {attr(c.offset)}, {attr(c.size)});
    ASSERT_TRUE(succeeded(r));
    // The tile is a pad even when both widths are 0, as in the first row, so this cast holds for
    // all three.
    auto newPad = wexo::cast<tensor::PadOp>(r->tiledOps[0]);
    auto slice = newPad.getSource().getDefiningOp<tensor::ExtractSliceOp>();
    ASSERT_TRUE(slice);
    EXPECT_EQ(slice.getStaticOffsets()[0], c.srcOffset) << c.offset;
    EXPECT_EQ(slice.getStaticSizes()[0], c.srcLength) << c.offset;
    EXPECT_EQ(newPad.getStaticLow()[0], c.low) << c.offset;
    EXPECT_EQ(newPad.getStaticHigh()[0], c.high) << c.offset;
    EXPECT_EQ(shapeStr(wexo::cast<ShapedType>(r->tiledValues[0].getType())),
              std::to_string(c.size));
  }
  // A tile entirely in the padding is a generate of the padding value.
  FailureOr<tensor::PadSliceTilingResult> r =
      tensor::bubbleUpPadSlice(builder, pad, {attr(10)}, {attr(2)});
  ASSERT_TRUE(succeeded(r));
  // Positions 10 and 11 lie past the last source element, so there is nothing to slice and the
  // tile is filled from the padding value.
  EXPECT_TRUE(wexo::isa<tensor::GenerateOp>(r->tiledOps[0]));
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(TensorOpsTest, BubbleUpPadSliceDynamicGuard) {
  open({tensorTy({kDyn}), f32, builder.getIndexType()});
  auto pad = builder.create<tensor::PadOp>(
      loc, Type(), arg(0), SmallVector<OpFoldResult>{attr(2)},
      SmallVector<OpFoldResult>{attr(2)}, arg(1));
  // With a runtime offset it is not known at build time whether the tile reaches the source, so
  // the choice between a generated tile and a padded slice is left to run time.
  FailureOr<tensor::PadSliceTilingResult> r =
      tensor::bubbleUpPadSlice(builder, pad, {arg(2)}, {attr(4)});
  ASSERT_TRUE(succeeded(r));
  Operation *def = r->tiledValues[0].getDefiningOp();
  ASSERT_TRUE(def);
  EXPECT_EQ(def->getName().getStringRef(), "scf.if");
  // The size of 4 is static, so the tile's type is as well, whichever branch is taken.
  EXPECT_EQ(shapeStr(wexo::cast<ShapedType>(r->tiledValues[0].getType())), "4");
  FailureOr<tensor::PadSliceTilingResult> unguarded = tensor::bubbleUpPadSlice(
      builder, pad, {arg(2)}, {attr(4)}, /*generateZeroSliceGuard=*/false);
  ASSERT_TRUE(succeeded(unguarded));
  Operation *unguardedDef = unguarded->tiledValues[0].getDefiningOp();
  // Without the guard the tile comes straight from the pad, or from a cast that restores the
  // static size; either form is accepted.
  EXPECT_TRUE((wexo::isa<tensor::CastOp, tensor::PadOp>(unguardedDef)));
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(TensorOpsTest, SparseEncoding) {
  // One level type per dim: rows are dense and columns compressed, which is why isAllDense is
  // false below.
  auto enc = sparse_tensor::SparseTensorEncodingAttr::get(
      &context,
      {sparse_tensor::LevelType::Dense, sparse_tensor::LevelType::Compressed});
  auto sparse = RankedTensorType::get({4, 8}, f32, enc);
  EXPECT_EQ(sparse_tensor::getSparseTensorEncoding(sparse), enc);
  // A tensor without an encoding gives a null attribute, which tests as false.
  EXPECT_FALSE(sparse_tensor::getSparseTensorEncoding(tensorTy({4, 8})));
  EXPECT_TRUE(sparse_tensor::hasAnySparseType({tensorTy({4}), sparse}));
  // Types that are not tensors may appear in the list and simply do not count as sparse.
  EXPECT_FALSE(sparse_tensor::hasAnySparseType({tensorTy({4}), f32}));
  EXPECT_FALSE(enc.isAllDense());
}

} // namespace
