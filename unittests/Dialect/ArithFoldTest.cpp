//===- ArithFoldTest.cpp - Folders of the arith ops ----------------------===//
//
// Tables of constant folds per op family, checked bit-exactly: integer wrap,
// division by zero and overflow left unfolded, float rounding, NaN and
// signed-zero rules of the min/max ops, casts. Then the identities, which
// must hold for every value of the free operand.
//
//===----------------------------------------------------------------------===//
#include "Fixture.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace norv;
using namespace norv::test;
using wexo::APFloat;

namespace {

// The helpers are public because the case table names them as &ArithFoldTest::foldI8 from inside a
// test class derived from this one. Protected access would not allow a member pointer formed
// through the base class name.
class ArithFoldTest : public DialectFixture {
public:
  /// createOrFold of binary `OpT` on two i8 constants.
  template <typename OpT>
  std::optional<int64_t> foldI8(int64_t lhs, int64_t rhs) {
    // Constants are given as signed numbers, so -1 stands for the bit pattern 0xff, which the
    // unsigned ops treat as 255.
    Type i8 = b.getI8Type();
    Value v = b.createOrFold<OpT>(loc, intConst(i8, lhs), intConst(i8, rhs));
    // Results are read back as signed too, and an op that did not fold yields nullopt.
    return intOf(v);
  }
  // Returns the APFloat itself, so callers can check NaN, the sign of zero and exact bits, which a
  // plain float comparison cannot tell apart.
  template <typename OpT> std::optional<APFloat> foldF32(float lhs, float rhs) {
    Type f32 = b.getF32Type();
    Value v =
        b.createOrFold<OpT>(loc, floatConst(f32, lhs), floatConst(f32, rhs));
    return floatOf(v);
  }
  // Copying the bytes is the well-defined way to get at a float's bits. Comparing bits makes a
  // difference in the last place or in the sign of zero show up.
  static uint32_t bitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
  }
  // The cast keeps 32 bits, so this overload fits f32 values only.
  static uint32_t bitsOf(const APFloat &f) {
    return uint32_t(f.bitcastToAPInt().getZExtValue());
  }
};

using arith::AddIOp;

struct IntCase {
  const char *name;
  // Each instantiation of foldI8 has this same signature, so one table can hold cases for many
  // different ops.
  std::optional<int64_t> (ArithFoldTest::*fold)(int64_t, int64_t);
  int64_t lhs, rhs;
  std::optional<int64_t> expected; // nullopt: must stay unfolded
};

