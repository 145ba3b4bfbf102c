//===- TensorOps.cpp - empty, dim, extract, insert, generate, cast --------===//
//
// The tensor ops other than slices, pads and reshapes: their builders,
// verifiers, folders and reification, plus the cast helpers.
//
//===----------------------------------------------------------------------===//
#include "TensorDetail.h"

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/Block.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Region.h>

using namespace norv;
using namespace norv::tensor;

//===----------------------------------------------------------------------===//
// EmptyOp
//===----------------------------------------------------------------------===//

void EmptyOp::build(OpBuilder &, OperationState &state,
                    ArrayRef<int64_t> staticShape, Type elementType,
                    ValueRange dynamicSizes, Attribute encoding) {
  // Operands are attached in the order given. getDynamicSize and getMixedSizes rely on the k-th
  // operand being the size of the k-th dynamic extent in the shape, counted from the left.
  state.addOperands(dynamicSizes);
  state.addTypes(RankedTensorType::get(staticShape, elementType, encoding));
}

void EmptyOp::build(OpBuilder &b, OperationState &state,
                    ArrayRef<int64_t> staticShape, Type elementType,
                    Attribute encoding) {
  build(b, state, staticShape, elementType, ValueRange(), encoding);
}

// Splits the mixed sizes into a static shape and a list of values, so the operand order follows
// the dimension order. Sizes 4, n, 8, with n an SSA value, become the shape 4x?x8 and the single
// operand n.
void EmptyOp::build(OpBuilder &b, OperationState &state,
                    ArrayRef<OpFoldResult> sizes, Type elementType,
                    Attribute encoding) {
  SmallVector<Value> dynamicSizes;
  SmallVector<int64_t> staticShape;
  dispatchIndexOpFoldResults(sizes, dynamicSizes, staticShape);
  build(b, state, staticShape, elementType, dynamicSizes, encoding);
}

// Takes the result type as it is. Nothing here compares it with dynamicSizes, so a wrong number of
// sizes shows up only when verify runs.
void EmptyOp::build(OpBuilder &, OperationState &state, Type resultType,
                    ValueRange dynamicSizes) {
  state.addOperands(dynamicSizes);
  state.addTypes(resultType);
}

// The index counts all dimensions, not just the dynamic ones, and is translated to an operand
// position. For 4x?x8x?, index 3 is the second dynamic extent and so reads operand 1. Callers must
// rule out static dimensions first, as DimOp::fold does.
Value EmptyOp::getDynamicSize(unsigned idx) {
  assert(getType().isDynamicDim(idx) && "dimension is static");
  return getOperand(getType().getDynamicDimIndex(idx));
}

SmallVector<OpFoldResult> EmptyOp::getMixedSizes() {
  SmallVector<OpFoldResult> result;
  // Advances only on dynamic extents, which pairs each of them with its own operand while static
  // extents become index attributes.
  unsigned next = 0;
  Builder b(getContext());
  for (int64_t extent : getType().getShape()) {
    if (ShapedType::isDynamic(extent))
      result.push_back(getOperand(next++));
    else
      result.push_back(b.getIndexAttr(extent));
  }
  return result;
}

LogicalResult EmptyOp::verify() {
  // The accessors above index operands by dynamic extent without a bounds check of their own, so
  // the two counts have to agree exactly.
  if (getType().getNumDynamicDims() !=
      static_cast<int64_t>(getOperation()->getNumOperands()))
    return emitOpError("expected ")
           << getType().getNumDynamicDims()
           << " dynamic sizes (one per dynamic extent), got "
           << static_cast<int64_t>(getOperation()->getNumOperands());
  for (Value size : getDynamicSizes())
    if (!size.getType().isIndex())
      return emitOpError("expected dynamic sizes of index type");
  return success();
}

// Needs no new operations: each extent is already either an operand or a constant of the type,
// which is why the builder goes unused.
LogicalResult EmptyOp::reifyResultShapes(OpBuilder &,
                                         ReifiedRankedShapedTypeDims &shapes) {
  shapes.push_back(getMixedSizes());
  return success();
}

//===----------------------------------------------------------------------===//
// DimOp
//===----------------------------------------------------------------------===//

