//===- Fixture.h - A context with the scalar dialects loaded ----*- C++ -*-===//
//
// The fixture of the dialect tests: a context with arith, math, complex,
// index, ub, cf, gpu and func loaded, a module to build into, and helpers to
// make constants, parse text and read folded results.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Complex/ComplexOps.h>
#include <norv/Dialect/ControlFlow/ControlFlowOps.h>
#include <norv/Dialect/Func/FuncDialect.h>
#include <norv/Dialect/GPU/GPUOps.h>
#include <norv/Dialect/Index/IndexOps.h>
#include <norv/Dialect/Math/MathOps.h>
#include <norv/Dialect/UB/UBOps.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/Matchers.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace norv::test {

class DialectFixture : public ::testing::Test {
protected:
  DialectFixture() : b(&ctx) {
    ctx.loadDialect<arith::ArithDialect>();
    ctx.loadDialect<math::MathDialect>();
    ctx.loadDialect<complex::ComplexDialect>();
    ctx.loadDialect<index::IndexDialect>();
    ctx.loadDialect<ub::UBDialect>();
    ctx.loadDialect<cf::ControlFlowDialect>();
    ctx.loadDialect<gpu::GPUDialect>();
    ctx.loadDialect<func::FuncDialect>();
    loc = b.getUnknownLoc();
    module = ModuleOp::create(loc);
    b.setInsertionPointToEnd(module.getBody());
  }
  ~DialectFixture() override { module->erase(); }

  /// An `arith.constant` of `attr`.
  Value constant(TypedAttr attr) {
    return b.create<arith::ConstantOp>(loc, attr);
  }
  Value intConst(Type type, int64_t value) {
    return b.create<arith::ConstantIntOp>(loc, type, value);
  }
  Value floatConst(Type type, double value) {
    return constant(b.getFloatAttr(type, value));
  }
  /// A value of `type` that is not constant (a block argument).
  Value opaque(Type type) { return module.getBody()->addArgument(type, loc); }

  /// The attribute of a constant-defined value, or null.
  static Attribute constantOf(Value v) {
    Attribute attr;
    if (v && matchPattern(v, m_Constant(&attr)))
      return attr;
    return Attribute();
  }
  /// The integer of a constant-defined value (sign-extended).
  static std::optional<int64_t> intOf(Value v) {
    if (auto attr = wexo::dyn_cast_if_present<IntegerAttr>(constantOf(v)))
      return attr.getValue().getSExtValue();
    return std::nullopt;
  }
  /// The float of a constant-defined value.
  static std::optional<wexo::APFloat> floatOf(Value v) {
    if (auto attr = wexo::dyn_cast_if_present<FloatAttr>(constantOf(v)))
      return attr.getValue();
    return std::nullopt;
  }

  /// Prints `op` in the generic form.
  static std::string print(Operation *op) {
    std::string text;
    wexo::raw_string_ostream os(text);
    op->print(os);
    os.flush();
    return text;
  }

  NorvContext ctx;
  OpBuilder b;
  Location loc{UnknownLoc::get(&ctx)};
  ModuleOp module;
};

} // namespace norv::test
