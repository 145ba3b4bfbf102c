//===- LinalgPackOps.cpp - linalg.pack, linalg.unpack, linalg.softmax -----===//
//
// Builders, accessors, verifiers and shape helpers of the relayout ops, and
// the softmax op. Pack and unpack share one description: the unpacked
// operand (pack: source, unpack: dest) of rank r, the packed one of rank
// r + t, the tiled dims, the tiles and the outer permutation; the
// verifier, the strip-mined permutations and the outer-dim helpers are
// written once over it.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Utils/IndexingUtils.h>

#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

// Stands in for an empty permutation wherever code must index through one; n = 3 gives [0, 1, 2],
// and n = 0 gives an empty list.
SmallVector<int64_t> identityPerm(int64_t n) {
  SmallVector<int64_t> perm;
  for (int64_t i = 0; i < n; ++i)
    perm.push_back(i);
  return perm;
}

/// True when `perm` holds each of 0..n-1 once.
bool isPermutationOf(ArrayRef<int64_t> perm, int64_t n) {
  // The length test matters because a vector can be a permutation of its own length and still be
  // wrong for the op: [1, 0] passes isPermutationVector but is not a permutation of a rank 3
  // shape.
  return static_cast<int64_t>(perm.size()) == n && isPermutationVector(perm);
}

/// The packed outer dim that counts the tiles of unpacked dim `dim`.
int64_t outerIndexOf(ArrayRef<int64_t> outerPerm, int64_t dim) {
  // An empty permutation means the outer dims keep the unpacked order, so the dim is its own
  // position.
  if (outerPerm.empty())
    return dim;
  // This is a lookup in the inverse permutation: outerPerm[j] names the unpacked dim stored at
  // packed position j, and the search returns j. With outerPerm [2, 0, 1], dim 0 is found at
  // position 1.
  for (size_t j = 0; j < outerPerm.size(); ++j)
    if (outerPerm[j] == dim)
      return static_cast<int64_t>(j);
  // Reached when the permutation does not mention `dim`, which cannot happen for an in-range dim
  // once verifyRelayout has accepted the op.
  return dim;
}

/// The tile index of unpacked dim `dim`, or -1 when it is not tiled.
int64_t tileIndexOf(ArrayRef<int64_t> innerDimsPos, int64_t dim) {
  // The index found is shared by inner_dims_pos, the tile list and the trailing packed dims: tile
  // k lives in packed dim r + k. Duplicates are rejected by the verifier, so the first match is
  // also the sole one.
  for (size_t k = 0; k < innerDimsPos.size(); ++k)
    if (innerDimsPos[k] == dim)
      return static_cast<int64_t>(k);
  return -1;
}

/// ceil(a / b) for a >= 0 and b > 0, without the overflow of a + b - 1.
int64_t ceilDiv(int64_t a, int64_t b) { return a / b + (a % b != 0); }

// Formats a shape or permutation for the verifier's messages; a 4 followed by a dynamic extent
// prints as "[4, ?]", so the dynamic marker value does not leak into diagnostics.
std::string listText(ArrayRef<int64_t> values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i)
      text += ", ";
    text += ShapedType::isDynamic(values[i]) ? std::string("?")
                                             : std::to_string(values[i]);
  }
  return text + "]";
}

// Returns a view of the attribute's storage, not a copy. An absent attribute, or one of another
// kind, reads as an empty list, so a caller that must tell "missing" from "empty" has to query the
// attribute itself, as verifyRelayout does.
ArrayRef<int64_t> i64ArrayAttr(Operation *op, StringRef name) {
  if (auto attr = op->getAttrOfType<DenseI64ArrayAttr>(name))
    return attr.asArrayRef();
  return {};
}

/// One size per dim of the ranked tensor or memref `value`.
SmallVector<OpFoldResult> mixedSizesOf(OpBuilder &b, Location loc,
                                       Value value) {
  // The cast requires a shaped type, and reading the rank requires a ranked one; callers must
  // check this beforehand.
  auto type = cast<ShapedType>(value.getType());
  SmallVector<OpFoldResult> sizes;
  for (int64_t d = 0; d < type.getRank(); ++d) {
    // Static extents become index attributes and create no IR, which lets foldedBinary compute on
    // them directly. A dynamic extent inserts a dim op at the builder's insertion point, so
    // `value` must be visible there.
    if (!type.isDynamicDim(static_cast<unsigned>(d)))
      sizes.push_back(
          b.getIndexAttr(type.getDimSize(static_cast<unsigned>(d))));
    else if (isa<TensorType>(type))
      sizes.push_back(b.create<tensor::DimOp>(loc, value, d).getResult());
    else
      sizes.push_back(b.create<memref::DimOp>(loc, value, d).getResult());
  }
  return sizes;
}

/// `s0 op s1` folded where possible.
OpFoldResult foldedBinary(OpBuilder &b, Location loc, OpFoldResult lhs,
                          OpFoldResult rhs, bool isCeilDiv) {
  // Two constants fold here, without building and composing a map; a zero
  // or negative divisor and an overflowing product take the general path.
  std::optional<int64_t> l = getConstantIntValue(lhs);
  std::optional<int64_t> r = getConstantIntValue(rhs);
  // Folding needs both operands constant; with one unknown, the expression has to be built below.
  if (l && r) {
    int64_t folded;
    // Division truncates toward zero, which is already the ceiling for a negative dividend, so one
    // is added only for a positive dividend with a remainder: 17 and 8 give 2 + 1 = 3, while -17
    // and 8 give -2.
    if (isCeilDiv && *r > 0)
      return b.getIndexAttr(*l / *r + (*l % *r != 0 && *l > 0 ? 1 : 0));
    if (!isCeilDiv && !__builtin_mul_overflow(*l, *r, &folded))
      return b.getIndexAttr(folded);
  }
  // General path: both operands are bound as symbols s0 and s1 of a map without dims, in the order
  // lhs, rhs, and the affine helper composes and folds what it can. The operand order must match
  // the expression, since the division is not symmetric.
  NorvContext *ctx = b.getContext();
  AffineExpr s0 = getAffineSymbolExpr(0, ctx), s1 = getAffineSymbolExpr(1, ctx);
  AffineExpr expr = isCeilDiv ? s0.ceilDiv(s1) : s0 * s1;
  return affine::makeComposedFoldedAffineApply(
      b, loc, AffineMap::get(0, 2, expr, ctx), {lhs, rhs});
}

