//===- VectorOps.h - Ops of the vector dialect ------------------*- C++ -*-===//
//
// The op classes of "vector". Attributes are inherent (listed by each class)
// and print in the generic form. In brief:
//  - transfers: `transfer_read` (base, indices, padding, optional mask) and
//    `transfer_write` (vector, base, indices, optional mask; a result only
//    on tensors), with "permutation_map" and "in_bounds"; `gather`;
//  - masking: `mask` (one region holding one maskable op, ended by `yield`),
//    `create_mask` (dynamic sizes), `constant_mask` ("mask_dim_sizes");
//  - reductions: `contract`, `multi_reduction`, `reduction`, `outerproduct`
//    and `fma`, with a `CombiningKind` in "kind";
//  - shape and data movement: `broadcast`, `transpose`, `shape_cast`,
//    `extract`/`insert` (static positions in "static_position", dynamic ones
//    as operands), `extract_strided_slice`, `insert_strided_slice`,
//    `shuffle`, `step`.
// Transfers, contract, multi_reduction, reduction and gather are maskable.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Vector/VectorDialect.h>
#include <norv/Dialect/Vector/VectorInterfaces.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/OpDefinition.h>
#include <norv/Interfaces/SideEffectInterfaces.h>
#include <norv/Support/Wexo.h>

#include <optional>

namespace norv::vector {

class MaskOp;

namespace detail {

/// Accessors shared by the two transfer ops (an op trait so that both op
/// classes get them without repetition).
template <typename ConcreteOp>
class TransferOpHelpers
    : public OpTrait::TraitBase<ConcreteOp, TransferOpHelpers> {
public:
  static StringRef getInBoundsAttrName() { return "in_bounds"; }
  static StringRef getPermutationMapAttrName() { return "permutation_map"; }

  /// The map attribute; the builders always set one.
  AffineMapAttr getPermutationMapAttr() {
    return this->getOperation()->template getAttrOfType<AffineMapAttr>(
        "permutation_map");
  }
  AffineMap getPermutationMap() {
    AffineMapAttr attr = getPermutationMapAttr();
    return attr ? attr.getValue() : AffineMap();
  }
  /// The in_bounds attribute (null when absent: all false).
  ArrayAttr getInBounds() {
    return this->getOperation()->template getAttrOfType<ArrayAttr>("in_bounds");
  }
  void setInBoundsAttr(ArrayAttr attr) {
    this->getOperation()->setAttr("in_bounds", attr);
  }
  /// One flag per vector dimension (all false when the attribute is absent).
  SmallVector<bool> getInBoundsValues() {
    return readInBounds(this->getOperation(), getTransferRank());
  }
  bool isDimInBounds(unsigned dim) { return getInBoundsValues()[dim]; }
  /// Number of vector dimensions.
  unsigned getTransferRank() {
    AffineMap map = getPermutationMap();
    return map ? map.getNumResults() : 0;
  }
  /// True when vector dimension `dim` broadcasts (its map result is 0).
  bool isBroadcastDim(unsigned dim);
  bool hasBroadcastDim() {
    for (unsigned i = 0, e = getTransferRank(); i < e; ++i)
      if (isBroadcastDim(i))
        return true;
    return false;
  }
  ShapedType getShapedType() {
    return wexo::cast<ShapedType>(
        static_cast<ConcreteOp *>(this)->getBase().getType());
  }
  /// True when the base is a ranked tensor.
  bool hasTensorSemantics() {
    return wexo::isa<RankedTensorType>(
        static_cast<ConcreteOp *>(this)->getBase().getType());
  }
  bool hasPureBufferSemantics() {
    return wexo::isa<MemRefType>(
        static_cast<ConcreteOp *>(this)->getBase().getType());
  }
  /// The vector-of-i1 type a mask of this transfer must have (see
  /// `inferTransferOpMaskType`).
  VectorType getExpectedMaskType();

  static SmallVector<bool> readInBounds(Operation *op, unsigned rank);
};

/// Shared verification of transfers; `vectorType` is the transferred type.
LogicalResult verifyTransferOp(Operation *op, ShapedType shapedType,
                               VectorType vectorType, AffineMap map,
                               unsigned numIndices, Value mask,
                               Type paddingType);

} // namespace detail

/// The mask type of a transfer of `vectorType` under `permutationMap`: one
/// dimension per non-broadcast vector dimension, ordered by the base
/// dimension it walks, with that dimension's size and scalable flag. A
/// transfer whose dimensions all broadcast takes vector<1xi1> (vector<i1> at
/// rank 0).
VectorType inferTransferOpMaskType(VectorType vectorType,
                                   AffineMap permutationMap);

/// The default permutation map of a transfer of `vectorType` on a base of
/// type `shapedType`: the minor identity onto the last min(r, s) base
/// dimensions, preceded by r - s constant-0 (broadcast) results when the
/// vector rank r exceeds the base rank s.
AffineMap getTransferMinorIdentityMap(ShapedType shapedType,
                                      VectorType vectorType);

//===----------------------------------------------------------------------===//
// Transfers
//===----------------------------------------------------------------------===//

/// `vector.transfer_read`: operands (base, indices..., padding[, mask]),
/// grouped by "operandSegmentSizes". Reads a vector starting at the indices;
/// lanes outside the base (when not in bounds) or masked off read the
/// padding value.
class TransferReadOp
    : public Op<TransferReadOp, OpTrait::OneTypedResult<VectorType>::Impl,
                OpTrait::AtLeastNOperands<2>::Impl,
                OpTrait::AttrSizedOperandSegments, OpTrait::ZeroRegions,
                OpTrait::ZeroSuccessors, detail::TransferOpHelpers,
                VectorTransferOpInterface::Trait, MaskableOpInterface::Trait,
                MemoryEffectOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.transfer_read"; }
  static ArrayRef<StringRef> getAttributeNames();

