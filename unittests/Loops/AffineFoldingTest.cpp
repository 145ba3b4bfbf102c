//===- AffineFoldingTest.cpp - Composition and folding of affine maps -----===//
#include "Fixture.h"

using namespace norv;
using namespace norv::test;

namespace {

using AffineFoldingTest = LoopsFixture;

/// The constant an OpFoldResult holds, or nullopt for a value.
std::optional<int64_t> constOf(OpFoldResult ofr) {
  if (!ofr.dyn_cast<Attribute>())
    return std::nullopt;
  return getConstantIntValue(ofr);
}

TEST_F(AffineFoldingTest, ConstantOperandsFoldToAttributes) {
  AffineExpr d0 = builder.getAffineDimExpr(0), d1 = builder.getAffineDimExpr(1);
  AffineExpr s0 = builder.getAffineSymbolExpr(0);
  struct Case {
    const char *name;
    AffineExpr expr;
    SmallVector<OpFoldResult> operands;
    int64_t expected;
  };
  Case cases[] = {
      {"16 mod 8", d0 % s0, {attr(16), attr(8)}, 0},
      {"10 ceildiv 5", d0.ceilDiv(5), {attr(10)}, 2},
      {"-7 floordiv 2", d0.floorDiv(2), {attr(-7)}, -4},
      {"-7 ceildiv 2", d0.ceilDiv(2), {attr(-7)}, -3},
      {"-7 mod 5", d0 % 5, {attr(-7)}, 3},
      {"0 + 5 * 2 - 10", d0 + d1 * s0 - 10, {attr(0), attr(5), attr(2)}, 0},
      {"0 + 5 * 3 - 12", d0 + d1 * s0 - 12, {attr(0), attr(5), attr(3)}, 3},
      // Constant values (not attributes) fold the same way.
      {"value 6 * 7", d0 * s0, {cst(6), cst(7)}, 42},
  };
  for (const Case &c : cases) {
    OpFoldResult r =
        affine::makeComposedFoldedAffineApply(builder, loc, c.expr, c.operands);
    EXPECT_EQ(constOf(r), std::optional<int64_t>(c.expected)) << c.name;
  }
}

TEST_F(AffineFoldingTest, CompositionThroughChainsOfApplies) {
  AffineExpr d0 = builder.getAffineDimExpr(0);
  AffineExpr s0 = builder.getAffineSymbolExpr(0);
  Value x = arg(0);

  // (s0 - 1) + 1 is s0 itself, not an op.
  OpFoldResult minusOne =
      affine::makeComposedFoldedAffineApply(builder, loc, s0 - 1, {x});
  ASSERT_TRUE(minusOne.dyn_cast<Value>());
  OpFoldResult back =
      affine::makeComposedFoldedAffineApply(builder, loc, d0 + 1, {minusOne});
  EXPECT_EQ(back.dyn_cast<Value>(), x);

  // ((x * 4) + 3) floordiv 4 == x through two producers.
  OpFoldResult times4 =
      affine::makeComposedFoldedAffineApply(builder, loc, d0 * 4, {x});
  OpFoldResult plus3 =
      affine::makeComposedFoldedAffineApply(builder, loc, d0 + 3, {times4});
  EXPECT_EQ(affine::makeComposedFoldedAffineApply(builder, loc, d0.floorDiv(4),
                                                  {plus3})
                .dyn_cast<Value>(),
            x);
  // The unfolded form still builds one op, on the original operand.
  affine::AffineApplyOp apply = affine::makeComposedAffineApply(
      builder, loc, d0.floorDiv(4) + d0 % 4, {plus3});
  EXPECT_EQ(str(apply.getMap()), "(d0) -> (d0 + 3)");
  ASSERT_EQ(apply->getNumOperands(), 1u);
  EXPECT_EQ(apply->getOperand(0), x);

  // A dynamic operand stays a value: `x floordiv 8`.
  OpFoldResult dyn =
      affine::makeComposedFoldedAffineApply(builder, loc, d0.floorDiv(8), {x});
  auto dynOp = dyn.dyn_cast<Value>().getDefiningOp<affine::AffineApplyOp>();
  ASSERT_TRUE(dynOp);
  EXPECT_EQ(str(dynOp.getMap()), "(d0) -> (d0 floordiv 8)");

  // Repeated operands are merged: x + x over (x, x) is 2 * x of one operand.
  affine::AffineApplyOp twice = affine::makeComposedAffineApply(
      builder, loc, d0 + builder.getAffineDimExpr(1), {x, x});
  EXPECT_EQ(str(twice.getMap()), "(d0) -> (d0 * 2)");
  EXPECT_EQ(twice->getNumOperands(), 1u);
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(AffineFoldingTest, ForwardingMapsComposeLikeAnyOther) {
  AffineExpr d0 = builder.getAffineDimExpr(0);
  AffineExpr s0 = builder.getAffineSymbolExpr(0);
  AffineMap second = AffineMap::get(2, 0, builder.getAffineDimExpr(1));
  AffineMap sym = AffineMap::get(0, 1, s0);
  Value x = arg(0), y = arg(1);
  size_t before = body()->getOperations().size();
  // A plain value comes back as it is, with no op.
  EXPECT_EQ(affine::makeComposedFoldedAffineApply(builder, loc, second, {x, y})
                .dyn_cast<Value>(),
            y);
  // A constant of any integer type comes back as an index attribute.
  OpFoldResult seven = affine::makeComposedFoldedAffineApply(
      builder, loc, sym, {OpFoldResult(builder.getI64IntegerAttr(7))});
  EXPECT_EQ(seven.dyn_cast<Attribute>(), builder.getIndexAttr(7));
  EXPECT_EQ(body()->getOperations().size(), before);
  // A producer apply is composed through: the result reads x, not the
  // producer.
  Value times4 = builder.create<affine::AffineApplyOp>(
      loc, AffineMap::get(1, 0, d0 * 4), ValueRange{x});
  auto composed =
      affine::makeComposedFoldedAffineApply(builder, loc, sym, {times4})
          .dyn_cast<Value>()
          .getDefiningOp<affine::AffineApplyOp>();
  ASSERT_TRUE(composed);
  EXPECT_EQ(composed->getOperand(0), x);
  // A min producer is composed only when asked to and its results agree.
  auto minOp = builder.create<affine::AffineMinOp>(
      loc, AffineMap::get(1, 0, {d0, d0}, &context), ValueRange{x});
  EXPECT_EQ(affine::makeComposedFoldedAffineApply(builder, loc, sym,
                                                  {OpFoldResult(minOp)})
                .dyn_cast<Value>(),
            minOp.getResult());
  EXPECT_EQ(affine::makeComposedFoldedAffineApply(builder, loc, sym,
                                                  {OpFoldResult(minOp)},
                                                  /*composeAffineMin=*/true)
                .dyn_cast<Value>(),
            x);
}

TEST_F(AffineFoldingTest, DivisionByZeroIsNeverEvaluated) {
  AffineExpr s0 = builder.getAffineSymbolExpr(0);
  AffineExpr s1 = builder.getAffineSymbolExpr(1);
  OpFoldResult r = affine::makeComposedFoldedAffineApply(
      builder, loc, AffineMap::get(0, 2, s0.floorDiv(s1)), {attr(16), attr(0)});
  EXPECT_TRUE(r.dyn_cast<Value>());
  OpFoldResult m = affine::makeComposedFoldedAffineApply(
      builder, loc, AffineMap::get(0, 2, s0 % s1), {arg(0), attr(0)});
  EXPECT_TRUE(m.dyn_cast<Value>());
}

TEST_F(AffineFoldingTest, MinAndMaxDropDominatedResults) {
  AffineExpr d0 = builder.getAffineDimExpr(0), d1 = builder.getAffineDimExpr(1);
  AffineMap pair = AffineMap::get(2, 0, {d0, d1}, &context);
  Value x = arg(0);

  // min(12, 0 + 10) = 10.
  OpFoldResult sum = affine::makeComposedFoldedAffineApply(
      builder, loc, d0 + d1, {attr(0), attr(10)});
  EXPECT_EQ(constOf(affine::makeComposedFoldedAffineMin(builder, loc, pair,
                                                        {attr(12), sum})),
            10);
  // min(16, 30 - 16) = 14 through a producer apply.
  OpFoldResult rest = affine::makeComposedFoldedAffineApply(
      builder, loc, d0 - d1, {attr(30), attr(16)});
  EXPECT_EQ(constOf(affine::makeComposedFoldedAffineMin(builder, loc, pair,
                                                        {attr(16), rest})),
            14);
  // max(x, x + 2) = x + 2 (one result left: an apply, not a max).
  OpFoldResult mx = affine::makeComposedFoldedAffineMax(
      builder, loc, AffineMap::get(1, 0, {d0, d0 + 2}, &context), {x});
  auto mxOp = mx.dyn_cast<Value>().getDefiningOp<affine::AffineApplyOp>();
  ASSERT_TRUE(mxOp);
  EXPECT_EQ(str(mxOp.getMap()), "(d0) -> (d0 + 2)");
  // min(x, x + 2, 8, 9) keeps x and 8.
  OpFoldResult mn = affine::makeComposedFoldedAffineMin(
      builder, loc,
      AffineMap::get(1, 0,
                     {d0, d0 + 2, builder.getAffineConstantExpr(8),
                      builder.getAffineConstantExpr(9)},
                     &context),
      {x});
  auto mnOp = mn.dyn_cast<Value>().getDefiningOp<affine::AffineMinOp>();
  ASSERT_TRUE(mnOp);
  EXPECT_EQ(str(mnOp.getMap()), "(d0) -> (d0, 8)");
  // A single bare result folds to the operand.
  EXPECT_EQ(affine::makeComposedFoldedAffineMin(
                builder, loc, AffineMap::get(1, 0, {d0, d0 + 1}, &context), {x})
                .dyn_cast<Value>(),
            x);
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(AffineFoldingTest, MultiResultApplyFoldsPerResult) {
  AffineExpr d0 = builder.getAffineDimExpr(0), d1 = builder.getAffineDimExpr(1);
  AffineMap map = AffineMap::get(2, 0, {d0 * 2, d1 + d0, d1}, &context);
  SmallVector<OpFoldResult> r =
      affine::makeComposedFoldedMultiResultAffineApply(builder, loc, map,
                                                       {attr(3), arg(1)});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(constOf(r[0]), 6);
  auto op = r[1].dyn_cast<Value>().getDefiningOp<affine::AffineApplyOp>();
  ASSERT_TRUE(op);
  EXPECT_EQ(str(op.getMap()), "(d0) -> (d0 + 3)");
  EXPECT_EQ(r[2].dyn_cast<Value>(), arg(1));
}

TEST_F(AffineFoldingTest, CanonicalizeMapAndOperands) {
  AffineExpr d0 = builder.getAffineDimExpr(0), d1 = builder.getAffineDimExpr(1),
             d2 = builder.getAffineDimExpr(2);
  AffineExpr s0 = builder.getAffineSymbolExpr(0);
  Value x = arg(0), y = arg(1);
  // Duplicates merged, constants folded, unused operands dropped.
  AffineMap map = AffineMap::get(3, 1, {d0 + d2 + s0}, &context);
  SmallVector<Value> operands = {x, y, x, cst(4)};
  affine::canonicalizeMapAndOperands(&map, &operands);
  EXPECT_EQ(str(map), "(d0) -> (d0 * 2 + 4)");
  ASSERT_EQ(operands.size(), 1u);
  EXPECT_EQ(operands[0], x);
  // A projection keeps only the chosen operand.
  AffineMap proj = AffineMap::get(3, 0, {d1}, &context);
  SmallVector<Value> projOperands = {x, y, arg(2)};
  affine::canonicalizeMapAndOperands(&proj, &projOperands);
  EXPECT_EQ(str(proj), "(d0) -> (d0)");
  ASSERT_EQ(projOperands.size(), 1u);
  EXPECT_EQ(projOperands[0], y);
}

TEST_F(AffineFoldingTest, ComposeAffineMinOnlyWhenAllResultsAgree) {
  AffineExpr d0 = builder.getAffineDimExpr(0);
  Value x = arg(0);
  auto minOp = builder.create<affine::AffineMinOp>(
      loc,
      AffineMap::get(1, 0, {d0, builder.getAffineConstantExpr(4)}, &context),
      ValueRange{x});
  // (m - m) does not depend on which result the min takes.
  OpFoldResult zero = affine::makeComposedFoldedAffineApply(
      builder, loc, d0 * 0 + (d0 % 1), {OpFoldResult(minOp.getResult())},
      /*composeAffineMin=*/true);
  EXPECT_EQ(constOf(zero), 0);
  // m + 1 does: it stays on the min.
  OpFoldResult plus = affine::makeComposedFoldedAffineApply(
      builder, loc, d0 + 1, {OpFoldResult(minOp.getResult())},
      /*composeAffineMin=*/true);
  auto plusOp = plus.dyn_cast<Value>().getDefiningOp<affine::AffineApplyOp>();
  ASSERT_TRUE(plusOp);
  EXPECT_EQ(plusOp->getOperand(0), minOp.getResult());
}

TEST_F(AffineFoldingTest, SharedProducersComposeOnce) {
  // Each apply reads the previous one twice: composed as a tree the map
  // would have 2^40 dims; merged as it composes it keeps one.
  AffineExpr d0 = builder.getAffineDimExpr(0), d1 = builder.getAffineDimExpr(1);
  Value x = arg(0);
  Value current = x;
  for (int i = 0; i < 40; ++i)
    current = builder.create<affine::AffineApplyOp>(
        loc, AffineMap::get(2, 0, d0 + d1 + 1), ValueRange{current, current});
  affine::AffineApplyOp composed =
      affine::makeComposedAffineApply(builder, loc, d0, {current});
  ASSERT_EQ(composed->getNumOperands(), 1u);
  EXPECT_EQ(composed->getOperand(0), x);
  EXPECT_EQ(composed.getMap().getNumDims(), 1u);
}

TEST_F(AffineFoldingTest, SymbolProducersStaySymbols) {
  // `d0 * s0` with s0 = (k ceildiv 7) and d0 = k: the product must stay
  // affine in its dims, so k becomes a symbol everywhere.
  AffineExpr d0 = builder.getAffineDimExpr(0), d1 = builder.getAffineDimExpr(1);
  AffineExpr s0 = builder.getAffineSymbolExpr(0);
  Value k = arg(0), id = arg(1);
  OpFoldResult piece =
      affine::makeComposedFoldedAffineApply(builder, loc, d0.ceilDiv(7), {k});
  OpFoldResult offset = affine::makeComposedFoldedAffineApply(
      builder, loc, d0 * s0, {OpFoldResult(id), piece});
  OpFoldResult size = affine::makeComposedFoldedAffineMin(
      builder, loc, AffineMap::get(2, 0, {d0 - d1, d0.ceilDiv(7)}, &context),
      {OpFoldResult(k), offset});
  auto minOp = size.dyn_cast<Value>().getDefiningOp<affine::AffineMinOp>();
  ASSERT_TRUE(minOp);
  EXPECT_TRUE(succeeded(verify(minOp.getOperation())));
  EXPECT_EQ(str(minOp.getMap()),
            "(d0)[s0] -> (d0 * (s0 ceildiv 7) * -1 + s0, s0 ceildiv 7)");
}

TEST_F(AffineFoldingTest, DivModAndExpansionOfNegativeValues) {
  affine::DivModValue five = affine::getDivMod(builder, loc, cst(5), cst(8));
  EXPECT_EQ(getConstantIntValue(five.quotient), 0);
  EXPECT_EQ(getConstantIntValue(five.remainder), 5);
  affine::DivModValue ten = affine::getDivMod(builder, loc, cst(10), cst(8));
  EXPECT_EQ(getConstantIntValue(ten.quotient), 1);
  EXPECT_EQ(getConstantIntValue(ten.remainder), 2);
  affine::DivModValue dyn = affine::getDivMod(builder, loc, arg(0), cst(8));
  EXPECT_TRUE(dyn.quotient.getDefiningOp<affine::AffineApplyOp>());

  // Expansion into arith ops with constant operands folds to the affine
  // semantics: floor division and a remainder with the divisor's sign.
  AffineExpr d0 = builder.getAffineDimExpr(0);
  AffineExpr s0 = builder.getAffineSymbolExpr(0);
  struct Case {
    AffineExpr expr;
    int64_t lhs, rhs, expected;
  };
  Case cases[] = {
      {d0.floorDiv(s0), -7, 2, -4}, {d0.ceilDiv(s0), -7, 2, -3},
      {d0 % s0, -7, 5, 3},          {d0 % s0, 7, -5, -3},
      {d0 % s0, -10, 5, 0},         {d0 * s0 + 3, -2, 4, -5},
  };
  for (const Case &c : cases) {
    Value v = affine::expandAffineExpr(
        builder, loc, c.expr, ValueRange{cst(c.lhs)}, ValueRange{cst(c.rhs)});
    EXPECT_EQ(getConstantIntValue(v), c.expected) << c.lhs << " op " << c.rhs;
  }
  // On values it builds ops; a missing operand gives null.
  EXPECT_TRUE(
      affine::expandAffineExpr(builder, loc, d0 % 4, ValueRange{arg(0)}, {}));
  EXPECT_FALSE(
      affine::expandAffineExpr(builder, loc, s0, ValueRange{arg(0)}, {}));
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(AffineFoldingTest, OpFoldersAndCanonicalization) {
  AffineExpr d0 = builder.getAffineDimExpr(0), d1 = builder.getAffineDimExpr(1);
  Value x = arg(0);
  // apply(d0 - 1)(x) -> apply(d0 + 1) -> min(that, that + 3): canonicalizes
  // to x itself.
  auto a = builder.create<affine::AffineApplyOp>(
      loc, AffineMap::get(1, 0, d0 - 1), ValueRange{x});
  auto b = builder.create<affine::AffineApplyOp>(
      loc, AffineMap::get(1, 0, d0 + 1), ValueRange{a.getResult()});
  auto m = builder.create<affine::AffineMinOp>(
      loc, AffineMap::get(2, 0, {d0, d1 + 3}, &context),
      ValueRange{b.getResult(), b.getResult()});
  auto c = builder.create<affine::AffineApplyOp>(
      loc, AffineMap::get(2, 0, d0 + d1), ValueRange{cst(2), cst(5)});
  auto keep = builder.create<affine::AffineMaxOp>(
      loc, AffineMap::get(2, 0, {d0, d1}, &context),
      ValueRange{m.getResult(), c.getResult()});
  Operation *user = use(ValueRange{keep.getResult()});
  canonicalize();
  // max(x, 7) remains, over x and a constant folded into the map.
  auto max = user->getOperand(0).getDefiningOp<affine::AffineMaxOp>();
  ASSERT_TRUE(max);
  EXPECT_EQ(str(max.getMap()), "(d0) -> (d0, 7)");
  ASSERT_EQ(max->getNumOperands(), 1u);
  EXPECT_EQ(max->getOperand(0), x);
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(AffineFoldingTest, VerifierErrors) {
  AffineExpr d0 = builder.getAffineDimExpr(0);
  auto apply = builder.create<affine::AffineApplyOp>(
      loc, AffineMap::get(2, 0, d0), ValueRange{arg(0)});
  std::vector<std::string> errors =
      errorsOf([&] { EXPECT_TRUE(failed(verify(apply.getOperation()))); });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "'affine.apply' op map expects 2 operands (dims then symbols) but "
            "has 1");
  apply->erase();
  auto minOp = builder.create<affine::AffineMinOp>(
      loc, AffineMap::get(1, 0, {}, &context), ValueRange{arg(0)});
  errors = errorsOf([&] { EXPECT_TRUE(failed(verify(minOp.getOperation()))); });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "'affine.min' op map must have at least 1 result(s)");
  minOp->erase();
  // A product of two dims is not affine.
  AffineExpr d1 = builder.getAffineDimExpr(1);
  auto product = builder.create<affine::AffineApplyOp>(
      loc, AffineMap::get(2, 0, d0 * d1), ValueRange{arg(0), arg(1)});
  errors =
      errorsOf([&] { EXPECT_TRUE(failed(verify(product.getOperation()))); });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "'affine.apply' op map result d0 * d1 is not affine in its dims");
  product->erase();
}

} // namespace
