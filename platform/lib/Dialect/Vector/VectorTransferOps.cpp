//===- VectorTransferOps.cpp - transfer_read, transfer_write, gather ------===//
//
// Builders, verifiers and memory effects of the ops that move vectors
// between registers and tensors or memrefs, and the interface methods that
// depend on them (mask types of transfers, masked-op queries).
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Vector/VectorOps.h>

#include <wexo/STLExtras.h>

#include <algorithm>
#include <string>

using namespace norv;
using namespace norv::vector;

//===----------------------------------------------------------------------===//
// Shared transfer machinery
//===----------------------------------------------------------------------===//

VectorType vector::inferTransferOpMaskType(VectorType vectorType,
                                           AffineMap permutationMap) {
  // The mask follows the order of the base dimensions, not of the vector dimensions, and has no
  // entry for broadcast results. For a vector of shape 4x8x2 and the map (d0, d1, d2) -> (d2, 0,
  // d0), the pairs collected are (2, 0) and (0, 2). Sorted, they become (0, 2) and (2, 0), so the
  // mask shape is 2x4.
  NorvContext *ctx = vectorType.getContext();
  Type i1 = IntegerType::get(ctx, 1);
  // (base dimension, vector dimension) of every non-broadcast result.
  SmallVector<std::pair<unsigned, unsigned>> walked;
  for (auto [j, expr] : wexo::enumerate(permutationMap.getResults()))
    if (auto dim = wexo::dyn_cast<AffineDimExpr>(expr))
      walked.push_back({dim.getPosition(), static_cast<unsigned>(j)});
  // Pairs compare by their first member, so this orders the entries by base dimension while the
  // second member still tells which vector dimension supplies the size.
  std::sort(walked.begin(), walked.end());
  // Without a dimension result there is nothing to take a shape from. A rank-0 vector then gets a
  // rank-0 mask, and a vector whose results are all broadcast gets a single i1 that covers the
  // whole transfer.
  if (walked.empty())
    return vectorType.getRank() == 0 ? VectorType::get({}, i1)
                                     : VectorType::get({1}, i1);
  SmallVector<int64_t> shape;
  SmallVector<bool> scalable;
  for (auto [baseDim, vecDim] : walked) {
    (void)baseDim;
    shape.push_back(vectorType.getDimSize(vecDim));
    // The scalable flag must come from the same vector dimension as the size. Otherwise a permuted
    // map would mark the wrong mask dimension as scalable.
    scalable.push_back(vectorType.getScalableDims()[vecDim]);
  }
  return VectorType::get(shape, i1, scalable);
}

// Maps the trailing base dimensions to the vector dimensions in order. With base rank 3 and vector
// rank 2 the result is (d0, d1, d2) -> (d1, d2). If the vector has the higher rank, its leading
// dimensions become broadcasts: base rank 1 and vector rank 3 give (d0) -> (0, 0, d0).
AffineMap vector::getTransferMinorIdentityMap(ShapedType shapedType,
                                              VectorType vectorType) {
  NorvContext *ctx = vectorType.getContext();
  unsigned s = static_cast<unsigned>(shapedType.getRank());
  unsigned r = static_cast<unsigned>(vectorType.getRank());
  // The minor identity cannot have more results than dimensions, hence the clamp to the smaller
  // rank. The loop below then puts r - s zeros in front, and does not run when r <= s.
  AffineMap map = AffineMap::getMinorIdentityMap(s, std::min(s, r), ctx);
  for (unsigned i = s; i < r; ++i)
    map = map.insertResult(getAffineConstantExpr(0, ctx), 0);
  return map;
}

// A broadcast is a map result that is the constant 0. Another constant does not count, and
// verifyTransferOp rejects it. The argument is a position in the map's results, that is, a vector
// dimension and not a base dimension.
template <typename ConcreteOp>
bool vector::detail::TransferOpHelpers<ConcreteOp>::isBroadcastDim(
    unsigned dim) {
  AffineExpr expr = getPermutationMap().getResult(dim);
  auto cst = wexo::dyn_cast<AffineConstantExpr>(expr);
  return cst && cst.getValue() == 0;
}

template <typename ConcreteOp>
VectorType
vector::detail::TransferOpHelpers<ConcreteOp>::getExpectedMaskType() {
  return inferTransferOpMaskType(
      static_cast<ConcreteOp *>(this)->getVectorType(), getPermutationMap());
}