  /// The general form. A null map is the minor identity, a null padding an
  /// arith.constant zero of the base's element type (created at `b`'s
  /// insertion point), a null mask no mask and a null `inBounds` the
  /// default flags (true on broadcast dimensions, false elsewhere).
  static void build(OpBuilder &b, OperationState &state, VectorType vectorType,
                    Value base, ValueRange indices,
                    AffineMapAttr permutationMap, Value padding, Value mask,
                    ArrayAttr inBounds);
  /// With a map, optional padding and flags (empty: the default flags).
  static void build(OpBuilder &b, OperationState &state, VectorType vectorType,
                    Value base, ValueRange indices, AffineMap permutationMap,
                    Value padding = Value(), ArrayRef<bool> inBounds = {});
  static void build(OpBuilder &b, OperationState &state, VectorType vectorType,
                    Value base, ValueRange indices,
                    AffineMapAttr permutationMap, Value padding = Value(),
                    ArrayRef<bool> inBounds = {});
  /// With the minor identity map.
  static void build(OpBuilder &b, OperationState &state, VectorType vectorType,
                    Value base, ValueRange indices, Value padding = Value(),
                    ArrayRef<bool> inBounds = {});

  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);

  Value getBase() { return getOperand(0); }
  OpOperand &getBaseMutable() { return getOperation()->getOpOperand(0); }
  /// Same as `getBase`.
  Value getSource() { return getBase(); }
  OperandRange getIndices() { return getODSOperands(1); }
  Value getPadding() { return getODSOperands(2).front(); }
  OpOperand &getPaddingMutable() {
    return getOperation()->getOpOperand(getODSOperandIndexAndLength(2).first);
  }
  /// The mask, or null.
  Value getMask() {
    OperandRange mask = getODSOperands(3);
    return mask.empty() ? Value() : mask.front();
  }
  VectorType getVectorType() { return getType(); }
  TypedValue<VectorType> getVector() { return getResult(); }
};