void DimOp::build(OpBuilder &b, OperationState &state, Value source,
                  int64_t index) {
  // Materializes the index as a constant operation at the builder's current insertion point, so
  // this overload creates two operations rather than one.
  Value indexValue = b.create<arith::ConstantIndexOp>(state.location, index);
  build(b, state, source, indexValue);
}

void DimOp::build(OpBuilder &b, OperationState &state, Value source,
                  Value index) {
  state.addOperands({source, index});
  state.addTypes(b.getIndexType());
}

// Yields nothing when the index is not a known constant; verify then has no range to check.
std::optional<int64_t> DimOp::getConstantIndex() {
  return getConstantIndexOrInt(getIndex());
}

LogicalResult DimOp::verify() {
  if (!wexo::isa<TensorType>(getSource().getType()))
    return emitOpError("expected a tensor source");
  if (!getIndex().getType().isIndex() || !getResult().getType().isIndex())
    return emitOpError("expected index-typed index and result");
  // The range check needs both a constant index and a ranked source. An unranked source or an
  // index known only at run time is accepted here.
  std::optional<int64_t> index = getConstantIndex();
  auto type = wexo::dyn_cast<RankedTensorType>(getSource().getType());
  if (index && type && (*index < 0 || *index >= type.getRank()))
    return emitOpError("index ")
           << *index << " is out of range for rank " << type.getRank();
  return success();
}

// Resolves the dimension from the type when it is static, and otherwise from the operation that
// defines the source, by returning a size that operation already carries. No operation is created
// on any path, and an empty OpFoldResult means nothing was folded.
OpFoldResult DimOp::fold(FoldAdaptor adaptor) {
  auto indexAttr =
      wexo::dyn_cast_if_present<IntegerAttr>(adaptor.getOperand(1));
  if (!indexAttr)
    return OpFoldResult();
  int64_t index = indexAttr.getInt();
  auto type = wexo::dyn_cast<RankedTensorType>(getSource().getType());
  // An out-of-range constant is left unfolded, which also keeps the extent lookups below within
  // the rank.
  if (!type || index < 0 || index >= type.getRank())
    return OpFoldResult();
  Builder b(getContext());
  if (!type.isDynamicDim(index))
    return b.getIndexAttr(type.getDimSize(index));
  // From here on the extent is dynamic, so only the defining operation can tell its size. A block
  // argument has none, and the fold gives up.
  Operation *def = getSource().getDefiningOp();
  if (!def)
    return OpFoldResult();
  if (auto empty = wexo::dyn_cast<EmptyOp>(def))
    return empty.getDynamicSize(static_cast<unsigned>(index));
  // The operands of a generate are its dynamic extents in dimension order, so the dimension is
  // first converted to its rank among the dynamic ones.
  if (auto generate = wexo::dyn_cast<GenerateOp>(def))
    return generate.getOperand(type.getDynamicDimIndex(index));
  // The slice lists one size per source dimension, while the index refers to the result, from
  // which some unit dimensions may have been dropped. With sizes 4, 1, n and dimension 1 dropped,
  // index 1 passes over 4, skips the 1 and returns n.
  if (auto slice = wexo::dyn_cast<ExtractSliceOp>(def)) {
    wexo::SmallBitVector dropped = slice.getDroppedDims();
    SmallVector<OpFoldResult> sizes = slice.getMixedSizes();
    int64_t resultDim = 0;
    for (size_t d = 0; d < sizes.size(); ++d) {
      if (dropped.test(static_cast<unsigned>(d)))
        continue;
      // The counter moves only for dimensions that survive in the result, so it holds the result
      // position of d at the time of the comparison.
      if (resultDim++ == index)
        return sizes[d];
    }
    return OpFoldResult();
  }
  // The output shape has one entry per result dimension, so the index applies directly.
  if (auto expand = wexo::dyn_cast<ExpandShapeOp>(def))
    return expand.getMixedOutputShape()[index];
  return OpFoldResult();
}

//===----------------------------------------------------------------------===//
// ExtractOp / InsertOp
//===----------------------------------------------------------------------===//

void ExtractOp::build(OpBuilder &, OperationState &state, Value tensor,
                      ValueRange indices) {
  state.addOperands(tensor);
  state.addOperands(indices);
  state.addTypes(wexo::cast<ShapedType>(tensor.getType()).getElementType());
}

