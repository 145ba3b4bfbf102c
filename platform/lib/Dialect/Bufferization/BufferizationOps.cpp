//===- BufferizationOps.cpp - The bufferization dialect and its ops -------===//
//
// to_tensor, to_buffer, alloc_tensor and materialize_in_destination, the
// dialect that registers them, and the memref types of tensors.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Bufferization/BufferizationDialect.h>
#include <norv/Dialect/Bufferization/BufferizationOps.h>
#include <norv/Dialect/MemRef/MemRefDialect.h>
#include <norv/Dialect/Tensor/TensorDialect.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/NorvContext.h>

using namespace norv;
using namespace norv::bufferization;
using MemoryEffects::Effect;
using MemoryEffects::EffectInstance;

//===----------------------------------------------------------------------===//
// Dialect and type helpers
//===----------------------------------------------------------------------===//

BufferizationDialect::BufferizationDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context,
              wexo::TypeID::get<BufferizationDialect>()) {
  // The ops connect tensors and buffers and create dims of both.
  context->loadDialect<tensor::TensorDialect>();
  context->loadDialect<memref::MemRefDialect>();
  // An op class has to be listed here to be registered with the dialect, so a new op needs an
  // entry.
  addOperations<AllocTensorOp, MaterializeInDestinationOp, ToBufferOp,
                ToTensorOp>();
}

BufferizationDialect::~BufferizationDialect() = default;

BaseMemRefType
bufferization::getMemRefTypeWithStaticIdentityLayout(TensorType tensorType,
                                                     Attribute memorySpace) {
  // The null layout attribute stands for the identity layout: a 4x? tensor of f32 gives a plain
  // 4x? memref of f32. An unranked memref has no layout to choose, so only the element type and
  // memory space carry over.
  if (auto ranked = wexo::dyn_cast<RankedTensorType>(Type(tensorType)))
    return MemRefType::get(ranked.getShape(), ranked.getElementType(),
                           Attribute(), memorySpace);
  return UnrankedMemRefType::get(tensorType.getElementType(), memorySpace);
}

BaseMemRefType
bufferization::getMemRefTypeWithFullyDynamicLayout(TensorType tensorType,
                                                   Attribute memorySpace) {
  auto ranked = wexo::dyn_cast<RankedTensorType>(Type(tensorType));
  if (!ranked)
    return UnrankedMemRefType::get(tensorType.getElementType(), memorySpace);
  // One unknown stride per dimension, and an unknown offset below, so the type fits any strided
  // view of the shape. A 4x8 tensor keeps its extents 4 and 8 but gets strides [?, ?] and offset
  // ?.
  SmallVector<int64_t> strides(static_cast<size_t>(ranked.getRank()),
                               ShapedType::kDynamic);
  auto layout = StridedLayoutAttr::get(tensorType.getContext(),
                                       ShapedType::kDynamic, strides);
  return MemRefType::get(ranked.getShape(), ranked.getElementType(), layout,
                         memorySpace);
}

namespace {
// Only the presence of the attribute counts; its value is not looked at.
bool hasUnit(Operation *op, StringRef name) { return op->hasAttr(name); }
void setUnit(Operation *op, StringRef name, bool value) {
  // False is expressed as a null attribute rather than a stored false, because hasUnit would take
  // any stored attribute as true.
  op->setAttr(name,
              value ? Attribute(UnitAttr::get(op->getContext())) : Attribute());
}

/// True when a memref of `memrefType` can hold a tensor of `tensorType`.
bool shapesMatch(Type tensorType, Type memrefType) {
  auto t = wexo::dyn_cast<TensorType>(tensorType);
  auto m = wexo::dyn_cast<BaseMemRefType>(memrefType);
  // The casts give null for other types, so a wrong kind of operand is a mismatch and not a crash.
  // Layout and memory space are left out of the comparison.
  if (!t || !m || t.getElementType() != m.getElementType())
    return false;
  // Two unranked types match, but a ranked and an unranked one do not.
  if (!t.hasRank() || !m.hasRank())
    return t.hasRank() == m.hasRank();
  // Extents are compared as stored, so a dynamic extent matches only another dynamic one: 4x? fits
  // 4x?, not 4x8.
  return t.getShape().equals(m.getShape());
}
} // namespace

