//===- VectorShapeOps.cpp - broadcast, transpose, casts, slices, shuffle --===//
//
// The ops that move vector elements around without combining them: their
// builders, verifiers and folders (same-type identities, chains of the same
// op, constants splats, and extract/insert through broadcasts and inserts).
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/Dialect/Vector/VectorUtils.h>

#include <wexo/STLExtras.h>

#include <algorithm>
#include <string>

using namespace norv;
using namespace norv::vector;

namespace {
/// The splat scalar of a constant operand (a scalar attribute or a splat
/// dense attribute), or null.
Attribute getSplatScalar(Attribute attr) {
  // Null comes in when the operand has no known constant value, and goes out as null, so folders
  // can chain this with makeSplat without testing in between.
  if (!attr)
    return Attribute();
  if (wexo::isa<IntegerAttr, FloatAttr>(attr))
    return attr;
  if (auto dense = wexo::dyn_cast<DenseElementsAttr>(attr))
    if (dense.isSplat())
      return dense.getSplatValue<Attribute>();
  return Attribute();
}

/// The splat of `scalar` as a constant of `type` (null for scalable types).
Attribute makeSplat(Attribute scalar, Type type) {
  if (!scalar)
    return Attribute();
  auto vectorType = wexo::dyn_cast<VectorType>(type);
  // A non-vector type takes the scalar as it is; ExtractOp::fold depends on this when all
  // positions are given and the result is a single element.
  if (!vectorType)
    return scalar;
  if (vectorType.isScalable())
    return Attribute();
  return DenseElementsAttr::get(vectorType, scalar);
}

// The empty product is 1, which matches the one element of a rank-0 vector. Scalable dimensions
// contribute their base size.
int64_t productOf(ArrayRef<int64_t> values) {
  int64_t result = 1;
  for (int64_t v : values)
    result *= v;
  return result;
}

// A missing attribute reads as an empty list, the same as an empty attribute. Verifiers therefore
// call requireI64Array first, so that a forgotten attribute is not taken for "no entries".
ArrayRef<int64_t> readI64Array(Operation *op, StringRef name) {
  auto attr = op->getAttrOfType<DenseI64ArrayAttr>(name);
  return attr ? attr.asArrayRef() : ArrayRef<int64_t>();
}

LogicalResult requireI64Array(Operation *op, StringRef name) {
  if (!op->getAttrOfType<DenseI64ArrayAttr>(name))
    return op->emitOpError("requires a '") << name << "' array of i64";
  return success();
}
} // namespace

//===----------------------------------------------------------------------===//
// BroadcastOp
//===----------------------------------------------------------------------===//

void BroadcastOp::build(OpBuilder &, OperationState &state,
                        VectorType resultType, Value source) {
  state.addOperands(source);
  state.addTypes(resultType);
}

LogicalResult BroadcastOp::verify() {
  std::pair<int64_t, int64_t> dims;
  // The dims pair is read back for the DimensionMismatch message alone, where it names the source
  // and result dimension that clash.
  switch (isBroadcastableTo(getSourceType(), getResultVectorType(), &dims)) {
  case BroadcastableToResult::Success:
    return success();
  case BroadcastableToResult::SourceRankHigher:
    return emitOpError("requires a source rank not higher than the result's");
  case BroadcastableToResult::DimensionMismatch:
    return emitOpError("source dimension ")
           << dims.first << " does not broadcast to result dimension "
           << dims.second;
  case BroadcastableToResult::ElementTypeMismatch:
    return emitOpError("requires the source element type to be the result's");
  case BroadcastableToResult::SourceTypeNotAVector:
    break;
  }
  return emitOpError("requires a scalar or vector source");
}

// The identity and the splat give a finished value, so they are tried before the op is rewritten
// in place. An empty OpFoldResult reports that nothing applied.
OpFoldResult BroadcastOp::fold(FoldAdaptor adaptor) {
  if (getSourceType() == Type(getResultVectorType()))
    return OpFoldResult(getSource());
  if (Attribute splat = makeSplat(getSplatScalar(adaptor.getOperand(0)),
                                  getResultVectorType()))
    return splat;
  // broadcast(broadcast(x)) broadcasts x directly.
  if (auto inner = getSource().getDefiningOp<BroadcastOp>()) {
    // For x of vector<1xf32> broadcast to vector<4xf32> and then to vector<2x4xf32>, this op now
    // broadcasts vector<1xf32> straight to vector<2x4xf32>. Its result type is untouched, and the
    // inner op stays for its other users.
    getOperation()->setOperand(0, inner.getSource());
    // Returning the op's own result reports an update in place, as opposed to a replacement by
    // another value. The other folders in this file that rewrite their op use the same convention.
    return OpFoldResult(Value(getResult()));
  }
  return OpFoldResult();
}

