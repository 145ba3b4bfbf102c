//===- TestShardingPasses.cpp - Test passes of the sharding library -------===//
//
// "test-sharding-propagation" fills in the shardings of every function of
// the module; "test-shard-partition" rewrites every annotated function into
// its per-process form. Both fail the run with the library's error on the
// op at fault.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"

#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/Shard/ShardOps.h>
#include <norv/Dialect/Shard/Transforms.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>

using namespace norv;

namespace {

/// Runs `fn` on every function nested in the op the pass runs on.
template <typename FnT> LogicalResult forEachFunction(Operation *root, FnT fn) {
  SmallVector<func::FuncOp> funcs;
  root->walk([&](func::FuncOp func) { funcs.push_back(func); });
  for (func::FuncOp func : funcs)
    if (failed(fn(func)))
      return failure();
  return success();
}

class TestShardingPropagationPass
    : public PassBase<TestShardingPropagationPass, shard::ShardDialect> {
public:
  TestShardingPropagationPass()
      : PassBase("test-sharding-propagation", "TestShardingPropagationPass",
                 "Fill in the shardings of unannotated ops") {}

  void runOnOperation() override {
    if (failed(forEachFunction(getOperation(), shard::propagateShardings)))
      signalPassFailure();
  }
};

class TestShardPartitionPass
    : public PassBase<TestShardPartitionPass, shard::ShardDialect> {
public:
  TestShardPartitionPass()
      : PassBase("test-shard-partition", "TestShardPartitionPass",
                 "Rewrite annotated functions into their per-process form") {}

  void runOnOperation() override {
    if (failed(forEachFunction(getOperation(), shard::partitionFunction)))
      signalPassFailure();
  }
};

} // namespace

void norv::registerTestShardingPasses(PassRegistry &registry) {
  registry.registerPass<TestShardingPropagationPass>();
  registry.registerPass<TestShardPartitionPass>();
}
