//===- ShardingInterface.cpp - Sharding records and model helpers --------===//
#include <norv/Dialect/Shard/ShardingInterface.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/NorvContext.h>

#include <wexo/raw_ostream.h>

using namespace norv;
using namespace norv::shard;

//===----------------------------------------------------------------------===//
// Sharding
//===----------------------------------------------------------------------===//

Sharding::Sharding(FlatSymbolRefAttr grid, ShardingArray axes)
    : grid(grid), splitAxes(std::move(axes)) {
  // Trailing dimensions with no axes are dropped, so [[0], []] and [[0]] are stored alike. Empty
  // lists in the middle stay, because the position in splitAxes is the tensor dimension.
  while (!splitAxes.empty() && splitAxes.back().empty())
    splitAxes.pop_back();
}

namespace {
// Turns an array of i16 arrays into axis lists by position. A null attribute gives no lists.
ShardingArray readAxisLists(ArrayAttr lists) {
  ShardingArray axes;
  if (!lists)
    return axes;
  for (Attribute entry : lists) {
    auto list = dyn_cast<DenseI16ArrayAttr>(entry);
    // The slot is added before the type check, so an entry of another kind becomes an empty list
    // and later entries keep their dimension number.
    axes.emplace_back();
    if (list)
      axes.back().assign(list.begin(), list.end());
  }
  return axes;
}
} // namespace

Sharding Sharding::get(ShardOp op) {
  return Sharding(op.getGridAttr(), readAxisLists(op.getSplitAxesAttr()));
}

// Reads back the dictionary that toAttr writes. A null attribute, another attribute kind, or a
// missing or mistyped "grid" or "split_axes" entry gives a default Sharding instead of a
// diagnostic.
Sharding Sharding::fromAttr(Attribute attr) {
  auto dict = dyn_cast_if_present<DictionaryAttr>(attr);
  if (!dict)
    return Sharding();
  auto grid = dyn_cast_if_present<FlatSymbolRefAttr>(dict.get("grid"));
  auto lists = dyn_cast_if_present<ArrayAttr>(dict.get("split_axes"));
  if (!grid || !lists)
    return Sharding();
  return Sharding(grid, readAxisLists(lists));
}

// Dimensions past the stored lists count as unsplit, which callers need since the constructor
// trims trailing empty lists. The returned view points into this object and must not outlive it.
ArrayRef<GridAxis> Sharding::getAxes(int64_t dim) const {
  if (dim < 0 || dim >= static_cast<int64_t>(splitAxes.size()))
    return {};
  return splitAxes[static_cast<size_t>(dim)];
}

// The keys "grid" and "split_axes" and the i16 element type must stay in step with fromAttr and
// readAxisLists, or the round trip yields an empty sharding.
DictionaryAttr Sharding::toAttr(NorvContext *ctx) const {
  Builder b(ctx);
  SmallVector<Attribute> lists;
  for (const SmallVector<GridAxis> &axes : splitAxes)
    lists.push_back(DenseI16ArrayAttr::get(ctx, axes));
  return b.getDictionaryAttr(
      {b.getNamedAttr("grid", grid),
       b.getNamedAttr("split_axes", b.getArrayAttr(lists))});
}

// For a grid named g and axes [[0, 1], [], [2]] the text is "@g [[0, 1], [], [2]]".
std::string Sharding::str() const {
  std::string text;
  wexo::raw_string_ostream os(text);
  os << (grid ? "@" + grid.getValue().str() : std::string("<unknown>")) << " [";
  for (size_t d = 0; d < splitAxes.size(); ++d) {
    os << (d ? ", [" : "[");
    for (size_t i = 0; i < splitAxes[d].size(); ++i)
      os << (i ? ", " : "") << splitAxes[d][i];
    os << "]";
  }
  os << "]";
  os.flush();
  return text;
}

//===----------------------------------------------------------------------===//
// Loop assignment
//===----------------------------------------------------------------------===//

