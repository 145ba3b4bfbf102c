//===- Transforms.h - Sharding propagation and partitioning -----*- C++ -*-===//
//
// Function-level sharding:
//  - `propagateShardings` fills in the shardings of the unannotated tensor
//    operands and results of every op that implements `ShardingInterface`,
//    from the `shard.shard` annotations around it (a forward sweep, then a
//    backward one);
//  - `partitionFunction` rewrites an annotated function into the program
//    that one process of the grid runs.
//
// A value's sharding while partitioning: a function argument takes the
// sharding of its first `shard.shard` user that is not for users, else of
// its first user annotation, else it is replicated; every `shard.shard`
// reshards its operand to the sharding it states; an op with the interface
// derives its loop shardings from its operands' shardings and the
// annotations of its results, its operands are resharded to what those
// loops need, and it is partitioned through its model; any other op runs
// on whole (replicated) operands. Resharding gathers the dimensions whose
// axes change (`shard.all_gather`) and cuts them again (`shard.all_slice`).
// The partitioned function records the shardings of its arguments and
// results in "shard.arg_shardings" and "shard.result_shardings" (arrays of
// {grid, split_axes} dictionaries), which the grid simulation reads.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Support/Wexo.h>

namespace norv::shard {

/// Annotates the ops of `func` that implement `ShardingInterface`. Fails,
/// with an error on the op, when the known shardings of an op conflict.
LogicalResult propagateShardings(func::FuncOp func);

/// Partitions `func` in place (see the file comment). A function without
/// any `shard` op is left alone. Fails, with an error on the op at fault,
/// when the function uses more than one grid, an op with regions has no
/// sharding model, shardings conflict or an extent does not divide; the
/// function may then be partly rewritten.
LogicalResult partitionFunction(func::FuncOp func);

} // namespace norv::shard