/// `tiles` with constant-defined values replaced by their constants, so
/// that shapes built from them are static where they can be.
SmallVector<OpFoldResult> foldedTiles(ArrayRef<OpFoldResult> tiles) {
  // Order and length are kept, so entry k still belongs to inner_dims_pos[k]. Attributes pass
  // through untouched; a value that is not defined by a constant stays a value and yields a
  // dynamic extent.
  SmallVector<OpFoldResult> result;
  for (OpFoldResult tile : tiles) {
    if (auto value = dyn_cast_if_present<Value>(tile))
      result.push_back(getAsOpFoldResult(value));
    else
      result.push_back(tile);
  }
  return result;
}

/// The mixed tiles of an op whose dynamic tiles are `dynamic`.
SmallVector<OpFoldResult> mixedTiles(Operation *op, OperandRange dynamic) {
  Builder b(op->getContext());
  SmallVector<OpFoldResult> tiles;
  // Cursor into the dynamic operands, which hold no slot for static tiles. It advances only on a
  // dynamic entry: static tiles [8, ?, 4, ?] with operands (a, b) give 8, a, 4, b. This mirrors
  // the order in which addRelayoutAttrs collects them.
  unsigned next = 0;
  for (int64_t t : i64ArrayAttr(op, "static_inner_tiles")) {
    if (ShapedType::isDynamic(t) && next < dynamic.size())
      tiles.push_back(dynamic[next++]);
    else
      tiles.push_back(b.getIndexAttr(t));
  }
  return tiles;
}

/// The static shape of each dim of the packed form of `unpackedShape`.
SmallVector<int64_t> packedShapeOf(ArrayRef<int64_t> unpackedShape,
                                   ArrayRef<int64_t> tiles,
                                   ArrayRef<int64_t> innerDimsPos,
                                   ArrayRef<int64_t> outerPerm) {
  // Works on a copy in unpacked-dim order. The division by the tiles has to come before the
  // permutation, because inner_dims_pos names unpacked dims, not packed positions. Example: shape
  // [100, 17], tiles [8, 32], inner_dims_pos [1, 0] and outer permutation [1, 0] give outer counts
  // [4, 3], permuted to [3, 4], and the result [3, 4, 8, 32].
  SmallVector<int64_t> outer(unpackedShape.begin(), unpackedShape.end());
  for (size_t k = 0; k < innerDimsPos.size() && k < tiles.size(); ++k) {
    int64_t d = innerDimsPos[k];
    // An out-of-range dim is skipped rather than indexed, which keeps the helper usable on
    // positions that have not been verified.
    if (d < 0 || d >= static_cast<int64_t>(outer.size()))
      continue;
    // The tile count is known only when both the extent and the tile are; a non-positive tile is
    // treated as unknown, which also keeps zero out of ceilDiv.
    if (ShapedType::isDynamic(outer[d]) || ShapedType::isDynamic(tiles[k]) ||
        tiles[k] <= 0)
      outer[d] = ShapedType::kDynamic;
    else
      outer[d] = ceilDiv(outer[d], tiles[k]);
  }
  SmallVector<int64_t> shape;
  // An empty permutation fails this test for any rank above zero, as does an invalid one; in both
  // cases the outer dims stay in unpacked order.
  if (isPermutationOf(outerPerm, static_cast<int64_t>(outer.size())))
    for (int64_t p : outerPerm)
      shape.push_back(outer[p]);
  else
    shape = outer;
  // Tiles follow in inner_dims_pos order and are not affected by the outer permutation; a dynamic
  // tile carries its dynamic marker into the shape.
  for (int64_t t : tiles)
    shape.push_back(t);
  return shape;
}

/// The strip-mined permutation of a packed shape (see PackingMetadata).
SmallVector<int64_t> stripMinedPerm(int64_t unpackedRank,
                                    ArrayRef<int64_t> innerDimsPos,
                                    ArrayRef<int64_t> outerPerm,
                                    PackingMetadata &metadata) {
  // The metadata is an output only: whatever the caller passed in is discarded. insertPositions is
  // sized up front because it is filled by tile index k, while the loop runs in unpacked-dim
  // order.
  metadata = PackingMetadata();
  metadata.insertPositions.assign(innerDimsPos.size(), 0);
  SmallVector<int64_t> perm;
  // Lists, for each unpacked dim, the packed position of its tile count followed directly by that
  // of its tile, so that the pair is adjacent and can be collapsed into one dim. With rank 2,
  // inner_dims_pos [1, 0] and outer permutation [1, 0] the result is [1, 3, 0, 2], with
  // reassociation groups {0, 1} and {2, 3}.
  for (int64_t d = 0; d < unpackedRank; ++d) {
    ReassociationIndices group;
    // perm.size() is read before the push, so it is the position that the next entry will take in
    // the strip-mined shape; the same holds for the two uses in the tiled branch.
    metadata.outerPositions.push_back(static_cast<int64_t>(perm.size()));
    group.push_back(static_cast<int64_t>(perm.size()));
    perm.push_back(outerIndexOf(outerPerm, d));
    int64_t k = tileIndexOf(innerDimsPos, d);
    // An untiled dim keeps a group of one entry, so there is exactly one group per unpacked dim.
    if (k >= 0) {
      metadata.insertPositions[k] = static_cast<int64_t>(perm.size());
      group.push_back(static_cast<int64_t>(perm.size()));
      perm.push_back(unpackedRank + k);
    }
    metadata.reassociations.push_back(std::move(group));
  }
  return perm;
}

/// The outer extents of `packedShape` in unpacked-dim order.
SmallVector<int64_t> unpermutedOuter(ArrayRef<int64_t> packedShape,
                                     int64_t unpackedRank,
                                     ArrayRef<int64_t> outerPerm) {
  // Takes the first unpackedRank extents and drops the trailing tiles; the packed shape must
  // therefore have at least that many dims.
  SmallVector<int64_t> outer(packedShape.begin(),
                             packedShape.begin() + unpackedRank);
  if (!isPermutationOf(outerPerm, unpackedRank))
    return outer;
  // Inverts the step in packedShapeOf: packed position j holds dim outerPerm[j], so its extent is
  // written back there. Packed shape [3, 4, 8, 32] with permutation [1, 0] gives [4, 3].
  SmallVector<int64_t> result(static_cast<size_t>(unpackedRank));
  for (int64_t j = 0; j < unpackedRank; ++j)
    result[outerPerm[j]] = outer[j];
  return result;
}