namespace {
/// Visits (loop, axes) for every split tensor dimension of `shardings`
/// whose map result is a single loop, and (-1, axes) for a split dimension
/// indexed otherwise.
template <typename FnT>
void forEachSplitDimension(ArrayRef<Sharding> shardings,
                           ArrayRef<AffineMap> maps, FnT &&fn) {
  // Shardings and maps are paired by position, so both lists must hold operands first and then
  // results. Entries without a partner in the other list are skipped.
  for (size_t i = 0; i < shardings.size() && i < maps.size(); ++i) {
    const Sharding &sharding = shardings[i];
    if (!sharding)
      continue;
    AffineMap map = maps[i];
    for (size_t d = 0; d < sharding.splitAxes.size(); ++d) {
      if (sharding.splitAxes[d].empty())
        continue;
      // The loop stays -1 when the map has too few results for this dimension or when the result
      // is not a plain dim, for example d0 + d1 or a constant.
      int64_t loop = -1;
      if (d < map.getNumResults())
        if (auto dim = dyn_cast<AffineDimExpr>(map.getResult(d)))
          loop = dim.getPosition();
      fn(i, loop, ArrayRef<GridAxis>(sharding.splitAxes[d]));
    }
  }
}

// Operands come before results, matching the order of the indexing maps. A visited index below the
// operand count is therefore an operand.
SmallVector<Sharding> concatShardings(ArrayRef<Sharding> operandShardings,
                                      ArrayRef<Sharding> resultShardings) {
  SmallVector<Sharding> all(operandShardings.begin(), operandShardings.end());
  all.append(resultShardings.begin(), resultShardings.end());
  return all;
}
} // namespace

// Lenient counterpart of defaultGetShardingOption: it reports no conflicts. With loops (i, j, k),
// maps (i, k), (k, j), (i, j) and only the first operand sharded as [[0], [1]], the assignment is
// [[0], [], [1]].
ShardingArray norv::shard::getGridAxisAssignmentForLoopIterators(
    ArrayRef<Sharding> operandShardings, ArrayRef<Sharding> resultShardings,
    ArrayRef<utils::IteratorType> loopIteratorTypes,
    ArrayRef<AffineMap> indexingMaps) {
  ShardingArray assignment(loopIteratorTypes.size());
  SmallVector<Sharding> all =
      concatShardings(operandShardings, resultShardings);
  forEachSplitDimension(
      all, indexingMaps, [&](size_t, int64_t loop, ArrayRef<GridAxis> axes) {
        // Dimensions that are not tied to one loop are ignored here, not rejected.
        if (loop < 0 || loop >= static_cast<int64_t>(assignment.size()))
          return;
        SmallVector<GridAxis> &slot = assignment[static_cast<size_t>(loop)];
        // The first value that splits a loop decides its axes. Operands are visited first, so they
        // take precedence over results.
        if (slot.empty())
          slot.assign(axes.begin(), axes.end());
      });
  return assignment;
}

bool norv::shard::isAtLeastOneReductionIteratorSharded(
    ArrayRef<utils::IteratorType> loopIteratorTypes,
    ArrayRef<SmallVector<GridAxis>> assignment) {
  for (size_t l = 0; l < loopIteratorTypes.size() && l < assignment.size(); ++l)
    if (loopIteratorTypes[l] == utils::IteratorType::reduction &&
        !assignment[l].empty())
      return true;
  return false;
}

// Axes are joined in loop order and duplicates are kept. With iterator types (parallel, reduction,
// reduction) and assignment [[0], [2], [1]] the result is [2, 1].
SmallVector<GridAxis> norv::shard::getReductionGridAxes(
    ArrayRef<utils::IteratorType> loopIteratorTypes,
    ArrayRef<SmallVector<GridAxis>> assignment) {
  SmallVector<GridAxis> axes;
  for (size_t l = 0; l < loopIteratorTypes.size() && l < assignment.size(); ++l)
    if (loopIteratorTypes[l] == utils::IteratorType::reduction)
      axes.append(assignment[l].begin(), assignment[l].end());
  return axes;
}

