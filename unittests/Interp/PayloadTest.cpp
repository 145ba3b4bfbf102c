//===- PayloadTest.cpp - Compiled structured-op bodies match the executors ===//
//
// Each scalar op the compiled bodies of structured ops support is run twice
// on the same operands: once on whole tensors (through the op's executor)
// and once as the body of a linalg.generic. The elements must agree bit for
// bit, poison included, on every pairing of awkward operands: NaNs with
// payloads, signed zeros, infinities, subnormals, extreme integers, poison.
//
//===----------------------------------------------------------------------===//

#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/InitAllDialects.h>
#include <norv/Interp/Interpreter.h>

#include <gtest/gtest.h>

#include <bit>

using namespace norv;
using namespace norv::interp;

namespace {

// Turns a short description of a scalar op into a module with two functions, one applying the op
// to whole tensors and one applying it inside a linalg.generic, then compares their results. The
// operands form the cross product of special values for each type, so one run covers the full set
// of pairings. Types and attributes are kept as text because they are pasted into the module
// source. The last two tests use fixed modules instead and compare them with plain C++ loops, to
// pin down reduction order and point indices.
struct OpCase {
  std::string op;
  std::vector<std::string> operandTypes;
  // The scalar type; check wraps it in a tensor type where one is needed.
  std::string resultType;
  // Attribute dictionary with its braces, pasted as is after the operands; an empty string adds
  // nothing.
  std::string attrs = "";
};

class PayloadTest : public ::testing::Test {
protected:
  PayloadTest() : ctx(makeRegistry()) { ctx.loadAllAvailableDialects(); }
  // Static so that the constructor can call it before ctx exists.
  static DialectRegistry makeRegistry() {
    DialectRegistry r;
    registerAllPlatformDialects(r);
    return r;
  }

  /// Awkward operand elements of `type`, poison last.
  std::vector<Scalar> specials(const std::string &type) {
    // Float operands are written as raw bits, since a conversion from a C++ value could alter a
    // NaN's payload. A type name not listed below falls through to the 64-bit integer set, which
    // is how "index" gets its values.
    std::vector<uint64_t> bits;
    if (type == "f32")
      bits = {0x00000000, 0x80000000, 0x3f800000, 0xbfc00000, 0x7f800000,
              0xff800000, 0x7fc00000, 0xffc12345, 0x7f800001, 0x00000001,
              0x807fffff, 0x7f7fffff, 0x00800000, 0x4b000001};
    else if (type == "f64")
      bits = {0x0000000000000000, 0x8000000000000000, 0x3ff0000000000000,
              0x7ff0000000000000, 0xfff8000000000abc, 0x7ff0000000000001,
              0x0000000000000001, 0x7fefffffffffffff, 0x36a0000000000001,
              0x47f0000000000001, 0xc1e0000000000000};
    else if (type == "i1")
      bits = {0, 1};
    else if (type == "i8")
      bits = {0, 1, 0x7f, 0x80, 0xff, 0x55};
    else if (type == "i32")
      bits = {0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 12345};
    else
      bits = {
          0,          1, 0x7fffffffffffffff, 0x8000000000000000, ~uint64_t(0),
          0x123456789};
    std::vector<Scalar> out;
    for (uint64_t b : bits) {
      Scalar s;
      s.bits = b;
      out.push_back(s);
    }
    // Must stay the final entry: check removes it with pop_back for the run without poison.
    out.push_back(Scalar::poisoned());
    return out;
  }

  // Obtains a type from its spelling by parsing a tiny function that takes one argument of that
  // type and reading the argument's type back.
  Type parseElementType(const std::string &text) {
    auto module = parseSourceString(
        "\"func.func\"() ({\n^bb0(%x: " + text +
            "):\n  \"func.return\"() : () -> ()\n}) {function_type = (" + text +
            ") -> (), sym_name = \"t\"} : () -> ()\n",
        &ctx);
    // Steps from the module to the first op in its body, which is the function; its entry block
    // then holds the argument. The type belongs to ctx and so outlives the local module.
    Operation *fn = &module.get().getOperation()->getRegion(0).front().front();
    return fn->getRegion(0).front().getArgument(0).getType();
  }

  /// Runs `c` both ways on every combination of special operands and
  /// compares the results element by element: once with poison among the
  /// operands (the body runs point by point) and once without (the body
  /// runs on rows of points).
  void check(const OpCase &c) {
    for (bool withPoison : {true, false}) {
      SCOPED_TRACE(c.op + " " + c.attrs + " -> " + c.resultType +
                   (withPoison ? " with poison" : " without poison"));
      check(c, withPoison);
    }
  }

