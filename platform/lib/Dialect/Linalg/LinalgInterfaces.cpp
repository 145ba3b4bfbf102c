//===- LinalgInterfaces.cpp - LinalgOp and IndexingMapOpInterface ---------===//
//
// Everything LinalgOp derives from an op's maps, iterator types, operands
// and body, and the structural verifier shared by all structured ops.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/LoopIndexOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinTypes.h>

using namespace norv;
using namespace norv::linalg;

namespace {
/// The static shape of a value (empty for a scalar or an unranked value).
ArrayRef<int64_t> shapeOf(Value v) {
  // A rank-0 tensor also gives an empty shape, so an empty result does not tell a scalar, a rank-0
  // value and an unranked value apart. Code that must tell them apart has to test the type itself,
  // as verifyStructuredOp does.
  if (auto shaped = dyn_cast<ShapedType>(v.getType()))
    if (shaped.hasRank())
      return shaped.getShape();
  return {};
}

// A null attribute gives an empty list, and entries that are not affine maps are dropped, which
// shifts the later ones forward. Position i therefore matches operand i only once
// verifyStructuredOp has checked that every entry is a map and that the counts agree.
SmallVector<AffineMap> mapsFromAttr(ArrayAttr attr) {
  SmallVector<AffineMap> maps;
  if (!attr)
    return maps;
  for (Attribute a : attr.getValue())
    if (auto m = dyn_cast<AffineMapAttr>(a))
      maps.push_back(m.getValue());
  return maps;
}

/// Loop extents from per-operand maps and shapes: the first operand dim
/// that is exactly the loop.
SmallVector<int64_t> staticLoopRanges(Operation *op, ArrayRef<AffineMap> maps) {
  // The loop count is taken from the first map alone. This works because verified ops give each
  // map the same number of dims, one per loop.
  unsigned numLoops = maps.empty() ? 0 : maps.front().getNumDims();
  SmallVector<int64_t> ranges(numLoops, ShapedType::kDynamic);
  // A separate flag is needed because kDynamic is also a real answer. If the first operand dim
  // indexed by d0 is dynamic, d0 stays dynamic even when a later operand has a static 8 there.
  SmallVector<bool> found(numLoops, false);
  for (auto [i, map] : wexo::enumerate(maps)) {
    ArrayRef<int64_t> shape = shapeOf(op->getOperand(i));
    // The second bound covers operands whose shape comes back empty. The cast below skips compound
    // results such as d0 + d2, since the size of a window dimension is not the extent of either
    // loop.
    for (unsigned r = 0; r < map.getNumResults() && r < shape.size(); ++r) {
      auto dim = dyn_cast<AffineDimExpr>(map.getResult(r));
      if (!dim || dim.getPosition() >= numLoops || found[dim.getPosition()])
        continue;
      found[dim.getPosition()] = true;
      ranges[dim.getPosition()] = shape[r];
    }
  }
  return ranges;
}
} // namespace

//===----------------------------------------------------------------------===//
// IndexingMapOpInterface
//===----------------------------------------------------------------------===//

AffineMap IndexingMapOpInterface::getMatchingIndexingMap(OpOperand *operand) {
  return getIndexingMapsArray()[operand->getOperandNumber()];
}

SmallVector<int64_t>
IndexingMapOpInterface::getStaticOperandShape(OpOperand *operand) {
  ArrayRef<int64_t> shape = shapeOf(operand->get());
  return SmallVector<int64_t>(shape.begin(), shape.end());
}

SmallVector<int64_t> IndexingMapOpInterface::getStaticLoopRanges() {
  return staticLoopRanges(getOperation(), getIndexingMapsArray());
}

//===----------------------------------------------------------------------===//
// LinalgOp: maps and loops
//===----------------------------------------------------------------------===//

SmallVector<AffineMap> LinalgOp::getIndexingMapsArray() {
  return mapsFromAttr(getIndexingMaps());
}

// The counter drops only on entries that are affine maps, so it numbers them exactly as
// mapsFromAttr does. For operand 2, the first two maps take n from 2 to 0 and the third one is
// returned.
AffineMap LinalgOp::getMatchingIndexingMap(OpOperand *operand) {
  // The operand's entry among the maps of the attribute, found without
  // building the whole array.
  unsigned n = operand->getOperandNumber();
  if (ArrayAttr attr = getIndexingMaps())
    for (Attribute a : attr.getValue())
      if (auto m = dyn_cast<AffineMapAttr>(a))
        if (n-- == 0)
          return m.getValue();
  return getIndexingMapsArray()[operand->getOperandNumber()];
}