/// `vector.transfer_write`: operands (vector, base, indices...[, mask]),
/// grouped by "operandSegmentSizes". On a tensor base the result is the
/// updated tensor; on a memref there is no result. Lanes outside the base
/// (when not in bounds) or masked off are not written.
class TransferWriteOp
    : public Op<TransferWriteOp, OpTrait::VariadicResults,
                OpTrait::AtLeastNOperands<2>::Impl,
                OpTrait::AttrSizedOperandSegments, OpTrait::ZeroRegions,
                OpTrait::ZeroSuccessors, detail::TransferOpHelpers,
                VectorTransferOpInterface::Trait, MaskableOpInterface::Trait,
                MemoryEffectOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.transfer_write"; }
  static ArrayRef<StringRef> getAttributeNames();

  /// The general form with an explicit result type (null: none, which a
  /// memref base requires). Null map/flags as for transfer_read.
  static void build(OpBuilder &b, OperationState &state, Type resultType,
                    Value vector, Value base, ValueRange indices,
                    AffineMapAttr permutationMap, Value mask,
                    ArrayAttr inBounds);
  /// The result type follows the base (a tensor base gives its type).
  static void build(OpBuilder &b, OperationState &state, Value vector,
                    Value base, ValueRange indices,
                    AffineMapAttr permutationMap, Value mask,
                    ArrayAttr inBounds);
  static void build(OpBuilder &b, OperationState &state, Value vector,
                    Value base, ValueRange indices,
                    AffineMapAttr permutationMap, ArrayAttr inBounds);
  static void build(OpBuilder &b, OperationState &state, Value vector,
                    Value base, ValueRange indices, AffineMap permutationMap,
                    Value mask = Value(), ArrayRef<bool> inBounds = {});
  static void build(OpBuilder &b, OperationState &state, Value vector,
                    Value base, ValueRange indices,
                    AffineMapAttr permutationMap, Value mask = Value(),
                    ArrayRef<bool> inBounds = {});
  /// With the minor identity map and no mask.
  static void build(OpBuilder &b, OperationState &state, Value vector,
                    Value base, ValueRange indices,
                    ArrayRef<bool> inBounds = {});

  LogicalResult verify();
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);

  /// The written vector.
  TypedValue<VectorType> getVector() { return getOperand(0); }
  Value getValueToStore() { return getOperand(0); }
  OpOperand &getVectorMutable() { return getOperation()->getOpOperand(0); }
  OpOperand &getValueToStoreMutable() { return getVectorMutable(); }
  Value getBase() { return getOperand(1); }
  OpOperand &getBaseMutable() { return getOperation()->getOpOperand(1); }
  /// Same as `getBase`.
  Value getSource() { return getBase(); }
  OperandRange getIndices() { return getODSOperands(2); }
  Value getMask() {
    OperandRange mask = getODSOperands(3);
    return mask.empty() ? Value() : mask.front();
  }
  VectorType getVectorType() {
    return wexo::cast<VectorType>(getOperand(0).getType());
  }
  /// The updated tensor, or null on a memref.
  Value getResult() {
    return getNumResults() ? Value(getOperation()->getResult(0)) : Value();
  }
};

/// `vector.gather`: operands (base, indices..., index_vec, mask,
/// pass_thru). Lane i reads base[indices with the last one offset by
/// index_vec[i]] when mask[i] is set, pass_thru[i] otherwise. For a base of
/// rank s the offsets are linear over the trailing dimension.
class GatherOp
    : public Op<GatherOp, OpTrait::OneTypedResult<VectorType>::Impl,
                OpTrait::AtLeastNOperands<4>::Impl, OpTrait::ZeroRegions,
                OpTrait::ZeroSuccessors, MaskableOpInterface::Trait,
                MemoryEffectOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.gather"; }
  static void build(OpBuilder &b, OperationState &state, VectorType resultType,
                    Value base, ValueRange indices, Value indexVec, Value mask,
                    Value passThru);
  LogicalResult verify();
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);

  Value getBase() { return getOperand(0); }
  OperandRange getIndices() {
    return getOperands().slice(1, getNumOperands() - 4);
  }
  Value getIndexVec() { return getOperand(getNumOperands() - 3); }
  Value getMask() { return getOperand(getNumOperands() - 2); }
  Value getPassThru() { return getOperand(getNumOperands() - 1); }
  VectorType getVectorType() { return getType(); }
  VectorType getExpectedMaskType();
  bool supportsPassthru() { return true; }
};

