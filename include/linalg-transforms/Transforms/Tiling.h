//===- Tiling.h - Tiling, tile sizes, splitting -----------------*- C++ -*-===//
//
// Tiling of structured ops into scf loop nests around a clone of the op on
// slices of its operands; the computation of multi-size and continuous tile
// sizes that cover a loop exactly; the tiling of a single reduction loop over
// the threads of an scf.forall with partial results that are merged after the
// loop; and the splitting of a tileable op's iteration domain in two parts.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Interfaces/TilingInterface.h>
#include <norv/Support/Wexo.h>

#include <wexo/DenseMap.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace norv::linalg {

//===----------------------------------------------------------------------===//
// Loop-nest tiling
//===----------------------------------------------------------------------===//

/// Which loops `tileLinalgOp` builds.
enum class TilingLoopKind : uint32_t {
  /// A nest of scf.for, one per tiled loop.
  ScfFor = 0,
  /// Reserved value; `tileLinalgOp` refuses it.
  Reserved = 1,
  /// One scf.parallel over all tiled loops.
  ScfParallel = 2,
};

/// Computes the tile sizes of an op, one value per loop in loop order. A
/// value defined by a constant counts as that constant; 0 leaves the loop
/// untiled; missing entries are 0, extra entries are ignored.
using TileSizeFn =
    std::function<SmallVector<Value, 4>(OpBuilder &, Operation *)>;

/// Gives the processor id, count and distribution method of each range it
/// is passed (the leading parallel tiled loops, outermost first).
using TileDistributionFn = std::function<SmallVector<ProcInfo>(
    OpBuilder &, Location, ArrayRef<Range>)>;

/// How the leading parallel tiled loops are spread over processors.
struct TileDistributionOptions {
  TileDistributionFn distributionFn;
};

/// Options of `tileLinalgOp`: how big the tiles are, in which order the
/// loops run, which kind of loop is built and how loops are distributed.
struct LinalgTilingOptions {
  /// Computes the tile sizes; `tileLinalgOp` fails when it is empty.
  TileSizeFn tileSizeFn;
  /// The order of the generated loops, as indices of the op's loops.
  SmallVector<unsigned, 4> interchange;
  /// Which loops to build.
  TilingLoopKind loopKind = TilingLoopKind::ScfFor;
  /// When present, the leading parallel tiled loops are distributed.
  std::optional<TileDistributionOptions> processorMapping;
  /// Carried for clients; no function of this library reads them.
  SmallVector<StringRef, 2> distributionTypes;
  SmallVector<int64_t, 6> peeledLoops;

  /// Installs a tile-size callback that materializes `sizes` as index
  /// constants at the start of the entry block of the function enclosing the
  /// op (new constants on every call). Returns this record.
  LinalgTilingOptions &setTileSizes(ArrayRef<int64_t> sizes);
  /// Installs `fn` as the tile-size callback. Returns this record.
  LinalgTilingOptions &setTileSizeComputationFunction(TileSizeFn fn) {
    tileSizeFn = std::move(fn);
    return *this;
  }
  LinalgTilingOptions &setInterchange(ArrayRef<unsigned> order) {
    interchange.assign(order.begin(), order.end());
    return *this;
  }
  LinalgTilingOptions &setLoopType(TilingLoopKind kind) {
    loopKind = kind;
    return *this;
  }
  LinalgTilingOptions &setDistributionOptions(TileDistributionOptions opts) {
    processorMapping = std::move(opts);
    return *this;
  }
};

/// What `tileLinalgOp` built.
struct TiledLinalgOp {
  /// The clone working on tiles (inside the innermost loop), or the plain
  /// clone when nothing is tiled.
  LinalgOp tiledOp;
  /// One entry per induction value, outermost first: the loop owning it, or
  /// null when the induction value is no loop argument (distributed away).
  SmallVector<Operation *, 8> loops;
  /// The values that replace the op's results.
  SmallVector<Value, 4> resultValues;
};

/// Maps a tiled loop of the op to its position in the list of tiled loop
/// ranges; untiled loops have no entry.
using TiledLoopToRangeMap = DenseMap<unsigned, unsigned>;

/// Tiles `op` into a loop nest (per `options.loopKind`) around a clone of
/// `op` on tiles of its operands, created in front of `op`. The op itself
/// stays; the caller replaces it with `resultValues`. Fails before any loop
/// is built for an unsupported loop kind, an empty tile-size callback, an
/// op without a shapes-to-loops map or a missing distribution callback (all
/// before the tile-size callback runs), an interchange that is not a
/// permutation of the tiled loops, or a distribution callback that returns
/// too few entries. The insertion point is unchanged.
FailureOr<TiledLinalgOp> tileLinalgOp(RewriterBase &b, LinalgOp op,
                                      const LinalgTilingOptions &options);

/// The ranges {0, loop size, tile size} of the loops whose tile size is not
/// the constant 0, and the map from those loops to their range positions.
/// Loop sizes come from `map` (shapes to loops) applied to `allShapeSizes`.
std::pair<SmallVector<Range, 4>, TiledLoopToRangeMap>
makeTiledLoopRanges(RewriterBase &b, Location loc, AffineMap map,
                    ArrayRef<OpFoldResult> allShapeSizes,
                    ArrayRef<OpFoldResult> allTileSizes);

