//===- PackedShapes.h - Whether a packed layout has a tensor type -*- C++
//-*-===//
//
// Private to lib/packing/. Packing by very large tiles can ask for a packed
// layout whose element count does not fit in 64 bits: such a tensor type
// cannot be written and read back, so packing refuses before it creates
// anything.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/BuiltinTypes.h>
#include <norv/Support/Wexo.h>

#include <cstdint>
#include <optional>

namespace norv::linalg {

/// True when `type` packed by the tiles `innerTiles` of its dims
/// `innerDimsPos` (a null tile: not a constant) has an element count that
/// fits in 64 bits. Dynamic extents and tiles leave their dims out of the
/// count; positions out of range are left to the caller's own checks.
inline bool packedShapeFits(Type type, ArrayRef<int64_t> innerDimsPos,
                            ArrayRef<std::optional<int64_t>> innerTiles) {
  auto shaped = dyn_cast<ShapedType>(type);
  if (!shaped || !shaped.hasRank())
    return true;
  SmallVector<int64_t> shape(shaped.getShape().begin(),
                             shaped.getShape().end());
  for (auto [position, tile] : wexo::zip(innerDimsPos, innerTiles)) {
    if (position < 0 || position >= static_cast<int64_t>(shape.size()))
      return true;
    int64_t &extent = shape[static_cast<size_t>(position)];
    if (!tile || *tile <= 0 || ShapedType::isDynamic(extent))
      extent = ShapedType::kDynamic;
    else
      extent = extent / *tile + (extent % *tile != 0 ? 1 : 0);
  }
  for (std::optional<int64_t> tile : innerTiles)
    shape.push_back(tile && *tile > 0 ? *tile : ShapedType::kDynamic);
  return ShapedType::tryGetNumElements(shape).has_value();
}

} // namespace norv::linalg
