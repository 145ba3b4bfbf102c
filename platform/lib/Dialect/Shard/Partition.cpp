//===- Partition.cpp - Rewriting a sharded function per process ----------===//
//
// The function is rebuilt into a new entry block, op by op, keeping for
// every old value its partitioned value (an IRMapping) and its sharding;
// the old block is erased at the end. See Transforms.h for the rules.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Shard/ShardingInterface.h>
#include <norv/Dialect/Shard/Transforms.h>
#include <norv/IR/Block.h>
#include <norv/IR/NorvContext.h>

#include <wexo/DenseMap.h>

using namespace norv;
using namespace norv::shard;

namespace {

// Turns a single-block function over one grid into the program that each process runs on its own
// pieces of the tensors. partitionFunction picks the grid and starts run(), which sets up the
// arguments, sends the ops through partitionOp in block order and then swaps the bodies. The
// handlers behind partitionOp share map and shardings: they read the entries of their operands and
// must add both entries for their results, because later ops rely on finding them. Wherever the
// sharding a value has differs from the one an op needs, reshard bridges the gap with collectives.
class FunctionPartitioner {
public:
  FunctionPartitioner(func::FuncOp func, GridOp grid)
      : func(func), grid(grid),
        gridRef(FlatSymbolRefAttr::get(func.getContext(), grid.getSymName())),
        builder(func.getContext()) {}

  LogicalResult run();

private:
  // An empty list of split axes leaves every dimension uncut, so each process holds the whole
  // tensor.
  Sharding replicated() const { return Sharding(gridRef, {}); }
  // A value without an entry counts as replicated, so callers always get a sharding on the
  // function's grid.
  Sharding shardingOf(Value v) const {
    auto it = shardings.find(v);
    return it == shardings.end() ? replicated() : it->second;
  }
  LogicalResult setUpArguments(Block &oldBlock, Block &newBlock);
  LogicalResult partitionOp(Operation &op);
  LogicalResult partitionShardOp(ShardOp op);
  LogicalResult partitionInterfaceOp(ShardingInterface iface);
  LogicalResult partitionWholeOp(Operation &op);
  FailureOr<Value> reshard(Operation *at, Value value, const Sharding &from,
                           const Sharding &to);