//===----------------------------------------------------------------------===//
// TransposeOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> TransposeOp::getAttributeNames() {
  static const StringRef names[] = {"permutation"};
  return names;
}

void TransposeOp::build(OpBuilder &b, OperationState &state, Value vector,
                        ArrayRef<int64_t> permutation) {
  auto type = wexo::cast<VectorType>(vector.getType());
  SmallVector<int64_t> shape;
  SmallVector<bool> scalable;
  // Entry i names the source dimension that becomes result dimension i: vector<2x3x4xf32> with {2,
  // 0, 1} gives vector<4x2x3xf32>. The entries index the type directly, so they must be in range
  // before verify runs.
  for (int64_t p : permutation) {
    shape.push_back(type.getDimSize(p));
    scalable.push_back(type.getScalableDims()[p]);
  }
  state.addOperands(vector);
  state.addAttribute("permutation", b.getDenseI64ArrayAttr(permutation));
  state.addTypes(VectorType::get(shape, type.getElementType(), scalable));
}

ArrayRef<int64_t> TransposeOp::getPermutation() {
  return readI64Array(getOperation(), "permutation");
}

LogicalResult TransposeOp::verify() {
  auto sourceType = wexo::dyn_cast<VectorType>(getVector().getType());
  if (!sourceType)
    return emitOpError("requires a vector operand");
  if (failed(requireI64Array(getOperation(), "permutation")))
    return failure();
  ArrayRef<int64_t> perm = getPermutation();
  int64_t rank = sourceType.getRank();
  if (static_cast<int64_t>(perm.size()) != rank)
    return emitOpError("requires a permutation of the ")
           << rank << " source dimensions";
  // As many entries as the rank, all in range and none repeated, make a permutation, so the length
  // check above and the seen flags together suffice. The range test comes first in the condition
  // because seen is indexed by p.
  SmallVector<bool> seen(rank, false);
  for (int64_t p : perm) {
    if (p < 0 || p >= rank || seen[p])
      return emitOpError("requires 'permutation' to be a permutation");
    seen[p] = true;
  }
  VectorType resultType = getResultVectorType();
  if (resultType.getElementType() != sourceType.getElementType() ||
      resultType.getRank() != rank)
    return emitOpError("requires a result of the permuted source type");
  for (int64_t i = 0; i < rank; ++i)
    if (resultType.getDimSize(i) != sourceType.getDimSize(perm[i]) ||
        resultType.getScalableDims()[i] !=
            sourceType.getScalableDims()[perm[i]])
      return emitOpError("requires result dimension ")
             << i << " to be source dimension " << perm[i];
  return success();
}

OpFoldResult TransposeOp::fold(FoldAdaptor adaptor) {
  ArrayRef<int64_t> perm = getPermutation();
  // An empty permutation keeps identity true, so a rank-0 transpose folds to its operand.
  bool identity = true;
  for (auto [i, p] : wexo::enumerate(perm))
    identity &= p == static_cast<int64_t>(i);
  if (identity)
    return OpFoldResult(getVector());
  if (Attribute splat = makeSplat(getSplatScalar(adaptor.getOperand(0)),
                                  getResultVectorType()))
    return splat;
  // transpose(transpose(x, inner), perm) = transpose(x, inner o perm).
  if (auto inner = getVector().getDefiningOp<TransposeOp>()) {
    ArrayRef<int64_t> innerPerm = inner.getPermutation();
    SmallVector<int64_t> composed;
    bool composedIdentity = true;
    for (auto [i, p] : wexo::enumerate(perm)) {
      // Result dimension i comes from dimension p of the inner result, which comes from dimension
      // innerPerm[p] of x. With inner {1, 2, 0} and perm {2, 0, 1} the composed list is {0, 1, 2},
      // so the pair cancels and x is returned.
      composed.push_back(innerPerm[p]);
      composedIdentity &= innerPerm[p] == static_cast<int64_t>(i);
    }
    if (composedIdentity)
      return OpFoldResult(inner.getVector());
    // Operand and attribute have to change together: the composed permutation is relative to x,
    // the old one to the inner result.
    getOperation()->setOperand(0, inner.getVector());
    getOperation()->setAttr("permutation",
                            DenseI64ArrayAttr::get(getContext(), composed));
    return OpFoldResult(Value(getResult()));
  }
  return OpFoldResult();
}