Value norv::shard::createProcessLinearIndex(StringRef grid,
                                            ArrayRef<GridAxis> gridAxes,
                                            ImplicitLocOpBuilder &builder) {
  return builder.create<ProcessLinearIndexOp>(grid, gridAxes).getResult();
}

// Computes the shape of one process's piece. With a group size of 4, an extent of 8 becomes 2,
// while an extent of 6 fails because uneven pieces are not supported. Element type and encoding
// carry over unchanged.
FailureOr<RankedTensorType> norv::shard::getLocalType(RankedTensorType type,
                                                      const Sharding &sharding,
                                                      GridOp grid) {
  // This bound is what makes shape[d] valid in the loop below.
  if (static_cast<int64_t>(sharding.splitAxes.size()) > type.getRank())
    return failure();
  SmallVector<int64_t> shape(type.getShape().begin(), type.getShape().end());
  for (size_t d = 0; d < sharding.splitAxes.size(); ++d) {
    // Axes are checked against the grid rank before they are handed to getGroupSize. This also
    // covers dynamic dimensions, whose axes must be valid even though no division follows.
    for (GridAxis axis : sharding.splitAxes[d])
      if (axis < 0 || axis >= grid.getRank())
        return failure();
    int64_t pieces = grid.getGroupSize(sharding.splitAxes[d]);
    // A dynamic extent stays dynamic, so its divisibility is not checked here.
    if (ShapedType::isDynamic(shape[d]))
      continue;
    if (shape[d] % pieces != 0)
      return failure();
    shape[d] /= pieces;
  }
  return RankedTensorType::get(shape, type.getElementType(),
                               type.getEncoding());
}

// Clones the op, swaps in the partitioned operands, narrows the result types to their local shapes
// and records old result to new result in partitionMap, where users of the op can look them up.
void norv::shard::partitionTriviallyShardableOperation(
    Operation &op, ArrayRef<Value> partitionedOperands,
    ArrayRef<Sharding> operandShardings, ArrayRef<Sharding> resultShardings,
    IRMapping &partitionMap, SymbolTableCollection &symbolTable,
    OpBuilder &builder) {
  (void)operandShardings;
  // Operands are replaced by position, so a value the op uses twice (say as
  // an input and as an init) may take two different partitioned values.
  IRMapping regionMap;
  // With an empty mapping the clone still refers to the original operands. The loop below
  // overwrites them by position.
  Operation *clone = builder.clone(op, regionMap);
  for (unsigned i = 0;
       i < clone->getNumOperands() && i < partitionedOperands.size(); ++i)
    clone->setOperand(i, partitionedOperands[i]);
  for (unsigned i = 0; i < op.getNumResults(); ++i) {
    Value result = clone->getResult(i);
    auto type = dyn_cast<RankedTensorType>(result.getType());
    // A result keeps its full type when it is not a ranked tensor, has no sharding, its grid
    // symbol cannot be resolved, or getLocalType fails. None of these cases is reported.
    if (type && i < resultShardings.size() && resultShardings[i]) {
      // The lookup starts from the original op, whose place in the symbol tables is the one the
      // grid name was written for.
      GridOp grid = symbolTable.lookupNearestSymbolFrom<GridOp>(
          &op, resultShardings[i].grid);
      if (grid)
        if (FailureOr<RankedTensorType> local =
                getLocalType(type, resultShardings[i], grid);
            succeeded(local))
          result.setType(*local);
    }
    // Mapped whether or not the type was narrowed, so later ops find a replacement for this result
    // in either case.
    partitionMap.map(op.getResult(i), result);
  }
}

//===----------------------------------------------------------------------===//
// Default operations
//===----------------------------------------------------------------------===//

