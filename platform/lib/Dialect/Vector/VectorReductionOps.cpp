//===- VectorReductionOps.cpp - contract, reductions, outerproduct, fma ---===//
//
// The ops that combine elements with a CombiningKind: their builders,
// verifiers, kind accessors and the mask types they expect inside a
// vector.mask.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Vector/VectorOps.h>

#include <wexo/STLExtras.h>

#include <algorithm>

using namespace norv;
using namespace norv::vector;

namespace {
// Falls back to Add when the attribute is missing, so the kind accessors return a value even on an
// op that is not yet verified; verifyKind reads the attribute itself and rejects that case.
CombiningKind readKind(Operation *op) {
  if (auto attr = op->getAttrOfType<CombiningKindAttr>("kind"))
    return attr.getValue();
  return CombiningKind::Add;
}

// The element type is passed in because the ops take it from different places: the accumulator for
// the contraction, the source vector for the reductions, the lhs for the outer product.
LogicalResult verifyKind(Operation *op, Type elementType) {
  auto attr = op->getAttrOfType<CombiningKindAttr>("kind");
  if (!attr)
    return op->emitOpError("requires a 'kind' attribute");
  if (!isSupportedCombiningKind(attr.getValue(), elementType))
    return op->emitOpError("kind '")
           << stringifyCombiningKind(attr.getValue())
           << "' does not support element type " << elementType;
  return success();
}

Type i1Of(NorvContext *ctx) { return IntegerType::get(ctx, 1); }
} // namespace

//===----------------------------------------------------------------------===//
// ContractionOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ContractionOp::getAttributeNames() {
  static const StringRef names[] = {"indexing_maps", "iterator_types", "kind"};
  return names;
}

void ContractionOp::build(OpBuilder &b, OperationState &state, Value lhs,
                          Value rhs, Value acc, ArrayAttr indexingMaps,
                          ArrayAttr iteratorTypes, CombiningKind kind) {
  // The operand order lhs, rhs, acc is matched by the order of the indexing maps; computeBounds
  // and verify pair operand k with map k.
  state.addOperands({lhs, rhs, acc});
  state.addAttribute("indexing_maps", indexingMaps);
  state.addAttribute("iterator_types", iteratorTypes);
  state.addAttribute("kind", CombiningKindAttr::get(b.getContext(), kind));
  // The result is the updated accumulator, so it shares its type, be it a vector or a scalar.
  state.addTypes(acc.getType());
}

// Converts the C++ lists to array attributes and leaves the rest to the overload above, so both
// forms produce the same op.
void ContractionOp::build(OpBuilder &b, OperationState &state, Value lhs,
                          Value rhs, Value acc,
                          ArrayRef<AffineMap> indexingMaps,
                          ArrayRef<IteratorType> iteratorTypes,
                          CombiningKind kind) {
  SmallVector<Attribute> iterators;
  for (IteratorType type : iteratorTypes)
    iterators.push_back(IteratorTypeAttr::get(b.getContext(), type));
  build(b, state, lhs, rhs, acc, b.getAffineMapArrayAttr(indexingMaps),
        b.getArrayAttr(iterators), kind);
}

ArrayAttr ContractionOp::getIndexingMaps() {
  return getOperation()->getAttrOfType<ArrayAttr>("indexing_maps");
}

// Skips entries that are not affine maps, and a missing attribute gives an empty list. The
// returned array can thus be shorter than the attribute, which verify uses to detect entries of
// the wrong kind.
SmallVector<AffineMap> ContractionOp::getIndexingMapsArray() {
  SmallVector<AffineMap> maps;
  if (ArrayAttr attr = getIndexingMaps())
    for (Attribute map : attr.getValue())
      if (auto mapAttr = wexo::dyn_cast<AffineMapAttr>(map))
        maps.push_back(mapAttr.getValue());
  return maps;
}

ArrayAttr ContractionOp::getIteratorTypes() {
  return getOperation()->getAttrOfType<ArrayAttr>("iterator_types");
}

// Filters like getIndexingMapsArray; verify compares the filtered length with the attribute's
// length to catch foreign entries.
SmallVector<IteratorType> ContractionOp::getIteratorTypesArray() {
  SmallVector<IteratorType> types;
  if (ArrayAttr attr = getIteratorTypes())
    for (Attribute type : attr.getValue())
      if (auto typeAttr = wexo::dyn_cast<IteratorTypeAttr>(type))
        types.push_back(typeAttr.getValue());
  return types;
}

