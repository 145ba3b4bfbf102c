//===- LinalgBodies.cpp - Scalar bodies of the structured ops -------------===//
//
// Builds the arith/math ops that the bodies of named and category ops are
// made of: conversions to the init's element type, the binary combiners
// (with the i1 forms: add is `ori`, mul is `andi`) and every elementwise
// kind.
//
//===----------------------------------------------------------------------===//
#include "LinalgDetail.h"

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Complex/ComplexOps.h>
#include <norv/Dialect/Math/MathOps.h>
#include <norv/IR/BuiltinTypes.h>

using namespace norv;
using namespace norv::linalg;

namespace {
// Emits the scalar ops that go inside a structured op's block. createStructuredBlock makes the
// block with one argument per operand and hands those arguments to a callback;
// buildElementwiseBody turns such a list into one result by converting the inputs to the type of
// the last argument and then picking an op by kind. Two-operand kinds, and a few unary ones, go
// through buildScalarBinary, which chooses the float, integer or i1 form from the type of its left
// operand. The builders only create ops at the builder's insertion point and return the resulting
// value, so yielding it is left to the caller.
bool isI1(Type t) { return t.isInteger(1); }
} // namespace

// Tests the source and target categories in turn and emits the matching cast, or nothing when the
// types already agree. The signedness choice matters when widening: an i8 holding 0xFF becomes -1
// in i32 by sign extension but 255 by zero extension.
Value linalg::detail::convertScalar(OpBuilder &b, Location loc, Value value,
                                    Type toType, bool isUnsigned) {
  Type from = value.getType();
  if (from == toType)
    return value;
  bool fromInt = from.isSignlessInteger(), toInt = toType.isSignlessInteger();
  bool fromFloat = isa<FloatType>(from), toFloat = isa<FloatType>(toType);
  // Booleans are unsigned whatever the requested conversion.
  bool unsignedFrom = isUnsigned || isI1(from);
  // Two signless integers of equal width are the same type and have already returned, so the
  // widths differ here and whatever is not an extension is a truncation.
  if (fromInt && toInt) {
    unsigned fw = from.getIntOrFloatBitWidth(),
             tw = toType.getIntOrFloatBitWidth();
    if (fw < tw)
      return unsignedFrom
                 ? b.create<arith::ExtUIOp>(loc, toType, value).getResult()
                 : b.create<arith::ExtSIOp>(loc, toType, value).getResult();
    return b.create<arith::TruncIOp>(loc, toType, value).getResult();
  }
  // Index has no fixed bit width to compare, so these pairs use the index casts instead of an
  // extension or truncation.
  if ((from.isIndex() && toInt) || (fromInt && toType.isIndex())) {
    if (unsignedFrom)
      return b.create<arith::IndexCastUIOp>(loc, toType, value).getResult();
    return b.create<arith::IndexCastOp>(loc, toType, value).getResult();
  }
  if (from.isIndex() && toFloat) {
    // Index reaches float in two steps through i64. The recursive call then sees an integer source
    // and takes the integer-to-float branch, so it goes no deeper.
    Value asInt = b.create<arith::IndexCastOp>(loc, b.getI64Type(), value);
    return convertScalar(b, loc, asInt, toType, isUnsigned);
  }
  // For an i1 source this picks the unsigned cast, so true becomes 1.0; a signed cast would read
  // the single set bit as -1.0.
  if (fromInt && toFloat)
    return unsignedFrom
               ? b.create<arith::UIToFPOp>(loc, toType, value).getResult()
               : b.create<arith::SIToFPOp>(loc, toType, value).getResult();
  // The source is a float, so the i1 rule cannot apply and the caller's flag alone decides.
  if (fromFloat && toInt)
    return isUnsigned
               ? b.create<arith::FPToUIOp>(loc, toType, value).getResult()
               : b.create<arith::FPToSIOp>(loc, toType, value).getResult();
  if (fromFloat && toFloat) {
    if (from.getIntOrFloatBitWidth() < toType.getIntOrFloatBitWidth())
      return b.create<arith::ExtFOp>(loc, toType, value).getResult();
    return b.create<arith::TruncFOp>(loc, toType, value).getResult();
  }
  return value;
}

