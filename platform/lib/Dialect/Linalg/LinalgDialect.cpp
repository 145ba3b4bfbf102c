//===- LinalgDialect.cpp - The linalg dialect -----------------------------===//
//
// Registers the enum attributes and every op class of linalg (the fixed
// ops, the category ops and all rows of the named-op table).
//
//===----------------------------------------------------------------------===//
#include "LinalgCanonicalize.h"

#include <norv/Dialect/Affine/AffineDialect.h>
#include <norv/Dialect/Arith/ArithDialect.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/Dialect/Linalg/LinalgWinogradOps.h>
#include <norv/Dialect/Math/MathOps.h>
#include <norv/Dialect/MemRef/MemRefDialect.h>
#include <norv/Dialect/Tensor/TensorDialect.h>
#include <norv/IR/NorvContext.h>

using namespace norv;
using namespace norv::linalg;

LinalgDialect::LinalgDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context,
              wexo::TypeID::get<LinalgDialect>()) {
  // Bodies are made of arith and math ops; shapes and rewrites use tensor,
  // memref and affine ops.
  context->loadDialect<arith::ArithDialect>();
  context->loadDialect<math::MathDialect>();
  context->loadDialect<affine::AffineDialect>();
  context->loadDialect<tensor::TensorDialect>();
  context->loadDialect<memref::MemRefDialect>();
  addAttributes<IteratorTypeAttr, ElementwiseKindAttr, TypeFnAttr,
                WinogradConv2DFmrAttr>();
  addOperations<YieldOp, IndexOp, GenericOp, MapOp, ReduceOp, TransposeOp,
                BroadcastOp, FillOp, CopyOp, ElementwiseOp, ContractOp>();
  addOperations<PackOp, UnPackOp, SoftmaxOp, WinogradFilterTransformOp,
                WinogradInputTransformOp, WinogradOutputTransformOp>();
#define NORV_LINALG_NAMED_OP(CLASS, ...) addOperations<CLASS>();
#define NORV_LINALG_ELEMENTWISE_OP(CLASS, ...) addOperations<CLASS>();
#include <norv/Dialect/Linalg/LinalgNamedOps.def>
#undef NORV_LINALG_NAMED_OP
#undef NORV_LINALG_ELEMENTWISE_OP
}

LinalgDialect::~LinalgDialect() = default;

Operation *LinalgDialect::materializeConstant(OpBuilder &builder,
                                              Attribute value, Type type,
                                              Location loc) {
  if (!arith::ConstantOp::isBuildableWith(value, type))
    return nullptr;
  return builder
      .create<arith::ConstantOp>(loc, type, wexo::cast<TypedAttr>(value))
      .getOperation();
}

void LinalgDialect::getCanonicalizationPatterns(
    RewritePatternSet &results) const {
  detail::populateLinalgDialectCanonicalizations(results);
}
