//===- Propagation.cpp - Filling in the shardings of unannotated ops -----===//
//
// A forward sweep over the function body gives each op with a sharding
// model the shardings its annotated operands imply, then a backward sweep
// carries result annotations back to the operands. An op is annotated once,
// completely: every tensor operand and result gets a `shard.shard`, and the
// op is not visited again.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Shard/ShardingInterface.h>
#include <norv/Dialect/Shard/Transforms.h>

#include <wexo/DenseSet.h>

using namespace norv;
using namespace norv::shard;

namespace {

/// The first `shard.shard` user of `value` (in block order) that does or
/// does not annotate for users.
Sharding getFirstAnnotation(Value value, bool forUsers) {
  Sharding found;
  Operation *first = nullptr;
  for (Operation *user : value.getUsers())
    if (auto shard = dyn_cast<ShardOp>(user))
      if (shard.getAnnotateForUsers() == forUsers &&
          (!first || user->isBeforeInBlock(first))) {
        first = user;
        found = Sharding::get(shard);
      }
  return found;
}

/// The sharding a value is known to have: that of the `shard.shard` that
/// defines it, else of its first producer annotation, else of the first
/// annotation its users ask for (so that shardings also travel backwards).
Sharding getKnownSharding(Value value) {
  if (auto shard = dyn_cast_if_present<ShardOp>(value.getDefiningOp()))
    return Sharding::get(shard);
  if (Sharding producer = getFirstAnnotation(value, /*forUsers=*/false))
    return producer;
  return getFirstAnnotation(value, /*forUsers=*/true);
}

/// True when every tensor operand and result of `op` already is annotated.
bool isFullyAnnotated(Operation *op) {
  for (Value operand : op->getOperands())
    if (isa<RankedTensorType>(operand.getType()) &&
        !isa_and_present<ShardOp>(operand.getDefiningOp()))
      return false;
  for (Value result : op->getResults())
    if (isa<RankedTensorType>(result.getType()) && !getKnownSharding(result))
      return false;
  return true;
}

LogicalResult annotate(ShardingInterface iface, OpBuilder &builder) {
  Operation *op = iface.getOperation();
  if (isFullyAnnotated(op))
    return success();
  SmallVector<Sharding> operandShardings, resultShardings;
  for (Value operand : op->getOperands())
    operandShardings.push_back(isa<RankedTensorType>(operand.getType())
                                   ? getKnownSharding(operand)
                                   : Sharding());
  for (Value result : op->getResults())
    resultShardings.push_back(getKnownSharding(result));
  FailureOr<ShardingOption> option =
      iface.getShardingOption(operandShardings, resultShardings);
  if (failed(option))
    return failure();
  if (option->empty)
    return success();
  return iface.addShardingAnnotations(builder, *option);
}

} // namespace

LogicalResult norv::shard::propagateShardings(func::FuncOp func) {
  if (func.isDeclaration())
    return success();
  OpBuilder builder(func.getContext());
  SmallVector<ShardingInterface> ops;
  func.getOperation()->walk([&](Operation *op) {
    if (op->getParentOp() == func.getOperation())
      if (auto iface = dyn_cast<ShardingInterface>(op))
        ops.push_back(iface);
  });
  for (ShardingInterface iface : ops)
    if (failed(annotate(iface, builder)))
      return failure();
  for (auto it = ops.rbegin(); it != ops.rend(); ++it)
    if (failed(annotate(*it, builder)))
      return failure();
  return success();
}