// Tolerates an op whose attribute has not been verified yet. A missing attribute, a missing entry
// or an entry that is not a bool reads as false, the conservative answer, and entries beyond rank
// are ignored.
template <typename ConcreteOp>
SmallVector<bool>
vector::detail::TransferOpHelpers<ConcreteOp>::readInBounds(Operation *op,
                                                            unsigned rank) {
  SmallVector<bool> flags(rank, false);
  auto attr = op->getAttrOfType<ArrayAttr>("in_bounds");
  if (!attr)
    return flags;
  for (unsigned i = 0, e = std::min<unsigned>(rank, attr.size()); i < e; ++i)
    if (auto flag = wexo::dyn_cast<BoolAttr>(attr[i]))
      flags[i] = flag.getValue();
  return flags;
}

// The member templates above are defined in this source file, so they are instantiated here for
// the two transfer ops. Another op that uses the helper needs its own line.
template class norv::vector::detail::TransferOpHelpers<TransferReadOp>;
template class norv::vector::detail::TransferOpHelpers<TransferWriteOp>;

namespace {
/// The default flags: true on broadcast dimensions (they read no memory),
/// false elsewhere.
ArrayAttr defaultInBounds(Builder &b, AffineMap map) {
  // For the map (d0) -> (0, d0) the flags are [true, false].
  SmallVector<bool> flags;
  for (AffineExpr expr : map.getResults()) {
    auto cst = wexo::dyn_cast<AffineConstantExpr>(expr);
    flags.push_back(cst && cst.getValue() == 0);
  }
  return b.getBoolArrayAttr(flags);
}

/// Fills the common attributes of a transfer.
void addTransferAttrs(OpBuilder &b, OperationState &state,
                      ShapedType shapedType, VectorType vectorType,
                      AffineMapAttr map, ArrayAttr inBounds) {
  // The map has to be settled before the flags, because the default flags are computed from its
  // results. A null map or null flags means that the caller left the choice to the defaults.
  if (!map)
    map =
        AffineMapAttr::get(getTransferMinorIdentityMap(shapedType, vectorType));
  if (!inBounds)
    inBounds = defaultInBounds(b, map.getValue());
  state.addAttribute("permutation_map", map);
  state.addAttribute("in_bounds", inBounds);
}

// An empty array passes, which a rank-0 vector relies on, since its map has no results.
bool isBoolArray(ArrayAttr array) {
  for (Attribute attr : array.getValue())
    if (!wexo::isa<BoolAttr>(attr))
      return false;
  return true;
}

// An empty list counts as "not given" and becomes a null attribute, which makes addTransferAttrs
// fill in the defaults. For a rank-0 vector both readings agree, as the default is an empty array
// as well.
ArrayAttr boolsOrNull(Builder &b, ArrayRef<bool> flags) {
  return flags.empty() ? ArrayAttr() : b.getBoolArrayAttr(flags);
}

/// Prints a shape as `4x[8]x?`.
std::string shapeString(ArrayRef<int64_t> shape, ArrayRef<bool> scalable) {
  std::string text;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i)
      text += 'x';
    std::string dim = ShapedType::isDynamic(shape[i])
                          ? std::string("?")
                          : std::to_string(shape[i]);
    // The bound check allows a scalable list shorter than the shape. Dimensions without an entry
    // print as fixed.
    if (i < scalable.size() && scalable[i])
      dim = "[" + dim + "]";
    text += dim;
  }
  return text;
}
} // namespace

