//===- ValueBoundsTest.cpp - Constant and reified value bounds ------------===//
//
// Tables of bounds the constraint set must prove (and must refuse) on small
// IR fixtures, stop conditions, and the IR `reifyIndexValueBound` builds.
// The value under test is result 0 of the op carrying `probe = 0`, or the
// first block argument of the op carrying `probe = -1` (a loop's induction
// variable).
//
//===----------------------------------------------------------------------===//
#include "AnalysisTestUtils.h"

#include <norv/Analysis/ValueBoundsConstraintSet.h>
#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/IR/Block.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Region.h>

#include <optional>
#include <string>

using namespace norv;
using namespace norv::analysis_test;
using presburger::BoundType;

namespace {

// Builds small functions as text, parses them, finds the value marked by `probe` and checks which
// bounds can be proved for it. The string helpers wrap a body in constants and a loop, so a case
// spells out only the ops that matter. Tests that need just a number or a failure describe it as a
// BoundCase and go through bound(); those that need a stop condition, a map variable or a builder
// parse the function and call probe() themselves. Parsed modules stay in the fixture, so values
// taken from one function remain valid while later ones are parsed.
const char *kConstants = R"(
  %c0 = "arith.constant"() {value = 0 : index} : () -> index
  %c1 = "arith.constant"() {value = 1 : index} : () -> index
  %c4 = "arith.constant"() {value = 4 : index} : () -> index
  %c8 = "arith.constant"() {value = 8 : index} : () -> index
  %c16 = "arith.constant"() {value = 16 : index} : () -> index)";

/// A loop from 0 to 16 by 4 (or by the unknown %s) whose body holds `body`.
std::string loop16(const std::string &step, const std::string &body,
                   const std::string &loopAttrs = "") {
  // The step is spliced in as an operand, so it must name a value visible at the loop: one of the
  // constants above or a function argument the case declares. The loop attributes land after the
  // region's closing brace and so belong to the loop op itself, which is how a case marks the
  // induction variable with `probe = -1`.
  return std::string(kConstants) + R"(
  "scf.for"(%c0, %c16, )" +
         step + R"() ({
  ^bb1(%iv: index):)" +
         body + R"(
    "scf.yield"() : () -> ()
  }))" + loopAttrs +
         R"( : (index, index, index) -> ()
)";
}

/// A loop from 0 to %n by 8 whose body holds `body`.
std::string loopN(const std::string &body) {
  // The upper bound %n is not defined here, so each user must declare it as an index argument of
  // the function.
  return std::string(kConstants) + R"(
  "scf.for"(%c0, %n, %c8) ({
  ^bb1(%iv: index):)" +
         body + R"(
    "scf.yield"() : () -> ()
  }) : (index, index, index) -> ()
)";
}

// Here d0 is %iv and s0 is %n, so the text only fits inside a loop that defines both. With n = 20
// the loop visits 0, 8 and 16 and the sizes are 8, 8 and 4.
const char *kTileSize = R"(
    %m = "affine.min"(%iv, %n) {map = affine_map<(d0)[s0] -> (8, s0 - d0)>, probe = 0} : (index, index) -> index)";

// One query and its answer. The argument strings and the body are handed to parseFunc unchanged,
// and the name serves only to identify the case in failure messages.
struct BoundCase {
  const char *name;
  std::string args, argTypes, body;
  /// -1: the value is an index value; else the dimension bounded.
  int64_t dim;
  BoundType type;
  // True asks for the largest value the bounded quantity can take, false for one past it: 12
  // against 13 for the same induction variable.
  bool closedUB;
  // No value means the computation must fail, so a bound that is merely looser than hoped for is
  // still an error.
  std::optional<int64_t> expected;
};