TEST_F(ArithFoldTest, IntegerConstantsWrapAndUndefinedCasesStay) {
  using namespace arith;
  // Expected values are signed i8 readings. For example, divui of -1 by 2 is 255 / 2 = 127, and
  // remui of -1 by 10 is 255 % 10 = 5. Dividing -7 by 2 gives -3.5, so divsi and ceildivsi yield
  // -3 and floordivsi yields -4. shli of 0x41 by 1 is 0x82, read as -126. The quotient -128 / -1
  // would be 128, which i8 cannot hold, and a shift by 8 or more has no defined result, so those
  // cases stay ops.
  const IntCase cases[] = {
      {"addi wraps", &ArithFoldTest::foldI8<AddIOp>, 127, 1, -128},
      {"subi wraps", &ArithFoldTest::foldI8<SubIOp>, -128, 1, 127},
      {"muli wraps", &ArithFoldTest::foldI8<MulIOp>, 16, 16, 0},
      {"muli sign", &ArithFoldTest::foldI8<MulIOp>, -3, 5, -15},
      {"divsi truncates", &ArithFoldTest::foldI8<DivSIOp>, -7, 2, -3},
      {"divsi by zero", &ArithFoldTest::foldI8<DivSIOp>, 7, 0, std::nullopt},
      {"divsi overflow", &ArithFoldTest::foldI8<DivSIOp>, -128, -1,
       std::nullopt},
      {"divui is unsigned", &ArithFoldTest::foldI8<DivUIOp>, -1, 2, 127},
      {"divui by zero", &ArithFoldTest::foldI8<DivUIOp>, 1, 0, std::nullopt},
      {"remsi sign of dividend", &ArithFoldTest::foldI8<RemSIOp>, -7, 2, -1},
      {"remsi by zero", &ArithFoldTest::foldI8<RemSIOp>, 7, 0, std::nullopt},
      {"remui", &ArithFoldTest::foldI8<RemUIOp>, -1, 10, 5},
      {"ceildivsi up", &ArithFoldTest::foldI8<CeilDivSIOp>, 7, 2, 4},
      {"ceildivsi negative", &ArithFoldTest::foldI8<CeilDivSIOp>, -7, 2, -3},
      {"ceildivsi both negative", &ArithFoldTest::foldI8<CeilDivSIOp>, -7, -2,
       4},
      {"ceildivsi exact", &ArithFoldTest::foldI8<CeilDivSIOp>, -8, 2, -4},
      {"ceildivsi by zero", &ArithFoldTest::foldI8<CeilDivSIOp>, 1, 0,
       std::nullopt},
      {"ceildivui", &ArithFoldTest::foldI8<CeilDivUIOp>, 10, 4, 3},
      {"floordivsi negative", &ArithFoldTest::foldI8<FloorDivSIOp>, -7, 2, -4},
      {"floordivsi positive", &ArithFoldTest::foldI8<FloorDivSIOp>, 7, 2, 3},
      {"floordivsi overflow", &ArithFoldTest::foldI8<FloorDivSIOp>, -128, -1,
       std::nullopt},
      {"andi", &ArithFoldTest::foldI8<AndIOp>, 0x0c, 0x0a, 0x08},
      {"ori", &ArithFoldTest::foldI8<OrIOp>, 0x0c, 0x0a, 0x0e},
      {"xori", &ArithFoldTest::foldI8<XOrIOp>, 0x0c, 0x0a, 0x06},
      {"maxsi", &ArithFoldTest::foldI8<MaxSIOp>, -1, 1, 1},
      {"maxui", &ArithFoldTest::foldI8<MaxUIOp>, -1, 1, -1},
      {"minsi", &ArithFoldTest::foldI8<MinSIOp>, -1, 1, -1},
      {"minui", &ArithFoldTest::foldI8<MinUIOp>, -1, 1, 1},
      {"shli drops bits", &ArithFoldTest::foldI8<ShLIOp>, 0x41, 1, -126},
      {"shli by width", &ArithFoldTest::foldI8<ShLIOp>, 1, 8, std::nullopt},
      {"shrsi keeps sign", &ArithFoldTest::foldI8<ShRSIOp>, -128, 1, -64},
      {"shrui fills zero", &ArithFoldTest::foldI8<ShRUIOp>, -128, 1, 64},
      {"shrui by width", &ArithFoldTest::foldI8<ShRUIOp>, 1, 9, std::nullopt},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed name tells which row
  // failed.
  for (const IntCase &c : cases)
    EXPECT_EQ((this->*c.fold)(c.lhs, c.rhs), c.expected) << c.name;
}

TEST_F(ArithFoldTest, IntegerIdentitiesHoldForAnyOperand) {
  using namespace arith;
  Type i32 = b.getI32Type();
  // The value of x is unknown to the folders, so each fold below has to follow from the other
  // operand or from both operands being the same.
  Value x = opaque(i32);
  // The constant -1 has all bits set, which makes it neutral for and, absorbing for or, and the
  // largest unsigned value.
  Value zero = intConst(i32, 0), one = intConst(i32, 1),
        ones = intConst(i32, -1);
  // Comparing with x itself checks that the fold returns the existing value and creates no new op.
  // Folds to a constant are checked through intOf instead.
  EXPECT_EQ(b.createOrFold<AddIOp>(loc, x, zero), x);
  // The constant is on the left here, so the fold must not depend on operand order.
  EXPECT_EQ(b.createOrFold<AddIOp>(loc, zero, x), x);
  EXPECT_EQ(b.createOrFold<SubIOp>(loc, x, zero), x);
  EXPECT_EQ(intOf(b.createOrFold<SubIOp>(loc, x, x)), 0);
  EXPECT_EQ(intOf(b.createOrFold<MulIOp>(loc, x, zero)), 0);
  EXPECT_EQ(b.createOrFold<MulIOp>(loc, one, x), x);
  EXPECT_EQ(b.createOrFold<DivSIOp>(loc, x, one), x);
  EXPECT_EQ(intOf(b.createOrFold<RemUIOp>(loc, x, one)), 0);
  EXPECT_EQ(b.createOrFold<AndIOp>(loc, x, ones), x);
  EXPECT_EQ(intOf(b.createOrFold<AndIOp>(loc, x, zero)), 0);
  EXPECT_EQ(intOf(b.createOrFold<OrIOp>(loc, x, ones)), -1);
  EXPECT_EQ(intOf(b.createOrFold<XOrIOp>(loc, x, x)), 0);
  EXPECT_EQ(b.createOrFold<MaxSIOp>(loc, x, x), x);
  // Read as unsigned, ones is 0xffffffff, so the maximum with any x is ones and the minimum, on
  // the next line, is x.
  EXPECT_EQ(intOf(b.createOrFold<MaxUIOp>(loc, x, ones)), -1);
  EXPECT_EQ(b.createOrFold<MinUIOp>(loc, x, ones), x);
  EXPECT_EQ(b.createOrFold<ShLIOp>(loc, x, zero), x);
  // Not identities: these must stay ops.
  Value divByZero = b.createOrFold<DivSIOp>(loc, x, zero);
  // With no result to fold to, createOrFold leaves the division in place, which the defining op
  // shows.
  EXPECT_TRUE(divByZero.getDefiningOp<DivSIOp>());
  Value divSelf = b.createOrFold<DivUIOp>(loc, x, x); // x could be 0
  EXPECT_TRUE(divSelf.getDefiningOp<DivUIOp>());
}

TEST_F(ArithFoldTest, SplatAndDenseOperandsFoldElementwise) {
  Type i32 = b.getI32Type();
  auto type = RankedTensorType::get({2}, i32);
  // A single value for a two-element type makes a splat, so this constant stands for [3, 3].
  Value splat = constant(DenseElementsAttr::get(type, ArrayRef<int64_t>{3}));
  Value dense =
      constant(DenseElementsAttr::get(type, ArrayRef<int64_t>{1, -2}));
  // The splat is paired with each element: 3 + 1 = 4 and 3 + -2 = 1. The cast lets a null
  // attribute through, so a missing fold is reported by the assertion after it.
  auto sum = wexo::dyn_cast_if_present<DenseElementsAttr>(
      constantOf(b.createOrFold<arith::AddIOp>(loc, splat, dense)));
  ASSERT_TRUE(sum);
  SmallVector<int64_t> values;
  for (int64_t v : sum.getValues<int64_t>())
    values.push_back(v);
  EXPECT_EQ(values, (SmallVector<int64_t>{4, 1}));
  auto twice = wexo::dyn_cast_if_present<DenseElementsAttr>(
      constantOf(b.createOrFold<arith::AddIOp>(loc, splat, splat)));
  ASSERT_TRUE(twice);
  // Two splats fold to a splat, 3 + 3 = 6 held once, and are not expanded into a list of elements.
  EXPECT_TRUE(twice.isSplat());
  EXPECT_EQ(twice.getSplatValue<int64_t>(), 6);
  // x * 0 on tensors gives the zero tensor, x - x too.
  Value x = opaque(type);
  Value zeros = constant(DenseElementsAttr::get(type, ArrayRef<int64_t>{0}));
  // The comparison is between constant attributes rather than values, because a fold may produce
  // its zero through a new constant op.
  EXPECT_EQ(constantOf(b.createOrFold<arith::MulIOp>(loc, x, zeros)),
            constantOf(zeros));
  EXPECT_EQ(constantOf(b.createOrFold<arith::SubIOp>(loc, x, x)),
            constantOf(zeros));
}

TEST_F(ArithFoldTest, FloatArithmeticRoundsLikeTheHardware) {
  using namespace arith;
  // Volatile operands make the host do the arithmetic at run time, so the fold is compared with
  // real float operations.
  volatile float a = 0.1f, c = 0.2f;
  // The cast to float drops extra precision on platforms that evaluate float expressions in a
  // wider type.
  EXPECT_EQ(bitsOf(*foldF32<AddFOp>(0.1f, 0.2f)), bitsOf(float(a + c)));
  EXPECT_EQ(bitsOf(*foldF32<SubFOp>(0.1f, 0.2f)), bitsOf(float(a - c)));
  EXPECT_EQ(bitsOf(*foldF32<MulFOp>(0.1f, 0.2f)), bitsOf(float(a * c)));
  EXPECT_EQ(bitsOf(*foldF32<DivFOp>(0.1f, 0.2f)), bitsOf(float(a / c)));
  // The quotient -3.75 is truncated to -3, which leaves -7.5 + 6 = -1.5. The remainder takes the
  // sign of the dividend.
  EXPECT_EQ(bitsOf(*foldF32<RemFOp>(-7.5f, 2.0f)), bitsOf(-1.5f));
  // Float division by zero has a defined result and folds, unlike the integer divisions by zero
  // above.
  EXPECT_TRUE(foldF32<DivFOp>(1.0f, 0.0f)->isPosInfinity());
}

TEST_F(ArithFoldTest, MinMaxFollowTheirNaNAndSignedZeroRules) {
  using namespace arith;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The maximumf and minimumf ops pass a NaN on, while maxnumf and minnumf return the operand that
  // is a number.
  EXPECT_TRUE(foldF32<MaximumFOp>(nan, 1.0f)->isNaN());
  EXPECT_TRUE(foldF32<MinimumFOp>(1.0f, nan)->isNaN());
  EXPECT_TRUE(foldF32<MaxNumFOp>(nan, 1.0f)->isExactlyValue(1.0));
  EXPECT_TRUE(foldF32<MinNumFOp>(1.0f, nan)->isExactlyValue(1.0));
  // The two zeros compare equal, so only a check of the sign shows that -0.0 is ordered below
  // +0.0.
  EXPECT_TRUE(foldF32<MaximumFOp>(-0.0f, 0.0f)->isPosZero());
  EXPECT_TRUE(foldF32<MinimumFOp>(0.0f, -0.0f)->isNegZero());
  EXPECT_TRUE(foldF32<MaxNumFOp>(-0.0f, 0.0f)->isPosZero());
  EXPECT_TRUE(foldF32<MinNumFOp>(0.0f, -0.0f)->isNegZero());
}

TEST_F(ArithFoldTest, FloatIdentitiesRespectSignedZeroAndNaN) {
  using namespace arith;
  Type f32 = b.getF32Type();
  Value x = opaque(f32);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Adding -0.0 keeps both zeros as they are: +0.0 + -0.0 is +0.0, and -0.0 + -0.0 is -0.0.
  EXPECT_EQ(b.createOrFold<AddFOp>(loc, x, floatConst(f32, -0.0)), x);
  // x + +0.0 is -0.0 + +0.0 = +0.0 for x = -0.0: not an identity.
  EXPECT_NE(b.createOrFold<AddFOp>(loc, x, floatConst(f32, 0.0)), x);
  // Subtracting +0.0 is the same as adding -0.0, hence an identity. Subtracting -0.0 amounts to
  // adding +0.0, which would turn an x of -0.0 into +0.0.
  EXPECT_EQ(b.createOrFold<SubFOp>(loc, x, floatConst(f32, 0.0)), x);
  EXPECT_NE(b.createOrFold<SubFOp>(loc, x, floatConst(f32, -0.0)), x);
  EXPECT_EQ(b.createOrFold<MulFOp>(loc, floatConst(f32, 1.0), x), x);
  EXPECT_NE(b.createOrFold<MulFOp>(loc, x, floatConst(f32, 0.0)), x);
  EXPECT_EQ(b.createOrFold<DivFOp>(loc, x, floatConst(f32, 1.0)), x);
  // An infinity at the losing end is neutral here even when x is NaN, because maximumf and
  // minimumf then return NaN, which is x again.
  EXPECT_EQ(b.createOrFold<MaximumFOp>(loc, x, floatConst(f32, -inf)), x);
  EXPECT_EQ(b.createOrFold<MinimumFOp>(loc, x, floatConst(f32, inf)), x);
  // maxnumf ignores a NaN operand, so the result is x whatever x holds.
  EXPECT_EQ(b.createOrFold<MaxNumFOp>(loc, x, floatConst(f32, nan)), x);
  // maxnum(NaN, -inf) is -inf, so -inf is not neutral for maxnumf.
  EXPECT_NE(b.createOrFold<MaxNumFOp>(loc, x, floatConst(f32, -inf)), x);
  // Built with create so that a real negf op exists for the outer negation to look through.
  Value neg = b.create<NegFOp>(loc, x);
  EXPECT_EQ(b.createOrFold<NegFOp>(loc, neg), x);
  EXPECT_TRUE(
      floatOf(b.createOrFold<NegFOp>(loc, floatConst(f32, 0.0)))->isNegZero());
}

TEST_F(ArithFoldTest, ComparisonsFoldOnConstantsAndEqualOperands) {
  using namespace arith;
  Type i8 = b.getI8Type(), f32 = b.getF32Type();
  // Yields nullopt when the comparison stays an op, which differs from a fold to false, read as 0.
  auto cmpi = [&](CmpIPredicate p, Value l, Value r) {
    return intOf(b.createOrFold<CmpIOp>(loc, p, l, r));
  };
  Value m1 = intConst(i8, -1), z = intConst(i8, 0), x = opaque(i8);
  EXPECT_EQ(cmpi(CmpIPredicate::slt, m1, z), -1); // i1 true reads as -1
  // As unsigned i8, -1 is 255, so it is not below 0 and the next predicate, uge, holds.
  EXPECT_EQ(cmpi(CmpIPredicate::ult, m1, z), 0);
  EXPECT_EQ(cmpi(CmpIPredicate::uge, m1, z), -1);
  // With the same operand on both sides the answer depends only on whether the predicate accepts
  // equality, so x need not be known.
  EXPECT_EQ(cmpi(CmpIPredicate::sle, x, x), -1);
  EXPECT_EQ(cmpi(CmpIPredicate::ne, x, x), 0);
  EXPECT_EQ(cmpi(CmpIPredicate::slt, x, z), std::nullopt);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto cmpf = [&](CmpFPredicate p, float l, float r) {
    return intOf(
        b.createOrFold<CmpFOp>(loc, p, floatConst(f32, l), floatConst(f32, r)));
  };
  // Ordered predicates are false as soon as an operand is NaN, and unordered ones are true, so OLT
  // and ULT differ on the same inputs.
  EXPECT_EQ(cmpf(CmpFPredicate::OLT, nan, 1.0f), 0);
  EXPECT_EQ(cmpf(CmpFPredicate::ULT, nan, 1.0f), -1);
  // Float equality ignores the sign of zero, so this fold must not compare bit patterns.
  EXPECT_EQ(cmpf(CmpFPredicate::OEQ, -0.0f, 0.0f), -1);
  // UNO asks whether either operand is NaN, and neither is.
  EXPECT_EQ(cmpf(CmpFPredicate::UNO, 1.0f, 2.0f), 0);
  Value y = opaque(f32);
  // x == x is false for NaN: no fold.
  EXPECT_EQ(intOf(b.createOrFold<CmpFOp>(loc, CmpFPredicate::OEQ, y, y)),
            std::nullopt);
}

TEST_F(ArithFoldTest, SelectFoldsOnConstantConditionAndEqualChoices) {
  Type i32 = b.getI32Type(), i1 = b.getI1Type();
  Value t = opaque(i32), f = opaque(i32), c = opaque(i1);
  EXPECT_EQ(b.createOrFold<arith::SelectOp>(loc, intConst(i1, 1), t, f), t);
  EXPECT_EQ(b.createOrFold<arith::SelectOp>(loc, intConst(i1, 0), t, f), f);
  // Both choices are the same value, so the result is known although the condition is not.
  EXPECT_EQ(b.createOrFold<arith::SelectOp>(loc, c, t, t), t);
  // Choosing between true and false gives back the condition, which already has the result type
  // i1.
  EXPECT_EQ(
      b.createOrFold<arith::SelectOp>(loc, c, intConst(i1, 1), intConst(i1, 0)),
      c);
}

TEST_F(ArithFoldTest, CastsFoldExactly) {
  using namespace arith;
  Type i8 = b.getI8Type(), i32 = b.getI32Type(), f32 = b.getF32Type(),
       f64 = b.getF64Type(), idx = b.getIndexType();
  // The tag argument only carries the op type to the lambda, which recovers it with decltype. The
  // default-constructed op itself is not used.
  auto cast = [&](auto tag, Type to, Value v) {
    using OpT = decltype(tag);
    return b.createOrFold<OpT>(loc, to, v);
  };
  // The i8 constant is 0xff: sign extension keeps it at -1, zero extension makes it 255. The two
  // index casts below differ in the same way.
  EXPECT_EQ(intOf(cast(ExtSIOp(), i32, intConst(i8, -1))), -1);
  EXPECT_EQ(intOf(cast(ExtUIOp(), i32, intConst(i8, -1))), 255);
  // Truncation keeps the low 8 bits of 0x1ff, which are 0xff and read as -1.
  EXPECT_EQ(intOf(cast(TruncIOp(), i8, intConst(i32, 0x1ff))), -1);
  EXPECT_EQ(intOf(cast(IndexCastOp(), idx, intConst(i8, -1))), -1);
  EXPECT_EQ(intOf(cast(IndexCastUIOp(), idx, intConst(i8, -1))), 255);
  // 300 is 0x12c, and its low byte 0x2c is 44.
  EXPECT_EQ(intOf(cast(IndexCastOp(), i8, constant(b.getIndexAttr(300)))), 44);

  // Volatile again leaves the narrowing to the host at run time, as a reference for the rounding
  // of the fold.
  volatile double tenth = 0.1;
  EXPECT_EQ(bitsOf(*floatOf(cast(TruncFOp(), f32, floatConst(f64, 0.1)))),
            bitsOf(float(tenth)));
  // Widening is exact, so the result has to be the double equal to 0.1f, which is not the double
  // nearest to 0.1.
  EXPECT_EQ(
      floatOf(cast(ExtFOp(), f64, floatConst(f32, 0.1f)))->convertToDouble(),
      double(0.1f));
  // 2^24 + 1 is not a float: rounds to even.
  EXPECT_TRUE(floatOf(cast(SIToFPOp(), f32, intConst(i32, 16777217)))
                  ->isExactlyValue(16777216.0));
  EXPECT_TRUE(
      floatOf(cast(UIToFPOp(), f32, intConst(i8, -1)))->isExactlyValue(255));
  // The fraction is dropped toward zero, so -2.9 becomes -2 and not -3.
  EXPECT_EQ(intOf(cast(FPToSIOp(), i32, floatConst(f32, -2.9))), -2);
  // 255.5 truncates to 255, which still fits an unsigned i8 and reads back as -1.
  EXPECT_EQ(intOf(cast(FPToUIOp(), i8, floatConst(f32, 255.5))), -1);
  // Out of range and NaN are poison: no fold.
  EXPECT_EQ(intOf(cast(FPToSIOp(), i8, floatConst(f32, 300.0))), std::nullopt);
  EXPECT_EQ(intOf(cast(FPToUIOp(), i8, floatConst(f32, -1.0))), std::nullopt);
  // A bitcast keeps the bits and changes only the type: 0x3f800000 encodes 1.0 and 0x40000000
  // encodes 2.0 in single precision.
  EXPECT_EQ(intOf(cast(BitcastOp(), i32, floatConst(f32, 1.0))), 0x3f800000);
  EXPECT_TRUE(floatOf(cast(BitcastOp(), f32, intConst(i32, 0x40000000)))
                  ->isExactlyValue(2.0));

  // Round trips through a wider type fold away, narrowing ones do not.
  Value x = opaque(i8);
  // Built with create so that the extension stays as an op. Its low 8 bits are those of x, so
  // truncating to i8 gives x back.
  Value wide = b.create<ExtSIOp>(loc, i32, x);
  EXPECT_EQ(cast(TruncIOp(), i8, wide), x);
  Value asIndex = b.create<IndexCastOp>(loc, idx, x);
  EXPECT_EQ(cast(IndexCastOp(), i8, asIndex), x);
  Value y = opaque(idx);
  // Narrowing first loses bits: a y of 300 would become 44 and widen to 44, so y must not be
  // returned.
  Value narrow = b.create<IndexCastOp>(loc, i8, y);
  EXPECT_NE(cast(IndexCastOp(), idx, narrow), y);
}

} // namespace