//===----------------------------------------------------------------------===//
// ShapeCastOp
//===----------------------------------------------------------------------===//

void ShapeCastOp::build(OpBuilder &, OperationState &state,
                        VectorType resultType, Value source) {
  state.addOperands(source);
  state.addTypes(resultType);
}

LogicalResult ShapeCastOp::verify() {
  auto sourceType = wexo::dyn_cast<VectorType>(getSource().getType());
  if (!sourceType)
    return emitOpError("requires a vector source");
  VectorType resultType = getResultVectorType();
  if (sourceType.getElementType() != resultType.getElementType())
    return emitOpError("requires source and result of one element type");
  // Compares element counts, so vector<2x6xf32> may become vector<3x4xf32>. For scalable vectors
  // these are products of base sizes, and a separate check below compares the number of scalable
  // dimensions.
  if (productOf(sourceType.getShape()) != productOf(resultType.getShape()))
    return emitOpError("requires source and result of one element count, got ")
           << productOf(sourceType.getShape()) << " and "
           << productOf(resultType.getShape());
  if (sourceType.getNumScalableDims() != resultType.getNumScalableDims())
    return emitOpError(
        "requires source and result of one number of scalable dimensions");
  return success();
}

OpFoldResult ShapeCastOp::fold(FoldAdaptor adaptor) {
  VectorType resultType = getResultVectorType();
  if (getSource().getType() == Type(resultType))
    return OpFoldResult(getSource());
  if (auto inner = getSource().getDefiningOp<ShapeCastOp>()) {
    // A round trip back to the type of the inner source cancels out; otherwise the chain shrinks
    // to one cast. A shape cast keeps the linear order of the elements, so the intermediate shape
    // does not matter.
    if (inner.getSource().getType() == Type(resultType))
      return OpFoldResult(inner.getSource());
    getOperation()->setOperand(0, inner.getSource());
    return OpFoldResult(Value(getResult()));
  }
  // Unlike the splat folds, this takes a dense constant with differing elements too, since
  // reshaping keeps their order. Scalable results are skipped because their element count is not
  // fixed, and an operand without a constant value is let through as null.
  if (!resultType.isScalable())
    if (auto dense =
            wexo::dyn_cast_if_present<DenseElementsAttr>(adaptor.getOperand(0)))
      return dense.reshape(resultType);
  return OpFoldResult();
}

//===----------------------------------------------------------------------===//
// ExtractOp and InsertOp
//===----------------------------------------------------------------------===//