class ValueBoundsTest : public AnalysisTest {
protected:
  /// The value under test of `func` (see the file comment).
  static Value probe(Operation *func) {
    // Stays null when no op carries the attribute, which callers can test for.
    Value found;
    func->walk([&](Operation *op) {
      auto attr = op->getAttrOfType<IntegerAttr>("probe");
      // The callback cannot end the walk, so once a value is found the remaining ops are skipped
      // here and a second probe has no effect.
      if (!attr || found)
        return;
      // A negative probe needs an op whose first region has a block with an argument; any other
      // needs an op with at least one result.
      found = attr.getInt() < 0 ? Value(op->getRegion(0).front().getArgument(0))
                                : Value(op->getResult(0));
    });
    return found;
  }

  // Parses the case and asks for its constant bound. A broken fixture also returns failure, but it
  // records a test failure first, so a case that expects no bound cannot pass just because its
  // text did not parse or lacks a probe.
  FailureOr<int64_t> bound(const BoundCase &c) {
    Operation *func = parseFunc(c.args, c.argTypes, c.body, "", "");
    if (!func)
      return failure();
    Value v = probe(func);
    if (!v) {
      ADD_FAILURE() << "no probe in " << c.name;
      return failure();
    }
    // An index value is bounded directly, while for a shaped value the pair of value and dimension
    // selects the extent to bound.
    if (c.dim < 0)
      return ValueBoundsConstraintSet::computeConstantBound(c.type, v, nullptr,
                                                            c.closedUB);
    return ValueBoundsConstraintSet::computeConstantBound(c.type, {v, c.dim},
                                                          nullptr, c.closedUB);
  }
};