namespace {

using OtherFoldTest = DialectFixture;

TEST_F(OtherFoldTest, IndexOpsFoldToIndexConstants) {
  using namespace norv::index;
  Value c3 = b.create<ConstantOp>(loc, 3), c5 = b.create<ConstantOp>(loc, 5);
  Value x = opaque(b.getIndexType());
  Value sub = b.createOrFold<SubOp>(loc, c3, c5);
  // The folded result has to be materialised as the index dialect's own constant op, not merely
  // hold the right number.
  ASSERT_TRUE(sub.getDefiningOp<ConstantOp>());
  // 3 - 5 is read as a signed index, so it is -2 and not a large unsigned number.
  EXPECT_EQ(intOf(sub), -2);
  EXPECT_EQ(intOf(b.createOrFold<MulOp>(loc, c3, c5)), 15);
  EXPECT_EQ(intOf(b.createOrFold<MinSOp>(loc, c3, c5)), 3);
  EXPECT_EQ(intOf(b.createOrFold<MaxSOp>(loc, c3, c5)), 5);
  EXPECT_EQ(b.createOrFold<AddOp>(loc, x, b.create<ConstantOp>(loc, 0)), x);
  Value cmp = b.createOrFold<CmpOp>(loc, IndexCmpPredicate::SGE, c3, c5);
  // A comparison yields i1 and not index, so its constant comes from a different op than the one
  // for the arithmetic folds.
  ASSERT_TRUE(cmp.getDefiningOp<BoolConstantOp>());
  EXPECT_EQ(intOf(cmp), 0);
  // x <= x holds for any x, and a true i1 reads as -1.
  EXPECT_EQ(intOf(b.createOrFold<CmpOp>(loc, IndexCmpPredicate::ULE, x, x)),
            -1);
  // Plain creation never folds.
  EXPECT_TRUE(b.create<CmpOp>(loc, IndexCmpPredicate::SLT, c3, c5));
}

TEST_F(OtherFoldTest, MathFoldsOnlyWhatItCanComputeExactly) {
  Type f32 = b.getF32Type();
  // Takes a double for convenience, but the constant and the fold are f32. The result is nullopt
  // when the op does not fold.
  auto fold1 = [&](auto tag, double v) {
    using OpT = decltype(tag);
    return floatOf(b.createOrFold<OpT>(loc, floatConst(f32, v)));
  };
  EXPECT_TRUE(fold1(math::AbsFOp(), -2.5)->isExactlyValue(2.5));
  EXPECT_TRUE(fold1(math::CeilOp(), -2.5)->isExactlyValue(-2.0));
  EXPECT_TRUE(fold1(math::FloorOp(), -2.5)->isExactlyValue(-3.0));
  // Halves round away from zero, so -2.5 gives -3.0, where rounding to even would give -2.0.
  EXPECT_TRUE(fold1(math::RoundOp(), -2.5)->isExactlyValue(-3.0));
  EXPECT_TRUE(fold1(math::RoundOp(), 2.4)->isExactlyValue(2.0));
  volatile float two = 2.0f;
  // The square root is compared exactly with the host's float result, and the volatile operand
  // keeps that from being computed at compile time.
  EXPECT_EQ(fold1(math::SqrtOp(), 2.0)->convertToFloat(), std::sqrt(two));
  // A negative operand still folds, to NaN, unlike the integer cases without a result, which stay
  // ops.
  EXPECT_TRUE(fold1(math::SqrtOp(), -1.0)->isNaN());
  EXPECT_EQ(fold1(math::ExpOp(), 1.0), std::nullopt);
  Value x = opaque(f32);
  EXPECT_EQ(b.createOrFold<math::PowFOp>(loc, x, floatConst(f32, 1.0)), x);
}

TEST_F(OtherFoldTest, ComplexPartsAndPoisonFold) {
  Type f32 = b.getF32Type();
  auto type = ComplexType::get(f32);
  Value re = opaque(f32), im = opaque(f32);
  // Created without folding, so the part ops have a create op to look through and can return its
  // operands themselves.
  Value z = b.create<complex::CreateOp>(loc, type, re, im);
  EXPECT_EQ(b.createOrFold<complex::ReOp>(loc, z), re);
  EXPECT_EQ(b.createOrFold<complex::ImOp>(loc, z), im);
  Value w = opaque(type);
  // Both parts come from the same w in the right order, so putting them together again yields w
  // without a new op.
  Value rebuilt = b.createOrFold<complex::CreateOp>(
      loc, type, b.create<complex::ReOp>(loc, w),
      b.create<complex::ImOp>(loc, w));
  EXPECT_EQ(rebuilt, w);
  Value c = b.create<complex::ConstantOp>(
      loc, type,
      b.getArrayAttr({b.getF32FloatAttr(1.5f), b.getF32FloatAttr(-2.0f)}));
  // The array holds the real part first, so the imaginary part is -2.0. The result type is f32,
  // and the fold shows up as an arith constant.
  Value cim = b.createOrFold<complex::ImOp>(loc, c);
  ASSERT_TRUE(cim.getDefiningOp<arith::ConstantOp>());
  EXPECT_TRUE(floatOf(cim)->isExactlyValue(-2.0));

  Value poison = b.create<ub::PoisonOp>(loc, f32);
  // Poison counts as a constant but carries a poison attribute in place of a number, so a folder
  // that expects a float has to check the kind of attribute first.
  EXPECT_TRUE(wexo::isa<ub::PoisonAttrInterface>(constantOf(poison)));
  // arith folders ignore poison operands rather than misreading them.
  EXPECT_TRUE(b.createOrFold<arith::AddFOp>(loc, poison, floatConst(f32, 1.0))
                  .getDefiningOp<arith::AddFOp>());
}

} // namespace