  // Builds the operands and both functions for one run, calls the functions on the same inputs and
  // compares the results. A failed ASSERT returns from this helper only, so the caller goes on
  // with its next case.
  void check(const OpCase &c, bool withPoison) {
    size_t numOperands = c.operandTypes.size();
    std::vector<std::vector<Scalar>> values;
    // Number of combinations, which is also the length of the tensors. Two i1 operands give 3 * 3
    // = 9 elements with poison and 2 * 2 = 4 without.
    int64_t n = 1;
    for (const std::string &t : c.operandTypes) {
      values.push_back(specials(t));
      if (!withPoison)
        values.back().pop_back();
      n *= static_cast<int64_t>(values.back().size());
    }
    auto tensor = [&](const std::string &t) {
      return "tensor<" + std::to_string(n) + "x" + t + ">";
    };
    // Comma-separated pieces of the module text: %a names are the function's tensors, %x names the
    // body's scalars.
    std::string args, argTypes, tensorTypes, scalarTypes, operands, xs;
    for (size_t i = 0; i < numOperands; ++i) {
      std::string sep = i ? ", " : "";
      args += sep + "%a" + std::to_string(i) + ": " + tensor(c.operandTypes[i]);
      argTypes += sep + tensor(c.operandTypes[i]);
      scalarTypes += sep + c.operandTypes[i];
      operands += sep + "%a" + std::to_string(i);
      xs += sep + "%x" + std::to_string(i);
    }
    std::string rt = tensor(c.resultType);
    std::string maps, blockArgs;
    // Runs one step past the operands, because the output tensor also needs a map and a block
    // argument. With two operands the body receives %x0, %x1 and %x2, the last having the result
    // type.
    for (size_t i = 0; i <= numOperands; ++i) {
      maps += std::string(i ? ", " : "") + "affine_map<(d0) -> (d0)>";
      blockArgs += std::string(i ? ", " : "") + "%x" + std::to_string(i) +
                   ": " + (i < numOperands ? c.operandTypes[i] : c.resultType);
    }
    std::string fnType = "(" + argTypes + ") -> " + rt;
    // Both functions share one signature. The output comes from tensor.empty and the body does not
    // use its block argument, so the undefined contents cannot influence the result. The segment
    // sizes tell the parser how many operands are inputs, for instance 2, followed by the single
    // output.
    std::string text =
        "\"func.func\"() ({\n^bb0(" + args + "):\n  %r = \"" + c.op + "\"(" +
        operands + ") " + c.attrs + " : (" + argTypes + ") -> " + rt +
        "\n  \"func.return\"(%r) : (" + rt +
        ") -> ()\n}) {function_type = " + fnType +
        ", sym_name = \"direct\"} : () -> ()\n"
        "\"func.func\"() ({\n^bb0(" +
        args + "):\n  %e = \"tensor.empty\"() : () -> " + rt +
        "\n  %r = \"linalg.generic\"(" + operands + ", %e) ({\n  ^bb0(" +
        blockArgs + "):\n    %s = \"" + c.op + "\"(" + xs + ") " + c.attrs +
        " : (" + scalarTypes + ") -> " + c.resultType +
        "\n    \"linalg.yield\"(%s) : (" + c.resultType +
        ") -> ()\n  }) {indexing_maps = [" + maps +
        "], iterator_types = [#linalg.iterator_type<parallel>], "
        "operandSegmentSizes = array<i32: " +
        std::to_string(numOperands) + ", 1>} : (" + argTypes + ", " + rt +
        ") -> " + rt + "\n  \"func.return\"(%r) : (" + rt +
        ") -> ()\n}) {function_type = " + fnType +
        ", sym_name = \"generic\"} : () -> ()\n";
    auto module = parseSourceString(text, &ctx);
    ASSERT_TRUE(module) << text;
    // Operand i cycles through its specials with period product(sizes < i).
    std::vector<RuntimeValue> inputs;
    int64_t period = 1;
    for (size_t i = 0; i < numOperands; ++i) {
      std::vector<Scalar> elems;
      int64_t size = static_cast<int64_t>(values[i].size());
      // With two operands of three values each, operand 0 runs 0 1 2 0 1 2 0 1 2 and operand 1
      // runs 0 0 0 1 1 1 2 2 2, so each pair occurs exactly once.
      for (int64_t k = 0; k < n; ++k)
        elems.push_back(values[i][(k / period) % size]);
      period *= size;
      Type et = parseElementType(c.operandTypes[i]);
      inputs.push_back(RuntimeValue::getShaped(RankedTensorType::get({n}, et),
                                               {n}, std::move(elems)));
    }
    Interpreter interp(module.get());
    auto direct = interp.call("direct", inputs);
    ASSERT_TRUE(succeeded(direct)) << interp.getError();
    // Gets the same inputs as the direct call, so a difference can only stem from how the op was
    // executed.
    auto generic = interp.call("generic", inputs);
    ASSERT_TRUE(succeeded(generic)) << interp.getError();
    const RuntimeValue &d = (*direct)[0], &g = (*generic)[0];
    ASSERT_EQ(d.getNumElements(), g.getNumElements());
    // Caps the output at five reports per run; an op that is wrong everywhere would otherwise
    // print one for each combination.
    int mismatches = 0;
    for (int64_t k = 0; k < n && mismatches < 5; ++k) {
      // The stored scalars are compared, not float values, so a NaN can equal itself and a changed
      // payload shows up as a mismatch.
      const Scalar &x = d.getElement(k), &y = g.getElement(k);
      if (x == y)
        continue;
      ++mismatches;
      // std::hex comes after k, so the index prints in decimal and both bit patterns in
      // hexadecimal.
      ADD_FAILURE() << "element " << k << ": executor " << std::hex << x.bits
                    << (x.poison ? " (poison)" : "") << ", body " << y.bits
                    << (y.poison ? " (poison)" : "");
    }
  }