TEST_F(ValueBoundsTest, ConstantBoundTable) {
  const std::string n = "%n: index", idx = "index";
  // The identity map gives the probe an op result to sit on without changing the bound, so the
  // expected numbers are those of %iv itself.
  const std::string applyIv = R"(
    %a = "affine.apply"(%iv) {map = affine_map<(d0) -> (d0)>, probe = 0} : (index) -> index)";
  // The loop from 0 to 16 by 4 visits 0, 4, 8 and 12, so its closed bound is 12; with an unknown
  // step only iv < 16 is left, hence 15. The affine.for starts at 2 and steps by 3 below min(n,
  // 20), so it ends at 17 at the latest. With step 1 the variable reaches 15, which gives 15 * 2 +
  // 1 = 31, 15 floordiv 4 = 3 and min(15 + 2, 20) = 17. The static padded dimension is 1 + 8 + 2 =
  // 11.
  const std::vector<BoundCase> cases = {
      // Loop induction variables.
      {"iv step 4 closed", "", "", loop16("%c4", applyIv), -1, BoundType::UB,
       true, 12},
      {"iv step 4 open", "", "", loop16("%c4", applyIv), -1, BoundType::UB,
       false, 13},
      {"iv lower", "", "", loop16("%c4", applyIv), -1, BoundType::LB, true, 0},
      {"iv unknown step", "%s: index", idx, loop16("%s", applyIv), -1,
       BoundType::UB, true, 15},
      {"iv as block argument", "", "", loop16("%c4", "", " {probe = -1}"), -1,
       BoundType::UB, true, 12},
      {"iv of unbounded loop", n, idx, loopN(applyIv), -1, BoundType::UB, true,
       std::nullopt},
      {"iv of unbounded loop lower", n, idx, loopN(applyIv), -1, BoundType::LB,
       true, 0},
      {"affine.for iv", "%n: index", idx, R"(
  "affine.for"(%n) ({
  ^bb1(%iv: index):
    %a = "affine.apply"(%iv) {map = affine_map<(d0) -> (d0)>, probe = 0} : (index) -> index
    "affine.yield"() : () -> ()
  }) {lowerBoundMap = affine_map<() -> (2)>, upperBoundMap = affine_map<()[s0] -> (s0, 20)>, step = 3 : index, operandSegmentSizes = array<i32: 0, 1, 0>} : (index) -> ())",
       -1, BoundType::UB, true, 17},
      // Tile sizes: min(8, n - iv) is at most 8 and, inside the loop, at
      // least 1; it is not exactly known.
      {"tile size upper", n, idx, loopN(kTileSize), -1, BoundType::UB, true, 8},
      {"tile size lower", n, idx, loopN(kTileSize), -1, BoundType::LB, true, 1},
      {"tile size exact", n, idx, loopN(kTileSize), -1, BoundType::EQ, true,
       std::nullopt},
      // Arithmetic.
      {"constant", "", "", R"(
  %c = "arith.constant"() {value = 42 : index, probe = 0} : () -> index)",
       -1, BoundType::EQ, true, 42},
      {"symbolic cancellation", n, idx, std::string(kConstants) + R"(
  %s = "arith.addi"(%c4, %n) : (index, index) -> index
  %d = "arith.subi"(%s, %n) {probe = 0} : (index, index) -> index)",
       -1, BoundType::EQ, true, 4},
      {"affine.apply of iv", "", "", loop16("%c1", R"(
    %a = "affine.apply"(%iv) {map = affine_map<(d0) -> (d0 * 2 + 1)>, probe = 0} : (index) -> index)"),
       -1, BoundType::UB, true, 31},
      {"floordiv of iv", "", "", loop16("%c1", R"(
    %a = "affine.apply"(%iv) {map = affine_map<(d0) -> (d0 floordiv 4)>, probe = 0} : (index) -> index)"),
       -1, BoundType::UB, true, 3},
      {"mod of unknown", n, idx, R"(
  %a = "affine.apply"(%n) {map = affine_map<(d0) -> (d0 mod 4)>, probe = 0} : (index) -> index)",
       -1, BoundType::UB, true, 3},
      {"max lower bound", n, idx, R"(
  %a = "affine.max"(%n) {map = affine_map<(d0) -> (d0, 4)>, probe = 0} : (index) -> index)",
       -1, BoundType::LB, true, 4},
      {"max has no upper bound", n, idx, R"(
  %a = "affine.max"(%n) {map = affine_map<(d0) -> (d0, 4)>, probe = 0} : (index) -> index)",
       -1, BoundType::UB, true, std::nullopt},
      {"min of two known", "", "", loop16("%c1", R"(
    %a = "affine.min"(%iv) {map = affine_map<(d0) -> (d0 + 2, 20)>, probe = 0} : (index) -> index)"),
       -1, BoundType::UB, true, 17},
      {"select between constants", "%b: i1", "i1", std::string(kConstants) + R"(
  %s = "arith.select"(%b, %c4, %c16) {probe = 0} : (i1, index, index) -> index)",
       -1, BoundType::UB, true, 16},
      {"unknown argument", n, idx, R"(
  %a = "affine.apply"(%n) {map = affine_map<(d0) -> (d0)>, probe = 0} : (index) -> index)",
       -1, BoundType::UB, true, std::nullopt},
      // Shapes.
      {"static dim of argument", "%t: tensor<4x?xf32>", "tensor<4x?xf32>", R"(
  %c0 = "arith.constant"() {value = 0 : index} : () -> index
  %d = "tensor.dim"(%t, %c0) {probe = 0} : (tensor<4x?xf32>, index) -> index)",
       -1, BoundType::EQ, true, 4},
      {"dynamic dim is non-negative", "%t: tensor<4x?xf32>", "tensor<4x?xf32>",
       R"(
  %c1 = "arith.constant"() {value = 1 : index} : () -> index
  %d = "tensor.dim"(%t, %c1) {probe = 0} : (tensor<4x?xf32>, index) -> index)",
       -1, BoundType::LB, true, 0},
      {"slice of tile size", "%n: index, %t: tensor<?xf32>",
       "index, tensor<?xf32>", loopN(R"(
    %m = "affine.min"(%iv, %n) {map = affine_map<(d0)[s0] -> (8, s0 - d0)>} : (index, index) -> index
    %s = "tensor.extract_slice"(%t, %iv, %m) {operandSegmentSizes = array<i32: 1, 1, 1, 0>, static_offsets = array<i64: -9223372036854775808>, static_sizes = array<i64: -9223372036854775808>, static_strides = array<i64: 1>, probe = 0} : (tensor<?xf32>, index, index) -> tensor<?xf32>)"),
       0, BoundType::UB, true, 8},
      {"fill of empty", "", "", R"(
  %c7 = "arith.constant"() {value = 7 : index} : () -> index
  %z = "arith.constant"() {value = 0.0 : f32} : () -> f32
  %e = "tensor.empty"(%c7) : (index) -> tensor<?xf32>
  %f = "linalg.fill"(%z, %e) {operandSegmentSizes = array<i32: 1, 1>, probe = 0} : (f32, tensor<?xf32>) -> tensor<?xf32>)",
       0, BoundType::EQ, true, 7},
      {"pad of static dim", "%t: tensor<?x8xf32>", "tensor<?x8xf32>", R"(
  %z = "arith.constant"() {value = 0.0 : f32} : () -> f32
  %p = "tensor.pad"(%t) ({
  ^bb1(%i: index, %j: index):
    "tensor.yield"(%z) : (f32) -> ()
  }) {static_low = array<i64: 0, 1>, static_high = array<i64: 3, 2>, operandSegmentSizes = array<i32: 1, 0, 0>, probe = 0} : (tensor<?x8xf32>) -> tensor<?x11xf32>)",
       1, BoundType::EQ, true, 11},
      {"pad of dynamic dim", "%t: tensor<?x8xf32>", "tensor<?x8xf32>", R"(
  %z = "arith.constant"() {value = 0.0 : f32} : () -> f32
  %p = "tensor.pad"(%t) ({
  ^bb1(%i: index, %j: index):
    "tensor.yield"(%z) : (f32) -> ()
  }) {static_low = array<i64: 0, 1>, static_high = array<i64: 3, 2>, operandSegmentSizes = array<i32: 1, 0, 0>, probe = 0} : (tensor<?x8xf32>) -> tensor<?x11xf32>)",
       0, BoundType::UB, true, std::nullopt},
      {"dim of alloc", "", "", R"(
  %c6 = "arith.constant"() {value = 6 : index} : () -> index
  %a = "memref.alloc"(%c6) {operandSegmentSizes = array<i32: 1, 0>} : (index) -> memref<?xf32>
  %c0 = "arith.constant"() {value = 0 : index} : () -> index
  %x = "memref.dim"(%a, %c0) {probe = 0} : (memref<?xf32>, index) -> index)",
       -1, BoundType::EQ, true, 6},
  };
  for (const BoundCase &c : cases) {
    FailureOr<int64_t> r = bound(c);
    // Expectations rather than assertions are used in this loop so that one wrong row does not
    // hide the rows after it; the value is therefore read only after a second check.
    if (c.expected) {
      EXPECT_TRUE(succeeded(r)) << c.name;
      if (succeeded(r)) {
        EXPECT_EQ(*r, *c.expected) << c.name;
      }
    } else {
      // The message shows the unexpected bound, and the conditional keeps a failed result from
      // being dereferenced.
      EXPECT_TRUE(failed(r)) << c.name << " gave " << (succeeded(r) ? *r : 0);
    }
  }
}

