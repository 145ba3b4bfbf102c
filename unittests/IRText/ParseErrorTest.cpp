//===- ParseErrorTest.cpp - Diagnostics of malformed text -----------------===//
//
// Malformed input gives exactly one error at the offending token and a null
// result, never a crash or a hang: a table of inputs whose error position is
// marked with "@@", inputs nested far too deep, and every truncation of a
// valid module.
//
//===----------------------------------------------------------------------===//
#include "TestDialect.h"

#include <norv/Dialect/Func/FuncDialect.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/Diagnostics.h>
#include <norv/IR/Location.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>

#include <gtest/gtest.h>

#include <string>

using namespace norv;

namespace {
// Feeds text to the parser and checks the diagnostics that come back along with whether a module
// was produced. The path is the same for the three tests: parseErrors collects the diagnostics of
// one parse, drops the module and reports success through a flag. The table test also turns the
// marker's offset into a line and column to compare with the error's location; the other two check
// just the number of errors and the flag. A test's parses share one context, so a failed parse
// must leave it usable for the next.
struct ErrorCase {
  /// The input; "@@" marks where the error must be reported (removed).
  const char *text;
  // Looked for as a substring of the printed diagnostic, so a case may give just the start of a
  // long message.
  const char *message;
  // Cases use made-up op names such as "test.a", so unregistered ops are let through by default;
  // the case about an unregistered operation turns this off.
  bool allowUnregistered = true;
};

class ParseErrorTest : public ::testing::Test {
protected:
  // The table needs both dialects: types and attributes such as !test.pair and #test.kind come
  // from the first, and func.func, whose body must not see outer values, comes from the second.
  ParseErrorTest() {
    ctx.loadDialect<test::TestDialect>();
    ctx.loadDialect<func::FuncDialect>();
  }

  /// Parses `text` and returns the diagnostics it produced.
  std::vector<Diagnostic> parseErrors(const std::string &text,
                                      bool allowUnregistered, bool &parsed) {
    // Set up before the parse so that it catches what the parser reports.
    DiagnosticCollector diags(&ctx);
    ParserConfig config;
    config.allowUnregistered = allowUnregistered;
    // Owns the parsed module and frees it on return; callers learn of it through `parsed` alone.
    // The name "bad.nir" is the file name the table test expects in error locations.
    OwningOpRef<ModuleOp> module =
        parseSourceString(text, &ctx, "bad.nir", config);
    parsed = static_cast<bool>(module);
    return diags.getDiagnostics();
  }

