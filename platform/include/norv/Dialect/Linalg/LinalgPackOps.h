//===- LinalgPackOps.h - Relayout ops and softmax of linalg -----*- C++ -*-===//
//
// `linalg.pack` and `linalg.unpack` move a tensor between its plain layout
// and a blocked one. A pack of a rank-r source into a rank r + t
// destination splits each of the t source dims in "inner_dims_pos" into a
// tile count (an outer dim) and a tile (an inner dim, sizes "inner tiles");
// the r outer dims come in the order of "outer_dims_perm" (empty means the
// identity), the t inner dims in tile order. A padding value fills the
// places of partial tiles beyond the source. An unpack is the inverse: it
// copies the tiles back and drops what lies beyond its destination.
//
// Tiles are mixed: "static_inner_tiles" holds one entry per tile, with
// `ShapedType::kDynamic` for each tile given as an SSA value (the trailing
// operand group). Operand groups ("operandSegmentSizes"): pack = source,
// dest, optional padding value, dynamic tiles; unpack = source, dest,
// dynamic tiles. On tensors each op has one result of the dest's type, on
// buffers none.
//
// `linalg.softmax` normalises its input along "dimension" into its output
// (destination style, not a structured op).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/OpDefinition.h>
#include <norv/Interfaces/DestinationStyleOpInterface.h>
#include <norv/Interfaces/InferTypeOpInterface.h>
#include <norv/Interfaces/SideEffectInterfaces.h>
#include <norv/Support/Wexo.h>

#include <wexo/DenseMap.h>

#include <cstdint>

namespace norv {

namespace tensor {
class ExtractSliceOp;
} // namespace tensor

/// How a packed shape maps to its strip-mined form, where every tiled dim
/// of the unpacked shape is the adjacent pair (tile count, tile) and the
/// untiled dims stand alone, all in unpacked-dim order.
struct PackingMetadata {
  /// The strip-mined position of each tile dim, in inner_dims_pos order.
  SmallVector<int64_t> insertPositions;
  /// For each unpacked dim, the strip-mined position of its first dim (the
  /// tile count of a tiled dim).
  SmallVector<int64_t> outerPositions;
  /// One group per unpacked dim: the strip-mined dims it splits into.
  SmallVector<ReassociationIndices> reassociations;
};

} // namespace norv

namespace norv::linalg {

namespace detail {
/// The parts pack and unpack share; `packed` is the tiled operand (pack:
/// result/dest, unpack: source), `unpacked` the other.
template <typename ConcreteOp>
class RelayoutOpBase
    : public Op<ConcreteOp, OpTrait::VariadicOperands, OpTrait::VariadicResults,
                OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
                OpTrait::AttrSizedOperandSegments,
                DestinationStyleOpInterface::Trait,
                MemoryEffectOpInterface::Trait,
                ReifyRankedShapedTypeOpInterface::Trait> {
public:
  using OpBaseT =
      Op<ConcreteOp, OpTrait::VariadicOperands, OpTrait::VariadicResults,
         OpTrait::ZeroRegions, OpTrait::ZeroSuccessors,
         OpTrait::AttrSizedOperandSegments, DestinationStyleOpInterface::Trait,
         MemoryEffectOpInterface::Trait,
         ReifyRankedShapedTypeOpInterface::Trait>;
  using OpBaseT::OpBaseT;

  Value getSource() { return this->getOperation()->getOperand(0); }
  Value getDest() { return this->getOperation()->getOperand(1); }
  OpOperand &getSourceMutable() {
    return this->getOperation()->getOpOperand(0);
  }
  OpOperand &getDestMutable() { return this->getOperation()->getOpOperand(1); }
  /// The dest is the one init.
  MutableArrayRef<OpOperand> getDpsInitsMutable() {
    return this->getOperation()->getOpOperands().slice(1, 1);
  }
  /// The result (null on buffers).
  Value getResult() {
    Operation *op = this->getOperation();
    return op->getNumResults() ? Value(op->getResult(0)) : Value();
  }
  ShapedType getSourceType() {
    return wexo::cast<ShapedType>(getSource().getType());
  }
  ShapedType getDestType() {
    return wexo::cast<ShapedType>(getDest().getType());
  }
  int64_t getSourceRank() { return getSourceType().getRank(); }
  int64_t getDestRank() { return getDestType().getRank(); }
  bool hasPureTensorSemantics() {
    return DestinationStyleOpInterface(this->getOperation())
        .hasPureTensorSemantics();
  }
  bool hasPureBufferSemantics() {
    return DestinationStyleOpInterface(this->getOperation())
        .hasPureBufferSemantics();
  }
};
} // namespace detail

//===----------------------------------------------------------------------===//
// linalg.pack
//===----------------------------------------------------------------------===//

class PackOp : public detail::RelayoutOpBase<PackOp> {
public:
  using RelayoutOpBase::RelayoutOpBase;
  static StringRef getOperationName() { return "linalg.pack"; }
  static ArrayRef<StringRef> getAttributeNames();