namespace {
/// Splits mixed positions into the static list (kDynamic for values) and the
/// values.
void splitPositions(ArrayRef<OpFoldResult> position,
                    SmallVectorImpl<int64_t> &statics,
                    SmallVectorImpl<Value> &dynamics) {
  // Positions {3, %i, 0} give statics {3, kDynamic, 0} and dynamics {%i}: the n-th kDynamic entry
  // belongs to the n-th value. foldConstantPositions relies on that order when it pairs them up
  // again.
  for (OpFoldResult ofr : position) {
    if (auto attr = ofr.dyn_cast<Attribute>()) {
      statics.push_back(wexo::cast<IntegerAttr>(attr).getInt());
    } else {
      statics.push_back(ShapedType::kDynamic);
      dynamics.push_back(ofr.get<Value>());
    }
  }
}

/// Verifies positions against the leading dimensions of `type`.
LogicalResult verifyPositions(Operation *op, VectorType type,
                              ArrayRef<int64_t> position,
                              OperandRange dynamics) {
  // Fewer positions than dimensions are fine and address a whole subvector. This test has to come
  // first, because the loop below uses the entry number as a dimension index.
  if (static_cast<int64_t>(position.size()) > type.getRank())
    return op->emitOpError("has ")
           << static_cast<int64_t>(position.size())
           << " positions, more than the vector rank " << type.getRank();
  unsigned numDynamic = 0;
  for (auto [i, pos] : wexo::enumerate(position)) {
    if (ShapedType::isDynamic(pos)) {
      ++numDynamic;
      continue;
    }
    int64_t dim = type.getDimSize(i);
    // A static position in a scalable dimension has a lower bound alone, as the run-time size can
    // exceed the base size: 5 is accepted for [4] and rejected for 4.
    if (pos < 0 || (!type.getScalableDims()[i] && pos >= dim))
      return op->emitOpError("position ")
             << pos << " is out of range for dimension " << i << " of size "
             << dim;
  }
  if (numDynamic != dynamics.size())
    return op->emitOpError("requires one dynamic position operand per "
                           "dynamic entry of 'static_position'");
  for (Value value : dynamics)
    if (!value.getType().isIndex())
      return op->emitOpError("requires index position operands");
  return success();
}

/// Replaces constant dynamic positions by static ones, in place. Only
/// positions inside their dimension of `type` become static: one outside
/// (poison at run time) stays dynamic, since a static one there is invalid.
bool foldConstantPositions(Operation *op, VectorType type,
                           unsigned firstPositionOperand,
                           ArrayRef<Attribute> operandConstants) {
  auto attr = op->getAttrOfType<DenseI64ArrayAttr>("static_position");
  if (!attr || !type)
    return false;
  SmallVector<int64_t> statics(attr.asArrayRef().begin(),
                               attr.asArrayRef().end());
  SmallVector<Value> kept;
  bool changed = false;
  // Walks the operands that hold positions, advancing once per dynamic entry whether it is kept or
  // not, while dim walks the static list. The start is 1 for extract, behind the vector, and 2 for
  // insert, behind value and destination.
  unsigned next = firstPositionOperand;
  for (auto [dim, pos] : wexo::enumerate(statics)) {
    if (!ShapedType::isDynamic(pos))
      continue;
    Attribute cst =
        next < operandConstants.size() ? operandConstants[next] : Attribute();
    auto intAttr = wexo::dyn_cast_if_present<IntegerAttr>(cst);
    // For a scalable dimension the test uses the base size, so a constant at or above it stays
    // dynamic even though it might be in range at run time.
    bool inRange = intAttr && dim < static_cast<size_t>(type.getRank()) &&
                   intAttr.getInt() >= 0 &&
                   intAttr.getInt() < type.getDimSize(dim);
    // Take statics {kDynamic, 2, kDynamic} with a first operand of constant 1, in range, and an
    // unknown second: statics become {1, 2, kDynamic} and kept holds the second operand.
    if (inRange) {
      pos = intAttr.getInt();
      changed = true;
    } else {
      kept.push_back(op->getOperand(next));
    }
    ++next;
  }
  // The callers report true as an in-place update, so it is reserved for the case where at least
  // one entry became static.
  if (!changed)
    return false;
  // The trailing position operands and the attribute are replaced together to keep one operand per
  // kDynamic entry, which verifyPositions checks.
  op->setOperands(firstPositionOperand,
                  op->getNumOperands() - firstPositionOperand, kept);
  op->setAttr("static_position",
              DenseI64ArrayAttr::get(op->getContext(), statics));
  return true;
}

bool allStatic(ArrayRef<int64_t> position) {
  return wexo::none_of(position,
                       [](int64_t p) { return ShapedType::isDynamic(p); });
}
} // namespace

ArrayRef<StringRef> ExtractOp::getAttributeNames() {
  static const StringRef names[] = {"static_position"};
  return names;
}

// Positions consume leading dimensions: one position into vector<2x3x4xf32> gives vector<3x4xf32>,
// three give f32. As many positions as the rank, or more, give the element type and not a rank-0
// vector; verifyPositions rejects the excess case. InsertOp::verify uses the same rule for the
// stored value.
Type ExtractOp::inferResultType(VectorType vectorType, unsigned numPositions) {
  if (numPositions >= vectorType.getRank())
    return vectorType.getElementType();
  return VectorType::get(vectorType.getShape().drop_front(numPositions),
                         vectorType.getElementType(),
                         vectorType.getScalableDims().drop_front(numPositions));
}

void ExtractOp::build(OpBuilder &b, OperationState &state, Value vector) {
  build(b, state, vector, ArrayRef<int64_t>());
}

void ExtractOp::build(OpBuilder &b, OperationState &state, Value vector,
                      ArrayRef<int64_t> position) {
  state.addOperands(vector);
  state.addAttribute("static_position", b.getDenseI64ArrayAttr(position));
  state.addTypes(inferResultType(wexo::cast<VectorType>(vector.getType()),
                                 position.size()));
}

void ExtractOp::build(OpBuilder &b, OperationState &state, Value vector,
                      ArrayRef<OpFoldResult> position) {
  SmallVector<int64_t> statics;
  SmallVector<Value> dynamics;
  splitPositions(position, statics, dynamics);
  state.addOperands(vector);
  // The vector must stay operand 0 with the dynamic positions behind it, since fold passes 1 as
  // the first position operand.
  state.addOperands(dynamics);
  state.addAttribute("static_position", b.getDenseI64ArrayAttr(statics));
  state.addTypes(inferResultType(wexo::cast<VectorType>(vector.getType()),
                                 statics.size()));
}

