//===- ReshapeOpsUtils.cpp - Reassociations of reshapes -------------------===//
//
// Inference, checking and conversion of reassociations. Inference is
// conservative on dynamic extents: a dynamic collapsed extent takes exactly
// one dynamic expanded extent and unit extents, never a static non-unit
// extent (whose share of the dynamic size cannot be proven).
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Tensor/ReshapeOpsUtils.h>
#include <norv/IR/AffineExpr.h>
#include <norv/Interfaces/ViewLikeInterface.h>

using namespace norv;

namespace {
/// Consumes the source dims of one collapsed extent `target` starting at
/// `pos`; `isLast` makes the group take every remaining dim.
bool collectGroup(ArrayRef<int64_t> source, size_t &pos, int64_t target,
                  bool isLast, ReassociationIndices &group) {
  size_t n = source.size();
  // Earlier groups may have used up the source, and a group cannot be empty.
  if (pos >= n)
    return false;
  if (ShapedType::isDynamic(target)) {
    bool sawDynamic = false;
    while (pos < n) {
      int64_t extent = source[pos];
      if (ShapedType::isDynamic(extent)) {
        // Two dynamic extents in one group are refused, since the shapes alone do not prove that
        // they belong together.
        if (sawDynamic)
          return false;
        sawDynamic = true;
      } else if (extent != 1) {
        return false;
      }
      group.push_back(static_cast<int64_t>(pos++));
      // The group ends at its dynamic extent, leaving later unit dims to the next group. The last
      // group goes on, because nothing follows to take them: source 1x?x1 with a single dynamic
      // target gives {0, 1, 2}.
      if (sawDynamic && !isLast)
        break;
    }
    return sawDynamic;
  }
  int64_t product = 1;
  while (pos < n) {
    int64_t extent = source[pos];
    // A static target cannot absorb a dynamic extent, as the product could not be verified.
    if (ShapedType::isDynamic(extent))
      return false;
    if (!group.empty() && !isLast && product == target)
      break;
    product *= extent;
    group.push_back(static_cast<int64_t>(pos++));
    // Once past a positive target, the product cannot come back down by multiplying further
    // positive extents. A zero target is exempt: source 5x0 passes through 5 before reaching 0.
    if (product > target && target != 0)
      return false;
    // Unit dims after a completed group belong to the next group.
    if (!isLast && product == target)
      break;
  }
  return product == target;
}
} // namespace

// Walks the source once from left to right and lets each target extent take its group. For source
// 2x3x1x4 and target 6x4 the first group stops at {0, 1} with product 6, and the last takes {2,
// 3}, unit dim included.
std::optional<SmallVector<ReassociationIndices>>
norv::getReassociationIndicesForCollapse(ArrayRef<int64_t> sourceShape,
                                         ArrayRef<int64_t> targetShape) {
  if (targetShape.size() > sourceShape.size())
    return std::nullopt;
  SmallVector<ReassociationIndices> result;
  if (targetShape.empty()) {
    // A rank 0 target has no groups, so success is an empty list, not nullopt. A dynamic extent is
    // different from 1 and is refused as well.
    for (int64_t extent : sourceShape)
      if (extent != 1)
        return std::nullopt;
    return result;
  }
  size_t pos = 0;
  for (size_t i = 0; i < targetShape.size(); ++i) {
    ReassociationIndices group;
    if (!collectGroup(sourceShape, pos, targetShape[i],
                      i + 1 == targetShape.size(), group))
      return std::nullopt;
    result.push_back(group);
  }
  if (pos != sourceShape.size())
    return std::nullopt;
  return result;
}

// Groups index the dims of the higher-rank side, so an expansion is solved as the collapse in the
// opposite direction. Equal ranks give nullopt, even for identical shapes.
std::optional<SmallVector<ReassociationIndices>>
norv::getReassociationIndicesForReshape(ShapedType sourceType,
                                        ShapedType targetType) {
  if (!sourceType.hasRank() || !targetType.hasRank())
    return std::nullopt;
  if (sourceType.getRank() > targetType.getRank())
    return getReassociationIndicesForCollapse(sourceType.getShape(),
                                              targetType.getShape());
  if (sourceType.getRank() < targetType.getRank())
    return getReassociationIndicesForCollapse(targetType.getShape(),
                                              sourceType.getShape());
  return std::nullopt;
}

// Read in order, the groups must spell 0, 1, 2 and so on without gaps, repeats or empty groups.
// For [[0, 1], [3]] the second group fails because 2 was due, and invalidIndex becomes 1.
bool norv::isReassociationValid(ArrayRef<ReassociationIndices> reassociation,
                                int64_t numExpandedDims, int *invalidIndex) {
  int64_t next = 0;
  for (size_t i = 0; i < reassociation.size(); ++i) {
    const ReassociationIndices &group = reassociation[i];
    bool ok = !group.empty();
    for (int64_t dim : group) {
      if (dim != next) {
        ok = false;
        break;
      }
      ++next;
    }
    if (!ok) {
      if (invalidIndex)
        *invalidIndex = static_cast<int>(i);
      return false;
    }
  }
  if (next != numExpandedDims) {
    // The groups are well formed but cover the wrong number of dims. No single group is to blame,
    // so the index is one past the last group.
    if (invalidIndex)
      *invalidIndex = static_cast<int>(reassociation.size());
    return false;
  }
  return true;
}