/// The checks pack and unpack share. `unpacked`/`packed` are the two
/// operands' types; `numDynamicTiles` the size of the tile operand group.
LogicalResult verifyRelayout(Operation *op, ShapedType unpacked,
                             ShapedType packed, size_t numDynamicTiles,
                             OperandRange dynamicTiles, bool isPack) {
  // The checks run from types to attributes to shapes, and later ones rely on earlier ones having
  // passed: the shape comparison at the end indexes by dims and ranks that are validated first.
  auto error = [&](const wexo::Twine &msg) { return op->emitOpError(msg); };
  // Callers pass the result of a dyn_cast, so a null type here means an operand that is not shaped
  // at all.
  if (!unpacked || !packed || !unpacked.hasRank() || !packed.hasRank())
    return error("expected ranked shaped source and dest");
  if (unpacked.getElementType() != packed.getElementType())
    return error("expected source and dest of the same element type");
  ArrayRef<int64_t> innerDimsPos = i64ArrayAttr(op, "inner_dims_pos");
  ArrayRef<int64_t> outerPerm = i64ArrayAttr(op, "outer_dims_perm");
  ArrayRef<int64_t> tiles = i64ArrayAttr(op, "static_inner_tiles");
  int64_t rank = unpacked.getRank();
  // Tested on the attributes themselves because the list accessor turns a missing attribute into
  // an empty list; with both missing, the op would otherwise pass as a relayout with zero tiles.
  if (!op->getAttrOfType<DenseI64ArrayAttr>("inner_dims_pos") ||
      !op->getAttrOfType<DenseI64ArrayAttr>("static_inner_tiles"))
    return error("expected \"inner_dims_pos\" and \"static_inner_tiles\" "
                 "i64 arrays");
  if (tiles.size() != innerDimsPos.size())
    return error("expected as many inner tiles (")
           << static_cast<int64_t>(tiles.size())
           << ") as tiled dimensions in inner_dims_pos ("
           << static_cast<int64_t>(innerDimsPos.size()) << ")";
  // Tracks the dims already seen, so a repeated dim is rejected along with an out-of-range one.
  // The range tests come first in the condition because they guard the index into `tiled`.
  SmallVector<bool> tiled(static_cast<size_t>(rank), false);
  for (int64_t d : innerDimsPos) {
    if (d < 0 || d >= rank || tiled[d])
      return error("invalid inner_dims_pos vector ")
             << listText(innerDimsPos) << " for rank " << rank;
    tiled[d] = true;
  }
  // An absent permutation is legal and means identity, so only a non-empty one is checked.
  if (!outerPerm.empty() && !isPermutationOf(outerPerm, rank))
    return error("invalid outer_dims_perm vector ")
           << listText(outerPerm) << " for rank " << rank;
  // Each dynamic entry must have one operand, since mixedTiles pairs them by order alone; a count
  // mismatch would leave an entry without a tile or an operand without a use.
  size_t numDynamic = 0;
  for (int64_t t : tiles) {
    if (ShapedType::isDynamic(t))
      ++numDynamic;
    else if (t <= 0)
      return error("invalid tile factor ") << t << " (must be positive)";
  }
  if (numDynamic != numDynamicTiles)
    return error("expected ")
           << static_cast<int64_t>(numDynamic)
           << " dynamic tile operand(s) for the dynamic entries of "
              "static_inner_tiles, got "
           << static_cast<int64_t>(numDynamicTiles);
  for (Value tile : dynamicTiles)
    if (!tile.getType().isIndex())
      return error("expected index dynamic tiles");
  int64_t t = static_cast<int64_t>(tiles.size());
  // Must precede the comparison loop, which reads rank + t extents from both the expected and the
  // actual shape.
  if (packed.getRank() != rank + t)
    return error("packed rank (")
           << packed.getRank() << ") != unpacked rank (" << rank
           << ") + number of tiles (" << t << ")";
  SmallVector<int64_t> expected =
      packedShapeOf(unpacked.getShape(), tiles, innerDimsPos, outerPerm);
  ArrayRef<int64_t> actual = packed.getShape();
  // Extents are compared only where both are static. A dynamic one on either side is accepted, as
  // nothing can be decided about it at this point.
  for (int64_t i = 0; i < rank + t; ++i) {
    if (ShapedType::isDynamic(expected[i]) || ShapedType::isDynamic(actual[i]))
      continue;
    if (expected[i] != actual[i])
      return error("the ") << (isPack ? "dest" : "source") << " shape "
                           << listText(actual)
                           << " does not match the packed shape "
                           << listText(expected) << " of the "
                           << (isPack ? "source" : "dest") << " (dim " << i
                           << ")";
  }
  return success();
}

// Relies on the operand order set by the builders: source first, dest second. Only memrefs touch
// memory; with tensors the op reports no effects, because the dest is not written in place at that
// level.
void relayoutEffects(Operation *op,
                     SmallVectorImpl<MemoryEffects::EffectInstance> &effects) {
  Value source = op->getOperand(0), dest = op->getOperand(1);
  if (isa<BaseMemRefType>(source.getType()))
    effects.emplace_back(MemoryEffects::Effect::Read, source);
  if (isa<BaseMemRefType>(dest.getType()))
    effects.emplace_back(MemoryEffects::Effect::Write, dest);
}

LogicalResult reifyDestShape(OpBuilder &b, Operation *op, Value dest,
                             ReifiedRankedShapedTypeDims &shapes) {
  // A memref dest means the op has no result, so there is no shape to report and an empty list is
  // a success.
  if (!isa<RankedTensorType>(dest.getType()))
    return success();
  // The result has the type of the dest, so the extents of the dest operand answer for it, and
  // nothing needs to be recomputed from the source and the tiles.
  shapes.push_back(mixedSizesOf(b, op->getLoc(), dest));
  return success();
}

