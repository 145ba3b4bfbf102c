//===- ReshapeOpsUtils.h - Reassociations of reshapes -----------*- C++ -*-===//
//
// A reassociation describes how a collapse_shape/expand_shape regroups
// dimensions: group i of the expanded shape collapses into dimension i of
// the collapsed shape. Groups hold consecutive, increasing dimension indices
// that together cover every expanded dimension. These helpers infer, check
// and convert reassociations; they are shared by the tensor and memref
// reshapes.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/AffineMap.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Diagnostics.h>
#include <norv/Support/Wexo.h>

#include <wexo/FunctionRef.h>
#include <wexo/SmallBitVector.h>

#include <optional>

namespace norv {

/// One group of a reassociation (`ReassociationIndices` is in AffineMap.h).
using ReassociationGroup = ReassociationIndices;
using ReassociationIndicesRef = ArrayRef<int64_t>;

/// The reassociation that collapses `sourceType` into `targetType` (or
/// expands `targetType` into `sourceType`, whichever has the higher rank);
/// nullopt when none exists. Static extents must multiply out exactly; a
/// dynamic collapsed extent may only absorb one dynamic expanded extent plus
/// unit extents.
std::optional<SmallVector<ReassociationIndices>>
getReassociationIndicesForReshape(ShapedType sourceType, ShapedType targetType);

/// The reassociation collapsing `sourceShape` into `targetShape` (rank of
/// the target <= rank of the source); nullopt when none exists.
std::optional<SmallVector<ReassociationIndices>>
getReassociationIndicesForCollapse(ArrayRef<int64_t> sourceShape,
                                   ArrayRef<int64_t> targetShape);

/// True when `reassociation` is a valid grouping of `numExpandedDims`
/// dimensions (consecutive, increasing, covering all). When given,
/// `invalidIndex` receives the first bad group.
bool isReassociationValid(ArrayRef<ReassociationIndices> reassociation,
                          int64_t numExpandedDims, int *invalidIndex = nullptr);

/// Checks the extents of a collapse/expand pair: each collapsed extent is
/// the product of its group when all are static; a dynamic collapsed extent
/// has some dynamic expanded extent in its group (only when
/// `isExpandingReshape`, a static collapsed extent may not have a dynamic
/// group member). Errors are reported through `emitError`.
LogicalResult reshapeLikeShapesAreCompatible(
    wexo::function_ref<InFlightDiagnostic(const Twine &)> emitError,
    ArrayRef<int64_t> collapsedShape, ArrayRef<int64_t> expandedShape,
    ArrayRef<ReassociationIndices> reassociation, bool isExpandingReshape);

/// The reassociation as an ArrayAttr of ArrayAttrs of i64 attributes.
ArrayAttr
getReassociationIndicesAttribute(Builder &b,
                                 ArrayRef<ReassociationIndices> reassociation);
/// The reassociation of such an attribute.
SmallVector<ReassociationIndices>
getReassociationIndicesFromAttr(ArrayAttr attr);

/// Fills `state` for an expand_shape of `src` into the ranked `resultType`:
/// operands (src, dynamic output extents), the `reassociation` and
/// `static_output_shape` attributes and the result type. A dynamic entry of
/// `outputShape` whose extent is static in `resultType` takes that extent.
void buildExpandShapeState(OpBuilder &b, OperationState &state, Type resultType,
                           Value src,
                           ArrayRef<ReassociationIndices> reassociation,
                           ArrayRef<OpFoldResult> outputShape);
/// The reassociation of per-group affine maps (each result a dim).
SmallVector<ReassociationIndices>
getReassociationIndicesFromMaps(ArrayRef<AffineMap> maps);
/// Per group, the affine map from the expanded dims to the group's dims.
SmallVector<AffineMap, 4>
getReassociationMaps(NorvContext *ctx,
                     ArrayRef<ReassociationIndices> reassociation);

/// The reassociation of `producer` composed with that of `consumer` when
/// both reshapes go in the same direction (collapse of a collapse); nullopt
/// when they cannot compose.
std::optional<SmallVector<ReassociationIndices>>
composeReassociationIndices(ArrayRef<ReassociationIndices> producer,
                            ArrayRef<ReassociationIndices> consumer);

/// True when `candidate` is `original` with some unit dimensions dropped
/// (same element type; for tensors, same encoding is not required).
bool isRankReducedType(ShapedType original, ShapedType candidate);

/// Which dimensions of `originalShape` are dropped to get `reducedShape`
/// (only unit extents may be dropped); nullopt when `reducedShape` is not
/// such a reduction. Matching is greedy from the front.
std::optional<wexo::SmallBitVector>
computeRankReductionMask(ArrayRef<int64_t> originalShape,
                         ArrayRef<int64_t> reducedShape);

} // namespace norv