LogicalResult ExtractOp::verify() {
  auto type = wexo::dyn_cast<VectorType>(getVector().getType());
  if (!type)
    return emitOpError("requires a vector operand");
  if (failed(requireI64Array(getOperation(), "static_position")))
    return failure();
  // Runs before type inference, as inferResultType does not complain about too many positions.
  if (failed(verifyPositions(getOperation(), type, getStaticPosition(),
                             getDynamicPosition())))
    return failure();
  Type expected = inferResultType(type, getStaticPosition().size());
  if (getType() != expected)
    return emitOpError("requires a result of type ") << expected;
  return success();
}

OpFoldResult ExtractOp::fold(FoldAdaptor adaptor) {
  ArrayRef<int64_t> position = getStaticPosition();
  if (position.empty() && getVector().getType() == getType())
    return OpFoldResult(getVector());
  // Comes before the steps that need static positions, and returns at once, because position still
  // refers to the list read before the change.
  if (foldConstantPositions(getOperation(),
                            wexo::dyn_cast<VectorType>(getVector().getType()),
                            1, adaptor.getOperands()))
    return OpFoldResult(Value(getResult()));
  Type resultType = getType();
  // Equal types mean that the positions strip just the dimensions the broadcast added, so
  // whichever slice is taken is the broadcast source. For x of vector<4xf32> broadcast to
  // vector<3x4xf32>, extracting [2], or a dynamic [%i], gives x.
  if (auto broadcast = getVector().getDefiningOp<BroadcastOp>())
    if (broadcast.getSourceType() == resultType)
      return OpFoldResult(broadcast.getSource());
  if (Attribute splat =
          makeSplat(getSplatScalar(adaptor.getOperand(0)), resultType))
    return splat;
  // The steps from here on compare or join positions, so each entry must be a known number.
  if (!allStatic(position))
    return OpFoldResult();
  // Look through inserts: one at the same position gives its value, one at
  // a provably other position is skipped.
  Value source = getVector();
  while (auto insert = source.getDefiningOp<InsertOp>()) {
    ArrayRef<int64_t> insertPos = insert.getStaticPosition();
    if (!allStatic(insertPos))
      break;
    if (insertPos == position)
      return OpFoldResult(insert.getValueToStore());
    // Comparing the shared prefix is enough: extracting [0, 1] skips an insert at [1], since 0
    // differs from 1. An insert at [0] or [0, 1, 3] overlaps the extracted part without matching
    // it, so the walk stops there.
    size_t common = std::min(insertPos.size(), position.size());
    bool disjoint = false;
    for (size_t i = 0; i < common; ++i)
      disjoint |= insertPos[i] != position[i];
    if (!disjoint)
      break;
    source = insert.getDest();
  }
  // The walk may have skipped several inserts before stopping. Pointing the extract at the last
  // destination reached bypasses them even if no stored value matched.
  if (source != getVector()) {
    getOperation()->setOperand(0, source);
    return OpFoldResult(Value(getResult()));
  }
  // extract(extract(x, p), q) = extract(x, p ++ q).
  if (auto inner = getVector().getDefiningOp<ExtractOp>()) {
    ArrayRef<int64_t> innerPos = inner.getStaticPosition();
    if (allStatic(innerPos)) {
      // With p = {1} and q = {0, 2} the combined position is {1, 0, 2}, inner entries first as
      // they address the outer dimensions. An inner position with dynamic entries is left alone,
      // as its operands would have to be carried over too.
      SmallVector<int64_t> combined(innerPos.begin(), innerPos.end());
      combined.append(position.begin(), position.end());
      getOperation()->setOperand(0, inner.getVector());
      getOperation()->setAttr("static_position",
                              DenseI64ArrayAttr::get(getContext(), combined));
      return OpFoldResult(Value(getResult()));
    }
  }
  return OpFoldResult();
}

ArrayRef<StringRef> InsertOp::getAttributeNames() {
  static const StringRef names[] = {"static_position"};
  return names;
}

void InsertOp::build(OpBuilder &b, OperationState &state, Value valueToStore,
                     Value dest, ArrayRef<int64_t> position) {
  state.addOperands({valueToStore, dest});
  state.addAttribute("static_position", b.getDenseI64ArrayAttr(position));
  state.addTypes(dest.getType());
}