//===----------------------------------------------------------------------===//
// ToTensorOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ToTensorOp::getAttributeNames() {
  // Static storage, because the returned ArrayRef only points at the array. The names must stay
  // the same as the strings used in build and in the accessors.
  static const StringRef names[] = {"restrict", "writable"};
  return names;
}

void ToTensorOp::build(OpBuilder &b, OperationState &state, Type tensorType,
                       Value memref, bool restrict, bool writable) {
  state.addOperands(memref);
  // A flag is stored only when true; its absence is how the getters read false.
  if (restrict)
    state.addAttribute("restrict", b.getUnitAttr());
  if (writable)
    state.addAttribute("writable", b.getUnitAttr());
  state.addTypes(tensorType);
}

// Derives the tensor type from the memref, keeping shape and element type and dropping layout and
// memory space. The outcome meets the check in verify by construction.
void ToTensorOp::build(OpBuilder &b, OperationState &state, Value memref,
                       bool restrict, bool writable) {
  auto type = wexo::cast<BaseMemRefType>(memref.getType());
  Type tensorType =
      type.hasRank()
          ? Type(RankedTensorType::get(type.getShape(), type.getElementType()))
          : Type(UnrankedTensorType::get(type.getElementType()));
  build(b, state, tensorType, memref, restrict, writable);
}

bool ToTensorOp::getRestrict() { return hasUnit(*this, "restrict"); }
void ToTensorOp::setRestrict(bool value) { setUnit(*this, "restrict", value); }
bool ToTensorOp::getWritable() { return hasUnit(*this, "writable"); }
void ToTensorOp::setWritable(bool value) { setUnit(*this, "writable", value); }

void ToTensorOp::getEffects(SmallVectorImpl<EffectInstance> &effects) {
  // Reported as a read of the memref, so that the op is not treated as free to move across writes
  // to the same buffer.
  effects.push_back(EffectInstance(Effect::Read, getMemref()));
}

LogicalResult ToTensorOp::verify() {
  // shapesMatch takes the tensor type first. Here that is the result, while in ToBufferOp it is
  // the operand.
  if (!shapesMatch(getType(), getMemref().getType()))
    return emitOpError("expected a memref of the tensor's shape and element "
                       "type");
  return success();
}

//===----------------------------------------------------------------------===//
// ToBufferOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ToBufferOp::getAttributeNames() {
  static const StringRef names[] = {"read_only"};
  return names;
}

void ToBufferOp::build(OpBuilder &b, OperationState &state, Type memrefType,
                       Value tensor, bool readOnly) {
  state.addOperands(tensor);
  // As in ToTensorOp, the attribute is left out when false, which getReadOnly reads as false.
  if (readOnly)
    state.addAttribute("read_only", b.getUnitAttr());
  state.addTypes(memrefType);
}

bool ToBufferOp::getReadOnly() { return hasUnit(*this, "read_only"); }
void ToBufferOp::setReadOnly(bool value) { setUnit(*this, "read_only", value); }

void ToBufferOp::getEffects(SmallVectorImpl<EffectInstance> &) {
  // Getting the buffer of a tensor touches no memory by itself.
}

LogicalResult ToBufferOp::verify() {
  if (!shapesMatch(getTensor().getType(), getType()))
    return emitOpError("expected a memref of the tensor's shape and element "
                       "type");
  return success();
}

//===----------------------------------------------------------------------===//
// AllocTensorOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> AllocTensorOp::getAttributeNames() {
  // operandSegmentSizes is listed beside the optional memory space because the op stores its
  // operand split as an attribute.
  static const StringRef names[] = {"memory_space", "operandSegmentSizes"};
  return names;
}

