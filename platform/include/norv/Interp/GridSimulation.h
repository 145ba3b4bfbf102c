//===- GridSimulation.h - Running a partitioned function on a grid --------===//
//
// A partitioned function (one that records "shard.arg_shardings" and
// "shard.result_shardings") runs once per process of its grid, one thread
// each, with its own interpreter. Collectives meet: every process of a
// group hands its value to the meeting and continues once the whole group
// has arrived. A collective that some process of its group never reaches
// (that process returned or failed, or every process waits at a different
// collective) is an error naming the op; a timeout is the last resort.
// Around it, the harness cuts whole inputs into each process's pieces by
// the argument shardings and glues the results back by the result
// shardings, checking that replicated pieces agree.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Shard/ShardingInterface.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/Interp/Harness.h>
#include <norv/Interp/Interpreter.h>
#include <norv/Support/Wexo.h>

#include <map>
#include <string>
#include <vector>

namespace norv {
namespace interp {

class GridRun;

/// One simulated process: where it sits in the grid, and how often it has
/// reached each collective (to pair the n-th visits of a collective).
struct ProcessContext {
  GridRun *run = nullptr;
  int64_t linearIndex = 0;
  SmallVector<int64_t> coords;
  std::map<Operation *, int64_t> visits;
};

/// The linear index of `coords` over `axes` of a grid of `gridShape` (the
/// first axis outermost; 0 for no axes).
int64_t getLinearIndexOnAxes(ArrayRef<int64_t> gridShape,
                             ArrayRef<int64_t> coords,
                             ArrayRef<shard::GridAxis> axes);

/// Hands `value` to the meeting of collective `op` over `axes` and returns
/// the values of the whole group in group order, or failure with the error
/// recorded on `in`.
FailureOr<std::vector<RuntimeValue>>
exchangeWithGroup(Interpreter &in, Operation *op,
                  ArrayRef<shard::GridAxis> axes, RuntimeValue value);

/// How a grid run goes.
struct GridRunOptions {
  InterpreterOptions interpreter;
  /// How long a process waits at a collective before the run fails.
  double timeoutSeconds = 10;
};

/// Runs `entry` of `module` on every process of a grid of `gridShape`, with
/// `argsPerProcess[p]` as the arguments of process p; returns the results
/// of each process, or failure with `error`.
FailureOr<std::vector<std::vector<RuntimeValue>>>
runOnGrid(ModuleOp module, StringRef entry, ArrayRef<int64_t> gridShape,
          std::vector<std::vector<RuntimeValue>> argsPerProcess,
          const GridRunOptions &options, std::string &error);

/// True when `fn` is a partitioned function.
bool isPartitionedFunction(Operation *fn);

/// What norv-exec asks of a partitioned function.
struct PartitionedRunOptions {
  std::string entry;
  /// The whole inputs come from the seed and the dynamic extents.
  InputOptions inputs;
  InterpreterOptions interpreter;
  Tolerance tolerance;
  bool allowPoisonResults = false;
  bool printResults = false;
  double timeoutSeconds = 10;
};

/// Runs the partitioned function `fn` of `module` on its grid on inputs
/// made for the whole (unpartitioned) types, glues the results together
/// and, when `original` is given, compares them with the results of the
/// function of the same name there. Prints the results (when asked or when
/// there is nothing to compare) to standard output and errors to standard
/// error; returns the exit status.
int runPartitionedFunction(ModuleOp module, Operation *fn, ModuleOp original,
                           const PartitionedRunOptions &options);

} // namespace interp
} // namespace norv
