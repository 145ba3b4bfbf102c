//===- TensorOps.h - The ops of the tensor dialect --------------*- C++ -*-===//
//
// Op classes of the "tensor" dialect. Mixed offsets, sizes and strides are
// kept as a static list (DenseI64ArrayAttr, `ShapedType::kDynamic` marking a
// dynamic entry) plus one operand per dynamic entry; builders take them as
// `OpFoldResult` lists whose constant entries may be i64 or index
// attributes. Ops are written in the generic text form.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/SCF/ParallelCombiningOpInterface.h>
#include <norv/Dialect/Tensor/ReshapeOpsUtils.h>
#include <norv/Dialect/Tensor/TensorDialect.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/Interfaces/CastInterfaces.h>
#include <norv/Interfaces/DestinationStyleOpInterface.h>
#include <norv/Interfaces/InferTypeOpInterface.h>
#include <norv/Interfaces/SideEffectInterfaces.h>
#include <norv/Interfaces/ViewLikeInterface.h>
#include <norv/Support/Wexo.h>

#include <wexo/FunctionRef.h>
#include <wexo/SmallBitVector.h>

#include <optional>

namespace norv {
class RewritePatternSet;
} // namespace norv

namespace norv::tensor {

class GenerateOp;
class PadOp;

/// Builds the body of a region: builder at the body's end, location, block
/// arguments.
using BodyBuilderFn =
    wexo::function_ref<void(OpBuilder &, Location, ValueRange)>;

//===----------------------------------------------------------------------===//
// tensor.empty
//===----------------------------------------------------------------------===//

/// A tensor of unspecified contents: `tensor.empty(dynamic sizes)`.
class EmptyOp
    : public Op<EmptyOp, OpTrait::OneTypedResult<RankedTensorType>::Impl,
                OpTrait::VariadicOperands, OpTrait::ZeroRegions, OpTrait::Pure,
                ReifyRankedShapedTypeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "tensor.empty"; }

  /// A tensor of `staticShape` (with kDynamic entries) whose dynamic extents
  /// are `dynamicSizes`, in order.
  static void build(OpBuilder &b, OperationState &state,
                    ArrayRef<int64_t> staticShape, Type elementType,
                    ValueRange dynamicSizes, Attribute encoding = {});
  /// A static tensor.
  static void build(OpBuilder &b, OperationState &state,
                    ArrayRef<int64_t> staticShape, Type elementType,
                    Attribute encoding = {});
  /// A tensor of mixed sizes: constants become static extents.
  static void build(OpBuilder &b, OperationState &state,
                    ArrayRef<OpFoldResult> sizes, Type elementType,
                    Attribute encoding = {});
  /// A tensor of type `resultType` with its dynamic extents.
  static void build(OpBuilder &b, OperationState &state, Type resultType,
                    ValueRange dynamicSizes);

  OperandRange getDynamicSizes() { return getOperation()->getOperands(); }
  /// The value of dynamic dimension `idx` of the result.
  Value getDynamicSize(unsigned idx);
  /// One entry per dimension: static extents as index attributes.
  SmallVector<OpFoldResult> getMixedSizes();

  LogicalResult verify();
  LogicalResult reifyResultShapes(OpBuilder &b,
                                  ReifiedRankedShapedTypeDims &shapes);
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

//===----------------------------------------------------------------------===//
// tensor.extract_slice
//===----------------------------------------------------------------------===//

