//===- Utils.cpp - Padding, attribute and reassociation helpers ----------===//
//
// High padding that reuses an equal padding a producer already computes,
// the attributes of a structured op that can move to another op, and the
// reassociations that fold unit dimensions or merge two neighbours.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Matchers.h>

#include <wexo/Casting.h>

using namespace norv;
using namespace norv::linalg;

//===----------------------------------------------------------------------===//
// Padding
//===----------------------------------------------------------------------===//

namespace {

/// True when `a` and `b` are the same padding value: one value, or two
/// constants with the same attribute.
bool isSamePaddingValue(Value a, Value b) {
  if (a == b)
    return true;
  Attribute attrA, attrB;
  return a && b && matchPattern(a, m_Constant(&attrA)) &&
         matchPattern(b, m_Constant(&attrB)) && attrA == attrB;
}

/// True when `size` is a `tensor.dim` of dimension `d` of `tensor`.
bool isDimOf(OpFoldResult size, Value tensor, int64_t d) {
  auto value = wexo::dyn_cast_if_present<Value>(size);
  auto dim = value ? value.getDefiningOp<tensor::DimOp>() : tensor::DimOp();
  if (!dim || dim.getSource() != tensor)
    return false;
  std::optional<int64_t> index = dim.getConstantIndex();
  return index && *index == d;
}

/// True when the dynamic dimensions of `padOp`'s result provably have the
/// extents a new high padding of the same source to them would give: the
/// given extent (`typeDynDims`, in order) is a `tensor.dim` of the pad's
/// result, or the pad does not pad that dimension and the extent is the
/// source's (a `tensor.dim` of the source, or no extent given).
bool haveSameDynamicExtents(tensor::PadOp padOp, ValueRange typeDynDims) {
  RankedTensorType type = padOp.getResultType();
  SmallVector<OpFoldResult> high = padOp.getMixedHighPad();
  size_t nextDyn = 0;
  for (int64_t d = 0, e = type.getRank(); d < e; ++d) {
    if (!type.isDynamicDim(d))
      continue;
    bool unpadded = isZeroInteger(high[d]);
    if (nextDyn >= typeDynDims.size()) {
      // The new pad would keep the source's extent.
      if (!unpadded)
        return false;
      continue;
    }
    Value extent = typeDynDims[nextDyn++];
    if (isDimOf(extent, padOp.getResult(), d))
      continue;
    if (!unpadded || !isDimOf(extent, padOp.getSource(), d))
      return false;
  }
  return true;
}

/// The existing padded value that `source` was cut from, when padding
/// `source` high with `pad` to `type` would recompute it: `source` is a
/// slice at offset 0 with unit strides of a `tensor.pad` result of `type`
/// whose low padding is zero, whose padding value is `pad` and which is not
/// `nofold`, the slice's sizes are exactly the extents of the pad's source,
/// and every dynamic extent of `type` provably matches the pad's.
Value findEqualPadding(RankedTensorType type, Value source, Value pad,
                       bool nofold, ValueRange typeDynDims) {
  if (nofold)
    return {};
  auto slice = source.getDefiningOp<tensor::ExtractSliceOp>();
  if (!slice)
    return {};
  auto padOp = slice.getSource().getDefiningOp<tensor::PadOp>();
  if (!padOp || padOp.getNofold() || padOp.getResultType() != type ||
      !padOp.hasZeroLowPad())
    return {};
  if (!isSamePaddingValue(padOp.getConstantPaddingValue(), pad))
    return {};
  if (slice.getResultType().getRank() != type.getRank())
    return {};
  for (OpFoldResult offset : slice.getMixedOffsets())
    if (!isZeroInteger(offset))
      return {};
  for (OpFoldResult stride : slice.getMixedStrides())
    if (!isOneInteger(stride))
      return {};
  RankedTensorType padSourceType = padOp.getSourceType();
  SmallVector<OpFoldResult> sizes = slice.getMixedSizes();
  for (int64_t d = 0, e = type.getRank(); d < e; ++d) {
    OpFoldResult size = sizes[d];
    if (!padSourceType.isDynamicDim(d)) {
      if (!isConstantIntValue(size, padSourceType.getDimSize(d)))
        return {};
      continue;
    }
    // A dynamic extent matches only the same `tensor.dim` of the source.
    if (!isDimOf(size, padOp.getSource(), d))
      return {};
  }
  if (!haveSameDynamicExtents(padOp, typeDynDims))
    return {};
  return padOp.getResult();
}

} // namespace

Value linalg::makeComposedPadHighOp(OpBuilder &b, Location loc,
                                    RankedTensorType type, Value source,
                                    Value pad, bool nofold,
                                    ValueRange typeDynDims) {
  if (Value existing = findEqualPadding(type, source, pad, nofold, typeDynDims))
    return existing;
  return tensor::createPadHighOp(type, source, pad, nofold, loc, b,
                                 typeDynDims);
}

//===----------------------------------------------------------------------===//
// Attributes
//===----------------------------------------------------------------------===//

SmallVector<NamedAttribute> linalg::getPrunedAttributeList(LinalgOp op) {
  SmallVector<StringRef> elided;
  ArrayRef<StringRef> own = op->getName().getAttributeNames();
  elided.append(own.begin(), own.end());
  elided.push_back("linalg.memoized_indexing_maps");
  return tensor::getPrunedAttributeList(op.getOperation(), elided);
}

SmallVector<NamedAttribute> linalg::getCastAttributeList(Operation *op) {
  SmallVector<NamedAttribute> attrs;
  if (Attribute cast = op->getAttr("cast"))
    attrs.push_back(
        NamedAttribute(StringAttr::get(op->getContext(), "cast"), cast));
  return attrs;
}

//===----------------------------------------------------------------------===//
// Reassociations
//===----------------------------------------------------------------------===//

std::optional<SmallVector<ReassociationIndices>>
linalg::getReassociationMapForFoldingUnitDims(
    ArrayRef<OpFoldResult> mixedSizes) {
  auto isUnit = [](OpFoldResult size) { return isConstantIntValue(size, 1); };
  SmallVector<ReassociationIndices> groups;
  ReassociationIndices current;
  for (int64_t d = 0, e = static_cast<int64_t>(mixedSizes.size()); d < e; ++d) {
    current.push_back(d);
    if (isUnit(mixedSizes[d]))
      continue;
    groups.push_back(std::move(current));
    current = {};
  }
  // Trailing unit dimensions join the last group; with no group at all the
  // shape folds to rank 0.
  if (!current.empty() && !groups.empty())
    groups.back().append(current.begin(), current.end());
  return groups;
}

SmallVector<ReassociationIndices>
linalg::getReassociationForReshapeAtDim(int64_t rank, int64_t pos) {
  SmallVector<ReassociationIndices> groups;
  for (int64_t i = 0; i + 1 < rank; ++i) {
    if (i == pos || (pos == rank - 1 && i == rank - 2))
      groups.push_back({i, i + 1});
    else if (i < pos)
      groups.push_back({i});
    else
      groups.push_back({i + 1});
  }
  return groups;
}

Value linalg::convertScalarAsStructuredOp(OpBuilder &b, Location loc,
                                          Value value, Type toType,
                                          bool isUnsignedCast) {
  // The named ops' bodies read booleans as 0 and 1, whatever the cast.
  bool isBoolean = value.getType().isInteger(1);
  return convertScalarToDtype(b, loc, value, toType,
                              isUnsignedCast || isBoolean);
}
