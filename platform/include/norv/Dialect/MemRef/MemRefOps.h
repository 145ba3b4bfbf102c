//===- MemRefOps.h - The ops of the memref dialect --------------*- C++ -*-===//
//
// Op classes of the "memref" dialect. Every op states its memory effects:
// alloc/alloca allocate their result, dealloc frees its operand, load and
// copy read, store and copy write; views (subview, view, cast, reshapes,
// assume_alignment) and dim have none. Mixed offsets, sizes and strides
// follow the conventions of the tensor slices.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/MemRef/MemRefDialect.h>
#include <norv/Dialect/Tensor/ReshapeOpsUtils.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/Interfaces/CastInterfaces.h>
#include <norv/Interfaces/SideEffectInterfaces.h>
#include <norv/Interfaces/ViewLikeInterface.h>
#include <norv/Support/Wexo.h>

#include <wexo/SmallBitVector.h>

#include <optional>

namespace norv {
class RewritePatternSet;
} // namespace norv

namespace norv::memref {

/// Shared code of alloc and alloca: operands are the dynamic sizes,
/// optional i64 attribute "alignment".
template <typename ConcreteOp>
class AllocLikeOp
    : public Op<ConcreteOp, OpTrait::OneTypedResult<MemRefType>::Impl,
                OpTrait::VariadicOperands, OpTrait::ZeroRegions,
                MemoryEffectOpInterface::Trait> {
public:
  using Op<ConcreteOp, OpTrait::OneTypedResult<MemRefType>::Impl,
           OpTrait::VariadicOperands, OpTrait::ZeroRegions,
           MemoryEffectOpInterface::Trait>::Op;
  static ArrayRef<StringRef> getAttributeNames() {
    static const StringRef names[] = {"alignment"};
    return names;
  }

  /// A buffer of `type` with its dynamic sizes and an optional alignment.
  static void build(OpBuilder &b, OperationState &state, MemRefType type,
                    ValueRange dynamicSizes = {},
                    IntegerAttr alignment = IntegerAttr());
  static void build(OpBuilder &b, OperationState &state, MemRefType type,
                    IntegerAttr alignment);

  OperandRange getDynamicSizes() { return this->getOperation()->getOperands(); }
  /// The alignment in bytes, if set.
  std::optional<uint64_t> getAlignment();
  SmallVector<OpFoldResult> getMixedSizes();

  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);
  LogicalResult verify();
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

/// A heap buffer.
class AllocOp : public AllocLikeOp<AllocOp> {
public:
  using AllocLikeOp::AllocLikeOp;
  static StringRef getOperationName() { return "memref.alloc"; }
};

/// A stack buffer, freed when the enclosing scope returns.
class AllocaOp : public AllocLikeOp<AllocaOp> {
public:
  using AllocLikeOp::AllocLikeOp;
  static StringRef getOperationName() { return "memref.alloca"; }
};

/// Frees a buffer made by alloc.
class DeallocOp
    : public Op<DeallocOp, OpTrait::ZeroResults, OpTrait::OneOperand,
                OpTrait::ZeroRegions, MemoryEffectOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "memref.dealloc"; }
  static void build(OpBuilder &b, OperationState &state, Value memref);
  Value getMemref() { return getOperand(); }
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);
  LogicalResult verify();
};

/// Copies all elements of `source` into `target` (same shape).
class CopyOp
    : public Op<CopyOp, OpTrait::ZeroResults, OpTrait::NOperands<2>::Impl,
                OpTrait::ZeroRegions, MemoryEffectOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "memref.copy"; }
  static void build(OpBuilder &b, OperationState &state, Value source,
                    Value target);
  Value getSource() { return getOperand(0); }
  Value getTarget() { return getOperand(1); }
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);
  LogicalResult verify();
};

/// Reads one element: operands (memref, indices...), optional bool
/// "nontemporal".
class LoadOp
    : public Op<LoadOp, OpTrait::OneResult, OpTrait::AtLeastNOperands<1>::Impl,
                OpTrait::ZeroRegions, MemoryEffectOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "memref.load"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, Value memref,
                    ValueRange indices = {}, bool nontemporal = false);
  Value getMemref() { return getOperand(0); }
  MemRefType getMemRefType();
  OperandRange getIndices() { return getOperands().drop_front(); }
  bool getNontemporal();
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);
  LogicalResult verify();
};

/// Writes one element: operands (value, memref, indices...), optional bool
/// "nontemporal".
class StoreOp
    : public Op<StoreOp, OpTrait::ZeroResults,
                OpTrait::AtLeastNOperands<2>::Impl, OpTrait::ZeroRegions,
                MemoryEffectOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "memref.store"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, Value value,
                    Value memref, ValueRange indices = {},
                    bool nontemporal = false);
  Value getValueToStore() { return getOperand(0); }
  Value getMemref() { return getOperand(1); }
  MemRefType getMemRefType();
  OperandRange getIndices() { return getOperands().drop_front(2); }
  bool getNontemporal();
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);
  LogicalResult verify();
};