  /// Packs `source` into `dest`. `innerTiles` may mix constants (static
  /// tiles) and values (dynamic tiles); `outerDimsPerm` is stored as given
  /// (empty: none). A result of the dest's type only for a tensor dest.
  static void build(OpBuilder &b, OperationState &state, Value source,
                    Value dest, ArrayRef<int64_t> innerDimsPos,
                    ArrayRef<OpFoldResult> innerTiles,
                    std::optional<Value> paddingValue = std::nullopt,
                    ArrayRef<int64_t> outerDimsPerm = {});

  /// The padding value, null when absent.
  Value getPaddingValue();
  /// The SSA tiles (the kDynamic entries of the static tiles, in order).
  OperandRange getInnerTiles();
  /// Source dims that are tiled, in tile order.
  ArrayRef<int64_t> getInnerDimsPos();
  /// Dest outer dim j counts the tiles of source dim perm[j]; empty means
  /// the identity.
  ArrayRef<int64_t> getOuterDimsPerm();
  /// One entry per tile, kDynamic for SSA tiles.
  ArrayRef<int64_t> getStaticInnerTiles();
  SmallVector<int64_t> getStaticTiles();
  /// One entry per tile: an index attribute or the SSA value.
  SmallVector<OpFoldResult> getMixedTiles();
  /// Tiled source dim -> its tile.
  wexo::DenseMap<int64_t, OpFoldResult> getDimAndTileMapping();
  /// The static dest sizes of the tile-count dims of the tiled dims, in
  /// inner_dims_pos order.
  SmallVector<int64_t> getTiledOuterDims();
  /// The static sizes of the dest's first r (outer) dims, in dest order.
  SmallVector<int64_t> getAllOuterDims();

  /// A `tensor.empty` of the packed shape of `source`: tiled dims become
  /// ceildiv(size, tile) (an affine apply when not constant), the outer
  /// dims are permuted by `outerDimsPerm`, then the tiles follow.
  static Value createDestinationTensor(OpBuilder &b, Location loc, Value source,
                                       ArrayRef<OpFoldResult> innerTileSizes,
                                       ArrayRef<int64_t> innerDimsPos,
                                       ArrayRef<int64_t> outerDimsPerm);
  /// The packed type of `sourceType`: dynamic where the dim or the tile is.
  static RankedTensorType inferPackedTensorType(
      RankedTensorType sourceType, ArrayRef<int64_t> innerTileSizes,
      ArrayRef<int64_t> innerDimsPos, ArrayRef<int64_t> outerDimsPerm = {});
  /// The packed shape of `sourceShape` (see `inferPackedTensorType`).
  static SmallVector<int64_t> inferPackedShape(
      ArrayRef<int64_t> sourceShape, ArrayRef<int64_t> innerTileSizes,
      ArrayRef<int64_t> innerDimsPos, ArrayRef<int64_t> outerDimsPerm = {});