//===----------------------------------------------------------------------===//
// Masking
//===----------------------------------------------------------------------===//

/// `vector.mask`: operands (mask[, passthru]); one region of one block
/// holding at most one maskable op and ended by `vector.yield`, which yields
/// the results (one mask result per yielded value). The mask must have the
/// type the held op expects.
class MaskOp
    : public Op<MaskOp, OpTrait::VariadicResults,
                OpTrait::AtLeastNOperands<1>::Impl, OpTrait::OneRegion,
                OpTrait::SingleBlock, OpTrait::ZeroSuccessors,
                OpTrait::RecursiveMemoryEffects, MaskingOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.mask"; }
  /// A mask op with an empty body block (no terminator yet).
  static void build(OpBuilder &b, OperationState &state, TypeRange resultTypes,
                    Value mask, Value passthru = Value());

  LogicalResult verify();
  LogicalResult verifyRegions();
  LogicalResult fold(FoldAdaptor adaptor,
                     SmallVectorImpl<OpFoldResult> &results);
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);

  Value getMask() { return getOperand(0); }
  /// The pass-through value, or null.
  Value getPassthru() { return getNumOperands() > 1 ? getOperand(1) : Value(); }
  Region &getMaskRegion() { return getRegion(); }
  Block *getMaskBlock() {
    return getRegion().empty() ? nullptr : &getRegion().front();
  }
  /// The masked op (the first op of the body when it is not the
  /// terminator), or null.
  Operation *getMaskableOp();
  /// True when the body holds only the terminator.
  bool isEmpty() { return getMaskableOp() == nullptr; }
};

/// `vector.yield`: the terminator of `vector.mask`; its operands are the
/// mask's results.
class YieldOp
    : public Op<YieldOp, OpTrait::ZeroResults, OpTrait::VariadicOperands,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                OpTrait::IsTerminator, OpTrait::HasParent<MaskOp>::Impl,
                OpTrait::Pure, OpTrait::ReturnLike> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.yield"; }
  static void build(OpBuilder &b, OperationState &state,
                    ValueRange operands = {});
};

/// `vector.create_mask`: one index operand per dimension; lane (i0, ...)
/// is set when every ik < operand k (operands clamp to [0, dim]).
class CreateMaskOp
    : public Op<CreateMaskOp, OpTrait::OneTypedResult<VectorType>::Impl,
                OpTrait::VariadicOperands, OpTrait::ZeroRegions,
                OpTrait::ZeroSuccessors, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.create_mask"; }
  static void build(OpBuilder &b, OperationState &state, VectorType maskType,
                    ValueRange sizes);
  /// Static sizes become index constants at `b`'s insertion point.
  static void build(OpBuilder &b, OperationState &state, VectorType maskType,
                    ArrayRef<OpFoldResult> sizes);
  LogicalResult verify();
  static void getCanonicalizationPatterns(RewritePatternSet &results,
                                          NorvContext *context);
  VectorType getVectorType() { return getType(); }
};

/// `vector.constant_mask`: "mask_dim_sizes" gives one static size per
/// dimension (a scalable dimension takes 0 or its base size, meaning all).
class ConstantMaskOp
    : public Op<ConstantMaskOp, OpTrait::OneTypedResult<VectorType>::Impl,
                OpTrait::ZeroOperands, OpTrait::ZeroRegions,
                OpTrait::ZeroSuccessors, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.constant_mask"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, VectorType maskType,
                    ArrayRef<int64_t> maskDimSizes);
  /// The all-true mask of `maskType`.
  static void buildAllTrue(OpBuilder &b, OperationState &state,
                           VectorType maskType);
  LogicalResult verify();
  ArrayRef<int64_t> getMaskDimSizes();
  /// True when every lane is set.
  bool isAllOnesMask();
  VectorType getVectorType() { return getType(); }
};