/// Shapes carried by loops: an iteration argument keeps the init's shape
/// only when the body yields a value of the same shape.
TEST_F(ValueBoundsTest, LoopCarriedShapes) {
  // Both variants contain the same ops and differ only in what the loop yields. The probe reads
  // the extent of %acc inside the body, so its answer must hold on every iteration, not just the
  // first.
  auto body = [](const std::string &yielded) {
    return std::string(kConstants) + R"(
  %c10 = "arith.constant"() {value = 10 : index} : () -> index
  %e = "tensor.empty"(%c10) : (index) -> tensor<?xf32>
  %r = "scf.for"(%c0, %n, %c1, %e) ({
  ^bb1(%iv: index, %acc: tensor<?xf32>):
    %d = "tensor.dim"(%acc, %c0) {probe = 0} : (tensor<?xf32>, index) -> index
    %s = "tensor.extract_slice"(%acc) {operandSegmentSizes = array<i32: 1, 0, 0, 0>, static_offsets = array<i64: 0>, static_sizes = array<i64: 2>, static_strides = array<i64: 1>} : (tensor<?xf32>) -> tensor<2xf32>
    %ins = "tensor.insert_slice"(%s, %acc) {operandSegmentSizes = array<i32: 1, 1, 0, 0, 0>, static_offsets = array<i64: 0>, static_sizes = array<i64: 2>, static_strides = array<i64: 1>} : (tensor<2xf32>, tensor<?xf32>) -> tensor<?xf32>
    %other = "tensor.empty"(%iv) : (index) -> tensor<?xf32>
    "scf.yield"()" +
           yielded + R"() : (tensor<?xf32>) -> ()
  }) : (index, index, index, tensor<?xf32>) -> tensor<?xf32>)";
  };
  // Inserting a slice returns a tensor of the destination's shape, here that of %acc. The extent
  // is 10 on entry and each iteration hands on what it received, so 10 holds throughout.
  BoundCase kept{"kept", "%n: index",   "index", body("%ins"),
                 -1,     BoundType::EQ, true,    10};
  // The yielded tensor has extent %iv, so %acc has 10 elements on the first iteration and 0, 1 and
  // so on afterwards. Taking the init's extent alone would wrongly prove 10.
  BoundCase changed{"changed", "%n: index",   "index", body("%other"),
                    -1,        BoundType::EQ, true,    std::nullopt};
  FailureOr<int64_t> r = bound(kept);
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(*r, 10);
  EXPECT_TRUE(failed(bound(changed)));
}