LogicalResult norv::reshapeLikeShapesAreCompatible(
    wexo::function_ref<InFlightDiagnostic(const Twine &)> emitError,
    ArrayRef<int64_t> collapsedShape, ArrayRef<int64_t> expandedShape,
    ArrayRef<ReassociationIndices> reassociation, bool isExpandingReshape) {
  // Makes collapsedShape[i] valid for each group index used below.
  if (reassociation.size() != collapsedShape.size())
    return emitError("expected one reassociation group per collapsed "
                     "dimension");
  // A reshape between rank 0 and a shape of static unit dims has no group.
  if (collapsedShape.empty()) {
    for (int64_t extent : expandedShape)
      if (extent != 1)
        return emitError("a reshape to or from rank 0 needs static unit "
                         "dimensions");
    return success();
  }
  // Also protects the loop below: after this check each dim in a group is a valid index into
  // expandedShape.
  if (!isReassociationValid(reassociation,
                            static_cast<int64_t>(expandedShape.size())))
    return emitError("reassociation groups must cover the expanded "
                     "dimensions in order");
  for (size_t i = 0; i < reassociation.size(); ++i) {
    bool anyDynamic = false;
    int64_t product = 1;
    for (int64_t dim : reassociation[i]) {
      int64_t extent = expandedShape[dim];
      if (ShapedType::isDynamic(extent))
        anyDynamic = true;
      else
        product *= extent;
    }
    int64_t collapsed = collapsedShape[i];
    // A dynamic collapsed extent needs at least one dynamic expanded extent. Static factors beside
    // it are not checked, as their share is known only at run time.
    if (ShapedType::isDynamic(collapsed)) {
      if (!anyDynamic)
        return emitError("collapsed dimension ")
               << static_cast<int64_t>(i)
               << " is dynamic but its group of expanded dimensions is "
                  "static";
      continue;
    }
    // A static collapsed extent over a dynamic group is an error when expanding but accepted when
    // collapsing, where the result type may state more than the source type does.
    if (anyDynamic) {
      if (isExpandingReshape)
        return emitError("expanded group of static collapsed dimension ")
               << static_cast<int64_t>(i) << " has a dynamic extent";
      continue;
    }
    // With both sides static the product has to match: a group 2x4 under a collapsed extent of 6
    // is reported as 8.
    if (product != collapsed)
      return emitError("collapsed dimension ")
             << static_cast<int64_t>(i) << " has extent " << collapsed
             << " but its group of expanded dimensions multiplies to "
             << product;
  }
  return success();
}

ArrayAttr norv::getReassociationIndicesAttribute(
    Builder &b, ArrayRef<ReassociationIndices> reassociation) {
  SmallVector<Attribute> groups;
  for (const ReassociationIndices &group : reassociation)
    groups.push_back(b.getI64ArrayAttr(group));
  return b.getArrayAttr(groups);
}

// A null attribute gives no groups. An entry that is not an array still adds an empty group, which
// keeps later groups at their index, and non-integer elements are left out.
SmallVector<ReassociationIndices>
norv::getReassociationIndicesFromAttr(ArrayAttr attr) {
  SmallVector<ReassociationIndices> result;
  if (!attr)
    return result;
  for (Attribute groupAttr : attr.getValue()) {
    ReassociationIndices group;
    if (auto array = wexo::dyn_cast<ArrayAttr>(groupAttr))
      for (Attribute dim : array.getValue())
        if (auto intAttr = wexo::dyn_cast<IntegerAttr>(dim))
          group.push_back(intAttr.getInt());
    result.push_back(group);
  }
  return result;
}

// The maps must have plain dims as results, as getReassociationMaps builds them. The cast does not
// tolerate other expressions.
SmallVector<ReassociationIndices>
norv::getReassociationIndicesFromMaps(ArrayRef<AffineMap> maps) {
  SmallVector<ReassociationIndices> result;
  for (AffineMap map : maps) {
    ReassociationIndices group;
    for (AffineExpr expr : map.getResults())
      group.push_back(wexo::cast<AffineDimExpr>(expr).getPosition());
    result.push_back(group);
  }
  return result;
}