CombiningKind ContractionOp::getKind() { return readKind(getOperation()); }
// Null when the attribute is missing, unlike getKind, which then answers Add.
CombiningKindAttr ContractionOp::getKindAttr() {
  return getOperation()->getAttrOfType<CombiningKindAttr>("kind");
}
void ContractionOp::setKind(CombiningKind kind) {
  setKindAttr(CombiningKindAttr::get(getContext(), kind));
}
void ContractionOp::setKindAttr(CombiningKindAttr kind) {
  getOperation()->setAttr("kind", kind);
}

namespace {
/// Size and scalable flag of every iteration dimension, from the first
/// operand whose map uses it (kDynamic when none does).
void computeBounds(ContractionOp op, SmallVectorImpl<int64_t> &sizes,
                   SmallVectorImpl<bool> &scalable) {
  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  // The first map sets the number of iteration dimensions; verify makes the others agree with it.
  unsigned numDims = maps.empty() ? 0 : maps[0].getNumDims();
  sizes.assign(numDims, ShapedType::kDynamic);
  scalable.assign(numDims, false);
  Value operands[] = {op.getLhs(), op.getRhs(), op.getAcc()};
  // The guards in this loop let it run on an op that has not passed verify: missing maps, a scalar
  // accumulator, results that are not plain dimensions and out-of-range positions are passed over.
  for (unsigned k = 0; k < 3 && k < maps.size(); ++k) {
    auto type = wexo::dyn_cast<VectorType>(operands[k].getType());
    if (!type)
      continue;
    for (auto [j, expr] : wexo::enumerate(maps[k].getResults())) {
      auto dim = wexo::dyn_cast<AffineDimExpr>(expr);
      if (!dim || static_cast<int64_t>(j) >= type.getRank() ||
          dim.getPosition() >= numDims)
        continue;
      // kDynamic marks a dimension with no size yet, so the first operand to use it wins. For a
      // matrix product with maps (i,k), (k,j), (i,j) on 4x8, 8x16 and 4x16 vectors, lhs sets i=4
      // and k=8, rhs sets j=16, and the accumulator adds nothing.
      if (ShapedType::isDynamic(sizes[dim.getPosition()])) {
        sizes[dim.getPosition()] = type.getDimSize(j);
        scalable[dim.getPosition()] = type.getScalableDims()[j];
      }
    }
  }
}
} // namespace

SmallVector<int64_t> ContractionOp::getIterationBounds() {
  SmallVector<int64_t> sizes;
  SmallVector<bool> scalable;
  computeBounds(*this, sizes, scalable);
  return sizes;
}

// The mask covers the iteration space, not an operand: a 4x8 by 8x16 matrix product with
// dimensions ordered i, j, k expects vector<4x16x8xi1>, one lane per scalar multiplication.
VectorType ContractionOp::getExpectedMaskType() {
  SmallVector<int64_t> sizes;
  SmallVector<bool> scalable;
  computeBounds(*this, sizes, scalable);
  return VectorType::get(sizes, i1Of(getContext()), scalable);
}