// Only the type of `lhs` is inspected, so both operands must already have the same type; convert
// them with convertScalar first. The kind carries the signedness, since signless integer types do
// not.
Value linalg::detail::buildScalarBinary(OpBuilder &b, Location loc,
                                        ScalarBinary kind, Value lhs,
                                        Value rhs) {
  Type type = lhs.getType();
  bool isFloat = isa<FloatType>(type);
  bool bit = isI1(type);
  // Complex values need their own dialect's ops, so they are handled before the float and integer
  // choice below.
  if (isa<ComplexType>(type)) {
    switch (kind) {
    case ScalarBinary::Add:
      return b.create<complex::AddOp>(loc, lhs, rhs);
    case ScalarBinary::Sub:
      return b.create<complex::SubOp>(loc, lhs, rhs);
    case ScalarBinary::Mul:
      return b.create<complex::MulOp>(loc, lhs, rhs);
    default:
      break;
    }
  }
  switch (kind) {
  case ScalarBinary::Add:
    if (isFloat)
      return b.create<arith::AddFOp>(loc, lhs, rhs);
    // On i1, `ori` keeps 1 + 1 at 1, whereas a one-bit `addi` would wrap to 0. Reductions that
    // accumulate booleans by adding thus act as a logical or.
    if (bit)
      return b.create<arith::OrIOp>(loc, lhs, rhs);
    return b.create<arith::AddIOp>(loc, lhs, rhs);
  case ScalarBinary::Sub:
    if (isFloat)
      return b.create<arith::SubFOp>(loc, lhs, rhs);
    return b.create<arith::SubIOp>(loc, lhs, rhs);
  case ScalarBinary::Mul:
    if (isFloat)
      return b.create<arith::MulFOp>(loc, lhs, rhs);
    if (bit)
      return b.create<arith::AndIOp>(loc, lhs, rhs);
    return b.create<arith::MulIOp>(loc, lhs, rhs);
  case ScalarBinary::Div:
    if (isFloat)
      return b.create<arith::DivFOp>(loc, lhs, rhs);
    return b.create<arith::DivSIOp>(loc, lhs, rhs);
  // Signedness has no meaning for floats, so the unsigned kinds build the same float op as their
  // signed counterparts; only the integer form differs.
  case ScalarBinary::DivUnsigned:
    if (isFloat)
      return b.create<arith::DivFOp>(loc, lhs, rhs);
    return b.create<arith::DivUIOp>(loc, lhs, rhs);
  case ScalarBinary::Max:
    if (isFloat)
      return b.create<arith::MaximumFOp>(loc, lhs, rhs);
    return b.create<arith::MaxSIOp>(loc, lhs, rhs);
  case ScalarBinary::Min:
    if (isFloat)
      return b.create<arith::MinimumFOp>(loc, lhs, rhs);
    return b.create<arith::MinSIOp>(loc, lhs, rhs);
  case ScalarBinary::MaxUnsigned:
    if (isFloat)
      return b.create<arith::MaximumFOp>(loc, lhs, rhs);
    return b.create<arith::MaxUIOp>(loc, lhs, rhs);
  case ScalarBinary::MinUnsigned:
    if (isFloat)
      return b.create<arith::MinimumFOp>(loc, lhs, rhs);
    return b.create<arith::MinUIOp>(loc, lhs, rhs);
  case ScalarBinary::PowF:
    return b.create<math::PowFOp>(loc, lhs, rhs);
  }
  // Each enumerator returns above, so this is reached only by a value outside the enum.
  return lhs;
}