/// `linalg.index d` lies in [0, extent of loop d - 1].
TEST_F(ValueBoundsTest, LinalgIndex) {
  // The identity indexing map ties loop 1 to the second dimension of the 3x5 operand, so the index
  // runs from 0 to 4. Mixing up the loops would give an upper bound of 2 instead.
  std::string body = R"(
  %g = "linalg.generic"(%t) ({
  ^bb1(%x: f32):
    %i = "linalg.index"() {dim = 1 : i64} : () -> index
    %a = "affine.apply"(%i) {map = affine_map<(d0) -> (d0)>, probe = 0} : (index) -> index
    "linalg.yield"(%x) : (f32) -> ()
  }) {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>], iterator_types = [#linalg.iterator_type<parallel>, #linalg.iterator_type<parallel>], operandSegmentSizes = array<i32: 0, 1>} : (tensor<3x5xf32>) -> tensor<3x5xf32>)";
  BoundCase ub{"index ub",
               "%t: tensor<3x5xf32>",
               "tensor<3x5xf32>",
               body,
               -1,
               BoundType::UB,
               true,
               4};
  BoundCase lb{"index lb",
               "%t: tensor<3x5xf32>",
               "tensor<3x5xf32>",
               body,
               -1,
               BoundType::LB,
               true,
               0};
  // Each call parses its own copy of the function, so the two queries share no IR.
  FailureOr<int64_t> u = bound(ub), l = bound(lb);
  ASSERT_TRUE(succeeded(u) && succeeded(l));
  EXPECT_EQ(*u, 4);
  EXPECT_EQ(*l, 0);
}

/// Long definition chains stay cheap: each value is bounded once.
TEST_F(ValueBoundsTest, LongChains) {
  // The chain starts at the constant 0, which makes the final bound equal to the number of steps.
  std::string body = R"(
  %c1 = "arith.constant"() {value = 1 : index} : () -> index
  %v0 = "arith.constant"() {value = 0 : index} : () -> index)";
  // Every link uses the previous value twice, once through the sum and once in the min. Following
  // each use separately would double the work per link, about 2^100 visits here, so the test could
  // not finish in practice.
  const int length = 100;
  for (int i = 0; i < length; ++i) {
    std::string cur = "%v" + std::to_string(i);
    std::string next = "%v" + std::to_string(i + 1);
    // Each step is a min of two terms over the previous value and a sum.
    body += "\n  " + next + "a = \"arith.addi\"(" + cur +
            ", %c1) : (index, index) -> index";
    // The map's d0 is the sum, previous + 1, and d1 is the previous value itself, so the min is
    // between previous + 1 and previous + 2. The first link gives min(1, 2) = 1, and each later
    // one adds 1 again. Only the last link carries the probe.
    body += "\n  " + next + " = \"affine.min\"(" + next + "a, " + cur +
            ") {map = affine_map<(d0, d1) -> (d0, d1 + 2)>" +
            (i + 1 == length ? ", probe = 0" : "") +
            "} : (index, index) -> index";
  }
  BoundCase ub{"chain", "", "", body, -1, BoundType::UB, true, length};
  FailureOr<int64_t> r = bound(ub);
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(*r, length);
}

