//===- InterpTest.cpp - Tests of the reference interpreter's core ---------===//
//
// What the text tests do not reach: the comparison rules of equivalence
// checks and their summary of differences, the size limit of values, copies of
// memref arguments that keep aliasing, and the error for an op without an
// executor.
//
//===----------------------------------------------------------------------===//

#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/InitAllDialects.h>
#include <norv/Interp/Harness.h>
#include <norv/Interp/Interpreter.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace norv;
using namespace norv::interp;

namespace {

// Builds small runtime values by hand and passes them to the helpers around the interpreter, then
// in the last test runs a parsed module that has to fail. A comparison or size check returns an
// empty optional when there is nothing to report and a message otherwise, so the tests check both
// whether a message exists and what it says. The fixture registers the platform dialects before
// its context is created, which is what lets the last test parse ops of several dialects.
class InterpTest : public ::testing::Test {
protected:
  InterpTest() : ctx(makeRegistry()) {}
  // Static because it runs while ctx, the member it initialises, does not exist yet.
  static DialectRegistry makeRegistry() {
    DialectRegistry r;
    registerAllPlatformDialects(r);
    return r;
  }
  // Makes a one-dimensional tensor with one element per value. The doubles are converted to f32
  // first, so comparisons see f32 values.
  RuntimeValue f32Tensor(std::vector<double> values) {
    Type f32 = FloatType::getF32(&ctx);
    std::vector<Scalar> elems;
    for (double v : values)
      elems.push_back(fromDouble(v, f32));
    int64_t n = static_cast<int64_t>(values.size());
    return RuntimeValue::getShaped(RankedTensorType::get({n}, f32), {n},
                                   std::move(elems));
  }
  NorvContext ctx;
};

TEST_F(InterpTest, FloatComparisonUsesToleranceAndNaNEqualsNaN) {
  Tolerance tol; // rtol 1e-5, atol 1e-6
  struct Case {
    double a, b;
    bool equal;
  } cases[] = {
      {1.0, 1.0 + 5e-6, true},  // within rtol
      {1.0, 1.0 + 5e-5, false}, // beyond rtol
      {0.0, 5e-7, true},        // within atol
      {NAN, NAN, true},         // NaN equals NaN
      {NAN, 1.0, false},        // but nothing else
      {INFINITY, INFINITY, true}, {INFINITY, -INFINITY, false},
  };
  for (const Case &c : cases) {
    // Element 0 is equal on both sides, so a reported difference has to name element 1.
    auto diff =
        compareValues(f32Tensor({2.0, c.a}), f32Tensor({2.0, c.b}), tol);
    EXPECT_EQ(!diff.has_value(), c.equal) << c.a << " vs " << c.b;
    if (diff) {
      EXPECT_NE(diff->find("element [1]"), std::string::npos) << *diff;
    }
  }
}

TEST_F(InterpTest, ComparisonCountsDifferingElementsAndLargestGaps) {
  // Element 1 is within tolerance; 0 and 2 are not.
  auto diff =
      compareValues(f32Tensor({1.5, 4.0, 1.0, NAN}),
                    f32Tensor({1.0, 4.0 + 1e-6, 4.0, NAN}), Tolerance());
  ASSERT_TRUE(diff.has_value());
  // The text shows the first differing element, but the maxima range over the whole tensor. The
  // gaps are 0.5 and 3; relative to the second operand they are 0.5 / 1.0 = 0.5 and 3 / 4 = 0.75.
  // The NaN pair counts as equal.
  EXPECT_EQ(*diff, "element [0]: 1.5 vs 1.0; 2 of 4 elements differ, largest "
                   "absolute difference 3, largest relative difference 0.75");
  // A difference from 0 is infinitely large relative to it.
  diff = compareValues(f32Tensor({2.0}), f32Tensor({0.0}), Tolerance());
  ASSERT_TRUE(diff.has_value());
  EXPECT_NE(diff->find("1 of 1 elements differ, largest absolute difference "
                       "2, largest relative difference inf"),
            std::string::npos)
      << *diff;
}

TEST_F(InterpTest, ShapeSizeRefusesNegativeHugeAndOverflowingExtents) {
  // The static type leaves the extent open; the check judges the actual extents, which are passed
  // separately.
  Type tensor =
      RankedTensorType::get({ShapedType::kDynamic}, FloatType::getF32(&ctx));
  // A null problem means the shape is accepted. 4 * 5 = 20 just meets the limit. A zero extent
  // makes the count 0, even though the other two extents would overflow when multiplied. INT64_MAX
  // * 4 does not fit in 64 bits, so the message says "more than" instead of giving a wrapped
  // count.
  struct Case {
    std::vector<int64_t> shape;
    const char *problem;
  } cases[] = {
      {{4, 5}, nullptr},
      {{0, INT64_MAX, INT64_MAX}, nullptr},
      {{4, -3}, "negative extent -3"},
      {{5, 5},
       "tensor of 25 elements exceeds the interpreter's limit of 20 "
       "(see --max-elements)"},
      {{INT64_MAX, 4},
       "tensor of more than 9223372036854775807 elements "
       "exceeds the interpreter's limit of 20 (see "
       "--max-elements)"},
  };
  for (const Case &c : cases) {
    std::optional<std::string> problem = checkShapeSize(tensor, c.shape, 20);
    EXPECT_EQ(problem.value_or("none"), c.problem ? c.problem : "none");
  }
}

TEST_F(InterpTest, IntegersComparedExactlyAndPoisonOnlyEqualsPoison) {
  Type i32 = IntegerType::get(&ctx, 32);
  auto scalar = [&](int64_t v) {
    return RuntimeValue::getScalar(i32, fromInt(v, i32));
  };
  // Wide enough that 3 and 4 would pass as floats, which shows that integers and poison ignore the
  // tolerance.
  Tolerance loose{1.0, 1.0};
  EXPECT_TRUE(compareValues(scalar(3), scalar(3), loose) == std::nullopt);
  EXPECT_EQ(*compareValues(scalar(3), scalar(4), loose), "3 vs 4");
  RuntimeValue poison = RuntimeValue::getScalar(i32, Scalar::poisoned());
  EXPECT_EQ(*compareValues(poison, scalar(0), loose), "poison vs 0");
  EXPECT_TRUE(compareValues(poison, poison, loose) == std::nullopt);
}

TEST_F(InterpTest, DeepCopyKeepsViewsOfOneBufferTogether) {
  Type f32 = FloatType::getF32(&ctx);
  Type type = MemRefType::get({4}, f32);
  std::string error;
  auto made = makeInputs({type}, InputOptions(), error);
  ASSERT_TRUE(succeeded(made)) << error;
  RuntimeValue whole = (*made)[0];
  // A second view of the same buffer: elements 1 and 2.
  RuntimeValue view = RuntimeValue::getMemRef(
      MemRefType::get({2}, f32), whole.getBuffer(), 0, 1, {2}, {1});
  // Both values go through one call, and the shared buffer is copied once for the two of them.
  std::vector<RuntimeValue> copies = deepCopy({whole, view});
  EXPECT_NE(copies[0].getBuffer(), whole.getBuffer());
  EXPECT_EQ(copies[0].getBuffer(), copies[1].getBuffer());
  // Element 0 of the view is element 1 of the whole, so a write through one copy must be visible
  // through the other.
  copies[1].storeAt(copies[1].getByteAddress({0}), fromDouble(42.0, f32));
  EXPECT_EQ(toAPFloat(copies[0].loadAt(copies[0].getByteAddress({1})), f32)
                .convertToDouble(),
            42.0);
  // The original is untouched.
  EXPECT_FALSE(compareValues(whole, copies[0], Tolerance()) == std::nullopt);
}

TEST_F(InterpTest, AnOpWithoutExecutorIsAnErrorNamingIt) {
  auto module = parseSourceString(R"(
"func.func"() ({
  "gpu.barrier"() : () -> ()
  "func.return"() : () -> ()
}) {function_type = () -> (), sym_name = "f"} : () -> ()
)",
                                  &ctx);
  ASSERT_TRUE(module);
  Interpreter interp(module.get());
  // The op parses, as its dialect is registered, so the failure comes from running it. The call
  // returns failure and the interpreter keeps the message for getError.
  EXPECT_TRUE(failed(interp.call("f", {})));
  EXPECT_NE(interp.getError().find("'gpu.barrier' op cannot be run"),
            std::string::npos)
      << interp.getError();
}

} // namespace
