//===- AffineExprTest.cpp - Canonical construction of affine expressions --===//
//
// Tables of constructed expressions and the printed canonical form they must
// simplify to, constant folding with floor semantics, the rule that a
// division by a constant 0 stays, uniquing, and the text form.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineExprVisitor.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/NorvContext.h>

#include <wexo/raw_ostream.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace norv;

namespace {
// Builds affine expressions with the overloaded operators and checks what the library made of
// them. Most tests pair an expression with its expected text in a Case, and checkTable prints each
// one through str and compares. Simplification has already happened by then, because the operators
// run while the table is being filled in. Where identity matters, as for uniquing and constant
// folding, tests compare the expression handles instead of the text. The fixture owns the context
// behind its dims and symbols, and gtest builds a fresh fixture for each test, so no test sees
// expressions left by another.
std::string str(AffineExpr e) {
  std::string s;
  wexo::raw_string_ostream os(s);
  e.print(os);
  os.flush();
  return s;
}

class AffineExprTest : public ::testing::Test {
protected:
  // Must stay the first member: the initializers below pass &ctx, and members are initialized in
  // declaration order.
  NorvContext ctx;
  AffineExpr d0 = getAffineDimExpr(0, &ctx), d1 = getAffineDimExpr(1, &ctx),
             d2 = getAffineDimExpr(2, &ctx);
  AffineExpr s0 = getAffineSymbolExpr(0, &ctx),
             s1 = getAffineSymbolExpr(1, &ctx),
             s2 = getAffineSymbolExpr(2, &ctx),
             s3 = getAffineSymbolExpr(3, &ctx);
  // Wraps a plain number so that the expression operators run. Without it, 2 * -3 would be
  // computed by C++ and never reach the folding code.
  AffineExpr c(int64_t v) { return getAffineConstantExpr(v, &ctx); }
};

struct Case {
  AffineExpr expr;
  const char *expected;
};

// A mismatch does not stop the loop, so one run reports each wrong row.
void checkTable(wexo::ArrayRef<Case> cases) {
  for (const Case &c : cases)
    EXPECT_EQ(str(c.expr), c.expected);
}

// Like terms merge by adding coefficients: in d1 * 3 + d0 * 2 + d1 the d1 terms give 3 + 1 = 4.
// Dims come before symbols, each by position, and the constant goes last.
TEST_F(AffineExprTest, SumsCombineTermsAndOrderCanonically) {
  checkTable({
      {d0 + d0, "d0 * 2"},
      {d0 * 2 + d0 * 3, "d0 * 5"},
      {d0 * 2 - d0 * 2, "0"},
      {(s0 - 1) + 1, "s0"},
      {c(3) + d0, "d0 + 3"},
      {d1 + d0, "d0 + d1"},
      {s0 + d1 + d0 + 4, "d0 + d1 + s0 + 4"},
      {(d0 + 2) + (d1 + 3), "d0 + d1 + 5"},
      {d0 + (d1 + d2), "d0 + d1 + d2"},
      {d1 * 3 + d0 * 2 + d1, "d0 * 2 + d1 * 4"},
      {(d0 + d1) * 2, "d0 * 2 + d1 * 2"},
      {2 * d0 * 3, "d0 * 6"},
      {d0 * 0 + d1, "d1"},
      {d0 * 1, "d0"},
      {c(2) * c(-3), "-6"},
      {d0 + d0.floorDiv(2), "d0 + d0 floordiv 2"},
  });
  // Equal values built in different orders are the same object.
  EXPECT_EQ((d0 + s0) + 1, 1 + (s0 + d0));
  // The coefficient moves to the right whichever side it was written on, so both sums are one
  // object.
  EXPECT_EQ(d0 * 2 + d1, d1 + 2 * d0);
}

// A negative coefficient prints as a minus only after another term. A leading one keeps its
// factor, so -d0 + d1 starts with "d0 * -1".
TEST_F(AffineExprTest, SubtractionPrintsWithMinus) {
  checkTable({
      {d0 - s0, "d0 - s0"},
      {d0 - d1 * 2, "d0 - d1 * 2"},
      {d0 - 3, "d0 - 3"},
      {-d0, "d0 * -1"},
      {-d0 + d1, "d0 * -1 + d1"},
      {d0 - d1.floorDiv(2), "d0 - d1 floordiv 2"},
      {c(-5), "-5"},
      {d0 - s0 * s1, "d0 - s0 * s1"},
  });
}

// Multiples of the divisor leave the division: (d0 * 4 + 5) floordiv 4 is d0 plus 5 floordiv 4,
// which is d0 + 1. For mod they vanish: d0 * 8 drops out and 13 becomes 13 mod 4 = 1. A common
// factor is cancelled, so 6 over 4 becomes 3 over 2.
TEST_F(AffineExprTest, DivisionAndModByConstants) {
  checkTable({
      {(d0 * 4).floorDiv(2), "d0 * 2"},
      {(d0 * 4 + 8).floorDiv(4), "d0 + 2"},
      {(d0 * 4 + 5).floorDiv(4), "d0 + 1"},
      {(d0 * 4 + d1).floorDiv(4), "d0 + d1 floordiv 4"},
      {(d0 * 6).floorDiv(4), "d0 * 3 floordiv 2"},
      {d0.floorDiv(1), "d0"},
      {d0.floorDiv(2).floorDiv(3), "d0 floordiv 6"},
      {(d0 * 4 + 3).ceilDiv(4), "d0 + 1"},
      {d0.ceilDiv(1), "d0"},
      {d0.ceilDiv(2).ceilDiv(2), "d0 ceildiv 4"},
      {(d0 * 4) % 2, "0"},
      {d0 % 1, "0"},
      {(d0 * 8 + d1 + 13) % 4, "(d1 + 1) mod 4"},
      {(d0 % 4) % 4, "d0 mod 4"},
      {(d0 % 8) % 4, "d0 mod 8 mod 4"},
      {(d0 + d1).floorDiv(2), "(d0 + d1) floordiv 2"},
      {d0 * d0.floorDiv(2), "d0 * (d0 floordiv 2)"},
      {d0.floorDiv(-2), "d0 floordiv -2"},
  });
}

TEST_F(AffineExprTest, ConstantsFoldWithFloorSemantics) {
  // Each row satisfies mod = lhs - rhs * floorDiv. For -7 by 2 the quotient -3.5 floors to -4 and
  // ceils to -3, and mod is -7 + 8 = 1. A nonzero mod takes the sign of the divisor, unlike the
  // C++ % operator.
  struct FoldCase {
    int64_t lhs, rhs, floorDiv, ceilDiv, mod;
  };
  const FoldCase cases[] = {
      {7, 2, 3, 4, 1},    {-7, 2, -4, -3, 1}, {7, -2, -4, -3, -1},
      {-7, -2, 3, 4, -1}, {-8, 4, -2, -2, 0}, {0, 5, 0, 0, 0},
      {-1, 3, -1, 0, 2},
  };
  for (const FoldCase &fc : cases) {
    SCOPED_TRACE(std::to_string(fc.lhs) + " by " + std::to_string(fc.rhs));
    EXPECT_EQ(c(fc.lhs).floorDiv(c(fc.rhs)), c(fc.floorDiv));
    EXPECT_EQ(c(fc.lhs).ceilDiv(c(fc.rhs)), c(fc.ceilDiv));
    EXPECT_EQ(c(fc.lhs) % c(fc.rhs), c(fc.mod));
  }
  // The one quotient that overflows is not folded.
  int64_t min = std::numeric_limits<int64_t>::min();
  // The quotient would be 2^63, one more than int64_t can hold, so the expression stays a binary
  // operation.
  EXPECT_TRUE(c(min).floorDiv(-1).isa<AffineBinaryOpExpr>());
  // The remainder does fit, so this folds, although the same % on two C++ integers is undefined.
  EXPECT_EQ(c(min) % -1, c(0));
}

// The kept division acts as an opaque term: its numerator d0 * 4 is not reduced, and a later + 1
// stays outside it. A negative constant on the left is printed in parentheses.
TEST_F(AffineExprTest, DivisionByZeroIsKept) {
  checkTable({
      {d0.floorDiv(0), "d0 floordiv 0"},
      {d0.ceilDiv(0), "d0 ceildiv 0"},
      {d0 % 0, "d0 mod 0"},
      {c(5).floorDiv(0), "5 floordiv 0"},
      {c(-5) % 0, "(-5) mod 0"},
      {(d0 * 4).floorDiv(0) + 1, "d0 * 4 floordiv 0 + 1"},
  });
  AffineExpr kept = c(6).floorDiv(0);
  ASSERT_TRUE(kept.isa<AffineBinaryOpExpr>());
  EXPECT_EQ(kept.getKind(), AffineExprKind::FloorDiv);
  // An integer divisor and a constant expression as divisor must lead to the same object.
  EXPECT_EQ(kept, c(6).floorDiv(c(0)));
}

// Products sort their factors and gather coefficients at the end, so (d0 * 2) * (s0 * 3) ends in 2
// * 3 = 6. A sum times a symbol is not distributed, whereas a sum times a constant is.
TEST_F(AffineExprTest, SemiAffineForms) {
  checkTable({
      {d0 * s0, "d0 * s0"},
      {s0 * d0, "d0 * s0"},
      {d0 * s0 + d1, "d0 * s0 + d1"},
      {(d0 * 2) * (s0 * 3), "d0 * s0 * 6"},
      {s0.floorDiv(s1), "s0 floordiv s1"},
      {s0.floorDiv(s1) * s2, "s0 floordiv s1 * s2"},
      {s0 * s1 + s2 * s3, "s0 * s1 + s2 * s3"},
      {s2 * s3 + s1 * s0, "s0 * s1 + s2 * s3"},
      {d0 * s0 + d0 * s0, "d0 * s0 * 2"},
      {s0 + d0 * s1, "d0 * s1 + s0"},
      {(d0 + 1) * s0, "(d0 + 1) * s0"},
      {s0 % s1, "s0 mod s1"},
      {d0.ceilDiv(s0) * s0, "d0 ceildiv s0 * s0"},
  });
  // Multiplying by a symbol or dividing by one makes an expression semi-affine. Constant factors
  // and divisors keep it pure.
  EXPECT_FALSE((d0 * s0).isPureAffine());
  EXPECT_FALSE(d0.floorDiv(s0).isPureAffine());
  EXPECT_TRUE((d0 * 3 + s0.floorDiv(2)).isPureAffine());
}

TEST_F(AffineExprTest, Queries) {
  AffineExpr e = d0 * 4 + s0.floorDiv(2);
  EXPECT_TRUE(e.isFunctionOfDim(0));
  EXPECT_FALSE(e.isFunctionOfDim(1));
  EXPECT_TRUE(e.isFunctionOfSymbol(0));
  EXPECT_FALSE(e.isSymbolicOrConstant());
  EXPECT_TRUE((s0 * 2 + 1).isSymbolicOrConstant());
  // The divisor of a sum is the gcd of its terms' divisors, here gcd(4, 8) = 4.
  EXPECT_EQ((d0 * 4 + d1 * 8).getLargestKnownDivisor(), 4);
  EXPECT_TRUE((d0 * 6).isMultipleOf(3));
  EXPECT_FALSE((d0 * 6 + 1).isMultipleOf(3));
  EXPECT_TRUE(c(0) == 0);
  // Comparing with an integer asks for a constant of that value, so the dim at position 0 does not
  // match.
  EXPECT_FALSE(d0 == 0);

  std::string order;
  (d0 + s0 * 2).walk([&](AffineExpr sub) { order += str(sub) + ";"; });
  // Operands are visited before the operation that uses them, left before right.
  EXPECT_EQ(order, "d0;s0;2;s0 * 2;d0 + s0 * 2;");

  auto mul = (d1 * 3).cast<AffineBinaryOpExpr>();
  EXPECT_EQ(mul.getLHS(), d1);
  EXPECT_EQ(mul.getRHS().cast<AffineConstantExpr>().getValue(), 3);
  EXPECT_FALSE(d0.dyn_cast<AffineSymbolExpr>());
  EXPECT_EQ(d0.dyn_cast<AffineDimExpr>().getPosition(), 0u);
}

TEST_F(AffineExprTest, RewritesResimplify) {
  AffineExpr e = d0 * 2 + d1;
  // Substitution gives d1 * 2 + d1, which must combine again into d1 * 3.
  EXPECT_EQ(str(e.replaceDimsAndSymbols({d1, d1}, {})), "d1 * 3");
  EXPECT_EQ(str(e.replaceDims({c(3), c(-6)})), "0");
  EXPECT_EQ(str(e.replace(d1, d0 * -2 + s0)), "s0");
  // The arguments are the dim count, the shift and the first dim to move: d0 stays and d1 becomes
  // d4.
  EXPECT_EQ(str(e.shiftDims(2, 3, 1)), "d0 * 2 + d4");
  EXPECT_EQ(str((s0 + s1).shiftSymbols(2, 1)), "s1 + s2");

  wexo::DenseMap<AffineExpr, AffineExpr> map;
  map.insert({d0 * 2, s0});
  map.insert({d1, d2});
  // A key may be a compound expression: d0 * 2 is replaced as a whole, without a key for d0.
  EXPECT_EQ(str(e.replace(map)), "d2 + s0");

  // Composition substitutes the map's results for the dims and shifts the
  // expression's symbols past the map's.
  AffineMap m = AffineMap::get(2, 1, {d1 + s0, d0 * 2}, &ctx);
  EXPECT_EQ(str((d0 + d1 + s0).compose(m)), "d0 * 2 + d1 + s0 + s1");
}

// Each part divides what the larger strides left over. For d0 = 23 the parts are 23 floordiv 12 =
// 1, 11 floordiv 4 = 2 and 11 mod 4 = 3, and 1 * 12 + 2 * 4 + 3 = 23. The final stride 1 needs no
// division.
TEST_F(AffineExprTest, DelinearizeByStrides) {
  auto parts = delinearize(d0, {12, 4, 1});
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(str(parts[0]), "d0 floordiv 12");
  EXPECT_EQ(str(parts[1]), "d0 mod 12 floordiv 4");
  EXPECT_EQ(str(parts[2]), "d0 mod 12 mod 4");
  auto two = delinearize(d1, {8, 1});
  EXPECT_EQ(str(two[0]), "d1 floordiv 8");
  EXPECT_EQ(str(two[1]), "d1 mod 8");
}

TEST_F(AffineExprTest, CompareIsATotalOrderIndependentOfCreation) {
  // Created in reverse of their canonical order.
  AffineExpr exprs[] = {c(1), s0 % 3, d1, d0.floorDiv(2), d0 * s0, d0};
  for (AffineExpr a : exprs)
    for (AffineExpr b : exprs) {
      int ab = compareAffineExprs(a, b), ba = compareAffineExprs(b, a);
      // Zero is reserved for identical expressions, so sorting by this comparison cannot leave two
      // different ones tied.
      EXPECT_EQ(ab == 0, a == b);
      EXPECT_EQ(ab<0, ba> 0);
    }
  EXPECT_LT(compareAffineExprs(d0, d0 * s0), 0);
  EXPECT_LT(compareAffineExprs(d0 * s0, d0.floorDiv(2)), 0);
  EXPECT_LT(compareAffineExprs(d1, s0 % 3), 0);
}

TEST_F(AffineExprTest, BindHelpers) {
  AffineExpr a, b, x;
  bindDims(&ctx, a, b);
  bindSymbols(&ctx, x);
  EXPECT_EQ(a, d0);
  EXPECT_EQ(b, d1);
  EXPECT_EQ(x, s0);
  // Uniquing is per context: the same dim position in another context is a different object.
  NorvContext other;
  EXPECT_NE(getAffineDimExpr(0, &other), d0);
}
TEST_F(AffineExprTest, ConcurrentConstructionUniques) {
  // Threads building the same expressions must agree on every object.
  constexpr int kThreads = 4;
  // Sized before the threads start, so each thread writes its own slot and needs no lock.
  std::vector<AffineExpr> built(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      AffineExpr e = getAffineConstantExpr(0, &ctx);
      // The divisors i % 4 + 2 run from 2 to 5 and the factors from 1 to 5, so no step divides by
      // 0 or drops its dim.
      for (unsigned i = 0; i < 200; ++i)
        e = e + getAffineDimExpr(i % 7, &ctx) * (i % 5 + 1) +
            getAffineSymbolExpr(i % 3, &ctx).floorDiv(i % 4 + 2);
      built[t] = e;
    });
  for (std::thread &th : threads)
    th.join();
  for (int t = 1; t < kThreads; ++t)
    EXPECT_EQ(built[t], built[0]);
}
/// Collects a trace of the handlers the visitor dispatches to.
struct KindTrace : AffineExprVisitor<KindTrace> {
  std::string trace;
  void visitAddExpr(AffineBinaryOpExpr) { trace += "add "; }
  void visitFloorDivExpr(AffineBinaryOpExpr) { trace += "floordiv "; }
  // Fallback for binary kinds without a handler of their own; the multiplication in the test below
  // lands here.
  void visitAffineBinaryOpExpr(AffineBinaryOpExpr) { trace += "binary "; }
  void visitDimExpr(AffineDimExpr d) {
    trace += "d" + std::to_string(d.getPosition()) + " ";
  }
  void visitConstantExpr(AffineConstantExpr c) {
    trace += std::to_string(c.getValue()) + " ";
  }
};

TEST_F(AffineExprTest, VisitorDispatchesPostOrder) {
  KindTrace visitor;
  visitor.walkPostOrder(d0.floorDiv(2) + d1 * 3 + s0);
  // Symbols have no handler here and fall back to the silent default.
  EXPECT_EQ(visitor.trace, "d0 2 floordiv d1 3 binary add add ");
}
} // namespace