LogicalResult ContractionOp::verify() {
  ArrayAttr mapsAttr = getIndexingMaps();
  if (!mapsAttr || mapsAttr.size() != 3)
    return emitOpError("requires three 'indexing_maps'");
  SmallVector<AffineMap> maps = getIndexingMapsArray();
  if (maps.size() != 3)
    return emitOpError("requires 'indexing_maps' to hold affine maps");
  unsigned numDims = maps[0].getNumDims();
  ArrayAttr iteratorsAttr = getIteratorTypes();
  SmallVector<IteratorType> iterators = getIteratorTypesArray();
  if (!iteratorsAttr || iterators.size() != iteratorsAttr.size())
    return emitOpError(
        "requires 'iterator_types' to hold vector iterator types");
  if (iterators.size() != numDims)
    return emitOpError("requires one iterator type per iteration dimension");
  if (!wexo::isa<VectorType>(getLhs().getType()) ||
      !wexo::isa<VectorType>(getRhs().getType()))
    return emitOpError("requires vector lhs and rhs operands");
  Type accType = getAccType();
  if (getType() != accType)
    return emitOpError("requires the result to have the accumulator's type");
  // Kept in the order of the maps, so that index k picks operand, name and map together.
  Value operands[] = {getLhs(), getRhs(), getAcc()};
  const char *names[] = {"lhs", "rhs", "acc"};
  for (unsigned k = 0; k < 3; ++k) {
    AffineMap map = maps[k];
    if (map.getNumDims() != numDims || map.getNumSymbols() != 0)
      return emitOpError("requires the indexing maps to share one iteration "
                         "space without symbols");
    // A projected permutation has distinct plain dimensions as its results. The size loop further
    // down depends on this when it casts map results to AffineDimExpr without testing them.
    if (!map.isProjectedPermutation())
      return emitOpError("requires projected permutation indexing maps");
    auto type = wexo::dyn_cast<VectorType>(operands[k].getType());
    // A scalar accumulator counts as rank 0, so its map must have no results, as in a dot product
    // with maps (i), (i), ().
    int64_t rank = type ? type.getRank() : 0;
    if (map.getNumResults() != rank)
      return emitOpError("requires the ")
             << names[k] << " map to have one result per " << names[k]
             << " dimension";
  }
  // Every dimension is used by lhs or rhs; the accumulator holds exactly
  // the parallel ones.
  for (unsigned d = 0; d < numDims; ++d) {
    // For maps (i,k), (k,j), (i,j) with i and j parallel and k a reduction, k is in the inputs and
    // missing from the accumulator, while i and j are in both places. Requiring a use in an input
    // also gives the dimension a size in computeBounds.
    bool inInputs = maps[0].isFunctionOfDim(d) || maps[1].isFunctionOfDim(d);
    if (!inInputs)
      return emitOpError("requires iteration dimension ")
             << d << " to be used by lhs or rhs";
    bool inAcc = maps[2].isFunctionOfDim(d);
    if (iterators[d] == IteratorType::reduction && inAcc)
      return emitOpError("requires reduction dimension ")
             << d << " to be absent from the accumulator";
    if (iterators[d] == IteratorType::parallel && !inAcc)
      return emitOpError("requires parallel dimension ")
             << d << " to be in the accumulator";
  }
  // Sizes agree across operands.
  SmallVector<int64_t> sizes(numDims, ShapedType::kDynamic);
  SmallVector<bool> scalable(numDims, false);
  for (unsigned k = 0; k < 3; ++k) {
    auto type = wexo::dyn_cast<VectorType>(operands[k].getType());
    if (!type)
      continue;
    for (auto [j, expr] : wexo::enumerate(maps[k].getResults())) {
      unsigned d = wexo::cast<AffineDimExpr>(expr).getPosition();
      int64_t size = type.getDimSize(j);
      bool flag = type.getScalableDims()[j];
      // Same first-come scheme as computeBounds, but later operands are compared instead of
      // ignored. The scalable flag counts as part of the size, so a [4] in lhs against a fixed 4
      // in rhs is an error.
      if (ShapedType::isDynamic(sizes[d])) {
        sizes[d] = size;
        scalable[d] = flag;
      } else if (sizes[d] != size || scalable[d] != flag) {
        return emitOpError("requires iteration dimension ")
               << d << " to have one size in every operand";
      }
    }
  }
  return verifyKind(getOperation(), getElementTypeOrSelf(accType));
}

//===----------------------------------------------------------------------===//
// MultiDimReductionOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> MultiDimReductionOp::getAttributeNames() {
  static const StringRef names[] = {"kind", "reduction_dims"};
  return names;
}

void MultiDimReductionOp::build(OpBuilder &b, OperationState &state,
                                CombiningKind kind, Value source, Value acc,
                                ArrayRef<bool> reductionMask) {
  // Turns flags into indices: {true, false, true} becomes dims {0, 2}. Walking upwards yields the
  // sorted, distinct list that verify asks for.
  SmallVector<int64_t> dims;
  for (auto [i, reduced] : wexo::enumerate(reductionMask))
    if (reduced)
      dims.push_back(static_cast<int64_t>(i));
  build(b, state, kind, source, acc, ArrayRef<int64_t>(dims));
}