  // GoogleTest makes a new fixture per test, so this context is shared by the cases within a test
  // but not between tests.
  NorvContext ctx;
};

// Runs the table below. To add a case, put one "@@" right before the token, or the character
// inside a token, where the error should point. For an unterminated construct that may be its
// opening, as with the string case, so the position is not simply where the input ran out.
TEST_F(ParseErrorTest, OneErrorAtTheOffendingToken) {
  const ErrorCase cases[] = {
      {"@@\"test.unknown\"() : () -> ()",
       "unregistered operation "
       "'test.unknown'",
       false},
      {"\"test.a\"(@@%x) : (i32) -> ()", "use of undefined value '%x'"},
      {"%a = \"test.a\"() : () -> i32\n@@%a = \"test.b\"() : () -> i32",
       "redefinition of value '%a'"},
      {"%a, @@%a = \"test.a\"() : () -> (i32, i32)",
       "redefinition of value '%a'"},
      {"\"test.r\"() ({\n^bb0(%a: i32, @@%a: i32):\n}) : () -> ()",
       "redefinition of value '%a'"},
      {"%a = \"test.a\"() : () -> i32\n\"test.b\"(@@%a) : (f32) -> ()",
       "use of value '%a' expects type 'f32' but it was defined with type "
       "'i32'"},
      {"%r:2 = \"test.a\"() : () -> (i32, i32)\n\"test.b\"(%r#@@2) : (i32) "
       "-> ()",
       "result number 2 out of range"},
      {"@@%r = \"test.a\"() : () -> (i32, i32)",
       "the operation's type has 2 results but 1 result names are given"},
      {"\"test.a\"() : @@(i32) -> ()",
       "the operation has 0 operands but its type lists 1"},
      {"\"test.a\"() : @@i32", "expected a function type for the operation"},
      {"%a = \"test.a\"() : () -> i32\n\"func.func\"() ({\n  "
       "\"test.b\"(@@%a) : (i32) -> ()\n}) : () -> ()",
       "use of undefined value '%a'"},
      {"\"test.a\"()[@@^bb9] : () -> ()",
       "reference to an undefined block '^bb9'"},
      {"\"test.r\"() ({\n^bb0:\n@@^bb0:\n}) : () -> ()",
       "redefinition of block '^bb0'"},
      {"\"test.a\"() (@@{\n  \"test.b\"() : () -> ()\n",
       "unterminated region: missing '}'"},
      {"\"test.a\"() ({\n  @@) : () -> ()",
       "expected an operation, a block label or '}'"},
      {"\"test.a\"() : () -> ()\n@@^bb0:", "expected an operation"},
      {"@@\"\"() : () -> ()", "empty operation name"},
      // Types.
      {"\"test.a\"() {t = tensor<4xf32@@} : () -> ()", "expected '>'"},
      {"\"test.a\"() {t = tensor<4x@@yf32>} : () -> ()", "unknown type 'yf32'"},
      {"\"test.a\"() {t = tensor<4@@f32>} : () -> ()",
       "expected 'x' in dimension list"},
      {"\"test.a\"() {t = vector<@@?xf32>} : () -> ()",
       "dynamic sizes are not allowed here"},
      {"\"test.a\"() {t = tensor<4x@@tensor<2xf32>>} : () -> ()",
       "invalid tensor element type"},
      {"\"test.a\"() {t = memref<4x4xf32, @@strided<[1]>>} : () -> ()",
       "memref layout mismatch with the memref rank"},
      {"\"test.a\"() {t = @@i0} : () -> ()", "invalid integer width in 'i0'"},
      {"\"test.a\"() {t = tensor<@@99999999999999999999xf32>} : () -> ()",
       "dimension size too large"},
      {"\"test.a\"() {t = @@!nodialect.x} : () -> ()",
       "unknown dialect 'nodialect'"},
      {"\"test.a\"() {t = !test.pair<i32@@>} : () -> ()", "expected ','"},
      {"\"test.a\"() {t = !test.token@@<i32>} : () -> ()",
       "invalid parameters of type '!test.token'"},
      // Attributes.
      {"\"test.a\"() {v = @@300 : i8} : () -> ()",
       "integer literal too large for its type"},
      {"\"test.a\"() {v = @@-129 : i8} : () -> ()",
       "integer literal too large for its type"},
      {"\"test.a\"() {v = @@99999999999999999999999 : i64} : () -> ()",
       "integer literal too large for its type"},
      {"\"test.a\"() {v = @@1.5 : i32} : () -> ()",
       "floating point literal is not valid for an integer type"},
      {"\"test.a\"() {v = @@0x1FFFF : f16} : () -> ()",
       "integer literal too large for its type"},
      {"\"test.a\"() {v = @@1 : tensor<2xi32>} : () -> ()",
       "number literal needs an integer, index or float type"},
      {"\"test.a\"() {a = 1 : i64, @@a = 2 : i64} : () -> ()",
       "duplicate attribute name 'a'"},
      {"\"test.a\"() {v = dense<@@[1, 2, 3]> : tensor<2xi32>} : () -> ()",
       "dense literal of shape [3] does not match the type's shape [2]"},
      {"\"test.a\"() {v = dense<[[1], @@[2, 3]]> : tensor<2x1xi32>} : () -> "
       "()",
       "dense literal elements must all have the same shape"},
      {"\"test.a\"() {v = dense<1> : @@tensor<?xi32>} : () -> ()",
       "dense elements need a statically shaped tensor or vector type"},
      {"\"test.a\"() {v = array<@@i7: 1>} : () -> ()",
       "dense arrays hold i1, i8, i16, i32, i64, f32 or f64 elements"},
      {"\"test.a\"() {v = array<i1: @@2>} : () -> ()",
       "integer literal too large for its type"},
      {"\"test.a\"() {k = #test.kind@@<bogus>} : () -> ()",
       "invalid parameters of attribute '#test.kind'"},
      {"\"test.a\"() {k = #test.kind@@<add} : () -> ()",
       "unbalanced '<' in dialect type or attribute"},
      {"\"test.a\"() {v = @@} : () -> ()", "expected attribute value"},
      // Affine maps.
      {"\"test.a\"() {m = affine_map<(d0) -> (@@d1)>} : () -> ()",
       "use of undeclared identifier 'd1'"},
      {"\"test.a\"() {m = affine_map<(d0, d1) -> (d0 @@* d1)>} : () -> ()",
       "non-affine expression: at least one of the multiply operands"},
      {"\"test.a\"() {m = affine_map<(d0, d1) -> (d0 @@mod d1)>} : () -> ()",
       "non-affine expression: the right operand of mod"},
      {"\"test.a\"() {m = affine_map<(d0, @@d0) -> (d0)>} : () -> ()",
       "redefinition of identifier 'd0'"},
      {"\"test.a\"() {m = affine_map<(d0) -> (d0 + @@)>} : () -> ()",
       "expected affine expression"},
      // Lexing.
      {"\"test.a\"() {s = @@\"abc} : () -> ()", "unterminated string"},
      {"\"test.a\"() {s = \"ab@@\\q\"} : () -> ()",
       "invalid escape sequence in string"},
      {"\"test.a\"() {v = @@$} : () -> ()", "unexpected character"},
      {"\"test.a\"() : () -> () loc(\"f\":@@x)", "expected integer value"},
  };
  for (const ErrorCase &c : cases) {
    std::string text = c.text;
    size_t marker = text.find("@@");
    // Without a marker the offset would be npos and the erase below would throw, so a case that
    // lacks one stops the test here.
    ASSERT_NE(marker, std::string::npos) << c.text;
    // Once the two marker characters are gone, `marker` is the offset of the offending character
    // in the text that is parsed.
    text.erase(marker, 2);
    // Lines and columns count from 1, and a newline resets the column. In the undefined value
    // case, nine characters precede %x, so the error is expected at 1:10; in the first
    // redefinition case the marker follows a newline, which gives 2:1.
    unsigned line = 1, col = 1;
    for (size_t i = 0; i < marker; ++i) {
      if (text[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    // Starts as true so that the check below shows the parse really set it to false.
    bool parsed = true;
    std::vector<Diagnostic> diags =
        parseErrors(text, c.allowUnregistered, parsed);
    EXPECT_FALSE(parsed) << text;
    // Exactly one error: a second one would mean the parser went on after the first. It is an
    // ASSERT because the lines below read diags[0].
    ASSERT_EQ(diags.size(), 1u) << text;
    EXPECT_EQ(diags[0].getSeverity(), DiagnosticSeverity::Error);
    EXPECT_NE(diags[0].str().find(c.message), std::string::npos)
        << text << "\n  got: " << diags[0].str();
    // The cast gives null for another kind of location, so it is checked before its fields are
    // read.
    auto loc = dyn_cast<FileLineColLoc>(diags[0].getLocation());
    ASSERT_TRUE(loc) << text;
    EXPECT_EQ(loc.getFilename().getValue(), "bad.nir");
    EXPECT_EQ(loc.getLine(), line) << text << "\n  got: " << diags[0].str();
    EXPECT_EQ(loc.getColumn(), col) << text << "\n  got: " << diags[0].str();
  }
}

// A parser that recursed once per level without a limit could run out of stack on these inputs.
// They cover nesting in array attributes, types, regions, affine expressions and dense literals,
// and one error is expected for the whole input, not one per level.
TEST_F(ParseErrorTest, DeepNestingIsRejectedOnce) {
  const std::string deep[] = {
      "\"test.a\"() {v = " + std::string(100000, '[') + "} : () -> ()",
      "\"test.a\"() {t = " + std::string(50000, '(') + "} : () -> ()",
      [] {
        std::string s;
        // Opens 5000 regions and closes none of them, so the depth comes from ops nested inside
        // ops.
        for (int i = 0; i < 5000; ++i)
          s += "\"test.a\"() ({\n";
        return s;
      }(),
      "\"test.a\"() {m = affine_map<(d0) -> (" + std::string(50000, '-') +
          "d0)>} : () -> ()",
      "\"test.a\"() {v = dense<" + std::string(50000, '[') +
          "> : "
          "tensor<1xi32>} : () -> ()",
  };
  for (const std::string &text : deep) {
    bool parsed = true;
    std::vector<Diagnostic> diags = parseErrors(text, true, parsed);
    EXPECT_FALSE(parsed);
    // The inputs run to 100000 characters and more, so a failure prints just the first 40.
    EXPECT_EQ(diags.size(), 1u) << text.substr(0, 40);
  }
}

// The text is chosen so that cuts land in awkward states: branches name ^bb2 and ^bb1 before those
// blocks appear, regions nest, and %0 is defined both outside the function and, with two results,
// inside it. The last line uses the outer %0 again after the function's own names have gone out of
// scope.
TEST_F(ParseErrorTest, EveryTruncationOfAModuleFailsCleanly) {
  // Cutting a valid module anywhere gives either a valid document or one
  // error, and tears the partial IR down without leaks or dangling uses.
  const std::string text =
      "%0 = \"test.const\"() {v = dense<[1, 2]> : tensor<2xi32>} : () -> i32\n"
      "\"func.func\"() ({\n"
      "^bb0(%arg0: i32):\n"
      "  %0:2 = \"test.pair\"(%arg0) : (i32) -> (i32, f32)\n"
      "  \"test.br\"(%0#0)[^bb2, ^bb1] : (i32) -> ()\n"
      "^bb1:\n"
      "  %1 = \"test.r\"(%0#1) ({\n"
      "  ^bb0(%2: f32):\n"
      "    \"test.yield\"(%2, %0#0) : (f32, i32) -> ()\n"
      "  }) {m = affine_map<(d0)[s0] -> (d0 floordiv s0)>} : (f32) -> f32\n"
      "  \"test.br\"()[^bb2] : () -> ()\n"
      "^bb2:\n"
      "  \"func.return\"(%arg0) : (i32) -> () loc(\"x\":1:2)\n"
      "}) {function_type = (i32) -> i32, sym_name = \"f\"} : () -> ()\n"
      "\"test.use\"(%0) : (i32) -> ()\n";
  // Starts as false, so the check shows that the full text parses. Without this, an error in the
  // text itself could pass for the effect of a cut.
  bool parsed = false;
  EXPECT_TRUE(parseErrors(text, true, parsed).empty());
  EXPECT_TRUE(parsed);
  // Runs from the empty text up to one character short of the whole.
  for (size_t cut = 0; cut < text.size(); ++cut) {
    std::vector<Diagnostic> diags =
        parseErrors(text.substr(0, cut), true, parsed);
    // Some cuts fall where the text so far is a complete document, so the flag decides what to
    // expect: no diagnostics after success, exactly one after failure. A silent failure or a
    // success with an error fails the test.
    EXPECT_EQ(diags.size(), parsed ? 0u : 1u) << "cut at " << cut;
  }
}

} // namespace