/// Reads a strided slice of `source`: operands (source, offsets, sizes,
/// strides). The result may drop unit dimensions of the slice.
class ExtractSliceOp
    : public Op<ExtractSliceOp, OpTrait::OneTypedResult<RankedTensorType>::Impl,
                OpTrait::AtLeastNOperands<1>::Impl,
                OpTrait::AttrSizedOperandSegments, OpTrait::ZeroRegions,
                OpTrait::Pure, OffsetSizeAndStrideOpInterface::Trait,
                ReifyRankedShapedTypeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "tensor.extract_slice"; }
  static ArrayRef<StringRef> getAttributeNames();

  /// A slice of explicit (possibly rank-reduced) type.
  static void build(OpBuilder &b, OperationState &state,
                    RankedTensorType resultType, Value source,
                    ArrayRef<OpFoldResult> offsets,
                    ArrayRef<OpFoldResult> sizes,
                    ArrayRef<OpFoldResult> strides,
                    ArrayRef<NamedAttribute> attrs = {});
  /// A slice whose type is inferred (not rank-reduced).
  static void build(OpBuilder &b, OperationState &state, Value source,
                    ArrayRef<OpFoldResult> offsets,
                    ArrayRef<OpFoldResult> sizes,
                    ArrayRef<OpFoldResult> strides,
                    ArrayRef<NamedAttribute> attrs = {});
  /// Dynamic offsets, sizes and strides.
  static void build(OpBuilder &b, OperationState &state,
                    RankedTensorType resultType, Value source,
                    ValueRange offsets, ValueRange sizes, ValueRange strides,
                    ArrayRef<NamedAttribute> attrs = {});
  static void build(OpBuilder &b, OperationState &state, Value source,
                    ValueRange offsets, ValueRange sizes, ValueRange strides,
                    ArrayRef<NamedAttribute> attrs = {});
  /// One Range per dimension.
  static void build(OpBuilder &b, OperationState &state,
                    RankedTensorType resultType, Value source,
                    ArrayRef<Range> ranges,
                    ArrayRef<NamedAttribute> attrs = {});
  static void build(OpBuilder &b, OperationState &state, Value source,
                    ArrayRef<Range> ranges,
                    ArrayRef<NamedAttribute> attrs = {});
  /// Offsets 0 and strides 1 (an explicit type when `resultType` is set).
  static void build(OpBuilder &b, OperationState &state,
                    RankedTensorType resultType, Value source,
                    ArrayRef<OpFoldResult> sizes);
  /// Offsets 0 and strides 1, the type inferred.
  static void build(OpBuilder &b, OperationState &state, Value source,
                    ArrayRef<OpFoldResult> sizes);

  Value getSource() { return getOperation()->getOperand(0); }
  OpOperand &getSourceMutable() { return getOperation()->getOpOperand(0); }
  RankedTensorType getSourceType();
  RankedTensorType getResultType() { return getType(); }
  int64_t getSourceRank() { return getSourceType().getRank(); }
  int64_t getResultRank() { return getType().getRank(); }

  OperandRange getOffsets() { return getODSOperands(1); }
  OperandRange getSizes() { return getODSOperands(2); }
  OperandRange getStrides() { return getODSOperands(3); }
  ArrayRef<int64_t> getStaticOffsets();
  ArrayRef<int64_t> getStaticSizes();
  ArrayRef<int64_t> getStaticStrides();
  SmallVector<OpFoldResult> getMixedOffsets();
  SmallVector<OpFoldResult> getMixedSizes();
  SmallVector<OpFoldResult> getMixedStrides();

  /// The slice dimensions the result type drops.
  wexo::SmallBitVector getDroppedDims();
  /// True when every stride is the constant 1.
  bool hasUnitStride();
  /// True when every offset is the constant 0.
  bool hasZeroOffset();

  /// The type of the slice of `sourceType` with `staticSizes` (no rank
  /// reduction; keeps the encoding).
  static RankedTensorType inferResultType(RankedTensorType sourceType,
                                          ArrayRef<int64_t> staticOffsets,
                                          ArrayRef<int64_t> staticSizes,
                                          ArrayRef<int64_t> staticStrides);
  static RankedTensorType inferResultType(RankedTensorType sourceType,
                                          ArrayRef<OpFoldResult> offsets,
                                          ArrayRef<OpFoldResult> sizes,
                                          ArrayRef<OpFoldResult> strides);
  /// The inferred type with static unit dimensions dropped, outermost first,
  /// until the rank is `desiredResultRank` (when it can be reached).
  static RankedTensorType inferCanonicalRankReducedResultType(
      unsigned desiredResultRank, RankedTensorType sourceType,
      ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
      ArrayRef<OpFoldResult> strides);
  static RankedTensorType
  inferCanonicalRankReducedResultType(unsigned desiredResultRank,
                                      RankedTensorType sourceType,
                                      ArrayRef<OpFoldResult> sizes);

  /// A value of shape `targetShape` that views all of `value`: `value`
  /// itself when the shapes agree, else a full rank-reducing slice. Fails
  /// when `targetShape` is not `value`'s shape with unit dims dropped.
  static FailureOr<Value> rankReduceIfNeeded(OpBuilder &b, Location loc,
                                             Value value,
                                             ArrayRef<int64_t> targetShape);

  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  LogicalResult reifyResultShapes(OpBuilder &b,
                                  ReifiedRankedShapedTypeDims &shapes);
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