/// The extent of dimension `index` of a memref: operands (source, index).
class DimOp : public Op<DimOp, OpTrait::OneResult, OpTrait::NOperands<2>::Impl,
                        OpTrait::ZeroRegions, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "memref.dim"; }
  static void build(OpBuilder &b, OperationState &state, Value source,
                    int64_t index);
  static void build(OpBuilder &b, OperationState &state, Value source,
                    Value index);
  Value getSource() { return getOperand(0); }
  Value getIndex() { return getOperand(1); }
  std::optional<int64_t> getConstantIndex();
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

/// A strided view of a part of `source`: operands (source, offsets, sizes,
/// strides). The result type has a strided layout and may drop unit dims.
class SubViewOp
    : public Op<SubViewOp, OpTrait::OneTypedResult<MemRefType>::Impl,
                OpTrait::AtLeastNOperands<1>::Impl,
                OpTrait::AttrSizedOperandSegments, OpTrait::ZeroRegions,
                OpTrait::Pure, OffsetSizeAndStrideOpInterface::Trait,
                ViewLikeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "memref.subview"; }
  static ArrayRef<StringRef> getAttributeNames();

  static void build(OpBuilder &b, OperationState &state, MemRefType resultType,
                    Value source, ArrayRef<OpFoldResult> offsets,
                    ArrayRef<OpFoldResult> sizes,
                    ArrayRef<OpFoldResult> strides,
                    ArrayRef<NamedAttribute> attrs = {});
  /// The result type is inferred (no rank reduction).
  static void build(OpBuilder &b, OperationState &state, Value source,
                    ArrayRef<OpFoldResult> offsets,
                    ArrayRef<OpFoldResult> sizes,
                    ArrayRef<OpFoldResult> strides,
                    ArrayRef<NamedAttribute> attrs = {});
  static void build(OpBuilder &b, OperationState &state, MemRefType resultType,
                    Value source, ValueRange offsets, ValueRange sizes,
                    ValueRange strides, ArrayRef<NamedAttribute> attrs = {});
  static void build(OpBuilder &b, OperationState &state, Value source,
                    ValueRange offsets, ValueRange sizes, ValueRange strides,
                    ArrayRef<NamedAttribute> attrs = {});
  static void build(OpBuilder &b, OperationState &state, Value source,
                    ArrayRef<Range> ranges,
                    ArrayRef<NamedAttribute> attrs = {});

  Value getSource() { return getOperation()->getOperand(0); }
  OpOperand &getSourceMutable() { return getOperation()->getOpOperand(0); }
  MemRefType getSourceType();
  Value getViewSource() { return getSource(); }

  OperandRange getOffsets() { return getODSOperands(1); }
  OperandRange getSizes() { return getODSOperands(2); }
  OperandRange getStrides() { return getODSOperands(3); }
  ArrayRef<int64_t> getStaticOffsets();
  ArrayRef<int64_t> getStaticSizes();
  ArrayRef<int64_t> getStaticStrides();
  SmallVector<OpFoldResult> getMixedOffsets();
  SmallVector<OpFoldResult> getMixedSizes();
  SmallVector<OpFoldResult> getMixedStrides();
  /// One Range per source dimension.
  SmallVector<Range> getOrCreateRanges(OpBuilder &b, Location loc);

  /// The dimensions of the subview that the result type drops.
  wexo::SmallBitVector getDroppedDims();

  /// The strided type of the subview: sizes as given; strides are the
  /// source strides times the subview strides and the offset the source
  /// offset plus the sum of offset * source stride, each dynamic when any
  /// part is. Keeps the memory space.
  static MemRefType inferResultType(MemRefType sourceType,
                                    ArrayRef<int64_t> staticOffsets,
                                    ArrayRef<int64_t> staticSizes,
                                    ArrayRef<int64_t> staticStrides);
  static MemRefType inferResultType(MemRefType sourceType,
                                    ArrayRef<OpFoldResult> offsets,
                                    ArrayRef<OpFoldResult> sizes,
                                    ArrayRef<OpFoldResult> strides);
  /// The inferred type reduced to `resultShape` by dropping unit dims (and
  /// their strides).
  static MemRefType inferRankReducedResultType(ArrayRef<int64_t> resultShape,
                                               MemRefType sourceType,
                                               ArrayRef<OpFoldResult> offsets,
                                               ArrayRef<OpFoldResult> sizes,
                                               ArrayRef<OpFoldResult> strides);

  /// A value of shape `targetShape` viewing all of `value`: `value` itself
  /// when the shapes agree, else a rank-reducing subview.
  static FailureOr<Value> rankReduceIfNeeded(OpBuilder &b, Location loc,
                                             Value value,
                                             ArrayRef<int64_t> targetShape);

  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

/// A typed view of a 1-D i8 buffer: operands (source, byte_shift, sizes...).
class ViewOp
    : public Op<ViewOp, OpTrait::OneTypedResult<MemRefType>::Impl,
                OpTrait::AtLeastNOperands<2>::Impl, OpTrait::ZeroRegions,
                OpTrait::Pure, ViewLikeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "memref.view"; }
  static void build(OpBuilder &b, OperationState &state, MemRefType resultType,
                    Value source, Value byteShift, ValueRange sizes);
  Value getSource() { return getOperand(0); }
  Value getByteShift() { return getOperand(1); }
  OperandRange getSizes() { return getOperands().drop_front(2); }
  Value getViewSource() { return getSource(); }
  SmallVector<OpFoldResult> getMixedSizes();
  LogicalResult verify();
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