//===----------------------------------------------------------------------===//
// Reductions and contractions
//===----------------------------------------------------------------------===//

/// `vector.contract`: operands (lhs, rhs, acc), "indexing_maps" (three maps
/// over one iteration space), "iterator_types" (IteratorTypeAttr per
/// dimension) and "kind". Multiplies lhs and rhs elements at each point and
/// combines the products over the reduction dimensions into acc with
/// "kind". The result has acc's type.
class ContractionOp
    : public Op<ContractionOp, OpTrait::OneResult, OpTrait::NOperands<3>::Impl,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors, OpTrait::Pure,
                MaskableOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.contract"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, Value lhs, Value rhs,
                    Value acc, ArrayAttr indexingMaps, ArrayAttr iteratorTypes,
                    CombiningKind kind = CombiningKind::Add);
  static void build(OpBuilder &b, OperationState &state, Value lhs, Value rhs,
                    Value acc, ArrayRef<AffineMap> indexingMaps,
                    ArrayRef<IteratorType> iteratorTypes,
                    CombiningKind kind = CombiningKind::Add);
  LogicalResult verify();

  Value getLhs() { return getOperand(0); }
  Value getRhs() { return getOperand(1); }
  Value getAcc() { return getOperand(2); }
  VectorType getLhsType() { return wexo::cast<VectorType>(getLhs().getType()); }
  VectorType getRhsType() { return wexo::cast<VectorType>(getRhs().getType()); }
  Type getAccType() { return getAcc().getType(); }
  Type getResultType() { return getType(); }

  ArrayAttr getIndexingMaps();
  SmallVector<AffineMap> getIndexingMapsArray();
  ArrayAttr getIteratorTypes();
  SmallVector<IteratorType> getIteratorTypesArray();
  CombiningKind getKind();
  CombiningKindAttr getKindAttr();
  void setKind(CombiningKind kind);
  void setKindAttr(CombiningKindAttr kind);

  /// The size of each iteration dimension, read off the operand types.
  SmallVector<int64_t> getIterationBounds();
  /// The iteration space as an i1 vector (scalable flags included).
  VectorType getExpectedMaskType();
};

/// `vector.multi_reduction`: operands (source, acc), "kind" and
/// "reduction_dims" (sorted, distinct). Combines source into acc over the
/// reduction dimensions; acc has the source's shape without them (a scalar
/// when all dimensions reduce).
class MultiDimReductionOp
    : public Op<MultiDimReductionOp, OpTrait::OneResult,
                OpTrait::NOperands<2>::Impl, OpTrait::ZeroRegions,
                OpTrait::ZeroSuccessors, OpTrait::Pure,
                MaskableOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.multi_reduction"; }
  static ArrayRef<StringRef> getAttributeNames();
  /// `reductionMask` has one flag per source dimension.
  static void build(OpBuilder &b, OperationState &state, CombiningKind kind,
                    Value source, Value acc, ArrayRef<bool> reductionMask);
  static void build(OpBuilder &b, OperationState &state, CombiningKind kind,
                    Value source, Value acc, ArrayRef<int64_t> reductionDims);
  LogicalResult verify();

  Value getSource() { return getOperand(0); }
  Value getAcc() { return getOperand(1); }
  VectorType getSourceVectorType() {
    return wexo::cast<VectorType>(getSource().getType());
  }
  CombiningKind getKind();
  ArrayRef<int64_t> getReductionDims();
  /// One flag per source dimension.
  SmallVector<bool> getReductionMask();
  VectorType getExpectedMaskType();
};