SmallVector<AffineMap, 4>
norv::getReassociationMaps(NorvContext *ctx,
                           ArrayRef<ReassociationIndices> reassociation) {
  // The maps share one dim count, taken from the largest index in the groups. [[0, 1], [2]] gives
  // (d0, d1, d2) -> (d0, d1) and (d0, d1, d2) -> (d2).
  unsigned numDims = 0;
  for (const ReassociationIndices &group : reassociation)
    for (int64_t dim : group)
      numDims = std::max<unsigned>(numDims, static_cast<unsigned>(dim) + 1);
  SmallVector<AffineMap, 4> maps;
  for (const ReassociationIndices &group : reassociation) {
    SmallVector<AffineExpr> exprs;
    for (int64_t dim : group)
      exprs.push_back(getAffineDimExpr(static_cast<unsigned>(dim), ctx));
    maps.push_back(AffineMap::get(numDims, 0, exprs, ctx));
  }
  return maps;
}

// Replaces each producer group number in a consumer group by that group's dims. Producer [[0, 1],
// [2], [3]] with consumer [[0], [1, 2]] gives [[0, 1], [2, 3]]. A number outside the producer's
// groups gives nullopt.
std::optional<SmallVector<ReassociationIndices>>
norv::composeReassociationIndices(ArrayRef<ReassociationIndices> producer,
                                  ArrayRef<ReassociationIndices> consumer) {
  // consumer groups index the producer's groups.
  SmallVector<ReassociationIndices> result;
  for (const ReassociationIndices &group : consumer) {
    ReassociationIndices merged;
    for (int64_t producerGroup : group) {
      if (producerGroup < 0 ||
          producerGroup >= static_cast<int64_t>(producer.size()))
        return std::nullopt;
      merged.append(producer[producerGroup].begin(),
                    producer[producerGroup].end());
    }
    result.push_back(merged);
  }
  return result;
}

// Finds which unit dims of originalShape were dropped to get reducedShape, as set bits. Extents
// are compared for equality, so a dynamic extent matches only a dynamic one. Dropping something
// other than a static 1 gives nullopt.
std::optional<wexo::SmallBitVector>
norv::computeRankReductionMask(ArrayRef<int64_t> originalShape,
                               ArrayRef<int64_t> reducedShape) {
  if (reducedShape.size() > originalShape.size())
    return std::nullopt;
  wexo::SmallBitVector mask(originalShape.size());
  size_t j = 0;
  for (size_t i = 0; i < originalShape.size(); ++i) {
    size_t remainingOriginal = originalShape.size() - i;
    size_t remainingReduced = reducedShape.size() - j;
    // Matching is tried before dropping, so the first of several unit dims is kept: 1x1x4 reduced
    // to 1x4 sets bit 1, not bit 0.
    if (j < reducedShape.size() && originalShape[i] == reducedShape[j]) {
      ++j;
      continue;
    }
    // A dim may be dropped only while more original dims than reduced dims remain. Otherwise too
    // few would be left to match the rest.
    if (originalShape[i] == 1 && remainingOriginal > remainingReduced) {
      mask.set(i);
      continue;
    }
    return std::nullopt;
  }
  if (j != reducedShape.size())
    return std::nullopt;
  return mask;
}

// Equal shapes count as rank reduced too, with an empty mask. Element types must be identical.
bool norv::isRankReducedType(ShapedType original, ShapedType candidate) {
  if (!original.hasRank() || !candidate.hasRank())
    return false;
  if (original.getElementType() != candidate.getElementType())
    return false;
  return computeRankReductionMask(original.getShape(), candidate.getShape())
      .has_value();
}

// Fills the state of an expansion, keeping the size operands consistent with the result type. For
// sizes (%a, 4, %b) and a result shape ?x4x8, the static list becomes ?, 4, 8 and just %a remains
// as an operand.
void norv::buildExpandShapeState(OpBuilder &b, OperationState &state,
                                 Type resultType, Value src,
                                 ArrayRef<ReassociationIndices> reassociation,
                                 ArrayRef<OpFoldResult> outputShape) {
  SmallVector<Value> dynamicValues;
  SmallVector<int64_t> staticValues;
  dispatchIndexOpFoldResults(outputShape, dynamicValues, staticValues);
  // Static extents of the result type win over dynamic entries.
  auto shaped = wexo::cast<ShapedType>(resultType);
  SmallVector<Value> keptDynamic;
  size_t next = 0;
  for (size_t d = 0; d < staticValues.size(); ++d) {
    if (!ShapedType::isDynamic(staticValues[d]))
      continue;
    // The cursor advances for each dynamic entry, including those whose value is dropped, so later
    // entries still pick up their own value.
    Value v = dynamicValues[next++];
    if (d < static_cast<size_t>(shaped.getRank()) && !shaped.isDynamicDim(d))
      staticValues[d] = shaped.getDimSize(d);
    else
      keptDynamic.push_back(v);
  }
  // The source goes first and the kept sizes follow in dimension order, one for each entry still
  // dynamic in static_output_shape.
  state.addOperands(src);
  state.addOperands(keptDynamic);
  state.addAttribute("reassociation",
                     getReassociationIndicesAttribute(b, reassociation));
  state.addAttribute("static_output_shape",
                     b.getDenseI64ArrayAttr(staticValues));
  state.addTypes(resultType);
}
