//===- ModelQueriesTest.cpp - Tile mappings of the tiling models ----------===//
//
// The model operations a text test cannot call with chosen offsets and
// sizes: the operand- and result-tile mappings (and that the producer-slice
// query creates no IR), pack and unpack tiles at constant offsets,
// including tiles that do not start on an inner-tile boundary, and the
// partial-reduction failure paths that must create nothing.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Registration.h>

#include <norv/Analysis/ValueBoundsOpModels.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/InitAllDialects.h>
#include <norv/Interfaces/TilingInterface.h>

#include <gtest/gtest.h>

#include <optional>

using namespace norv;
using namespace norv::linalg;

namespace {

class TilingModelTest : public ::testing::Test {
protected:
  TilingModelTest() : builder(&context) {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    registerTilingInterfaceExternalModels(registry);
    registerAllValueBoundsOpInterfaceExternalModels(registry);
    context.appendDialectRegistry(registry);
    context.loadDialect<LinalgDialect>();
    context.loadDialect<func::FuncDialect>();
    loc = UnknownLoc::get(&context);
    module = ModuleOp::create(loc);
    builder.setInsertionPointToEnd(module.getBody());
    Type index = builder.getIndexType();
    auto fn = builder.create<func::FuncOp>(
        loc, "f", builder.getFunctionType({index}, {}),
        ArrayRef<NamedAttribute>{}, /*withEntryBlock=*/true);
    Block *body = &fn->getRegion(0).front();
    offsetValue = body->getArgument(0);
    builder.setInsertionPointToEnd(body);
    f32 = builder.getF32Type();
  }
  ~TilingModelTest() override { module->erase(); }

  Value tensor(ArrayRef<int64_t> shape) {
    return builder.create<tensor::EmptyOp>(loc, shape, f32);
  }
  OpFoldResult idx(int64_t v) { return builder.getIndexAttr(v); }
  SmallVector<OpFoldResult> idxs(ArrayRef<int64_t> values) {
    SmallVector<OpFoldResult> out;
    for (int64_t v : values)
      out.push_back(idx(v));
    return out;
  }
  size_t numOps() {
    size_t n = 0;
    module->walk([&](Operation *) { ++n; });
    return n;
  }
  static std::optional<int64_t> constant(OpFoldResult ofr) {
    return getConstantIntValue(ofr);
  }

  /// linalg.pack of a 16x30 source into 16x4x8 (dim 1 by 8, padded).
  PackOp makePaddedPack() {
    Value pad = builder.create<arith::ConstantOp>(
        loc, cast<TypedAttr>(builder.getF32FloatAttr(0.0f)));
    return builder.create<PackOp>(
        loc, tensor({16, 30}), tensor({16, 4, 8}), ArrayRef<int64_t>{1},
        ArrayRef<OpFoldResult>{idx(8)}, std::optional<Value>(pad));
  }
  /// linalg.unpack of a 4x8 source into 30 elements (dim 0 by 8).
  UnPackOp makeUnPack() {
    return builder.create<UnPackOp>(loc, tensor({4, 8}), tensor({30}),
                                    ArrayRef<int64_t>{0},
                                    ArrayRef<OpFoldResult>{idx(8)});
  }