// Checks shared by both transfers. A null paddingType, which the write passes, skips the padding
// check, and a null mask skips the mask check. The order matters: the rank checks on the map come
// first because the later steps index by its dimensions and results.
LogicalResult vector::detail::verifyTransferOp(
    Operation *op, ShapedType shapedType, VectorType vectorType, AffineMap map,
    unsigned numIndices, Value mask, Type paddingType) {
  if (!wexo::isa<MemRefType, RankedTensorType>(shapedType))
    return op->emitOpError("requires the base to be a memref or ranked tensor");
  int64_t baseRank = shapedType.getRank();
  if (numIndices != baseRank)
    return op->emitOpError("requires ")
           << baseRank << " indices (one per base dimension), got "
           << numIndices;
  Type elementType = shapedType.getElementType();
  if (elementType != vectorType.getElementType())
    return op->emitOpError(
        "requires the base and vector element types to match");
  if (paddingType && paddingType != elementType)
    return op->emitOpError(
        "requires the padding to have the base's element type");
  if (!map)
    return op->emitOpError("requires a 'permutation_map' attribute");
  if (map.getNumSymbols() != 0)
    return op->emitOpError("requires a permutation map without symbols");
  // This also keeps the lookups in seen within range below, since a dimension position is then
  // less than baseRank.
  if (map.getNumDims() != baseRank)
    return op->emitOpError("requires a permutation map with one dimension "
                           "per base dimension");
  // The mask inference uses result positions as vector dimensions, so the two counts must agree
  // before it runs.
  if (map.getNumResults() != vectorType.getRank())
    return op->emitOpError("requires a permutation map with one result per "
                           "vector dimension");
  // Tracks which base dimensions the map has used. (d0, d1) -> (d1, d0) passes, (d0, d1) -> (d0,
  // d0) fails at its second result, and repeated zeros are accepted because they name no
  // dimension.
  SmallVector<bool> seen(baseRank, false);
  for (AffineExpr expr : map.getResults()) {
    if (auto dim = wexo::dyn_cast<AffineDimExpr>(expr)) {
      if (seen[dim.getPosition()])
        return op->emitOpError(
            "requires a permutation map that uses each dimension once");
      seen[dim.getPosition()] = true;
      continue;
    }
    auto cst = wexo::dyn_cast<AffineConstantExpr>(expr);
    if (!cst || cst.getValue() != 0)
      return op->emitOpError("requires permutation map results that are "
                             "dimensions or the constant 0");
  }
  // The attribute may be absent, in which case readInBounds reports false for all dimensions. If
  // present, it must match the map's results one to one.
  Attribute inBounds = op->getAttr("in_bounds");
  if (inBounds) {
    auto array = wexo::dyn_cast<ArrayAttr>(inBounds);
    if (!array || !isBoolArray(array))
      return op->emitOpError("requires 'in_bounds' to be an array of bools");
    if (array.size() != map.getNumResults())
      return op->emitOpError(
          "requires one 'in_bounds' entry per permutation map result");
  }
  // The expected type depends on the map as well as on the vector, so a mask with the vector's own
  // shape is rejected when the map permutes or broadcasts dimensions in a way that changes that
  // shape.
  if (mask) {
    auto maskType = wexo::dyn_cast<VectorType>(mask.getType());
    VectorType expected = inferTransferOpMaskType(vectorType, map);
    if (!maskType || maskType != expected)
      return op->emitOpError("expects a mask of type vector<")
             << shapeString(expected.getShape(), expected.getScalableDims())
             << "xi1>";
  }
  return success();
}

//===----------------------------------------------------------------------===//
// TransferReadOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> TransferReadOp::getAttributeNames() {
  // The array is static because the returned ArrayRef does not own its storage and would dangle if
  // it pointed to a local.
  static const StringRef names[] = {"in_bounds", "operandSegmentSizes",
                                    "permutation_map"};
  return names;
}

// The other read builders end up here. The operands go in as base, indices, padding and then the
// optional mask, and operandSegmentSizes has to list the groups in that same order.
void TransferReadOp::build(OpBuilder &b, OperationState &state,
                           VectorType vectorType, Value base,
                           ValueRange indices, AffineMapAttr permutationMap,
                           Value padding, Value mask, ArrayAttr inBounds) {
  auto shapedType = wexo::cast<ShapedType>(base.getType());
  // A null padding is replaced by a zero of the base's element type, which is the type the
  // verifier asks for. The constant is created through the builder before the operands are
  // appended.
  if (!padding)
    padding =
        arith::getZeroConstant(b, state.location, shapedType.getElementType());
  state.addOperands(base);
  state.addOperands(indices);
  state.addOperands(padding);
  if (mask)
    state.addOperands(mask);
  // The sizes tell where the variable-length index group ends and whether a mask follows. Two
  // indices and a mask give {1, 2, 1, 1}, and the same read without a mask gives {1, 2, 1, 0}.
  state.addAttribute(
      "operandSegmentSizes",
      b.getDenseI32ArrayAttr(
          {1, static_cast<int32_t>(indices.size()), 1, mask ? 1 : 0}));
  addTransferAttrs(b, state, shapedType, vectorType, permutationMap, inBounds);
  state.addTypes(vectorType);
}

