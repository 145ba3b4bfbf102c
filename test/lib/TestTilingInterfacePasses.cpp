//===- TestTilingInterfacePasses.cpp - Drive the tiling models from text --===//
//
// "test-tiling-interface" drives ops through `TilingInterface` and
// `PartialReductionOpInterface` only, so that every model operation is
// reachable from a text test. It builds plain scf.for nests; the models
// make the tiles. Modes:
//  - tile: one loop per non-zero tile size over the iteration domain; each
//    tile is `getTiledImplementation` inserted at `getResultTilePosition`;
//  - result-tile: loops over the dimensions of result `result`; each tile
//    is `generateResultTileValue` (the producer-fusion path);
//  - operand-tile: loops over the dimensions of operand `operand`; each
//    tile is `getTiledImplementationFromOperandTiles`, inserted where
//    `getIterationDomainTileFromOperandTiles` and `getResultTilePosition`
//    say (the consumer-fusion path);
//  - scalar: a unit-step loop per loop of the domain around
//    `generateScalarImplementation` (ops on buffers);
//  - partial-reduction: the reduction loops with non-zero tile sizes are
//    tiled into partial results (`strategy` expanded or parallel), then
//    merged; parallel loops stay whole;
//  - domain: a remark listing the iteration domain and the loop kinds.
// Ops transformed are those named by `anchor` (every tileable op when
// empty). A failing model call leaves a remark on the op and the op in
// place.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"

#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/ArithDialect.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/MemRef/MemRefDialect.h>
#include <norv/Dialect/SCF/SCFDialect.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/Tensor/TensorDialect.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/Builders.h>
#include <norv/IR/Operation.h>
#include <norv/Interfaces/DestinationStyleOpInterface.h>
#include <norv/Interfaces/TilingInterface.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>

#include <wexo/raw_ostream.h>

#include <string>

using namespace norv;