  NorvContext context;
  OpBuilder builder;
  Location loc = Location();
  ModuleOp module;
  Value offsetValue;
  Type f32;
};

TEST_F(TilingModelTest, ProducerSliceQueryCreatesNothingAndFindsConflicts) {
  auto matmul =
      builder.create<MatmulOp>(loc, ValueRange{tensor({4, 8}), tensor({8, 16})},
                               ValueRange{tensor({4, 16})});
  auto tiling = cast<TilingInterface>(matmul.getOperation());
  size_t before = numOps();
  // A (m, k) and C (m, n) agree on m: fusable; giving m two sizes is not.
  SmallVector<SmallVector<OpFoldResult>> offsets = {idxs({0, 0}), idxs({0, 0})};
  EXPECT_TRUE(tiling.isOpFusableWithProducerSlices(
      {0, 2}, offsets, {idxs({2, 8}), idxs({2, 16})}));
  EXPECT_FALSE(tiling.isOpFusableWithProducerSlices(
      {0, 2}, offsets, {idxs({2, 8}), idxs({3, 16})}));
  EXPECT_EQ(numOps(), before);

  // A tile of A alone leaves n whole; stale out-lists are overwritten.
  SmallVector<OpFoldResult> domainOffsets = idxs({9, 9, 9, 9});
  SmallVector<OpFoldResult> domainSizes = idxs({9});
  ASSERT_TRUE(succeeded(tiling.getIterationDomainTileFromOperandTiles(
      builder, {0}, {idxs({2, 4})}, {idxs({2, 4})}, domainOffsets,
      domainSizes)));
  ASSERT_EQ(domainSizes.size(), 3u);
  EXPECT_EQ(constant(domainOffsets[0]), 2);
  EXPECT_EQ(constant(domainSizes[1]), 16);
  EXPECT_EQ(constant(domainOffsets[2]), 4);
}

TEST_F(TilingModelTest, PackSourceTilesMapToWholeOuterTiles) {
  auto tiling = cast<TilingInterface>(makePaddedPack().getOperation());
  SmallVector<OpFoldResult> outOffsets, outSizes;
  auto map = [&](SmallVector<OpFoldResult> offsets,
                 SmallVector<OpFoldResult> sizes) {
    return tiling.getIterationDomainTileFromOperandTiles(
        builder, {0}, {offsets}, {sizes}, outOffsets, outSizes);
  };
  // 16 columns at %o: outer offset %o floordiv 8, 2 tiles.
  ASSERT_TRUE(succeeded(map({idx(0), offsetValue}, idxs({16, 16}))));
  EXPECT_EQ(constant(outSizes[0]), 16);
  EXPECT_EQ(constant(outSizes[1]), 2);
  auto apply = outOffsets[1].dyn_cast<Value>().getDefiningOp();
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->getName().getStringRef(), "affine.apply");
  // The whole source dimension is the whole outer dimension.
  ASSERT_TRUE(succeeded(map(idxs({0, 0}), idxs({16, 30}))));
  EXPECT_EQ(constant(outOffsets[1]), 0);
  EXPECT_EQ(constant(outSizes[1]), 4);
  // 12 columns are no whole number of tiles; a tile starting at column 4
  // does not start on a tile boundary.
  EXPECT_TRUE(failed(map({idx(0), offsetValue}, idxs({16, 12}))));
  EXPECT_TRUE(failed(map(idxs({0, 4}), idxs({16, 16}))));
  EXPECT_TRUE(failed(map(idxs({0, 4}), idxs({16, 26}))));
  // Only the source is an operand tile of a pack.
  EXPECT_TRUE(failed(tiling.getIterationDomainTileFromOperandTiles(
      builder, {1}, {idxs({0, 0, 0})}, {idxs({16, 4, 8})}, outOffsets,
      outSizes)));
}

TEST_F(TilingModelTest, PackResultTilesMustHoldWholeInnerTiles) {
  auto tiling = cast<TilingInterface>(makePaddedPack().getOperation());
  EXPECT_TRUE(failed(tiling.generateResultTileValue(builder, 0, idxs({0, 0, 1}),
                                                    idxs({16, 2, 7}))));
  EXPECT_TRUE(failed(tiling.generateResultTileValue(builder, 0, idxs({0, 0, 0}),
                                                    idxs({16, 2, 4}))));
  FailureOr<TilingResult> tiled = tiling.generateResultTileValue(
      builder, 0, idxs({0, 2, 0}), idxs({16, 2, 8}));
  ASSERT_TRUE(succeeded(tiled));
  // Columns [16, 30): clamped to the 14 the source has.
  auto source = cast<tensor::ExtractSliceOp>(tiled->generatedSlices[0]);
  EXPECT_EQ(source.getStaticOffsets()[1], 16);
  EXPECT_EQ(cast<RankedTensorType>(source->getResult(0).getType()).getShape(),
            ArrayRef<int64_t>({16, 14}));
}