/// The attributes of a transposed clone: inner k <- old innerPerm[k],
/// outer j <- old outer outerPerm[j]. False for invalid permutations.
bool transposeRelayoutAttrs(ArrayRef<int64_t> innerDimsPos,
                            ArrayRef<OpFoldResult> tiles,
                            ArrayRef<int64_t> outerDimsPerm, int64_t rank,
                            ArrayRef<int64_t> innerPermutation,
                            ArrayRef<int64_t> outerPermutation,
                            SmallVector<int64_t> &newInnerDimsPos,
                            SmallVector<OpFoldResult> &newTiles,
                            SmallVector<int64_t> &newOuterDimsPerm) {
  int64_t t = static_cast<int64_t>(innerDimsPos.size());
  // An empty permutation asks for no change on that side, so a caller can transpose only the inner
  // or only the outer dims.
  SmallVector<int64_t> innerPerm = innerPermutation.empty()
                                       ? identityPerm(t)
                                       : SmallVector<int64_t>(innerPermutation);
  SmallVector<int64_t> outerPerm = outerPermutation.empty()
                                       ? identityPerm(rank)
                                       : SmallVector<int64_t>(outerPermutation);
  // Validation comes before any output is written, so on failure the caller's vectors are left as
  // they were.
  if (!isPermutationOf(innerPerm, t) || !isPermutationOf(outerPerm, rank))
    return false;
  SmallVector<int64_t> oldOuter = outerDimsPerm.empty()
                                      ? identityPerm(rank)
                                      : SmallVector<int64_t>(outerDimsPerm);
  newInnerDimsPos.clear();
  newTiles.clear();
  newOuterDimsPerm.clear();
  // The position and the tile move together, which keeps entry k of both lists describing the same
  // dim. Positions [0, 1] with tiles [8, 32] under [1, 0] become [1, 0] and [32, 8].
  for (int64_t k = 0; k < t; ++k) {
    newInnerDimsPos.push_back(innerDimsPos[innerPerm[k]]);
    newTiles.push_back(tiles[innerPerm[k]]);
  }
  // Composes with the existing permutation instead of replacing it: old outer order [1, 0]
  // transposed by [1, 0] gives [0, 1].
  for (int64_t j = 0; j < rank; ++j)
    newOuterDimsPerm.push_back(oldOuter[outerPerm[j]]);
  // An op without a permutation keeps none when the order is unchanged.
  if (outerDimsPerm.empty() && isIdentityPermutation(newOuterDimsPerm))
    newOuterDimsPerm.clear();
  return true;
}

void addRelayoutAttrs(OpBuilder &b, OperationState &state,
                      ArrayRef<int64_t> innerDimsPos,
                      ArrayRef<OpFoldResult> innerTiles,
                      ArrayRef<int64_t> outerDimsPerm,
                      SmallVector<Value> &dynamicTiles) {
  // Splits the mixed tiles into the static list stored on the op and the operands for the rest.
  // The caller must append `dynamicTiles` to the operands itself, after the other operand groups.
  SmallVector<int64_t> staticTiles;
  for (OpFoldResult tile : innerTiles) {
    if (auto value = dyn_cast_if_present<Value>(tile)) {
      // A tile given as a value but defined by a constant is stored as static and uses no operand,
      // so the op's type checks see the number. A tile of value 8 from a constant op ends up as 8
      // in the attribute.
      if (std::optional<int64_t> c = getConstantIntValue(tile)) {
        staticTiles.push_back(*c);
        continue;
      }
      // The marker and the operand are pushed together, which keeps the count of dynamic entries
      // equal to the count of operands that verifyRelayout compares.
      staticTiles.push_back(ShapedType::kDynamic);
      dynamicTiles.push_back(value);
      continue;
    }
    std::optional<int64_t> c = getConstantIntValue(tile);
    staticTiles.push_back(c ? *c : ShapedType::kDynamic);
  }
  state.addAttribute("inner_dims_pos", b.getDenseI64ArrayAttr(innerDimsPos));
  // The attribute is left out for an empty permutation; readers get the same empty list back from
  // i64ArrayAttr.
  if (!outerDimsPerm.empty())
    state.addAttribute("outer_dims_perm",
                       b.getDenseI64ArrayAttr(outerDimsPerm));
  state.addAttribute("static_inner_tiles", b.getDenseI64ArrayAttr(staticTiles));
}

} // namespace

//===----------------------------------------------------------------------===//
// PackOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> PackOp::getAttributeNames() {
  // Static storage is required because the returned ArrayRef only points at the array.
  static const StringRef names[] = {"inner_dims_pos", "operandSegmentSizes",
                                    "outer_dims_perm", "static_inner_tiles"};
  return names;
}

void PackOp::build(OpBuilder &b, OperationState &state, Value source,
                   Value dest, ArrayRef<int64_t> innerDimsPos,
                   ArrayRef<OpFoldResult> innerTiles,
                   std::optional<Value> paddingValue,
                   ArrayRef<int64_t> outerDimsPerm) {
  SmallVector<Value> dynamicTiles;
  addRelayoutAttrs(b, state, innerDimsPos, innerTiles, outerDimsPerm,
                   dynamicTiles);
  // Both an empty optional and an optional holding a null value count as no padding, so callers
  // may forward either.
  bool hasPadding = paddingValue.has_value() && *paddingValue;
  // The operands must be appended in the order of the segment sizes below: source, dest, optional
  // padding, dynamic tiles. The accessors find the padding as group 2 and the tiles as group 3.
  state.addOperands({source, dest});
  if (hasPadding)
    state.addOperands(*paddingValue);
  state.addOperands(dynamicTiles);
  state.addAttribute(
      "operandSegmentSizes",
      b.getDenseI32ArrayAttr({1, 1, hasPadding ? 1 : 0,
                              static_cast<int32_t>(dynamicTiles.size())}));
  // Only a tensor dest yields a result; on memrefs the op writes into the dest and returns
  // nothing.
  if (isa<TensorType>(dest.getType()))
    state.addTypes(dest.getType());
}

Value PackOp::getPaddingValue() {
  // The padding group holds zero or one operand; a null value is how the op reports that no
  // padding was given.
  OperandRange range = getODSOperands(2);
  return range.empty() ? Value() : range[0];
}

OperandRange PackOp::getInnerTiles() { return getODSOperands(3); }

ArrayRef<int64_t> PackOp::getInnerDimsPos() {
  return i64ArrayAttr(getOperation(), "inner_dims_pos");
}

ArrayRef<int64_t> PackOp::getOuterDimsPerm() {
  return i64ArrayAttr(getOperation(), "outer_dims_perm");
}

ArrayRef<int64_t> PackOp::getStaticInnerTiles() {
  return i64ArrayAttr(getOperation(), "static_inner_tiles");
}

SmallVector<int64_t> PackOp::getStaticTiles() {
  ArrayRef<int64_t> tiles = getStaticInnerTiles();
  return SmallVector<int64_t>(tiles.begin(), tiles.end());
}

SmallVector<OpFoldResult> PackOp::getMixedTiles() {
  return mixedTiles(getOperation(), getInnerTiles());
}

wexo::DenseMap<int64_t, OpFoldResult> PackOp::getDimAndTileMapping() {
  // Keyed by unpacked dim, so a lookup answers whether a source dim is tiled and by how much;
  // untiled dims have no entry.
  wexo::DenseMap<int64_t, OpFoldResult> map;
  SmallVector<OpFoldResult> tiles = getMixedTiles();
  ArrayRef<int64_t> pos = getInnerDimsPos();
  for (size_t k = 0; k < pos.size() && k < tiles.size(); ++k)
    map[pos[k]] = tiles[k];
  return map;
}