  func::FuncOp func;
  GridOp grid;
  FlatSymbolRefAttr gridRef;
  OpBuilder builder;
  SymbolTableCollection symbolTable;
  // Keys are values of the old block, mapped to values of the new one. The old block must
  // therefore stay alive until the last op has been rebuilt.
  IRMapping map;
  // Describes how the mapped value is cut, under the same old-value key as map. The two must
  // change together, or reshard would start from a wrong layout.
  DenseMap<Value, Sharding> shardings;
  SmallVector<Attribute> argShardings;
  // Filled together with resultTypes by the return op, one entry per returned value, and written
  // to the function at the end of run().
  SmallVector<Attribute> resultShardings;
  SmallVector<Type> resultTypes;
};

/// The sharding each argument arrives in: that of its first `shard.shard`
/// user (in block order) that is not for users, else of its first user
/// annotation; unknown without either. One walk over the block.
SmallVector<Sharding> getArgumentShardings(Block &block) {
  SmallVector<Sharding> producer(block.getNumArguments());
  SmallVector<Sharding> forUsers(block.getNumArguments());
  for (Operation &op : block) {
    auto shard = dyn_cast<ShardOp>(&op);
    if (!shard)
      continue;
    // Only arguments of this very block count. The number of another block's argument would index
    // the wrong slot.
    auto arg = dyn_cast<BlockArgument>(shard.getSrc());
    if (!arg || arg.getOwner() != &block)
      continue;
    Sharding &slot = shard.getAnnotateForUsers() ? forUsers[arg.getArgNumber()]
                                                 : producer[arg.getArgNumber()];
    // The walk follows block order, so keeping the first value found in a slot is what makes the
    // earliest annotation win.
    if (!slot)
      slot = Sharding::get(shard);
  }
  for (size_t i = 0; i < producer.size(); ++i)
    if (!producer[i])
      producer[i] = forUsers[i];
  return producer;
}

LogicalResult FunctionPartitioner::setUpArguments(Block &oldBlock,
                                                  Block &newBlock) {
  // These are the layouts the caller is expected to deliver. No collective is emitted for an
  // argument here; a later annotation that differs is met by reshard.
  SmallVector<Sharding> argumentShardings = getArgumentShardings(oldBlock);
  for (BlockArgument arg : oldBlock.getArguments()) {
    Sharding sharding = argumentShardings[arg.getArgNumber()];
    if (!sharding)
      sharding = replicated();
    Type type = arg.getType();
    // A tensor argument takes the type of one process's piece, while a scalar keeps its type and
    // is recorded as replicated.
    if (auto tensor = dyn_cast<RankedTensorType>(type)) {
      FailureOr<RankedTensorType> local = getLocalType(tensor, sharding, grid);
      if (failed(local))
        return func.emitOpError()
               << "cannot split argument #" << arg.getArgNumber() << " as "
               << sharding.str();
      type = *local;
    } else if (!type.isIntOrIndexOrFloat()) {
      return func.emitOpError() << "has argument #" << arg.getArgNumber()
                                << ", which is neither a ranked tensor nor a "
                                   "scalar";
    }
    map.map(Value(arg), Value(newBlock.addArgument(type, arg.getLoc())));
    shardings[arg] = sharding;
    argShardings.push_back(sharding.toAttr(func.getContext()));
  }
  return success();
}

// Returns value itself when nothing has to change; otherwise emits gathers and then slices at the
// builder's position and returns the last result. For example, on a grid of shape 2x3, a local 4x8
// tensor with dimension 0 split over axis 0 that must be split on dimension 1 instead is gathered
// to 8x8 and then sliced to 8x4. Slicing first would leave each process of the group with
// different columns, and the gather would join pieces that do not belong together.
FailureOr<Value> FunctionPartitioner::reshard(Operation *at, Value value,
                                              const Sharding &from,
                                              const Sharding &to) {
  if (from == to)
    return value;
  if (from.grid != to.grid)
    return at->emitOpError() << "cannot reshard from " << from.str() << " to "
                             << to.str() << " across grids";
  auto type = cast<RankedTensorType>(value.getType());
  SmallVector<int64_t> shape(type.getShape().begin(), type.getShape().end());
  int64_t rank = type.getRank();
  // Gather every dimension whose axes change, then cut them again.
  for (int64_t d = 0; d < rank; ++d) {
    ArrayRef<GridAxis> axes = from.getAxes(d);
    // A dimension split over the same axes on both sides keeps its pieces and needs no
    // communication.
    if (axes.empty() || axes == to.getAxes(d))
      continue;
    int64_t pieces = grid.getGroupSize(axes);
    // Axes whose extents are all 1 form a group of one process, which already holds the whole
    // dimension.
    if (pieces == 1)
      continue;
    // A dynamic extent stays dynamic. A static one is updated in shape, so the types of later
    // collectives build on the earlier changes.
    if (!ShapedType::isDynamic(shape[d]) &&
        __builtin_mul_overflow(shape[d], pieces, &shape[d]))
      return at->emitOpError("gathers a dimension whose extent overflows");
    auto gathered =
        RankedTensorType::get(shape, type.getElementType(), type.getEncoding());
    value = builder
                .create<AllGatherOp>(at->getLoc(), gathered, value, gridRef,
                                     axes, d)
                .getResult();
  }
  for (int64_t d = 0; d < rank; ++d) {
    ArrayRef<GridAxis> axes = to.getAxes(d);
    if (axes.empty() || axes == from.getAxes(d))
      continue;
    int64_t pieces = grid.getGroupSize(axes);
    if (pieces == 1)
      continue;
    if (!ShapedType::isDynamic(shape[d])) {
      // By now shape[d] is the extent before the cut, and uneven pieces are refused: extent 6 over
      // 4 processes fails, while 8 gives pieces of 2.
      if (shape[d] % pieces != 0)
        return at->emitOpError()
               << "cannot split dimension " << d << " of extent " << shape[d]
               << " into " << pieces << " pieces";
      shape[d] /= pieces;
    }
    auto sliced =
        RankedTensorType::get(shape, type.getElementType(), type.getEncoding());
    value =
        builder
            .create<AllSliceOp>(at->getLoc(), sliced, value, gridRef, axes, d)
            .getResult();
  }
  return value;
}

// Leaves no annotation behind in the new block: the result maps to the resharded operand, which is
// the operand's own value if the shardings agree. An argument's first producer annotation costs
// nothing for that reason, as the argument already arrives in that sharding.
LogicalResult FunctionPartitioner::partitionShardOp(ShardOp op) {
  Sharding target = Sharding::get(op);
  FailureOr<Value> value = reshard(op.getOperation(), map.lookup(op.getSrc()),
                                   shardingOf(op.getSrc()), target);
  if (failed(value))
    return failure();
  map.map(op.getResult(), *value);
  shardings[op.getResult()] = target;
  return success();
}

/// The sharding a result is annotated with by its first user that states
/// how it is produced; unknown when there is none.
Sharding getResultAnnotation(Value result) {
  Sharding found;
  Operation *first = nullptr;
  for (Operation *user : result.getUsers()) {
    auto shard = dyn_cast<ShardOp>(user);
    // Annotations for users do not describe how the value is produced. They take effect later,
    // when partitionShardOp reaches them and reshards.
    if (!shard || shard.getAnnotateForUsers())
      continue;
    // The list of users need not follow block order, so the earliest one is found by comparing
    // positions.
    if (!first || shard->isBeforeInBlock(first)) {
      first = user;
      found = Sharding::get(shard);
    }
  }
  return found;
}

LogicalResult
FunctionPartitioner::partitionInterfaceOp(ShardingInterface iface) {
  Operation *op = iface.getOperation();
  // The local resultShardings hides the member of the same name, which is reserved for the values
  // the function returns.
  SmallVector<Sharding> operandShardings, resultShardings;
  for (Value operand : op->getOperands())
    operandShardings.push_back(isa<RankedTensorType>(operand.getType())
                                   ? shardingOf(operand)
                                   : Sharding());
  for (Value result : op->getResults())
    resultShardings.push_back(getResultAnnotation(result));
  FailureOr<ShardingOption> option =
      iface.getShardingOption(operandShardings, resultShardings);
  if (failed(option))
    return failure();
  // An empty option means the op found nothing to go by. One empty axis list per loop then asks
  // for an unsplit computation on the function's grid.
  if (option->empty)
    option = ShardingOption(ShardingArray(iface.getLoopIteratorTypes().size()),
                            gridRef);
  // The list holds the shardings of all operands first, followed by those of the results. The
  // indexing and the take_front and drop_front calls below depend on that order.
  FailureOr<SmallVector<Sharding>> required =
      iface.getShardingAnnotations(*option);
  if (failed(required))
    return failure();
  unsigned numOperands = op->getNumOperands();
  SmallVector<Value> operands;
  for (unsigned i = 0; i < numOperands; ++i) {
    Value operand = op->getOperand(i);
    Value local = map.lookup(operand);
    if (isa<RankedTensorType>(operand.getType())) {
      FailureOr<Value> resharded =
          reshard(op, local, shardingOf(operand), (*required)[i]);
      if (failed(resharded))
        return failure();
      local = *resharded;
    }
    operands.push_back(local);
  }
  ArrayRef<Sharding> all(*required);
  if (failed(iface.partition(operands, all.take_front(numOperands),
                             all.drop_front(numOperands), map, symbolTable,
                             builder)))
    return op->emitOpError("could not be partitioned");
  for (unsigned i = 0; i < op->getNumResults(); ++i) {
    // The op's own partition() has to enter its results in map. Checking here reports a forgotten
    // result at the op that caused it instead of at some later user.
    if (!map.lookupOrNull(op->getResult(i)))
      return op->emitOpError()
             << "was partitioned without a value for result #" << i;
    shardings[op->getResult(i)] = (*required)[numOperands + i];
  }
  return success();
}

// Fallback for ops without a sharding model: gathers every tensor operand to its full shape and
// runs an unchanged copy on each process.
LogicalResult FunctionPartitioner::partitionWholeOp(Operation &op) {
  // A cloned region could still refer to values of the old block, since only the op's direct
  // operands are replaced below.
  if (op.getNumRegions() != 0)
    return op.emitOpError("has regions but no sharding model");
  SmallVector<Value> operands;
  for (Value operand : op.getOperands()) {
    Value local = map.lookup(operand);
    if (isa<RankedTensorType>(operand.getType())) {
      FailureOr<Value> whole =
          reshard(&op, local, shardingOf(operand), replicated());
      if (failed(whole))
        return failure();
      local = *whole;
    }
    operands.push_back(local);
  }
  // Cloning with the empty mapping keeps the old operands for a moment. Using map would insert the
  // local pieces, whereas the copy needs the gathered values set in the loop.
  IRMapping none;
  Operation *clone = builder.clone(op, none);
  for (unsigned i = 0; i < operands.size(); ++i)
    clone->setOperand(i, operands[i]);
  for (unsigned i = 0; i < op.getNumResults(); ++i) {
    map.map(op.getResult(i), clone->getResult(i));
    shardings[op.getResult(i)] = replicated();
  }
  return success();
}

LogicalResult FunctionPartitioner::partitionOp(Operation &op) {
  // Must come before the namespace check below, which would otherwise reject shard.shard as well.
  if (auto shard = dyn_cast<ShardOp>(&op))
    return partitionShardOp(shard);
  // Values are returned in whatever sharding they have, without a gather, and the layout is
  // recorded for the caller.
  if (auto ret = dyn_cast<func::ReturnOp>(&op)) {
    SmallVector<Value> operands;
    for (Value operand : ret->getOperands()) {
      Sharding sharding = shardingOf(operand);
      operands.push_back(map.lookup(operand));
      resultTypes.push_back(operands.back().getType());
      resultShardings.push_back(sharding.toAttr(func.getContext()));
    }
    builder.create<func::ReturnOp>(op.getLoc(), operands);
    return success();
  }
  if (op.getName().getDialectNamespace() == ShardDialect::getDialectNamespace())
    return op.emitOpError("is already partitioned; only shard.shard may "
                          "appear in a function to partition");
  if (auto iface = dyn_cast<ShardingInterface>(&op))
    return partitionInterfaceOp(iface);
  return partitionWholeOp(op);
}

LogicalResult FunctionPartitioner::run() {
  Region &body = func.getBody();
  Block &oldBlock = body.front();
  auto *newBlock = new Block();
  // The new block sits behind the old one while both exist and becomes the entry block once the
  // old one is erased.
  body.push_back(newBlock);
  builder.setInsertionPointToEnd(newBlock);
  if (failed(setUpArguments(oldBlock, *newBlock)))
    return failure();
  for (Operation &op : oldBlock)
    if (failed(partitionOp(op)))
      return failure();

  // Drop the old body, users first.
  SmallVector<Operation *> old;
  for (Operation &op : oldBlock)
    old.push_back(&op);
  for (auto it = old.rbegin(); it != old.rend(); ++it)
    (*it)->erase();
  oldBlock.erase();

  SmallVector<Type> argTypes;
  for (BlockArgument arg : newBlock->getArguments())
    argTypes.push_back(arg.getType());
  Builder b(func.getContext());
  // The signature is taken from the rebuilt body, so it lists the types of the local pieces; the
  // two attributes keep the shardings needed to interpret them.
  func.setFunctionType(b.getFunctionType(argTypes, resultTypes));
  func->setAttr("shard.arg_shardings", b.getArrayAttr(argShardings));
  func->setAttr("shard.result_shardings", b.getArrayAttr(resultShardings));
  return success();
}

} // namespace

// Leaves declarations and functions without any shard.shard untouched and reports success for
// them.
LogicalResult norv::shard::partitionFunction(func::FuncOp func) {
  if (func.isDeclaration())
    return success();
  if (func.getBody().getBlocks().size() != 1)
    return func.emitOpError("has more than one block; only single-block "
                            "functions are partitioned");
  // The one grid the function's annotations use.
  FlatSymbolRefAttr gridRef;
  Operation *offender = nullptr;
  // The walk also reaches annotations in nested regions. It runs to the end, so the offender check
  // keeps the first mismatch.
  func.getOperation()->walk([&](ShardOp op) {
    if (!gridRef)
      gridRef = op.getGridAttr();
    else if (op.getGridAttr() != gridRef && !offender)
      offender = op.getOperation();
  });
  if (offender)
    return offender->emitOpError("uses a second grid; a function is "
                                 "partitioned over one grid");
  if (!gridRef)
    return success();
  SymbolTableCollection symbolTable;
  GridOp grid = lookupGrid(func.getOperation(), gridRef, symbolTable);
  if (!grid)
    return failure();
  return FunctionPartitioner(func, grid).run();
}