TEST_F(TilingModelTest, UnPackTilesAtConstantOffsets) {
  auto tiling = cast<TilingInterface>(makeUnPack().getOperation());
  auto sourceShape = [](const TilingResult &tiled) {
    return SmallVector<int64_t>(
        cast<RankedTensorType>(tiled.generatedSlices[0]->getResult(0).getType())
            .getShape());
  };
  // [8, 24): two whole tiles from tile 1, straight into the destination.
  FailureOr<TilingResult> aligned =
      tiling.getTiledImplementation(builder, {idx(8)}, {idx(16)});
  ASSERT_TRUE(succeeded(aligned));
  EXPECT_EQ(aligned->generatedSlices.size(), 2u);
  EXPECT_EQ(cast<tensor::ExtractSliceOp>(aligned->generatedSlices[0])
                .getStaticOffsets(),
            ArrayRef<int64_t>({1, 0}));
  EXPECT_EQ(sourceShape(*aligned), SmallVector<int64_t>({2, 8}));

  // [5, 11): tiles 0 and 1 unpacked into 16 elements, 6 taken from 5.
  FailureOr<TilingResult> straddling =
      tiling.getTiledImplementation(builder, {idx(5)}, {idx(6)});
  ASSERT_TRUE(succeeded(straddling));
  ASSERT_EQ(straddling->generatedSlices.size(), 1u);
  EXPECT_EQ(sourceShape(*straddling), SmallVector<int64_t>({2, 8}));
  EXPECT_EQ(straddling->tiledOps[0]->getResult(0).getType(),
            RankedTensorType::get({16}, f32));
  auto part =
      straddling->tiledValues[0].getDefiningOp<tensor::ExtractSliceOp>();
  ASSERT_TRUE(part);
  EXPECT_EQ(part.getStaticOffsets(), ArrayRef<int64_t>({5}));

  // [4, 12) has a size that is one tile but starts inside tile 0: it
  // touches tiles 0 and 1 and is cut out of them, not unpacked from tile 0.
  FailureOr<TilingResult> offset =
      tiling.getTiledImplementation(builder, {idx(4)}, {idx(8)});
  ASSERT_TRUE(succeeded(offset));
  EXPECT_EQ(offset->generatedSlices.size(), 1u);
  EXPECT_EQ(sourceShape(*offset), SmallVector<int64_t>({2, 8}));

  // [8, 16) is exactly one tile.
  FailureOr<TilingResult> one =
      tiling.getTiledImplementation(builder, {idx(8)}, {idx(8)});
  ASSERT_TRUE(succeeded(one));
  EXPECT_EQ(sourceShape(*one), SmallVector<int64_t>({1, 8}));
}

TEST_F(TilingModelTest, UnPackOperandTilesMapToDestinationTiles) {
  auto tiling = cast<TilingInterface>(makeUnPack().getOperation());
  SmallVector<OpFoldResult> outOffsets = idxs({7, 7, 7});
  SmallVector<OpFoldResult> outSizes = idxs({7, 7, 7});
  // A destination tile is the domain tile itself, replacing stale entries.
  ASSERT_TRUE(succeeded(tiling.getIterationDomainTileFromOperandTiles(
      builder, {1}, {{offsetValue}}, {idxs({5})}, outOffsets, outSizes)));
  ASSERT_EQ(outOffsets.size(), 1u);
  EXPECT_EQ(outOffsets[0], OpFoldResult(offsetValue));
  // The last source tile is clipped to the destination: tile 3 covers
  // [24, 30).
  ASSERT_TRUE(succeeded(tiling.getIterationDomainTileFromOperandTiles(
      builder, {0}, {idxs({3, 0})}, {idxs({1, 8})}, outOffsets, outSizes)));
  ASSERT_EQ(outOffsets.size(), 1u);
  EXPECT_EQ(constant(outOffsets[0]), 24);
  EXPECT_EQ(constant(outSizes[0]), 6);
  // Operand numbers beyond the source and destination are refused.
  EXPECT_TRUE(failed(tiling.getIterationDomainTileFromOperandTiles(
      builder, {2}, {idxs({0, 0})}, {idxs({1, 8})}, outOffsets, outSizes)));
  // A source tile of part of an inner tile cannot be fused.
  EXPECT_TRUE(failed(tiling.getTiledImplementationFromOperandTiles(
      builder, {0}, {idxs({0, 0})}, {idxs({1, 4})})));
}

TEST_F(TilingModelTest, PackAndUnPackScalarNeedBuffersAndInnerTiles) {
  // On tensors there is nothing to load from or store into.
  auto pack = cast<TilingInterface>(makePaddedPack().getOperation());
  auto unpack = cast<TilingInterface>(makeUnPack().getOperation());
  Value zero = builder.create<arith::ConstantIndexOp>(loc, 0);
  size_t before = numOps();
  EXPECT_TRUE(
      failed(pack.generateScalarImplementation(builder, loc, {zero, zero})));
  EXPECT_TRUE(
      failed(unpack.generateScalarImplementation(builder, loc, {zero})));
  EXPECT_EQ(numOps(), before);
}