// A result has no map of its own. It shares the map of the init it is tied to, because the result
// is the updated value of that init.
AffineMap LinalgOp::getIndexingMapMatchingResult(OpResult result) {
  OpOperand *init = getTiedOpOperand(result);
  return getMatchingIndexingMap(init);
}

// Loops are counted from the iterator types, not from the maps. verifyStructuredOp makes both
// agree by requiring each map to have this many dims.
unsigned LinalgOp::getNumLoops() {
  return static_cast<unsigned>(getIteratorTypesArray().size());
}

unsigned LinalgOp::getNumParallelLoops() {
  unsigned n = 0;
  for (utils::IteratorType t : getIteratorTypesArray())
    n += isParallelIterator(t);
  return n;
}

unsigned LinalgOp::getNumReductionLoops() {
  unsigned n = 0;
  for (utils::IteratorType t : getIteratorTypesArray())
    n += isReductionIterator(t);
  return n;
}

// Positions are appended in increasing loop order and the vector is not cleared, so a caller that
// reuses one keeps its earlier entries.
void LinalgOp::getParallelDims(SmallVectorImpl<unsigned> &dims) {
  for (auto [i, t] : wexo::enumerate(getIteratorTypesArray()))
    if (isParallelIterator(t))
      dims.push_back(static_cast<unsigned>(i));
}

void LinalgOp::getReductionDims(SmallVectorImpl<unsigned> &dims) {
  for (auto [i, t] : wexo::enumerate(getIteratorTypesArray()))
    if (isReductionIterator(t))
      dims.push_back(static_cast<unsigned>(i));
}

// Joins the results of the maps in operand order. With maps (d0, d2), (d2, d1) and (d0, d1), the
// joined results are (d0, d2, d2, d1, d0, d1), which is the same order in which getStaticShape and
// createFlatListOfOperandDims list the sizes. An op without maps gives a null map.
AffineMap LinalgOp::getLoopsToShapesMap() {
  SmallVector<AffineMap> maps = getIndexingMapsArray();
  if (maps.empty())
    return AffineMap();
  return concatAffineMaps(maps);
}

// Turns the joined map around, so that the flat list of operand sizes yields the loop extents. The
// result can be null, either because there are no maps or because some loop is not a plain result
// of any map, so callers must test it.
AffineMap LinalgOp::getShapesToLoopsMap() {
  AffineMap all = getLoopsToShapesMap();
  if (!all)
    return AffineMap();
  return inversePermutation(all);
}

//===----------------------------------------------------------------------===//
// LinalgOp: shapes
//===----------------------------------------------------------------------===//

ArrayRef<int64_t> LinalgOp::getShape(OpOperand *operand) {
  return shapeOf(operand->get());
}

int64_t LinalgOp::getRank(OpOperand *operand) {
  return static_cast<int64_t>(shapeOf(operand->get()).size());
}

// Lists the sizes operand by operand, and dimension by dimension within each. Operands of 4x8,
// 8x16 and 4x16 give 4, 8, 8, 16, 4, 16; scalars add nothing.
SmallVector<int64_t> LinalgOp::getStaticShape() {
  SmallVector<int64_t> all;
  for (Value v : getOperation()->getOperands())
    for (int64_t s : shapeOf(v))
      all.push_back(s);
  return all;
}

SmallVector<int64_t> LinalgOp::getStaticLoopRanges() {
  return staticLoopRanges(getOperation(), getIndexingMapsArray());
}

// Scalar and unranked operands contribute no sizes here, so neither makes the answer true.
bool LinalgOp::hasDynamicShape() {
  for (Value v : getOperation()->getOperands())
    for (int64_t s : shapeOf(v))
      if (ShapedType::isDynamic(s))
        return true;
  return false;
}

namespace {
// A static size becomes an index attribute and creates no op; only a dynamic one emits a dim op at
// the builder's insertion point. Whatever is not a tensor is taken to be a memref, and dim must be
// below the rank, so the value cannot be a scalar.
OpFoldResult dimOf(OpBuilder &b, Location loc, Value v, unsigned dim) {
  ArrayRef<int64_t> shape = shapeOf(v);
  if (!ShapedType::isDynamic(shape[dim]))
    return b.getIndexAttr(shape[dim]);
  if (isa<TensorType>(v.getType()))
    return b.create<tensor::DimOp>(loc, v, static_cast<int64_t>(dim))
        .getResult();
  return b.create<memref::DimOp>(loc, v, static_cast<int64_t>(dim)).getResult();
}
} // namespace

