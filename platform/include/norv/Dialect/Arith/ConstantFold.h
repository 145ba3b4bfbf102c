//===- ConstantFold.h - Element-wise folding of constant operands -*- C++ -*-=//
//
// Folders of elementwise ops see each operand as an attribute (null when not
// constant): an IntegerAttr or FloatAttr for scalars, a DenseElementsAttr for
// vectors and tensors. `constFoldElementwise` applies a per-element function
// to such operands and builds the result attribute of the op's result type:
// a scalar attribute, a splat when every operand is a splat, else one
// element per position. The function returns nullopt to refuse (e.g. a
// division by zero), which refuses the whole fold.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/Support/Wexo.h>

#include <wexo/APFloat.h>
#include <wexo/APInt.h>

#include <optional>

namespace norv::arith {
namespace detail {

/// Element `index` of a scalar or dense attribute, if it is of kind `T`.
template <typename T>
std::optional<T> getElement(Attribute attr, int64_t index) {
  if constexpr (std::is_same_v<T, wexo::APInt>) {
    if (auto intAttr = wexo::dyn_cast<IntegerAttr>(attr))
      return intAttr.getValue();
    if (auto dense = wexo::dyn_cast<DenseIntElementsAttr>(attr))
      return dense.getIntElement(index);
  } else {
    if (auto floatAttr = wexo::dyn_cast<FloatAttr>(attr))
      return floatAttr.getValue();
    if (auto dense = wexo::dyn_cast<DenseFPElementsAttr>(attr))
      return dense.getFloatElement(index);
  }
  return std::nullopt;
}

/// The scalar attribute of type `type` holding `value`.
inline Attribute makeScalar(Type type, const wexo::APInt &value) {
  return IntegerAttr::get(type, value);
}
inline Attribute makeScalar(Type type, const wexo::APFloat &value) {
  return FloatAttr::get(type, value);
}

} // namespace detail

/// Folds an elementwise op whose operands are all constants of element kind
/// `InT` (APInt or APFloat) into an attribute of `resultType` with elements
/// of kind `OutT`, computing each element with
/// `fn(ArrayRef<InT>) -> std::optional<OutT>`. Null when an operand is not
/// constant, not of kind `InT`, when scalars and shaped constants mix, when
/// the result shape is not static, or when `fn` refuses an element.
template <typename InT, typename OutT, typename Fn>
Attribute constFoldElementwise(ArrayRef<Attribute> operands, Type resultType,
                               Fn &&fn) {
  if (operands.empty() || !resultType)
    return Attribute();
  bool anyDense = false, allSplat = true;
  int64_t numElements = 1;
  for (Attribute attr : operands) {
    if (!attr)
      return Attribute();
    if (auto dense = wexo::dyn_cast<DenseElementsAttr>(attr)) {
      anyDense = true;
      allSplat &= dense.isSplat();
      numElements = dense.getNumElements();
    } else if (!wexo::isa<IntegerAttr, FloatAttr>(attr)) {
      return Attribute();
    }
  }
  SmallVector<InT, 3> args;
  auto computeAt = [&](int64_t index) -> std::optional<OutT> {
    args.clear();
    for (Attribute attr : operands) {
      std::optional<InT> element = detail::getElement<InT>(attr, index);
      if (!element)
        return std::nullopt;
      args.push_back(*element);
    }
    return fn(ArrayRef<InT>(args));
  };

  auto shaped = wexo::dyn_cast<ShapedType>(resultType);
  if (!anyDense) {
    if (shaped)
      return Attribute();
    std::optional<OutT> value = computeAt(0);
    if (!value)
      return Attribute();
    return detail::makeScalar(resultType, *value);
  }
  if (!shaped || !shaped.hasStaticShape())
    return Attribute();
  for (Attribute attr : operands)
    if (!wexo::isa<DenseElementsAttr>(attr))
      return Attribute();
  SmallVector<OutT> results;
  int64_t count = allSplat ? 1 : numElements;
  results.reserve(count);
  for (int64_t i = 0; i < count; ++i) {
    std::optional<OutT> value = computeAt(i);
    if (!value)
      return Attribute();
    results.push_back(std::move(*value));
  }
  return DenseElementsAttr::get(shaped, ArrayRef<OutT>(results));
}

} // namespace norv::arith
