//===- SliceUtils.cpp - Slices of structured-op operands for tiles -------===//
//
// The slices a tile of a structured op's iteration space reads and writes,
// the insertion of tiled results back into their destinations, and the
// shift of `linalg.index` results in a tiled body. Sizes and offsets are
// built with the composing, folding affine builders, so a static tile comes
// out with constant sizes and a clamp is only created where a tile may
// reach past the end of an operand.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/Utils/LoopIndexOps.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/BuiltinTypes.h>

#include <wexo/Casting.h>

using namespace norv;
using namespace norv::linalg;

//===----------------------------------------------------------------------===//
// Dimension sizes
//===----------------------------------------------------------------------===//

Value linalg::createOrFoldDimOp(OpBuilder &b, Location loc, Value val,
                                int64_t dim) {
  if (wexo::isa<MemRefType, UnrankedMemRefType>(val.getType()))
    return b.createOrFold<memref::DimOp>(loc, val, dim);
  return b.createOrFold<tensor::DimOp>(loc, val, dim);
}

OpFoldResult linalg::createFoldedDimOp(OpBuilder &b, Location loc, Value val,
                                       int64_t dim) {
  auto shaped = wexo::cast<ShapedType>(val.getType());
  if (shaped.hasRank() && !shaped.isDynamicDim(dim))
    return b.getIndexAttr(shaped.getDimSize(dim));
  return createOrFoldDimOp(b, loc, val, dim);
}

//===----------------------------------------------------------------------===//
// Slice parameters
//===----------------------------------------------------------------------===//