namespace {

/// One loop of a test nest: it runs from 0 to `extent` by `step`, or not at
/// all (the whole range is one tile) when `step` is 0.
struct TestLoop {
  OpFoldResult extent;
  int64_t step = 0;
};

/// Erases a temporary op when the scope ends.
struct EraseOnExit {
  explicit EraseOnExit(TilingInterface op) : op(op.getOperation()) {}
  ~EraseOnExit() { op->erase(); }
  EraseOnExit(const EraseOnExit &) = delete;
  EraseOnExit &operator=(const EraseOnExit &) = delete;
  Operation *op;
};

/// The tile of one dimension inside the nest.
struct TileDim {
  OpFoldResult offset;
  OpFoldResult size;
};

using NestBodyFn = function_ref<FailureOr<SmallVector<Value>>(
    OpBuilder &, ArrayRef<TileDim>, ArrayRef<Value>, ValueRange)>;

/// The tile of a dimension with extent `extent` at `iv` for step `step`:
/// the step itself where it divides a static extent, else clamped with
/// `affine.min`.
TileDim tileAt(OpBuilder &b, Location loc, Value iv, OpFoldResult extent,
               int64_t step) {
  std::optional<int64_t> staticExtent = getConstantIntValue(extent);
  if (staticExtent && *staticExtent % step == 0)
    return {iv, b.getIndexAttr(step)};
  AffineExpr d0, d1;
  bindDims(b.getContext(), d0, d1);
  OpFoldResult remaining =
      affine::makeComposedFoldedAffineApply(b, loc, d0 - d1, {extent, iv});
  OpFoldResult size = affine::makeComposedFoldedAffineMin(
      b, loc, AffineMap::getMultiDimIdentityMap(2, b.getContext()),
      {b.getIndexAttr(step), remaining});
  return {iv, size};
}

/// Builds the nest of `loops` carrying `iterArgs` and calls `body` in the
/// innermost loop with the tile of every dimension, the induction values of
/// the loops (one per stepped loop) and the carried values. Returns the
/// nest's results (the body's values when no loop steps) or failure when
/// the body failed.
FailureOr<SmallVector<Value>> buildNest(OpBuilder &b, Location loc,
                                        ArrayRef<TestLoop> loops,
                                        ValueRange iterArgs, NestBodyFn body,
                                        SmallVector<TileDim> &tile,
                                        SmallVector<Value> &ivs) {
  if (tile.size() == loops.size())
    return body(b, tile, ivs, iterArgs);
  const TestLoop &loop = loops[tile.size()];
  if (loop.step == 0) {
    tile.push_back({b.getIndexAttr(0), loop.extent});
    return buildNest(b, loc, loops, iterArgs, body, tile, ivs);
  }
  Value zero = b.create<arith::ConstantIndexOp>(loc, 0);
  Value ub = getValueOrCreateConstantIndexOp(b, loc, loop.extent);
  Value step = b.create<arith::ConstantIndexOp>(loc, loop.step);
  bool bodyFailed = false;
  auto forOp = b.create<scf::ForOp>(
      loc, zero, ub, step, iterArgs,
      [&](OpBuilder &nested, Location nestedLoc, Value iv, ValueRange args) {
        tile.push_back(tileAt(nested, nestedLoc, iv, loop.extent, loop.step));
        ivs.push_back(iv);
        FailureOr<SmallVector<Value>> inner =
            buildNest(nested, nestedLoc, loops, args, body, tile, ivs);
        bodyFailed = failed(inner);
        nested.create<scf::YieldOp>(nestedLoc, bodyFailed ? ValueRange(args)
                                                          : ValueRange(*inner));
      });
  if (bodyFailed) {
    forOp->erase();
    return failure();
  }
  return SmallVector<Value>(forOp->getResults().begin(),
                            forOp->getResults().end());
}

FailureOr<SmallVector<Value>> buildNest(OpBuilder &b, Location loc,
                                        ArrayRef<TestLoop> loops,
                                        ValueRange iterArgs, NestBodyFn body) {
  SmallVector<TileDim> tile;
  SmallVector<Value> ivs;
  return buildNest(b, loc, loops, iterArgs, body, tile, ivs);
}

SmallVector<OpFoldResult> offsetsOf(ArrayRef<TileDim> tile) {
  SmallVector<OpFoldResult> offsets;
  for (const TileDim &dim : tile)
    offsets.push_back(dim.offset);
  return offsets;
}
SmallVector<OpFoldResult> sizesOf(ArrayRef<TileDim> tile) {
  SmallVector<OpFoldResult> sizes;
  for (const TileDim &dim : tile)
    sizes.push_back(dim.size);
  return sizes;
}

/// `tensor.insert_slice` of `value` into `dest` at (offsets, sizes) with unit
/// strides.
Value insertTile(OpBuilder &b, Location loc, Value value, Value dest,
                 ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes) {
  SmallVector<OpFoldResult> strides(offsets.size(), b.getIndexAttr(1));
  return b
      .create<tensor::InsertSliceOp>(loc, value, dest, offsets, sizes, strides)
      ->getResult(0);
}

/// Where result tile `r` goes in its destination: fills (offsets, sizes).
using TilePositionFn = function_ref<LogicalResult(
    unsigned, SmallVector<OpFoldResult> &, SmallVector<OpFoldResult> &)>;

/// Inserts each of `tiledValues` into the matching one of `dests` where
/// `position` says; failure when a position cannot be computed.
FailureOr<SmallVector<Value>> insertResultTiles(OpBuilder &b, Location loc,
                                                ArrayRef<Value> tiledValues,
                                                ValueRange dests,
                                                TilePositionFn position) {
  SmallVector<Value> inserted;
  for (auto [r, dest] : wexo::enumerate(dests)) {
    SmallVector<OpFoldResult> resultOffsets, resultSizes;
    if (failed(position(static_cast<unsigned>(r), resultOffsets, resultSizes)))
      return failure();
    inserted.push_back(
        insertTile(b, loc, tiledValues[r], dest, resultOffsets, resultSizes));
  }
  return inserted;
}

/// A copy of `op` at `b`'s insertion point whose tensor inits are the
/// loop-carried `inits` (one per tensor init, in order), so that every tile
/// reads and writes the values the loops carry. The caller erases it.
TilingInterface cloneWithInits(OpBuilder &b, TilingInterface op,
                               ValueRange inits) {
  Operation *copy = b.clone(*op.getOperation());
  auto dps = dyn_cast<DestinationStyleOpInterface>(copy);
  if (dps) {
    unsigned next = 0;
    for (OpOperand &init : dps.getDpsInitsMutable())
      if (isa<RankedTensorType>(init.get().getType()) && next < inits.size())
        init.set(inits[next++]);
  }
  return cast<TilingInterface>(copy);
}

std::string describe(OpFoldResult ofr) {
  if (std::optional<int64_t> constant = getConstantIntValue(ofr))
    return std::to_string(*constant);
  return "?";
}

class TestTilingInterfacePass : public PassBase<TestTilingInterfacePass> {
public:
  TestTilingInterfacePass()
      : PassBase("test-tiling-interface", "TestTilingInterfacePass",
                 "Drive ops through their tiling and partial-reduction "
                 "models") {}