FailureOr<ShardingOption> norv::shard::detail::defaultGetShardingOption(
    Operation *op, ArrayRef<Sharding> operandShardings,
    ArrayRef<Sharding> resultShardings) {
  // Derives one axis list per loop from the shardings of the op's values. There are three
  // outcomes: failure with a diagnostic, the empty option when no value is sharded, or a full
  // option on a single grid.
  ShardingInterface iface(op);
  SmallVector<utils::IteratorType> iterators = iface.getLoopIteratorTypes();
  SmallVector<AffineMap> maps = iface.getIndexingMaps();
  SmallVector<Sharding> all =
      concatShardings(operandShardings, resultShardings);

  FlatSymbolRefAttr grid;
  for (const Sharding &sharding : all) {
    if (!sharding)
      continue;
    // Loop axes are meaningful only relative to one grid, so two sharded values on different grids
    // cannot share an option.
    if (grid && grid != sharding.grid)
      return op->emitOpError()
             << "has operands or results on two grids, @" << grid.getValue()
             << " and @" << sharding.grid.getValue();
    grid = sharding.grid;
  }
  if (!grid)
    return ShardingOption::makeEmpty();

  ShardingArray loops(iterators.size());
  // axisOwner[a] is the loop that already uses grid axis a, or -1 while the axis is free. It grows
  // on demand, since the grid's rank is not looked up here.
  SmallVector<int64_t> axisOwner;
  LogicalResult result = success();
  forEachSplitDimension(
      all, maps, [&](size_t which, int64_t loop, ArrayRef<GridAxis> axes) {
        // The walk cannot be stopped from inside the callback, so later visits return early and
        // just the first problem is reported.
        if (failed(result))
          return;
        // Unlike the lenient assignment above, a split that cannot be expressed through a loop is
        // an error. With two operands, visit index 2 is reported as result #0.
        if (loop < 0 || loop >= static_cast<int64_t>(loops.size())) {
          result =
              op->emitOpError()
              << "cannot split a dimension of "
              << (which < operandShardings.size() ? "operand #" : "result #")
              << (which < operandShardings.size()
                      ? which
                      : which - operandShardings.size())
              << " that is not indexed by a single loop";
          return;
        }
        SmallVector<GridAxis> &slot = loops[static_cast<size_t>(loop)];
        // Several values may split the same loop, but their axis lists must be equal, order
        // included. Equal lists return here, because running the ownership check again would find
        // the axes taken by this very loop.
        if (!slot.empty()) {
          if (ArrayRef<GridAxis>(slot) != axes)
            result = op->emitOpError()
                     << "has conflicting shardings of loop " << loop;
          return;
        }
        for (GridAxis axis : axes) {
          // A negative axis cannot index axisOwner, so it takes no part in the ownership check.
          if (axis < 0)
            continue;
          if (static_cast<size_t>(axis) >= axisOwner.size())
            axisOwner.resize(static_cast<size_t>(axis) + 1, -1);
          // One grid axis can split just one loop. If operand 0 puts axis 0 on loop 0 and operand
          // 1 puts axis 0 on loop 1, the second visit fails here.
          if (axisOwner[static_cast<size_t>(axis)] >= 0) {
            result = op->emitOpError()
                     << "would split loops "
                     << axisOwner[static_cast<size_t>(axis)] << " and " << loop
                     << " over the same grid axis " << axis;
            return;
          }
          axisOwner[static_cast<size_t>(axis)] = loop;
        }
        slot.assign(axes.begin(), axes.end());
      });
  if (failed(result))
    return failure();
  return ShardingOption(std::move(loops), grid);
}

