//===- ShardingInterface.h - Ops that can be sharded over a grid -*- C++ -*-=//
//
// The sharding records and `ShardingInterface`, through which the sharding
// propagation and the partitioning of functions work on an op without
// knowing its class, and the helpers that models share:
//  - `Sharding`: how one tensor is laid out on a grid (per dimension, the
//    grid axes it is split over); a null grid means "not known";
//  - `ShardingOption`: how an op's loops are split (one axis list per loop);
//  - the default operations that derive an op's option from the shardings
//    of its operands and results through its indexing maps, turn an option
//    back into shardings, and annotate the op with `shard.shard` ops;
//  - the partitioning helpers (trivial cloning onto local shards, the
//    linear process index within some axes).
// The interface has no base interface and is usually attached externally.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Shard/ShardOps.h>
#include <norv/Dialect/Utils/StructuredOpsUtils.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Builders.h>
#include <norv/IR/IRMapping.h>
#include <norv/IR/OpInterface.h>
#include <norv/IR/SymbolTable.h>
#include <norv/Support/Wexo.h>

#include <string>

namespace norv::shard {

/// The grid axes each loop (or tensor dimension) is split over.
using ShardingArray = SmallVector<SmallVector<GridAxis>>;

/// How one tensor is laid out: dimension d is split over `splitAxes[d]`
/// (dimensions past the list are whole). Lists are kept without trailing
/// empty entries, so equal layouts compare equal. A null grid is an unknown
/// sharding; a grid with no split axes is a replicated tensor.
struct Sharding {
  FlatSymbolRefAttr grid;
  ShardingArray splitAxes;

  Sharding() = default;
  Sharding(FlatSymbolRefAttr grid, ShardingArray axes);
  /// The sharding that `op` states.
  static Sharding get(ShardOp op);
  /// The sharding written as a dictionary {grid = @g, split_axes = [...]}
  /// (see `toAttr`); an unknown one for anything else.
  static Sharding fromAttr(Attribute attr);

  explicit operator bool() const { return static_cast<bool>(grid); }
  bool isReplicated() const { return splitAxes.empty(); }
  /// The axes of dimension `dim` (none past the list).
  ArrayRef<GridAxis> getAxes(int64_t dim) const;
  bool operator==(const Sharding &other) const {
    return grid == other.grid && splitAxes == other.splitAxes;
  }
  bool operator!=(const Sharding &other) const { return !(*this == other); }

  /// {grid = @g, split_axes = [array<i16: ...>, ...]}.
  DictionaryAttr toAttr(NorvContext *ctx) const;
  /// "@g [[0], []]", for messages.
  std::string str() const;
};

/// How an op's loops are split: `shardingArray[l]` lists the axes of loop
/// l. `empty` says that nothing is known (no operand or result names a
/// grid); the op then stays as it is.
struct ShardingOption {
  ShardingArray shardingArray;
  FlatSymbolRefAttr grid;
  bool empty = false;

  ShardingOption() = default;
  ShardingOption(ShardingArray shardingArray, FlatSymbolRefAttr grid)
      : shardingArray(std::move(shardingArray)), grid(grid) {}
  static ShardingOption makeEmpty() {
    ShardingOption option;
    option.empty = true;
    return option;
  }
};

class ShardingInterface;
namespace detail {
/// The model table of `ShardingInterface`, in table order.
struct ShardingInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<ShardingInterface> {
  virtual SmallVector<utils::IteratorType>
  getLoopIteratorTypes(Operation *op) const = 0;
  virtual SmallVector<ReductionKind>
  getReductionLoopIteratorKinds(Operation *op) const = 0;
  virtual SmallVector<AffineMap> getIndexingMaps(Operation *op) const = 0;
  virtual FailureOr<ShardingOption>
  getShardingOption(Operation *op, ArrayRef<Sharding> operandShardings,
                    ArrayRef<Sharding> resultShardings) const = 0;
  virtual FailureOr<SmallVector<Sharding>>
  getShardingAnnotations(Operation *op,
                         const ShardingOption &shardingOption) const = 0;
  virtual LogicalResult
  addShardingAnnotations(Operation *op, OpBuilder &b,
                         const ShardingOption &shardingOption) const = 0;
  virtual LogicalResult
  partition(Operation *op, ArrayRef<Value> partitionedOperands,
            ArrayRef<Sharding> operandShardings,
            ArrayRef<Sharding> resultShardings, IRMapping &partitionMap,
            SymbolTableCollection &symbolTable, OpBuilder &builder) const = 0;
};
} // namespace detail

/// An op whose loops can be split over the axes of a grid.
class ShardingInterface
    : public OpInterface<ShardingInterface, detail::ShardingInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  /// The kind of each loop.
  SmallVector<utils::IteratorType> getLoopIteratorTypes() {
    return getImpl()->getLoopIteratorTypes(getOperation());
  }
  /// How each reduction loop combines partial results, in loop order.
  SmallVector<ReductionKind> getReductionLoopIteratorKinds() {
    return getImpl()->getReductionLoopIteratorKinds(getOperation());
  }
  /// One map (loops to tensor dimensions) per operand, then one per result.
  SmallVector<AffineMap> getIndexingMaps() {
    return getImpl()->getIndexingMaps(getOperation());
  }
  /// The loop shardings implied by the given shardings (unknown ones are
  /// null); fails on a conflict.
  FailureOr<ShardingOption>
  getShardingOption(ArrayRef<Sharding> operandShardings,
                    ArrayRef<Sharding> resultShardings) {
    return getImpl()->getShardingOption(getOperation(), operandShardings,
                                        resultShardings);
  }
  /// The operand shardings, then the result shardings, that `option` implies.
  FailureOr<SmallVector<Sharding>>
  getShardingAnnotations(const ShardingOption &option) {
    return getImpl()->getShardingAnnotations(getOperation(), option);
  }
  /// Annotates the op's tensor operands and results with `shard.shard` ops
  /// stating the shardings `option` implies.
  LogicalResult addShardingAnnotations(OpBuilder &b,
                                       const ShardingOption &option) {
    return getImpl()->addShardingAnnotations(getOperation(), b, option);
  }
  /// Creates the per-process form of the op at the builder's insertion point
  /// from its partitioned operands (one per operand, in the given operand
  /// shardings) and maps each result in `partitionMap` to its partitioned
  /// value (in the given result shardings).
  LogicalResult partition(ArrayRef<Value> partitionedOperands,
                          ArrayRef<Sharding> operandShardings,
                          ArrayRef<Sharding> resultShardings,
                          IRMapping &partitionMap,
                          SymbolTableCollection &symbolTable,
                          OpBuilder &builder) {
    return getImpl()->partition(getOperation(), partitionedOperands,
                                operandShardings, resultShardings, partitionMap,
                                symbolTable, builder);
  }
};