void AllocTensorOp::build(OpBuilder &b, OperationState &state,
                          RankedTensorType type, ValueRange dynamicSizes,
                          Value copy, Attribute memorySpace) {
  // The sizes must come before the copy: the segments are counted in this order, and getCopy reads
  // the second one.
  state.addOperands(dynamicSizes);
  if (copy)
    state.addOperands(copy);
  // Records how the flat operand list divides into sizes and copy. Two sizes without a copy give
  // {2, 0}; a copy alone gives {0, 1}. Code that changes the operands has to keep these counts in
  // step.
  state.addAttribute(
      "operandSegmentSizes",
      b.getDenseI32ArrayAttr(
          {static_cast<int32_t>(dynamicSizes.size()), copy ? 1 : 0}));
  if (memorySpace)
    state.addAttribute("memory_space", memorySpace);
  state.addTypes(type);
}

Value AllocTensorOp::getCopy() {
  OperandRange copy = getODSOperands(1);
  // The segment is empty when no copy was given, and front must not be called then; callers test
  // for the null Value.
  return copy.empty() ? Value() : copy.front();
}

Attribute AllocTensorOp::getMemorySpace() {
  return getOperation()->getAttr("memory_space");
}

// idx is a position in the full shape, not in the list of sizes. With a copy a new dim op is
// created at the builder's insertion point; without one an existing operand is returned.
Value AllocTensorOp::getDynamicSize(OpBuilder &b, unsigned idx) {
  if (Value copy = getCopy())
    return b.create<tensor::DimOp>(getLoc(), copy, static_cast<int64_t>(idx))
        .getResult();
  // Translates the position: in a ?x4x? tensor, dimension 2 is the second dynamic one and so reads
  // size operand 1. The dimension asked for must be dynamic.
  return getDynamicSizes()[getType().getDynamicDimIndex(idx)];
}

void AllocTensorOp::getEffects(SmallVectorImpl<EffectInstance> &effects) {
  effects.push_back(EffectInstance(Effect::Allocate, getResult()));
  // The contents of the copy end up in the new tensor, so it counts as read; without a copy only
  // the allocation is reported.
  if (Value copy = getCopy())
    effects.push_back(EffectInstance(Effect::Read, copy));
}

LogicalResult AllocTensorOp::verify() {
  RankedTensorType type = getType();
  // A copy already determines every extent, so sizes next to it are rejected and the types must be
  // equal. Returning here skips the count check, which would fail for a copy with dynamic extents.
  if (Value copy = getCopy()) {
    if (!getDynamicSizes().empty())
      return emitOpError("expected no dynamic sizes with a copy operand");
    if (copy.getType() != Type(type))
      return emitOpError("expected the copy operand to be of the result type");
    return success();
  }
  // Without a copy each dynamic extent needs its own size, so a ?x4x? result takes exactly two.
  // getDynamicSize relies on this when it indexes the sizes.
  if (static_cast<int64_t>(getDynamicSizes().size()) !=
      type.getNumDynamicDims())
    return emitOpError("expected ")
           << type.getNumDynamicDims()
           << " dynamic sizes (one per dynamic extent), got "
           << static_cast<int64_t>(getDynamicSizes().size());
  return success();
}

LogicalResult
AllocTensorOp::reifyResultShapes(OpBuilder &b,
                                 ReifiedRankedShapedTypeDims &shapes) {
  SmallVector<OpFoldResult> dims;
  // Static extents become index attributes and dynamic ones values, so a 4x? tensor with size %n
  // gives [4, %n]. With a copy this creates one dim op per dynamic extent.
  for (int64_t d = 0; d < getType().getRank(); ++d) {
    if (!getType().isDynamicDim(d))
      dims.push_back(b.getIndexAttr(getType().getDimSize(d)));
    else
      dims.push_back(getDynamicSize(b, static_cast<unsigned>(d)));
  }
  // The outer list has one entry per result, and this op has a single result.
  shapes.push_back(dims);
  return success();
}