void MultiDimReductionOp::build(OpBuilder &b, OperationState &state,
                                CombiningKind kind, Value source, Value acc,
                                ArrayRef<int64_t> reductionDims) {
  state.addOperands({source, acc});
  state.addAttribute("kind", CombiningKindAttr::get(b.getContext(), kind));
  state.addAttribute("reduction_dims", b.getDenseI64ArrayAttr(reductionDims));
  state.addTypes(acc.getType());
}

CombiningKind MultiDimReductionOp::getKind() {
  return readKind(getOperation());
}

ArrayRef<int64_t> MultiDimReductionOp::getReductionDims() {
  auto attr =
      getOperation()->getAttrOfType<DenseI64ArrayAttr>("reduction_dims");
  return attr ? attr.asArrayRef() : ArrayRef<int64_t>();
}

// Inverse of the flag-based build: dims {0, 2} on rank 3 give {true, false, true}. Out-of-range
// indices are dropped, so the helper does not write outside the mask if called before verify has
// checked the range.
SmallVector<bool> MultiDimReductionOp::getReductionMask() {
  SmallVector<bool> mask(getSourceVectorType().getRank(), false);
  for (int64_t d : getReductionDims())
    if (d >= 0 && d < static_cast<int64_t>(mask.size()))
      mask[d] = true;
  return mask;
}

// The mask has the source's shape and scalable flags, since it picks which source elements take
// part; the reduction dimensions do not shrink it.
VectorType MultiDimReductionOp::getExpectedMaskType() {
  VectorType type = getSourceVectorType();
  return VectorType::get(type.getShape(), i1Of(getContext()),
                         type.getScalableDims());
}

LogicalResult MultiDimReductionOp::verify() {
  auto sourceType = wexo::dyn_cast<VectorType>(getSource().getType());
  if (!sourceType)
    return emitOpError("requires a vector source");
  if (!getOperation()->getAttrOfType<DenseI64ArrayAttr>("reduction_dims"))
    return emitOpError("requires a 'reduction_dims' array of i64");
  ArrayRef<int64_t> dims = getReductionDims();
  for (size_t i = 0; i < dims.size(); ++i) {
    if (dims[i] < 0 || dims[i] >= sourceType.getRank())
      return emitOpError("reduction dimension ")
             << dims[i] << " is out of range";
    // Comparing with the previous entry catches both disorder and repeats in one test: {0, 2}
    // passes, {2, 0} and {1, 1} fail.
    if (i > 0 && dims[i] <= dims[i - 1])
      return emitOpError("requires sorted, distinct reduction dimensions");
  }
  SmallVector<bool> mask = getReductionMask();
  SmallVector<int64_t> keptShape;
  SmallVector<bool> keptScalable;
  for (int64_t i = 0, e = sourceType.getRank(); i < e; ++i)
    if (!mask[i]) {
      keptShape.push_back(sourceType.getDimSize(i));
      keptScalable.push_back(sourceType.getScalableDims()[i]);
    }
  // Reducing dimension 1 of vector<4x8x2xf32> leaves vector<4x2xf32>. With all dimensions reduced
  // nothing is kept and the expected type is the bare f32, not a rank-0 vector.
  Type expected =
      keptShape.empty()
          ? sourceType.getElementType()
          : Type(VectorType::get(keptShape, sourceType.getElementType(),
                                 keptScalable));
  if (getAcc().getType() != expected)
    return emitOpError("requires an accumulator of type ") << expected;
  if (getType() != expected)
    return emitOpError("requires the result to have the accumulator's type");
  return verifyKind(getOperation(), sourceType.getElementType());
}

//===----------------------------------------------------------------------===//
// ReductionOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ReductionOp::getAttributeNames() {
  static const StringRef names[] = {"kind"};
  return names;
}

void ReductionOp::build(OpBuilder &b, OperationState &state, CombiningKind kind,
                        Value vector, Value acc) {
  state.addOperands(vector);
  if (acc)
    state.addOperands(acc);
  state.addAttribute("kind", CombiningKindAttr::get(b.getContext(), kind));
  // The result type comes from the vector rather than from acc, which may be null. The cast needs
  // a vector operand already here, before verify has had a chance to run.
  state.addTypes(wexo::cast<VectorType>(vector.getType()).getElementType());
}

