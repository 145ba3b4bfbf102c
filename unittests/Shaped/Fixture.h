//===- Fixture.h - A function to build shaped-value IR in -----------------===//
//
// Loads the tensor, memref, bufferization, sparse_tensor, scf and func
// dialects and opens a function whose arguments are the values a test asks
// for; the builder inserts at the end of its entry block.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Bufferization/BufferizationOps.h>
#include <norv/Dialect/Func/FuncDialect.h>
#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/SCF/SCFDialect.h>
#include <norv/Dialect/SparseTensor/SparseTensor.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Verifier.h>

#include <gtest/gtest.h>

#include <optional>

namespace norv::test {

class ShapedFixture : public ::testing::Test {
protected:
  ShapedFixture() : builder(&context) {
    context.loadDialect<tensor::TensorDialect>();
    context.loadDialect<memref::MemRefDialect>();
    context.loadDialect<bufferization::BufferizationDialect>();
    context.loadDialect<sparse_tensor::SparseTensorDialect>();
    context.loadDialect<scf::SCFDialect>();
    context.loadDialect<func::FuncDialect>();
    loc = UnknownLoc::get(&context);
    module = ModuleOp::create(loc);
    f32 = builder.getF32Type();
  }
  ~ShapedFixture() override { module->erase(); }

  /// Opens function "f" with arguments of `types` (and results of
  /// `results`); the builder inserts into its body.
  void open(ArrayRef<Type> types, ArrayRef<Type> results = {}) {
    builder.setInsertionPointToEnd(module.getBody());
    func = builder.create<func::FuncOp>(
        loc, "f", builder.getFunctionType(types, results),
        ArrayRef<NamedAttribute>{}, /*withEntryBlock=*/true);
    builder.setInsertionPointToEnd(&func.front());
  }
  Value arg(unsigned i) { return func.getArgument(i); }
  Value cst(int64_t v) {
    return builder.create<arith::ConstantIndexOp>(loc, v).getResult();
  }
  OpFoldResult attr(int64_t v) { return builder.getIndexAttr(v); }
  RankedTensorType tensorTy(ArrayRef<int64_t> shape) {
    return RankedTensorType::get(shape, f32);
  }
  MemRefType memrefTy(ArrayRef<int64_t> shape) {
    return MemRefType::get(shape, f32);
  }
  static constexpr int64_t kDyn = ShapedType::kDynamic;

  /// The constant of an attribute entry; nullopt for a value.
  static std::optional<int64_t> constOf(OpFoldResult ofr) {
    if (!ofr.dyn_cast<Attribute>())
      return std::nullopt;
    return getConstantIndexOrInt(ofr);
  }

  /// Ends the function and verifies the module.
  LogicalResult finishAndVerify() {
    OpBuilder::InsertionGuard guard(builder);
    builder.setInsertionPointToEnd(&func.front());
    builder.create<func::ReturnOp>(loc);
    return verify(module.getOperation());
  }

  NorvContext context;
  OpBuilder builder;
  Location loc = Location();
  ModuleOp module;
  func::FuncOp func;
  Type f32;
};

} // namespace norv::test