// Produces one entry for each entry of getStaticShape, in the same order, with the dynamic sizes
// replaced by dim ops. The results of getLoopsToShapesMap therefore line up with this list.
SmallVector<OpFoldResult> LinalgOp::createFlatListOfOperandDims(OpBuilder &b,
                                                                Location loc) {
  SmallVector<OpFoldResult> dims;
  for (Value v : getOperation()->getOperands())
    for (unsigned d = 0, e = shapeOf(v).size(); d < e; ++d)
      dims.push_back(dimOf(b, loc, v, d));
  return dims;
}

// Each loop runs from offset 0 with stride 1, and its size comes from the first operand dimension
// indexed by exactly that loop. A loop that no operand dimension names directly keeps size 0.
SmallVector<Range> LinalgOp::createLoopRanges(OpBuilder &b, Location loc) {
  unsigned numLoops = getNumLoops();
  SmallVector<Range> ranges;
  OpFoldResult zero = b.getIndexAttr(0), one = b.getIndexAttr(1);
  for (unsigned loop = 0; loop < numLoops; ++loop) {
    OpFoldResult size = zero;
    if (auto found = mapIterationSpaceDimToOperandDim(loop))
      size = dimOf(b, loc, found->first, found->second);
    ranges.push_back(Range{zero, size, one});
  }
  return ranges;
}

// Searches operands and then map results in the same order as staticLoopRanges, so the static
// range and the dimension returned here describe the same operand dimension. Returns nullopt when
// the loop appears only inside sums or not at all.
std::optional<std::pair<Value, unsigned>>
LinalgOp::mapIterationSpaceDimToOperandDim(unsigned dimPos) {
  SmallVector<AffineMap> maps = getIndexingMapsArray();
  for (auto [i, map] : wexo::enumerate(maps)) {
    Value v = getOperation()->getOperand(static_cast<unsigned>(i));
    unsigned rank = static_cast<unsigned>(shapeOf(v).size());
    for (unsigned r = 0; r < map.getNumResults() && r < rank; ++r)
      if (auto dim = dyn_cast<AffineDimExpr>(map.getResult(r)))
        if (dim.getPosition() == dimPos)
          return std::make_pair(v, r);
  }
  return std::nullopt;
}

// Unlike the single lookup above, this keeps going after a match. An operand read through (d0, d0)
// adds two pairs for d0, and the pairs are appended to whatever the vector already holds.
void LinalgOp::mapIterationSpaceDimToAllOperandDims(
    unsigned dimPos, SmallVectorImpl<std::pair<Value, unsigned>> &result) {
  SmallVector<AffineMap> maps = getIndexingMapsArray();
  for (auto [i, map] : wexo::enumerate(maps)) {
    Value v = getOperation()->getOperand(static_cast<unsigned>(i));
    unsigned rank = static_cast<unsigned>(shapeOf(v).size());
    for (unsigned r = 0; r < map.getNumResults() && r < rank; ++r)
      if (auto dim = dyn_cast<AffineDimExpr>(map.getResult(r)))
        if (dim.getPosition() == dimPos)
          result.push_back({v, r});
  }
}

//===----------------------------------------------------------------------===//
// LinalgOp: body
//===----------------------------------------------------------------------===//

SmallVector<BlockArgument> LinalgOp::getRegionInputArgs() {
  // Block arguments follow operand order, inputs first, so the first getNumDpsInputs() arguments
  // belong to the inputs and the rest to the inits.
  SmallVector<BlockArgument> args;
  Block *block = getBlock();
  for (int64_t i = 0, e = getNumDpsInputs(); i < e; ++i)
    args.push_back(block->getArgument(static_cast<unsigned>(i)));
  return args;
}

SmallVector<BlockArgument> LinalgOp::getRegionOutputArgs() {
  SmallVector<BlockArgument> args;
  Block *block = getBlock();
  for (int64_t i = getNumDpsInputs(), e = block->getNumArguments(); i < e; ++i)
    args.push_back(block->getArgument(static_cast<unsigned>(i)));
  return args;
}

BlockArgument LinalgOp::getMatchingBlockArgument(OpOperand *operand) {
  return getBlock()->getArgument(operand->getOperandNumber());
}

// Only the argument's number is used, not its owner. The argument must therefore come from this
// op's own body block; one from a nested region would silently map to an unrelated operand.
OpOperand *LinalgOp::getMatchingOpOperand(BlockArgument arg) {
  return &getOperation()->getOpOperand(arg.getArgNumber());
}