/// `vector.reduction`: operands (vector[, acc]) and "kind"; combines every
/// element of a 1-D vector (and acc) into one scalar.
class ReductionOp : public Op<ReductionOp, OpTrait::OneResult,
                              OpTrait::AtLeastNOperands<1>::Impl,
                              OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                              OpTrait::Pure, MaskableOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.reduction"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, CombiningKind kind,
                    Value vector, Value acc = Value());
  LogicalResult verify();

  Value getVector() { return getOperand(0); }
  Value getAcc() { return getNumOperands() > 1 ? getOperand(1) : Value(); }
  VectorType getSourceVectorType() {
    return wexo::cast<VectorType>(getVector().getType());
  }
  CombiningKind getKind();
  VectorType getExpectedMaskType();
};

/// `vector.outerproduct`: operands (lhs, rhs[, acc]) and "kind". With a 1-D
/// rhs: result[i][j] = kind(lhs[i] * rhs[j], acc[i][j]). With a scalar rhs
/// (the AXPY form): result[i] = kind(lhs[i] * rhs, acc[i]).
class OuterProductOp
    : public Op<OuterProductOp, OpTrait::OneTypedResult<VectorType>::Impl,
                OpTrait::AtLeastNOperands<2>::Impl, OpTrait::ZeroRegions,
                OpTrait::ZeroSuccessors, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.outerproduct"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, Type resultType,
                    Value lhs, Value rhs, Value acc = Value(),
                    CombiningKind kind = CombiningKind::Add);
  LogicalResult verify();

  Value getLhs() { return getOperand(0); }
  Value getRhs() { return getOperand(1); }
  Value getAcc() { return getNumOperands() > 2 ? getOperand(2) : Value(); }
  VectorType getResultVectorType() { return getType(); }
  CombiningKind getKind();
};

/// `vector.fma`: lhs * rhs + acc element by element, on float vectors of
/// one type.
class FMAOp
    : public Op<FMAOp, OpTrait::OneTypedResult<VectorType>::Impl,
                OpTrait::NOperands<3>::Impl, OpTrait::ZeroRegions,
                OpTrait::ZeroSuccessors, OpTrait::SameOperandsAndResultType,
                OpTrait::Elementwise, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.fma"; }
  static void build(OpBuilder &b, OperationState &state, Value lhs, Value rhs,
                    Value acc);
  LogicalResult verify();
  Value getLhs() { return getOperand(0); }
  Value getRhs() { return getOperand(1); }
  Value getAcc() { return getOperand(2); }
};

//===----------------------------------------------------------------------===//
// Shape and data movement
//===----------------------------------------------------------------------===//

/// `vector.broadcast`: a scalar or vector to a vector. Trailing source
/// dimensions must equal the result's or be 1 (see `isBroadcastableTo`).
class BroadcastOp
    : public Op<BroadcastOp, OpTrait::OneTypedResult<VectorType>::Impl,
                OpTrait::OneOperand, OpTrait::ZeroRegions,
                OpTrait::ZeroSuccessors, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.broadcast"; }
  static void build(OpBuilder &b, OperationState &state, VectorType resultType,
                    Value source);
  LogicalResult verify();
  /// Folds a same-type broadcast to its source, a broadcast of a constant
  /// to a splat, and a broadcast of a broadcast in place.
  OpFoldResult fold(FoldAdaptor adaptor);

  Value getSource() { return getOperand(); }
  Type getSourceType() { return getSource().getType(); }
  VectorType getResultVectorType() { return getType(); }
  TypedValue<VectorType> getVector() { return getResult(); }
};

/// `vector.transpose`: "permutation" gives, for each result dimension, the
/// source dimension it takes.
class TransposeOp
    : public Op<TransposeOp, OpTrait::OneTypedResult<VectorType>::Impl,
                OpTrait::OneOperand, OpTrait::ZeroRegions,
                OpTrait::ZeroSuccessors, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.transpose"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, Value vector,
                    ArrayRef<int64_t> permutation);
  LogicalResult verify();
  /// Folds the identity permutation, a splat constant, and a transpose of a
  /// transpose (in place).
  OpFoldResult fold(FoldAdaptor adaptor);

  Value getVector() { return getOperand(); }
  VectorType getSourceVectorType() {
    return wexo::cast<VectorType>(getVector().getType());
  }
  VectorType getResultVectorType() { return getType(); }
  ArrayRef<int64_t> getPermutation();
};