SmallVector<int64_t> PackOp::getTiledOuterDims() {
  // The outer permutation is undone first, since inner_dims_pos indexes source dims. The result
  // follows inner_dims_pos order, so entry k is the number of tiles of size k in the tile list. It
  // may hold dynamic extents.
  SmallVector<int64_t> outer = getPackedOuterShapeWithoutTransposition(*this);
  SmallVector<int64_t> result;
  for (int64_t d : getInnerDimsPos())
    result.push_back(outer[d]);
  return result;
}

SmallVector<int64_t> PackOp::getAllOuterDims() {
  // These extents are in packed order, with the outer permutation still applied;
  // getPackedOuterShapeWithoutTransposition gives them in source order.
  ArrayRef<int64_t> shape = getDestType().getShape();
  return SmallVector<int64_t>(shape.begin(), shape.begin() + getSourceRank());
}

Value PackOp::createDestinationTensor(OpBuilder &b, Location loc, Value source,
                                      ArrayRef<OpFoldResult> innerTileSizes,
                                      ArrayRef<int64_t> innerDimsPos,
                                      ArrayRef<int64_t> outerDimsPerm) {
  // Folding the tiles first matters twice: the tile counts can then fold to constants, and the
  // trailing extents of the new tensor become static.
  SmallVector<OpFoldResult> tiles = foldedTiles(innerTileSizes);
  SmallVector<OpFoldResult> sizes = mixedSizesOf(b, loc, source);
  // Replaces each tiled extent by its tile count, still in source order. Each dim is divided once
  // only because inner_dims_pos has no duplicates; a repeated dim would be divided again.
  for (size_t k = 0; k < innerDimsPos.size(); ++k)
    sizes[innerDimsPos[k]] =
        foldedBinary(b, loc, sizes[innerDimsPos[k]], tiles[k],
                     /*isCeilDiv=*/true);
  SmallVector<OpFoldResult> shape;
  // The permutation is applied to the counts, not to the original sizes, and is not validated
  // here: each entry must be a valid source dim.
  if (!outerDimsPerm.empty())
    for (int64_t p : outerDimsPerm)
      shape.push_back(sizes[p]);
  else
    shape = sizes;
  shape.append(tiles.begin(), tiles.end());
  return b
      .create<tensor::EmptyOp>(loc, ArrayRef<OpFoldResult>(shape),
                               getElementTypeOrSelf(source.getType()))
      .getResult();
}

SmallVector<int64_t> PackOp::inferPackedShape(ArrayRef<int64_t> sourceShape,
                                              ArrayRef<int64_t> innerTileSizes,
                                              ArrayRef<int64_t> innerDimsPos,
                                              ArrayRef<int64_t> outerDimsPerm) {
  return packedShapeOf(sourceShape, innerTileSizes, innerDimsPos,
                       outerDimsPerm);
}

RankedTensorType PackOp::inferPackedTensorType(
    RankedTensorType sourceType, ArrayRef<int64_t> innerTileSizes,
    ArrayRef<int64_t> innerDimsPos, ArrayRef<int64_t> outerDimsPerm) {
  return RankedTensorType::get(inferPackedShape(sourceType.getShape(),
                                                innerTileSizes, innerDimsPos,
                                                outerDimsPerm),
                               sourceType.getElementType());
}

namespace {
// Decides per tiled dim whether the packed form holds more elements than the source supplies. What
// cannot be decided statically is skipped when lenient and answered with true when `strict`, so
// the strict form returns false only if each tiled dim is proven to be filled exactly.
bool requirePadding(ArrayRef<int64_t> inputShape,
                    ArrayRef<int64_t> innerDimsPos,
                    ArrayRef<int64_t> outputShape,
                    ArrayRef<int64_t> outerDimsPerm,
                    ArrayRef<OpFoldResult> innerTiles, bool strict) {
  for (size_t k = 0; k < innerDimsPos.size() && k < innerTiles.size(); ++k) {
    int64_t d = innerDimsPos[k];
    int64_t size = d < static_cast<int64_t>(inputShape.size())
                       ? inputShape[d]
                       : ShapedType::kDynamic;
    // The tile count has to be looked up through the outer permutation, because `outputShape` is
    // in packed order while `d` is a source dim.
    int64_t outerIdx = outerIndexOf(outerDimsPerm, d);
    int64_t count = outerIdx < static_cast<int64_t>(outputShape.size())
                        ? outputShape[outerIdx]
                        : ShapedType::kDynamic;
    std::optional<int64_t> tile = getConstantIntValue(innerTiles[k]);
    if (ShapedType::isDynamic(size) || !tile || *tile <= 0) {
      if (strict)
        return true;
      continue;
    }
    // A remainder is enough to require padding whatever the dest looks like: size 20 with tile 8
    // leaves a last tile with only 4 elements.
    if (size % *tile != 0)
      return true;
    if (ShapedType::isDynamic(count)) {
      if (strict)
        return true;
      continue;
    }
    // Even without a remainder the dest may hold more tiles than the source fills: size 16 with
    // tile 8 fills 2 tiles, so a count of 3 gives 24 and needs padding.
    if (count * *tile != size)
      return true;
  }
  return false;
}
} // namespace

bool PackOp::requirePaddingValue(ArrayRef<int64_t> inputShape,
                                 ArrayRef<int64_t> innerDimsPos,
                                 ArrayRef<int64_t> outputShape,
                                 ArrayRef<int64_t> outerDimsPerm,
                                 ArrayRef<OpFoldResult> innerTiles) {
  // The lenient form is what the verifier uses, so an op with dynamic sizes and no padding value
  // is accepted unless a mismatch is visible in the static extents.
  return requirePadding(inputShape, innerDimsPos, outputShape, outerDimsPerm,
                        innerTiles, /*strict=*/false);
}

bool PackOp::requirePaddingValueStrict(ArrayRef<int64_t> inputShape,
                                       ArrayRef<int64_t> innerDimsPos,
                                       ArrayRef<int64_t> outputShape,
                                       ArrayRef<int64_t> outerDimsPerm,
                                       ArrayRef<OpFoldResult> innerTiles) {
  // For callers that need proof: a dynamic source size, tile or tile count on a tiled dim makes
  // the answer true.
  return requirePadding(inputShape, innerDimsPos, outputShape, outerDimsPerm,
                        innerTiles, /*strict=*/true);
}