CombiningKind ReductionOp::getKind() { return readKind(getOperation()); }

VectorType ReductionOp::getExpectedMaskType() {
  VectorType type = getSourceVectorType();
  return VectorType::get(type.getShape(), i1Of(getContext()),
                         type.getScalableDims());
}

LogicalResult ReductionOp::verify() {
  auto type = wexo::dyn_cast<VectorType>(getVector().getType());
  if (!type || type.getRank() != 1)
    return emitOpError("requires a 1-D vector operand");
  if (getNumOperands() > 2)
    return emitOpError("takes a vector and at most one accumulator");
  if (getType() != type.getElementType())
    return emitOpError("requires the result to have the element type");
  // The accumulator is optional; a null Value skips the type check.
  if (Value acc = getAcc())
    if (acc.getType() != type.getElementType())
      return emitOpError("requires the accumulator to have the element type");
  return verifyKind(getOperation(), type.getElementType());
}

//===----------------------------------------------------------------------===//
// OuterProductOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> OuterProductOp::getAttributeNames() {
  static const StringRef names[] = {"kind"};
  return names;
}

// The caller supplies resultType because it differs by form: two vectors give a matrix, a vector
// and a scalar keep the lhs type. verify checks the choice.
void OuterProductOp::build(OpBuilder &b, OperationState &state, Type resultType,
                           Value lhs, Value rhs, Value acc,
                           CombiningKind kind) {
  state.addOperands({lhs, rhs});
  if (acc)
    state.addOperands(acc);
  state.addAttribute("kind", CombiningKindAttr::get(b.getContext(), kind));
  state.addTypes(resultType);
}

CombiningKind OuterProductOp::getKind() { return readKind(getOperation()); }

LogicalResult OuterProductOp::verify() {
  auto lhsType = wexo::dyn_cast<VectorType>(getLhs().getType());
  if (!lhsType || lhsType.getRank() != 1)
    return emitOpError("requires a 1-D vector lhs");
  if (getNumOperands() > 3)
    return emitOpError("takes lhs, rhs and at most one accumulator");
  VectorType resultType = getResultVectorType();
  Type elementType = lhsType.getElementType();
  // The type of rhs picks the form. A vector rhs gives the outer product, so vector<4xf32> and
  // vector<[8]xf32> need vector<4x[8]xf32>, with each scalable flag following its operand. A
  // scalar rhs is combined with the lhs elements and keeps the lhs type.
  if (auto rhsType = wexo::dyn_cast<VectorType>(getRhs().getType())) {
    if (rhsType.getRank() != 1)
      return emitOpError("requires a 1-D vector or scalar rhs");
    if (rhsType.getElementType() != elementType)
      return emitOpError("requires lhs and rhs of one element type");
    VectorType expected = VectorType::get(
        {lhsType.getDimSize(0), rhsType.getDimSize(0)}, elementType,
        {lhsType.getScalableDims()[0], rhsType.getScalableDims()[0]});
    if (resultType != expected)
      return emitOpError("requires a result of type ") << Type(expected);
  } else {
    if (getRhs().getType() != elementType)
      return emitOpError("requires a scalar rhs of the lhs element type");
    if (resultType != lhsType)
      return emitOpError("requires the AXPY form's result to have the lhs "
                         "type");
  }
  // By this point resultType has been confirmed in either form, so the accumulator can be compared
  // with it directly.
  if (Value acc = getAcc())
    if (acc.getType() != Type(resultType))
      return emitOpError("requires the accumulator to have the result type");
  return verifyKind(getOperation(), elementType);
}

//===----------------------------------------------------------------------===//
// FMAOp
//===----------------------------------------------------------------------===//

void FMAOp::build(OpBuilder &, OperationState &state, Value lhs, Value rhs,
                  Value acc) {
  state.addOperands({lhs, rhs, acc});
  state.addTypes(lhs.getType());
}

LogicalResult FMAOp::verify() {
  // Integer and index vectors are turned away here; getType() is a vector type, so the test looks
  // at its element type.
  if (!wexo::isa<FloatType>(getType().getElementType()))
    return emitOpError("requires float vectors");
  return success();
}