  Option<std::string> mode{*this, "mode",
                           "tile, result-tile, operand-tile, scalar, "
                           "partial-reduction or domain",
                           "tile",
                           OptionChoices{"tile", "result-tile", "operand-tile",
                                         "scalar", "partial-reduction",
                                         "domain"}};
  ListOption<int64_t> tileSizes{*this, "tile-sizes",
                                "One tile size per loop (0: not tiled)",
                                kNonNegative};
  Option<std::string> anchor{
      *this, "anchor", "Name of the ops to transform (all when empty)", ""};
  Option<std::string> strategy{
      *this, "strategy", "Partial reduction: expanded or parallel", "expanded",
      OptionChoices{"expanded", "parallel"}};
  ListOption<int64_t> reductionDims{
      *this, "reduction-dims",
      "Partial reduction: the reduction loops in this order (default: the "
      "tiled reduction loops in loop order)",
      kNonNegative};
  Option<int64_t> result{*this, "result", "Result of result-tile mode", 0,
                         kNonNegative};
  Option<int64_t> operand{*this, "operand", "Operand of operand-tile mode", 0,
                          kNonNegative};

  void getDependentDialects(DialectRegistry &registry) const override {
    registry.insert<arith::ArithDialect, scf::SCFDialect, tensor::TensorDialect,
                    memref::MemRefDialect, linalg::LinalgDialect>();
  }

  void runOnOperation() override {
    SmallVector<Operation *> targets;
    getOperation()->walk([&](Operation *op) {
      if (op == getOperation() || !isa<TilingInterface>(op))
        return;
      if (anchor.getValue().empty() ||
          op->getName().getStringRef() == anchor.getValue())
        targets.push_back(op);
    });
    for (Operation *op : targets) {
      OpBuilder b(op->getContext());
      b.setInsertionPoint(op);
      if (failed(transform(b, cast<TilingInterface>(op))))
        op->emitRemark("test-tiling-interface: ")
            << mode.getValue() << " failed";
    }
  }

private:
  /// The tile size of dimension `i` (0 beyond the list).
  int64_t tileSizeOf(size_t i) const {
    return i < tileSizes.size() ? tileSizes[i] : 0;
  }

  /// One loop per dimension of `value`, stepping by its tile size.
  SmallVector<TestLoop> loopsOver(OpBuilder &b, Location loc,
                                  Value value) const {
    SmallVector<TestLoop> loops;
    for (auto [i, extent] :
         wexo::enumerate(tensor::getMixedSizes(b, loc, value)))
      loops.push_back({extent, tileSizeOf(i)});
    return loops;
  }

