//===- VectorDialect.cpp - Registration and combining kinds of vector -----===//
//
// The dialect's registration, its constant materializer and the queries on
// combining kinds, with the arith ops each kind stands for.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/MemRef/MemRefDialect.h>
#include <norv/Dialect/Tensor/TensorDialect.h>
#include <norv/Dialect/Vector/VectorDialect.h>
#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/IR/NorvContext.h>

using namespace norv;
using namespace norv::vector;

// Sets up the vector dialect and answers what its combining kinds mean. The constructor loads the
// dialects whose ops the vector code creates, then registers attributes and ops. The kind
// predicates are pure lookups: isSupportedCombiningKind picks the integer or float table by
// element type, and makeArithReduction builds the matching arith op. That function does not check
// the pairing itself, so callers have to settle it beforehand.
VectorDialect::VectorDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context,
              wexo::TypeID::get<VectorDialect>()) {
  // The ops and helpers build arith constants and tensor/memref dims.
  context->loadDialect<arith::ArithDialect>();
  context->loadDialect<tensor::TensorDialect>();
  context->loadDialect<memref::MemRefDialect>();
  addAttributes<CombiningKindAttr, IteratorTypeAttr>();
  addOperations<TransferReadOp, TransferWriteOp, GatherOp, MaskOp, YieldOp,
                CreateMaskOp, ConstantMaskOp>();
  addOperations<ContractionOp, MultiDimReductionOp, ReductionOp, OuterProductOp,
                FMAOp>();
  addOperations<BroadcastOp, TransposeOp, ShapeCastOp, ExtractOp, InsertOp,
                ExtractStridedSliceOp, InsertStridedSliceOp, ShuffleOp,
                StepOp>();
}

VectorDialect::~VectorDialect() = default;

// The vector dialect has no constant op of its own, so constants become arith.constant. A null
// result tells the caller that the attribute cannot form one of this type.
Operation *VectorDialect::materializeConstant(OpBuilder &builder,
                                              Attribute value, Type type,
                                              Location loc) {
  // This check has to come first: the builder call below gets only the attribute, not the type,
  // and the cast needs a typed attribute.
  if (!arith::ConstantOp::isBuildableWith(value, type))
    return nullptr;
  return builder.create<arith::ConstantOp>(loc, wexo::cast<TypedAttr>(value))
      .getOperation();
}

//===----------------------------------------------------------------------===//
// Combining kinds
//===----------------------------------------------------------------------===//

bool vector::isMinMaxKind(CombiningKind kind) {
  switch (kind) {
  case CombiningKind::MinUnsigned:
  case CombiningKind::MinSigned:
  case CombiningKind::MinNumFloat:
  case CombiningKind::MaxUnsigned:
  case CombiningKind::MaxSigned:
  case CombiningKind::MaxNumFloat:
  case CombiningKind::MinimumFloat:
  case CombiningKind::MaximumFloat:
    return true;
  // A kind added to the enum falls in here and counts as not min/max until it is listed above. The
  // two predicates below behave the same way.
  default:
    return false;
  }
}

// Add and Mul appear both here and in isFloatKind, because those kinds do not say which arithmetic
// they mean; the element type decides. The other kinds belong to just one of the two lists.
bool vector::isIntegerKind(CombiningKind kind) {
  switch (kind) {
  case CombiningKind::Add:
  case CombiningKind::Mul:
  case CombiningKind::MinUnsigned:
  case CombiningKind::MinSigned:
  case CombiningKind::MaxUnsigned:
  case CombiningKind::MaxSigned:
  case CombiningKind::BitAnd:
  case CombiningKind::BitOr:
  case CombiningKind::BitXor:
    return true;
  default:
    return false;
  }
}

// The bitwise kinds and the signed and unsigned min/max are missing because they have no float
// form.
bool vector::isFloatKind(CombiningKind kind) {
  switch (kind) {
  case CombiningKind::Add:
  case CombiningKind::Mul:
  case CombiningKind::MinNumFloat:
  case CombiningKind::MaxNumFloat:
  case CombiningKind::MinimumFloat:
  case CombiningKind::MaximumFloat:
    return true;
  default:
    return false;
  }
}

// Examples: Add is accepted for i32 and f32, BitXor for i32 but not f32, and MinNumFloat for f32
// but not i32. Index counts as an integer. An element type that is neither integer, index nor
// float supports no kind.
bool vector::isSupportedCombiningKind(CombiningKind kind, Type elementType) {
  if (elementType.isIntOrIndex())
    return isIntegerKind(kind);
  if (wexo::isa<FloatType>(elementType))
    return isFloatKind(kind);
  return false;
}

// Combines two values with the single arith op that the kind stands for. Scalars and vectors both
// work, since the choice rests on the element type.
Value vector::makeArithReduction(OpBuilder &b, Location loc, CombiningKind kind,
                                 Value x, Value y) {
  // Only x is inspected, so y is expected to have the same type.
  Type elementType = getElementTypeOrSelf(x.getType());
  bool isFloat = wexo::isa<FloatType>(elementType);
  switch (kind) {
  case CombiningKind::Add:
    // Add and Mul are the only kinds that consult isFloat. Every other kind names its integer or
    // float op by itself.
    return isFloat ? Value(b.create<arith::AddFOp>(loc, x, y))
                   : Value(b.create<arith::AddIOp>(loc, x, y));
  case CombiningKind::Mul:
    return isFloat ? Value(b.create<arith::MulFOp>(loc, x, y))
                   : Value(b.create<arith::MulIOp>(loc, x, y));
  case CombiningKind::MinUnsigned:
    return b.create<arith::MinUIOp>(loc, x, y);
  case CombiningKind::MinSigned:
    return b.create<arith::MinSIOp>(loc, x, y);
  // MinNumFloat and MinimumFloat map to different ops, as do the two float maxima, so the kinds
  // must not be merged.
  case CombiningKind::MinNumFloat:
    return b.create<arith::MinNumFOp>(loc, x, y);
  case CombiningKind::MaxUnsigned:
    return b.create<arith::MaxUIOp>(loc, x, y);
  case CombiningKind::MaxSigned:
    return b.create<arith::MaxSIOp>(loc, x, y);
  case CombiningKind::MaxNumFloat:
    return b.create<arith::MaxNumFOp>(loc, x, y);
  case CombiningKind::BitAnd:
    return b.create<arith::AndIOp>(loc, x, y);
  case CombiningKind::BitOr:
    return b.create<arith::OrIOp>(loc, x, y);
  case CombiningKind::BitXor:
    return b.create<arith::XOrIOp>(loc, x, y);
  case CombiningKind::MinimumFloat:
    return b.create<arith::MinimumFOp>(loc, x, y);
  case CombiningKind::MaximumFloat:
    return b.create<arith::MaximumFOp>(loc, x, y);
  }
  // Reached only if kind holds none of the listed values. The switch has no default, so a compiler
  // with switch warnings enabled can point out an enumerator that lacks a case.
  return Value();
}