namespace {

/// True when the tile size of loop `d` is known to be 0 (or missing): the
/// loop is not tiled.
bool isUntiledLoop(ArrayRef<OpFoldResult> tileSizes, unsigned d) {
  return d >= tileSizes.size() || !tileSizes[d] || isZeroInteger(tileSizes[d]);
}

/// True when `expr` uses a tiled loop.
bool usesTiledLoop(AffineExpr expr, ArrayRef<OpFoldResult> tileSizes) {
  bool tiled = false;
  expr.walk([&](AffineExpr e) {
    if (auto dim = wexo::dyn_cast<AffineDimExpr>(e))
      tiled |= !isUntiledLoop(tileSizes, dim.getPosition());
  });
  return tiled;
}

/// True when `expr` uses a loop that is not tiled.
bool usesUntiledLoop(AffineExpr expr, ArrayRef<OpFoldResult> tileSizes) {
  bool untiled = false;
  expr.walk([&](AffineExpr e) {
    if (auto dim = wexo::dyn_cast<AffineDimExpr>(e))
      untiled |= isUntiledLoop(tileSizes, dim.getPosition());
  });
  return untiled;
}

bool usesTiledLoop(AffineMap map, ArrayRef<OpFoldResult> tileSizes) {
  for (AffineExpr expr : map.getResults())
    if (usesTiledLoop(expr, tileSizes))
      return true;
  return false;
}

/// The constant term of `expr` (its value with every dim and symbol 0)
/// when that is positive, else 0.
int64_t getPositiveConstantTerm(AffineExpr expr) {
  if (wexo::isa<AffineDimExpr, AffineSymbolExpr>(expr))
    return 0;
  unsigned numDims = 0, numSymbols = 0;
  expr.walk([&](AffineExpr e) {
    if (auto dim = wexo::dyn_cast<AffineDimExpr>(e))
      numDims = std::max(numDims, dim.getPosition() + 1);
    if (auto sym = wexo::dyn_cast<AffineSymbolExpr>(e))
      numSymbols = std::max(numSymbols, sym.getPosition() + 1);
  });
  AffineExpr zero = getAffineConstantExpr(0, expr.getContext());
  SmallVector<AffineExpr> dims(numDims, zero), symbols(numSymbols, zero);
  AffineExpr atZero =
      simplifyAffineExpr(expr.replaceDimsAndSymbols(dims, symbols), 0, 0);
  auto cst = wexo::dyn_cast<AffineConstantExpr>(atZero);
  return cst && cst.getValue() > 0 ? cst.getValue() : 0;
}

/// True when a slice of constant size `size` along a plain loop dimension
/// of static extent `extent`, starting at a multiple of `size`, never reaches
/// past the end, so no clamp is needed.
bool tileProvablyFits(AffineExpr expr, OpFoldResult size, int64_t extent) {
  if (!wexo::isa<AffineDimExpr>(expr))
    return false;
  std::optional<int64_t> sizeCst = getConstantIntValue(size);
  if (!sizeCst)
    return false;
  if (*sizeCst == 1)
    return true;
  return !ShapedType::isDynamic(extent) && *sizeCst > 0 &&
         extent % *sizeCst == 0;
}

/// The offsets of a tile, one per loop: `ivs` positionally when there is one
/// per loop, else consumed in loop order by the tiled loops; untiled loops
/// (and tiled loops left without an iv) start at 0.
SmallVector<OpFoldResult> computeTileOffsets(OpBuilder &b,
                                             ArrayRef<OpFoldResult> ivs,
                                             ArrayRef<OpFoldResult> tileSizes) {
  SmallVector<OpFoldResult> offsets;
  offsets.reserve(tileSizes.size());
  bool positional = ivs.size() == tileSizes.size();
  unsigned nextIv = 0;
  for (unsigned d = 0, e = tileSizes.size(); d < e; ++d) {
    if (positional) {
      offsets.push_back(ivs[d] ? ivs[d] : OpFoldResult(b.getIndexAttr(0)));
      continue;
    }
    if (isUntiledLoop(tileSizes, d)) {
      offsets.push_back(b.getIndexAttr(0));
      continue;
    }
    bool haveIv = nextIv < ivs.size() && ivs[nextIv];
    offsets.push_back(haveIv ? ivs[nextIv] : OpFoldResult(b.getIndexAttr(0)));
    ++nextIv;
  }
  return offsets;
}

/// The loop extents of `op`, one per loop: `sizeBounds` when given, else
/// the extent of the first operand dimension indexed by each loop (0 for a
/// loop no operand dimension gives).
SmallVector<OpFoldResult> computeLoopExtents(OpBuilder &b, Location loc,
                                             LinalgOp op,
                                             ArrayRef<OpFoldResult> sizeBounds,
                                             unsigned numLoops) {
  if (sizeBounds.size() >= numLoops)
    return SmallVector<OpFoldResult>(sizeBounds.begin(),
                                     sizeBounds.begin() + numLoops);
  SmallVector<OpFoldResult> extents;
  extents.reserve(numLoops);
  for (unsigned d = 0; d < numLoops; ++d) {
    if (d < sizeBounds.size() && sizeBounds[d]) {
      extents.push_back(sizeBounds[d]);
      continue;
    }
    std::optional<std::pair<Value, unsigned>> operandDim =
        op.mapIterationSpaceDimToOperandDim(d);
    if (!operandDim) {
      extents.push_back(b.getIndexAttr(0));
      continue;
    }
    extents.push_back(
        createFoldedDimOp(b, loc, operandDim->first, operandDim->second));
  }
  return extents;
}

/// `value + delta`, folded at once for a constant when the sum does not
/// overflow.
OpFoldResult addConstant(OpBuilder &b, Location loc, OpFoldResult value,
                         int64_t delta) {
  int64_t sum;
  if (std::optional<int64_t> c = getConstantIntValue(value))
    if (!__builtin_add_overflow(*c, delta, &sum))
      return b.getIndexAttr(sum);
  return affine::makeComposedFoldedAffineApply(
      b, loc, b.getAffineDimExpr(0) + delta, {value});
}

/// The last index of the tile relative to its start, per loop: tile size
/// - 1 for tiled loops, extent - 1 for untiled ones (which the tile spans).
SmallVector<OpFoldResult>
computeTileLastIndices(OpBuilder &b, Location loc,
                       ArrayRef<OpFoldResult> tileSizes,
                       ArrayRef<OpFoldResult> extents) {
  SmallVector<OpFoldResult> result;
  result.reserve(tileSizes.size());
  for (unsigned d = 0, e = tileSizes.size(); d < e; ++d) {
    OpFoldResult span = isUntiledLoop(tileSizes, d) ? extents[d] : tileSizes[d];
    result.push_back(addConstant(b, loc, span, -1));
  }
  return result;
}

/// Creates the slice op of `params` on `value`.
Operation *createSlice(OpBuilder &b, Location loc, Value value,
                       const SliceParameters &params) {
  if (wexo::isa<MemRefType>(value.getType()))
    return b
        .create<memref::SubViewOp>(loc, value, params.offsets, params.sizes,
                                   params.strides)
        .getOperation();
  return b
      .create<tensor::ExtractSliceOp>(loc, value, params.offsets, params.sizes,
                                      params.strides)
      .getOperation();
}

bool isSliceable(Value value) {
  return wexo::isa<RankedTensorType, MemRefType>(value.getType());
}

} // namespace

