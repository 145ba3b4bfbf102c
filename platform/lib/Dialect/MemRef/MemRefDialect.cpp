//===- MemRefDialect.cpp - The memref dialect -----------------------------===//
//
// Registers the memref ops and materializes folded constants.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Affine/AffineDialect.h>
#include <norv/Dialect/Arith/ArithDialect.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/MemRef/MemRefDialect.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/IR/NorvContext.h>

using namespace norv;
using namespace norv::memref;

// Registers the memref ops with the context and turns constants folded from them into
// arith.constant ops. The constructor loads the arith and affine dialects first, so that ops built
// while memref ops are built or folded have their dialects at hand.
MemRefDialect::MemRefDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context,
              wexo::TypeID::get<MemRefDialect>()) {
  // Builders and folders of memref ops create index constants and affine
  // applies.
  context->loadDialect<arith::ArithDialect>();
  context->loadDialect<affine::AffineDialect>();
  addOperations<AllocOp, AllocaOp, AssumeAlignmentOp, CastOp, CollapseShapeOp,
                CopyOp, DeallocOp, DimOp, ExpandShapeOp, LoadOp, StoreOp,
                SubViewOp, ViewOp>();
}

MemRefDialect::~MemRefDialect() = default;

Operation *MemRefDialect::materializeConstant(OpBuilder &builder,
                                              Attribute value, Type type,
                                              Location loc) {
  // Both conditions must hold before the create: the attribute has to fit `type`, which the cast
  // to TypedAttr relies on, and arith has to be loaded. Otherwise the result is null.
  if (!arith::ConstantOp::isBuildableWith(value, type) ||
      !getContext()->getLoadedDialect<arith::ArithDialect>())
    return nullptr;
  return builder
      .create<arith::ConstantOp>(loc, type, wexo::cast<TypedAttr>(value))
      .getOperation();
}