//===----------------------------------------------------------------------===//
// Helpers for models
//===----------------------------------------------------------------------===//

/// The axes of each loop as the given shardings state them through `maps`
/// (one per operand, then one per result): a tensor dimension indexed by a
/// single loop gives that loop its axes. The first sharding that splits a
/// loop decides.
ShardingArray getGridAxisAssignmentForLoopIterators(
    ArrayRef<Sharding> operandShardings, ArrayRef<Sharding> resultShardings,
    ArrayRef<utils::IteratorType> loopIteratorTypes,
    ArrayRef<AffineMap> indexingMaps);

/// True when some reduction loop is split over at least one axis.
bool isAtLeastOneReductionIteratorSharded(
    ArrayRef<utils::IteratorType> loopIteratorTypes,
    ArrayRef<SmallVector<GridAxis>> gridAxisAssignmentForLoopIterators);

/// The axes of the reduction loops, in loop order.
SmallVector<GridAxis> getReductionGridAxes(
    ArrayRef<utils::IteratorType> loopIteratorTypes,
    ArrayRef<SmallVector<GridAxis>> gridAxisAssignmentForLoopIterators);

/// The running process's linear index within `gridAxes` of grid `grid`.
Value createProcessLinearIndex(StringRef grid, ArrayRef<GridAxis> gridAxes,
                               ImplicitLocOpBuilder &builder);

/// The type of one process's piece of a tensor of type `type` laid out as
/// `sharding` on `grid`: each split dimension divided by the number of its
/// pieces. Fails when a static extent does not divide.
FailureOr<RankedTensorType> getLocalType(RankedTensorType type,
                                         const Sharding &sharding, GridOp grid);

/// Clones `op` onto `partitionedOperands` (by position) at the builder's
/// insertion point, gives each tensor result its local type under
/// `resultShardings` and maps the op's results to the clone's in
/// `partitionMap`. Correct for an op whose every loop sees only its own
/// piece: no loop split over an axis feeds a reduction.
void partitionTriviallyShardableOperation(Operation &op,
                                          ArrayRef<Value> partitionedOperands,
                                          ArrayRef<Sharding> operandShardings,
                                          ArrayRef<Sharding> resultShardings,
                                          IRMapping &partitionMap,
                                          SymbolTableCollection &symbolTable,
                                          OpBuilder &builder);

namespace detail {
/// Derives the loop shardings from the known operand and result shardings
/// through the op's indexing maps. Fails, with an error on the op, when two
/// shardings disagree on a loop or on the grid, when an axis would split two
/// loops, or when a split dimension is not indexed by a single loop.
FailureOr<ShardingOption>
defaultGetShardingOption(Operation *op, ArrayRef<Sharding> operandShardings,
                         ArrayRef<Sharding> resultShardings);
/// The shardings `option` implies for each operand, then each result (a
/// replicated one for a non-tensor operand).
FailureOr<SmallVector<Sharding>>
defaultGetShardingAnnotations(Operation *op, const ShardingOption &option);
/// Adds `shard.shard` ops: after each result (how it is produced) and, for
/// users, before each tensor operand; the op and the later users then use
/// the annotations.
LogicalResult defaultAddShardingAnnotations(Operation *op, OpBuilder &b,
                                            const ShardingOption &option);
} // namespace detail

} // namespace norv::shard