LogicalResult ExtractOp::verify() {
  auto type = wexo::dyn_cast<TensorType>(getTensor().getType());
  if (!type)
    return emitOpError("expected a tensor operand");
  if (getResult().getType() != type.getElementType())
    return emitOpError("expected the result to be of the element type");
  // An unranked tensor skips this check, since there is no rank to hold the number of indices
  // against.
  if (type.hasRank() &&
      static_cast<int64_t>(getIndices().size()) != type.getRank())
    return emitOpError("expected ")
           << type.getRank() << " indices, got "
           << static_cast<int64_t>(getIndices().size());
  for (Value index : getIndices())
    if (!index.getType().isIndex())
      return emitOpError("expected indices of index type");
  return success();
}

// Tries two sources of a known element: a splat constant, then a from_elements whose operands are
// the elements themselves. The second needs every index to be constant.
OpFoldResult ExtractOp::fold(FoldAdaptor adaptor) {
  if (auto dense =
          wexo::dyn_cast_if_present<DenseElementsAttr>(adaptor.getOperand(0)))
    if (dense.isSplat())
      return dense.getSplatValue<Attribute>();
  auto fromElements = getTensor().getDefiningOp<FromElementsOp>();
  if (!fromElements)
    return OpFoldResult();
  // Turns the indices into a row-major position, the order in which from_elements lists its
  // operands. For a 2x3 tensor and indices 1, 2 the position goes from 0 to 1 and then to 1 * 3 +
  // 2 = 5. A rank-0 tensor has no indices and reads operand 0.
  RankedTensorType type = fromElements.getType();
  int64_t linear = 0;
  ArrayRef<Attribute> operands = adaptor.getOperands();
  for (size_t i = 0; i < getIndices().size(); ++i) {
    // Operand 0 is the tensor, so index i sits at position i + 1.
    auto indexAttr = wexo::dyn_cast_if_present<IntegerAttr>(operands[i + 1]);
    if (!indexAttr)
      return OpFoldResult();
    int64_t index = indexAttr.getInt();
    // Checked per dimension because a bad index could still give a valid linear position: in a 2x3
    // tensor, 0, 4 would land on element 4, which is really 1, 1.
    if (index < 0 || index >= type.getDimSize(i))
      return OpFoldResult();
    linear = linear * type.getDimSize(i) + index;
  }
  return fromElements.getOperand(static_cast<unsigned>(linear));
}

// The operand order is scalar, destination, then indices. The result takes the destination's type,
// as the op yields an updated tensor value rather than writing in place.
void InsertOp::build(OpBuilder &, OperationState &state, Value scalar,
                     Value dest, ValueRange indices) {
  state.addOperands({scalar, dest});
  state.addOperands(indices);
  state.addTypes(dest.getType());
}

LogicalResult InsertOp::verify() {
  RankedTensorType type = getType();
  if (getScalar().getType() != type.getElementType())
    return emitOpError("expected the scalar to be of the element type");
  if (static_cast<int64_t>(getIndices().size()) != type.getRank())
    return emitOpError("expected ")
           << type.getRank() << " indices, got "
           << static_cast<int64_t>(getIndices().size());
  for (Value index : getIndices())
    if (!index.getType().isIndex())
      return emitOpError("expected indices of index type");
  return success();
}

//===----------------------------------------------------------------------===//
// FromElementsOp
//===----------------------------------------------------------------------===//

void FromElementsOp::build(OpBuilder &, OperationState &state, Type resultType,
                           ValueRange elements) {
  state.addOperands(elements);
  state.addTypes(resultType);
}

// Infers a one-dimensional tensor whose length is the number of elements. The element type comes
// from the first one, hence the need for at least one; verify later checks that the others match
// it.
void FromElementsOp::build(OpBuilder &b, OperationState &state,
                           ValueRange elements) {
  assert(!elements.empty() && "expected at least one element");
  Type type = RankedTensorType::get({static_cast<int64_t>(elements.size())},
                                    elements.front().getType());
  build(b, state, type, elements);
}

