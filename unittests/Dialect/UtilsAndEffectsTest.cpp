//===- UtilsAndEffectsTest.cpp - Arith utilities and memory effects ------===//
//
// The neutral elements of the combiners, the OpFoldResult helpers and scalar
// conversion; the effect queries that decide which ops a driver may erase.
//
//===----------------------------------------------------------------------===//
#include "Fixture.h"

#include <norv/Dialect/Arith/Utils.h>
#include <norv/Interfaces/SideEffectInterfaces.h>

using namespace norv;
using namespace norv::test;
using wexo::APFloat;

namespace {

using UtilsTest = DialectFixture;

// Builds ops directly in the fixture's module and asks the arith utilities and the effect queries
// about them, without parsing text or running a pass. Block arguments stand for values that are
// unknown, and constants for values that the helpers can see through. The utility tests compare
// returned attributes, values or the kind of op that was created. The effect tests check what
// decides whether an unused op may be erased, including the difference between having no effects
// and being pure.
TEST_F(UtilsTest, NeutralElementOfEachCombiner) {
  using namespace arith;
  Type i8 = b.getI8Type(), f32 = b.getF32Type();
  Value xi = opaque(i8), xf = opaque(f32);
  // Maps both a missing element and a null attribute to nullopt. Integers are read sign-extended,
  // so an i8 with all bits set shows as -1.
  auto intNeutral = [&](Operation *op) -> std::optional<int64_t> {
    std::optional<TypedAttr> attr = getNeutralElement(op);
    if (!attr || !*attr)
      return std::nullopt;
    return wexo::cast<IntegerAttr>(*attr).getValue().getSExtValue();
  };
  EXPECT_EQ(intNeutral(b.create<AddIOp>(loc, xi, xi)), 0);
  EXPECT_EQ(intNeutral(b.create<OrIOp>(loc, xi, xi)), 0);
  EXPECT_EQ(intNeutral(b.create<XOrIOp>(loc, xi, xi)), 0);
  EXPECT_EQ(intNeutral(b.create<MulIOp>(loc, xi, xi)), 1);
  // All ones is neutral for a bitwise and, since x & 0xFF is x for an i8.
  EXPECT_EQ(intNeutral(b.create<AndIOp>(loc, xi, xi)), -1);
  // The neutral element of a maximum is the smallest value of the type, and that of a minimum the
  // largest. For a signed i8 these are -128 and 127.
  EXPECT_EQ(intNeutral(b.create<MaxSIOp>(loc, xi, xi)), -128);
  EXPECT_EQ(intNeutral(b.create<MinSIOp>(loc, xi, xi)), 127);
  EXPECT_EQ(intNeutral(b.create<MaxUIOp>(loc, xi, xi)), 0);
  // The largest unsigned i8 is 255, which has the same bits as -1 and is read as -1 by the helper.
  EXPECT_EQ(intNeutral(b.create<MinUIOp>(loc, xi, xi)), -1);
  // Subtracting zero leaves x, but 0 - x does not, so zero is not neutral on both sides and no
  // element is reported. Division has the same problem with one.
  EXPECT_EQ(getNeutralElement(b.create<SubIOp>(loc, xi, xi)), std::nullopt);
  EXPECT_EQ(getNeutralElement(b.create<DivFOp>(loc, xf, xf)), std::nullopt);

  // Dereferences the result unchecked, so it may be called just for combiners that do have a
  // neutral element.
  auto floatNeutral = [&](Operation *op) {
    return wexo::cast<FloatAttr>(*getNeutralElement(op)).getValue();
  };
  // Negative zero is needed here: -0.0 + +0.0 gives +0.0, so positive zero would change an x of
  // -0.0.
  EXPECT_TRUE(floatNeutral(b.create<AddFOp>(loc, xf, xf)).isNegZero());
  EXPECT_TRUE(floatNeutral(b.create<MulFOp>(loc, xf, xf)).isExactlyValue(1));
  EXPECT_TRUE(floatNeutral(b.create<MaximumFOp>(loc, xf, xf)).isNegInfinity());
  EXPECT_TRUE(floatNeutral(b.create<MinimumFOp>(loc, xf, xf)).isPosInfinity());
  // maxnum and minnum return the other operand when one is NaN, so NaN leaves x alone. maximum and
  // minimum propagate NaN and therefore need an infinity instead.
  EXPECT_TRUE(floatNeutral(b.create<MaxNumFOp>(loc, xf, xf)).isNaN());
  EXPECT_TRUE(floatNeutral(b.create<MinNumFOp>(loc, xf, xf)).isNaN());

  // Every neutral element really is one: folding op(x, e) gives x back.
  auto checkNeutral = [&](Operation *op) {
    Value e = constant(*getNeutralElement(op));
    // Rebuilds the op from its name, so one lambda serves all the op classes. The first operand is
    // kept and the second becomes the neutral constant.
    OperationState state(loc, op->getName().getStringRef());
    state.addOperands({op->getOperand(0), e});
    state.addTypes(op->getResult(0).getType());
    Operation *probe = b.create(state);
    SmallVector<Value> folded;
    EXPECT_TRUE(succeeded(b.tryFold(probe, folded)))
        << op->getName().getStringRef().str();
    // The fold must yield the very value x, not an equal copy. Any other number of results is
    // turned into a null value, which fails the comparison.
    EXPECT_EQ(folded.size() == 1 ? folded[0] : Value(), op->getOperand(0))
        << op->getName().getStringRef().str();
  };
  // The calls to getOperation give the list one element type; a braced list of different op
  // classes would not compile in this loop.
  for (Operation *op : {b.create<AddIOp>(loc, xi, xi).getOperation(),
                        b.create<MulIOp>(loc, xi, xi).getOperation(),
                        b.create<AndIOp>(loc, xi, xi).getOperation(),
                        b.create<MaxSIOp>(loc, xi, xi).getOperation(),
                        b.create<MinUIOp>(loc, xi, xi).getOperation(),
                        b.create<AddFOp>(loc, xf, xf).getOperation(),
                        b.create<MaximumFOp>(loc, xf, xf).getOperation(),
                        b.create<MaxNumFOp>(loc, xf, xf).getOperation()})
    checkNeutral(op);

  // A tensor combiner gets a splat; a dynamic one a null attribute.
  auto tensor = RankedTensorType::get({4}, f32);
  Value t = opaque(tensor);
  std::optional<TypedAttr> splat =
      getNeutralElement(b.create<MulFOp>(loc, t, t));
  ASSERT_TRUE(splat && *splat);
  EXPECT_EQ(splat->getType(), Type(tensor));
  Value dyn = opaque(RankedTensorType::get({ShapedType::kDynamic}, f32));
  std::optional<TypedAttr> none =
      getNeutralElement(b.create<MulFOp>(loc, dyn, dyn));
  // The outer optional is set because multiplication has a neutral element, but the inner
  // attribute is null because a splat needs a static shape. Callers have to test both levels.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);
}

// An OpFoldResult holds either an attribute or a value. These helpers must treat a constant the
// same in both forms and must not claim anything about an unknown value such as x.
TEST_F(UtilsTest, OpFoldResultHelpers) {
  Type idx = b.getIndexType();
  Value c4 = b.create<arith::ConstantIndexOp>(loc, 4);
  Value x = opaque(idx);
  auto tensorType = RankedTensorType::get({2}, b.getI32Type());
  // One element is given for a shape of two, which makes the attribute a splat, so the tensor can
  // be read as the single integer -3.
  Value splat =
      constant(DenseElementsAttr::get(tensorType, ArrayRef<int64_t>{-3}));

  EXPECT_EQ(getConstantIntValue(c4), 4);
  EXPECT_EQ(getConstantIntValue(b.getIndexAttr(-2)), -2);
  EXPECT_EQ(getConstantIntValue(splat), -3);
  EXPECT_EQ(getConstantIntValue(x), std::nullopt);
  EXPECT_EQ(getAsOpFoldResult(c4), OpFoldResult(b.getIndexAttr(4)));
  EXPECT_EQ(getAsOpFoldResult(x), OpFoldResult(x));
  EXPECT_TRUE(isZeroInteger(b.getIndexAttr(0)));
  EXPECT_FALSE(isZeroInteger(x));
  EXPECT_TRUE(isZeroIntegerOrFloat(floatConst(b.getF32Type(), -0.0)));
  EXPECT_TRUE(isEqualConstantIntOrValue(c4, b.getIndexAttr(4)));
  // x has no known constant, but it is the same value on both sides and so equal to itself.
  // Against c4 on the next line nothing can be proved, and the answer is false.
  EXPECT_TRUE(isEqualConstantIntOrValue(x, x));
  EXPECT_FALSE(isEqualConstantIntOrValue(x, c4));
  EXPECT_TRUE(areAllConstantIntValue(
      {b.getIndexAttr(1),
       OpFoldResult(b.create<arith::ConstantIndexOp>(loc, 1))},
      1));

  SmallVector<OpFoldResult> mixed = {b.getIndexAttr(2), x, b.getIndexAttr(8)};
  // Known sizes go into the static list, and unknown ones leave a kDynamic marker there while the
  // value moves to the dynamic list. Here {2, x, 8} becomes {2, kDynamic, 8} and {x}. Going back
  // takes the next dynamic value at each marker, so the order of both lists matters.
  auto [statics, dynamics] = decomposeMixedValues(mixed);
  EXPECT_EQ(statics, (SmallVector<int64_t>{2, ShapedType::kDynamic, 8}));
  ASSERT_EQ(dynamics.size(), 1u);
  EXPECT_EQ(dynamics[0], x);
  EXPECT_EQ(getMixedValues(statics, dynamics, b), mixed);

  Value made = getValueOrCreateConstantIndexOp(b, loc, b.getIndexAttr(7));
  auto madeOp = made.getDefiningOp<arith::ConstantIndexOp>();
  ASSERT_TRUE(madeOp);
  EXPECT_EQ(madeOp.value(), 7);
  // A result that is already a value comes back as it is, with no new op.
  EXPECT_EQ(getValueOrCreateConstantIndexOp(b, loc, x), x);
}

TEST_F(UtilsTest, ConvertScalarPicksTheCast) {
  Type i8 = b.getI8Type(), i32 = b.getI32Type(), f16 = b.getF16Type(),
       f32 = b.getF32Type(), idx = b.getIndexType();
  // Reads the name of the defining op, so it cannot be used where the conversion returns its
  // input: a block argument has no defining op. The case of equal types is therefore checked
  // separately below.
  auto kind = [&](Value v, Type to, bool isUnsigned) {
    Value r = convertScalarToDtype(b, loc, v, to, isUnsigned);
    return r.getDefiningOp()->getName().getStringRef().str();
  };
  Value xi8 = opaque(i8), xf32 = opaque(f32), xidx = opaque(idx);
  // The flag picks between sign and zero extension: the i8 bits 0xFF become -1 when signed and 255
  // when unsigned.
  EXPECT_EQ(kind(xi8, i32, false), "arith.extsi");
  EXPECT_EQ(kind(xi8, i32, true), "arith.extui");
  EXPECT_EQ(kind(opaque(i32), i8, false), "arith.trunci");
  EXPECT_EQ(kind(xi8, f32, false), "arith.sitofp");
  EXPECT_EQ(kind(xi8, f32, true), "arith.uitofp");
  EXPECT_EQ(kind(xf32, i32, false), "arith.fptosi");
  EXPECT_EQ(kind(xf32, f16, false), "arith.truncf");
  EXPECT_EQ(kind(opaque(f16), f32, false), "arith.extf");
  EXPECT_EQ(kind(xidx, i32, false), "arith.index_cast");
  EXPECT_EQ(convertScalarToDtype(b, loc, xi8, i8), xi8);
  Value toComplex =
      convertScalarToDtype(b, loc, xf32, ComplexType::get(f32), false);
  EXPECT_TRUE(toComplex.getDefiningOp<complex::CreateOp>());
}

// The same builder call must create an integer or a float op depending on the operand type.
TEST_F(UtilsTest, ArithBuilderPicksIntOrFloat) {
  arith::ArithBuilder ab(b, loc);
  Value i = opaque(b.getI32Type()), f = opaque(b.getF32Type());
  EXPECT_TRUE(ab.add(i, i).getDefiningOp<arith::AddIOp>());
  EXPECT_TRUE(ab.add(f, f).getDefiningOp<arith::AddFOp>());
  EXPECT_TRUE(ab.mul(f, f).getDefiningOp<arith::MulFOp>());
  auto slt = ab.slt(i, i).getDefiningOp<arith::CmpIOp>();
  ASSERT_TRUE(slt);
  EXPECT_EQ(slt.getPredicate(), arith::CmpIPredicate::slt);
  // The float form of sgt is the ordered comparison, which is false when either operand is NaN.
  auto ogt = ab.sgt(f, f).getDefiningOp<arith::CmpFOp>();
  ASSERT_TRUE(ogt);
  EXPECT_EQ(ogt.getPredicate(), arith::CmpFPredicate::OGT);
}

using EffectsTest = DialectFixture;

TEST_F(EffectsTest, DeadnessFollowsDeclaredEffects) {
  Type i32 = b.getI32Type(), i1 = b.getI1Type();
  Value x = opaque(i32);
  auto add = b.create<arith::AddIOp>(loc, x, x);
  auto div = b.create<arith::DivSIOp>(loc, x, x);
  // Gives add a use, so that being dead now and being dead once unused can be told apart below.
  auto user = b.create<arith::MulIOp>(loc, add, add);
  auto assertOp = b.create<cf::AssertOp>(loc, opaque(i1), "msg");
  auto barrier = b.create<gpu::BarrierOp>(loc);
  auto poison = b.create<ub::PoisonOp>(loc, i32);

  EXPECT_TRUE(isMemoryEffectFree(add));
  EXPECT_TRUE(isPure(add));
  // Division may trap: no effects, but not speculatable.
  EXPECT_TRUE(isMemoryEffectFree(div));
  EXPECT_FALSE(isPure(div));
  EXPECT_TRUE(isOpTriviallyDead(div));
  EXPECT_FALSE(isOpTriviallyDead(add)); // used by `user`
  // This query ignores the uses of the op and looks at its effects, which is why it differs from
  // the line above.
  EXPECT_TRUE(wouldOpBeTriviallyDead(add));
  EXPECT_TRUE(isOpTriviallyDead(user));
  EXPECT_TRUE(isOpTriviallyDead(poison));
  EXPECT_FALSE(isMemoryEffectFree(assertOp));
  EXPECT_FALSE(wouldOpBeTriviallyDead(assertOp));
  EXPECT_FALSE(wouldOpBeTriviallyDead(barrier));
  auto effects = getEffectsRecursively(barrier);
  ASSERT_TRUE(effects);
  EXPECT_EQ(effects->size(), 2u);

  // The context has to accept unregistered ops before one is created. Such an op declares nothing
  // about its effects, so the queries must assume the worst.
  ctx.allowUnregisteredDialects();
  OperationState state(loc, "test.unknown");
  Operation *unknown = b.create(state);
  EXPECT_FALSE(isMemoryEffectFree(unknown));
  EXPECT_FALSE(wouldOpBeTriviallyDead(unknown));
  // An empty optional means that the effects are unknown, which is not the same as an empty list
  // of effects.
  EXPECT_FALSE(getEffectsRecursively(unknown));
}

// The cast interface is looked up on a plain operation, and its answer depends on direction: extsi
// may widen i8 to i32 but not go from i32 to i8. An addition does not offer the interface at all.
TEST_F(EffectsTest, CastInterfaceOnArithCasts) {
  Value x = opaque(b.getI8Type());
  Operation *ext = b.create<arith::ExtSIOp>(loc, b.getI32Type(), x);
  auto cast = wexo::dyn_cast<CastOpInterface>(ext);
  ASSERT_TRUE(cast);
  EXPECT_TRUE(cast.areCastCompatible(TypeRange(b.getI8Type()),
                                     TypeRange(b.getI32Type())));
  EXPECT_FALSE(cast.areCastCompatible(TypeRange(b.getI32Type()),
                                      TypeRange(b.getI8Type())));
  EXPECT_FALSE(wexo::isa<CastOpInterface>(
      b.create<arith::AddIOp>(loc, x, x).getOperation()));
}

} // namespace