  LogicalResult transform(OpBuilder &b, TilingInterface op) {
    const std::string &m = mode.getValue();
    if (m == "tile")
      return tile(b, op);
    if (m == "result-tile")
      return tileResult(b, op);
    if (m == "operand-tile")
      return tileOperand(b, op);
    if (m == "scalar")
      return scalarize(b, op);
    if (m == "partial-reduction")
      return tilePartialReduction(b, op);
    if (m == "domain")
      return describeDomain(b, op);
    return op->emitError("unknown mode '") << m << "'";
  }

  /// Replaces `op` by the nest's results (tensors) or erases it (buffers).
  void finish(TilingInterface op, ArrayRef<Value> replacements) {
    op->replaceAllUsesWith(ValueRange(replacements));
    op->erase();
  }

  LogicalResult tile(OpBuilder &b, TilingInterface op) {
    Location loc = op->getLoc();
    SmallVector<Range> domain = op.getIterationDomain(b);
    SmallVector<TestLoop> loops;
    for (auto [i, range] : wexo::enumerate(domain))
      loops.push_back({range.size, tileSizeOf(i)});
    SmallVector<Value> dests;
    if (failed(tensor::getOrCreateDestinations(b, loc, op, dests)))
      return failure();
    FailureOr<SmallVector<Value>> results = buildNest(
        b, loc, loops, dests,
        [&](OpBuilder &inner, ArrayRef<TileDim> tileDims, ArrayRef<Value>,
            ValueRange args) -> FailureOr<SmallVector<Value>> {
          SmallVector<OpFoldResult> offsets = offsetsOf(tileDims);
          SmallVector<OpFoldResult> sizes = sizesOf(tileDims);
          TilingInterface copy = cloneWithInits(inner, op, args);
          EraseOnExit erase(copy);
          FailureOr<TilingResult> tiled =
              copy.getTiledImplementation(inner, offsets, sizes);
          if (failed(tiled))
            return failure();
          return insertResultTiles(
              inner, loc, tiled->tiledValues, args,
              [&](unsigned r, SmallVector<OpFoldResult> &resultOffsets,
                  SmallVector<OpFoldResult> &resultSizes) {
                return copy.getResultTilePosition(inner, r, offsets, sizes,
                                                  resultOffsets, resultSizes);
              });
        });
    if (failed(results))
      return failure();
    finish(op, *results);
    return success();
  }

  LogicalResult tileResult(OpBuilder &b, TilingInterface op) {
    Location loc = op->getLoc();
    auto resultNumber = static_cast<unsigned>(result.getValue());
    SmallVector<Value> dests;
    if (resultNumber >= op->getNumResults() ||
        failed(tensor::getOrCreateDestinations(b, loc, op, dests)))
      return failure();
    SmallVector<TestLoop> loops = loopsOver(b, loc, dests[resultNumber]);
    FailureOr<SmallVector<Value>> results = buildNest(
        b, loc, loops, ValueRange{dests[resultNumber]},
        [&](OpBuilder &inner, ArrayRef<TileDim> tileDims, ArrayRef<Value>,
            ValueRange args) -> FailureOr<SmallVector<Value>> {
          SmallVector<OpFoldResult> offsets = offsetsOf(tileDims);
          SmallVector<OpFoldResult> sizes = sizesOf(tileDims);
          TilingInterface copy = cloneWithInits(inner, op, args);
          EraseOnExit erase(copy);
          FailureOr<TilingResult> tiled =
              copy.generateResultTileValue(inner, resultNumber, offsets, sizes);
          if (failed(tiled) || tiled->tiledValues.size() != 1)
            return failure();
          return SmallVector<Value>{insertTile(
              inner, loc, tiled->tiledValues[0], args[0], offsets, sizes)};
        });
    if (failed(results))
      return failure();
    op->getResult(resultNumber).replaceAllUsesWith((*results)[0]);
    if (op->use_empty())
      op->erase();
    return success();
  }