PackOp PackOp::createTransposedClone(OpBuilder &b, Location loc,
                                     ArrayRef<int64_t> innerPermutation,
                                     ArrayRef<int64_t> outerPermutation) {
  SmallVector<int64_t> innerPos, outerPerm;
  SmallVector<OpFoldResult> tiles;
  // Invalid permutations give a null op, and this is checked before any IR is created, so the
  // caller can test the result and find nothing to clean up.
  if (!transposeRelayoutAttrs(getInnerDimsPos(), getMixedTiles(),
                              getOuterDimsPerm(), getSourceRank(),
                              innerPermutation, outerPermutation, innerPos,
                              tiles, outerPerm))
    return PackOp();
  // The old dest has the old layout, so a new empty tensor is built from the source and the
  // permuted tiles. The source itself is reused, since only the packed side is transposed.
  Value dest =
      createDestinationTensor(b, loc, getSource(), tiles, innerPos, outerPerm);
  Value padding = getPaddingValue();
  return b.create<PackOp>(loc, getSource(), dest, ArrayRef<int64_t>(innerPos),
                          ArrayRef<OpFoldResult>(tiles),
                          padding ? std::optional<Value>(padding)
                                  : std::nullopt,
                          ArrayRef<int64_t>(outerPerm));
}

bool PackOp::isLikePad() {
  ArrayRef<int64_t> destShape = getDestType().getShape();
  ArrayRef<int64_t> innerPos = getInnerDimsPos();
  ArrayRef<int64_t> perm = getOuterDimsPerm();
  int64_t rank = getSourceRank();
  // Each tiled dim must fit in one tile, so that its outer extent is 1 and the op only extends the
  // dim. A dynamic count is not provably 1 and gives false.
  for (int64_t d : innerPos)
    if (destShape[outerIndexOf(perm, d)] != 1)
      return false;
  // The dims that are not statically 1 must hold source dims in order.
  int64_t last = -1;
  // Walks the packed dims and maps each back to its source dim. Source 5x7 packed with tiles [8,
  // 8] into 1x1x8x8 visits source dims 0 and 1 and passes; with inner_dims_pos [1, 0] it visits 1
  // and then 0, which is a transpose, and fails. Unit dims are skipped because moving them does
  // not reorder elements.
  for (int64_t i = 0; i < getDestRank(); ++i) {
    if (destShape[i] == 1)
      continue;
    int64_t d = i < rank ? (perm.empty() ? i : perm[i]) : innerPos[i - rank];
    if (d <= last)
      return false;
    last = d;
  }
  return true;
}

LogicalResult PackOp::verify() {
  Operation *op = getOperation();
  // Checked first because the accessors for source and dest below read operands 0 and 1.
  if (op->getNumOperands() < 2)
    return emitOpError("expected a source and a dest");
  auto source = dyn_cast<ShapedType>(getSource().getType());
  auto dest = dyn_cast<ShapedType>(getDest().getType());
  // Success here also guarantees that both types are non-null and ranked, which the code below
  // relies on when it uses them.
  if (failed(verifyRelayout(op, source, dest, getInnerTiles().size(),
                            getInnerTiles(), /*isPack=*/true)))
    return failure();
  if (Value padding = getPaddingValue()) {
    if (padding.getType() != source.getElementType())
      return emitOpError("expected padding_value of the element type ")
             << source.getElementType() << ", got " << padding.getType();
    // With a padding value partial tiles are legal, so the full-tile check is skipped.
    return success();
  }
  if (requirePaddingValue(source.getShape(), getInnerDimsPos(), dest.getShape(),
                          getOuterDimsPerm(), getMixedTiles()))
    return emitOpError("the tiles leave a partial tile; only full tiles are "
                       "supported when padding_value is not set");
  return success();
}

void PackOp::getEffects(
    SmallVectorImpl<MemoryEffects::EffectInstance> &effects) {
  relayoutEffects(getOperation(), effects);
}

LogicalResult PackOp::reifyResultShapes(OpBuilder &b,
                                        ReifiedRankedShapedTypeDims &shapes) {
  return reifyDestShape(b, getOperation(), getDest(), shapes);
}

//===----------------------------------------------------------------------===//
// UnPackOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> UnPackOp::getAttributeNames() {
  // The names match those of pack because both ops store their attributes through
  // addRelayoutAttrs.
  static const StringRef names[] = {"inner_dims_pos", "operandSegmentSizes",
                                    "outer_dims_perm", "static_inner_tiles"};
  return names;
}

void UnPackOp::build(OpBuilder &b, OperationState &state, Value source,
                     Value dest, ArrayRef<int64_t> innerDimsPos,
                     ArrayRef<OpFoldResult> innerTiles,
                     ArrayRef<int64_t> outerDimsPerm) {
  SmallVector<Value> dynamicTiles;
  addRelayoutAttrs(b, state, innerDimsPos, innerTiles, outerDimsPerm,
                   dynamicTiles);
  // Unpack has no padding group, so there are three segments and the dynamic tiles are group 2,
  // not 3 as in pack.
  state.addOperands({source, dest});
  state.addOperands(dynamicTiles);
  state.addAttribute("operandSegmentSizes",
                     b.getDenseI32ArrayAttr(
                         {1, 1, static_cast<int32_t>(dynamicTiles.size())}));
  if (isa<TensorType>(dest.getType()))
    state.addTypes(dest.getType());
}

OperandRange UnPackOp::getInnerTiles() { return getODSOperands(2); }

ArrayRef<int64_t> UnPackOp::getInnerDimsPos() {
  return i64ArrayAttr(getOperation(), "inner_dims_pos");
}

ArrayRef<int64_t> UnPackOp::getOuterDimsPerm() {
  return i64ArrayAttr(getOperation(), "outer_dims_perm");
}

ArrayRef<int64_t> UnPackOp::getStaticInnerTiles() {
  return i64ArrayAttr(getOperation(), "static_inner_tiles");
}

SmallVector<int64_t> UnPackOp::getStaticTiles() {
  ArrayRef<int64_t> tiles = getStaticInnerTiles();
  return SmallVector<int64_t>(tiles.begin(), tiles.end());
}

SmallVector<OpFoldResult> UnPackOp::getMixedTiles() {
  return mixedTiles(getOperation(), getInnerTiles());
}

wexo::DenseMap<int64_t, OpFoldResult> UnPackOp::getDimAndTileMapping() {
  // The keys are dest dims here, as the dest is the unpacked side.
  wexo::DenseMap<int64_t, OpFoldResult> map;
  SmallVector<OpFoldResult> tiles = getMixedTiles();
  ArrayRef<int64_t> pos = getInnerDimsPos();
  for (size_t k = 0; k < pos.size() && k < tiles.size(); ++k)
    map[pos[k]] = tiles[k];
  return map;
}

SmallVector<int64_t> UnPackOp::getTiledOuterDims() {
  // Indexed by dest dim after undoing the outer permutation, so entry k counts the tiles of
  // inner_dims_pos[k] in the source.
  SmallVector<int64_t> outer = getPackedOuterShapeWithoutTransposition(*this);
  SmallVector<int64_t> result;
  for (int64_t d : getInnerDimsPos())
    result.push_back(outer[d]);
  return result;
}

