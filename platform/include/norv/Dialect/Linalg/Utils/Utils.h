//===- Utils.h - Tiling, slicing and loop helpers of linalg -----*- C++ -*-===//
//
// The building blocks that tiling and fusion drivers assemble around a
// structured op: the slices of its operands for one tile of its iteration
// space (with boundary clamping of partial tiles), the insertion of tiled
// results back into their destinations, the shift of `linalg.index` results
// of a tiled body, loop nests of scf.for / scf.parallel / affine.for with
// optional distribution over processors, dimension sizes, high padding, and
// small attribute and reassociation helpers.
//
// All index arithmetic is built with the composing, folding affine builders:
// static sizes come out as index attributes, and an `affine.min` clamping a
// partial tile is created only when the tile might not fit.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Linalg/LinalgEnums.h>
#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/SCF/Utils.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Attributes.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Support/Wexo.h>

#include <wexo/FunctionRef.h>

#include <cstdint>
#include <optional>

namespace norv {
namespace linalg {

// `isParallelIterator`, `isReductionIterator` (LinalgEnums.h) and
// `detail::canOpOperandsBeDroppedImpl` (LinalgInterfaces.h) come with the
// includes above; `norv::clone(OpBuilder&, Operation*, TypeRange, ValueRange)`
// is in IR/Builders.h.

//===----------------------------------------------------------------------===//
// Dimension sizes
//===----------------------------------------------------------------------===//

/// The extent of dimension `dim` of the shaped value `val` as an index
/// value: an `arith.constant` when it is static, else a `tensor.dim` or
/// `memref.dim` (created through `createOrFold`).
Value createOrFoldDimOp(OpBuilder &b, Location loc, Value val, int64_t dim);

/// The extent of dimension `dim` of `val`: an index attribute when static,
/// else the result of a new `tensor.dim` / `memref.dim`.
OpFoldResult createFoldedDimOp(OpBuilder &b, Location loc, Value val,
                               int64_t dim);

//===----------------------------------------------------------------------===//
// Padding
//===----------------------------------------------------------------------===//

/// A value of `type` whose leading part is `source` and whose trailing part
/// holds `pad`: a `tensor.pad` with zero low padding, or, when `source` is
/// the slice of an equal padding of the same kind (same padding value, zero
/// low padding, the slice covering the pad's source from offset 0 with unit
/// strides, the padded type equal to `type`, no `nofold`, and each dynamic
/// extent provably the one asked for: a `tensor.dim` of the pad's result,
/// or an unpadded dimension keeping the source's extent), that existing
/// padded value. `typeDynDims` gives the extents of the dynamic dimensions
/// of `type`, in order; a dynamic dimension without one is not padded (it
/// keeps the source's extent).
Value makeComposedPadHighOp(OpBuilder &b, Location loc, RankedTensorType type,
                            Value source, Value pad, bool nofold,
                            ValueRange typeDynDims = {});

//===----------------------------------------------------------------------===//
// Attributes
//===----------------------------------------------------------------------===//

/// The attributes of `op` except its class's own attribute names and
/// "linalg.memoized_indexing_maps", in the dictionary's order: what can be
/// carried over to a new op of another class.
SmallVector<NamedAttribute> getPrunedAttributeList(LinalgOp op);

/// The op's "cast" attribute as a one-entry list (empty when absent): how a
/// rewrite that rebuilds a named op in another class keeps converting the
/// inputs as the original did (unsigned inputs stay unsigned).
SmallVector<NamedAttribute> getCastAttributeList(Operation *op);

/// `value` converted to `toType` with the casts the bodies of the named
/// structured ops apply to their inputs: as `convertScalarToDtype`, except
/// that an i1 value always converts as unsigned (true is 1). Rewrites that
/// re-express a named op's computation use it to keep its results.
Value convertScalarAsStructuredOp(OpBuilder &b, Location loc, Value value,
                                  Type toType, bool isUnsignedCast);

//===----------------------------------------------------------------------===//
// Reassociations
//===----------------------------------------------------------------------===//

/// A reassociation that folds the unit dimensions of a shape given as mixed
/// sizes (a constant 1, as an attribute or a value defined by a constant, is
/// a unit; anything else, `ShapedType::kDynamic` included, is not): each unit
/// dimension joins the group of the next non-unit dimension, trailing units
/// join the last group, and an all-unit shape gives no group (a collapse to
/// rank 0). A shape without unit dimensions
/// gives one group per dimension (nothing to fold). Always has a value.
std::optional<SmallVector<ReassociationIndices>>
getReassociationMapForFoldingUnitDims(ArrayRef<OpFoldResult> mixedSizes);

/// The reassociation merging dimension `pos` of a rank-`rank` shape with a
/// neighbour: rank - 1 groups, group i being [i, i+1] when i == pos (or
/// i == rank - 2 when pos is the last dimension), [i] below pos and [i+1]
/// above it. Rank 1 gives no group.
SmallVector<ReassociationIndices> getReassociationForReshapeAtDim(int64_t rank,
                                                                  int64_t pos);

//===----------------------------------------------------------------------===//
// Slices of operands for one tile
//===----------------------------------------------------------------------===//

/// The offsets, sizes and strides of one slice, one entry per dimension.
struct SliceParameters {
  SmallVector<OpFoldResult> offsets;
  SmallVector<OpFoldResult> sizes;
  SmallVector<OpFoldResult> strides;
};

/// The slice of the shaped `valueToTile` (accessed through `map`, one
/// result per dimension, over the loops) that one tile reads or writes.
/// `tileSizes` has one entry per loop (0 = the loop is not tiled); `lbs` are
/// the tile's first index per loop; `subShapeSizes` the tile's last index
/// relative to its start (size - 1) per loop; `ubs` is not needed (a
/// clamp uses the operand's own extent) and may be empty. A dimension whose map
/// result uses no tiled loop is taken whole (offset 0, the full extent).
/// Otherwise offset = result(lbs) and size = result(subShapeSizes) + 1, and
/// unless `omitPartialTileCheck` the size is clamped to `extent - offset` with
/// an `affine.min`, except where that is provably unneeded (a plain loop result
/// whose constant size is 1 or divides the static extent; this takes the
/// offset to lie within the extent and to be a multiple of the size, as for
/// loops stepping from 0 by the tile size or slices that are in bounds).
/// Strides are 1. Map results may be constants.
SliceParameters
computeSliceParameters(OpBuilder &builder, Location loc, Value valueToTile,
                       ArrayRef<OpFoldResult> tileSizes, AffineMap map,
                       ArrayRef<OpFoldResult> lbs, ArrayRef<OpFoldResult> ubs,
                       ArrayRef<OpFoldResult> subShapeSizes,
                       bool omitPartialTileCheck);

/// The slice parameters of every value of `valuesToTile` (one per operand
/// of `linalgOp`, in operand order) for the tile at `ivs` with `tileSizes`
/// (see `makeTiledShapes` for the arguments). An entry is nullopt when the
/// value is left as it is: a value that is not a ranked tensor or a memref
/// (a scalar), or an operand other than a tensor init whose map uses no
/// tiled loop. Tensor inits always get parameters, so that
/// `insertSlicesBack` finds each tiled init as a slice.
SmallVector<std::optional<SliceParameters>>
computeAllSliceParameters(OpBuilder &builder, Location loc, LinalgOp linalgOp,
                          ValueRange valuesToTile, ArrayRef<OpFoldResult> ivs,
                          ArrayRef<OpFoldResult> tileSizes,
                          ArrayRef<OpFoldResult> sizeBounds,
                          bool omitPartialTileCheck);

/// Creates the slice `computeSliceParameters` describes: a
/// `tensor.extract_slice` of a ranked tensor or a `memref.subview` of a
/// memref, and returns that op; null when `valueToTile` is not a ranked
/// tensor or memref.
Operation *makeTiledShape(OpBuilder &builder, Location loc, Value valueToTile,
                          ArrayRef<OpFoldResult> tileSizes, AffineMap map,
                          ArrayRef<OpFoldResult> lbs,
                          ArrayRef<OpFoldResult> ubs,
                          ArrayRef<OpFoldResult> subShapeSizes,
                          bool omitPartialTileCheck);

/// One value per value of `valuesToTile` (the values standing for the
/// operands of `linalgOp`, in operand order): a `tensor.extract_slice` /
/// `memref.subview` of it for one tile, or the value itself when it is not
/// a ranked tensor or memref, or is an operand other than a tensor init
/// whose map uses no tiled loop.
///  - `tileSizes`: one per loop; 0 keeps the whole loop.
///  - `ivs`: the tile's offsets, either one per loop, or one per tiled loop
///    (non-zero tile size), consumed in loop order; untiled loops start at 0.
///  - `sizeBounds`: the loop extents (empty: computed from the op's shapes
///    when needed), used for the window extent of untiled loops.
///  - `omitPartialTileCheck`: when false, tiles that may reach past the end
///    of an operand are clamped with `affine.min` (see
///    `computeSliceParameters`).
SmallVector<Value> makeTiledShapes(OpBuilder &builder, Location loc,
                                   LinalgOp linalgOp, ValueRange valuesToTile,
                                   ArrayRef<OpFoldResult> ivs,
                                   ArrayRef<OpFoldResult> tileSizes,
                                   ArrayRef<OpFoldResult> sizeBounds,
                                   bool omitPartialTileCheck);

/// The types of the tensor values among the init positions of `operands`
/// (a list standing for the operands of `op`, in operand order): the result
/// types of a clone of `op` on them. Buffers contribute none.
SmallVector<Type> getTensorOutputTypes(LinalgOp op, ValueRange operands);

/// For each tensor init of `op` (in `operands`, standing for its operands)
/// and the matching value of `results`: when the init is a
/// `tensor.extract_slice`, a `tensor.insert_slice` of the result into the
/// slice's source at the slice's position; otherwise the result itself.
/// Returns one value per tensor init, in order.
SmallVector<Value> insertSlicesBack(OpBuilder &builder, Location loc,
                                    LinalgOp op, ValueRange operands,
                                    ValueRange results);

/// Adds `offsets[d]` to the result of every `linalg.index d` in the body of
/// `linalgOp` (an `affine.apply` inserted after the index op takes over its
/// uses). Null entries, constant-zero entries and dimensions beyond
/// `offsets` are left alone.
void offsetIndices(OpBuilder &b, LinalgOp linalgOp,
                   ArrayRef<OpFoldResult> offsets);
/// Same, telling `b`'s listener of every change.
void offsetIndices(RewriterBase &b, LinalgOp linalgOp,
                   ArrayRef<OpFoldResult> offsets);

//===----------------------------------------------------------------------===//
// Loop nests
//===----------------------------------------------------------------------===//

/// How a loop's iterations are spread over processors.
enum class DistributionMethod : uint32_t {
  /// Processor p runs iterations p, p + nprocs, ... (the loop stays).
  Cyclic = 0,
  /// At least as many processors as iterations: each runs at most one
  /// iteration, guarded by an `scf.if` (the loop disappears).
  CyclicNumProcsGeNumIters = 1,
  /// As many processors as iterations: each runs exactly one iteration
  /// (the loop disappears).
  CyclicNumProcsEqNumIters = 2,
  /// The loop is not distributed.
  None = 3,
};

/// The processor placement of one loop: the processor's id and the number
/// of processors (index values), and the method.
struct ProcInfo {
  Value procId;
  Value nprocs;
  DistributionMethod distributionMethod = DistributionMethod::None;
};

/// Builds the body of the innermost loop: given a builder there, the
/// location, the induction values (one per range, in range order) and the
/// values to use for the op's operands (tensor inits replaced by the
/// loop-carried values), returns the values the nest yields (one per
/// tensor init of the op).
using LoopNestBodyFn = function_ref<scf::ValueVector(OpBuilder &, Location,
                                                     ValueRange, ValueRange)>;

/// Builds a loop nest at `b`'s insertion point with one loop per range
/// (lower bound = offset, upper bound = size, step = stride) and calls
/// `bodyBuilderFn` once inside the innermost loop. Tensor inits of
/// `linalgOp` are carried through the loops and the nest yields what the
/// body returns; the outermost loop's results are then the new tensors.
/// `procInfo` (empty, or one entry per range) distributes loops; an
/// induction value of a loop removed by distribution is not a block
/// argument. On ops with tensor inits, `CyclicNumProcsGeNumIters` builds a
/// cyclic loop instead of a guard, so that the nest's results stay the
/// results of its loops (the outermost loop's when there is one).
///  - `scf::ForOp`: one `scf.for` per range.
///  - `scf::ParallelOp`: on buffers, each run of consecutive parallel loops
///    is one `scf.parallel` and each reduction loop an `scf.for`; ops with
///    tensor inits get `scf.for` loops throughout, since `scf.parallel`
///    cannot carry destination tensors.
///  - `affine::AffineForOp`: one `affine.for` per range with a positive
///    constant stride (any other range gets an `scf.for`); `procInfo` is
///    ignored.
template <typename LoopTy> struct GenerateLoopNest;

template <> struct GenerateLoopNest<scf::ForOp> {
  static void doit(OpBuilder &b, Location loc, ArrayRef<Range> loopRanges,
                   LinalgOp linalgOp,
                   ArrayRef<utils::IteratorType> iteratorTypes,
                   LoopNestBodyFn bodyBuilderFn,
                   ArrayRef<ProcInfo> procInfo = {});
};
template <> struct GenerateLoopNest<scf::ParallelOp> {
  static void doit(OpBuilder &b, Location loc, ArrayRef<Range> loopRanges,
                   LinalgOp linalgOp,
                   ArrayRef<utils::IteratorType> iteratorTypes,
                   LoopNestBodyFn bodyBuilderFn,
                   ArrayRef<ProcInfo> procInfo = {});
};
template <> struct GenerateLoopNest<affine::AffineForOp> {
  static void doit(OpBuilder &b, Location loc, ArrayRef<Range> loopRanges,
                   LinalgOp linalgOp,
                   ArrayRef<utils::IteratorType> iteratorTypes,
                   LoopNestBodyFn bodyBuilderFn,
                   ArrayRef<ProcInfo> procInfo = {});
};

} // namespace linalg
} // namespace norv