/// Converts between compatible memref types (same element type and memory
/// space, agreeing static extents, strides and offset).
class CastOp : public Op<CastOp, OpTrait::OneResult, OpTrait::OneOperand,
                         OpTrait::ZeroRegions, OpTrait::Pure,
                         CastOpInterface::Trait, ViewLikeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "memref.cast"; }
  static void build(OpBuilder &b, OperationState &state, Type resultType,
                    Value source);
  Value getSource() { return getOperand(); }
  Value getViewSource() { return getSource(); }
  static bool areCastCompatible(TypeRange inputs, TypeRange outputs);
  /// True when a cast feeding a consumer may be folded into it (it only
  /// erases static information).
  static bool canFoldIntoConsumerOp(CastOp castOp);
  OpFoldResult fold(FoldAdaptor adaptor);
};

/// Merges groups of contiguous dimensions: operand src, "reassociation".
class CollapseShapeOp
    : public Op<CollapseShapeOp, OpTrait::OneTypedResult<MemRefType>::Impl,
                OpTrait::OneOperand, OpTrait::ZeroRegions, OpTrait::Pure,
                ViewLikeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "memref.collapse_shape"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, Type resultType,
                    Value src, ArrayRef<ReassociationIndices> reassociation,
                    ArrayRef<NamedAttribute> attrs = {});
  /// The result type is inferred (`computeCollapsedType`).
  static void build(OpBuilder &b, OperationState &state, Value src,
                    ArrayRef<ReassociationIndices> reassociation,
                    ArrayRef<NamedAttribute> attrs = {});
  Value getSrc() { return getOperand(); }
  MemRefType getSrcType();
  MemRefType getResultType() { return getType(); }
  Value getViewSource() { return getSrc(); }
  ArrayAttr getReassociation();
  SmallVector<ReassociationIndices> getReassociationIndices();
  SmallVector<AffineMap, 4> getReassociationMaps();

  /// True when each group of `srcType` is contiguous in memory (so the
  /// collapse is a view): within a group, the stride of each dim equals the
  /// stride of the next times its extent. Unit dims are ignored; with
  /// `strict`, dynamic strides or extents make the answer false.
  static bool isGuaranteedCollapsible(MemRefType srcType,
                                      ArrayRef<ReassociationIndices> reassoc);
  /// The collapsed type (identity layout for an identity source, else the
  /// strided layout of the innermost stride of each group). Keeps the
  /// memory space.
  static MemRefType
  computeCollapsedType(MemRefType srcType,
                       ArrayRef<ReassociationIndices> reassoc);

  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
};

/// Splits dimensions into groups: operands (src, dynamic output sizes),
/// "reassociation", "static_output_shape".
class ExpandShapeOp
    : public Op<ExpandShapeOp, OpTrait::OneTypedResult<MemRefType>::Impl,
                OpTrait::AtLeastNOperands<1>::Impl, OpTrait::ZeroRegions,
                OpTrait::Pure, ViewLikeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "memref.expand_shape"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, Type resultType,
                    Value src, ArrayRef<ReassociationIndices> reassociation,
                    ArrayRef<OpFoldResult> outputShape);
  /// Dynamic output sizes are computed from the source.
  static void build(OpBuilder &b, OperationState &state, Type resultType,
                    Value src, ArrayRef<ReassociationIndices> reassociation);
  Value getSrc() { return getOperand(0); }
  MemRefType getSrcType();
  MemRefType getResultType() { return getType(); }
  Value getViewSource() { return getSrc(); }
  OperandRange getOutputShape() { return getOperands().drop_front(); }
  ArrayRef<int64_t> getStaticOutputShape();
  SmallVector<OpFoldResult> getMixedOutputShape();
  ArrayAttr getReassociation();
  SmallVector<ReassociationIndices> getReassociationIndices();
  SmallVector<AffineMap, 4> getReassociationMaps();

  /// The expanded type of `srcType` with `resultShape` (identity layout for
  /// an identity source, else the split strides); fails for non-strided
  /// sources.
  static FailureOr<MemRefType>
  computeExpandedType(MemRefType srcType, ArrayRef<int64_t> resultShape,
                      ArrayRef<ReassociationIndices> reassociation);

  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
};

/// Asserts that the buffer is aligned to "alignment" bytes; the result is
/// the same buffer.
class AssumeAlignmentOp
    : public Op<AssumeAlignmentOp, OpTrait::OneTypedResult<MemRefType>::Impl,
                OpTrait::OneOperand, OpTrait::ZeroRegions,
                OpTrait::NoMemoryEffect, ViewLikeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "memref.assume_alignment"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, Value memref,
                    int32_t alignment);
  Value getMemref() { return getOperand(); }
  Value getViewSource() { return getMemref(); }
  int32_t getAlignment();
  LogicalResult verify();
};

} // namespace norv::memref