void InsertOp::build(OpBuilder &b, OperationState &state, Value valueToStore,
                     Value dest, ArrayRef<OpFoldResult> position) {
  SmallVector<int64_t> statics;
  SmallVector<Value> dynamics;
  splitPositions(position, statics, dynamics);
  // Operand order is value, destination, dynamic positions; InsertOp::fold counts on the positions
  // starting at operand 2.
  state.addOperands({valueToStore, dest});
  state.addOperands(dynamics);
  state.addAttribute("static_position", b.getDenseI64ArrayAttr(statics));
  state.addTypes(dest.getType());
}

LogicalResult InsertOp::verify() {
  auto destType = wexo::dyn_cast<VectorType>(getDest().getType());
  if (!destType)
    return emitOpError("requires a vector destination");
  if (failed(requireI64Array(getOperation(), "static_position")))
    return failure();
  if (failed(verifyPositions(getOperation(), destType, getStaticPosition(),
                             getDynamicPosition())))
    return failure();
  Type expected =
      ExtractOp::inferResultType(destType, getStaticPosition().size());
  if (getValueToStore().getType() != expected)
    return emitOpError("requires a stored value of type ") << expected;
  if (getType() != destType)
    return emitOpError("requires the result to have the destination type");
  return success();
}

OpFoldResult InsertOp::fold(FoldAdaptor adaptor) {
  // With no position and equal types the stored value covers the whole destination, so nothing of
  // the destination survives.
  if (getStaticPosition().empty() &&
      getValueToStore().getType() == getDest().getType())
    return OpFoldResult(getValueToStore());
  if (foldConstantPositions(getOperation(),
                            wexo::dyn_cast<VectorType>(getDest().getType()), 2,
                            adaptor.getOperands()))
    return OpFoldResult(Value(getResult()));
  // insert(extract(d, p), d, p) = d.
  if (auto extract = getValueToStore().getDefiningOp<ExtractOp>())
    if (extract.getVector() == getDest() && allStatic(getStaticPosition()) &&
        extract.getStaticPosition() == getStaticPosition())
      return OpFoldResult(getDest());
  return OpFoldResult();
}

//===----------------------------------------------------------------------===//
// Strided slices
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ExtractStridedSliceOp::getAttributeNames() {
  static const StringRef names[] = {"offsets", "sizes", "strides"};
  return names;
}

void ExtractStridedSliceOp::build(OpBuilder &b, OperationState &state,
                                  Value source, ArrayRef<int64_t> offsets,
                                  ArrayRef<int64_t> sizes,
                                  ArrayRef<int64_t> strides) {
  auto type = wexo::cast<VectorType>(source.getType());
  SmallVector<int64_t> shape(sizes.begin(), sizes.end());
  // Sizes may cover the leading dimensions alone; the rest are kept whole. Sizes {2} on
  // vector<4x8xf32> give vector<2x8xf32>.
  for (int64_t i = sizes.size(), e = type.getRank(); i < e; ++i)
    shape.push_back(type.getDimSize(i));
  state.addOperands(source);
  state.addAttribute("offsets", b.getDenseI64ArrayAttr(offsets));
  state.addAttribute("sizes", b.getDenseI64ArrayAttr(sizes));
  state.addAttribute("strides", b.getDenseI64ArrayAttr(strides));
  // The scalable flags carry over unchanged, which fits because verify requires a scalable
  // dimension to be taken whole.
  state.addTypes(
      VectorType::get(shape, type.getElementType(), type.getScalableDims()));
}

ArrayRef<int64_t> ExtractStridedSliceOp::getOffsets() {
  return readI64Array(getOperation(), "offsets");
}
ArrayRef<int64_t> ExtractStridedSliceOp::getSizes() {
  return readI64Array(getOperation(), "sizes");
}
ArrayRef<int64_t> ExtractStridedSliceOp::getStrides() {
  return readI64Array(getOperation(), "strides");
}