  /// True when the static sizes show a partial tile: a tiled source dim
  /// that the tile does not divide, or a dest tile count whose tiles cover
  /// more than the source. Dynamic dims and tiles are taken to divide.
  static bool requirePaddingValue(ArrayRef<int64_t> inputShape,
                                  ArrayRef<int64_t> innerDimsPos,
                                  ArrayRef<int64_t> outputShape,
                                  ArrayRef<int64_t> outerDimsPerm,
                                  ArrayRef<OpFoldResult> innerTiles);
  /// As `requirePaddingValue`, but also true as soon as a tiled dim, its
  /// tile count or its tile is not static.
  static bool requirePaddingValueStrict(ArrayRef<int64_t> inputShape,
                                        ArrayRef<int64_t> innerDimsPos,
                                        ArrayRef<int64_t> outputShape,
                                        ArrayRef<int64_t> outerDimsPerm,
                                        ArrayRef<OpFoldResult> innerTiles);

  /// A new pack of the same source and padding value into a new dest,
  /// whose inner dim k is this pack's inner dim innerPermutation[k] and
  /// whose outer dim j is this pack's outer dim outerPermutation[j] (empty
  /// permutations keep the order).
  PackOp createTransposedClone(OpBuilder &b, Location loc,
                               ArrayRef<int64_t> innerPermutation,
                               ArrayRef<int64_t> outerPermutation);

  /// True when the pack moves no data beyond padding: every tiled dim
  /// makes one tile and the dest dims that are not statically 1 hold the
  /// source dims in source order.
  bool isLikePad();

  LogicalResult verify();
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);
  /// The dest's sizes (its own dims: static, or `tensor.dim`).
  LogicalResult reifyResultShapes(OpBuilder &b,
                                  ReifiedRankedShapedTypeDims &shapes);
};

//===----------------------------------------------------------------------===//
// linalg.unpack
//===----------------------------------------------------------------------===//

class UnPackOp : public detail::RelayoutOpBase<UnPackOp> {
public:
  using RelayoutOpBase::RelayoutOpBase;
  static StringRef getOperationName() { return "linalg.unpack"; }
  static ArrayRef<StringRef> getAttributeNames();

  /// Unpacks `source` into `dest`; `innerDimsPos` are dest dims.
  static void build(OpBuilder &b, OperationState &state, Value source,
                    Value dest, ArrayRef<int64_t> innerDimsPos,
                    ArrayRef<OpFoldResult> innerTiles,
                    ArrayRef<int64_t> outerDimsPerm = {});

  OperandRange getInnerTiles();
  /// Dest dims that are tiled, in tile order.
  ArrayRef<int64_t> getInnerDimsPos();
  /// Source outer dim j counts the tiles of dest dim perm[j]; empty means
  /// the identity.
  ArrayRef<int64_t> getOuterDimsPerm();
  ArrayRef<int64_t> getStaticInnerTiles();
  SmallVector<int64_t> getStaticTiles();
  SmallVector<OpFoldResult> getMixedTiles();
  /// Tiled dest dim -> its tile.
  wexo::DenseMap<int64_t, OpFoldResult> getDimAndTileMapping();
  /// The static source sizes of the tile-count dims, in inner_dims_pos
  /// order.
  SmallVector<int64_t> getTiledOuterDims();
  /// The static sizes of the source's first r (outer) dims, in source
  /// order.
  SmallVector<int64_t> getAllOuterDims();

  /// A `tensor.empty` of the unpacked shape of packed `source`: outer dims
  /// un-permuted, tiled dims multiplied by their tile.
  static Value createDestinationTensor(OpBuilder &b, Location loc, Value source,
                                       ArrayRef<OpFoldResult> innerTileSizes,
                                       ArrayRef<int64_t> innerDimsPos,
                                       ArrayRef<int64_t> outerDimsPerm);

