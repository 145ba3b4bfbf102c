//===- AffineFold.cpp - Folding affine maps over constant attributes ------===//
//
// The attribute form of constant folding: integer attributes in, index
// attributes out. Kept apart from AffineMap.cpp so that the map core does
// not depend on the attribute family.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>

using namespace norv;

wexo::LogicalResult
AffineMap::constantFold(wexo::ArrayRef<Attribute> operandConstants,
                        wexo::SmallVectorImpl<Attribute> &results) const {
  if (operandConstants.size() != getNumInputs())
    return wexo::failure();
  wexo::SmallVector<int64_t, 8> values;
  for (Attribute operand : operandConstants) {
    auto intAttr = wexo::dyn_cast_if_present<IntegerAttr>(operand);
    if (!intAttr)
      return wexo::failure();
    values.push_back(intAttr.getInt());
  }
  std::optional<wexo::SmallVector<int64_t, 4>> folded =
      constantFold(wexo::ArrayRef<int64_t>(values));
  if (!folded)
    return wexo::failure();
  Type indexType = IndexType::get(getContext());
  for (int64_t v : *folded)
    results.push_back(IntegerAttr::get(indexType, v));
  return wexo::success();
}
