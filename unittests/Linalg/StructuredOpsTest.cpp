//===- StructuredOpsTest.cpp - Fixed-shape, category and generic ops ------===//
//
// Builders, derived maps and iterator types, LinalgOp accessors, memory
// effects and verifier errors of the non-table structured ops.
//
//===----------------------------------------------------------------------===//
#include "Fixture.h"

#include <norv/Interfaces/SideEffectInterfaces.h>

using namespace norv;
using namespace norv::linalg;
using norv::test::LinalgFixture;

namespace {
// Builds small ops in the fixture's module, verifies them, and compares their derived maps,
// iterator types, region bodies and memory effects with hand-worked values. Malformed variants are
// built as well, and there the verifier has to fail. This helper prints an affine map as text, so
// a test can compare a derived map with a literal such as "(d0, d1, d2) -> (d1)" and show both
// strings when they differ.
std::string str(AffineMap map) {
  std::string text;
  wexo::raw_string_ostream os(text);
  os << map;
  return os.str();
}
} // namespace

TEST_F(LinalgFixture, GenericBuildersCreateTheBlockOnlyWithABodyBuilder) {
  Value a = tensor({4, 8}), init = tensor({4});
  AffineMap id = AffineMap::getMultiDimIdentityMap(2, &context);
  // Maps the 2-D loop nest onto the 1-D init by dropping d1. That absence is why d1 is listed as a
  // reduction below: the 4x8 input is summed along its 8 columns into 4 values.
  AffineMap proj =
      AffineMap::get(2, 0, {builder.getAffineDimExpr(0)}, &context);
  SmallVector<utils::IteratorType> iters = {utils::IteratorType::parallel,
                                            utils::IteratorType::reduction};
  // Without a body callback the region gets no block at all, not even an empty one. A caller can
  // therefore put its own block there, and this op is not verified.
  auto empty = builder.create<GenericOp>(loc, TypeRange{init.getType()},
                                         ValueRange{a}, ValueRange{init},
                                         ArrayRef<AffineMap>{id, proj}, iters);
  EXPECT_TRUE(empty->getRegion(0).empty());

  unsigned seenArgs = 0;
  // This overload takes no result types, yet the op ends up with one result for its one tensor
  // init. The callback runs during `create`, so `seenArgs` is already set when it is checked
  // below.
  auto sum = builder.create<GenericOp>(
      loc, ValueRange{a}, ValueRange{init}, ArrayRef<AffineMap>{id, proj},
      iters, [&](OpBuilder &b, Location l, ValueRange args) {
        seenArgs = static_cast<unsigned>(args.size());
        // The block arguments follow the operands: args[0] is the element of `a`, args[1] the
        // running value of `init`.
        Value s = b.create<arith::AddFOp>(l, args[0], args[1]);
        b.create<YieldOp>(l, ValueRange{s});
      });
  EXPECT_EQ(seenArgs, 2u);
  ASSERT_TRUE(succeeded(verify(sum)));
  EXPECT_EQ(sum->getNumResults(), 1u);
  EXPECT_EQ(sum.getNumDpsInputs(), 1);
  EXPECT_EQ(cast<LinalgOp>(sum.getOperation()).getNumReductionLoops(), 1u);
  // One input and one init give {1, 1}. This attribute is what splits the flat operand list into
  // the two groups.
  auto segments = sum->getAttrOfType<DenseI32ArrayAttr>("operandSegmentSizes");
  ASSERT_TRUE(segments);
  EXPECT_EQ(segments.asArrayRef(), (ArrayRef<int32_t>{1, 1}));

  LinalgOp op = cast<LinalgOp>(sum.getOperation());
  SmallVector<unsigned> red;
  op.getReductionDims(red);
  EXPECT_EQ(red, (SmallVector<unsigned>{1}));
  EXPECT_EQ(op.getStaticLoopRanges(), (SmallVector<int64_t>{4, 8}));
  // The operand dims are concatenated as (4, 8) from `a` and (4) from `init`, which makes three
  // symbols d0 to d2. Loop 0 is read from d0 and loop 1 from d1; the init's d2 repeats loop 0 and
  // is not needed.
  EXPECT_EQ(str(op.getShapesToLoopsMap()), "(d0, d1, d2) -> (d0, d1)");
  EXPECT_TRUE(op.payloadUsesValueFromOperand(op.getDpsInitOperand(0)));
  EXPECT_EQ(
      op.getMatchingBlockArgument(op.getDpsInputOperand(0)).getArgNumber(), 0u);
  EXPECT_EQ(op.getRegionOutputArgs().size(), 1u);
  EXPECT_FALSE(op.hasIndexSemantics());
  EXPECT_TRUE(op.hasPureTensorSemantics());
  EXPECT_TRUE(isMemoryEffectFree(sum));
  // Loop 1 occurs in the map of `a` only, as its second result, so the answer has to be operand
  // `a`, dim 1.
  auto where = op.mapIterationSpaceDimToOperandDim(1);
  ASSERT_TRUE(where.has_value());
  EXPECT_EQ(where->first, a);
  EXPECT_EQ(where->second, 1u);

  SmallVector<OpFoldResult> dims = op.createFlatListOfOperandDims(builder, loc);
  EXPECT_EQ(dims.size(), 3u);
  SmallVector<Range> ranges = op.createLoopRanges(builder, loc);
  ASSERT_EQ(ranges.size(), 2u);
  // Static extents come back as index attributes, not as SSA values, so the range can be compared
  // with an attribute directly.
  EXPECT_EQ(ranges[1].size, OpFoldResult(builder.getIndexAttr(8)));
}

