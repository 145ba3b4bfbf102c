//===- RewriteTestSupport.h - Fixtures of the rewrite tests -----*- C++ -*-===//
//
// A context with the func and test dialects, IR parsed from text, printing
// for comparisons, and a listener that records what it hears.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "../../test/lib/TestDialect.h"

#include <norv/Dialect/Func/FuncDialect.h>
#include <norv/IR/AsmPrinter.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/Rewrite/HostRewriteListener.h>

#include <wexo/raw_ostream.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norv::rewrite_test {

class RewriteTest : public ::testing::Test {
protected:
  RewriteTest() {
    DialectRegistry registry;
    registry.insert<func::FuncDialect>();
    testdialect::registerTestDialect(registry);
    context.appendDialectRegistry(registry);
    context.loadAllAvailableDialects();
  }

  /// Parses `text` (ops of a module body); fails the test on errors.
  ModuleOp parse(StringRef text) {
    module = parseSourceString(text, &context);
    EXPECT_TRUE(static_cast<bool>(module)) << "cannot parse:\n" << text.str();
    return module.get();
  }

  static std::string print(Operation *op) {
    std::string text;
    wexo::raw_string_ostream os(text);
    printOperation(op, os);
    os.flush();
    return text;
  }

  /// The body region of the first func.func of the module.
  Region &firstFunctionBody() {
    Operation &func = module.get().getBody()->front();
    return func.getRegion(0);
  }

  NorvContext context;
  OwningOpRef<ModuleOp> module;
};

/// Records match failures (with the root when heard as host) and counts
/// the other notifications.
class RecordingListener : public HostRewriteListener {
public:
  void notifyOperationInserted(Operation *, InsertPoint) override {
    ++inserted;
  }
  void notifyOperationModified(Operation *) override { ++modified; }
  void notifyOperationErased(Operation *) override { ++erased; }
  void notifyMatchFailure(Location,
                          function_ref<void(Diagnostic &)> reason) override {
    failures.push_back(text(reason));
  }
  void
  notifyPatternMatchFailure(Operation *root, Location,
                            function_ref<void(Diagnostic &)> reason) override {
    failures.push_back(
        (root ? root->getName().getStringRef().str() : std::string("?")) +
        ": " + text(reason));
  }

  std::vector<std::string> failures;
  int inserted = 0, modified = 0, erased = 0;

private:
  std::string text(function_ref<void(Diagnostic &)> reason) {
    Diagnostic diag(UnknownLoc::get(context), DiagnosticSeverity::Remark);
    reason(diag);
    return diag.str();
  }

public:
  NorvContext *context = nullptr;
};

} // namespace norv::rewrite_test
