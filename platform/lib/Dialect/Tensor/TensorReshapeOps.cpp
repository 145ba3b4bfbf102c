//===- TensorReshapeOps.cpp - expand_shape and collapse_shape -------------===//
//
// The reshapes of the tensor dialect: builders (with output-shape
// inference for expansions), type inference of collapses, verifiers of the
// reassociation and extents, pair folding and reification.
//
//===----------------------------------------------------------------------===//
#include "TensorDetail.h"

#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/BuiltinAttributes.h>

#include <cassert>

using namespace norv;
using namespace norv::tensor;

namespace {
constexpr StringRef kReassociation = "reassociation";
constexpr StringRef kStaticOutputShape = "static_output_shape";

// Reads the attribute straight from the operation, so inside the verifier it is usable only after
// the attribute's presence and form have been checked.
SmallVector<ReassociationIndices> reassociationOf(Operation *op) {
  return getReassociationIndicesFromAttr(
      op->getAttrOfType<ArrayAttr>(kReassociation));
}

/// Checks the reassociation attribute of a reshape between `collapsed` and
/// `expanded`, and that the extents agree exactly.
LogicalResult verifyTensorReshape(Operation *op, RankedTensorType collapsed,
                                  RankedTensorType expanded, bool isExpanding) {
  // The structure of the attribute is checked before it is converted to index groups, because the
  // conversion works on nested arrays of integers.
  auto attr = op->getAttrOfType<ArrayAttr>(kReassociation);
  if (!attr)
    return op->emitOpError("requires attribute 'reassociation'");
  for (Attribute group : attr.getValue()) {
    auto array = wexo::dyn_cast<ArrayAttr>(group);
    if (!array)
      return op->emitOpError("expected the reassociation to be an array of "
                             "integer arrays");
    for (Attribute dim : array.getValue())
      if (!wexo::isa<IntegerAttr>(dim))
        return op->emitOpError("expected the reassociation to be an array of "
                               "integer arrays");
  }
  if (collapsed.getElementType() != expanded.getElementType())
    return op->emitOpError("expected source and result element types to be "
                           "equal");
  SmallVector<ReassociationIndices> reassociation =
      getReassociationIndicesFromAttr(attr);
  if (collapsed.getRank() > expanded.getRank())
    return op->emitOpError("expected the collapsed type to have a rank no "
                           "larger than the expanded type");
  // The callback lets the shared shape check report its errors on this op, with the message built
  // by that check.
  if (failed(reshapeLikeShapesAreCompatible(
          [&](const Twine &msg) { return op->emitOpError(msg); },
          collapsed.getShape(), expanded.getShape(), reassociation,
          isExpanding)))
    return failure();
  // A second, stricter test: the collapsed shape must be exactly what collapsing the expanded one
  // yields. For 2x3x? grouped as 0, 1 and 2 that is 6x?; stating ?x? would be refused even though
  // it is not contradictory. Only shapes are compared, not encodings.
  RankedTensorType inferred =
      CollapseShapeOp::inferCollapsedType(expanded, reassociation);
  if (!inferred.getShape().equals(collapsed.getShape()))
    return op->emitOpError("expected the collapsed type ")
           << Type(collapsed) << " to be " << Type(inferred)
           << " (each extent the product of its group)";
  return success();
}

SmallVector<AffineMap, 4> mapsOf(Operation *op) {
  return norv::getReassociationMaps(op->getContext(), reassociationOf(op));
}

// Gives the groups as dimension expressions, one list per collapsed dimension, in the same order
// as the index groups.
SmallVector<ReassociationExprs, 4> exprsOf(Operation *op) {
  SmallVector<ReassociationExprs, 4> result;
  for (const ReassociationIndices &group : reassociationOf(op)) {
    ReassociationExprs exprs;
    for (int64_t dim : group)
      exprs.push_back(
          getAffineDimExpr(static_cast<unsigned>(dim), op->getContext()));
    result.push_back(exprs);
  }
  return result;
}
} // namespace

//===----------------------------------------------------------------------===//
// ExpandShapeOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ExpandShapeOp::getAttributeNames() {
  static const StringRef names[] = {kReassociation, kStaticOutputShape};
  return names;
}