/// A stop condition turns a value into an unknown.
TEST_F(ValueBoundsTest, StopConditionMakesUnknowns) {
  Operation *func = parseFunc("", "", loop16("%c4", R"(
    %a = "affine.apply"(%iv) {map = affine_map<(d0) -> (d0 + 1)>, probe = 0} : (index) -> index)"),
                              "", "");
  ASSERT_TRUE(func);
  Value v = probe(func);
  // A value without a defining op is a block argument, so this stops at %iv before the loop's
  // bounds can be used.
  auto stopAtBlockArgs = [](Value value, std::optional<int64_t>,
                            ValueBoundsConstraintSet &) {
    return !value.getDefiningOp();
  };
  // With %iv unknown, %iv + 1 has no constant upper bound.
  EXPECT_TRUE(failed(ValueBoundsConstraintSet::computeConstantBound(
      BoundType::UB, v, stopAtBlockArgs, true)));
  // The same value without a stop condition shows that the failure above comes from the condition:
  // %iv is at most 12, so the result is at most 13.
  FailureOr<int64_t> r = ValueBoundsConstraintSet::computeConstantBound(
      BoundType::UB, v, nullptr, true);
  ASSERT_TRUE(succeeded(r));
  EXPECT_EQ(*r, 13);
}

/// Variables built from maps, and equality.
TEST_F(ValueBoundsTest, MapVariablesAndEquality) {
  Operation *func = parseFunc("%n: index", "index", loopN(kTileSize), "", "");
  ASSERT_TRUE(func);
  Value m = probe(func);
  // 8 - m is in [0, 7].
  AffineMap map = AffineMap::get(1, 0, 8 - getAffineDimExpr(0, &context));
  using Variable = ValueBoundsConstraintSet::Variable;
  // The variable stands for the map applied to its operands, so no op computing 8 - m has to exist
  // in the IR. The upper bound 7 comes from the lower bound m >= 1, since the subtraction swaps
  // the two.
  FailureOr<int64_t> ub = ValueBoundsConstraintSet::computeConstantBound(
      BoundType::UB, Variable(map, ValueRange(m)), nullptr, true);
  FailureOr<int64_t> lb = ValueBoundsConstraintSet::computeConstantBound(
      BoundType::LB, Variable(map, ValueRange(m)));
  ASSERT_TRUE(succeeded(ub) && succeeded(lb));
  EXPECT_EQ(*ub, 7);
  EXPECT_EQ(*lb, 0);

  // A value equals itself even though its exact size is not known.
  FailureOr<bool> same = ValueBoundsConstraintSet::areEqual(m, m);
  ASSERT_TRUE(succeeded(same));
  EXPECT_TRUE(*same);
  Builder b(&context);
  // Equality has three outcomes. As m lies in [1, 8], the difference m - 9 lies in [-8, -1] and is
  // never zero, so the answer is a definite false.
  FailureOr<bool> nine =
      ValueBoundsConstraintSet::areEqual(m, OpFoldResult(b.getIndexAttr(9)));
  ASSERT_TRUE(succeeded(nine));
  EXPECT_FALSE(*nine);
  // Here m may be 8 or smaller, so neither equality nor inequality can be proved and the query
  // fails instead of answering false.
  EXPECT_TRUE(failed(
      ValueBoundsConstraintSet::areEqual(m, OpFoldResult(b.getIndexAttr(8)))));
}