LogicalResult FromElementsOp::verify() {
  RankedTensorType type = getType();
  // Has to precede the element count, which is meaningful only for a static shape.
  if (!type.hasStaticShape())
    return emitOpError("expected a static result shape");
  if (type.getNumElements() !=
      static_cast<int64_t>(getOperation()->getNumOperands()))
    return emitOpError("expected ")
           << type.getNumElements() << " elements, got "
           << static_cast<int64_t>(getOperation()->getNumOperands());
  for (Value element : getElements())
    if (element.getType() != type.getElementType())
      return emitOpError("expected elements of type ") << type.getElementType();
  return success();
}

// Becomes a dense constant only if every element is a known integer or float attribute; a single
// unknown element stops the fold.
OpFoldResult FromElementsOp::fold(FoldAdaptor adaptor) {
  ArrayRef<Attribute> operands = adaptor.getOperands();
  // With no operands the loop below would succeed without checking anything and pass an empty list
  // on to the attribute.
  if (operands.empty())
    return OpFoldResult();
  for (Attribute attr : operands)
    if (!attr || !wexo::isa<IntegerAttr, FloatAttr>(attr))
      return OpFoldResult();
  return DenseElementsAttr::get(wexo::cast<ShapedType>(Type(getType())),
                                operands);
}

//===----------------------------------------------------------------------===//
// GenerateOp
//===----------------------------------------------------------------------===//

void GenerateOp::build(OpBuilder &b, OperationState &state, Type resultType,
                       ValueRange dynamicExtents, BodyBuilderFn bodyBuilder) {
  // The extents follow the same convention as EmptyOp: one operand per dynamic result extent, in
  // dimension order. DimOp::fold and reifyResultShapes read them back that way.
  state.addOperands(dynamicExtents);
  state.addTypes(resultType);
  Region *region = state.addRegion();
  auto *block = new Block();
  region->push_back(block);
  auto type = wexo::cast<RankedTensorType>(resultType);
  for (int64_t i = 0; i < type.getRank(); ++i)
    block->addArgument(b.getIndexType(), state.location);
  // Without a callback the block stays empty, and verifyRegions rejects the op until the caller
  // has added a body ending in tensor.yield.
  if (bodyBuilder) {
    // Restores the caller's insertion point once the body has been filled; otherwise later
    // operations would be created inside the region.
    OpBuilder::InsertionGuard guard(b);
    b.setInsertionPointToEnd(block);
    SmallVector<Value> args;
    for (BlockArgument arg : block->getArguments())
      args.push_back(arg);
    bodyBuilder(b, state.location, args);
  }
}

// Covers only what can be read from operands and type. The checks on the body are kept apart in
// verifyRegions.
LogicalResult GenerateOp::verify() {
  if (getType().getNumDynamicDims() !=
      static_cast<int64_t>(getOperation()->getNumOperands()))
    return emitOpError("expected ")
           << getType().getNumDynamicDims()
           << " dynamic extents (one per dynamic result extent), got "
           << static_cast<int64_t>(getOperation()->getNumOperands());
  return success();
}

LogicalResult GenerateOp::verifyRegions() {
  Region &region = getBody();
  if (region.empty() || !region.hasOneBlock())
    return emitOpError("expected a body of one block");
  Block &block = region.front();
  if (static_cast<int64_t>(block.getNumArguments()) != getType().getRank())
    return emitOpError("expected ")
           << getType().getRank() << " index arguments (one per dimension)";
  for (BlockArgument arg : block.getArguments())
    if (!arg.getType().isIndex())
      return emitOpError("expected block arguments of index type");
  // Establishes that the last operation is a yield before the next check reads its operand.
  if (block.empty() || !wexo::isa<YieldOp>(&block.back()))
    return emitOpError("expected the body to end with tensor.yield");
  if (block.back().getOperand(0).getType() != getType().getElementType())
    return emitOpError("expected the yielded value to be of the element type");
  return success();
}

// Static extents come from the type and dynamic ones from the operands, taken in turn, so no size
// computation is built.
LogicalResult
GenerateOp::reifyResultShapes(OpBuilder &b,
                              ReifiedRankedShapedTypeDims &shapes) {
  SmallVector<OpFoldResult> dims;
  unsigned next = 0;
  for (int64_t extent : getType().getShape()) {
    if (ShapedType::isDynamic(extent))
      dims.push_back(getOperand(next++));
    else
      dims.push_back(b.getIndexAttr(extent));
  }
  shapes.push_back(dims);
  return success();
}