SmallVector<int64_t> UnPackOp::getAllOuterDims() {
  // The packed side of this op is its source, so the outer extents are read there, in packed
  // order.
  ArrayRef<int64_t> shape = getSourceType().getShape();
  return SmallVector<int64_t>(shape.begin(), shape.begin() + getDestRank());
}

Value UnPackOp::createDestinationTensor(OpBuilder &b, Location loc,
                                        Value source,
                                        ArrayRef<OpFoldResult> innerTileSizes,
                                        ArrayRef<int64_t> innerDimsPos,
                                        ArrayRef<int64_t> outerDimsPerm) {
  SmallVector<OpFoldResult> tiles = foldedTiles(innerTileSizes);
  // The unpacked rank is not given, so it is derived: the packed rank minus one dim per tile.
  // Packed sizes [3, 4, 8, 32] with two tiles mean rank 2.
  SmallVector<OpFoldResult> packedSizes = mixedSizesOf(b, loc, source);
  int64_t rank = static_cast<int64_t>(packedSizes.size()) -
                 static_cast<int64_t>(innerTileSizes.size());
  SmallVector<OpFoldResult> sizes(packedSizes.begin(),
                                  packedSizes.begin() + rank);
  // Undoes the outer permutation by scattering. Reading from `packedSizes` and writing to the
  // separate `sizes` is needed; doing it within one vector would overwrite extents not yet moved.
  if (!outerDimsPerm.empty())
    for (int64_t j = 0; j < rank; ++j)
      sizes[outerDimsPerm[j]] = packedSizes[j];
  // The size is the tile count times the tile, so any padding is included: 3 tiles of 8 give 24,
  // even if the data was packed from 20 elements. A caller that wants the smaller extent has to
  // provide its own dest or take a slice.
  for (size_t k = 0; k < innerDimsPos.size(); ++k)
    sizes[innerDimsPos[k]] =
        foldedBinary(b, loc, sizes[innerDimsPos[k]], tiles[k],
                     /*isCeilDiv=*/false);
  return b
      .create<tensor::EmptyOp>(loc, ArrayRef<OpFoldResult>(sizes),
                               getElementTypeOrSelf(source.getType()))
      .getResult();
}

UnPackOp UnPackOp::createTransposedClone(OpBuilder &b, Location loc,
                                         Value transposedSource,
                                         ArrayRef<int64_t> innerPermutation,
                                         ArrayRef<int64_t> outerPermutation) {
  SmallVector<int64_t> innerPos, outerPerm;
  SmallVector<OpFoldResult> tiles;
  // The rank comes from the dest, the unpacked side; as with pack, invalid permutations return a
  // null op before anything is created.
  if (!transposeRelayoutAttrs(
          getInnerDimsPos(), getMixedTiles(), getOuterDimsPerm(), getDestRank(),
          innerPermutation, outerPermutation, innerPos, tiles, outerPerm))
    return UnPackOp();
  // The dest is reused because transposing the packed layout does not alter the unpacked shape.
  // The caller must have transposed the source already, with the same permutations; only the
  // attributes are adapted here.
  return b.create<UnPackOp>(
      loc, transposedSource, getDest(), ArrayRef<int64_t>(innerPos),
      ArrayRef<OpFoldResult>(tiles), ArrayRef<int64_t>(outerPerm));
}

bool UnPackOp::isLikeUnPad() {
  ArrayRef<int64_t> sourceShape = getSourceType().getShape();
  ArrayRef<int64_t> innerPos = getInnerDimsPos();
  ArrayRef<int64_t> perm = getOuterDimsPerm();
  int64_t rank = getDestRank();
  int64_t numTiles = static_cast<int64_t>(innerPos.size());
  // Expects one leading unit dim per tile; a dynamic extent counts as not being 1. Since a valid
  // op has at most one tile per dest dim, this index stays within the outer dims.
  for (int64_t j = 0; j < numTiles; ++j)
    if (sourceShape[j] != 1)
      return false;
  // Source dim numTiles + k must be dest dim k itself (an untiled outer
  // dim in place, or the tile of k).
  for (int64_t k = 0; k < rank; ++k) {
    // With rank 2, one tile on dim 1 and outer permutation [1, 0], the source is 1 x d0 x tile.
    // Here k = 0 gives s = 1, an outer dim that must hold untiled dest dim 0, and k = 1 gives s =
    // 2, the tile, which must belong to dim 1. Without the permutation, source dim 1 would hold
    // dest dim 1 and the check would fail.
    int64_t s = numTiles + k;
    if (s < rank) {
      if ((perm.empty() ? s : perm[s]) != k || tileIndexOf(innerPos, k) >= 0)
        return false;
    } else if (innerPos[s - rank] != k) {
      return false;
    }
  }
  return true;
}

bool UnPackOp::canFoldSliceOp(tensor::ExtractSliceOp sliceOp) {
  // Tests whether a slice of the result only trims padding from the last tiles, so that unpacking
  // straight into the smaller shape uses the same source. A null slice op is accepted as input and
  // gives false.
  if (!sliceOp)
    return false;
  // The slice must start at the origin with unit steps. A dynamic offset or stride is rejected as
  // well, since its marker is neither 0 nor 1.
  for (int64_t o : sliceOp.getStaticOffsets())
    if (o != 0)
      return false;
  for (int64_t s : sliceOp.getStaticStrides())
    if (s != 1)
      return false;
  int64_t rank = getDestRank();
  ArrayRef<int64_t> sizes = sliceOp.getStaticSizes();
  // Comparing the result rank as well as the number of sizes excludes slices that drop unit dims.
  if (sliceOp.getResultType().getRank() != rank ||
      static_cast<int64_t>(sizes.size()) != rank)
    return false;
  SmallVector<int64_t> outer = getPackedOuterShapeWithoutTransposition(*this);
  ArrayRef<int64_t> tiles = getStaticInnerTiles();
  ArrayRef<int64_t> innerPos = getInnerDimsPos();
  for (int64_t d = 0; d < rank; ++d) {
    // Both numbers must be known, as the comparison below is meant to be a proof.
    if (ShapedType::isDynamic(sizes[d]) || ShapedType::isDynamic(outer[d]))
      return false;
    int64_t k = tileIndexOf(innerPos, d);
    if (k < 0) {
      // An untiled dim carries no padding, so the slice has to keep all of it.
      if (sizes[d] != outer[d])
        return false;
      continue;
    }
    // The slice may shorten the last tile but must still touch each one: with 3 tiles of 8, sizes
    // 17 to 24 give a count of 3 and pass, while 16 gives 2 and fails.
    if (ShapedType::isDynamic(tiles[k]) || tiles[k] <= 0 ||
        ceilDiv(sizes[d], tiles[k]) != outer[d])
      return false;
  }
  return true;
}

