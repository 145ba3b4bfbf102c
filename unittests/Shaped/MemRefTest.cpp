//===- MemRefTest.cpp - Layouts, effects and data layout of memrefs -------===//
#include "Fixture.h"

#include <norv/Interfaces/DataLayoutInterfaces.h>
#include <norv/Interfaces/SideEffectInterfaces.h>
#include <norv/Interfaces/ViewLikeInterface.h>

#include <wexo/raw_ostream.h>

#include <string>

using namespace norv;
using namespace norv::test;

namespace {

using MemRefTest = ShapedFixture;

// Checks result types, memory effects and sizes computed for memrefs, and the bridge from tensors
// to buffers. Most tests compare the printed form of a type, made by this helper, with the
// expected text, so shape, strides, offset and memory space are checked in one go. Tables of cases
// cover pure type computations, which need no function. Tests that build ops first call open to
// get a function with the wanted arguments, and close with finishAndVerify, which adds the return
// and verifies the module.
std::string print(Type type) {
  std::string s;
  wexo::raw_string_ostream os(s);
  type.print(os);
  return s;
}

TEST_F(MemRefTest, SubViewStridedLayoutInference) {
  MemRefType src = memrefTy({16, 32});
  // A source with its own offset and strides, to show that a subview builds on them rather than
  // starting from zero.
  auto strided = MemRefType::get({16, 32}, f32,
                                 StridedLayoutAttr::get(&context, 8, {64, 2}));
  // The result offset is the source offset plus each offset times its source stride; each result
  // stride is the source stride times the step. A 16x32 source has strides 32 and 1, so offsets 2
  // and 4 give 2*32+4 = 68, and steps 2 and 3 give strides 64 and 3. For the strided source,
  // offsets 1 and 1 give 8+64+2 = 74. A dynamic entry turns only what is computed from it into a
  // question mark.
  struct Case {
    MemRefType source;
    SmallVector<int64_t> offsets, sizes, strides;
    const char *expected;
  } cases[] = {
      {src, {0, 0}, {4, 8}, {1, 1}, "memref<4x8xf32, strided<[32, 1]>>"},
      {src,
       {2, 4},
       {4, 8},
       {1, 1},
       "memref<4x8xf32, strided<[32, 1], offset: 68>>"},
      {src,
       {1, 0},
       {4, 8},
       {2, 3},
       "memref<4x8xf32, strided<[64, 3], offset: 32>>"},
      {src,
       {kDyn, 0},
       {4, kDyn},
       {1, 1},
       "memref<4x?xf32, strided<[32, 1], offset: ?>>"},
      {src, {0, 0}, {4, 8}, {kDyn, 1}, "memref<4x8xf32, strided<[?, 1]>>"},
      {strided,
       {1, 1},
       {2, 2},
       {1, 1},
       "memref<2x2xf32, strided<[64, 2], offset: 74>>"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(print(memref::SubViewOp::inferResultType(c.source, c.offsets,
                                                       c.sizes, c.strides)),
              c.expected);
  // Rank reduction drops the strides of the dropped unit dims.
  SmallVector<OpFoldResult> offsets = {attr(3), attr(0)};
  // The leading size of 1 can be dropped to reach the requested shape {8}. Its offset still
  // counts: 3*32+0 = 96.
  SmallVector<OpFoldResult> sizes = {attr(1), attr(8)};
  SmallVector<OpFoldResult> strides = {attr(1), attr(1)};
  EXPECT_EQ(print(memref::SubViewOp::inferRankReducedResultType(
                {8}, src, offsets, sizes, strides)),
            "memref<8xf32, strided<[1], offset: 96>>");
}

TEST_F(MemRefTest, SubViewOpsAndRanges) {
  open({memrefTy({16, 32}), builder.getIndexType()});
  // The row offset is a function argument, so the result offset prints as a question mark, while
  // sizes and strides stay static.
  auto subview = builder.create<memref::SubViewOp>(
      loc, arg(0), SmallVector<OpFoldResult>{arg(1), attr(0)},
      SmallVector<OpFoldResult>{attr(1), attr(8)},
      SmallVector<OpFoldResult>{attr(1), attr(1)});
  EXPECT_EQ(print(subview.getType()),
            "memref<1x8xf32, strided<[32, 1], offset: ?>>");
  EXPECT_EQ(
      wexo::cast<ViewLikeOpInterface>(subview.getOperation()).getViewSource(),
      arg(0));
  // Ranges hold values for static entries too, so the builder may insert constants; the dynamic
  // offset is reused as it is.
  SmallVector<Range> ranges = subview.getOrCreateRanges(builder, loc);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].offset.dyn_cast<Value>(), arg(1));
  // Static entries become index constants.
  Value size = ranges[1].size.dyn_cast<Value>();
  ASSERT_TRUE(size);
  EXPECT_EQ(getConstantIndexOrInt(size), std::optional<int64_t>(8));
  // Dimension 1 has the static size 8, so the dim op folds to a constant instead of staying in the
  // function.
  EXPECT_EQ(builder.createOrFold<memref::DimOp>(loc, subview.getResult(), 1)
                    .getDefiningOp<arith::ConstantIndexOp>() != nullptr,
            true);
  // Dropping the unit dimension also removes its stride 32; the unknown offset has to survive.
  FailureOr<Value> reduced = memref::SubViewOp::rankReduceIfNeeded(
      builder, loc, subview.getResult(), {8});
  ASSERT_TRUE(succeeded(reduced));
  EXPECT_EQ(print(reduced->getType()),
            "memref<8xf32, strided<[1], offset: ?>>");
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(MemRefTest, CollapsibilityAndCollapsedTypes) {
  auto layout = [&](ArrayRef<int64_t> shape, ArrayRef<int64_t> strides) {
    return MemRefType::get(shape, f32,
                           StridedLayoutAttr::get(&context, 0, strides));
  };
  // Dimensions of a group can merge if the outer stride equals the inner size times the inner
  // stride: 8*2 = 16 fits, 20 does not. A unit dimension's stride, here 99, is ignored. A dynamic
  // stride proves nothing, so the answer is false, and groups of one dimension have nothing to
  // merge.
  struct Case {
    MemRefType type;
    SmallVector<ReassociationIndices> reassoc;
    bool collapsible;
  } cases[] = {
      {memrefTy({4, 8}), {{0, 1}}, true},
      {layout({4, 8}, {16, 2}), {{0, 1}}, true},
      {layout({4, 8}, {20, 2}), {{0, 1}}, false},
      {layout({4, 1, 8}, {8, 99, 1}), {{0, 1, 2}}, true},
      {layout({4, 8}, {kDyn, 1}), {{0, 1}}, false},
      {layout({4, 8}, {20, 1}), {{0}, {1}}, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(
        memref::CollapseShapeOp::isGuaranteedCollapsible(c.type, c.reassoc),
        c.collapsible)
        << print(c.type);
  EXPECT_EQ(print(memref::CollapseShapeOp::computeCollapsedType(
                memrefTy({4, 8}), {{0, 1}})),
            "memref<32xf32>");
  // Sizes 8 and 2 merge to 16 because the stride 2 equals 2*1. The group keeps its innermost
  // stride 1, and the outer stride 32 is carried over.
  EXPECT_EQ(print(memref::CollapseShapeOp::computeCollapsedType(
                layout({4, 8, 2}, {32, 2, 1}), {{0}, {1, 2}})),
            "memref<4x16xf32, strided<[32, 1]>>");
  // The reverse: 16 splits into 2x8, the inner part keeps stride 1 and the outer part gets 8*1 =
  // 8.
  FailureOr<MemRefType> expanded = memref::ExpandShapeOp::computeExpandedType(
      layout({4, 16}, {32, 1}), {4, 2, 8}, {{0}, {1, 2}});
  ASSERT_TRUE(succeeded(expanded));
  EXPECT_EQ(print(*expanded), "memref<4x2x8xf32, strided<[32, 8, 1]>>");
}

TEST_F(MemRefTest, MemoryEffects) {
  open({memrefTy({4}), builder.getIndexType(), f32});
  auto alloc = builder.create<memref::AllocOp>(
      loc, memrefTy({kDyn}), ValueRange{arg(1)}, builder.getI64IntegerAttr(64));
  Value c0 = cst(0);
  auto load = builder.create<memref::LoadOp>(loc, arg(0), ValueRange{c0});
  // The stored value comes first, then the buffer and the indices; the write effect below has to
  // name the buffer, not the value.
  auto store = builder.create<memref::StoreOp>(loc, arg(2), alloc.getResult(),
                                               ValueRange{c0});
  auto copy = builder.create<memref::CopyOp>(loc, arg(0), alloc.getResult());
  auto dealloc = builder.create<memref::DeallocOp>(loc, alloc.getResult());
  using MemoryEffects::Effect;
  auto effects = [](Operation *op) {
    SmallVector<MemoryEffects::EffectInstance> result;
    wexo::cast<MemoryEffectOpInterface>(op).getEffects(result);
    return result;
  };
  EXPECT_EQ(alloc.getAlignment(), std::optional<uint64_t>(64));
  EXPECT_TRUE(wexo::cast<MemoryEffectOpInterface>(alloc.getOperation())
                  .onlyHasEffect(Effect::Allocate));
  ASSERT_EQ(effects(load).size(), 1u);
  EXPECT_EQ(effects(load)[0].getEffect(), Effect::Read);
  EXPECT_EQ(effects(load)[0].getValue(), arg(0));
  EXPECT_EQ(effects(store)[0].getEffect(), Effect::Write);
  EXPECT_EQ(effects(store)[0].getValue(), alloc.getResult());
  // A copy has two effects, and the checks rely on their order: the read comes before the write.
  ASSERT_EQ(effects(copy).size(), 2u);
  EXPECT_EQ(effects(copy)[0].getEffect(), Effect::Read);
  EXPECT_EQ(effects(copy)[1].getEffect(), Effect::Write);
  EXPECT_EQ(effects(dealloc)[0].getEffect(), Effect::Free);
  EXPECT_FALSE(load.getNontemporal());
  // Views and dims touch no memory; an unused alloc is trivially dead.
  auto view = builder.create<memref::CastOp>(loc, memrefTy({kDyn}), arg(0));
  EXPECT_TRUE(isMemoryEffectFree(view));
  auto unused = builder.create<memref::AllocOp>(loc, memrefTy({8}));
  // Allocating is an effect, yet an allocation whose result nobody uses may be removed. The store
  // writes to memory, so it must stay.
  EXPECT_TRUE(wouldOpBeTriviallyDead(unused));
  EXPECT_FALSE(wouldOpBeTriviallyDead(store));
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(MemRefTest, DataLayoutSizes) {
  open({});
  DataLayout layout = DataLayout::closest(func);
  // Sizes round up to whole bytes: i1 takes 1 and i17 takes 3. A complex f32 is two floats, 8
  // bytes, and a 4x8 vector of f32 is 32*4 = 128.
  struct Case {
    Type type;
    uint64_t bytes;
  } cases[] = {
      {builder.getI1Type(), 1},
      {builder.getI8Type(), 1},
      {builder.getIntegerType(17), 3},
      {builder.getI64Type(), 8},
      {builder.getIndexType(), 8},
      {builder.getF16Type(), 2},
      {builder.getBF16Type(), 2},
      {f32, 4},
      {builder.getF64Type(), 8},
      {ComplexType::get(f32), 8},
      {VectorType::get({4, 8}, f32), 128},
  };
  for (const Case &c : cases) {
    TypeSize size = layout.getTypeSize(c.type);
    EXPECT_FALSE(size.isScalable()) << print(c.type);
    EXPECT_EQ(size.getFixedValue(), c.bytes) << print(c.type);
  }
  // With a scalable dimension only the minimum is known: 4*4 = 16 bytes, to be multiplied by a
  // factor fixed at run time.
  TypeSize scalable =
      layout.getTypeSize(VectorType::get({4}, f32, ArrayRef<bool>{true}));
  EXPECT_TRUE(scalable.isScalable());
  EXPECT_EQ(scalable.getKnownMinValue(), 16u);
  // Alignment differs from size: i17 needs 3 bytes but is aligned to 4, so the two must not be
  // used for one another.
  EXPECT_EQ(layout.getTypeABIAlignment(builder.getIntegerType(17)), 4u);
}

TEST_F(MemRefTest, BufferizationTypesAndOps) {
  open({tensorTy({4, kDyn}), builder.getIndexType()});
  auto tensorType = wexo::cast<TensorType>(Type(tensorTy({4, kDyn})));
  // The identity layout prints no strides even though one dimension is dynamic.
  EXPECT_EQ(
      print(bufferization::getMemRefTypeWithStaticIdentityLayout(tensorType)),
      "memref<4x?xf32>");
  // Here strides and offset are all unknown, including the innermost stride, and the attribute 3
  // appears as the memory space.
  EXPECT_EQ(print(bufferization::getMemRefTypeWithFullyDynamicLayout(
                tensorType, builder.getI64IntegerAttr(3))),
            "memref<4x?xf32, strided<[?, ?], offset: ?>, 3>");
  auto alloc = builder.create<bufferization::AllocTensorOp>(
      loc, tensorTy({4, kDyn}), ValueRange{arg(1)});
  EXPECT_FALSE(alloc.getCopy());
  // The argument is the dimension of the tensor, not a position among the dynamic sizes: dimension
  // 1 is served by the first and only size operand.
  EXPECT_EQ(alloc.getDynamicSize(builder, 1), arg(1));
  // With a tensor to copy from, no size operand is passed for the dynamic dimension.
  auto copy = builder.create<bufferization::AllocTensorOp>(
      loc, tensorTy({4, kDyn}), ValueRange{}, arg(0));
  EXPECT_EQ(copy.getCopy(), arg(0));
  auto buffer = builder.create<bufferization::ToBufferOp>(
      loc, bufferization::getMemRefTypeWithStaticIdentityLayout(tensorType),
      arg(0), /*readOnly=*/true);
  auto back =
      builder.create<bufferization::ToTensorOp>(loc, buffer.getResult());
  EXPECT_FALSE(back.getRestrict());
  // Both flags start out unset and can be changed on the existing op, without building a new one.
  back.setRestrict(true);
  back.setWritable(true);
  EXPECT_TRUE(back.getRestrict() && back.getWritable());
  auto materialize = builder.create<bufferization::MaterializeInDestinationOp>(
      loc, back.getResult(), arg(0));
  // The result takes the type of the destination tensor.
  EXPECT_EQ(materialize.getResult().getType(), arg(0).getType());
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

} // namespace
