//===- Fixture.h - A context with the vector dialect loaded -----*- C++ -*-===//
//
// The fixture of the vector tests: a context with func and vector (which
// brings arith, tensor and memref) loaded, parsing of one function whose
// arguments the tests build on, and printing in the generic form.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Func/FuncDialect.h>
#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/Dialect/Vector/VectorUtils.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/IR/PatternMatch.h>
#include <norv/IR/Verifier.h>

#include <gtest/gtest.h>

#include <string>

namespace norv::test {

class VectorFixture : public ::testing::Test {
protected:
  VectorFixture() : rewriter(&ctx) {
    ctx.loadDialect<func::FuncDialect>();
    ctx.loadDialect<vector::VectorDialect>();
  }

  /// Parses a function with arguments of `argTypes` whose body is only
  /// `func.return`, and puts the rewriter before the return.
  Block *makeFunction(const std::string &argTypes) {
    std::string args;
    std::string types = argTypes;
    size_t n = 0, depth = 0;
    std::string current;
    std::string list;
    for (char c : types + ",") {
      if (c == '<' || c == '(')
        ++depth;
      if (c == '>' || c == ')')
        --depth;
      if (c == ',' && depth == 0) {
        if (!list.empty())
          list += ", ";
        list += "%a" + std::to_string(n++) + ": " + current;
        current.clear();
        continue;
      }
      if (!(current.empty() && c == ' '))
        current += c;
    }
    std::string text = "\"func.func\"() ({\n^bb0(" + list +
                       "):\n  \"func.return\"() : () -> ()\n}) "
                       "{function_type = (" +
                       argTypes + ") -> (), sym_name = \"f\"} : () -> ()\n";
    module = parseSourceString(text, &ctx);
    EXPECT_TRUE(module);
    Operation *fn = &module.get().getBody()->front();
    Block *body = &fn->getRegion(0).front();
    rewriter.setInsertionPoint(&body->back());
    return body;
  }

  /// The body of the function as printed, one op per line, without the
  /// function's own lines.
  std::string printBody(Block *body) {
    std::string text;
    wexo::raw_string_ostream os(text);
    body->getParentOp()->print(os);
    os.flush();
    size_t first = text.find('\n', text.find('\n') + 1);
    size_t ret = text.find("  \"func.return\"");
    return text.substr(first + 1, ret - first - 1);
  }

  LogicalResult verifyModule() { return verify(module.get().getOperation()); }

  NorvContext ctx;
  IRRewriter rewriter;
  OwningOpRef<ModuleOp> module;
  Location loc{UnknownLoc::get(&ctx)};
};

} // namespace norv::test