//===----------------------------------------------------------------------===//
// tensor.insert_slice
//===----------------------------------------------------------------------===//

/// Writes `source` into a strided slice of `dest`: operands (source, dest,
/// offsets, sizes, strides); the result is the updated dest. The source may
/// lack unit dimensions of the slice.
class InsertSliceOp
    : public Op<InsertSliceOp, OpTrait::OneTypedResult<RankedTensorType>::Impl,
                OpTrait::AtLeastNOperands<2>::Impl,
                OpTrait::AttrSizedOperandSegments, OpTrait::ZeroRegions,
                OpTrait::Pure, OffsetSizeAndStrideOpInterface::Trait,
                DestinationStyleOpInterface::Trait,
                ReifyRankedShapedTypeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "tensor.insert_slice"; }
  static ArrayRef<StringRef> getAttributeNames();

  static void build(OpBuilder &b, OperationState &state, Value source,
                    Value dest, ArrayRef<OpFoldResult> offsets,
                    ArrayRef<OpFoldResult> sizes,
                    ArrayRef<OpFoldResult> strides,
                    ArrayRef<NamedAttribute> attrs = {});
  static void build(OpBuilder &b, OperationState &state, Value source,
                    Value dest, ValueRange offsets, ValueRange sizes,
                    ValueRange strides, ArrayRef<NamedAttribute> attrs = {});
  static void build(OpBuilder &b, OperationState &state, Value source,
                    Value dest, ArrayRef<Range> ranges,
                    ArrayRef<NamedAttribute> attrs = {});
  /// Offsets 0 and strides 1.
  static void build(OpBuilder &b, OperationState &state, Value source,
                    Value dest, ArrayRef<OpFoldResult> sizes);

  Value getSource() { return getOperation()->getOperand(0); }
  Value getDest() { return getOperation()->getOperand(1); }
  OpOperand &getSourceMutable() { return getOperation()->getOpOperand(0); }
  OpOperand &getDestMutable() { return getOperation()->getOpOperand(1); }
  RankedTensorType getSourceType();
  RankedTensorType getDestType();
  RankedTensorType getResultType() { return getType(); }
  int64_t getSourceRank() { return getSourceType().getRank(); }
  int64_t getDestRank() { return getDestType().getRank(); }

  OperandRange getOffsets() { return getODSOperands(2); }
  OperandRange getSizes() { return getODSOperands(3); }
  OperandRange getStrides() { return getODSOperands(4); }
  ArrayRef<int64_t> getStaticOffsets();
  ArrayRef<int64_t> getStaticSizes();
  ArrayRef<int64_t> getStaticStrides();
  SmallVector<OpFoldResult> getMixedOffsets();
  SmallVector<OpFoldResult> getMixedSizes();
  SmallVector<OpFoldResult> getMixedStrides();

  /// The slice dimensions the source lacks.
  wexo::SmallBitVector getDroppedDims();
  bool hasUnitStride();

  MutableArrayRef<OpOperand> getDpsInitsMutable() {
    return getOperation()->getOpOperands().slice(1, 1);
  }

  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  LogicalResult reifyResultShapes(OpBuilder &b,
                                  ReifiedRankedShapedTypeDims &shapes);
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

//===----------------------------------------------------------------------===//
// tensor.parallel_insert_slice
//===----------------------------------------------------------------------===//

