//===- Interpreter.cpp - The reference interpreter's core -----------------===//
//
// Value bindings, region execution, the executor registry, and the ops every
// program needs: func.func/call/return and the builtin module.
//
//===----------------------------------------------------------------------===//

#include "ExecutorUtils.h"

#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Location.h>
#include <norv/IR/OpDefinition.h>
#include <norv/Interp/Interpreter.h>

using namespace norv;
using namespace norv::interp;

//===----------------------------------------------------------------------===//
// Registry
//===----------------------------------------------------------------------===//

void ExecutorRegistry::add(StringRef opName, OpExecutor executor) {
  // Adding a name again replaces its earlier executor.
  table[opName.str()] = std::move(executor);
}

void ExecutorRegistry::addDialectFallback(StringRef dialectNamespace,
                                          OpExecutor executor) {
  // The key is the namespace without the dot, such as "linalg". A fallback serves the ops of that
  // dialect that have no entry of their own.
  fallbacks[dialectNamespace.str()] = std::move(executor);
}

// An exact entry wins over the dialect's fallback: linalg.index has its own executor, while an op
// such as linalg.matmul can fall back to the one for "linalg". The returned pointer refers to the
// registry's own storage, so the registry must outlive it.
const OpExecutor *ExecutorRegistry::lookup(StringRef opName) const {
  auto it = table.find(std::string_view(opName.data(), opName.size()));
  if (it != table.end())
    return &it->second;
  size_t dot = opName.find('.');
  if (dot == StringRef::npos)
    return nullptr;
  auto fb = fallbacks.find(std::string_view(opName.data(), dot));
  return fb == fallbacks.end() ? nullptr : &fb->second;
}

const ExecutorRegistry &ExecutorRegistry::getDefault() {
  // Built once, on the first call, and shared afterwards. Its address matters too: the linalg
  // executor compares it with the interpreter's registry to decide whether a body may run as a
  // compiled program.
  static const ExecutorRegistry registry = [] {
    ExecutorRegistry r;
    registerBuiltinAndFuncExecutors(r);
    registerArithExecutors(r);
    registerMathExecutors(r);
    registerComplexExecutors(r);
    registerIndexExecutors(r);
    registerControlFlowExecutors(r);
    registerSCFExecutors(r);
    registerAffineExecutors(r);
    registerTensorExecutors(r);
    registerMemRefExecutors(r);
    registerBufferizationExecutors(r);
    registerLinalgExecutors(r);
    registerVectorExecutors(r);
    registerShardExecutors(r);
    return r;
  }();
  return registry;
}

//===----------------------------------------------------------------------===//
// Interpreter
//===----------------------------------------------------------------------===//

Interpreter::Interpreter(ModuleOp module, InterpreterOptions options,
                         const ExecutorRegistry &registry)
    : module(module), options(options), registry(registry),
      rngState(options.seed * 0x9E3779B97F4A7C15ull + 0x1234567ull) {}