  LogicalResult tileOperand(OpBuilder &b, TilingInterface op) {
    Location loc = op->getLoc();
    auto operandNumber = static_cast<unsigned>(operand.getValue());
    if (operandNumber >= op->getNumOperands())
      return failure();
    Value tiledOperand = op->getOperand(operandNumber);
    if (!isa<RankedTensorType>(tiledOperand.getType()))
      return failure();
    SmallVector<Value> dests;
    if (failed(tensor::getOrCreateDestinations(b, loc, op, dests)))
      return failure();
    SmallVector<TestLoop> loops = loopsOver(b, loc, tiledOperand);
    FailureOr<SmallVector<Value>> results = buildNest(
        b, loc, loops, dests,
        [&](OpBuilder &inner, ArrayRef<TileDim> tileDims, ArrayRef<Value>,
            ValueRange args) -> FailureOr<SmallVector<Value>> {
          SmallVector<SmallVector<OpFoldResult>> offsets = {
              offsetsOf(tileDims)};
          SmallVector<SmallVector<OpFoldResult>> sizes = {sizesOf(tileDims)};
          TilingInterface copy = cloneWithInits(inner, op, args);
          EraseOnExit erase(copy);
          FailureOr<TilingResult> tiled =
              copy.getTiledImplementationFromOperandTiles(
                  inner, {operandNumber}, offsets, sizes);
          if (failed(tiled))
            return failure();
          SmallVector<OpFoldResult> domainOffsets, domainSizes;
          if (failed(copy.getIterationDomainTileFromOperandTiles(
                  inner, {operandNumber}, offsets, sizes, domainOffsets,
                  domainSizes)))
            return failure();
          return insertResultTiles(
              inner, loc, tiled->tiledValues, args,
              [&](unsigned r, SmallVector<OpFoldResult> &resultOffsets,
                  SmallVector<OpFoldResult> &resultSizes) {
                return copy.getResultTilePosition(inner, r, domainOffsets,
                                                  domainSizes, resultOffsets,
                                                  resultSizes);
              });
        });
    if (failed(results))
      return failure();
    finish(op, *results);
    return success();
  }

  LogicalResult scalarize(OpBuilder &b, TilingInterface op) {
    Location loc = op->getLoc();
    SmallVector<TestLoop> loops;
    for (const Range &range : op.getIterationDomain(b))
      loops.push_back({range.size, 1});
    FailureOr<SmallVector<Value>> results = buildNest(
        b, loc, loops, ValueRange{},
        [&](OpBuilder &inner, ArrayRef<TileDim>, ArrayRef<Value> ivs,
            ValueRange) -> FailureOr<SmallVector<Value>> {
          if (failed(op.generateScalarImplementation(inner, loc, ivs)))
            return failure();
          return SmallVector<Value>{};
        });
    if (failed(results))
      return failure();
    finish(op, {});
    return success();
  }