SliceParameters linalg::computeSliceParameters(
    OpBuilder &builder, Location loc, Value valueToTile,
    ArrayRef<OpFoldResult> tileSizes, AffineMap map, ArrayRef<OpFoldResult> lbs,
    ArrayRef<OpFoldResult> ubs, ArrayRef<OpFoldResult> subShapeSizes,
    bool omitPartialTileCheck) {
  (void)ubs;
  SliceParameters params;
  auto shapedType = wexo::dyn_cast<ShapedType>(valueToTile.getType());
  if (!shapedType || !shapedType.hasRank())
    return params;
  int64_t rank = shapedType.getRank();
  assert(static_cast<int64_t>(map.getNumResults()) == rank &&
         "expected one map result per dimension");
  NorvContext *ctx = builder.getContext();
  AffineMap clampMap;

  for (int64_t r = 0; r < rank; ++r) {
    AffineExpr expr = map.getResult(static_cast<unsigned>(r));
    params.strides.push_back(builder.getIndexAttr(1));
    if (!usesTiledLoop(expr, tileSizes)) {
      params.offsets.push_back(builder.getIndexAttr(0));
      params.sizes.push_back(createFoldedDimOp(builder, loc, valueToTile, r));
      continue;
    }
    AffineMap resultMap =
        AffineMap::get(map.getNumDims(), map.getNumSymbols(), expr, ctx);
    // The tiled op keeps its maps, so a positive constant term of `expr`
    // (a shifted read) is still added inside the tile: the slice starts
    // where the term-free part starts and its size covers the shift.
    int64_t shift = getPositiveConstantTerm(expr);
    AffineMap offsetMap =
        shift == 0 ? resultMap
                   : AffineMap::get(map.getNumDims(), map.getNumSymbols(),
                                    expr - shift, ctx);
    OpFoldResult offset =
        affine::makeComposedFoldedAffineApply(builder, loc, offsetMap, lbs);
    OpFoldResult lastIndex = affine::makeComposedFoldedAffineApply(
        builder, loc, resultMap, subShapeSizes);
    OpFoldResult size = addConstant(builder, loc, lastIndex, 1);
    if (!omitPartialTileCheck &&
        !tileProvablyFits(expr, size, shapedType.getDimSize(r))) {
      if (!clampMap) {
        AffineExpr d0, d1, d2;
        bindDims(ctx, d0, d1, d2);
        clampMap = AffineMap::get(3, 0, {d0, d1 - d2}, ctx);
      }
      OpFoldResult extent = createFoldedDimOp(builder, loc, valueToTile, r);
      size = affine::makeComposedFoldedAffineMin(builder, loc, clampMap,
                                                 {size, extent, offset});
    }
    params.offsets.push_back(offset);
    params.sizes.push_back(size);
  }
  return params;
}