/// Offsets every linalg.index op of `op`'s body for a tiled loop by that
/// loop's induction value (`ivs` is indexed by range position).
void transformIndexOps(RewriterBase &b, LinalgOp op,
                       SmallVectorImpl<Value> &ivs,
                       const TiledLoopToRangeMap &loopIndexToRangeIndex);

//===----------------------------------------------------------------------===//
// Multi-size and continuous tile sizes
//===----------------------------------------------------------------------===//

/// Two tile sizes covering a loop exactly: `smallTileCount` tiles of
/// `smallTileSize` (a multiple of the divisor) then `largeTileCount` tiles
/// of `largeTileSize` (= small + divisor).
struct StaticMultiTileSizes {
  int64_t smallTileSize;
  int64_t largeTileSize;
  int64_t smallTileCount;
  int64_t largeTileCount;
};

/// The same as index values built in IR.
struct MultiTileSizes {
  Value smallTileSize;
  Value largeTileSize;
  Value smallTileCount;
  Value largeTileCount;
};

/// A decreasing sequence of tile sizes (the target, then smaller powers of
/// two), `tripCounts[k]` tiles of `tileSizes[k]`, covering a loop exactly.
struct StaticContinuousTileSizes {
  SmallVector<int64_t, 6> tileSizes;
  SmallVector<int64_t, 6> tripCounts;
};

/// The same as index values built in IR.
struct ContinuousTileSizes {
  SmallVector<Value, 6> tileSizes;
  SmallVector<Value, 6> tripCounts;
};

/// Multi-size tiles of loop `dimension` from its static range. Fails for a
/// bad dimension, a target or divisor below 1, a dynamic range, or a range
/// that no multiple of the divisor covers exactly.
FailureOr<StaticMultiTileSizes> computeStaticMultiTileSizes(LinalgOp op,
                                                            unsigned dimension,
                                                            int64_t targetSize,
                                                            int64_t divisor);

/// Builds the multi-size computation for loop `dimension` as affine.apply
/// ops at the insertion point, with optional cf.assert run-time checks.
/// Fails, creating nothing, for a bad dimension, an op without a
/// shapes-to-loops map or a constant target or divisor below 1.
FailureOr<MultiTileSizes> computeMultiTileSizes(OpBuilder &builder, LinalgOp op,
                                                unsigned dimension,
                                                OpFoldResult targetSize,
                                                OpFoldResult divisor,
                                                bool emitRuntimeChecks);

/// Continuous tiles of loop `dimension` from its static range. Fails for a
/// bad dimension, a zero target, a dynamic range or sizes that don't add up.
FailureOr<StaticContinuousTileSizes>
computeStaticContinuousTileSizes(LinalgOp op, unsigned dimension,
                                 unsigned targetSize);

/// Builds the continuous tile sizes of loop `dimension` of `op`'s iteration
/// domain in IR at the insertion point; entries whose trip count folds to 0
/// are dropped. Fails for a bad dimension or a constant target below 1.
FailureOr<ContinuousTileSizes>
computeContinuousTileSizes(OpBuilder &builder, TilingInterface op,
                           unsigned dimension, OpFoldResult targetSize,
                           bool emitRuntimeChecks);

//===----------------------------------------------------------------------===//
// Reduction tiling into scf.forall
//===----------------------------------------------------------------------===//

/// What `tileReductionUsingForall` built.
struct ForallReductionTilingResult {
  /// The one op computing a thread's partial result.
  SmallVector<Operation *, 6> tiledOps;
  /// The ops merging the partial results after the loop.
  SmallVector<Operation *, 6> combiningOps;
  /// The partial-result tensors (the loop's shared outputs).
  SmallVector<Value, 6> partialInits;
  /// The created loop.
  scf::ForallOp forallOp;
};

/// Splits the one reduction loop of `op` over `numThreads` (one entry per
/// loop, 0 = not split) of an scf.forall that reduces into partial results,
/// optionally tiles each thread's share by `tileSizes` (one sequential loop),
/// merges the partials after the loop and replaces `op`. Precondition
/// failures are match-failure notes; later failures are errors on the op or
/// its clone and leave what was built.
FailureOr<ForallReductionTilingResult>
tileReductionUsingForall(RewriterBase &b, PartialReductionOpInterface op,
                         ArrayRef<OpFoldResult> numThreads,
                         ArrayRef<OpFoldResult> tileSizes = {},
                         std::optional<ArrayAttr> mapping = std::nullopt);

//===----------------------------------------------------------------------===//
// Splitting of an iteration domain
//===----------------------------------------------------------------------===//

/// Cuts `op`'s iteration domain along loop `dimension` at `splitPoint` (an
/// index within the loop's range) and replaces the op by the two parts, the
/// second writing into the first one's results. Returns {op, null} when
/// nothing is split (no such loop, or a part would be empty), {first,
/// second} on success, {null, null} when a part could not be built (the op
/// then keeps its original operands).
std::pair<TilingInterface, TilingInterface> splitOp(RewriterBase &rewriter,
                                                    TilingInterface op,
                                                    unsigned dimension,
                                                    OpFoldResult splitPoint);

} // namespace norv::linalg