/// The parallel form of insert_slice: lives in the terminator of a parallel
/// loop (`scf.forall.in_parallel`), which combines the writes of all
/// threads into the shared output `dest`. No result.
class ParallelInsertSliceOp
    : public Op<ParallelInsertSliceOp, OpTrait::ZeroResults,
                OpTrait::AtLeastNOperands<2>::Impl,
                OpTrait::AttrSizedOperandSegments, OpTrait::ZeroRegions,
                OffsetSizeAndStrideOpInterface::Trait,
                ParallelCombiningMemberOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "tensor.parallel_insert_slice"; }
  static ArrayRef<StringRef> getAttributeNames();

  static void build(OpBuilder &b, OperationState &state, Value source,
                    Value dest, ArrayRef<OpFoldResult> offsets,
                    ArrayRef<OpFoldResult> sizes,
                    ArrayRef<OpFoldResult> strides,
                    ArrayRef<NamedAttribute> attrs = {});
  static void build(OpBuilder &b, OperationState &state, Value source,
                    Value dest, ValueRange offsets, ValueRange sizes,
                    ValueRange strides, ArrayRef<NamedAttribute> attrs = {});
  static void build(OpBuilder &b, OperationState &state, Value source,
                    Value dest, ArrayRef<Range> ranges,
                    ArrayRef<NamedAttribute> attrs = {});

  Value getSource() { return getOperation()->getOperand(0); }
  Value getDest() { return getOperation()->getOperand(1); }
  OpOperand &getSourceMutable() { return getOperation()->getOpOperand(0); }
  OpOperand &getDestMutable() { return getOperation()->getOpOperand(1); }
  RankedTensorType getSourceType();
  RankedTensorType getDestType();
  int64_t getSourceRank() { return getSourceType().getRank(); }
  int64_t getDestRank() { return getDestType().getRank(); }

  OperandRange getOffsets() { return getODSOperands(2); }
  OperandRange getSizes() { return getODSOperands(3); }
  OperandRange getStrides() { return getODSOperands(4); }
  ArrayRef<int64_t> getStaticOffsets();
  ArrayRef<int64_t> getStaticSizes();
  ArrayRef<int64_t> getStaticStrides();
  SmallVector<OpFoldResult> getMixedOffsets();
  SmallVector<OpFoldResult> getMixedSizes();
  SmallVector<OpFoldResult> getMixedStrides();

  wexo::SmallBitVector getDroppedDims();

  /// The shared output this op updates (`dest`).
  OpOperand &getUpdatedDestination() { return getDestMutable(); }
  /// The op owning the block this op is in (the parallel-combining
  /// terminator), or null.
  Operation *getParallelCombiningParent();
  /// The shared output of the enclosing loop that `dest` stands for: the
  /// loop result tied to the `dest` block argument, when it is one.
  Value getTiedLoopResult();

  LogicalResult verify();
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

//===----------------------------------------------------------------------===//
// tensor.pad
//===----------------------------------------------------------------------===//