SmallVector<std::optional<SliceParameters>> linalg::computeAllSliceParameters(
    OpBuilder &builder, Location loc, LinalgOp linalgOp,
    ValueRange valuesToTile, ArrayRef<OpFoldResult> ivs,
    ArrayRef<OpFoldResult> tileSizes, ArrayRef<OpFoldResult> sizeBounds,
    bool omitPartialTileCheck) {
  unsigned numLoops = linalgOp.getNumLoops();
  SmallVector<OpFoldResult> sizes(tileSizes.begin(), tileSizes.end());
  sizes.resize(numLoops, builder.getIndexAttr(0));
  for (OpFoldResult &size : sizes)
    if (!size)
      size = builder.getIndexAttr(0);

  SmallVector<OpFoldResult> lbs = computeTileOffsets(builder, ivs, sizes);
  // The extents of untiled loops only matter where a map result mixes them
  // with tiled loops (a convolution window); elsewhere an untiled dimension
  // is taken whole.
  bool needExtents = false;
  for (AffineMap map : linalgOp.getIndexingMapsArray())
    for (AffineExpr expr : map.getResults())
      needExtents |= usesTiledLoop(expr, sizes) && usesUntiledLoop(expr, sizes);
  SmallVector<OpFoldResult> extents =
      needExtents
          ? computeLoopExtents(builder, loc, linalgOp, sizeBounds, numLoops)
          : SmallVector<OpFoldResult>(numLoops, builder.getIndexAttr(1));
  SmallVector<OpFoldResult> lastIndices =
      computeTileLastIndices(builder, loc, sizes, extents);

  SmallVector<std::optional<SliceParameters>> all;
  all.reserve(linalgOp->getNumOperands());
  for (OpOperand &operand : linalgOp->getOpOperands()) {
    Value value = valuesToTile[operand.getOperandNumber()];
    if (!isSliceable(value)) {
      all.push_back(std::nullopt);
      continue;
    }
    AffineMap map = linalgOp.getMatchingIndexingMap(&operand);
    // Tensor inits are always sliced, so that the tiled op's results can be
    // inserted back at the slice's position.
    bool isTensorInit = wexo::isa<RankedTensorType>(value.getType()) &&
                        linalgOp.isDpsInit(&operand);
    if (!isTensorInit && !usesTiledLoop(map, sizes)) {
      all.push_back(std::nullopt);
      continue;
    }
    all.push_back(computeSliceParameters(builder, loc, value, sizes, map, lbs,
                                         /*ubs=*/{}, lastIndices,
                                         omitPartialTileCheck));
  }
  return all;
}

Operation *linalg::makeTiledShape(OpBuilder &builder, Location loc,
                                  Value valueToTile,
                                  ArrayRef<OpFoldResult> tileSizes,
                                  AffineMap map, ArrayRef<OpFoldResult> lbs,
                                  ArrayRef<OpFoldResult> ubs,
                                  ArrayRef<OpFoldResult> subShapeSizes,
                                  bool omitPartialTileCheck) {
  if (!isSliceable(valueToTile))
    return nullptr;
  SliceParameters params =
      computeSliceParameters(builder, loc, valueToTile, tileSizes, map, lbs,
                             ubs, subShapeSizes, omitPartialTileCheck);
  return createSlice(builder, loc, valueToTile, params);
}

SmallVector<Value> linalg::makeTiledShapes(OpBuilder &builder, Location loc,
                                           LinalgOp linalgOp,
                                           ValueRange valuesToTile,
                                           ArrayRef<OpFoldResult> ivs,
                                           ArrayRef<OpFoldResult> tileSizes,
                                           ArrayRef<OpFoldResult> sizeBounds,
                                           bool omitPartialTileCheck) {
  SmallVector<std::optional<SliceParameters>> all =
      computeAllSliceParameters(builder, loc, linalgOp, valuesToTile, ivs,
                                tileSizes, sizeBounds, omitPartialTileCheck);
  SmallVector<Value> tiled;
  tiled.reserve(valuesToTile.size());
  for (auto [value, params] : wexo::zip_equal(valuesToTile, all)) {
    if (!params) {
      tiled.push_back(value);
      continue;
    }
    tiled.push_back(createSlice(builder, loc, value, *params)->getResult(0));
  }
  return tiled;
}

