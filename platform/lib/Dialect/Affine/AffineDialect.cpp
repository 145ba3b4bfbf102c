//===- AffineDialect.cpp - The affine dialect -----------------------------===//
//
// Registers the affine ops and builds the constants their folders produce.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Affine/AffineDialect.h>
#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Arith/ArithDialect.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/IR/NorvContext.h>

using namespace norv;
using namespace norv::affine;

// The constructor loads arith before adding any affine op, because a fold result that is an
// attribute can only return to the IR as an arith.constant op, which materializeConstant below
// creates. Ops missing from the addOperations list are not registered by this dialect.
AffineDialect::AffineDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context,
              wexo::TypeID::get<AffineDialect>()) {
  // Folded values are materialized as arith constants.
  context->loadDialect<arith::ArithDialect>();
  addOperations<AffineApplyOp, AffineMinOp, AffineMaxOp, AffineYieldOp,
                AffineForOp, AffineLoadOp, AffineStoreOp>();
}

AffineDialect::~AffineDialect() = default;

Operation *AffineDialect::materializeConstant(OpBuilder &builder,
                                              Attribute value, Type type,
                                              Location loc) {
  // This check comes before the cast to TypedAttr, so a value that arith.constant cannot hold
  // yields null, not a constant.
  if (!arith::ConstantOp::isBuildableWith(value, type))
    return nullptr;
  return builder.create<arith::ConstantOp>(loc, type, cast<TypedAttr>(value))
      .getOperation();
}