//===----------------------------------------------------------------------===//
// CastOp / YieldOp
//===----------------------------------------------------------------------===//

void CastOp::build(OpBuilder &, OperationState &state, Type resultType,
                   Value source) {
  state.addOperands(source);
  state.addTypes(resultType);
}

// Compatible means that the two shapes could describe the same run-time tensor. Between 4x? and
// ?x8 a cast is allowed, because no dimension is static on both sides with different extents;
// between 4x? and 5x? it is not.
bool CastOp::areCastCompatible(TypeRange inputs, TypeRange outputs) {
  if (inputs.size() != 1 || outputs.size() != 1)
    return false;
  auto a = wexo::dyn_cast<TensorType>(inputs.front());
  auto b = wexo::dyn_cast<TensorType>(outputs.front());
  if (!a || !b || a.getElementType() != b.getElementType())
    return false;
  // An unranked side says nothing about the shape, so equal element types are enough.
  if (!a.hasRank() || !b.hasRank())
    return true;
  if (a.getRank() != b.getRank())
    return false;
  for (int64_t d = 0; d < a.getRank(); ++d)
    if (!a.isDynamicDim(d) && !b.isDynamicDim(d) &&
        a.getDimSize(d) != b.getDimSize(d))
      return false;
  return true;
}

// Drops a cast that changes nothing, and a pair of casts that ends at the type it started from,
// such as 4 to ? and back to 4.
OpFoldResult CastOp::fold(FoldAdaptor) {
  if (getSource().getType() == getType())
    return getSource();
  // cast(cast(x)) back to x's type, or to a type the first cast can reach
  // directly.
  if (auto producer = getSource().getDefiningOp<CastOp>()) {
    if (producer.getSource().getType() == getType())
      return producer.getSource();
  }
  return OpFoldResult();
}

void YieldOp::build(OpBuilder &, OperationState &state, Value value) {
  state.addOperands(value);
}

//===----------------------------------------------------------------------===//
// Cast helpers
//===----------------------------------------------------------------------===//

bool tensor::preservesStaticInformation(Type source, Type target) {
  auto s = wexo::dyn_cast<RankedTensorType>(source);
  auto t = wexo::dyn_cast<RankedTensorType>(target);
  // An unranked source has no static extents to lose.
  if (!s)
    return true;
  if (!t || s.getRank() != t.getRank())
    return false;
  // Only the static extents of the source matter. From ?x4 to 3x4 nothing is lost and the answer
  // is true; from 3x4 to ?x4 the extent 3 would be lost and the answer is false.
  for (int64_t d = 0; d < s.getRank(); ++d) {
    if (s.isDynamicDim(d))
      continue;
    if (t.isDynamicDim(d) || t.getDimSize(d) != s.getDimSize(d))
      return false;
  }
  return true;
}

// True when the cast's source is at least as static as its result, so a consumer that reads the
// source directly loses no shape knowledge. A cast from 4 to ? qualifies; one from ? to 4 does
// not.
bool tensor::canFoldIntoConsumerOp(CastOp castOp) {
  if (!castOp)
    return false;
  return preservesStaticInformation(castOp.getType(),
                                    castOp.getSource().getType());
}

// The mirror case, with the arguments swapped: the cast's result is at least as static as its
// source, so a producer could yield the result type itself. A null cast gives false in both
// helpers.
bool tensor::canFoldIntoProducerOp(CastOp castOp) {
  if (!castOp)
    return false;
  return preservesStaticInformation(castOp.getSource().getType(),
                                    castOp.getType());
}

// Rewires operands in place to bypass casts that only drop static extents. The result types of the
// op are left as they were, and success means that at least one operand changed.
LogicalResult tensor::foldTensorCast(Operation *op) {
  bool changed = false;
  for (OpOperand &operand : op->getOpOperands()) {
    auto cast = operand.get().getDefiningOp<CastOp>();
    if (cast && canFoldIntoConsumerOp(cast)) {
      operand.set(cast.getSource());
      changed = true;
    }
  }
  return success(changed);
}