//===----------------------------------------------------------------------===//
// Results of tiled ops
//===----------------------------------------------------------------------===//

SmallVector<Type> linalg::getTensorOutputTypes(LinalgOp op,
                                               ValueRange operands) {
  SmallVector<Type> types;
  for (OpOperand &init : op.getDpsInitsMutable()) {
    Type type = operands[init.getOperandNumber()].getType();
    if (wexo::isa<TensorType>(type))
      types.push_back(type);
  }
  return types;
}

SmallVector<Value> linalg::insertSlicesBack(OpBuilder &builder, Location loc,
                                            LinalgOp op, ValueRange operands,
                                            ValueRange results) {
  SmallVector<Value> tensors;
  unsigned resultIdx = 0;
  for (OpOperand &init : op.getDpsInitsMutable()) {
    Value tiledInit = operands[init.getOperandNumber()];
    if (!wexo::isa<TensorType>(tiledInit.getType()))
      continue;
    assert(resultIdx < results.size() && "one result per tensor init");
    Value result = results[resultIdx++];
    auto slice = tiledInit.getDefiningOp<tensor::ExtractSliceOp>();
    if (!slice) {
      tensors.push_back(result);
      continue;
    }
    tensors.push_back(builder.create<tensor::InsertSliceOp>(
        loc, result, slice.getSource(), slice.getMixedOffsets(),
        slice.getMixedSizes(), slice.getMixedStrides()));
  }
  return tensors;
}

//===----------------------------------------------------------------------===//
// Index shifting
//===----------------------------------------------------------------------===//

namespace {
/// Shifts the `linalg.index` ops of `linalgOp` by `offsets`; `replace`
/// redirects the uses of an index result (except its new add) to the sum.
void shiftIndices(
    OpBuilder &b, LinalgOp linalgOp, ArrayRef<OpFoldResult> offsets,
    function_ref<void(Value from, Value to, Operation *except)> replace) {
  if (offsets.empty())
    return;
  SmallVector<IndexOp> indexOps;
  collectLoopIndexOps(*linalgOp.getBlock(), indexOps);
  OpBuilder::InsertionGuard guard(b);
  AffineExpr d0, d1;
  bindDims(b.getContext(), d0, d1);
  for (IndexOp indexOp : indexOps) {
    uint64_t dim = indexOp.getDim();
    if (dim >= offsets.size() || !offsets[dim] || isZeroInteger(offsets[dim]))
      continue;
    b.setInsertionPointAfter(indexOp);
    OpFoldResult sum = affine::makeComposedFoldedAffineApply(
        b, indexOp.getLoc(), d0 + d1, {indexOp.getResult(), offsets[dim]});
    Value sumValue = getValueOrCreateConstantIndexOp(b, indexOp.getLoc(), sum);
    replace(indexOp.getResult(), sumValue, sumValue.getDefiningOp());
  }
}
} // namespace

void linalg::offsetIndices(OpBuilder &b, LinalgOp linalgOp,
                           ArrayRef<OpFoldResult> offsets) {
  shiftIndices(b, linalgOp, offsets,
               [](Value from, Value to, Operation *except) {
                 from.replaceAllUsesExcept(to, except);
               });
}

void linalg::offsetIndices(RewriterBase &b, LinalgOp linalgOp,
                           ArrayRef<OpFoldResult> offsets) {
  shiftIndices(b, linalgOp, offsets,
               [&](Value from, Value to, Operation *except) {
                 b.replaceAllUsesExcept(from, to, except);
               });
}