LogicalResult ExtractStridedSliceOp::verify() {
  auto type = wexo::dyn_cast<VectorType>(getVector().getType());
  if (!type)
    return emitOpError("requires a vector operand");
  for (StringRef name :
       {StringRef("offsets"), StringRef("sizes"), StringRef("strides")})
    if (failed(requireI64Array(getOperation(), name)))
      return failure();
  ArrayRef<int64_t> offsets = getOffsets(), sizes = getSizes(),
                    strides = getStrides();
  // The lengths are settled before the loop, which indexes all three lists and the vector's
  // dimensions with the same i.
  if (offsets.size() != sizes.size() || sizes.size() != strides.size())
    return emitOpError(
        "requires 'offsets', 'sizes' and 'strides' of one length");
  if (static_cast<int64_t>(offsets.size()) > type.getRank())
    return emitOpError("requires at most one slice entry per dimension");
  for (size_t i = 0; i < offsets.size(); ++i) {
    int64_t dim = type.getDimSize(i);
    // The last element taken sits at offset + (size - 1) * stride. For a dimension of 8, offset 1
    // with size 3 and stride 3 reaches 7 and passes; offset 2 reaches 8 and fails.
    if (offsets[i] < 0 || sizes[i] < 1 || strides[i] < 1 ||
        offsets[i] + (sizes[i] - 1) * strides[i] >= dim)
      return emitOpError("slice of dimension ")
             << static_cast<int64_t>(i) << " (offset " << offsets[i]
             << ", size " << sizes[i] << ", stride " << strides[i]
             << ") exceeds its size " << dim;
    if (type.getScalableDims()[i] &&
        (offsets[i] != 0 || sizes[i] != dim || strides[i] != 1))
      return emitOpError("requires scalable dimension ")
             << static_cast<int64_t>(i) << " to be taken whole";
  }
  SmallVector<int64_t> shape(sizes.begin(), sizes.end());
  for (int64_t i = sizes.size(), e = type.getRank(); i < e; ++i)
    shape.push_back(type.getDimSize(i));
  VectorType expected =
      VectorType::get(shape, type.getElementType(), type.getScalableDims());
  if (getType() != expected)
    return emitOpError("requires a result of type ") << Type(expected);
  return success();
}

OpFoldResult ExtractStridedSliceOp::fold(FoldAdaptor adaptor) {
  // Equal types are proof of a whole slice: with the size equal to the dimension, the bound in
  // verify leaves offset 0, and stride 1 unless the dimension is 1, where the stride has no
  // effect.
  if (getVector().getType() == Type(getType()))
    return OpFoldResult(getVector());
  if (Attribute splat =
          makeSplat(getSplatScalar(adaptor.getOperand(0)), getType()))
    return splat;
  return OpFoldResult();
}

ArrayRef<StringRef> InsertStridedSliceOp::getAttributeNames() {
  static const StringRef names[] = {"offsets", "strides"};
  return names;
}

void InsertStridedSliceOp::build(OpBuilder &b, OperationState &state,
                                 Value valueToStore, Value dest,
                                 ArrayRef<int64_t> offsets,
                                 ArrayRef<int64_t> strides) {
  state.addOperands({valueToStore, dest});
  state.addAttribute("offsets", b.getDenseI64ArrayAttr(offsets));
  state.addAttribute("strides", b.getDenseI64ArrayAttr(strides));
  state.addTypes(dest.getType());
}

ArrayRef<int64_t> InsertStridedSliceOp::getOffsets() {
  return readI64Array(getOperation(), "offsets");
}
ArrayRef<int64_t> InsertStridedSliceOp::getStrides() {
  return readI64Array(getOperation(), "strides");
}

LogicalResult InsertStridedSliceOp::verify() {
  auto sourceType = wexo::dyn_cast<VectorType>(getValueToStore().getType());
  auto destType = wexo::dyn_cast<VectorType>(getDest().getType());
  if (!sourceType || !destType)
    return emitOpError("requires vector source and destination");
  if (failed(requireI64Array(getOperation(), "offsets")) ||
      failed(requireI64Array(getOperation(), "strides")))
    return failure();
  int64_t s = sourceType.getRank(), d = destType.getRank();
  if (s > d)
    return emitOpError("requires a source rank not higher than the "
                       "destination's");
  if (sourceType.getElementType() != destType.getElementType())
    return emitOpError("requires source and destination of one element type");
  ArrayRef<int64_t> offsets = getOffsets(), strides = getStrides();
  if (static_cast<int64_t>(offsets.size()) != d)
    return emitOpError("requires one offset per destination dimension");
  if (static_cast<int64_t>(strides.size()) != s)
    return emitOpError("requires one stride per source dimension");
  for (int64_t i = 0; i < d; ++i) {
    int64_t destDim = destType.getDimSize(i);
    // Source dimensions line up with the trailing destination dimensions. The d - s leading ones
    // take an offset alone, so the source lands at a single index of each. For vector<4xf32> into
    // vector<2x8xf32>, i = 0 is leading and i = 1 maps to j = 0.
    if (i < d - s) {
      if (offsets[i] < 0 || offsets[i] >= destDim)
        return emitOpError("offset ")
               << offsets[i] << " is out of range for dimension " << i;
      continue;
    }
    int64_t j = i - (d - s);
    int64_t srcDim = sourceType.getDimSize(j);
    // Same reach rule as for extracting, with the size taken from the source type: 4 elements at
    // offset 1 and stride 2 reach index 7 and fit a dimension of 8.
    if (strides[j] < 1 || offsets[i] < 0 ||
        offsets[i] + (srcDim - 1) * strides[j] >= destDim)
      return emitOpError("slice of dimension ")
             << i << " (offset " << offsets[i] << ", size " << srcDim
             << ", stride " << strides[j] << ") exceeds its size " << destDim;
    if ((sourceType.getScalableDims()[j] || destType.getScalableDims()[i]) &&
        (offsets[i] != 0 || srcDim != destDim ||
         sourceType.getScalableDims()[j] != destType.getScalableDims()[i]))
      return emitOpError("requires scalable dimension ")
             << i << " to be written whole";
  }
  if (getType() != destType)
    return emitOpError("requires the result to have the destination type");
  return success();
}

