//===- AnalysisTestUtils.h - Fixture of the analysis unit tests -*- C++ -*-===//
//
// A context with every platform dialect and every value-bounds model, and a
// parser of one-function fixtures whose returned values are the values under
// test.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Analysis/ValueBoundsOpModels.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Operation.h>
#include <norv/IR/Parser.h>
#include <norv/InitAllDialects.h>
#include <norv/Support/Wexo.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norv::analysis_test {

class AnalysisTest : public ::testing::Test {
protected:
  AnalysisTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    registerAllValueBoundsOpInterfaceExternalModels(registry);
    context.appendDialectRegistry(registry);
    context.loadAllAvailableDialects();
  }

  /// Parses a function with block arguments `args` (e.g. "%n: index"),
  /// argument types `argTypes` (e.g. "index"), body `body`, returning
  /// `results` of types `resultTypes`. Returns the function op, kept alive
  /// for the rest of the test.
  Operation *parseFunc(const std::string &args, const std::string &argTypes,
                       const std::string &body, const std::string &results,
                       const std::string &resultTypes) {
    std::string text = "\"func.func\"() ({\n^bb0(" + args + "):\n" + body +
                       "\n  \"func.return\"(" + results + ") : (" +
                       resultTypes + ") -> ()\n}) {function_type = (" +
                       argTypes + ") -> (" + resultTypes +
                       "), sym_name = \"f\"} : () -> ()\n";
    modules.push_back(parseSourceString(text, &context));
    if (!modules.back()) {
      ADD_FAILURE() << "parse failed:\n" << text;
      return nullptr;
    }
    Operation *func = nullptr;
    modules.back()->getOperation()->walk([&](Operation *op) {
      if (!func && op->getName().getStringRef() == "func.func")
        func = op;
    });
    return func;
  }

  /// The values the function returns.
  static SmallVector<Value> returned(Operation *func) {
    SmallVector<Value> values;
    func->walk([&](Operation *op) {
      if (op->getName().getStringRef() == "func.return")
        values.assign(op->getOperands().begin(), op->getOperands().end());
    });
    return values;
  }

  /// The first op named `name` in `root`, pre-order.
  static Operation *findOp(Operation *root, StringRef name) {
    Operation *found = nullptr;
    root->walk<WalkOrder::PreOrder>([&](Operation *op) {
      if (!found && op->getName().getStringRef() == name)
        found = op;
    });
    return found;
  }

  static std::string print(Operation *op) {
    std::string s;
    raw_string_ostream os(s);
    op->print(os);
    return os.str();
  }

  NorvContext context;
  std::vector<OwningOpRef<ModuleOp>> modules;
};

} // namespace norv::analysis_test