//===----------------------------------------------------------------------===//
// Reified bounds
//===----------------------------------------------------------------------===//

/// The stop condition of pad hoisting: not the value itself, stop at block
/// arguments, continue through min/max/apply, stop anywhere else.
ValueBoundsConstraintSet::StopConditionFn stopOutsideAffine(Value self) {
  // The value is captured by copy because the returned function outlives this call.
  return [self](Value v, std::optional<int64_t>, ValueBoundsConstraintSet &) {
    // This test has to come first: the bounded value may itself be a block argument or the result
    // of a tensor.dim, which the checks below would stop at before anything was learned about it.
    if (v == self)
      return false;
    Operation *op = v.getDefiningOp();
    if (!op)
      return true;
    return !isa<affine::AffineMinOp, affine::AffineMaxOp,
                affine::AffineApplyOp>(op);
  };
}

TEST_F(ValueBoundsTest, ReifyPrefersConstants) {
  Operation *func = parseFunc("%n: index", "index", loopN(kTileSize), "", "");
  ASSERT_TRUE(func);
  Value m = probe(func);
  OpBuilder b(&context);
  // Ops created for a bound go in front of the bounded value's own definition, where %iv and %n
  // are already available.
  b.setInsertionPoint(m.getDefiningOp());
  FailureOr<OpFoldResult> r = affine::reifyIndexValueBound(
      b, m.getLoc(), BoundType::UB, m, stopOutsideAffine(m), true);
  ASSERT_TRUE(succeeded(r));
  // Both 8 and n - iv bound the tile size from above. Getting an attribute rather than a value
  // shows that the constant was chosen and no op is needed to express it.
  auto attr = r->dyn_cast<IntegerAttr>();
  ASSERT_TRUE(attr);
  EXPECT_EQ(attr.getInt(), 8);
}

TEST_F(ValueBoundsTest, ReifyInStopValues) {
  Operation *func = parseFunc("%n: index", "index", R"(
  %a = "affine.apply"(%n) {map = affine_map<(d0) -> (d0 + 2)>, probe = 0} : (index) -> index)",
                              "", "");
  ASSERT_TRUE(func);
  Value a = probe(func);
  Value n = func->getRegion(0).front().getArgument(0);
  OpBuilder b(&context);
  // The argument %n dominates this point, so an apply built here may use it.
  b.setInsertionPoint(a.getDefiningOp());

  // A block argument with nothing known is its own bound.
  FailureOr<OpFoldResult> self = affine::reifyIndexValueBound(
      b, n.getLoc(), BoundType::UB, n, stopOutsideAffine(n), true);
  ASSERT_TRUE(succeeded(self));
  // The result is the argument itself, not an identity apply of it.
  EXPECT_EQ(self->dyn_cast<Value>(), n);

  // n + 2, open: a new apply of n + 3.
  FailureOr<OpFoldResult> open = affine::reifyIndexValueBound(
      b, a.getLoc(), BoundType::UB, a, stopOutsideAffine(a), false);
  ASSERT_TRUE(succeeded(open));
  // An open bound is one past the closed one: for n = 5 the value is 7 and the bound is 8, hence n
  // + 3.
  auto apply = open->dyn_cast<Value>().getDefiningOp<affine::AffineApplyOp>();
  ASSERT_TRUE(apply);
  EXPECT_EQ(apply.getMap(),
            AffineMap::get(1, 0, getAffineDimExpr(0, &context) + 3));
  // The bound is expressed in the stop value %n and not in the value being bounded, which would
  // make it circular.
  EXPECT_EQ(apply->getOperand(0), n);
}

