//===- SCFDialect.cpp - The scf dialect -----------------------------------===//
//
// Registers the scf ops and builds the constants their folders produce.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Affine/AffineDialect.h>
#include <norv/Dialect/Arith/ArithDialect.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/SCF/SCFDialect.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/IR/NorvContext.h>

using namespace norv;
using namespace norv::scf;

SCFDialect::SCFDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context, wexo::TypeID::get<SCFDialect>()) {
  // Loop rewrites build arith constants and affine index arithmetic.
  context->loadDialect<arith::ArithDialect>();
  context->loadDialect<affine::AffineDialect>();
  addOperations<YieldOp, ForOp, IfOp, InParallelOp, ForallOp, ReduceReturnOp,
                ReduceOp, ParallelOp>();
}

SCFDialect::~SCFDialect() = default;

Operation *SCFDialect::materializeConstant(OpBuilder &builder, Attribute value,
                                           Type type, Location loc) {
  if (!arith::ConstantOp::isBuildableWith(value, type))
    return nullptr;
  return builder.create<arith::ConstantOp>(loc, type, cast<TypedAttr>(value))
      .getOperation();
}
