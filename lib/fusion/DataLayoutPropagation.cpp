//===- DataLayoutPropagation.cpp - Packs and unpacks through generics -----===//
//
// Moves linalg.pack up and linalg.unpack down through elementwise-style
// generic ops, so that chains of generics run on the packed layout and the
// relayouts meet and cancel at the ends. The packed generic keeps the
// generic's loops as outer loops (permuted like the pack's outer dims) and
// adds one parallel point loop per tiled loop, with the same body.
//
// The pad and reshape patterns that the same set holds are in
// PackPadReshapePropagation.cpp.
//
//===----------------------------------------------------------------------===//
#include "DataLayoutPatterns.h"
#include "DataLayoutUtils.h"

#include <linalg-transforms/Patterns/DataLayout.h>

#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/UB/UBOps.h>
#include <norv/Dialect/Utils/IndexingUtils.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Dominance.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/RewritePattern.h>

#include <wexo/DenseMap.h>

#include <utility>

using namespace norv;
using namespace norv::linalg;

namespace {

/// How a relayout op tiles and permutes the loops of a generic.
struct PackInfo {
  /// The loops tiled, one per inner dim of the relayout op, in tile order.
  SmallVector<int64_t, 6> tiledLoops;
  wexo::DenseMap<int64_t, OpFoldResult> tileSizeByLoop;
  /// Tiled loop -> its point loop in the packed generic.
  wexo::DenseMap<int64_t, int64_t> pointLoopByLoop;
  /// The order of the generic's loops as outer loops; empty for none.
  SmallVector<int64_t, 6> outerLoopPerm;