void TransferReadOp::build(OpBuilder &b, OperationState &state,
                           VectorType vectorType, Value base,
                           ValueRange indices, AffineMap permutationMap,
                           Value padding, ArrayRef<bool> inBounds) {
  // A null map is passed on as a null attribute and so selects the minor identity map. This
  // overload builds an unmasked read.
  build(b, state, vectorType, base, indices,
        permutationMap ? AffineMapAttr::get(permutationMap) : AffineMapAttr(),
        padding, Value(), boolsOrNull(b, inBounds));
}

void TransferReadOp::build(OpBuilder &b, OperationState &state,
                           VectorType vectorType, Value base,
                           ValueRange indices, AffineMapAttr permutationMap,
                           Value padding, ArrayRef<bool> inBounds) {
  build(b, state, vectorType, base, indices, permutationMap, padding, Value(),
        boolsOrNull(b, inBounds));
}

void TransferReadOp::build(OpBuilder &b, OperationState &state,
                           VectorType vectorType, Value base,
                           ValueRange indices, Value padding,
                           ArrayRef<bool> inBounds) {
  build(b, state, vectorType, base, indices, AffineMapAttr(), padding, Value(),
        boolsOrNull(b, inBounds));
}

LogicalResult TransferReadOp::verify() {
  // Passing the padding's type turns on the element type check that the write leaves out.
  return vector::detail::verifyTransferOp(
      getOperation(), wexo::cast<ShapedType>(getBase().getType()),
      getVectorType(), getPermutationMap(), getIndices().size(), getMask(),
      getPadding().getType());
}

OpFoldResult TransferReadOp::fold(FoldAdaptor) {
  // A read of what a write of the same tensor at the same place, map and
  // flags stored gives back the written vector.
  auto write = getBase().getDefiningOp<TransferWriteOp>();
  // The write must have a result, which is the tensor being read. Masks on either side block the
  // fold: a masked write leaves some elements of its destination as they were, and a masked read
  // does not take all its lanes from the base.
  if (!write || !write.getResult() || write.getMask() || getMask())
    return OpFoldResult();
  // Comparing the index counts here also lets the zip below walk two lists of equal length.
  if (write.getVectorType() != getVectorType() ||
      write.getPermutationMap() != getPermutationMap() ||
      write.getIndices().size() != getIndices().size())
    return OpFoldResult();
  // Indices are compared as SSA values. Two separate constants with the same number therefore do
  // not match, and the read stays.
  for (auto [a, b] : wexo::zip(write.getIndices(), getIndices()))
    if (a != b)
      return OpFoldResult();
  // Lanes out of bounds read the padding, not the written values.
  for (bool flag : getInBoundsValues())
    if (!flag)
      return OpFoldResult();
  // A lane written out of bounds is not stored, so the tensor need not hold it. As the default
  // flags are false on dimensions that are not broadcast, a pair built without explicit flags does
  // not fold if its map uses a base dimension.
  for (bool flag : write.getInBoundsValues())
    if (!flag)
      return OpFoldResult();
  return OpFoldResult(Value(write.getVector()));
}

void TransferReadOp::getEffects(
    SmallVectorImpl<MemoryEffects::EffectInstance> &effects) {
  // Tensors are immutable values, so a read from one touches no memory and reports no effect. The
  // effect on a memref names the base, which lets alias-aware passes tell it apart from accesses
  // to other buffers.
  if (wexo::isa<MemRefType>(getBase().getType()))
    effects.push_back(
        MemoryEffects::EffectInstance(MemoryEffects::Effect::Read, getBase()));
}

//===----------------------------------------------------------------------===//
// TransferWriteOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> TransferWriteOp::getAttributeNames() {
  static const StringRef names[] = {"in_bounds", "operandSegmentSizes",
                                    "permutation_map"};
  return names;
}