/// Pads `source` with `low`/`high` elements per dimension: operands (source,
/// low, high), attributes "static_low", "static_high", optional "nofold"; a
/// region of one block with one index argument per dimension that yields
/// the padding value (`tensor.yield`).
class PadOp
    : public Op<PadOp, OpTrait::OneTypedResult<RankedTensorType>::Impl,
                OpTrait::AtLeastNOperands<1>::Impl,
                OpTrait::AttrSizedOperandSegments, OpTrait::OneRegion,
                OpTrait::Pure, ReifyRankedShapedTypeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "tensor.pad"; }
  /// "nofold", "operandSegmentSizes", "static_high", "static_low".
  static ArrayRef<StringRef> getAttributeNames();

  /// A pad with static/dynamic lists; the body is a block with the index
  /// arguments and no terminator (the caller yields the padding value).
  /// A null `resultType` is inferred.
  static void build(OpBuilder &b, OperationState &state, Type resultType,
                    Value source, ArrayRef<int64_t> staticLow,
                    ArrayRef<int64_t> staticHigh, ValueRange low,
                    ValueRange high, bool nofold = false,
                    ArrayRef<NamedAttribute> attrs = {});
  /// Same with mixed low/high pads.
  static void build(OpBuilder &b, OperationState &state, Type resultType,
                    Value source, ArrayRef<OpFoldResult> low,
                    ArrayRef<OpFoldResult> high, bool nofold = false,
                    ArrayRef<NamedAttribute> attrs = {});
  /// A pad whose body yields `constantPadValue` (defined outside).
  static void build(OpBuilder &b, OperationState &state, Type resultType,
                    Value source, ArrayRef<OpFoldResult> low,
                    ArrayRef<OpFoldResult> high, Value constantPadValue,
                    bool nofold = false, ArrayRef<NamedAttribute> attrs = {});

  Value getSource() { return getOperation()->getOperand(0); }
  OpOperand &getSourceMutable() { return getOperation()->getOpOperand(0); }
  RankedTensorType getSourceType();
  RankedTensorType getResultType() { return getType(); }
  OperandRange getLow() { return getODSOperands(1); }
  OperandRange getHigh() { return getODSOperands(2); }
  ArrayRef<int64_t> getStaticLow();
  ArrayRef<int64_t> getStaticHigh();
  SmallVector<OpFoldResult> getMixedLowPad();
  SmallVector<OpFoldResult> getMixedHighPad();
  bool getNofold();
  void setNofold(bool value);

  Region &getBodyRegion() { return getOperation()->getRegion(0); }
  Block *getBody();
  /// The `tensor.yield` ending the body.
  Operation *getYield();

  /// The padding value when it does not depend on the block arguments (a
  /// constant, a value from above, or a value computed in the body from
  /// neither); null otherwise.
  Value getConstantPaddingValue();
  bool hasZeroLowPad();
  bool hasZeroHighPad();
  /// The dimensions with a low or high pad that is not the constant 0.
  wexo::SmallBitVector getPaddedDims();

  /// The result type: each extent is low + source + high, dynamic when any
  /// of them is. A non-empty `resultShape` supplies static extents where the
  /// inference gives dynamic ones.
  static RankedTensorType inferResultType(RankedTensorType sourceType,
                                          ArrayRef<int64_t> staticLow,
                                          ArrayRef<int64_t> staticHigh,
                                          ArrayRef<int64_t> resultShape = {});

  LogicalResult verify();
  LogicalResult verifyRegions();
  OpFoldResult fold(FoldAdaptor adaptor);
  LogicalResult reifyResultShapes(OpBuilder &b,
                                  ReifiedRankedShapedTypeDims &shapes);
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

//===----------------------------------------------------------------------===//
// tensor.expand_shape / tensor.collapse_shape
//===----------------------------------------------------------------------===//

/// Splits each source dimension into a group of result dimensions:
/// operands (src, dynamic output sizes), attributes "reassociation" and
/// "static_output_shape".
class ExpandShapeOp
    : public Op<ExpandShapeOp, OpTrait::OneTypedResult<RankedTensorType>::Impl,
                OpTrait::AtLeastNOperands<1>::Impl, OpTrait::ZeroRegions,
                OpTrait::Pure, ReifyRankedShapedTypeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "tensor.expand_shape"; }
  static ArrayRef<StringRef> getAttributeNames();

  /// An expansion to `resultType` with the given output shape.
  static void build(OpBuilder &b, OperationState &state, Type resultType,
                    Value src, ArrayRef<ReassociationIndices> reassociation,
                    ArrayRef<OpFoldResult> outputShape);
  /// An expansion whose dynamic output sizes are computed from the source
  /// (each group may hold at most one dynamic extent).
  static void build(OpBuilder &b, OperationState &state, Type resultType,
                    Value src, ArrayRef<ReassociationIndices> reassociation);

  Value getSrc() { return getOperation()->getOperand(0); }
  RankedTensorType getSrcType();
  RankedTensorType getResultType() { return getType(); }
  OperandRange getOutputShape() {
    return getOperation()->getOperands().drop_front();
  }
  ArrayRef<int64_t> getStaticOutputShape();
  SmallVector<OpFoldResult> getMixedOutputShape();
  ArrayAttr getReassociation();
  SmallVector<ReassociationIndices> getReassociationIndices();
  SmallVector<AffineMap, 4> getReassociationMaps();
  SmallVector<ReassociationExprs, 4> getReassociationExprs();
  /// The source dimension that result dimension `resultDim` comes from.
  int64_t getCorrespondingSourceDim(int64_t resultDim);

  /// The output sizes of expanding `inputShape` to `expandedType`: static
  /// extents as attributes, the one dynamic extent of a group as the input
  /// size divided by the product of the others. Fails when a group has
  /// more than one dynamic extent.
  static FailureOr<SmallVector<OpFoldResult>>
  inferOutputShape(OpBuilder &b, Location loc, RankedTensorType expandedType,
                   ArrayRef<ReassociationIndices> reassociation,
                   ArrayRef<OpFoldResult> inputShape);

  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  LogicalResult reifyResultShapes(OpBuilder &b,
                                  ReifiedRankedShapedTypeDims &shapes);
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