void ExpandShapeOp::build(OpBuilder &b, OperationState &state, Type resultType,
                          Value src,
                          ArrayRef<ReassociationIndices> reassociation,
                          ArrayRef<OpFoldResult> outputShape) {
  buildExpandShapeState(b, state, resultType, src, reassociation, outputShape);
}

// Derives the output sizes from the source sizes and the groups, which works only if each group
// has at most one dynamic result dimension. Callers with more than one must use the overload that
// takes the output shape. Reading the source sizes may create operations at the builder's
// position.
void ExpandShapeOp::build(OpBuilder &b, OperationState &state, Type resultType,
                          Value src,
                          ArrayRef<ReassociationIndices> reassociation) {
  SmallVector<OpFoldResult> inputShape =
      tensor::getMixedSizes(b, state.location, src);
  // Result sizes are inferred from the expanded type, so resultType has to be a ranked tensor and
  // cannot be left null here.
  FailureOr<SmallVector<OpFoldResult>> outputShape = inferOutputShape(
      b, state.location, wexo::cast<RankedTensorType>(resultType),
      reassociation, inputShape);
  assert(succeeded(outputShape) &&
         "cannot infer the output shape of the expansion");
  build(b, state, resultType, src, reassociation, *outputShape);
}

RankedTensorType ExpandShapeOp::getSrcType() {
  return wexo::cast<RankedTensorType>(getSrc().getType());
}
ArrayRef<int64_t> ExpandShapeOp::getStaticOutputShape() {
  return detail::getStaticList(*this, kStaticOutputShape);
}
// One entry per result dimension, static extents as attributes and the others as operands.
// DimOp::fold and reifyResultShapes depend on this layout.
SmallVector<OpFoldResult> ExpandShapeOp::getMixedOutputShape() {
  return getMixedValues(getStaticOutputShape(), getOutputShape(), getContext());
}
ArrayAttr ExpandShapeOp::getReassociation() {
  return getOperation()->getAttrOfType<ArrayAttr>(kReassociation);
}
SmallVector<ReassociationIndices> ExpandShapeOp::getReassociationIndices() {
  return reassociationOf(*this);
}
SmallVector<AffineMap, 4> ExpandShapeOp::getReassociationMaps() {
  return mapsOf(*this);
}
SmallVector<ReassociationExprs, 4> ExpandShapeOp::getReassociationExprs() {
  return exprsOf(*this);
}

// The source dimension is simply the number of the group that lists resultDim. With groups 0, 1
// and 2, result dimension 1 belongs to source dimension 0 and result dimension 2 to source
// dimension 1. Returns -1 if no group lists it, as when a rank-0 source is expanded and there are
// no groups.
int64_t ExpandShapeOp::getCorrespondingSourceDim(int64_t resultDim) {
  SmallVector<ReassociationIndices> reassociation = getReassociationIndices();
  for (size_t i = 0; i < reassociation.size(); ++i)
    for (int64_t dim : reassociation[i])
      if (dim == resultDim)
        return static_cast<int64_t>(i);
  return -1;
}

// Works out each result size group by group. Static extents are copied from the type, and the one
// dynamic extent a group may have is the source size divided by the product of the others. Fails
// if the groups do not match the source sizes, name an invalid dimension or leave a size
// undetermined.
FailureOr<SmallVector<OpFoldResult>>
ExpandShapeOp::inferOutputShape(OpBuilder &b, Location loc,
                                RankedTensorType expandedType,
                                ArrayRef<ReassociationIndices> reassociation,
                                ArrayRef<OpFoldResult> inputShape) {
  if (reassociation.size() != inputShape.size())
    return failure();
  SmallVector<OpFoldResult> result(static_cast<size_t>(expandedType.getRank()));
  for (size_t i = 0; i < reassociation.size(); ++i) {
    int64_t product = 1;
    int64_t dynamicDim = -1;
    for (int64_t dim : reassociation[i]) {
      if (dim < 0 || dim >= expandedType.getRank())
        return failure();
      if (expandedType.isDynamicDim(dim)) {
        // Two unknown extents in one group cannot be recovered from their product alone.
        if (dynamicDim >= 0)
          return failure();
        dynamicDim = dim;
        continue;
      }
      product *= expandedType.getDimSize(dim);
      result[dim] = b.getIndexAttr(expandedType.getDimSize(dim));
    }
    // A fully static group has all its sizes already and does not need the source size.
    if (dynamicDim < 0)
      continue;
    // With a zero extent in the group the source size is zero whatever the dynamic extent is, and
    // the division below would be by zero.
    if (product == 0)
      return failure();
    AffineExpr s0 = getAffineSymbolExpr(0, b.getContext());
    // Expanding a source of size n to 2x?x4 leaves n floordiv 8 for the middle dimension, so 24
    // gives 3. If the static extents multiply to 1 the source size is reused as it is and no
    // division is built.
    result[dynamicDim] =
        product == 1 ? inputShape[i]
                     : makeFoldedAffineApply(b, loc, s0.floorDiv(product),
                                             {inputShape[i]});
  }
  // An expansion of a rank-0 source has no groups: every result dim is a
  // static unit dim.
  for (int64_t d = 0; d < expandedType.getRank(); ++d) {
    if (result[static_cast<size_t>(d)])
      continue;
    // A dynamic dimension outside every group has no source size to derive it from.
    if (expandedType.isDynamicDim(d))
      return failure();
    result[static_cast<size_t>(d)] = b.getIndexAttr(expandedType.getDimSize(d));
  }
  return result;
}

