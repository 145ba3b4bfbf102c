//===- AffineExecutors.cpp - Executors of the affine dialect --------------===//
//
// affine.apply/min/max evaluate their map on the operands; affine.for runs
// from the max of its lower bound map to the min of its upper bound map;
// affine.load/store address a memref through their map, out of bounds being
// an error.
//
//===----------------------------------------------------------------------===//

#include "ExecutorUtils.h"

#include <norv/Dialect/Affine/AffineOps.h>

#include <algorithm>

using namespace norv;
using namespace norv::interp;
using namespace norv::interp::exec;

namespace {

// Shared by the three map ops: `kind` is 0 for apply, negative for min and positive for max.
LogicalResult runMapOp(Interpreter &in, Operation *op, int kind) {
  auto mapAttr = op->getAttrOfType<AffineMapAttr>("map");
  if (!mapAttr)
    return in.fail(op, "has no map");
  auto values =
      evalMap(in, op, mapAttr.getValue(), in.getInts(op->getOperands()));
  if (failed(values))
    return failure();
  // Must come before the first element is read and before the iterators below are dereferenced.
  if (values->empty())
    return in.fail(op, "has a map without results");
  // This stands for apply, which uses the first map result only.
  int64_t r = (*values)[0];
  if (kind < 0)
    r = *std::min_element(values->begin(), values->end());
  else if (kind > 0)
    r = *std::max_element(values->begin(), values->end());
  Type type = op->getResult(0).getType();
  in.set(op->getResult(0), RuntimeValue::getScalar(type, fromInt(r, type)));
  return success();
}

// The iteration values start as the inits and are replaced by what each run of the body yields. A
// loop whose lower bound is not below its upper bound runs no body and returns the inits.
LogicalResult runFor(Interpreter &in, Operation *op) {
  affine::AffineForOp forOp(op);
  auto lbs = evalMap(in, op, forOp.getLowerBoundMap(),
                     in.getInts(forOp.getLowerBoundOperands()));
  if (failed(lbs))
    return failure();
  auto ubs = evalMap(in, op, forOp.getUpperBoundMap(),
                     in.getInts(forOp.getUpperBoundOperands()));
  if (failed(ubs))
    return failure();
  if (lbs->empty() || ubs->empty())
    return in.fail(op, "has a bound map without results");
  // All bounds must hold at once, so the tightest ones win: lower results 0 and 3 with upper
  // results 10 and 8 give the range 3 to 7.
  int64_t lb = *std::max_element(lbs->begin(), lbs->end());
  int64_t ub = *std::min_element(ubs->begin(), ubs->end());
  int64_t step = forOp.getStepAsInt();
  // The loop below ends by counting upwards, so it needs a positive step.
  if (step <= 0)
    return in.fail(op, "has a non-positive step");
  std::vector<RuntimeValue> iter = in.get(forOp.getInits());
  Type indexType = IndexType::get(op->getContext());
  for (int64_t iv = lb; iv < ub;) {
    // Counted before the body runs, so a failure here ends the loop without another iteration.
    if (failed(in.countIterations(op)))
      return failure();
    std::vector<RuntimeValue> args;
    // The body's block arguments are the induction variable first, then the iteration values in
    // order.
    args.push_back(RuntimeValue::getScalar(indexType, fromInt(iv, indexType)));
    args.insert(args.end(), iter.begin(), iter.end());
    auto yielded = in.runRegion(op->getRegion(0), args);
    if (failed(yielded))
      return failure();
    iter = std::move(*yielded);
    // The last iteration is the one whose next value leaves the index range.
    if (__builtin_add_overflow(iv, step, &iv))
      break;
  }
  // After bounds 0 and 10 with step 4 the body has run for 0, 4 and 8, and these are the values
  // yielded at 8.
  in.setResults(op, iter);
  return success();
}

// Applies the access map to its operands, giving one index per map result. Failures are passed on
// to the load or store.
FailureOr<SmallVector<int64_t>> accessIndices(Interpreter &in, Operation *op,
                                              AffineMap map,
                                              ValueRange operands) {
  return evalMap(in, op, map, in.getInts(operands));
}

} // namespace

// Makes the affine ops known to the interpreter by name. The lambdas only bind the `kind` of
// runMapOp or unpack a memory access.
void interp::registerAffineExecutors(ExecutorRegistry &registry) {
  registry.add("affine.apply", [](Interpreter &in, Operation *op) {
    return runMapOp(in, op, 0);
  });
  registry.add("affine.min", [](Interpreter &in, Operation *op) {
    return runMapOp(in, op, -1);
  });
  registry.add("affine.max", [](Interpreter &in, Operation *op) {
    return runMapOp(in, op, 1);
  });
  registry.add("affine.for", runFor);
  registry.add("affine.load", [](Interpreter &in, Operation *op) {
    affine::AffineLoadOp load(op);
    auto idx =
        accessIndices(in, op, load.getAffineMap(), load.getMapOperands());
    if (failed(idx))
      return failure();
    RuntimeValue memref = in.get(load.getMemRef());
    // The element is read only after the indices are known, and a failed access leaves the result
    // unset.
    auto v = loadChecked(in, op, memref, *idx);
    if (failed(v))
      return failure();
    in.set(op->getResult(0),
           RuntimeValue::getScalar(op->getResult(0).getType(), *v));
    return success();
  });
  registry.add("affine.store", [](Interpreter &in, Operation *op) {
    affine::AffineStoreOp store(op);
    auto idx =
        accessIndices(in, op, store.getAffineMap(), store.getMapOperands());
    if (failed(idx))
      return failure();
    RuntimeValue value = in.get(store.getValueToStore());
    return storeChecked(in, op, in.get(store.getMemRef()), *idx,
                        value.getScalar());
  });
}