// The other write builders end up here. The order is vector, base, indices and then the optional
// mask. It differs from the read, where the base comes first, and verify relies on it by taking
// operand 0 as the vector.
void TransferWriteOp::build(OpBuilder &b, OperationState &state,
                            Type resultType, Value vector, Value base,
                            ValueRange indices, AffineMapAttr permutationMap,
                            Value mask, ArrayAttr inBounds) {
  auto shapedType = wexo::cast<ShapedType>(base.getType());
  state.addOperands(vector);
  state.addOperands(base);
  state.addOperands(indices);
  if (mask)
    state.addOperands(mask);
  // Two indices without a mask give {1, 1, 2, 0}. The groups must stay in the order in which the
  // operands were appended above.
  state.addAttribute(
      "operandSegmentSizes",
      b.getDenseI32ArrayAttr(
          {1, 1, static_cast<int32_t>(indices.size()), mask ? 1 : 0}));
  addTransferAttrs(b, state, shapedType,
                   wexo::cast<VectorType>(vector.getType()), permutationMap,
                   inBounds);
  // A null result type leaves the op without results, the form that verify demands for a memref
  // base.
  if (resultType)
    state.addTypes(resultType);
}

void TransferWriteOp::build(OpBuilder &b, OperationState &state, Value vector,
                            Value base, ValueRange indices,
                            AffineMapAttr permutationMap, Value mask,
                            ArrayAttr inBounds) {
  // A write to a tensor yields the updated tensor as a new value of the base's type, while a write
  // to a memref changes the buffer in place and gets a null type here.
  Type resultType =
      wexo::isa<RankedTensorType>(base.getType()) ? base.getType() : Type();
  build(b, state, resultType, vector, base, indices, permutationMap, mask,
        inBounds);
}

void TransferWriteOp::build(OpBuilder &b, OperationState &state, Value vector,
                            Value base, ValueRange indices,
                            AffineMapAttr permutationMap, ArrayAttr inBounds) {
  build(b, state, vector, base, indices, permutationMap, Value(), inBounds);
}

void TransferWriteOp::build(OpBuilder &b, OperationState &state, Value vector,
                            Value base, ValueRange indices,
                            AffineMap permutationMap, Value mask,
                            ArrayRef<bool> inBounds) {
  // A null map and an empty flag list both turn into null attributes, so each can be left to its
  // default independently of the other.
  build(b, state, vector, base, indices,
        permutationMap ? AffineMapAttr::get(permutationMap) : AffineMapAttr(),
        mask, boolsOrNull(b, inBounds));
}

void TransferWriteOp::build(OpBuilder &b, OperationState &state, Value vector,
                            Value base, ValueRange indices,
                            AffineMapAttr permutationMap, Value mask,
                            ArrayRef<bool> inBounds) {
  build(b, state, vector, base, indices, permutationMap, mask,
        boolsOrNull(b, inBounds));
}

void TransferWriteOp::build(OpBuilder &b, OperationState &state, Value vector,
                            Value base, ValueRange indices,
                            ArrayRef<bool> inBounds) {
  build(b, state, vector, base, indices, AffineMapAttr(), Value(),
        boolsOrNull(b, inBounds));
}

LogicalResult TransferWriteOp::verify() {
  // The raw operand is tested with dyn_cast so that a value of another type gives a diagnostic
  // before its type is used as a vector type.
  auto vectorType = wexo::dyn_cast<VectorType>(getOperand(0).getType());
  if (!vectorType)
    return emitOpError("requires the written value to be a vector");
  Type baseType = getBase().getType();
  // The result must repeat the base type exactly, including its static and dynamic sizes, because
  // it stands for the same tensor after the update.
  if (wexo::isa<RankedTensorType>(baseType)) {
    if (getNumResults() != 1 ||
        getOperation()->getResult(0).getType() != baseType)
      return emitOpError("requires one result of the tensor base's type");
  } else if (getNumResults() != 0) {
    return emitOpError("requires no result on a memref base");
  }
  // This has to precede the cast below. Shaped types other than memrefs and ranked tensors get
  // past it and are turned down by verifyTransferOp.
  if (!wexo::isa<ShapedType>(baseType))
    return emitOpError("requires the base to be a memref or ranked tensor");
  // The null type stands for the padding, which a write does not have.
  return vector::detail::verifyTransferOp(
      getOperation(), wexo::cast<ShapedType>(baseType), vectorType,
      getPermutationMap(), getIndices().size(), getMask(), Type());
}

void TransferWriteOp::getEffects(
    SmallVectorImpl<MemoryEffects::EffectInstance> &effects) {
  // A tensor write has no memory effect because its outcome is the result value. An unused one can
  // thus be dropped, while a write to a memref must be kept for its effect.
  if (wexo::isa<MemRefType>(getBase().getType()))
    effects.push_back(
        MemoryEffects::EffectInstance(MemoryEffects::Effect::Write, getBase()));
}