  size_t getNumTiledLoops() const { return pointLoopByLoop.size(); }
};

/// How one operand of the generic is packed.
struct PackedOperandDetails {
  SmallVector<OpFoldResult, 6> operandTileSizes;
  SmallVector<int64_t, 6> tiledOperandDims;
  SmallVector<int64_t, 6> outerDimsOrder;
  AffineMap packedIndexingMap;
};

using PackedOperandTable = wexo::DenseMap<OpOperand *, PackedOperandDetails>;

/// The tiling and outer order that `relayout` (whose dims are those of
/// `operand`'s map) induces on the generic's loops. Fails when a tiled dim
/// is not a parallel loop, a tiled loop appears in a compound expression
/// or twice in one map, or the outer permutation moves a compound result.
template <typename RelayoutOp>
FailureOr<PackInfo> getPackingInfoFromOperand(OpOperand *operand,
                                              GenericOp generic,
                                              RelayoutOp relayout) {
  LinalgOp linalgOp(generic.getOperation());
  AffineMap map = linalgOp.getMatchingIndexingMap(operand);
  int64_t numLoops = map.getNumDims();
  ArrayRef<AffineExpr> exprs = map.getResults();
  SmallVector<AffineMap> maps = linalgOp.getIndexingMapsArray();
  SmallVector<utils::IteratorType> iterators = linalgOp.getIteratorTypesArray();

  PackInfo info;
  SmallVector<OpFoldResult> tiles = relayout.getMixedTiles();
  for (auto [i, pos] : wexo::enumerate(relayout.getInnerDimsPos())) {
    if (pos < 0 || pos >= static_cast<int64_t>(exprs.size()))
      return failure();
    auto dim = dyn_cast<AffineDimExpr>(exprs[pos]);
    if (!dim)
      return failure();
    int64_t loop = dim.getPosition();
    if (!isParallelIterator(iterators[static_cast<size_t>(loop)]))
      return failure();
    info.tiledLoops.push_back(loop);
    info.tileSizeByLoop[loop] = tiles[i];
    info.pointLoopByLoop[loop] = numLoops + static_cast<int64_t>(i);
  }

  for (int64_t loop : info.tiledLoops) {
    for (AffineMap m : maps) {
      // Only one dim of an operand can take the tile of a loop: a map that
      // reads the loop twice would see the tile index in the other dim.
      int64_t plainUses = 0;
      for (AffineExpr expr : m.getResults()) {
        auto dim = dyn_cast<AffineDimExpr>(expr);
        if (dim) {
          plainUses += dim.getPosition() == loop ? 1 : 0;
          continue;
        }
        if (expr.isFunctionOfDim(static_cast<unsigned>(loop)))
          return failure();
      }
      if (plainUses > 1)
        return failure();
    }
  }

  SmallVector<int64_t> permutedLoops;
  for (auto [i, d] : wexo::enumerate(relayout.getOuterDimsPerm())) {
    auto dim = d < static_cast<int64_t>(exprs.size())
                   ? dyn_cast<AffineDimExpr>(exprs[d])
                   : AffineDimExpr();
    if (dim) {
      permutedLoops.push_back(dim.getPosition());
      continue;
    }
    if (d != static_cast<int64_t>(i))
      return failure();
  }
  if (!permutedLoops.empty()) {
    size_t next = 0;
    for (int64_t j = 0; j < numLoops; ++j) {
      bool permuted = std::find(permutedLoops.begin(), permutedLoops.end(),
                                j) != permutedLoops.end();
      info.outerLoopPerm.push_back(permuted ? permutedLoops[next++] : j);
    }
    // The packed generic keeps the iterator types in loop order, so the
    // permutation may only exchange loops of one kind.
    for (int64_t j = 0; j < numLoops; ++j)
      if (iterators[static_cast<size_t>(j)] !=
          iterators[static_cast<size_t>(info.outerLoopPerm[j])])
        return failure();
  }
  return info;
}

/// Records how `operand` is packed under `info` and returns whether its
/// pack needs a padding value. Creates no op.
bool getPackedOperandDetails(OpBuilder &b, PackInfo info, GenericOp generic,
                             OpOperand *operand, PackedOperandTable &table) {
  LinalgOp linalgOp(generic.getOperation());
  NorvContext *context = b.getContext();
  unsigned numLoops =
      static_cast<unsigned>(linalgOp.getIteratorTypesArray().size());
  unsigned numDims = numLoops + static_cast<unsigned>(info.getNumTiledLoops());
  AffineMap map = linalgOp.getMatchingIndexingMap(operand);
  SmallVector<AffineExpr> exprs(map.getResults().begin(),
                                map.getResults().end());

  PackedOperandDetails details;
  if (!isa<ShapedType>(operand->get().getType()) || map.getNumResults() == 0) {
    details.packedIndexingMap = AffineMap::get(numDims, 0, exprs, context);
    table[operand] = details;
    return false;
  }

  wexo::DenseMap<int64_t, int64_t> dimByLoop;
  for (auto [k, expr] : wexo::enumerate(exprs))
    if (auto dim = dyn_cast<AffineDimExpr>(expr))
      dimByLoop[dim.getPosition()] = static_cast<int64_t>(k);
  for (int64_t loop : info.tiledLoops) {
    auto it = dimByLoop.find(loop);
    if (it == dimByLoop.end())
      continue;
    details.operandTileSizes.push_back(info.tileSizeByLoop[loop]);
    details.tiledOperandDims.push_back(it->second);
    exprs.push_back(getAffineDimExpr(
        static_cast<unsigned>(info.pointLoopByLoop[loop]), context));
  }

  if (!info.outerLoopPerm.empty()) {
    if (exprs.size() > 1) {
      wexo::DenseMap<int64_t, int64_t> indexByKey;
      for (auto [k, expr] : wexo::enumerate(exprs)) {
        auto dim = dyn_cast<AffineDimExpr>(expr);
        int64_t key = dim ? dim.getPosition() : static_cast<int64_t>(k);
        indexByKey[key] = static_cast<int64_t>(k);
      }
      for (int64_t loop : info.outerLoopPerm) {
        auto it = indexByKey.find(loop);
        if (it != indexByKey.end())
          details.outerDimsOrder.push_back(it->second);
      }
      // A result that is not a plain dim shares its key with the dim of
      // the loop of that number; the dims that lost their key follow in
      // order, so that the order stays a permutation of the operand's dims.
      if (!details.outerDimsOrder.empty())
        for (int64_t k = 0; k < static_cast<int64_t>(map.getNumResults()); ++k)
          if (std::find(details.outerDimsOrder.begin(),
                        details.outerDimsOrder.end(),
                        k) == details.outerDimsOrder.end())
            details.outerDimsOrder.push_back(k);
    }
    // Every result is rewritten to the new loop numbers, compound ones too.
    SmallVector<int64_t> inverse = invertPermutationVector(info.outerLoopPerm);
    SmallVector<AffineExpr> newLoops;
    for (int64_t loop : inverse)
      newLoops.push_back(
          getAffineDimExpr(static_cast<unsigned>(loop), context));
    for (size_t i = 0; i < map.getNumResults(); ++i)
      exprs[i] = exprs[i].replaceDimsAndSymbols(newLoops, {});
    if (!details.outerDimsOrder.empty()) {
      SmallVector<AffineExpr> before = exprs;
      for (size_t i = 0; i < details.outerDimsOrder.size(); ++i)
        exprs[i] = before[static_cast<size_t>(details.outerDimsOrder[i])];
    }
  }
  details.packedIndexingMap = AffineMap::get(numDims, 0, exprs, context);

  if (details.tiledOperandDims.empty() && details.outerDimsOrder.empty()) {
    table[operand] = details;
    return false;
  }
  SmallVector<int64_t> staticTiles;
  for (OpFoldResult tile : details.operandTileSizes) {
    std::optional<int64_t> constant = getConstantIntValue(tile);
    staticTiles.push_back(constant ? *constant : ShapedType::kDynamic);
  }
  auto type = cast<RankedTensorType>(operand->get().getType());
  RankedTensorType packedType = PackOp::inferPackedTensorType(
      type, staticTiles, details.tiledOperandDims, details.outerDimsOrder);
  bool needsPadding = PackOp::requirePaddingValueStrict(
      type.getShape(), details.tiledOperandDims, packedType.getShape(),
      details.outerDimsOrder, details.operandTileSizes);
  table[operand] = details;
  return needsPadding;
}

/// The packed value of `operand` (a new pack with a poison padding value,
/// or the value itself when nothing is tiled or permuted) and its map.
std::pair<Value, AffineMap>
getOrCreatePackedViewOfOperand(OpBuilder &b, Location loc, OpOperand *operand,
                               const PackedOperandTable &table) {
  const PackedOperandDetails &details = table.find(operand)->second;
  Value value = operand->get();
  if (details.tiledOperandDims.empty() && details.outerDimsOrder.empty())
    return {value, details.packedIndexingMap};
  Value dest = PackOp::createDestinationTensor(
      b, loc, value, details.operandTileSizes, details.tiledOperandDims,
      details.outerDimsOrder);
  Value poison =
      b.create<ub::PoisonOp>(loc, getElementTypeOrSelf(value.getType()))
          .getResult();
  auto pack = b.create<PackOp>(loc, value, dest, details.tiledOperandDims,
                               ArrayRef<OpFoldResult>(details.operandTileSizes),
                               poison, details.outerDimsOrder);
  return {pack.getResult(), details.packedIndexingMap};
}

/// True when the two relayouts tile and permute alike.
template <typename A, typename B> bool relayoutsMatch(A a, B b) {
  if (a.getOuterDimsPerm() != b.getOuterDimsPerm() ||
      a.getInnerDimsPos() != b.getInnerDimsPos())
    return false;
  SmallVector<OpFoldResult> tilesA = a.getMixedTiles();
  SmallVector<OpFoldResult> tilesB = b.getMixedTiles();
  return tilesA == tilesB;
}

/// The generic re-created on packed inputs into `dest`.
FailureOr<GenericOp> packGenericOp(RewriterBase &rewriter, GenericOp generic,
                                   Value dest, AffineMap packedInitMap,
                                   const PackInfo &info, bool foldUnpackPack,
                                   bool allowPoisonPadding) {
  LinalgOp linalgOp(generic.getOperation());
  Location loc = generic.getLoc();
  PackedOperandTable table;
  bool needsPadding = false;
  for (OpOperand *input : linalgOp.getDpsInputOperands())
    needsPadding |=
        getPackedOperandDetails(rewriter, info, generic, input, table);
  if (needsPadding && !allowPoisonPadding)
    return failure();

  SmallVector<Value> inputs, unpackedSources;
  SmallVector<AffineMap> maps;
  for (OpOperand *input : linalgOp.getDpsInputOperands()) {
    auto [packed, map] =
        getOrCreatePackedViewOfOperand(rewriter, loc, input, table);
    inputs.push_back(packed);
    maps.push_back(map);
    auto pack = packed.getDefiningOp<PackOp>();
    auto unpack = input->get().getDefiningOp<UnPackOp>();
    if (pack && unpack && relayoutsMatch(pack, unpack))
      unpackedSources.push_back(unpack.getSource());
    else
      unpackedSources.push_back(packed);
  }
  if (foldUnpackPack) {
    inputs = unpackedSources;
    if (auto destPack = dest.getDefiningOp<PackOp>())
      if (auto unpack = destPack.getSource().getDefiningOp<UnPackOp>())
        if (relayoutsMatch(destPack, unpack))
          dest = unpack.getSource();
  }

  SmallVector<utils::IteratorType> iterators = linalgOp.getIteratorTypesArray();
  iterators.append(info.getNumTiledLoops(), utils::IteratorType::parallel);
  maps.push_back(packedInitMap);
  auto packedGeneric = rewriter.create<GenericOp>(
      loc, TypeRange({dest.getType()}), ValueRange(inputs), ValueRange({dest}),
      ArrayRef<AffineMap>(maps), ArrayRef<utils::IteratorType>(iterators),
      /*bodyBuild=*/nullptr, getPrunedAttributeList(linalgOp));
  Region &region = packedGeneric->getRegion(0);
  rewriter.cloneRegionBefore(generic->getRegion(0), region, region.end());
  return packedGeneric;
}

/// The packed view of the generic's first init and its packed map; fails,
/// creating nothing, when it needs padding that is not allowed.
FailureOr<std::pair<Value, AffineMap>> packInit(RewriterBase &rewriter,
                                                const PackInfo &info,
                                                GenericOp generic,
                                                bool allowPoisonPadding) {
  OpOperand *init = LinalgOp(generic.getOperation()).getDpsInitOperand(0);
  PackedOperandTable table;
  if (getPackedOperandDetails(rewriter, info, generic, init, table) &&
      !allowPoisonPadding)
    return failure();
  return getOrCreatePackedViewOfOperand(rewriter, generic.getLoc(), init,
                                        table);
}

/// pack(generic(x...)) -> generic'(pack(x)...).
struct BubbleUpPackOpThroughGenericOpPattern
    : ControlledOpRewritePattern<PackOp> {
  BubbleUpPackOpThroughGenericOpPattern(NorvContext *context,
                                        OperandControlFn controlFn,
                                        bool allowPoisonPadding)
      : ControlledOpRewritePattern(context, std::move(controlFn)),
        allowPoisonPadding(allowPoisonPadding) {}

  LogicalResult matchAndRewrite(PackOp pack,
                                PatternRewriter &rewriter) const override {
    if (!pack.hasPureTensorSemantics())
      return failure();
    auto generic = pack.getSource().getDefiningOp<GenericOp>();
    if (!generic || !controlFn(&pack.getSourceMutable()))
      return failure();
    LinalgOp linalgOp(generic.getOperation());
    if (!linalgOp.hasPureTensorSemantics() || hasGatherSemantics(generic))
      return failure();
    if (generic->getNumResults() != 1 || !generic->getResult(0).hasOneUse())
      return failure();
    if (pack.getPaddingValue())
      return failure();
    OpOperand *init = linalgOp.getDpsInitOperand(0);
    FailureOr<PackInfo> info = getPackingInfoFromOperand(init, generic, pack);
    if (failed(info))
      return failure();

    OpBuilder::InsertionGuard guard(rewriter);
    rewriter.setInsertionPoint(generic.getOperation());
    Value dest = pack.getDest();
    if (!dest.hasOneUse())
      return failure();
    if (auto empty = dest.getDefiningOp<tensor::EmptyOp>()) {
      dest = rewriter
                 .create<tensor::EmptyOp>(
                     generic.getLoc(),
                     ArrayRef<OpFoldResult>(empty.getMixedSizes()),
                     empty.getType().getElementType())
                 .getResult();
    } else {
      DominanceInfo dominance;
      if (!dominance.properlyDominates(dest, generic.getOperation()))
        return failure();
    }

    FailureOr<std::pair<Value, AffineMap>> packedInitView =
        packInit(rewriter, *info, generic, allowPoisonPadding);
    if (failed(packedInitView))
      return failure();
    auto [packedInit, packedInitMap] = *packedInitView;
    Value newInit = init->get().getDefiningOp<tensor::EmptyOp>() ||
                            isGenericOutsNotUsed(generic)
                        ? dest
                        : packedInit;
    FailureOr<GenericOp> packed =
        packGenericOp(rewriter, generic, newInit, packedInitMap, *info,
                      /*foldUnpackPack=*/false, allowPoisonPadding);
    if (failed(packed))
      return failure();
    rewriter.replaceOp(pack.getOperation(), (*packed)->getResults());
    return success();
  }

private:
  bool allowPoisonPadding;
};

/// generic(unpack(y), ...) -> unpack(generic'(y, pack(...)...)).
struct PushDownUnPackOpThroughGenericOp
    : ControlledOpRewritePattern<GenericOp> {
  PushDownUnPackOpThroughGenericOp(NorvContext *context,
                                   OperandControlFn controlFn,
                                   bool allowPoisonPadding)
      : ControlledOpRewritePattern(context, std::move(controlFn)),
        allowPoisonPadding(allowPoisonPadding) {}

  LogicalResult matchAndRewrite(GenericOp generic,
                                PatternRewriter &rewriter) const override {
    LinalgOp linalgOp(generic.getOperation());
    if (generic->getNumResults() != 1 || hasGatherSemantics(generic))
      return failure();
    if (!linalgOp.hasPureTensorSemantics())
      return failure();
    OpOperand *unpackedOperand = nullptr;
    for (OpOperand &operand : generic->getOpOperands()) {
      if (!operand.get().getDefiningOp<UnPackOp>())
        continue;
      if (unpackedOperand)
        return failure();
      unpackedOperand = &operand;
    }
    if (!unpackedOperand || !controlFn(unpackedOperand))
      return failure();
    auto unpack = unpackedOperand->get().getDefiningOp<UnPackOp>();
    FailureOr<PackInfo> info =
        getPackingInfoFromOperand(unpackedOperand, generic, unpack);
    if (failed(info))
      return failure();

    OpOperand *init = linalgOp.getDpsInitOperand(0);
    FailureOr<std::pair<Value, AffineMap>> packedInitView =
        packInit(rewriter, *info, generic, allowPoisonPadding);
    if (failed(packedInitView))
      return failure();
    auto [packedInit, packedInitMap] = *packedInitView;
    auto initPack = packedInit.getDefiningOp<PackOp>();
    Value newInit = packedInit;
    if (initPack && (init->get().getDefiningOp<tensor::EmptyOp>() ||
                     isGenericOutsNotUsed(generic)))
      newInit = initPack.getDest();

    FailureOr<GenericOp> packed =
        packGenericOp(rewriter, generic, newInit, packedInitMap, *info,
                      /*foldUnpackPack=*/true, allowPoisonPadding);
    if (failed(packed))
      return failure();
    Value result = (*packed)->getResult(0);
    if (initPack) {
      SmallVector<OpFoldResult> tiles = initPack.getMixedTiles();
      result =
          rewriter
              .create<UnPackOp>(generic.getLoc(), result, initPack.getSource(),
                                initPack.getInnerDimsPos(),
                                ArrayRef<OpFoldResult>(tiles),
                                initPack.getOuterDimsPerm())
              .getResult();
    }
    rewriter.replaceOp(generic.getOperation(), result);
    return success();
  }

private:
  bool allowPoisonPadding;
};

} // namespace

void linalg::populateDataLayoutPropagationPatterns(
    RewritePatternSet &patterns, const OperandControlFn &controlFn,
    bool allowPoisonPadding) {
  populatePackPadReshapePropagationPatterns(patterns, controlFn);
  NorvContext *context = patterns.getContext();
  patterns.add<BubbleUpPackOpThroughGenericOpPattern>(context, controlFn,
                                                      allowPoisonPadding);
  patterns.add<PushDownUnPackOpThroughGenericOp>(context, controlFn,
                                                 allowPoisonPadding);
}