// Goes the other way from defaultGetShardingOption: it projects the loop axes through the indexing
// maps back onto tensor dimensions. Loops [[0], [], [1]] seen through the map (d0, d2) give the
// sharding [[0], [1]]. The result lists operands first, then results.
FailureOr<SmallVector<Sharding>>
norv::shard::detail::defaultGetShardingAnnotations(
    Operation *op, const ShardingOption &option) {
  ShardingInterface iface(op);
  SmallVector<AffineMap> maps = iface.getIndexingMaps();
  unsigned numValues = op->getNumOperands() + op->getNumResults();
  // Checked up front because maps[i] is indexed for operands and results alike below.
  if (maps.size() != numValues)
    return op->emitOpError() << "has " << maps.size() << " indexing maps for "
                             << numValues << " operands and results";
  SmallVector<Sharding> shardings;
  for (unsigned i = 0; i < numValues; ++i) {
    Value value = i < op->getNumOperands()
                      ? op->getOperand(i)
                      : Value(op->getResult(i - op->getNumOperands()));
    // An empty option has no grid, so each value gets a default Sharding and the list keeps its
    // length.
    if (option.empty) {
      shardings.push_back(Sharding());
      continue;
    }
    ShardingArray axes;
    if (isa<RankedTensorType>(value.getType()))
      for (AffineExpr expr : maps[i].getResults()) {
        // A dimension whose expression is not a plain dim, or whose loop has no entry in the
        // option, keeps this empty list and is thus unsplit.
        axes.emplace_back();
        if (auto dim = dyn_cast<AffineDimExpr>(expr))
          if (dim.getPosition() < option.shardingArray.size())
            axes.back() = option.shardingArray[dim.getPosition()];
      }
    shardings.push_back(Sharding(option.grid, std::move(axes)));
  }
  return shardings;
}

namespace {
/// True when a user of `result` already states that it is produced as
/// `sharding`.
bool hasProducerAnnotation(Value result, const Sharding &sharding) {
  // Matches just ShardOps without annotateForUsers. One that has the flag speaks for the consumer
  // side and says nothing about how the value is produced.
  for (Operation *user : result.getUsers())
    if (auto shard = dyn_cast<ShardOp>(user))
      if (!shard.getAnnotateForUsers() && Sharding::get(shard) == sharding)
        return true;
  return false;
}
} // namespace

// Wraps the op's tensor results and operands in ShardOps that state the chosen sharding.
// Annotations already present are recognized, so a second run with the same option adds nothing.
LogicalResult norv::shard::detail::defaultAddShardingAnnotations(
    Operation *op, OpBuilder &b, const ShardingOption &option) {
  if (option.empty)
    return success();
  FailureOr<SmallVector<Sharding>> shardings =
      defaultGetShardingAnnotations(op, option);
  // Failure is returned before any IR has been changed.
  if (failed(shardings))
    return failure();
  OpBuilder::InsertionGuard guard(b);
  unsigned numOperands = op->getNumOperands();
  for (unsigned i = 0; i < op->getNumResults(); ++i) {
    Value result = op->getResult(i);
    if (!isa<RankedTensorType>(result.getType()))
      continue;
    const Sharding &sharding = (*shardings)[numOperands + i];
    if (hasProducerAnnotation(result, sharding))
      continue;
    b.setInsertionPointAfter(op);
    auto annotation = b.create<ShardOp>(op->getLoc(), result, sharding.grid,
                                        sharding.splitAxes);
    // The new ShardOp is excepted from the replacement. Otherwise it would end up using its own
    // result as its operand.
    result.replaceAllUsesExcept(annotation.getResult(),
                                annotation.getOperation());
  }
  for (unsigned i = 0; i < numOperands; ++i) {
    Value operand = op->getOperand(i);
    if (!isa<RankedTensorType>(operand.getType()))
      continue;
    const Sharding &sharding = (*shardings)[i];
    // The operand counts as annotated only if its defining ShardOp is meant for users and states
    // the same sharding. A producer-side ShardOp still gets a consumer-side one after it, which is
    // where a change of sharding becomes visible.
    auto defining = dyn_cast_if_present<ShardOp>(operand.getDefiningOp());
    if (defining && defining.getAnnotateForUsers() &&
        Sharding::get(defining) == sharding)
      continue;
    b.setInsertionPoint(op);
    auto annotation =
        b.create<ShardOp>(op->getLoc(), operand, sharding.grid,
                          sharding.splitAxes, /*annotateForUsers=*/true);
    // Only this operand slot is redirected. Other users of the value are left alone, and a value
    // used twice gets a ShardOp for each slot, since the two may need different shardings.
    op->setOperand(i, annotation.getResult());
  }
  return success();
}
