//===- ElementWidening.cpp - Widening of vector operands ------------------===//
//
// The contraction path and the convolution vectorizer combine vectors read
// straight from the operands, so the widening casts that the op's body
// applies to its inputs have to be rebuilt on those vectors. Which cast a
// body uses for an input (signed or unsigned) decides the widening: an
// unsigned input is widened by arith.extui or arith.uitofp, every other by
// arith.extsi, arith.sitofp or arith.extf.
//
//===----------------------------------------------------------------------===//
#include "VectorizationUtils.h"

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/IR/Block.h>
#include <norv/IR/BuiltinTypes.h>

using namespace norv;
using namespace norv::linalg;

bool norv::linalg::detail::hasUnsignedInputCast(LinalgOp linalgOp,
                                                unsigned inputIndex) {
  Block *body = linalgOp.getBlock();
  if (!body || inputIndex >= body->getNumArguments())
    return false;
  for (Operation *user : body->getArgument(inputIndex).getUsers())
    if (isa<arith::ExtUIOp, arith::UIToFPOp>(user))
      return true;
  return false;
}

bool norv::linalg::detail::canWidenElementType(Type src, Type dst) {
  if (src == dst)
    return true;
  if (isa<IntegerType>(src) && isa<FloatType>(dst))
    return true;
  if ((isa<FloatType>(src) && isa<FloatType>(dst)) ||
      (isa<IntegerType>(src) && isa<IntegerType>(dst)))
    return src.getIntOrFloatBitWidth() < dst.getIntOrFloatBitWidth();
  return false;
}

Value norv::linalg::detail::widenElementType(OpBuilder &b, Location loc,
                                             Value value, Type dstElement,
                                             bool isUnsigned) {
  Type srcElement = getElementTypeOrSelf(value.getType());
  if (srcElement == dstElement)
    return value;
  if (!canWidenElementType(srcElement, dstElement))
    return Value();
  Type widenedType = dstElement;
  if (auto shaped = dyn_cast<ShapedType>(value.getType()))
    widenedType = shaped.clone(dstElement);

  if (isa<FloatType>(srcElement))
    return b.create<arith::ExtFOp>(loc, widenedType, value).getOut();
  if (isa<FloatType>(dstElement)) {
    if (isUnsigned)
      return b.create<arith::UIToFPOp>(loc, widenedType, value).getOut();
    return b.create<arith::SIToFPOp>(loc, widenedType, value).getOut();
  }
  if (isUnsigned)
    return b.create<arith::ExtUIOp>(loc, widenedType, value).getOut();
  return b.create<arith::ExtSIOp>(loc, widenedType, value).getOut();
}