TEST_F(TilingModelTest, NegativeTileOffsetsOrSizesAreRefusedBeforeBuilding) {
  Value input = tensor({4, 8});
  Value init = tensor({4, 8});
  auto copy = builder.create<CopyOp>(loc, input, init);
  auto pack = makePaddedPack();
  auto unpack = makeUnPack();
  auto copyTiling = cast<TilingInterface>(copy.getOperation());
  auto packTiling = cast<TilingInterface>(pack.getOperation());
  auto unpackTiling = cast<TilingInterface>(unpack.getOperation());
  size_t before = numOps();
  EXPECT_TRUE(failed(
      copyTiling.getTiledImplementation(builder, idxs({0, 0}), idxs({-2, 4}))));
  EXPECT_TRUE(failed(
      copyTiling.getTiledImplementation(builder, idxs({-1, 0}), idxs({2, 4}))));
  EXPECT_TRUE(failed(copyTiling.generateResultTileValue(
      builder, 0, idxs({0, 0}), idxs({2, -4}))));
  SmallVector<OpFoldResult> resultOffsets, resultSizes;
  EXPECT_TRUE(failed(copyTiling.getResultTilePosition(
      builder, 0, idxs({0, 0}), idxs({-2, 4}), resultOffsets, resultSizes)));
  EXPECT_TRUE(failed(packTiling.getTiledImplementation(builder, idxs({0, 0}),
                                                       idxs({16, -8}))));
  EXPECT_TRUE(failed(
      unpackTiling.getTiledImplementation(builder, {idx(-8)}, {idx(8)})));
  EXPECT_EQ(numOps(), before);
}

TEST_F(TilingModelTest, PartialReductionRefusesBodiesItCannotMerge) {
  // out = (x + acc) * x: two combining ops for one result.
  Value input = tensor({4, 8});
  Value init = tensor({4});
  auto reduce = builder.create<ReduceOp>(
      loc, ValueRange{input}, ValueRange{init}, ArrayRef<int64_t>{1},
      [&](OpBuilder &b, Location l, ValueRange args) {
        Value sum = b.create<arith::AddFOp>(l, args[0], args[1]);
        Value prod = b.create<arith::MulFOp>(l, sum, args[0]);
        b.create<YieldOp>(l, prod);
      });
  auto partial = cast<PartialReductionOpInterface>(reduce.getOperation());
  SetVector<unsigned> dims;
  dims.insert(1);
  size_t before = numOps();
  EXPECT_TRUE(failed(
      partial.mergeReductions(builder, loc, ValueRange{tensor({4, 8})}, dims)));
  EXPECT_EQ(numOps(), before + 1); // only the partial value made here
}

TEST_F(TilingModelTest, PartialReductionReportsOnlyItsSlices) {
  // A generic whose scalar input comes from an arith.constant: the tiled
  // op reads the scalar as it is, and the constant is no generated slice.
  Value scale = builder.create<arith::ConstantOp>(
      loc, cast<TypedAttr>(builder.getF32FloatAttr(2.0f)));
  Value input = tensor({4, 8});
  Value init = tensor({4});
  NorvContext *ctx = &context;
  AffineMap id = AffineMap::getMultiDimIdentityMap(2, ctx);
  AffineMap scalarMap = AffineMap::get(2, 0, {}, ctx);
  AffineMap rowMap = AffineMap::get(2, 0, {getAffineDimExpr(0, ctx)}, ctx);
  auto generic = builder.create<GenericOp>(
      loc, ValueRange{input, scale}, ValueRange{init},
      ArrayRef<AffineMap>{id, scalarMap, rowMap},
      ArrayRef<utils::IteratorType>{utils::IteratorType::parallel,
                                    utils::IteratorType::reduction},
      [&](OpBuilder &b, Location l, ValueRange args) {
        Value scaled = b.create<arith::MulFOp>(l, args[0], args[1]);
        Value sum = b.create<arith::AddFOp>(l, scaled, args[2]);
        b.create<YieldOp>(l, sum);
      });
  auto partial = cast<PartialReductionOpInterface>(generic.getOperation());
  SetVector<unsigned> dims;
  dims.insert(1);
  FailureOr<SmallVector<Value>> partials =
      partial.generateInitialTensorForPartialReduction(builder, loc,
                                                       idxs({4, 4}), dims);
  ASSERT_TRUE(succeeded(partials));
  for (ReductionTilingStrategy strategy :
       {ReductionTilingStrategy::ExpandedAccumulator,
        ReductionTilingStrategy::ParallelAccumulator}) {
    FailureOr<TilingResult> tiled = partial.tileToPartialReduction(
        builder, loc, strategy, *partials, idxs({0, 4}), idxs({4, 4}), dims,
        {idx(1)});
    ASSERT_TRUE(succeeded(tiled));
    ASSERT_EQ(tiled->generatedSlices.size(), 2u); // input, partial init
    for (Operation *slice : tiled->generatedSlices)
      EXPECT_TRUE(isa<tensor::ExtractSliceOp>(slice));
    EXPECT_EQ(tiled->tiledOps[0]->getOperand(1), scale);
  }
}

} // namespace