  NorvContext ctx;
};

TEST_F(PayloadTest, FloatArithmeticMatchesTheExecutorsBitForBit) {
  // Each f32 op sees 15 * 15 = 225 pairs with poison and 14 * 14 = 196 without.
  for (const char *type : {"f32", "f64"})
    for (const char *op :
         {"arith.addf", "arith.subf", "arith.mulf", "arith.divf",
          "arith.maximumf", "arith.minimumf", "arith.maxnumf", "arith.minnumf"})
      check({op, {type, type}, type});
  check({"arith.negf", {"f32"}, "f32"});
  check({"arith.negf", {"f64"}, "f64"});
}

TEST_F(PayloadTest, FloatComparisonsAndCastsMatchTheExecutors) {
  // Ordered predicates are false when an operand is NaN and unordered ones are true, so "one" and
  // "une" differ on just those pairs.
  for (const char *pred : {"oeq", "one", "olt", "uge", "uno", "une"}) {
    std::string attrs =
        std::string("{predicate = #arith.cmpf_predicate<") + pred + ">}";
    check({"arith.cmpf", {"f32", "f32"}, "i1", attrs});
    check({"arith.cmpf", {"f64", "f64"}, "i1", attrs});
  }
  check({"arith.extf", {"f32"}, "f64"});
  check({"arith.truncf", {"f64"}, "f32"});
  // The same bits are read as signed and as unsigned: i8 0xff converts to -1 in the first call and
  // to 255 in the second.
  for (const char *from : {"i1", "i8", "i32", "index"})
    for (const char *to : {"f32", "f64"}) {
      check({"arith.sitofp", {from}, to});
      check({"arith.uitofp", {from}, to});
    }
  // Three operands, with the condition varying fastest: 3 * 15 * 15 = 675 elements including
  // poison, so a poison condition meets each pair of values.
  check({"arith.select", {"i1", "f32", "f32"}, "f32"});
}

TEST_F(PayloadTest, IntegerOpsMatchTheExecutors) {
  // Results have to wrap at the type's own width, not at that of the 64-bit word holding them: for
  // i1, 1 + 1 is 0.
  for (const char *type : {"i1", "i8", "i32", "index"})
    for (const char *op :
         {"arith.addi", "arith.subi", "arith.muli", "arith.andi", "arith.ori",
          "arith.xori", "arith.maxsi", "arith.minsi", "arith.maxui",
          "arith.minui"})
      check({op, {type, type}, type});
  // Signedness matters for the same bits: 0x80 is below 0x7f as signed i8, -128 against 127, but
  // above it as unsigned, 128 against 127.
  for (const char *pred : {"eq", "slt", "sge", "ult", "ugt"})
    check({"arith.cmpi",
           {"i8", "i8"},
           "i1",
           std::string("{predicate = #arith.cmpi_predicate<") + pred + ">}"});
  // The casts cover sign extension, zero extension and truncation. For example, i8 0x80 becomes
  // 0xffffff80 under extsi, and i32 12345, which is 0x3039, becomes 0x39 under trunci.
  check({"arith.extsi", {"i8"}, "i32"});
  check({"arith.extui", {"i1"}, "i32"});
  check({"arith.trunci", {"i32"}, "i8"});
  // index_cast is signed, so i32 0xffffffff turns into an index with all bits set, while
  // index_castui below extends i8 0xff to 255.
  check({"arith.index_cast", {"i32"}, "index"});
  check({"arith.index_cast", {"index"}, "i8"});
  check({"arith.index_castui", {"i8"}, "index"});
  check({"arith.select", {"i1", "i8", "i8"}, "i8"});
}

TEST_F(PayloadTest, MatmulAccumulatesEachElementInReductionOrder) {
  // The compiled body may run the loops in another order; each result
  // element must still add its products in increasing k, which these
  // operands (whose partial sums cancel) make visible in the bits.
  auto module = parseSourceString(R"(
"func.func"() ({
^bb0(%a: tensor<3x4xf32>, %b: tensor<4x5xf32>, %c: tensor<3x5xf32>):
  %r = "linalg.generic"(%a, %b, %c) ({
  ^bb0(%x: f32, %y: f32, %acc: f32):
    %m = "arith.mulf"(%x, %y) : (f32, f32) -> f32
    %s = "arith.addf"(%acc, %m) : (f32, f32) -> f32
    "linalg.yield"(%s) : (f32) -> ()
  }) {indexing_maps = [affine_map<(d0, d1, d2) -> (d0, d2)>, affine_map<(d0, d1, d2) -> (d2, d1)>, affine_map<(d0, d1, d2) -> (d0, d1)>],
      iterator_types = [#linalg.iterator_type<parallel>, #linalg.iterator_type<parallel>, #linalg.iterator_type<reduction>],
      operandSegmentSizes = array<i32: 2, 1>} : (tensor<3x4xf32>, tensor<4x5xf32>, tensor<3x5xf32>) -> tensor<3x5xf32>
  "func.return"(%r) : (tensor<3x5xf32>) -> ()
}) {function_type = (tensor<3x4xf32>, tensor<4x5xf32>, tensor<3x5xf32>) -> tensor<3x5xf32>, sym_name = "mm"} : () -> ()
)",
                                  &ctx);
  ASSERT_TRUE(module);
  Type f32 = FloatType::getF32(&ctx);
  // Fills a matrix row by row, matching the row-major element index used when the result is read.
  auto make = [&](int64_t rows, int64_t cols, auto value) {
    std::vector<Scalar> elems;
    for (int64_t i = 0; i < rows; ++i)
      for (int64_t j = 0; j < cols; ++j)
        elems.push_back(fromDouble(value(i, j), f32));
    return RuntimeValue::getShaped(RankedTensorType::get({rows, cols}, f32),
                                   {rows, cols}, std::move(elems));
  };
  // Floats near 1e8 are 8 apart, so adding 3 there is lost. Summed in this order the values give
  // 0.75; with the two large ones cancelled first they would give 3.75.
  const float big[] = {1e8f, 3.0f, -1e8f, 0.75f};
  // Each row starts one place further along the cycle, so the cancellation happens at a different
  // step from row to row.
  auto aValue = [&](int64_t i, int64_t k) { return big[(i + k) % 4]; };
  auto bValue = [](int64_t k, int64_t j) { return 1.0f + 0.125f * (k + j); };
  // Non-zero starting values show that the reduction begins from the output operand's contents,
  // not from 0.
  auto cValue = [](int64_t i, int64_t j) { return 0.5f * (i - j); };
  Interpreter interp(module.get());
  auto result = interp.call(
      "mm", {make(3, 4, aValue), make(4, 5, bValue), make(3, 5, cValue)});
  ASSERT_TRUE(succeeded(result)) << interp.getError();
  for (int64_t i = 0; i < 3; ++i)
    for (int64_t j = 0; j < 5; ++j) {
      float acc = cValue(i, j);
      for (int64_t k = 0; k < 4; ++k) {
        // The volatile store forces the product to be rounded to float before the addition.
        // Without it the compiler could fuse both into one operation with a single rounding, and
        // the expected bits might differ from a separate mulf and addf.
        volatile float product = aValue(i, k) * bValue(k, j);
        acc = acc + product;
      }
      // Row-major position in the 3x5 result. The 32-bit pattern is widened for the comparison, so
      // the upper half of the stored word has to be zero.
      EXPECT_EQ((*result)[0].getElement(i * 5 + j).bits,
                std::bit_cast<uint32_t>(acc))
          << "element [" << i << ", " << j << "]";
    }
}

TEST_F(PayloadTest, RowsOfPointsKeepReductionOrderAndIndices) {
  // Row sums reduce the last loop; the rows of points run along the other
  // one, over more rows than one chunk of lanes holds. Each sum must still
  // add in increasing column order (the operands cancel visibly), and
  // linalg.index must give each point its own indices.
  auto module = parseSourceString(R"(
"func.func"() ({
^bb0(%a: tensor<300x4xf32>, %c: tensor<300xf32>, %e: tensor<300x4xi32>):
  %r = "linalg.generic"(%a, %c) ({
  ^bb0(%x: f32, %acc: f32):
    %s = "arith.addf"(%acc, %x) : (f32, f32) -> f32
    "linalg.yield"(%s) : (f32) -> ()
  }) {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) -> (d0)>],
      iterator_types = [#linalg.iterator_type<parallel>, #linalg.iterator_type<reduction>],
      operandSegmentSizes = array<i32: 1, 1>} : (tensor<300x4xf32>, tensor<300xf32>) -> tensor<300xf32>
  %i = "linalg.generic"(%e) ({
  ^bb0(%o: i32):
    %0 = "linalg.index"() {dim = 0 : i64} : () -> index
    %1 = "linalg.index"() {dim = 1 : i64} : () -> index
    %c8 = "arith.constant"() {value = 8 : index} : () -> index
    %2 = "arith.muli"(%0, %c8) : (index, index) -> index
    %3 = "arith.addi"(%2, %1) : (index, index) -> index
    %4 = "arith.index_cast"(%3) : (index) -> i32
    "linalg.yield"(%4) : (i32) -> ()
  }) {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>],
      iterator_types = [#linalg.iterator_type<parallel>, #linalg.iterator_type<parallel>],
      operandSegmentSizes = array<i32: 0, 1>} : (tensor<300x4xi32>) -> tensor<300x4xi32>
  "func.return"(%r, %i) : (tensor<300xf32>, tensor<300x4xi32>) -> ()
}) {function_type = (tensor<300x4xf32>, tensor<300xf32>, tensor<300x4xi32>) -> (tensor<300xf32>, tensor<300x4xi32>), sym_name = "f"} : () -> ()
)",
                                  &ctx);
  ASSERT_TRUE(module);
  Type f32 = FloatType::getF32(&ctx);
  Type i32 = IntegerType::get(&ctx, 32);
  // Row i starts at entry i % 4. Row 1 starts from 0.5 and adds 3, -1e8, 0.75 and 1e8, which gives
  // 0; adding them in reverse order would give 3.
  const float big[] = {1e8f, 3.0f, -1e8f, 0.75f};
  // The second generic's output is prefilled with -1, a value its index formula cannot produce, so
  // a point that was skipped shows up.
  std::vector<Scalar> a, c, e(300 * 4, fromInt(-1, i32));
  for (int64_t i = 0; i < 300; ++i) {
    // Starting values repeat every 7 rows and the addends every 4, so an accumulator taken from a
    // nearby row is likely to show. Multiples of 0.5 are exact in f32.
    c.push_back(fromDouble(0.5 * (i % 7), f32));
    for (int64_t j = 0; j < 4; ++j)
      a.push_back(fromDouble(big[(i + j) % 4], f32));
  }
  Interpreter interp(module.get());
  auto result = interp.call(
      "f",
      {RuntimeValue::getShaped(RankedTensorType::get({300, 4}, f32), {300, 4},
                               a),
       RuntimeValue::getShaped(RankedTensorType::get({300}, f32), {300}, c),
       RuntimeValue::getShaped(RankedTensorType::get({300, 4}, i32), {300, 4},
                               e)});
  ASSERT_TRUE(succeeded(result)) << interp.getError();
  for (int64_t i = 0; i < 300; ++i) {
    // The same starting value as was passed in c for this row.
    float acc = static_cast<float>(0.5 * (i % 7));
    for (int64_t j = 0; j < 4; ++j) {
      // Passing each addend through a volatile keeps this reference loop adding one column at a
      // time, in the order the result must follow.
      volatile float x = big[(i + j) % 4];
      acc = acc + x;
    }
    // ASSERT ends the test at the first wrong row instead of reporting up to 300 of them.
    ASSERT_EQ((*result)[0].getElement(i).bits, std::bit_cast<uint32_t>(acc))
        << "row " << i;
    // The factor 8 exceeds the 4 columns, so each point has its own value and swapped indices are
    // noticed: point [2, 3] gives 19, while swapping would give 26.
    for (int64_t j = 0; j < 4; ++j)
      ASSERT_EQ((*result)[1].getElement(i * 4 + j).bits,
                static_cast<uint64_t>(i * 8 + j))
          << "point [" << i << ", " << j << "]";
  }
}

} // namespace
