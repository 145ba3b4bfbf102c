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

/// The existing padded value that `source` was cut from, when padding
/// `source` high with `pad` to `type` would recompute it: `source` is a
/// slice at offset 0 with unit strides of a `tensor.pad` result of `type`
/// whose low padding is zero, whose padding value is `pad` and which is not
/// `nofold`, and the slice's sizes are exactly the extents of the pad's
/// source.
Value findEqualPadding(RankedTensorType type, Value source, Value pad,
                       bool nofold) {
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
    auto dim = wexo::dyn_cast_if_present<Value>(size)
                   ? size.get<Value>().getDefiningOp<tensor::DimOp>()
                   : tensor::DimOp();
    if (!dim || dim.getSource() != padOp.getSource() ||
        dim.getConstantIndex() != d)
      return {};
  }
  return padOp.getResult();
}

} // namespace

Value linalg::makeComposedPadHighOp(OpBuilder &b, Location loc,
                                    RankedTensorType type, Value source,
                                    Value pad, bool nofold,
                                    ValueRange typeDynDims) {
  if (Value existing = findEqualPadding(type, source, pad, nofold))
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