/// `vector.shape_cast`: the same elements in row-major order under another
/// shape. Element counts agree, and so do the numbers of scalable dims.
class ShapeCastOp
    : public Op<ShapeCastOp, OpTrait::OneTypedResult<VectorType>::Impl,
                OpTrait::OneOperand, OpTrait::ZeroRegions,
                OpTrait::ZeroSuccessors, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.shape_cast"; }
  static void build(OpBuilder &b, OperationState &state, VectorType resultType,
                    Value source);
  LogicalResult verify();
  /// Folds a same-type cast, a cast of a cast (in place, or to the original
  /// value) and a splat constant.
  OpFoldResult fold(FoldAdaptor adaptor);

  Value getSource() { return getOperand(); }
  VectorType getSourceVectorType() {
    return wexo::cast<VectorType>(getSource().getType());
  }
  VectorType getResultVectorType() { return getType(); }
};

namespace detail {
/// Positions of extract/insert: "static_position" with
/// ShapedType::kDynamic where an operand supplies the position.
template <typename ConcreteOp>
class PositionHelpers : public OpTrait::TraitBase<ConcreteOp, PositionHelpers> {
public:
  ArrayRef<int64_t> getStaticPosition() {
    auto attr = this->getOperation()->template getAttrOfType<DenseI64ArrayAttr>(
        "static_position");
    return attr ? attr.asArrayRef() : ArrayRef<int64_t>();
  }
  /// The positions as constants or values.
  SmallVector<OpFoldResult> getMixedPosition() {
    SmallVector<OpFoldResult> result;
    OperandRange dynamic =
        static_cast<ConcreteOp *>(this)->getDynamicPosition();
    unsigned next = 0;
    Builder b(this->getOperation()->getContext());
    for (int64_t pos : getStaticPosition()) {
      if (ShapedType::isDynamic(pos))
        result.push_back(OpFoldResult(Value(dynamic[next++])));
      else
        result.push_back(b.getIndexAttr(pos));
    }
    return result;
  }
  unsigned getNumIndices() { return getStaticPosition().size(); }
  /// True when some position is dynamic.
  bool hasDynamicPosition() {
    return !static_cast<ConcreteOp *>(this)->getDynamicPosition().empty();
  }
};
} // namespace detail

/// `vector.extract`: operands (vector, dynamic positions...). Indexes the
/// leading dimensions; with as many positions as the rank (none for a
/// rank-0 vector) the result is the element, else the vector of the
/// trailing dimensions.
class ExtractOp : public Op<ExtractOp, OpTrait::OneResult,
                            OpTrait::AtLeastNOperands<1>::Impl,
                            OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                            OpTrait::Pure, detail::PositionHelpers> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.extract"; }
  static ArrayRef<StringRef> getAttributeNames();
  /// No position: the element of a rank-0 vector (or the vector itself).
  static void build(OpBuilder &b, OperationState &state, Value vector);
  static void build(OpBuilder &b, OperationState &state, Value vector,
                    ArrayRef<int64_t> position);
  static void build(OpBuilder &b, OperationState &state, Value vector,
                    ArrayRef<OpFoldResult> position);
  /// The result type of extracting `numPositions` leading positions.
  static Type inferResultType(VectorType vectorType, unsigned numPositions);
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);

  Value getVector() { return getOperand(0); }
  OpOperand &getVectorMutable() { return getOperation()->getOpOperand(0); }
  /// Same as `getVector`.
  Value getSource() { return getVector(); }
  VectorType getSourceVectorType() {
    return wexo::cast<VectorType>(getVector().getType());
  }
  OperandRange getDynamicPosition() { return getOperands().drop_front(1); }
};

