//===- LinalgDialect.cpp - The linalg dialect -----------------------------===//
//
// Registers the enum attributes and every op class of linalg (the fixed
// ops, the category ops and all rows of the named-op table), and marks the
// contraction and convolution rows with their interfaces.
//
//===----------------------------------------------------------------------===//
#include "LinalgCanonicalize.h"

#include <norv/Dialect/Affine/AffineDialect.h>
#include <norv/Dialect/Arith/ArithDialect.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Complex/ComplexOps.h>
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

namespace {
struct ContractionMarker
    : ContractionOpInterface::FallbackModel<ContractionMarker> {};
struct ConvolutionMarker
    : ConvolutionOpInterface::FallbackModel<ConvolutionMarker> {};

/// A table row computing out += in0 * in1 with plain loop dims as map
/// results.
bool isContractionRow(const linalg::detail::NamedOpSpec &spec) {
  if (spec.family != NamedOpFamily::Contraction || spec.numWindowDims != 0)
    return false;
  for (const SmallVector<linalg::detail::NamedMapExpr> &exprs :
       spec.operandExprs)
    for (const linalg::detail::NamedMapExpr &expr : exprs)
      if (expr.terms.size() != 1 || expr.terms.front().attrIndex >= 0)
        return false;
  return true;
}

/// A table row reading an operand through a sum of loops (a window).
bool isConvolutionRow(const linalg::detail::NamedOpSpec &spec) {
  for (const SmallVector<linalg::detail::NamedMapExpr> &exprs :
       spec.operandExprs)
    for (const linalg::detail::NamedMapExpr &expr : exprs)
      if (expr.terms.size() > 1)
        return true;
  return false;
}

template <typename OpT> void attachNamedOpMarkers(NorvContext &context) {
  if (isContractionRow(OpT::getSpec()))
    OpT::template attachInterface<ContractionMarker>(context);
  if (isConvolutionRow(OpT::getSpec()))
    OpT::template attachInterface<ConvolutionMarker>(context);
}
} // namespace

LinalgDialect::LinalgDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context,
              wexo::TypeID::get<LinalgDialect>()) {
  // Bodies are made of arith and math ops; shapes and rewrites use tensor,
  // memref and affine ops.
  context->loadDialect<arith::ArithDialect>();
  context->loadDialect<math::MathDialect>();
  context->loadDialect<complex::ComplexDialect>();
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
  ContractOp::attachInterface<ContractionMarker>(*context);
#define NORV_LINALG_NAMED_OP(CLASS, ...) attachNamedOpMarkers<CLASS>(*context);
#define NORV_LINALG_ELEMENTWISE_OP(CLASS, ...)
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