// `args` must not be empty, as its last entry, the init, fixes the computation type. For an add
// over (i32, f32) with an f32 init, the first input goes through `sitofp`, the second is used as
// is, and `addf` combines them. The init's value is not read by the listed kinds; only its type
// is.
Value linalg::detail::buildElementwiseBody(OpBuilder &b, Location loc,
                                           ElementwiseKind kind,
                                           ValueRange args) {
  Type outType = args.back().getType();
  // Converts an input on demand, so a cast is emitted only for the inputs a kind uses. Integers
  // are taken as signed, except i1, even for the unsigned kinds.
  auto in = [&](unsigned i) {
    return convertScalar(b, loc, args[i], outType, /*isUnsigned=*/false);
  };
  // One conversion per statement keeps the ops in operand order.
  auto binary = [&](ScalarBinary k) {
    // C++ leaves the evaluation order of function arguments unspecified, so nesting both
    // conversions in the call could change the order of the emitted casts.
    Value lhs = in(0);
    Value rhs = in(1);
    return buildScalarBinary(b, loc, k, lhs, rhs);
  };
  switch (kind) {
  case ElementwiseKind::exp:
    return b.create<math::ExpOp>(loc, in(0));
  case ElementwiseKind::log:
    return b.create<math::LogOp>(loc, in(0));
  case ElementwiseKind::abs:
    return b.create<math::AbsFOp>(loc, in(0));
  case ElementwiseKind::ceil:
    return b.create<math::CeilOp>(loc, in(0));
  case ElementwiseKind::floor:
    return b.create<math::FloorOp>(loc, in(0));
  case ElementwiseKind::negf:
    return b.create<arith::NegFOp>(loc, in(0));
  case ElementwiseKind::reciprocal: {
    // The constant is built in the output type so that it matches the converted input in the
    // division.
    Value one = b.create<arith::ConstantOp>(
        loc, cast<TypedAttr>(b.getOneAttr(outType)));
    return buildScalarBinary(b, loc, ScalarBinary::Div, one, in(0));
  }
  case ElementwiseKind::round:
    return b.create<math::RoundOp>(loc, in(0));
  case ElementwiseKind::sqrt:
    return b.create<math::SqrtOp>(loc, in(0));
  case ElementwiseKind::rsqrt:
    return b.create<math::RsqrtOp>(loc, in(0));
  case ElementwiseKind::square: {
    // Converted once and used twice, which avoids emitting the same cast two times.
    Value x = in(0);
    return buildScalarBinary(b, loc, ScalarBinary::Mul, x, x);
  }
  case ElementwiseKind::tanh:
    return b.create<math::TanhOp>(loc, in(0));
  case ElementwiseKind::erf:
    return b.create<math::ErfOp>(loc, in(0));
  case ElementwiseKind::sin:
    return b.create<math::SinOp>(loc, in(0));
  case ElementwiseKind::cos:
    return b.create<math::CosOp>(loc, in(0));
  case ElementwiseKind::tan:
    return b.create<math::TanOp>(loc, in(0));
  case ElementwiseKind::acos:
    return b.create<math::AcosOp>(loc, in(0));
  case ElementwiseKind::acosh:
    return b.create<math::AcoshOp>(loc, in(0));
  case ElementwiseKind::asin:
    return b.create<math::AsinOp>(loc, in(0));
  case ElementwiseKind::asinh:
    return b.create<math::AsinhOp>(loc, in(0));
  case ElementwiseKind::atan:
    return b.create<math::AtanOp>(loc, in(0));
  case ElementwiseKind::atanh:
    return b.create<math::AtanhOp>(loc, in(0));
  case ElementwiseKind::log10:
    return b.create<math::Log10Op>(loc, in(0));
  case ElementwiseKind::log1p:
    return b.create<math::Log1pOp>(loc, in(0));
  case ElementwiseKind::log2:
    return b.create<math::Log2Op>(loc, in(0));
  case ElementwiseKind::add:
    return binary(ScalarBinary::Add);
  case ElementwiseKind::sub:
    return binary(ScalarBinary::Sub);
  case ElementwiseKind::mul:
    return binary(ScalarBinary::Mul);
  case ElementwiseKind::div:
    return binary(ScalarBinary::Div);
  case ElementwiseKind::div_unsigned:
    return binary(ScalarBinary::DivUnsigned);
  case ElementwiseKind::max:
    return binary(ScalarBinary::Max);
  case ElementwiseKind::min:
    return binary(ScalarBinary::Min);
  case ElementwiseKind::max_unsigned:
    return binary(ScalarBinary::MaxUnsigned);
  case ElementwiseKind::min_unsigned:
    return binary(ScalarBinary::MinUnsigned);
  case ElementwiseKind::powf:
    return binary(ScalarBinary::PowF);
  case ElementwiseKind::select: {
    // The condition stays i1; the two choices take the init's type.
    Value onTrue = in(1);
    Value onFalse = in(2);
    return b.create<arith::SelectOp>(loc, args[0], onTrue, onFalse);
  }
  }
  return args.back();
}

// No terminator is added here, so `fill` has to create it. The arguments follow operand order,
// which puts the inits last, as buildElementwiseBody expects.
void linalg::detail::createStructuredBlock(
    OpBuilder &b, Operation *op,
    function_ref<void(OpBuilder &, Location, ValueRange)> fill) {
  Region &region = op->getRegion(0);
  SmallVector<Type> argTypes;
  SmallVector<Location> argLocs;
  for (Value operand : op->getOperands()) {
    argTypes.push_back(getElementTypeOrSelf(operand.getType()));
    argLocs.push_back(op->getLoc());
  }
  // A separate builder leaves the insertion point of `b` untouched; `b` supplies only the context.
  OpBuilder local(b.getContext());
  Block *block = local.createBlock(&region, argTypes, argLocs);
  local.setInsertionPointToEnd(block);
  // This list lives only until the function returns, so `fill` must not keep the range it
  // receives.
  SmallVector<Value> args(block->getArguments().begin(),
                          block->getArguments().end());
  fill(local, op->getLoc(), args);
}

// Also requires exactly one region, so an op without operands passes on that test alone. Types
// that are not shaped count as scalars and are accepted.
bool linalg::detail::hasBuildableOperands(Operation *op) {
  for (Value v : op->getOperands()) {
    Type t = v.getType();
    if (auto shaped = dyn_cast<ShapedType>(t)) {
      if (!shaped.hasRank())
        return false;
      continue;
    }
  }
  return op->getNumRegions() == 1;
}