/// Merges each group of source dimensions into one result dimension:
/// operand src, attribute "reassociation".
class CollapseShapeOp
    : public Op<CollapseShapeOp,
                OpTrait::OneTypedResult<RankedTensorType>::Impl,
                OpTrait::OneOperand, OpTrait::ZeroRegions, OpTrait::Pure,
                ReifyRankedShapedTypeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "tensor.collapse_shape"; }
  static ArrayRef<StringRef> getAttributeNames();

  static void build(OpBuilder &b, OperationState &state, Type resultType,
                    Value src, ArrayRef<ReassociationIndices> reassociation,
                    ArrayRef<NamedAttribute> attrs = {});
  static void build(OpBuilder &b, OperationState &state, Type resultType,
                    Value src, ArrayAttr reassociation,
                    ArrayRef<NamedAttribute> attrs = {});
  /// The result type is inferred.
  static void build(OpBuilder &b, OperationState &state, Value src,
                    ArrayRef<ReassociationIndices> reassociation,
                    ArrayRef<NamedAttribute> attrs = {});

  Value getSrc() { return getOperation()->getOperand(0); }
  RankedTensorType getSrcType();
  RankedTensorType getResultType() { return getType(); }
  ArrayAttr getReassociation();
  SmallVector<ReassociationIndices> getReassociationIndices();
  SmallVector<AffineMap, 4> getReassociationMaps();
  SmallVector<ReassociationExprs, 4> getReassociationExprs();

  /// The collapsed type: each group's extent is the product of its extents,
  /// dynamic when any is. Keeps the encoding.
  static RankedTensorType
  inferCollapsedType(RankedTensorType type,
                     ArrayRef<ReassociationIndices> reassociation);
  static RankedTensorType inferCollapsedType(RankedTensorType type,
                                             ArrayRef<AffineMap> reassociation);

  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  LogicalResult reifyResultShapes(OpBuilder &b,
                                  ReifiedRankedShapedTypeDims &shapes);
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

//===----------------------------------------------------------------------===//
// Scalar access and small ops
//===----------------------------------------------------------------------===//

/// The extent of dimension `index` of a tensor: operands (source, index).
class DimOp : public Op<DimOp, OpTrait::OneResult, OpTrait::NOperands<2>::Impl,
                        OpTrait::ZeroRegions, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "tensor.dim"; }
  /// Creates the index constant of `index` (arith.constant).
  static void build(OpBuilder &b, OperationState &state, Value source,
                    int64_t index);
  static void build(OpBuilder &b, OperationState &state, Value source,
                    Value index);
  Value getSource() { return getOperand(0); }
  Value getIndex() { return getOperand(1); }
  /// The constant dimension index, if it is one.
  std::optional<int64_t> getConstantIndex();
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

/// Reads one element: operands (tensor, indices...).
class ExtractOp : public Op<ExtractOp, OpTrait::OneResult,
                            OpTrait::AtLeastNOperands<1>::Impl,
                            OpTrait::ZeroRegions, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "tensor.extract"; }
  static void build(OpBuilder &b, OperationState &state, Value tensor,
                    ValueRange indices = {});
  Value getTensor() { return getOperand(0); }
  OperandRange getIndices() { return getOperands().drop_front(); }
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
};