/// `vector.insert`: operands (valueToStore, dest, dynamic positions...); the
/// result is dest with the element or sub-vector at the position replaced.
class InsertOp : public Op<InsertOp, OpTrait::OneTypedResult<VectorType>::Impl,
                           OpTrait::AtLeastNOperands<2>::Impl,
                           OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                           OpTrait::Pure, detail::PositionHelpers> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.insert"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, Value valueToStore,
                    Value dest, ArrayRef<int64_t> position);
  static void build(OpBuilder &b, OperationState &state, Value valueToStore,
                    Value dest, ArrayRef<OpFoldResult> position);
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);

  Value getValueToStore() { return getOperand(0); }
  Value getDest() { return getOperand(1); }
  VectorType getDestVectorType() {
    return wexo::cast<VectorType>(getDest().getType());
  }
  OperandRange getDynamicPosition() { return getOperands().drop_front(2); }
};

/// `vector.extract_strided_slice`: "offsets", "sizes" and "strides" for the
/// leading dimensions (the trailing ones are taken whole).
class ExtractStridedSliceOp
    : public Op<ExtractStridedSliceOp,
                OpTrait::OneTypedResult<VectorType>::Impl, OpTrait::OneOperand,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.extract_strided_slice"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, Value source,
                    ArrayRef<int64_t> offsets, ArrayRef<int64_t> sizes,
                    ArrayRef<int64_t> strides);
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);

  Value getVector() { return getOperand(); }
  Value getSource() { return getVector(); }
  VectorType getSourceVectorType() {
    return wexo::cast<VectorType>(getVector().getType());
  }
  ArrayRef<int64_t> getOffsets();
  ArrayRef<int64_t> getSizes();
  ArrayRef<int64_t> getStrides();
};

/// `vector.insert_strided_slice`: operands (valueToStore, dest); "offsets"
/// (one per dest dimension) and "strides" (one per source dimension). The
/// source's dimensions land in the trailing dest dimensions.
class InsertStridedSliceOp
    : public Op<InsertStridedSliceOp, OpTrait::OneTypedResult<VectorType>::Impl,
                OpTrait::NOperands<2>::Impl, OpTrait::ZeroRegions,
                OpTrait::ZeroSuccessors, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.insert_strided_slice"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, Value valueToStore,
                    Value dest, ArrayRef<int64_t> offsets,
                    ArrayRef<int64_t> strides);
  LogicalResult verify();
  OpFoldResult fold(FoldAdaptor adaptor);

  Value getValueToStore() { return getOperand(0); }
  Value getDest() { return getOperand(1); }
  VectorType getSourceVectorType() {
    return wexo::cast<VectorType>(getValueToStore().getType());
  }
  VectorType getDestVectorType() {
    return wexo::cast<VectorType>(getDest().getType());
  }
  ArrayRef<int64_t> getOffsets();
  ArrayRef<int64_t> getStrides();
};

/// `vector.shuffle`: operands (v1, v2) of one type; "mask" picks, for each
/// result row, a leading row of v1 (i < n1) or of v2 (i - n1).
class ShuffleOp
    : public Op<ShuffleOp, OpTrait::OneTypedResult<VectorType>::Impl,
                OpTrait::NOperands<2>::Impl, OpTrait::ZeroRegions,
                OpTrait::ZeroSuccessors, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.shuffle"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &b, OperationState &state, Value v1, Value v2,
                    ArrayRef<int64_t> mask);
  LogicalResult verify();
  Value getV1() { return getOperand(0); }
  Value getV2() { return getOperand(1); }
  ArrayRef<int64_t> getMask();
};

/// `vector.step`: the 1-D index vector [0, 1, ..., n - 1] (n may be
/// scalable).
class StepOp : public Op<StepOp, OpTrait::OneTypedResult<VectorType>::Impl,
                         OpTrait::ZeroOperands, OpTrait::ZeroRegions,
                         OpTrait::ZeroSuccessors, OpTrait::Pure> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "vector.step"; }
  static void build(OpBuilder &b, OperationState &state, VectorType type);
  LogicalResult verify();
};

} // namespace norv::vector
