//===- Fixture.h - A module to build structured ops in ------------------===//
//
// Loads the linalg dialect (which loads arith, math, tensor, memref and
// affine) and opens a module whose body the builder inserts into; operand
// values come from `tensor.empty`, `memref.alloc` and `arith.constant`.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Verifier.h>

#include <wexo/raw_ostream.h>

#include <gtest/gtest.h>

#include <string>

namespace norv::test {

class LinalgFixture : public ::testing::Test {
protected:
  LinalgFixture() : builder(&context) {
    context.loadDialect<linalg::LinalgDialect>();
    loc = UnknownLoc::get(&context);
    module = ModuleOp::create(loc);
    builder.setInsertionPointToEnd(module.getBody());
    f32 = builder.getF32Type();
  }
  ~LinalgFixture() override { module->erase(); }

  /// A value of static type `type`: `tensor.empty`, `memref.alloc` or an
  /// `arith.constant` zero.
  Value valueOf(Type type) {
    if (auto t = dyn_cast<RankedTensorType>(type))
      return builder.create<tensor::EmptyOp>(loc, t.getShape(),
                                             t.getElementType());
    if (auto m = dyn_cast<MemRefType>(type))
      return builder.create<memref::AllocOp>(loc, m);
    return builder.create<arith::ConstantOp>(
        loc, cast<TypedAttr>(builder.getZeroAttr(type)));
  }
  Value tensor(ArrayRef<int64_t> shape, Type elem = Type()) {
    return valueOf(RankedTensorType::get(shape, elem ? elem : f32));
  }
  Value memref(ArrayRef<int64_t> shape, Type elem = Type()) {
    return valueOf(MemRefType::get(shape, elem ? elem : f32));
  }

  /// The op names of the body of structured op `op`, in order.
  static std::string bodyOps(Operation *op) {
    std::string names;
    for (Operation &inner : op->getRegion(0).front()) {
      if (!names.empty())
        names += ",";
      names += inner.getName().getStringRef().str();
    }
    return names;
  }
  static std::string print(Operation *op) {
    std::string text;
    wexo::raw_string_ostream os(text);
    op->print(os);
    return os.str();
  }

  NorvContext context;
  OpBuilder builder;
  Location loc = Location();
  ModuleOp module;
  Type f32;
};

} // namespace norv::test
