//===- Interpreter.h - The reference interpreter of the platform IR -------===//
//
// A small, direct interpreter that runs a function of a module op by op.
// Each op is run by an executor looked up by op name in a registry; a family
// of ops registers its executors from one source file. An op without an
// executor is an error naming the op. Runs are deterministic: the only
// randomness (the thread order of scf.forall) comes from the seed.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/BuiltinOps.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/IR/Operation.h>
#include <norv/Interp/RuntimeValue.h>
#include <norv/Support/Wexo.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace norv {
namespace interp {

class Interpreter;
struct ProcessContext;

/// Runs one op: reads its operands with `interp.get`, binds its results with
/// `interp.set`, and returns failure after `interp.fail(...)` on error.
using OpExecutor = std::function<LogicalResult(Interpreter &, Operation *)>;

/// Op name -> executor. Lookups are by exact name.
class ExecutorRegistry {
public:
  void add(StringRef opName, OpExecutor executor);
  /// Runs every op of dialect `dialectNamespace` that has no executor of its
  /// own (for op families recognised through an interface).
  void addDialectFallback(StringRef dialectNamespace, OpExecutor executor);
  /// The executor of `opName`, else its dialect's fallback, else null.
  const OpExecutor *lookup(StringRef opName) const;
  bool contains(StringRef opName) const { return lookup(opName) != nullptr; }

  /// A registry holding the executors of every supported dialect.
  static const ExecutorRegistry &getDefault();

private:
  std::map<std::string, OpExecutor, std::less<>> table;
  std::map<std::string, OpExecutor, std::less<>> fallbacks;
};

// One registration function per dialect family (called by getDefault).
void registerBuiltinAndFuncExecutors(ExecutorRegistry &registry);
void registerArithExecutors(ExecutorRegistry &registry);
void registerMathExecutors(ExecutorRegistry &registry);
void registerComplexExecutors(ExecutorRegistry &registry);
void registerIndexExecutors(ExecutorRegistry &registry);
void registerControlFlowExecutors(ExecutorRegistry &registry);
void registerSCFExecutors(ExecutorRegistry &registry);
void registerAffineExecutors(ExecutorRegistry &registry);
void registerTensorExecutors(ExecutorRegistry &registry);
void registerMemRefExecutors(ExecutorRegistry &registry);
void registerBufferizationExecutors(ExecutorRegistry &registry);
void registerLinalgExecutors(ExecutorRegistry &registry);
void registerVectorExecutors(ExecutorRegistry &registry);
void registerShardExecutors(ExecutorRegistry &registry);

/// Options of a run.
struct InterpreterOptions {
  /// Seeds the shuffled thread order of scf.forall.
  uint64_t seed = 1;
  /// The runtime value of vscale (scalable vector dimensions are multiplied
  /// by it).
  int64_t vscale = 1;
  /// The most elements one tensor, vector or buffer may hold; an op that
  /// would make a larger one is an error naming it (instead of exhausting
  /// the memory of the machine).
  int64_t maxElements = kDefaultMaxElements;
  /// The most loop iterations (of scf.for, scf.parallel, scf.forall and
  /// affine.for together) a run may execute; the loop that would run past
  /// it is an error naming it, so that a loop of 2^63 iterations ends.
  int64_t maxIterations = kDefaultMaxIterations;

  static constexpr int64_t kDefaultMaxElements = int64_t(1) << 24;
  static constexpr int64_t kDefaultMaxIterations = int64_t(1) << 22;
  /// The simulated process this run is, in a grid run (GridSimulation.h);
  /// null outside one.
  ProcessContext *process = nullptr;
};

/// Checks that a value of `type` (a tensor, vector or memref) with
/// `shape` may be made under `maxElements`: no extent is negative and the
/// element count fits. Returns the problem ("negative extent -3", "tensor
/// of 10000000000 elements exceeds the interpreter's limit of 16777216"),
/// or nothing.
std::optional<std::string> checkShapeSize(Type type, ArrayRef<int64_t> shape,
                                          int64_t maxElements);

/// Runs functions of one module. Not thread-safe; one run at a time.
class Interpreter {
public:
  Interpreter(
      ModuleOp module, InterpreterOptions options = {},
      const ExecutorRegistry &registry = ExecutorRegistry::getDefault());