  /// A new unpack of `transposedSource` into this unpack's dest, with the
  /// tile order and outer order permuted as `PackOp::createTransposedClone`
  /// permutes them (so it inverts a pack transposed the same way).
  UnPackOp createTransposedClone(OpBuilder &b, Location loc,
                                 Value transposedSource,
                                 ArrayRef<int64_t> innerPermutation,
                                 ArrayRef<int64_t> outerPermutation);

  /// True when the unpack only drops padding: the first t source dims are
  /// statically 1 and the last r source dims hold the dest dims in order
  /// (so a rank-reducing slice of the source at offset 0 is the result).
  bool isLikeUnPad();
  /// True when `sliceOp` (a slice of this unpack's result) can be replaced
  /// by an unpack of the same source into a dest of the slice's shape:
  /// offsets 0, strides 1, no dropped dims, and each tiled size still
  /// needs every tile of the source.
  bool canFoldSliceOp(tensor::ExtractSliceOp sliceOp);

  LogicalResult verify();
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);
  LogicalResult reifyResultShapes(OpBuilder &b,
                                  ReifiedRankedShapedTypeDims &shapes);
};

/// The permutation P from the pack's dest (packed) dims to strip-mined
/// order (strip-mined dim i is packed dim P[i]); fills `metadata`.
SmallVector<int64_t> getPackInverseDestPerm(PackOp packOp,
                                            PackingMetadata &metadata);
/// The same for the unpack's source.
SmallVector<int64_t> getUnPackInverseSrcPerm(UnPackOp unpackOp,
                                             PackingMetadata &metadata);
/// The packed outer extents in unpacked-dim order (the dest's outer dims
/// of a pack, or the source's of an unpack, with outer_dims_perm undone).
SmallVector<int64_t> getPackedOuterShapeWithoutTransposition(PackOp packOp);
SmallVector<int64_t> getPackedOuterShapeWithoutTransposition(UnPackOp unpackOp);

//===----------------------------------------------------------------------===//
// linalg.softmax
//===----------------------------------------------------------------------===//

/// `linalg.softmax`: output = exp(x - max) / sum(exp(x - max)) along
/// "dimension" (i64). Operand 0 is the input, operand 1 the output (the
/// one init); a result of the output's type only on tensors.
class SoftmaxOp
    : public Op<SoftmaxOp, OpTrait::NOperands<2>::Impl,
                OpTrait::VariadicResults, OpTrait::ZeroRegions,
                OpTrait::ZeroSuccessors, DestinationStyleOpInterface::Trait,
                MemoryEffectOpInterface::Trait,
                ReifyRankedShapedTypeOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "linalg.softmax"; }
  static ArrayRef<StringRef> getAttributeNames();
  /// Results from `output` when it is a tensor.
  static void build(OpBuilder &b, OperationState &state, Value input,
                    Value output, int64_t dimension);
  static void build(OpBuilder &b, OperationState &state, TypeRange resultTypes,
                    Value input, Value output, int64_t dimension);

  Value getInput() { return getOperation()->getOperand(0); }
  Value getOutput() { return getOperation()->getOperand(1); }
  ShapedType getInputOperandType() {
    return wexo::cast<ShapedType>(getInput().getType());
  }
  ShapedType getOutputOperandType() {
    return wexo::cast<ShapedType>(getOutput().getType());
  }
  int64_t getInputOperandRank() { return getInputOperandType().getRank(); }
  /// The normalised dim.
  uint64_t getDimension();
  MutableArrayRef<OpOperand> getDpsInitsMutable() {
    return getOperation()->getOpOperands().slice(1, 1);
  }
  Value getResult() {
    return getOperation()->getNumResults() ? Value(getOperation()->getResult(0))
                                           : Value();
  }

  LogicalResult verify();
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects);
  LogicalResult reifyResultShapes(OpBuilder &b,
                                  ReifiedRankedShapedTypeDims &shapes);
};

} // namespace norv::linalg