LogicalResult ExpandShapeOp::verify() {
  auto srcType = wexo::dyn_cast<RankedTensorType>(getSrc().getType());
  if (!srcType)
    return emitOpError("expected a ranked tensor source");
  if (failed(verifyTensorReshape(*this, srcType, getType(), true)))
    return failure();
  auto staticShape =
      getOperation()->getAttrOfType<DenseI64ArrayAttr>(kStaticOutputShape);
  if (!staticShape)
    return emitOpError("requires attribute 'static_output_shape'");
  // The shape is held both in the result type and in this attribute. They must be identical,
  // dynamic markers included, as getMixedOutputShape reads the attribute while DimOp::fold looks
  // at the type first.
  if (!staticShape.asArrayRef().equals(getType().getShape()))
    return emitOpError("expected the static output shape to match the result "
                       "type");
  // Each dynamic entry of the static shape takes the next operand, so the counts must match for
  // the mixed shape to be complete.
  if (static_cast<int64_t>(getOutputShape().size()) !=
      getType().getNumDynamicDims())
    return emitOpError("expected ")
           << getType().getNumDynamicDims()
           << " dynamic output sizes (one per dynamic result extent), got "
           << static_cast<int64_t>(getOutputShape().size());
  return success();
}

OpFoldResult ExpandShapeOp::fold(FoldAdaptor) {
  if (auto collapse = getSrc().getDefiningOp<CollapseShapeOp>())
    if (collapse.getSrc().getType() == getType() &&
        collapse.getReassociationIndices() == getReassociationIndices())
      return collapse.getSrc();
  return OpFoldResult();
}

// The op carries its output sizes, so they are returned directly and nothing is computed from the
// source.
LogicalResult
ExpandShapeOp::reifyResultShapes(OpBuilder &b,
                                 ReifiedRankedShapedTypeDims &shapes) {
  (void)b;
  shapes.push_back(getMixedOutputShape());
  return success();
}

//===----------------------------------------------------------------------===//
// CollapseShapeOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> CollapseShapeOp::getAttributeNames() {
  static const StringRef names[] = {kReassociation};
  return names;
}

// Converts the groups to their attribute form and passes on to the overload that fills in the
// state.
void CollapseShapeOp::build(OpBuilder &b, OperationState &state,
                            Type resultType, Value src,
                            ArrayRef<ReassociationIndices> reassociation,
                            ArrayRef<NamedAttribute> attrs) {
  build(b, state, resultType, src,
        getReassociationIndicesAttribute(b, reassociation), attrs);
}

void CollapseShapeOp::build(OpBuilder &, OperationState &state, Type resultType,
                            Value src, ArrayAttr reassociation,
                            ArrayRef<NamedAttribute> attrs) {
  state.addOperands(src);
  state.addAttribute(kReassociation, reassociation);
  state.addAttributes(attrs);
  state.addTypes(resultType);
}

// Infers the result type from the source, which must be a ranked tensor, so the type agrees by
// construction with the exact-product rule in the verifier.
void CollapseShapeOp::build(OpBuilder &b, OperationState &state, Value src,
                            ArrayRef<ReassociationIndices> reassociation,
                            ArrayRef<NamedAttribute> attrs) {
  Type resultType = inferCollapsedType(
      wexo::cast<RankedTensorType>(src.getType()), reassociation);
  build(b, state, resultType, src, reassociation, attrs);
}