// Advances rngState, which call() resets, so runs with the same seed see the same sequence.
uint64_t Interpreter::nextRandom() {
  // splitmix64: small, fast and good enough for shuffling.
  uint64_t z = (rngState += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

LogicalResult Interpreter::fail(Operation *op, const Twine &message) {
  // The first error is kept, since later ones are often consequences of it. Failure is returned
  // either way, so an executor can write `return in.fail(...)`.
  if (!error.empty())
    return failure();
  std::string where;
  // Other kinds of location add no prefix. With one, the message reads like "a.txt:3:5:
  // 'func.call' op has no callee".
  if (auto loc = dyn_cast<FileLineColLoc>(op->getLoc()))
    where = loc.getFilename().str() + ":" + std::to_string(loc.getLine()) +
            ":" + std::to_string(loc.getColumn()) + ": ";
  error = where + "'" + op->getName().getStringRef().str() + "' op " +
          message.str();
  return failure();
}

LogicalResult Interpreter::fail(const Twine &message) {
  if (error.empty())
    error = message.str();
  return failure();
}

RuntimeValue Interpreter::get(Value v) {
  // Only the innermost frame is searched, so a function body cannot see its caller's values.
  // Nested regions can see the values around them, because runRegion pushes no frame.
  auto &frame = frames.back();
  auto it = frame.find(v);
  // The signature has no way to return failure, so the error is recorded and an empty value
  // returned; runRegion looks for the recorded error before it hands back results.
  if (it == frame.end()) {
    (void)fail("internal error: value used before it was computed");
    return RuntimeValue();
  }
  return it->second;
}

// The quiet counterpart of get: a missing value yields null and records no error. The pointer
// refers to the current frame and must not be kept after that frame is popped.
const RuntimeValue *Interpreter::lookup(Value v) const {
  if (frames.empty())
    return nullptr;
  auto it = frames.back().find(v);
  return it == frames.back().end() ? nullptr : &it->second;
}

// The result has one entry per value even when some are missing, so positions still match the
// operands; the missing ones leave an error recorded.
std::vector<RuntimeValue> Interpreter::get(ValueRange values) {
  std::vector<RuntimeValue> out;
  out.reserve(values.size());
  for (Value v : values)
    out.push_back(get(v));
  return out;
}

void Interpreter::set(Value v, RuntimeValue value) {
  // Overwriting is intended: a loop body that runs many times binds the same values again at each
  // iteration.
  frames.back()[v] = std::move(value);
}

void Interpreter::setResults(Operation *op, ArrayRef<RuntimeValue> values) {
  // Stops at the shorter of the two lists. A result left unbound is reported when something reads
  // it.
  for (unsigned i = 0, e = op->getNumResults(); i < e && i < values.size(); ++i)
    set(op->getResult(i), values[i]);
}

int64_t Interpreter::getInt(Value v, bool *poisonSeen) {
  const RuntimeValue *rv = lookup(v);
  if (!rv) {
    (void)get(v); // records the error
    return 0;
  }
  if (!rv->isScalar())
    return 0;
  // The flag is set but never cleared, so a caller can pass one flag through several calls and
  // test it once at the end. The integer is returned even when it is poison.
  if (rv->getScalar().poison && poisonSeen)
    *poisonSeen = true;
  return toInt(rv->getScalar(), rv->getType());
}

// No poison flag is passed on, so a caller that must notice poison has to use getInt for each
// value.
SmallVector<int64_t> Interpreter::getInts(ValueRange values) {
  SmallVector<int64_t> out;
  for (Value v : values)
    out.push_back(getInt(v));
  return out;
}

// An OpFoldResult is either a runtime value, read from the frame, or a constant attribute, read
// directly.
int64_t Interpreter::getInt(OpFoldResult ofr) {
  if (Value v = ofr.dyn_cast<Value>())
    return getInt(v);
  if (auto ia = ofr.dyn_cast<IntegerAttr>())
    return ia.getInt();
  return 0;
}

SmallVector<int64_t> Interpreter::getInts(ArrayRef<OpFoldResult> ofrs) {
  SmallVector<int64_t> out;
  for (OpFoldResult ofr : ofrs)
    out.push_back(getInt(ofr));
  return out;
}

std::optional<std::string> interp::checkShapeSize(Type type,
                                                  ArrayRef<int64_t> shape,
                                                  int64_t maxElements) {
  // Elements are scalars: a tensor of vectors (or of any other type) has
  // no representation here.
  if (auto shaped = dyn_cast<ShapedType>(type)) {
    Type element = shaped.getElementType();
    if (!element.isIntOrIndexOrFloat() && !isa<ComplexType>(element)) {
      std::string text;
      wexo::raw_string_ostream os(text);
      element.print(os);
      os.flush();
      return "elements of type " + text + " are not supported";
    }
  }
  // Starting at 1 makes a rank-0 shape count as one element.
  int64_t count = 1;
  bool overflow = false;
  for (int64_t extent : shape) {
    if (extent < 0)
      return "negative extent " + std::to_string(extent);
    // The flag stays set once a product overflows, and the loop goes on so that a negative extent
    // further along is still reported.
    overflow |= __builtin_mul_overflow(count, extent, &count);
  }
  // A zero extent means there are no elements, even if the product overflowed on the way: with
  // extents 2^40, 2^40 and 0 the second factor already overflows, yet the shape is accepted.
  bool empty = false;
  for (int64_t extent : shape)
    empty |= extent == 0;
  if (empty || (!overflow && count <= maxElements))
    return std::nullopt;
  // After an overflow `count` holds a wrapped number, so the message gives a lower bound in its
  // place.
  std::string size = overflow ? "more than " + std::to_string(INT64_MAX)
                              : std::to_string(count);
  std::string kind = isa<VectorType>(type)       ? "vector"
                     : isa<BaseMemRefType>(type) ? "buffer"
                                                 : "tensor";
  return kind + " of " + size +
         " elements exceeds the interpreter's limit of " +
         std::to_string(maxElements) + " (see --max-elements)";
}

LogicalResult Interpreter::run(Operation *op) {
  // Operation names are uniqued in the context, so the pointer identifies the name and spares a
  // string lookup each time an op runs.
  const void *name = op->getName().getAsOpaquePointer();
  auto cached = executorCache.find(name);
  if (cached == executorCache.end())
    cached = executorCache
                 .insert({name, registry.lookup(op->getName().getStringRef())})
                 .first;
  // Null is cached as well, so a name without an executor is also looked up just once.
  const OpExecutor *exec = cached->second;
  if (!exec)
    return fail(op, "cannot be run by the interpreter (no executor for '" +
                        op->getName().getStringRef() + "')");
  // Results whose static extents alone are too many elements are refused
  // before the executor allocates them; dynamic extents are checked where
  // they are read.
  for (Type type : op->getResultTypes()) {
    auto shaped = dyn_cast<ShapedType>(type);
    if (!shaped || !shaped.hasRank())
      continue;
    // For a ?x4x5 result this holds {4, 5}, so 20 elements are checked: the fewest it can have
    // unless the dynamic extent is zero.
    SmallVector<int64_t> known;
    if (auto vector = dyn_cast<VectorType>(type)) {
      known = exec::runtimeVectorShape(vector, options.vscale);
    } else {
      for (int64_t extent : shaped.getShape())
        if (!ShapedType::isDynamic(extent))
          known.push_back(extent);
    }
    if (auto problem = checkShapeSize(type, known, options.maxElements))
      return fail(op, *problem);
  }
  return (*exec)(*this, op);
}

FailureOr<std::vector<RuntimeValue>>
Interpreter::runRegion(Region &region, ArrayRef<RuntimeValue> args,
                       Operation **terminator) {
  // This return and the failing ones leave *terminator untouched, so callers should set it to null
  // beforehand, as callFunction does.
  if (region.empty())
    return std::vector<RuntimeValue>();
  // Only the first block is run; there is no branching between blocks here.
  Block &block = region.front();
  if (block.getNumArguments() != args.size()) {
    (void)fail(region.getParentOp(),
               "region expects " + Twine(block.getNumArguments()) +
                   " arguments, got " + Twine(args.size()));
    return failure();
  }
  // The arguments are bound in the current frame, next to the values of the enclosing code.
  for (unsigned i = 0; i < args.size(); ++i)
    set(block.getArgument(i), args[i]);
  // Still set after the loop only if the loop stopped at a terminator, because it is cleared after
  // each op that ran. A block without a terminator therefore yields no results.
  Operation *last = nullptr;
  for (Operation &op : block) {
    last = &op;
    // The terminator (yield, return, in_parallel, reduce) is not run: its
    // operands are the region's results and its parent interprets it.
    if (&op == &block.back() && op.hasTrait<OpTrait::IsTerminator>())
      break;
    if (failed(run(&op)))
      return failure();
    last = nullptr;
  }
  if (terminator)
    *terminator = last;
  if (!last)
    return std::vector<RuntimeValue>();
  // An op can succeed although a read inside it recorded an error, since get and getInt do not
  // return failure. The check is repeated after the operands are read for the same reason.
  if (!error.empty())
    return failure();
  std::vector<RuntimeValue> results = get(last->getOperands());
  if (!error.empty())
    return failure();
  return results;
}

// Looks only at the ops directly in the module's body and takes the first func.func with that
// name, so functions in nested modules are not found.
static Operation *lookupFunction(ModuleOp module, StringRef name) {
  for (Operation &op : module.getOperation()->getRegion(0).front()) {
    if (op.getName().getStringRef() != "func.func")
      continue;
    auto sym = op.getAttrOfType<StringAttr>("sym_name");
    if (sym && sym.getValue() == name)
      return &op;
  }
  return nullptr;
}

FailureOr<std::vector<RuntimeValue>>
Interpreter::callFunction(Operation *caller, StringRef name,
                          ArrayRef<RuntimeValue> args) {
  Operation *fn = lookupFunction(module, name);
  if (!fn) {
    // `caller` is null when the run starts from call(), and then there is no op to attach the
    // message to.
    if (caller)
      (void)fail(caller, "calls unknown function @" + name);
    else
      (void)fail("no function @" + name + " in the module");
    return failure();
  }
  if (fn->getRegion(0).empty()) {
    (void)fail(fn, "@" + name + " is a declaration and cannot be run");
    return failure();
  }
  // Tested before the increment, so depths 0 to 200 are let through and the next nested call is
  // refused. Interpreted recursion also recurses on the host stack, which this bounds.
  if (callDepth > 200) {
    (void)fail(caller ? caller : fn, "call depth exceeds 200");
    return failure();
  }
  ++callDepth;
  // The new frame starts empty, so the callee sees its arguments and nothing of the caller.
  frames.emplace_back();
  Operation *terminator = nullptr;
  auto results = runRegion(fn->getRegion(0), args, &terminator);
  // The frame and the depth are restored before the result is tested, so that a failed call leaves
  // them balanced too. The results are separate values and do not depend on the popped frame.
  frames.pop_back();
  --callDepth;
  if (failed(results))
    return failure();
  // runRegion accepts any terminator, so the function-level rule is enforced here. The pointer
  // refers to the IR, not to the frame, and is still valid.
  if (terminator && terminator->getName().getStringRef() != "func.return") {
    (void)fail(terminator, "is not a function terminator");
    return failure();
  }
  return results;
}

FailureOr<std::vector<RuntimeValue>>
Interpreter::call(StringRef name, ArrayRef<RuntimeValue> args) {
  // Clearing everything lets one interpreter run again after a failure: an old error would hide
  // new messages and make runRegion fail.
  error.clear();
  frames.clear();
  iterationIndices.clear();
  callDepth = 0;
  iterationsRun = 0;
  // Same formula as in the constructor, so each call starts from the same random sequence.
  rngState = options.seed * 0x9E3779B97F4A7C15ull + 0x1234567ull;
  return callFunction(nullptr, name, args);
}

LogicalResult Interpreter::countIterations(Operation *loop, int64_t count) {
  // Subtracting from the limit avoids the overflow that iterationsRun + count could cause. With a
  // limit of 100 and 90 already run, a count of 10 passes and 11 is refused.
  if (count > options.maxIterations - iterationsRun)
    return fail(loop, "runs past the interpreter's limit of " +
                          Twine(options.maxIterations) +
                          " loop iterations (see --max-iterations)");
  // The budget covers a whole call(), nested loops and called functions included, and a refused
  // loop is not charged.
  iterationsRun += count;
  return success();
}

//===----------------------------------------------------------------------===//
// func and builtin
//===----------------------------------------------------------------------===//

void interp::registerBuiltinAndFuncExecutors(ExecutorRegistry &registry) {
  registry.add("func.call", [](Interpreter &in, Operation *op) {
    auto callee = op->getAttrOfType<FlatSymbolRefAttr>("callee");
    if (!callee)
      return in.fail(op, "has no callee");
    // The operands have to be read before callFunction pushes the callee's frame, where they could
    // not be found.
    std::vector<RuntimeValue> args = in.get(op->getOperands());
    auto results = in.callFunction(op, callee.getValue(), args);
    if (failed(results))
      return failure();
    // By now the callee's frame is gone, so the results are bound in the caller's frame.
    in.setResults(op, *results);
    return success();
  });
  // A nested function definition is not run where it stands.
  registry.add("func.func",
               [](Interpreter &, Operation *) { return success(); });
}
