//===- BufferizationOps.h - The ops of the bufferization dialect -*- C++ -*-=//
//
// Op classes of the "bufferization" dialect and the memref types a tensor
// type bufferizes to.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Bufferization/BufferizationDialect.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/OpDefinition.h>
#include <norv/Interfaces/InferTypeOpInterface.h>
#include <norv/Interfaces/SideEffectInterfaces.h>
#include <norv/Support/Wexo.h>

namespace norv::bufferization {

/// The memref type of `tensorType` with the identity layout (a ranked
/// tensor) or an unranked memref, in `memorySpace`.
BaseMemRefType
getMemRefTypeWithStaticIdentityLayout(TensorType tensorType,
                                      Attribute memorySpace = {});
/// The memref type of `tensorType` with a fully dynamic strided layout
/// (dynamic offset and strides), or an unranked memref, in `memorySpace`.
BaseMemRefType getMemRefTypeWithFullyDynamicLayout(TensorType tensorType,
                                                   Attribute memorySpace = {});

/// A tensor whose contents are the buffer `memref`: optional unit
/// attributes "restrict" (no other to_tensor of this buffer) and "writable".
class ToTensorOp
    : public Op<ToTensorOp, OpTrait::OneTypedResult<TensorType>::Impl,
                OpTrait::OneOperand, OpTrait::ZeroRegions,
                MemoryEffectOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "bufferization.to_tensor"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, Type tensorType,
                    Value memref, bool restrict = false, bool writable = false);
  /// The tensor type is that of the memref.
  static void build(OpBuilder &b, OperationState &state, Value memref,
                    bool restrict = false, bool writable = false);
  Value getBuffer() { return getOperand(); }
  Value getMemref() { return getOperand(); }
  bool getRestrict();
  void setRestrict(bool value);
  bool getWritable();
  void setWritable(bool value);
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);
  LogicalResult verify();
};

/// The buffer of a tensor: optional unit attribute "read_only".
class ToBufferOp
    : public Op<ToBufferOp, OpTrait::OneTypedResult<BaseMemRefType>::Impl,
                OpTrait::OneOperand, OpTrait::ZeroRegions,
                MemoryEffectOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "bufferization.to_buffer"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, Type memrefType,
                    Value tensor, bool readOnly = false);
  Value getTensor() { return getOperand(); }
  bool getReadOnly();
  void setReadOnly(bool value);
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);
  LogicalResult verify();
};

/// A new tensor that bufferizes to a new allocation: operands (dynamic
/// sizes, optional copy), attributes "operandSegmentSizes" and optional
/// "memory_space". With a copy, the contents are those of the copy.
class AllocTensorOp
    : public Op<AllocTensorOp, OpTrait::OneTypedResult<RankedTensorType>::Impl,
                OpTrait::VariadicOperands, OpTrait::AttrSizedOperandSegments,
                OpTrait::ZeroRegions, MemoryEffectOpInterface::Trait,
                ReifyRankedShapedTypeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "bufferization.alloc_tensor"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, RankedTensorType type,
                    ValueRange dynamicSizes, Value copy = Value(),
                    Attribute memorySpace = {});
  OperandRange getDynamicSizes() { return getODSOperands(0); }
  /// The tensor whose contents are copied, or null.
  Value getCopy();
  Attribute getMemorySpace();
  /// The value of dynamic dimension `idx` of the result.
  Value getDynamicSize(OpBuilder &b, unsigned idx);
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);
  LogicalResult verify();
  LogicalResult reifyResultShapes(OpBuilder &b,
                                  ReifiedRankedShapedTypeDims &shapes);
};

/// Stores `source` into `dest` (a tensor, giving a tensor result, or a
/// buffer, giving none): optional unit attributes "restrict" and
/// "writable".
class MaterializeInDestinationOp
    : public Op<MaterializeInDestinationOp, OpTrait::VariadicResults,
                OpTrait::NOperands<2>::Impl, OpTrait::ZeroRegions,
                MemoryEffectOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() {
    return "bufferization.materialize_in_destination";
  }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, Value source,
                    Value dest, bool restrict = false, bool writable = false);
  Value getSource() { return getOperand(0); }
  Value getDest() { return getOperand(1); }
  /// The tensor result, or null for a buffer destination.
  Value getResult();
  bool getRestrict();
  void setRestrict(bool value);
  bool getWritable();
  void setWritable(bool value);
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);
  LogicalResult verify();
};

} // namespace norv::bufferization
