//===- RoundTripTest.cpp - Print/parse round trips of the text format -----===//
//
// Every type and attribute form reads back to the same uniqued object and
// prints as written; modules with nested regions, several blocks and
// successors print back unchanged; values and blocks are renamed
// deterministically; floats print in their shortest exact form.
//
//===----------------------------------------------------------------------===//
#include "TestDialect.h"

#include <norv/Dialect/Func/FuncDialect.h>
#include <norv/IR/AsmPrinter.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Diagnostics.h>
#include <norv/IR/Location.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>

#include <wexo/APFloat.h>
#include <wexo/raw_ostream.h>

#include <gtest/gtest.h>

#include <string>

using namespace norv;

namespace {
// The fixture owns one context with the test and func dialects loaded, and everything a test
// parses or builds is uniqued in it, so comparing two handles compares whole values. Single types,
// attributes, operations and values are turned into text by `str`, while whole sources go through
// `roundTrip`, which parses a module and hands it to `printModule`. The tests then compare the
// result with an exact string, spaces and line breaks included. gtest builds a fresh fixture per
// test, so nothing carries over from one test to the next.
class TextTest : public ::testing::Test {
protected:
  // Loading comes before any parsing because `!test.pair`, `!test.token` and `#test.kind` are
  // found through the loaded dialect. The func dialect supplies `func.func`, whose body starts
  // value numbering again at %0 in the tests below.
  TextTest() {
    ctx.loadDialect<test::TestDialect>();
    ctx.loadDialect<func::FuncDialect>();
  }

  // Works for whatever has a `print` taking a stream, which here means types, attributes,
  // operations and values. The flush moves pending output into `out` before the string is
  // returned.
  template <typename T> static std::string str(T &&value) {
    std::string out;
    wexo::raw_string_ostream os(out);
    value.print(os);
    os.flush();
    return out;
  }

  // Prints the text of a whole source, so a plain top module shows as its body without the
  // `builtin.module` wrapper.
  std::string printModule(ModuleOp module, OpPrintingFlags flags = {}) {
    std::string out;
    wexo::raw_string_ostream os(out);
    printOperation(module.getOperation(), os, flags);
    os.flush();
    return out;
  }

  /// Parses `text` (unregistered ops allowed) and prints it back.
  std::string roundTrip(const std::string &text, OpPrintingFlags flags = {}) {
    // The collector has to exist before the parse starts, because it gathers the diagnostics that
    // the failure branch below turns into text.
    DiagnosticCollector diags(&ctx);
    ParserConfig config;
    // The test dialect registers types and attributes but no operations, so names such as "test.a"
    // are accepted through this flag alone.
    config.allowUnregistered = true;
    // The buffer name ends up in the location of operations that have none written, and
    // LocationsPrintOnlyWhenAsked expects exactly "test.nir".
    OwningOpRef<ModuleOp> module =
        parseSourceString(text, &ctx, "test.nir", config);
    // A failed parse is returned as text instead of asserting. The caller's string comparison then
    // fails and shows the parser's own messages next to the expected output.
    if (!module) {
      std::string message = "parse failed";
      for (const Diagnostic &diag : diags.getDiagnostics())
        message += ": " + diag.str();
      return message;
    }
    return printModule(module.get(), flags);
  }