TEST_F(LinalgFixture, BufferFormsHaveNoResultsAndReadAndWriteMemory) {
  Value a = memref({4}), out = memref({4});
  auto copy = builder.create<CopyOp>(loc, a, out);
  ASSERT_TRUE(succeeded(verify(copy)));
  EXPECT_EQ(copy->getNumResults(), 0u);
  auto linalgOp = cast<LinalgOp>(copy.getOperation());
  EXPECT_TRUE(linalgOp.hasPureBufferSemantics());
  EXPECT_FALSE(linalgOp.hasPureTensorSemantics());
  SmallVector<MemoryEffects::EffectInstance> effects;
  cast<MemoryEffectOpInterface>(copy.getOperation()).getEffects(effects);
  // The flags gather over the whole effect list, so the test depends neither on the order of the
  // effects nor on their number.
  bool writesOut = false, writesIn = false;
  for (const auto &e : effects) {
    writesOut |=
        e.getEffect() == MemoryEffects::Effect::Write && e.getValue() == out;
    writesIn |=
        e.getEffect() == MemoryEffects::Effect::Write && e.getValue() == a;
  }
  EXPECT_TRUE(writesOut);
  EXPECT_FALSE(writesIn);
  EXPECT_FALSE(isMemoryEffectFree(copy));
  // An op that writes to a buffer must survive dead code removal even though it has no results.
  // The unused tensor fill below is the opposite case.
  EXPECT_FALSE(wouldOpBeTriviallyDead(copy));

  Value t = tensor({4});
  auto tensorFill = builder.create<FillOp>(loc, valueOf(f32), t);
  EXPECT_TRUE(wouldOpBeTriviallyDead(tensorFill));
  EXPECT_EQ(bodyOps(tensorFill), "linalg.yield");
  // Filling f32 with an i32 converts the value.
  auto convFill = builder.create<FillOp>(loc, valueOf(builder.getI32Type()), t);
  // The i32 scalar is converted to the f32 element type inside the body, ahead of the yield.
  EXPECT_EQ(bodyOps(convFill), "arith.sitofp,linalg.yield");
}

TEST_F(LinalgFixture, TransposeBroadcastAndReduceDeriveTheirMaps) {
  Value in = tensor({2, 3, 4}), init = tensor({4, 2, 3});
  // Init dim i takes input dim perm[i], so 2x3x4 becomes 4x2x3. The input map is the inverse:
  // input dim 0 sits at position 1 of the permutation and is indexed by d1.
  auto transpose =
      builder.create<TransposeOp>(loc, in, init, ArrayRef<int64_t>{2, 0, 1});
  ASSERT_TRUE(succeeded(verify(transpose)));
  EXPECT_EQ(str(transpose.getIndexingMapsArray()[0]),
            "(d0, d1, d2) -> (d1, d2, d0)");
  EXPECT_EQ(bodyOps(transpose), "linalg.yield");
  // The identity permutation would need a 2x3x4 init, so the 4x2x3 one must be rejected.
  auto badPerm =
      builder.create<TransposeOp>(loc, in, init, ArrayRef<int64_t>{0, 1, 2});
  EXPECT_TRUE(failed(verify(badPerm)));

  Value small = tensor({3}), wide = tensor({2, 3, 5});
  // The listed dims 0 and 2 are the ones added. Dim 1 of the 2x3x5 init is left for the input, and
  // its extent 3 matches.
  auto broadcast =
      builder.create<BroadcastOp>(loc, small, wide, ArrayRef<int64_t>{0, 2});
  ASSERT_TRUE(succeeded(verify(broadcast)));
  EXPECT_EQ(str(broadcast.getIndexingMapsArray()[0]), "(d0, d1, d2) -> (d1)");

  Value acc = tensor({3});
  // Here the listed dims are the ones removed, so the accumulator keeps dim 1 alone and its map is
  // the same projection as for the broadcast.
  auto reduce = builder.create<ReduceOp>(
      loc, ValueRange{wide}, ValueRange{acc}, ArrayRef<int64_t>{0, 2},
      [](OpBuilder &b, Location l, ValueRange args) {
        Value s = b.create<arith::AddFOp>(l, args[0], args[1]);
        b.create<YieldOp>(l, ValueRange{s});
      });
  ASSERT_TRUE(succeeded(verify(reduce)));
  EXPECT_EQ(cast<LinalgOp>(reduce.getOperation()).getIteratorTypesArray(),
            (SmallVector<utils::IteratorType>{utils::IteratorType::reduction,
                                              utils::IteratorType::parallel,
                                              utils::IteratorType::reduction}));
  EXPECT_EQ(str(reduce.getIndexingMapsArray()[1]), "(d0, d1, d2) -> (d1)");
}

