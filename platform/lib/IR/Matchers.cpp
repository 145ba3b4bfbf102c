//===- Matchers.cpp - Constant extraction for the matchers ---------------===//
#include <norv/IR/Matchers.h>
#include <norv/IR/OpFoldResult.h>

using namespace norv;

// Extracts constants from operations and attributes for the matchers. An operation's constant
// comes from folding it with null operand attributes, and the other helpers unwrap a scalar or
// splat attribute or test a float value.
Attribute norv::detail::getConstantFoldedAttr(Operation *op) {
  if (!op || !op->hasTrait<OpTrait::ConstantLike>())
    return Attribute();
  SmallVector<OpFoldResult, 1> folded;
  SmallVector<Attribute, 1> noOperands(op->getNumOperands(), Attribute());
  // A fold may succeed without giving exactly one result, which counts as no constant; so does a
  // result that is not an attribute, through the dyn_cast below.
  if (failed(op->fold(noOperands, folded)) || folded.size() != 1)
    return Attribute();
  return folded.front().dyn_cast<Attribute>();
}

// Writes value only on success: a splat of 7 gives 7, while the elements [7, 8] return false.
bool norv::detail::getIntOrSplatInt(Attribute attr, wexo::APInt &value) {
  if (!attr)
    return false;
  if (auto intAttr = dyn_cast<IntegerAttr>(attr)) {
    value = intAttr.getValue();
    return true;
  }
  if (auto dense = dyn_cast<DenseElementsAttr>(attr)) {
    if (!dense.isSplat() ||
        !isa<IntegerType, IndexType>(dense.getElementType()))
      return false;
    value = dense.getSplatValue<wexo::APInt>();
    return true;
  }
  return false;
}

bool norv::detail::getFloatOrSplatFloat(Attribute attr, wexo::APFloat &value) {
  if (!attr)
    return false;
  if (auto floatAttr = dyn_cast<FloatAttr>(attr)) {
    value = floatAttr.getValue();
    return true;
  }
  if (auto dense = dyn_cast<DenseElementsAttr>(attr)) {
    if (!dense.isSplat() || !isa<FloatType>(dense.getElementType()))
      return false;
    value = dense.getSplatValue<wexo::APFloat>();
    return true;
  }
  return false;
}

bool norv::detail::ConstantFloatBinder::match(Attribute attr) const {
  wexo::APFloat value(0.0);
  if (!getFloatOrSplatFloat(attr, value))
    return false;
  // With a null bindValue the match only tests for a float constant.
  if (bindValue)
    *bindValue = value;
  return true;
}

// Accepts both +0.0 and -0.0; the next two predicates also check the sign.
bool norv::detail::isZeroAPFloat(const wexo::APFloat &value) {
  return value.isZero();
}

bool norv::detail::isPosZeroAPFloat(const wexo::APFloat &value) {
  return value.isZero() && !value.isNegative();
}

bool norv::detail::isNegZeroAPFloat(const wexo::APFloat &value) {
  return value.isZero() && value.isNegative();
}

// The 1.0 is built in the value's own format, so the bitwise comparison works at any float width.
bool norv::detail::isOneAPFloat(const wexo::APFloat &value) {
  return value.bitwiseIsEqual(
      wexo::APFloat::getOne(value.getSemantics(), /*negative=*/false));
}