  NorvContext ctx;
};

// The forms are written exactly as the printer spells them, since the input doubles as the
// expected output. A spelling that parses but prints differently belongs in TypesPrintCanonically.
TEST_F(TextTest, TypesRoundTrip) {
  const char *forms[] = {
      "i1",
      "i8",
      "i17",
      "i64",
      "index",
      "f16",
      "bf16",
      "f32",
      "f64",
      "none",
      "complex<f32>",
      "tuple<i32, f32>",
      "tuple<>",
      "tensor<4x?x8xf32>",
      "tensor<f32>",
      "tensor<0xi8>",
      "tensor<4xf32, \"enc\">",
      "tensor<*xf32>",
      "tensor<2xcomplex<f64>>",
      "memref<4x?xf32>",
      "memref<4x?xf32, strided<[?, 1], offset: ?>>",
      "memref<4xf32, strided<[1]>>",
      "memref<4xf32, affine_map<(d0) -> (d0 + 4)>>",
      "memref<4xf32, 3>",
      "memref<4xf32, strided<[1]>, #test.kind<mul>>",
      "memref<*xf32>",
      "memref<*xf32, 3>",
      "vector<4x8xf32>",
      "vector<[4]xf32>",
      "vector<2x[4]xi1>",
      "vector<f32>",
      "(i32, f32) -> f32",
      "() -> ()",
      "(f32) -> (i32, i32)",
      "() -> ((i32) -> i32)",
      "!test.token",
      "!test.pair<i32, tensor<2x!test.token>>",
  };
  for (const char *form : forms) {
    Type type = parseType(form, &ctx);
    // The assertion ends the test at the first form that does not parse, because the lines below
    // print the type and need a real one.
    ASSERT_TRUE(type) << form;
    EXPECT_EQ(str(type), form);
    // Parsing the printed text must lead to the same uniqued type. If this holds while the text
    // comparison above fails, the type is right and just its spelling differs.
    EXPECT_EQ(parseType(str(type), &ctx), type) << form;
  }
}

// Left is the input, right is what it prints as. What adds nothing is dropped: parentheses around
// a single function result, an identity layout map, memory space 0 and stray spaces. So
// `memref<4xf32, 0>` and `memref<4xf32>` both print as the latter.
TEST_F(TextTest, TypesPrintCanonically) {
  const char *cases[][2] = {
      {"(f32) -> (f32)", "(f32) -> f32"},
      {"memref<4xf32, affine_map<(d0) -> (d0)>>", "memref<4xf32>"},
      {"memref<4xf32, 0>", "memref<4xf32>"},
      {"tensor< 4xf32 >", "tensor<4xf32>"},
      {"!test.pair< i32 ,f32 >", "!test.pair<i32, f32>"},
  };
  for (const auto &c : cases) {
    Type type = parseType(c[0], &ctx);
    ASSERT_TRUE(type) << c[0];
    EXPECT_EQ(str(type), c[1]);
  }
  // The third argument holds one scalable flag per dimension. With {true, false} on shape {2, 3},
  // the 2 gets brackets and the 3 does not.
  EXPECT_EQ(str(VectorType::get({2, 3}, Float32Type::get(&ctx), {true, false})),
            "vector<[2]x3xf32>");
}

// Several forms sit on a limit: the i128 value is 2^127 - 1, the largest signed one, and needs
// more than 64 bits, while -128 and 127 are the ends of i8. Values without a decimal form are
// given as raw bits, such as 0x7FF0000000000000 for the f64 infinity. In strings, bytes without a
// printable character use two hex digits, as in \01 and \FF.
TEST_F(TextTest, AttributesRoundTrip) {
  const char *forms[] = {
      "42 : i64",
      "-1 : index",
      "-128 : i8",
      "170141183460469231731687303715884105727 : i128",
      "true",
      "false",
      "1.5 : f32",
      "0.001 : f64",
      "-0.0 : f16",
      "1.0e+20 : bf16",
      "0x7FC00000 : f32",
      "0x7FF0000000000000 : f64",
      "\"text\"",
      "\"quote\\\" backslash\\\\ nl\\n tab\\t ctl\\01 hi\\FF\"",
      "[1 : i64, \"x\", [], [true]]",
      "{}",
      "{a = 1 : i64, flag, \"odd name\"}",
      "array<i64: 1, -2, 3>",
      "array<i1: true, false>",
      "array<i32: 2, 1>",
      "array<i8: -128, 127>",
      "array<i16: 7>",
      "array<f32: 1.5, -0.25>",
      "array<f64: 0.1>",
      "array<i64>",
      "dense<[[1, 2], [3, 4]]> : tensor<2x2xi32>",
      "dense<1.0> : tensor<4x4xf32>",
      "dense<> : tensor<0xf32>",
      "dense<[true, false]> : tensor<2xi1>",
      "dense<[0x7FC00000, 1.5]> : vector<2xf32>",
      "dense<-3> : tensor<index>",
      "affine_map<(d0, d1)[s0] -> (d0 + s0, d1 floordiv 2)>",
      "affine_map<(d0) -> ()>",
      "affine_map<() -> (0)>",
      "f32",
      "tensor<4xf32>",
      "(i32) -> i32",
      "@name",
      "@outer::@inner",
      "@\"with space\"",
      "unit",
      "strided<[?, 1]>",
      "strided<[4, 1], offset: ?>",
      "strided<[], offset: 3>",
      "#test.kind<add>",
      "loc(\"f.nir\":3:7)",
      "loc(unknown)",
  };
  for (const char *form : forms) {
    Attribute attr = parseAttribute(form, &ctx);
    ASSERT_TRUE(attr) << form;
    EXPECT_EQ(str(attr), form);
    EXPECT_EQ(parseAttribute(str(attr), &ctx), attr) << form;
  }
}

// Missing types are filled in (i64 for `42`, f64 for `1.5`), dictionary names are sorted, and
// equal dense elements collapse into one value. `255 : i8` prints as -1 because both have the same
// eight bits, which are read as signed. Hex input is accepted for a finite float, but the output
// is decimal.
TEST_F(TextTest, AttributesPrintCanonically) {
  // The affine case with the huge constant checks folding at the edge of int64. -(d0 - 1) is d0 *
  // -1 + 1, and 1 - 9223372036854775808 gives -9223372036854775807, which is printed as a
  // subtraction of the positive number.
  const char *cases[][2] = {
      {"42", "42 : i64"},
      {"1.5", "1.5 : f64"},
      {"255 : i8", "-1 : i8"},
      {"1 : f32", "1.0 : f32"},
      {"1 : i1", "true"},
      {"{b = 1 : i64, a}", "{a, b = 1 : i64}"},
      {"dense<[2, 2]> : tensor<2xi32>", "dense<2> : tensor<2xi32>"},
      {"dense<[[]]> : tensor<1x0xf32>", "dense<> : tensor<1x0xf32>"},
      {"strided<[?, 1], offset: 0>", "strided<[?, 1]>"},
      {"affine_map<(i, j)[n] -> (j + i * 2, n)>",
       "affine_map<(d0, d1)[s0] -> (d0 * 2 + d1, s0)>"},
      {"affine_map<(d0) -> (-(d0 - 1) + -9223372036854775808)>",
       "affine_map<(d0) -> (d0 * -1 - 9223372036854775807)>"},
      {"0x3F800000 : f32", "1.0 : f32"},
      {"loc(\"a\"(\"b\":1:2))", "loc(\"a\"(\"b\":1:2))"},
  };
  for (const auto &c : cases) {
    Attribute attr = parseAttribute(c[0], &ctx);
    ASSERT_TRUE(attr) << c[0];
    EXPECT_EQ(str(attr), c[1]) << c[0];
  }
}

// The shortest text is the one that rounds back to the same bits in the attribute's own type. The
// float 0.1f is not the double 0.1, yet "0.1 : f32" is enough because the digits are read as f32.
TEST_F(TextTest, FloatsPrintShortestAndReadBackExactly) {
  Type f16 = Float16Type::get(&ctx), f32 = Float32Type::get(&ctx),
       f64 = Float64Type::get(&ctx);
  // Pairs an attribute built through the API with its expected text, so the printer is checked
  // without relying on the parser. NaN and infinities print as bits in the width of the type: four
  // hex digits for f16, eight for f32. In 0xFF800000 the sign bit and all exponent bits are set
  // and the fraction is zero.
  struct Case {
    Attribute attr;
    const char *text;
  } cases[] = {
      {FloatAttr::get(f32, wexo::APFloat(0.1f)), "0.1 : f32"},
      {FloatAttr::get(f64, wexo::APFloat(0.1)), "0.1 : f64"},
      {FloatAttr::get(f64, wexo::APFloat(1.0 / 3)), "0.3333333333333333 : f64"},
      {FloatAttr::get(f32, wexo::APFloat(3.4e38f)), "3.4e+38 : f32"},
      {FloatAttr::get(f64, wexo::APFloat(5e-324)), "5.0e-324 : f64"},
      {FloatAttr::get(f16, wexo::APFloat(wexo::APFloat::IEEEhalf(), "0.1")),
       "0.1 : f16"},
      {FloatAttr::get(f32, wexo::APFloat::getNaN(wexo::APFloat::IEEEsingle())),
       "0x7FC00000 : f32"},
      {FloatAttr::get(f32, wexo::APFloat::getInf(wexo::APFloat::IEEEsingle(),
                                                 /*negative=*/true)),
       "0xFF800000 : f32"},
      {FloatAttr::get(f16, wexo::APFloat::getInf(wexo::APFloat::IEEEhalf())),
       "0x7C00 : f16"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(str(c.attr), c.text);
    // Uniqued attributes are equal only when the values are bit-identical.
    EXPECT_EQ(parseAttribute(c.text, &ctx), c.attr) << c.text;
  }
}

// Value numbers restart inside `func.func`, so %0 exists both outside and inside it, but run on
// into the regions of "test.region", whose block argument is %2. Arguments of the function's entry
// block are named %argN; those of other blocks take the next plain number, as %3 does. Block
// labels restart in each region. The branch to ^bb2 comes before that block, so the parser must
// accept forward references. A region with one empty block prints `^bb0:`, which keeps it apart
// from a region with no blocks.
TEST_F(TextTest, ModuleWithNestedRegionsAndBlocksRoundTrips) {
  const std::string text =
      "\"test.def\"() : () -> ()\n"
      "%0 = \"test.const\"() {value = 1 : i32} : () -> i32\n"
      "\"func.func\"() ({\n"
      "^bb0(%arg0: i32, %arg1: tensor<4xf32>):\n"
      "  %0:2 = \"test.pair\"(%arg0) : (i32) -> (i32, f32)\n"
      "  \"test.br\"(%0#0)[^bb2, ^bb1] : (i32) -> ()\n"
      "^bb1:\n"
      "  %1 = \"test.region\"(%0#1) ({\n"
      "  ^bb0(%2: f32):\n"
      "    \"test.yield\"(%2) : (f32) -> ()\n"
      "  }, {\n"
      "  ^bb0:\n"
      "  }, {\n"
      "  }) : (f32) -> f32\n"
      "  \"func.return\"(%arg0) : (i32) -> ()\n"
      "^bb2(%3: i32):\n"
      "  \"test.br\"()[^bb1] : () -> ()\n"
      "}) {function_type = (i32, tensor<4xf32>) -> i32, sym_name = \"f\"} : "
      "() -> ()\n"
      "\"test.use\"(%0) : (i32) -> ()\n";
  EXPECT_EQ(roundTrip(text), text);
}

TEST_F(TextTest, ExplicitModulesAreKeptOrWrapped) {
  // One module with attributes is the top itself.
  const std::string named = "\"builtin.module\"() ({\n"
                            "  \"test.a\"() : () -> ()\n"
                            "}) {sym_name = \"m\"} : () -> ()\n";
  // The wrapper has to be printed here, since printing the body alone would lose `sym_name`.
  EXPECT_EQ(roundTrip(named), named);
  // A plain module prints as its body; a body that is a single module keeps
  // the outer module so that it reads back the same.
  EXPECT_EQ(roundTrip("\"builtin.module\"() ({\n\"test.a\"() : () -> ()\n}) "
                      ": () -> ()"),
            "\"test.a\"() : () -> ()\n");
  const std::string nested = "\"builtin.module\"() ({\n"
                             "  \"builtin.module\"() ({\n"
                             "  ^bb0:\n"
                             "  }) : () -> ()\n"
                             "}) : () -> ()\n";
  // Compares the first print with the second instead of with a literal. What is required is that
  // printing has settled after one pass, whatever the exact spelling of the nested modules.
  EXPECT_EQ(roundTrip(roundTrip(nested)), roundTrip(nested));
  // Empty source is a valid empty module. A parse error would come back as "parse failed" and not
  // match.
  EXPECT_EQ(roundTrip(""), "");
}

// Source names are not kept. `%y, %z:2` names three results of one operation, which print as the
// single group `%0:3`. `%z#1` is therefore result 1 + 1 = 2 of that group and becomes `%0#2`. The
// function body counts from %0 by itself, so the operation after it continues the outer count with
// %1.
TEST_F(TextTest, ValuesAreRenumberedPerIsolatedScope) {
  const std::string text = R"(// A comment.
%x = "test.a"() : () -> i32
"func.func"() ({
^entry(%p: i32, %q.r-s$: i32):
  %y, %z:2 = "test.b"(%p, %q.r-s$) : (i32, i32) -> (i32, i32, f32)
  "func.return"(%z#1) : (f32) -> ()
}) {function_type = (i32, i32) -> f32, sym_name = "g"} : () -> ()
%w = "test.c"(%x) : (i32) -> i32
)";
  const std::string expected =
      "%0 = \"test.a\"() : () -> i32\n"
      "\"func.func\"() ({\n"
      "^bb0(%arg0: i32, %arg1: i32):\n"
      "  %0:3 = \"test.b\"(%arg0, %arg1) : (i32, i32) -> (i32, i32, f32)\n"
      "  \"func.return\"(%0#2) : (f32) -> ()\n"
      "}) {function_type = (i32, i32) -> f32, sym_name = \"g\"} : () -> ()\n"
      "%1 = \"test.c\"(%0) : (i32) -> i32\n";
  EXPECT_EQ(roundTrip(text), expected);
  // The renamed text is a fixed point: reading it again assigns the same names.
  EXPECT_EQ(roundTrip(expected), expected);
}

TEST_F(TextTest, LocationsPrintOnlyWhenAsked) {
  const std::string text = "\"test.a\"() : () -> () loc(\"a.nir\":3:4)\n"
                           "  \"test.b\"() : () -> ()\n";
  OpPrintingFlags withLocs;
  withLocs.enableLocations();
  EXPECT_EQ(roundTrip(text),
            "\"test.a\"() : () -> ()\n\"test.b\"() : () -> ()\n");
  // Ops without a written location get their position in the file.
  const std::string printed = "\"test.a\"() : () -> () loc(\"a.nir\":3:4)\n"
                              "\"test.b\"() : () -> () loc(\"test.nir\":2:3)\n";
  EXPECT_EQ(roundTrip(text, withLocs), printed);
  // The second operation now starts in column 1, but its written location 2:3 wins over its actual
  // position, so the text stays the same.
  EXPECT_EQ(roundTrip(printed, withLocs), printed);
}

TEST_F(TextTest, OpAndValuePrintInTheirScope) {
  ParserConfig config;
  config.allowUnregistered = true;
  OwningOpRef<ModuleOp> module = parseSourceString(
      "%0 = \"test.a\"() : () -> i32\n%1 = \"test.b\"(%0) : (i32) -> f32\n",
      &ctx, "x.nir", config);
  ASSERT_TRUE(module);
  // A raw pointer into the module, valid as long as `module` above owns it.
  Operation *second = &module->getBody()->back();
  // Printed alone, the operation still gets the numbers it has in the whole module: its result is
  // %1 because "test.a" already took %0. No line break is added at the end.
  EXPECT_EQ(str(*second), "%1 = \"test.b\"(%0) : (i32) -> f32");
  // A result prints as the operation that defines it.
  EXPECT_EQ(str(second->getResult(0)), "%1 = \"test.b\"(%0) : (i32) -> f32");
}

} // namespace