/// Writes one element: operands (scalar, dest, indices...); the result is
/// the updated dest.
class InsertOp
    : public Op<InsertOp, OpTrait::OneTypedResult<RankedTensorType>::Impl,
                OpTrait::AtLeastNOperands<2>::Impl, OpTrait::ZeroRegions,
                OpTrait::Pure, DestinationStyleOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "tensor.insert"; }
  static void build(OpBuilder &b, OperationState &state, Value scalar,
                    Value dest, ValueRange indices = {});
  Value getScalar() { return getOperand(0); }
  Value getDest() { return getOperand(1); }
  OperandRange getIndices() { return getOperands().drop_front(2); }
  MutableArrayRef<OpOperand> getDpsInitsMutable() {
    return getOperation()->getOpOperands().slice(1, 1);
  }
  LogicalResult verify();
};

/// A static tensor of its operands, in row-major order.
class FromElementsOp
    : public Op<FromElementsOp, OpTrait::OneTypedResult<RankedTensorType>::Impl,
                OpTrait::VariadicOperands, OpTrait::ZeroRegions,
                OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "tensor.from_elements"; }
  static void build(OpBuilder &b, OperationState &state, Type resultType,
                    ValueRange elements);
  /// A 1-D tensor of the elements (at least one).
  static void build(OpBuilder &b, OperationState &state, ValueRange elements);
  OperandRange getElements() { return getOperands(); }
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
};

/// A tensor whose elements its body computes: operands are the dynamic
/// extents; the body has one index argument per dimension and yields the
/// element.
class GenerateOp
    : public Op<GenerateOp, OpTrait::OneTypedResult<RankedTensorType>::Impl,
                OpTrait::VariadicOperands, OpTrait::OneRegion,
                OpTrait::RecursiveMemoryEffects,
                ReifyRankedShapedTypeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "tensor.generate"; }
  /// Creates the body block; `bodyBuilder` (when given) fills it and must
  /// end it with a `tensor.yield`.
  static void build(OpBuilder &b, OperationState &state, Type resultType,
                    ValueRange dynamicExtents,
                    BodyBuilderFn bodyBuilder = nullptr);
  OperandRange getDynamicExtents() { return getOperands(); }
  Region &getBody() { return getOperation()->getRegion(0); }
  LogicalResult verify();
  LogicalResult verifyRegions();
  LogicalResult reifyResultShapes(OpBuilder &b,
                                  ReifiedRankedShapedTypeDims &shapes);
};

/// Converts between tensor types that agree where both are static.
class CastOp
    : public Op<CastOp, OpTrait::OneResult, OpTrait::OneOperand,
                OpTrait::ZeroRegions, OpTrait::Pure, CastOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "tensor.cast"; }
  static void build(OpBuilder &b, OperationState &state, Type resultType,
                    Value source);
  Value getSource() { return getOperand(); }
  Value getDest() { return getResult(); }
  static bool areCastCompatible(TypeRange inputs, TypeRange outputs);
  OpFoldResult fold(FoldAdaptor adaptor);
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
};

/// Ends the body of `tensor.pad` and `tensor.generate` with the element.
class YieldOp : public Op<YieldOp, OpTrait::ZeroResults, OpTrait::OneOperand,
                          OpTrait::ZeroRegions, OpTrait::Pure,
                          OpTrait::IsTerminator, OpTrait::ReturnLike,
                          OpTrait::HasParent<PadOp, GenerateOp>::Impl> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "tensor.yield"; }
  static void build(OpBuilder &b, OperationState &state, Value value);
  Value getValue() { return getOperand(); }
};

//===----------------------------------------------------------------------===//
// Cast helpers
//===----------------------------------------------------------------------===//

/// True when `target` is at least as static as `source` (same rank, and
/// every static extent of `source` static and equal in `target`).
bool preservesStaticInformation(Type source, Type target);
/// True when a `tensor.cast` feeding a consumer can be folded into it: the
/// cast loses static information (its source is more static).
bool canFoldIntoConsumerOp(CastOp castOp);
/// True when the cast only adds static information to its source.
bool canFoldIntoProducerOp(CastOp castOp);
/// Replaces operands produced by foldable casts with the cast sources, in
/// place; true when some operand changed.
LogicalResult foldTensorCast(Operation *op);

} // namespace norv::tensor