//===----------------------------------------------------------------------===//
// MaterializeInDestinationOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> MaterializeInDestinationOp::getAttributeNames() {
  static const StringRef names[] = {"restrict", "writable"};
  return names;
}

void MaterializeInDestinationOp::build(OpBuilder &b, OperationState &state,
                                       Value source, Value dest, bool restrict,
                                       bool writable) {
  state.addOperands({source, dest});
  // A tensor destination yields a new tensor of the same type. A buffer is written in place, so
  // the op then has no result.
  if (wexo::isa<TensorType>(dest.getType()))
    state.addTypes(dest.getType());
  if (restrict)
    state.addAttribute("restrict", b.getUnitAttr());
  if (writable)
    state.addAttribute("writable", b.getUnitAttr());
}

Value MaterializeInDestinationOp::getResult() {
  // Null for a buffer destination, so callers have to test it before use.
  return getOperation()->getNumResults() ? Value(getOperation()->getResult(0))
                                         : Value();
}

bool MaterializeInDestinationOp::getRestrict() {
  return hasUnit(*this, "restrict");
}
void MaterializeInDestinationOp::setRestrict(bool value) {
  setUnit(*this, "restrict", value);
}
bool MaterializeInDestinationOp::getWritable() {
  return hasUnit(*this, "writable");
}
void MaterializeInDestinationOp::setWritable(bool value) {
  setUnit(*this, "writable", value);
}

void MaterializeInDestinationOp::getEffects(
    SmallVectorImpl<EffectInstance> &effects) {
  // Only a buffer is written to. With a tensor destination the outcome is the result value, and no
  // effect is reported.
  if (wexo::isa<BaseMemRefType>(getDest().getType()))
    effects.push_back(EffectInstance(Effect::Write, getDest()));
}

LogicalResult MaterializeInDestinationOp::verify() {
  auto sourceType = wexo::dyn_cast<TensorType>(getSource().getType());
  if (!sourceType)
    return emitOpError("expected a tensor source");
  Type destType = getDest().getType();
  bool destIsTensor = wexo::isa<TensorType>(destType);
  // Has to precede the cast to ShapedType further down, which accepts no other kind of type.
  if (!destIsTensor && !wexo::isa<BaseMemRefType>(destType))
    return emitOpError("expected a tensor or memref destination");
  // Both mismatches are caught by one comparison: a tensor destination without a result and a
  // buffer destination with one. The next check can then read result 0.
  if (destIsTensor != (getOperation()->getNumResults() == 1))
    return emitOpError("expected one result exactly when the destination is "
                       "a tensor");
  if (destIsTensor && getOperation()->getResult(0).getType() != destType)
    return emitOpError("expected the result type to be the destination type");
  auto dest = wexo::cast<ShapedType>(destType);
  if (dest.getElementType() != sourceType.getElementType())
    return emitOpError("expected source and destination of one element type");
  // If either side is unranked there are no extents to compare, and the shapes are accepted.
  if (sourceType.hasRank() && dest.hasRank()) {
    if (sourceType.getRank() != dest.getRank())
      return emitOpError("expected source and destination of one rank");
    // Looser than shapesMatch: only pairs of static extents are compared, so 4 against ? passes
    // while 4 against 5 fails.
    for (int64_t d = 0; d < dest.getRank(); ++d)
      if (!sourceType.isDynamicDim(d) && !dest.isDynamicDim(d) &&
          sourceType.getDimSize(d) != dest.getDimSize(d))
        return emitOpError("expected source and destination of one shape");
  }
  // Both flags describe a buffer, so they are refused on a tensor destination.
  if (destIsTensor && (getRestrict() || getWritable()))
    return emitOpError("'restrict' and 'writable' apply to buffer "
                       "destinations only");
  return success();
}