/// Dimensions of shaped stop values: a static one is its constant, a
/// dynamic one is read with a new `tensor.dim`.
TEST_F(ValueBoundsTest, ReifyShapeDims) {
  Operation *func = parseFunc("%t: tensor<4x?xf32>", "tensor<4x?xf32>", R"(
  %c0 = "arith.constant"() {value = 0 : index} : () -> index
  %c1 = "arith.constant"() {value = 1 : index} : () -> index
  %d0 = "tensor.dim"(%t, %c0) : (tensor<4x?xf32>, index) -> index
  %d1 = "tensor.dim"(%t, %c1) {probe = 0} : (tensor<4x?xf32>, index) -> index)",
                              "", "");
  ASSERT_TRUE(func);
  Value d1 = probe(func);
  // The function has room for one probe only, so %d0 is reached as the op just before %d1; the two
  // must stay adjacent in the text above.
  Value d0 = d1.getDefiningOp()->getPrevNode()->getResult(0);
  Value t = func->getRegion(0).front().getArgument(0);
  OpBuilder b(&context);
  // This point lies after %d0 and before %d1, so it suits both queries.
  b.setInsertionPoint(d1.getDefiningOp());
  FailureOr<OpFoldResult> fixed = affine::reifyIndexValueBound(
      b, d0.getLoc(), BoundType::EQ, d0, stopOutsideAffine(d0), true);
  ASSERT_TRUE(succeeded(fixed));
  ASSERT_TRUE(fixed->dyn_cast<IntegerAttr>());
  // The extent comes from the static 4 in the tensor type, so the tensor.dim result is not needed
  // as a bound.
  EXPECT_EQ(fixed->dyn_cast<IntegerAttr>().getInt(), 4);
  FailureOr<OpFoldResult> dynamic = affine::reifyIndexValueBound(
      b, d1.getLoc(), BoundType::UB, d1, stopOutsideAffine(d1), true);
  ASSERT_TRUE(succeeded(dynamic));
  Value read = dynamic->dyn_cast<Value>();
  ASSERT_TRUE(read);
  Operation *dim = read.getDefiningOp();
  ASSERT_TRUE(dim);
  EXPECT_EQ(dim->getName().getStringRef(), "tensor.dim");
  // The bound must be a fresh read of the shape, since returning the probed value would only
  // restate the question.
  EXPECT_NE(read, d1);
  EXPECT_EQ(dim->getOperand(0), t);
}

TEST_F(ValueBoundsTest, ReifyFailsWithoutBound) {
  Operation *func = parseFunc("%n: index, %k: index", "index, index", R"(
  %a = "arith.divui"(%n, %k) {probe = 0} : (index, index) -> index)",
                              "", "");
  ASSERT_TRUE(func);
  Value a = probe(func);
  // The printed function is compared after the call to catch ops that a failed attempt might leave
  // behind.
  std::string before = print(func);
  OpBuilder b(&context);
  b.setInsertionPoint(a.getDefiningOp());
  // Both operands are unknown, and the stop condition lets the division itself be examined instead
  // of accepting it as its own bound.
  EXPECT_TRUE(failed(affine::reifyIndexValueBound(
      b, a.getLoc(), BoundType::UB, a, stopOutsideAffine(a), true)));
  EXPECT_EQ(print(func), before);
}

} // namespace