  LogicalResult tilePartialReduction(OpBuilder &b, TilingInterface tiling) {
    auto op = dyn_cast<PartialReductionOpInterface>(tiling.getOperation());
    if (!op)
      return failure();
    Location loc = op->getLoc();
    bool expanded = strategy.getValue() != "parallel";
    ReductionTilingStrategy kind =
        expanded ? ReductionTilingStrategy::ExpandedAccumulator
                 : ReductionTilingStrategy::ParallelAccumulator;
    SmallVector<Range> domain = tiling.getIterationDomain(b);
    SmallVector<utils::IteratorType> iterators = tiling.getLoopIteratorTypes();

    SetVector<unsigned> dims;
    if (!reductionDims.empty()) {
      for (int64_t dim : reductionDims)
        dims.insert(static_cast<unsigned>(dim));
    } else {
      for (unsigned i = 0; i < iterators.size(); ++i)
        if (iterators[i] == utils::IteratorType::reduction && tileSizeOf(i))
          dims.insert(i);
    }
    for (unsigned dim : dims)
      if (dim >= domain.size() || tileSizeOf(dim) <= 0 ||
          iterators[dim] != utils::IteratorType::reduction)
        return failure();

    // The partial tensors: one slot per tile element (expanded) or per
    // tile (parallel) along the reduction loops, whole elsewhere.
    AffineExpr d0;
    bindDims(b.getContext(), d0);
    SmallVector<OpFoldResult> partialSizes;
    SmallVector<TestLoop> loops;
    for (auto [i, range] : wexo::enumerate(domain)) {
      auto dim = static_cast<unsigned>(i);
      if (!dims.contains(dim)) {
        partialSizes.push_back(range.size);
        loops.push_back({range.size, 0});
        continue;
      }
      int64_t step = tileSizeOf(i);
      if (expanded) {
        partialSizes.push_back(b.getIndexAttr(step));
        loops.push_back({range.size, step});
        continue;
      }
      OpFoldResult numTiles = affine::makeComposedFoldedAffineApply(
          b, loc, d0.ceilDiv(step), {range.size});
      partialSizes.push_back(numTiles);
      loops.push_back({numTiles, 1});
    }
    FailureOr<SmallVector<Value>> partials =
        op.generateInitialTensorForPartialReduction(b, loc, partialSizes, dims);
    if (failed(partials))
      return failure();

    FailureOr<SmallVector<Value>> results = buildNest(
        b, loc, loops, *partials,
        [&](OpBuilder &inner, ArrayRef<TileDim> tileDims, ArrayRef<Value>,
            ValueRange args) -> FailureOr<SmallVector<Value>> {
          SmallVector<OpFoldResult> offsets = offsetsOf(tileDims);
          SmallVector<OpFoldResult> sizes = sizesOf(tileDims);
          SmallVector<OpFoldResult> splitIvs;
          if (!expanded) {
            // Loop d counts tiles; the tile itself starts at k * step.
            SmallVector<OpFoldResult> tileIndex(dims.size());
            for (auto [p, dim] : wexo::enumerate(dims)) {
              OpFoldResult k = tileDims[dim].offset;
              tileIndex[p] = k;
              TileDim element =
                  tileAt(inner, loc,
                         getValueOrCreateConstantIndexOp(
                             inner, loc,
                             affine::makeComposedFoldedAffineApply(
                                 inner, loc, d0 * tileSizeOf(dim), {k})),
                         domain[dim].size, tileSizeOf(dim));
              offsets[dim] = element.offset;
              sizes[dim] = element.size;
            }
            splitIvs = tileIndex;
          }
          TilingInterface copy = cloneWithInits(inner, tiling, {});
          EraseOnExit erase(copy);
          auto partial = cast<PartialReductionOpInterface>(copy.getOperation());
          FailureOr<TilingResult> tiled = partial.tileToPartialReduction(
              inner, loc, kind, args, offsets, sizes, dims, splitIvs);
          if (failed(tiled))
            return failure();
          return insertResultTiles(
              inner, loc, tiled->tiledValues, args,
              [&](unsigned r, SmallVector<OpFoldResult> &resultOffsets,
                  SmallVector<OpFoldResult> &resultSizes) {
                return partial.getPartialResultTilePosition(
                    inner, r, kind, offsets, sizes, dims, splitIvs,
                    resultOffsets, resultSizes);
              });
        });
    if (failed(results))
      return failure();
    FailureOr<MergeResult> merged = op.mergeReductions(b, loc, *results, dims);
    if (failed(merged))
      return failure();
    finish(tiling, merged->replacements);
    return success();
  }

  LogicalResult describeDomain(OpBuilder &b, TilingInterface op) {
    std::string text;
    wexo::raw_string_ostream os(text);
    os << "iteration domain:";
    for (const Range &range : op.getIterationDomain(b))
      os << " [" << describe(range.offset) << ", " << describe(range.size)
         << ", " << describe(range.stride) << "]";
    os << "; loops:";
    for (utils::IteratorType kind : op.getLoopIteratorTypes())
      os << (kind == utils::IteratorType::parallel ? " parallel"
                                                   : " reduction");
    (void)op->emitRemark(os.str());
    return success();
  }
};

} // namespace

void norv::registerTestTilingInterfacePasses(PassRegistry &registry) {
  registry.registerPass<TestTilingInterfacePass>();
}