LogicalResult UnPackOp::verify() {
  Operation *op = getOperation();
  if (op->getNumOperands() < 2)
    return emitOpError("expected a source and a dest");
  // Dest and source swap roles relative to pack: the dest is passed as the unpacked shape. No
  // full-tile check follows, so a dest of 20 with 3 tiles of 8 is valid, and the surplus elements
  // of the last tile are not part of the result.
  return verifyRelayout(op, dyn_cast<ShapedType>(getDest().getType()),
                        dyn_cast<ShapedType>(getSource().getType()),
                        getInnerTiles().size(), getInnerTiles(),
                        /*isPack=*/false);
}

void UnPackOp::getEffects(
    SmallVectorImpl<MemoryEffects::EffectInstance> &effects) {
  relayoutEffects(getOperation(), effects);
}

LogicalResult UnPackOp::reifyResultShapes(OpBuilder &b,
                                          ReifiedRankedShapedTypeDims &shapes) {
  return reifyDestShape(b, getOperation(), getDest(), shapes);
}

//===----------------------------------------------------------------------===//
// Free helpers
//===----------------------------------------------------------------------===//

SmallVector<int64_t> linalg::getPackInverseDestPerm(PackOp packOp,
                                                    PackingMetadata &metadata) {
  // The source gives the unpacked rank. In the permutation, entry i is the dest dim placed at
  // position i of the strip-mined shape, where each tile count is directly followed by its tile.
  return stripMinedPerm(packOp.getSourceRank(), packOp.getInnerDimsPos(),
                        packOp.getOuterDimsPerm(), metadata);
}

SmallVector<int64_t>
linalg::getUnPackInverseSrcPerm(UnPackOp unpackOp, PackingMetadata &metadata) {
  // Same computation as for pack, with the unpacked rank taken from the dest; the entries refer to
  // dims of the packed source.
  return stripMinedPerm(unpackOp.getDestRank(), unpackOp.getInnerDimsPos(),
                        unpackOp.getOuterDimsPerm(), metadata);
}

SmallVector<int64_t>
linalg::getPackedOuterShapeWithoutTransposition(PackOp packOp) {
  // Gives the tile counts and untiled extents in source-dim order, so they can be indexed with
  // entries of inner_dims_pos.
  return unpermutedOuter(packOp.getDestType().getShape(),
                         packOp.getSourceRank(), packOp.getOuterDimsPerm());
}

SmallVector<int64_t>
linalg::getPackedOuterShapeWithoutTransposition(UnPackOp unpackOp) {
  // The packed shape is that of the source here; the result is indexed by dest dim.
  return unpermutedOuter(unpackOp.getSourceType().getShape(),
                         unpackOp.getDestRank(), unpackOp.getOuterDimsPerm());
}

//===----------------------------------------------------------------------===//
// SoftmaxOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> SoftmaxOp::getAttributeNames() {
  static const StringRef names[] = {"dimension"};
  return names;
}

void SoftmaxOp::build(OpBuilder &b, OperationState &state,
                      TypeRange resultTypes, Value input, Value output,
                      int64_t dimension) {
  state.addOperands({input, output});
  state.addAttribute("dimension", b.getI64IntegerAttr(dimension));
  // This overload trusts the caller for the result types; the one below derives them from the
  // output.
  state.addTypes(resultTypes);
}

void SoftmaxOp::build(OpBuilder &b, OperationState &state, Value input,
                      Value output, int64_t dimension) {
  SmallVector<Type> types;
  // A memref output leaves the type list empty, so the op has no results and writes into the
  // output.
  if (isa<TensorType>(output.getType()))
    types.push_back(output.getType());
  build(b, state, TypeRange(types), input, output, dimension);
}

uint64_t SoftmaxOp::getDimension() {
  // The stored integer is signed and the cast does not check it; verify guarantees a value from 0
  // to rank - 1. A missing attribute reads as 0, so this accessor cannot be used to detect that
  // case.
  if (auto attr = getOperation()->getAttrOfType<IntegerAttr>("dimension"))
    return static_cast<uint64_t>(attr.getInt());
  return 0;
}

LogicalResult SoftmaxOp::verify() {
  auto in = dyn_cast<ShapedType>(getInput().getType());
  auto out = dyn_cast<ShapedType>(getOutput().getType());
  if (!in || !out || !in.hasRank() || !out.hasRank())
    return emitOpError("expected ranked shaped input and output");
  if (in.getRank() != out.getRank())
    return emitOpError("expected input and output of the same rank");
  if (in.getElementType() != out.getElementType())
    return emitOpError("expected input and output of the same element type");
  for (int64_t d = 0; d < in.getRank(); ++d) {
    int64_t a = in.getDimSize(static_cast<unsigned>(d));
    int64_t r = out.getDimSize(static_cast<unsigned>(d));
    // Extents may differ only where at least one of them is dynamic, as a mismatch cannot be shown
    // there.
    if (ShapedType::isStatic(a) && ShapedType::isStatic(r) && a != r)
      return emitOpError("incompatible input and output shapes at dim ") << d;
  }
  // Reads the attribute directly rather than through getDimension, which would turn a missing
  // attribute into a plausible 0 and a negative value into a large unsigned one.
  auto dim = getOperation()->getAttrOfType<IntegerAttr>("dimension");
  if (!dim)
    return emitOpError("expected an integer \"dimension\"");
  // A rank 0 input fails for any dimension, since no value is both at least 0 and below 0.
  if (dim.getInt() < 0 || dim.getInt() >= in.getRank())
    return emitOpError("incorrect dimension specified: ")
           << dim.getInt() << " for rank " << in.getRank();
  return success();
}

void SoftmaxOp::getEffects(
    SmallVectorImpl<MemoryEffects::EffectInstance> &effects) {
  // Tensor operands add no effects, so the op on tensors can be treated as free of memory access.
  if (isa<BaseMemRefType>(getInput().getType()))
    effects.emplace_back(MemoryEffects::Effect::Read, getInput());
  if (isa<BaseMemRefType>(getOutput().getType()))
    effects.emplace_back(MemoryEffects::Effect::Write, getOutput());
}

LogicalResult
SoftmaxOp::reifyResultShapes(OpBuilder &b,
                             ReifiedRankedShapedTypeDims &shapes) {
  // The result takes its shape from the output operand; with a memref output the list stays empty.
  return reifyDestShape(b, getOperation(), getOutput(), shapes);
}