//===----------------------------------------------------------------------===//
// GatherOp
//===----------------------------------------------------------------------===//

void GatherOp::build(OpBuilder &, OperationState &state, VectorType resultType,
                     Value base, ValueRange indices, Value indexVec, Value mask,
                     Value passThru) {
  // No segment sizes are recorded, as the indices are the one group of variable length. The other
  // operands number four, so a gather with six operands has two indices.
  state.addOperands(base);
  state.addOperands(indices);
  state.addOperands({indexVec, mask, passThru});
  state.addTypes(resultType);
}

LogicalResult GatherOp::verify() {
  auto shapedType = wexo::dyn_cast<ShapedType>(getBase().getType());
  if (!shapedType || !wexo::isa<MemRefType, RankedTensorType>(shapedType))
    return emitOpError("requires the base to be a memref or ranked tensor");
  // The indices give one start position in the base, and the offset vector then varies it lane by
  // lane. They are therefore counted against the base's rank and not the result's.
  if (static_cast<int64_t>(getIndices().size()) != shapedType.getRank())
    return emitOpError("requires one index per base dimension");
  VectorType resultType = getVectorType();
  if (resultType.getElementType() != shapedType.getElementType())
    return emitOpError("requires the base and result element types to match");
  auto indexVecType = wexo::dyn_cast<VectorType>(getIndexVec().getType());
  // Each result lane needs its own offset, so shape and scalable flags must both agree: 4 and [4]
  // have the same shape entry but are different types. The element type is free to be any integer
  // or index.
  if (!indexVecType || !indexVecType.getElementType().isIntOrIndex() ||
      indexVecType.getShape() != resultType.getShape() ||
      indexVecType.getScalableDims() != resultType.getScalableDims())
    return emitOpError(
        "requires an integer or index offset vector of the result's shape");
  auto maskType = wexo::dyn_cast<VectorType>(getMask().getType());
  if (!maskType || maskType != getExpectedMaskType())
    return emitOpError("requires an i1 mask of the result's shape");
  // Lanes that are masked off take their value from the pass-through, so it must match the result
  // in shape and element type.
  if (getPassThru().getType() != resultType)
    return emitOpError("requires the pass-through to have the result type");
  return success();
}

// A gather has no permutation map, so its mask matches the result lane for lane, in contrast to
// the reordered and reduced mask of a transfer.
VectorType GatherOp::getExpectedMaskType() {
  VectorType type = getVectorType();
  return VectorType::get(type.getShape(), IntegerType::get(getContext(), 1),
                         type.getScalableDims());
}

void GatherOp::getEffects(
    SmallVectorImpl<MemoryEffects::EffectInstance> &effects) {
  if (wexo::isa<MemRefType>(getBase().getType()))
    effects.push_back(
        MemoryEffects::EffectInstance(MemoryEffects::Effect::Read, getBase()));
}

//===----------------------------------------------------------------------===//
// Interface methods
//===----------------------------------------------------------------------===//

bool VectorTransferOpInterface::isBroadcastDim(unsigned dim) {
  // Applies the same test as the helper template, but through the interface, so code that does not
  // know the concrete op can ask. dim must be less than the number of map results.
  auto cst =
      wexo::dyn_cast<AffineConstantExpr>(getPermutationMap().getResult(dim));
  return cst && cst.getValue() == 0;
}

bool VectorTransferOpInterface::hasBroadcastDim() {
  for (unsigned i = 0, e = getTransferRank(); i < e; ++i)
    if (isBroadcastDim(i))
      return true;
  return false;
}

// An op counts as masked when an enclosing op masks it. A mask operand on the transfer itself
// plays no part in this answer.
bool MaskableOpInterface::isMasked() { return bool(getMaskingOp()); }

// Looks at the direct parent and no further, so an op nested more deeply inside a masking op gets
// null. An op without a parent gets null too.
MaskingOpInterface MaskableOpInterface::getMaskingOp() {
  Operation *parent = getOperation()->getParentOp();
  if (!parent)
    return MaskingOpInterface();
  auto masking = wexo::dyn_cast<MaskingOpInterface>(parent);
  // Being inside the masking op's region is not enough. Other ops there, such as a terminator,
  // have the same parent, so the masking op must name this very op as the one it masks.
  if (!masking || masking.getMaskableOp() != getOperation())
    return MaskingOpInterface();
  return masking;
}