TEST_F(LinalgFixture, ElementwiseAndContractCategoryOps) {
  Value x = tensor({4, 2}), y = tensor({2, 4}), out = tensor({2, 4});
  AffineMap id = AffineMap::getMultiDimIdentityMap(2, &context);
  // The loops run over 2x4 as in `out`. Reading `x` as (d1, d0) fits its 4x2 shape, so the
  // transpose is folded into the map.
  AffineMap swap = AffineMap::get(
      2, 0, {builder.getAffineDimExpr(1), builder.getAffineDimExpr(0)},
      &context);
  auto add = builder.create<ElementwiseOp>(
      loc, ValueRange{x, y}, ValueRange{out},
      ArrayRef<NamedAttribute>{
          builder.getNamedAttr(
              "kind", ElementwiseKindAttr::get(&context, ElementwiseKind::add)),
          builder.getNamedAttr("indexing_maps",
                               builder.getAffineMapArrayAttr({swap, id, id}))});
  ASSERT_TRUE(succeeded(verify(add)));
  EXPECT_EQ(add.getKind(), ElementwiseKind::add);
  EXPECT_EQ(bodyOps(add), "arith.addf,linalg.yield");
  // Arity follows the kind: exp takes one input.
  auto badExp = builder.create<ElementwiseOp>(
      loc, ValueRange{y, y}, ValueRange{out},
      ArrayRef<NamedAttribute>{builder.getNamedAttr(
          "kind", ElementwiseKindAttr::get(&context, ElementwiseKind::exp))});
  EXPECT_TRUE(failed(verify(badExp)));

  Value a = tensor({2, 3}), b = tensor({3, 4});
  AffineExpr m = builder.getAffineDimExpr(0), n = builder.getAffineDimExpr(1),
             k = builder.getAffineDimExpr(2);
  // With m = 2, n = 4 and k = 3 the maps read a 2x3 and a 3x4 operand and write 2x4, a matrix
  // product. No iterator types are passed: k is missing from the output map and so becomes the
  // reduction.
  auto contract = builder.create<ContractOp>(
      loc, ValueRange{a, b}, ValueRange{out},
      ArrayRef<NamedAttribute>{builder.getNamedAttr(
          "indexing_maps", builder.getAffineMapArrayAttr(
                               {AffineMap::get(3, 0, {m, k}, &context),
                                AffineMap::get(3, 0, {k, n}, &context),
                                AffineMap::get(3, 0, {m, n}, &context)}))});
  ASSERT_TRUE(succeeded(verify(contract)));
  EXPECT_EQ(contract.getIteratorTypesArray(),
            (SmallVector<utils::IteratorType>{utils::IteratorType::parallel,
                                              utils::IteratorType::parallel,
                                              utils::IteratorType::reduction}));
  EXPECT_EQ(bodyOps(contract), "arith.mulf,arith.addf,linalg.yield");
}

TEST_F(LinalgFixture, EnumAttributesHaveTheirFixedValues) {
  EXPECT_EQ(static_cast<int>(ElementwiseKind::log2), 24);
  EXPECT_EQ(static_cast<int>(ElementwiseKind::add), 25);
  EXPECT_EQ(static_cast<int>(ElementwiseKind::select), 35);
  // The highest value checked above is 35, which agrees with 36 entries counted from 0. Adding or
  // reordering kinds means updating these numbers together.
  EXPECT_EQ(EnumTable<ElementwiseKindEnum>::size(), 36u);
  EXPECT_EQ(getElementwiseArity(ElementwiseKind::erf), 1u);
  EXPECT_EQ(getElementwiseArity(ElementwiseKind::powf), 2u);
  EXPECT_EQ(getElementwiseArity(ElementwiseKind::select), 3u);
  EXPECT_EQ(stringifyTypeFn(TypeFn::cast_unsigned), "cast_unsigned");
  EXPECT_EQ(utils::symbolizeIteratorType("reduction"),
            utils::IteratorType::reduction);
  EXPECT_EQ(getFmrFromWinogradConv2DFmr(WinogradConv2DFmr::F4x3),
            (std::pair<int64_t, int64_t>{4, 3}));
}
