//===- Fixture.h - Shared context, module and recording listener ---------===//
#pragma once

#include "TestDialect.h"

#include <norv/Dialect/Func/FuncOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/Diagnostics.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/PatternMatch.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norv::test {

/// Records every notification as one line: "insert test.add",
/// "modify test.use", "replace test.add", "erase test.def", "block+",
/// "block-", "failure <text>".
struct RecordingListener : public RewriterBase::Listener {
  std::vector<std::string> events;

  void notifyOperationInserted(Operation *op, InsertPoint previous) override {
    events.push_back(std::string(previous.isSet() ? "move " : "insert ") +
                     op->getName().getStringRef().str());
  }
  void notifyBlockInserted(Block *, Region *previous,
                           Region::iterator) override {
    events.push_back(previous ? "block-moved" : "block+");
  }
  void notifyOperationModified(Operation *op) override {
    events.push_back("modify " + op->getName().getStringRef().str());
  }
  void notifyOperationReplaced(Operation *op, ValueRange) override {
    events.push_back("replace " + op->getName().getStringRef().str());
  }
  void notifyOperationErased(Operation *op) override {
    events.push_back("erase " + op->getName().getStringRef().str());
  }
  void notifyBlockErased(Block *) override { events.push_back("block-"); }
  void
  notifyMatchFailure(Location loc,
                     function_ref<void(Diagnostic &)> reasonCallback) override {
    Diagnostic diag(loc, DiagnosticSeverity::Remark);
    reasonCallback(diag);
    events.push_back("failure " + diag.str());
  }
};

/// A context with the test and func dialects, a module, and a builder at the
/// end of the module body.
class BuildFixture : public ::testing::Test {
protected:
  BuildFixture() : builder(&context) {
    context.loadDialect<TestDialect>();
    context.loadDialect<func::FuncDialect>();
    loc = builder.getUnknownLoc();
    module = ModuleOp::create(loc);
    builder.setInsertionPointToEnd(
        &module.getOperation()->getRegion(0).front());
  }
  ~BuildFixture() override { module.getOperation()->erase(); }

  Block *moduleBody() { return &module.getOperation()->getRegion(0).front(); }
  Value constant(OpBuilder &b, int64_t v) {
    return b.create<ConstantOp>(loc, b.getI32IntegerAttr(int32_t(v)))
        .getResult();
  }
  Value def() { return builder.create<DefOp>(loc, builder.getI32Type()); }

  /// Collects the diagnostics reported while it lives.
  struct Capture {
    explicit Capture(NorvContext *ctx)
        : handler(ctx, [this](Diagnostic &diag) {
            messages.push_back(diag.str());
            return success();
          }) {}
    std::vector<std::string> messages;
    ScopedDiagnosticHandler handler;
  };

  NorvContext context;
  OpBuilder builder;
  Location loc = Location();
  ModuleOp module;
};

} // namespace norv::test