Value LinalgOp::getMatchingYieldValue(OpOperand *operand) {
  // The operand must be an init, since the unsigned subtraction would wrap for an input. With two
  // inputs and one init, operand 2 maps to yield operand 0.
  unsigned index =
      operand->getOperandNumber() - static_cast<unsigned>(getNumDpsInputs());
  return getBlock()->getTerminator()->getOperand(index);
}

bool LinalgOp::payloadUsesValueFromOperand(OpOperand *operand) {
  unsigned n = operand->getOperandNumber();
  Block *block = getBlock();
  if (n >= block->getNumArguments())
    return false;
  // For an init, a used argument means the body reads the element's previous value, as an
  // accumulation does. An unused one means the old contents do not reach the result through the
  // body.
  return !block->getArgument(n).use_empty();
}

bool LinalgOp::hasIndexSemantics() {
  // Index ops nested in payload ops (an scf.if) read this op's loops too.
  SmallVector<IndexOp, 4> indexOps;
  collectLoopIndexOps(*getBlock(), indexOps);
  return !indexOps.empty();
}

//===----------------------------------------------------------------------===//
// Verification
//===----------------------------------------------------------------------===//

LogicalResult LinalgOp::verifyStructuredOp(Operation *op) {
  // The checks run in dependency order, and each one makes the indexing in the later ones valid.
  // Moving a check up can make it read past a list whose length has not yet been compared.
  LinalgOp linalgOp(op);
  ArrayAttr mapsAttr = linalgOp.getIndexingMaps();
  if (!mapsAttr)
    return op->emitOpError("expected indexing_maps");
  // This must come before mapsFromAttr, which drops foreign entries without reporting them and
  // would pair the remaining maps with the wrong operands.
  for (Attribute a : mapsAttr.getValue())
    if (!isa<AffineMapAttr>(a))
      return op->emitOpError("expected indexing_maps to hold affine maps");
  SmallVector<AffineMap> maps = mapsFromAttr(mapsAttr);
  unsigned numOperands = op->getNumOperands();
  if (maps.size() != numOperands)
    return op->emitOpError("expected the number of indexing_map (")
           << maps.size() << ") to be equal to the number of operands ("
           << numOperands << ")";
  // The upper bound matters as much as the lower one: numOperands - numInits is computed in
  // unsigned arithmetic below and would wrap if there were more inits than operands.
  int64_t numInits = linalgOp.getNumDpsInits();
  if (numInits < 1 || numInits > numOperands)
    return op->emitOpError("expected at least one init");
  SmallVector<utils::IteratorType> iterators = linalgOp.getIteratorTypesArray();
  unsigned numLoops = static_cast<unsigned>(iterators.size());

  for (unsigned i = 0; i < numOperands; ++i) {
    AffineMap map = maps[i];
    Type type = op->getOperand(i).getType();
    if (map.getNumSymbols() != 0)
      return op->emitOpError("expected indexing_map #")
             << i << " to have no symbols";
    if (map.getNumDims() != numLoops)
      return op->emitOpError("expected indexing_map #")
             << i << " to have " << numLoops
             << " dim(s) to match the number of loops";
    // A scalar counts as rank 0, so its map must have no results, as in (d0, d1) -> ().
    int64_t rank = 0;
    if (auto shaped = dyn_cast<ShapedType>(type)) {
      if (!shaped.hasRank())
        return op->emitOpError("expected operand #") << i << " to be ranked";
      rank = shaped.getRank();
    }
    if (static_cast<int64_t>(map.getNumResults()) != rank)
      return op->emitOpError("expected operand rank (")
             << rank << ") to match the result rank of indexing_map #" << i
             << " (" << map.getNumResults() << ")";
  }
  for (unsigned i = numOperands - static_cast<unsigned>(numInits);
       i < numOperands; ++i)
    if (!isa<ShapedType>(op->getOperand(i).getType()))
      return op->emitOpError("expected init #")
             << (i - (numOperands - numInits)) << " to be a tensor or memref";

  // Results: one per tensor init, of its type.
  SmallVector<Type> tensorInits;
  // A memref init is written in place and has no result, so only tensor inits count. An op with
  // one tensor init and one memref init must have exactly one result, and results follow the order
  // of the tensor inits.
  for (unsigned i = numOperands - static_cast<unsigned>(numInits);
       i < numOperands; ++i)
    if (isa<TensorType>(op->getOperand(i).getType()))
      tensorInits.push_back(op->getOperand(i).getType());
  if (op->getNumResults() != tensorInits.size())
    return op->emitOpError("expected ")
           << tensorInits.size() << " result(s), one per tensor init, but got "
           << op->getNumResults();
  for (unsigned i = 0; i < tensorInits.size(); ++i)
    if (op->getResult(i).getType() != tensorInits[i])
      return op->emitOpError("expected result #")
             << i << " to have the type of its init";

  // Body: one block, one argument per operand, ending in linalg.yield.
  Region &region = op->getRegion(0);
  if (region.empty())
    return op->emitOpError("expected a region with one block");
  if (!region.hasOneBlock())
    return op->emitOpError("expected a region with one block");
  Block &block = region.front();
  if (block.getNumArguments() != numOperands)
    return op->emitOpError("expected as many block arguments (")
           << block.getNumArguments() << ") as operands (" << numOperands
           << ")";
  for (unsigned i = 0; i < numOperands; ++i)
    if (block.getArgument(i).getType() !=
        getElementTypeOrSelf(op->getOperand(i).getType()))
      return op->emitOpError("expected block argument #")
             << i << " to have the element type of operand #" << i;
  // The emptiness test comes first because an empty block has no last operation to look at.
  Operation *terminator = block.empty() ? nullptr : &block.back();
  if (!terminator || !isa<YieldOp>(terminator))
    return op->emitOpError("expected the body to end in linalg.yield");
  if (terminator->getNumOperands() != static_cast<unsigned>(numInits))
    return op->emitOpError("expected ")
           << numInits << " yielded value(s), one per init, but got "
           << terminator->getNumOperands();
  // Yielded values pair with the inits by position. Inits are the trailing operands, so with three
  // operands and one init, yielded value 0 is compared with operand 2.
  for (unsigned i = 0; i < static_cast<unsigned>(numInits); ++i) {
    Type expected = getElementTypeOrSelf(
        op->getOperand(numOperands - numInits + i).getType());
    if (terminator->getOperand(i).getType() != expected)
      return op->emitOpError("expected yielded value #")
             << i << " to have the element type of init #" << i;
  }
  return success();
}