RankedTensorType CollapseShapeOp::getSrcType() {
  return wexo::cast<RankedTensorType>(getSrc().getType());
}
ArrayAttr CollapseShapeOp::getReassociation() {
  return getOperation()->getAttrOfType<ArrayAttr>(kReassociation);
}
SmallVector<ReassociationIndices> CollapseShapeOp::getReassociationIndices() {
  return reassociationOf(*this);
}
SmallVector<AffineMap, 4> CollapseShapeOp::getReassociationMaps() {
  return mapsOf(*this);
}
SmallVector<ReassociationExprs, 4> CollapseShapeOp::getReassociationExprs() {
  return exprsOf(*this);
}

// Each group yields one extent, the product of its members, and a single dynamic member makes the
// whole extent dynamic: 2x3x?x5 in groups 0, 1 and 2, 3 becomes 6x?. An empty group list gives a
// rank-0 type. Element type and encoding are carried over.
RankedTensorType CollapseShapeOp::inferCollapsedType(
    RankedTensorType type, ArrayRef<ReassociationIndices> reassociation) {
  SmallVector<int64_t> shape;
  for (const ReassociationIndices &group : reassociation) {
    int64_t product = 1;
    for (int64_t dim : group) {
      // A dimension outside the rank is treated as unknown, so the extent lookup below is not
      // reached with a bad index.
      if (dim < 0 || dim >= type.getRank() || type.isDynamicDim(dim)) {
        product = ShapedType::kDynamic;
        break;
      }
      product *= type.getDimSize(dim);
    }
    shape.push_back(product);
  }
  return RankedTensorType::get(shape, type.getElementType(),
                               type.getEncoding());
}

// Translates the affine maps to index groups so that both forms of the reassociation share one
// inference.
RankedTensorType
CollapseShapeOp::inferCollapsedType(RankedTensorType type,
                                    ArrayRef<AffineMap> reassociation) {
  return inferCollapsedType(type,
                            getReassociationIndicesFromMaps(reassociation));
}

LogicalResult CollapseShapeOp::verify() {
  auto srcType = wexo::dyn_cast<RankedTensorType>(getSrc().getType());
  if (!srcType)
    return emitOpError("expected a ranked tensor source");
  // Collapsing has the larger shape on the source side, so the result is passed as the collapsed
  // type and the source as the expanded one, the reverse of ExpandShapeOp::verify.
  return verifyTensorReshape(*this, getType(), srcType, false);
}

// Undoes an expansion that this collapse exactly reverses. The type must be that of the original
// source and the groups must be the same; if either differs the pair is kept.
OpFoldResult CollapseShapeOp::fold(FoldAdaptor) {
  if (auto expand = getSrc().getDefiningOp<ExpandShapeOp>())
    if (expand.getSrc().getType() == getType() &&
        expand.getReassociationIndices() == getReassociationIndices())
      return expand.getSrc();
  return OpFoldResult();
}

// Computes each result extent as the product of the source sizes in its group. A group of sizes n
// and 4 gives n * 4, folded to a constant where all sizes are known.
LogicalResult
CollapseShapeOp::reifyResultShapes(OpBuilder &b,
                                   ReifiedRankedShapedTypeDims &shapes) {
  SmallVector<OpFoldResult> dims;
  NorvContext *ctx = getContext();
  for (const ReassociationIndices &group : getReassociationIndices()) {
    SmallVector<OpFoldResult> sizes;
    // Starting from 1 keeps the expression valid for a group without dimensions, whose extent is
    // then 1.
    AffineExpr product = getAffineConstantExpr(1, ctx);
    unsigned pos = 0;
    for (int64_t dim : group) {
      sizes.push_back(tensor::getMixedSize(b, getLoc(), getSrc(), dim));
      // Symbols are numbered afresh in each group, so symbol k always refers to entry k of sizes,
      // which is filled in the same step.
      product = product * getAffineSymbolExpr(pos++, ctx);
    }
    dims.push_back(makeFoldedAffineApply(b, getLoc(), product, sizes));
  }
  shapes.push_back(dims);
  return success();
}