  /// Runs the function `name` on `args` and returns its results, or failure
  /// with getError() describing the first error.
  FailureOr<std::vector<RuntimeValue>> call(StringRef name,
                                            ArrayRef<RuntimeValue> args);

  /// The message of the first error of the last run.
  const std::string &getError() const { return error; }

  //===--------------------------------------------------------------------===//
  // The executor API.
  //===--------------------------------------------------------------------===//

  /// The value bound to `v` (empty, with an error recorded, if unbound).
  RuntimeValue get(Value v);
  /// The values bound to `values`.
  std::vector<RuntimeValue> get(ValueRange values);
  /// The value bound to `v`, or null (no error recorded) if unbound.
  const RuntimeValue *lookup(Value v) const;
  /// Binds `v`.
  void set(Value v, RuntimeValue value);
  /// Binds the results of `op` in order.
  void setResults(Operation *op, ArrayRef<RuntimeValue> values);
  /// The integer value bound to an index/integer `v` (0 if poison; then
  /// `poisonSeen` is set when given).
  int64_t getInt(Value v, bool *poisonSeen = nullptr);
  /// Integer values of `values`.
  SmallVector<int64_t> getInts(ValueRange values);
  /// The integer of a static or dynamic size/offset/stride.
  int64_t getInt(OpFoldResult ofr);
  SmallVector<int64_t> getInts(ArrayRef<OpFoldResult> ofrs);

  /// Records an error at `op` ("'op.name' op MESSAGE") and returns failure.
  LogicalResult fail(Operation *op, const Twine &message);
  /// Records an error without an op.
  LogicalResult fail(const Twine &message);

  /// Runs the blocks of `region` from its entry block with `args`, following
  /// cf branches, until a terminator that is not a branch; its operands'
  /// values are returned and `terminator` (if given) is set to it.
  FailureOr<std::vector<RuntimeValue>>
  runRegion(Region &region, ArrayRef<RuntimeValue> args,
            Operation **terminator = nullptr);
  /// Runs one op through its executor.
  LogicalResult run(Operation *op);
  /// Counts `count` more iterations of `loop` against the run's limit;
  /// fails naming the loop when they would pass it.
  LogicalResult countIterations(Operation *loop, int64_t count = 1);
  /// Calls the function op named `name` (a func.func of the module).
  FailureOr<std::vector<RuntimeValue>>
  callFunction(Operation *caller, StringRef name, ArrayRef<RuntimeValue> args);

  /// The iteration indices of the innermost structured op being run (read
  /// by linalg.index); push on entering an iteration, pop on leaving.
  void pushIterationIndices(ArrayRef<int64_t> indices) {
    iterationIndices.emplace_back(indices.begin(), indices.end());
  }
  void popIterationIndices() { iterationIndices.pop_back(); }
  ArrayRef<int64_t> getIterationIndices() const {
    return iterationIndices.empty()
               ? ArrayRef<int64_t>()
               : ArrayRef<int64_t>(iterationIndices.back());
  }

  /// A deterministic random stream for this run (seeded by the options).
  uint64_t nextRandom();
  const InterpreterOptions &getOptions() const { return options; }
  /// The executors this interpreter runs ops with.
  const ExecutorRegistry &getRegistry() const { return registry; }
  ModuleOp getModule() const { return module; }

private:
  ModuleOp module;
  InterpreterOptions options;
  const ExecutorRegistry &registry;
  std::string error;
  uint64_t rngState;
  unsigned callDepth = 0;
  /// Loop iterations run so far in this run.
  int64_t iterationsRun = 0;
  std::vector<DenseMap<Value, RuntimeValue>> frames;
  std::vector<SmallVector<int64_t>> iterationIndices;
  /// The executor of each op name met so far (null: none), so that a body
  /// run once per element looks each op up by name only once.
  DenseMap<const void *, const OpExecutor *> executorCache;
};

} // namespace interp
} // namespace norv
