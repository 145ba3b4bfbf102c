//===- Fixture.h - A function to build loops and index arithmetic in ------===//
//
// Loads the scf, affine, arith and func dialects and opens a function with
// index arguments; the builder inserts at the end of its entry block.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/SCF/Utils.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/Diagnostics.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Verifier.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>
#include <norv/Rewrite/RewritePattern.h>

#include <wexo/raw_ostream.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norv::test {

class LoopsFixture : public ::testing::Test {
protected:
  LoopsFixture() : builder(&context) {
    context.loadDialect<scf::SCFDialect>();
    context.loadDialect<func::FuncDialect>();
    // "test.use" ops (unknown effects) keep values alive under the driver.
    context.allowUnregisteredDialects(true);
    loc = UnknownLoc::get(&context);
    module = ModuleOp::create(loc);
    builder.setInsertionPointToEnd(module.getBody());
    Type index = builder.getIndexType();
    func = builder.create<func::FuncOp>(
        loc, "f", builder.getFunctionType({index, index, index, index}, {}),
        ArrayRef<NamedAttribute>{}, /*withEntryBlock=*/true);
    builder.setInsertionPointToEnd(&func.front());
  }
  ~LoopsFixture() override { module->erase(); }

  Value arg(unsigned i) { return func.getArgument(i); }
  Value cst(int64_t v) {
    return builder.create<arith::ConstantIndexOp>(loc, v).getResult();
  }
  /// An op of unknown effects using `values`.
  Operation *use(ValueRange values) {
    OperationState state(loc, "test.use");
    state.addOperands(values);
    return builder.create(state);
  }
  OpFoldResult attr(int64_t v) { return builder.getIndexAttr(v); }
  Block *body() { return &func.front(); }

  /// Ends the function body and verifies the whole module.
  LogicalResult finishAndVerify() {
    OpBuilder::InsertionGuard guard(builder);
    builder.setInsertionPointToEnd(body());
    if (body()->empty() || !isa<func::ReturnOp>(&body()->back()))
      builder.create<func::ReturnOp>(loc);
    return verify(module.getOperation());
  }

  /// Runs the canonicalization patterns of the loaded dialects' ops, with
  /// folding, over the function.
  void canonicalize() {
    RewritePatternSet patterns(&context);
    for (StringRef name :
         {"affine.apply", "affine.min", "affine.max", "affine.for", "scf.for",
          "scf.if", "scf.parallel", "scf.forall"}) {
      auto info = RegisteredOperationName::lookup(name, &context);
      ASSERT_TRUE(info.has_value()) << name.str();
      info->getCanonicalizationPatterns(patterns, &context);
    }
    FrozenRewritePatternSet frozen(std::move(patterns));
    ASSERT_TRUE(succeeded(applyPatternsGreedily(func.getOperation(), frozen)));
  }

  /// The printed form of `op`.
  static std::string str(Operation *op) {
    std::string out;
    wexo::raw_string_ostream os(out);
    op->print(os);
    return out;
  }
  static std::string str(AffineMap map) {
    std::string out;
    wexo::raw_string_ostream os(out);
    map.print(os);
    return out;
  }

  /// Collects the error messages emitted while `fn` runs.
  template <typename Fn> std::vector<std::string> errorsOf(Fn &&fn) {
    std::vector<std::string> errors;
    ScopedDiagnosticHandler handler(&context, [&](Diagnostic &diag) {
      errors.push_back(diag.str());
      return success();
    });
    fn();
    return errors;
  }

  NorvContext context;
  OpBuilder builder;
  Location loc = Location();
  ModuleOp module;
  func::FuncOp func;
};

} // namespace norv::test