LogicalResult LinalgOp::verifyLoopExtents(Operation *op) {
  // Every operand dimension indexed by a plain loop dimension fixes that
  // loop's extent; all static ones must agree, or the op reads or writes
  // past some operand.
  SmallVector<AffineMap> maps = mapsFromAttr(LinalgOp(op).getIndexingMaps());
  unsigned numLoops = maps.empty() ? 0 : maps.front().getNumDims();
  SmallVector<int64_t> loopExtent(numLoops, ShapedType::kDynamic);
  for (unsigned i = 0, e = op->getNumOperands(); i < e && i < maps.size();
       ++i) {
    ArrayRef<int64_t> shape = shapeOf(op->getOperand(i));
    for (unsigned r = 0, n = maps[i].getNumResults(); r < n; ++r) {
      auto dim = dyn_cast<AffineDimExpr>(maps[i].getResult(r));
      // Dynamic sizes are skipped and do not claim the loop, unlike in staticLoopRanges, so two
      // static sizes are still compared when a dynamic one precedes them.
      if (!dim || r >= shape.size() || ShapedType::isDynamic(shape[r]))
        continue;
      unsigned loop = dim.getPosition();
      // The first static size sets the extent and later ones must equal it. If operand 0 gives d2
      // the size 8 and dim 0 of operand 1 gives it 9, the error names 8 as the inferred extent and
      // 9 as the mismatch.
      if (ShapedType::isDynamic(loopExtent[loop]))
        loopExtent[loop] = shape[r];
      else if (loopExtent[loop] != shape[r])
        return op->emitOpError("inferred loop extent ")
               << loopExtent[loop] << " of loop d" << loop
               << " does not match dim " << r << " of operand #" << i << " ("
               << shape[r] << ")";
    }
  }
  return success();
}

// Operands can go only if the maps that stay still determine each loop. With maps (d0, d2), (d2,
// d1) and (d0, d1), dropping the second leaves all three loops covered, while dropping the first
// two loses d2. Dropped operands are matched by address, so they must be this op's own OpOperands.
bool linalg::detail::canOpOperandsBeDroppedImpl(
    LinalgOp op, ArrayRef<OpOperand *> droppedOperands) {
  SmallVector<AffineMap> kept;
  for (OpOperand &operand : op->getOpOperands()) {
    if (wexo::is_contained(droppedOperands, &operand))
      continue;
    kept.push_back(op.getMatchingIndexingMap(&operand));
  }
  // With no maps left there is nothing to take an extent from, which is acceptable only for an op
  // without loops.
  if (kept.empty())
    return op.getNumLoops() == 0;
  return static_cast<bool>(inversePermutation(concatAffineMaps(kept)));
}