OpFoldResult InsertStridedSliceOp::fold(FoldAdaptor) {
  // Equal types leave no leading dimensions and room for offset 0 alone, so each destination
  // element is overwritten and the stored value is the result.
  if (getValueToStore().getType() == getDest().getType())
    return OpFoldResult(getValueToStore());
  return OpFoldResult();
}

//===----------------------------------------------------------------------===//
// ShuffleOp and StepOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ShuffleOp::getAttributeNames() {
  static const StringRef names[] = {"mask"};
  return names;
}

void ShuffleOp::build(OpBuilder &b, OperationState &state, Value v1, Value v2,
                      ArrayRef<int64_t> mask) {
  auto type = wexo::cast<VectorType>(v1.getType());
  SmallVector<int64_t> shape = {static_cast<int64_t>(mask.size())};
  // The mask length replaces the leading dimension: two vector<4x8xf32> operands with three
  // indices give vector<3x8xf32>. Rank-0 operands have no dimension to replace and give a 1-D
  // result as long as the mask.
  if (type.getRank() > 0)
    shape.append(type.getShape().begin() + 1, type.getShape().end());
  state.addOperands({v1, v2});
  state.addAttribute("mask", b.getDenseI64ArrayAttr(mask));
  state.addTypes(VectorType::get(shape, type.getElementType()));
}

ArrayRef<int64_t> ShuffleOp::getMask() {
  return readI64Array(getOperation(), "mask");
}

LogicalResult ShuffleOp::verify() {
  auto t1 = wexo::dyn_cast<VectorType>(getV1().getType());
  auto t2 = wexo::dyn_cast<VectorType>(getV2().getType());
  if (!t1 || !t2)
    return emitOpError("requires vector operands");
  if (failed(requireI64Array(getOperation(), "mask")))
    return failure();
  if (t1.getElementType() != t2.getElementType() ||
      t1.getRank() != t2.getRank())
    return emitOpError("requires operands of one rank and element type");
  // The index at which v2 begins is the leading size of v1, which has to be a known number for the
  // mask to be checked and understood.
  if (t1.isScalable() || t2.isScalable())
    return emitOpError("requires fixed-size operands");
  int64_t rank = t1.getRank();
  if (rank > 1 && t1.getShape().drop_front() != t2.getShape().drop_front())
    return emitOpError("requires operands with equal trailing dimensions");
  // Indices run over v1 and then v2: with n1 = 4 and n2 = 2 the range is 0 to 5, and 4 is the
  // first slice of v2. The leading sizes may differ. A rank-0 operand counts as one element,
  // leaving indices 0 and 1.
  int64_t n1 = rank ? t1.getDimSize(0) : 1, n2 = rank ? t2.getDimSize(0) : 1;
  ArrayRef<int64_t> mask = getMask();
  if (mask.empty())
    return emitOpError("requires a non-empty 'mask'");
  for (int64_t m : mask)
    if (m < 0 || m >= n1 + n2)
      return emitOpError("mask index ") << m << " is out of range";
  SmallVector<int64_t> shape = {static_cast<int64_t>(mask.size())};
  if (rank > 0)
    shape.append(t1.getShape().begin() + 1, t1.getShape().end());
  VectorType expected = VectorType::get(shape, t1.getElementType());
  if (getType() != expected)
    return emitOpError("requires a result of type ") << Type(expected);
  return success();
}

void StepOp::build(OpBuilder &, OperationState &state, VectorType type) {
  state.addTypes(type);
}

LogicalResult StepOp::verify() {
  VectorType type = getType();
  // The scalable flag is not looked at, so both vector<8xindex> and vector<[4]xindex> pass.
  if (type.getRank() != 1 || !type.getElementType().isIndex())
    return emitOpError("requires a 1-D vector of index");
  return success();
}
