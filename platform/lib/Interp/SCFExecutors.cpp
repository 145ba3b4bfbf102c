//===- SCFExecutors.cpp - Executors of the scf dialect --------------------===//
//
// scf.for, scf.if, scf.parallel with scf.reduce, and scf.forall. The
// threads of an scf.forall run one after another in an order shuffled from
// the seed, each seeing the shared outputs as they were on entry; their
// tensor.parallel_insert_slice ops are applied in that thread order, so a
// race between threads shows as a seed-dependent result.
//
//===----------------------------------------------------------------------===//

#include "ExecutorUtils.h"

#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>

#include <algorithm>
#include <limits>

using namespace norv;
using namespace norv::interp;
using namespace norv::interp::exec;

namespace {

// Runs the body once per iteration, with the induction variable followed by the iter values as
// region arguments; what the body yields becomes the iter values of the next round. When no
// iteration runs, the results are the init arguments.
LogicalResult runFor(Interpreter &in, Operation *op) {
  scf::ForOp forOp(op);
  bool poison = false;
  int64_t lb = in.getInt(forOp.getLowerBound(), &poison);
  int64_t ub = in.getInt(forOp.getUpperBound(), &poison);
  int64_t step = in.getInt(forOp.getStep(), &poison);
  // One flag collects poison from all three operands, so it is tested once, before the sign of the
  // step is looked at.
  if (poison)
    return in.fail(op, "has a poison bound or step");
  if (step <= 0)
    return in.fail(op, "has a non-positive step " + Twine(step));
  Type ivType = forOp.getInductionVar().getType();
  bool isUnsigned = forOp.getUnsignedCmp();
  std::vector<RuntimeValue> iter = in.get(forOp.getInitArgs());
  unsigned width = getScalarBitWidth(ivType);
  // Values are compared at the width of the induction type, signed or unsigned as the op asks. In
  // i8, the bits 0xFF are below 1 when signed (-1) and above it when unsigned (255).
  auto less = [&](int64_t a, int64_t b) {
    wexo::APInt x(width, static_cast<uint64_t>(a)),
        y(width, static_cast<uint64_t>(b));
    return isUnsigned ? x.ult(y) : x.slt(y);
  };
  for (int64_t iv = lb; less(iv, ub);) {
    // Charged before the body runs, so a loop that would go past the iteration limit fails instead
    // of holding up the run.
    if (failed(in.countIterations(op)))
      return failure();
    std::vector<RuntimeValue> args;
    args.push_back(RuntimeValue::getScalar(ivType, fromInt(iv, ivType)));
    args.insert(args.end(), iter.begin(), iter.end());
    auto yielded = in.runRegion(op->getRegion(0), args);
    if (failed(yielded))
      return failure();
    iter = std::move(*yielded);
    // The round trip through fromInt and toInt brings the sum back into the range of the type. In
    // signed i8, 120 + 10 becomes -126, which is not above 120, so the loop ends rather than
    // starting again from the bottom.
    int64_t next = toInt(fromInt(iv + step, ivType), ivType);
    // Stop on wrap-around: the step carried the value past the type's end.
    if (isUnsigned ? !less(iv, next) : next <= iv)
      break;
    iv = next;
  }
  in.setResults(op, iter);
  return success();
}

LogicalResult runIf(Interpreter &in, Operation *op) {
  RuntimeValue cond = in.get(op->getOperand(0));
  if (!cond.isScalar())
    return failure();
  if (cond.getScalar().poison)
    return in.fail(op, "branches on poison");
  // Only the low bit decides: region 0 is the then branch, region 1 the else branch. The region
  // not taken is not entered, so its ops have no effect.
  Region &region = op->getRegion((cond.getScalar().bits & 1) ? 0 : 1);
  auto results = in.runRegion(region, {});
  if (failed(results))
    return failure();
  in.setResults(op, *results);
  return success();
}

/// Every point of the box lbs + k * steps below ubs (positive steps),
/// row-major; the points are counted against the run's iteration limit
/// before any is made.
FailureOr<SmallVector<SmallVector<int64_t>>>
iterationPoints(Interpreter &in, Operation *op, ArrayRef<int64_t> lbs,
                ArrayRef<int64_t> ubs, ArrayRef<int64_t> steps) {
  SmallVector<int64_t> counts;
  SmallVector<SmallVector<int64_t>> points;
  uint64_t total = 1;
  for (size_t i = 0; i < lbs.size(); ++i) {
    // One empty dimension empties the whole box, so the empty list goes back at once and nothing
    // is charged to the limit.
    if (ubs[i] <= lbs[i])
      return points;
    // The span as unsigned: ub - lb may not fit in int64.
    uint64_t span =
        static_cast<uint64_t>(ubs[i]) - static_cast<uint64_t>(lbs[i]);
    // Rounds up without overflow, given a span of at least 1 and a positive step. From 0 to 10 by
    // 3 this is (10 - 1) / 3 + 1 = 4 points: 0, 3, 6 and 9.
    uint64_t count = (span - 1) / static_cast<uint64_t>(steps[i]) + 1;
    // The product saturates at the int64 maximum, so a huge box reaches countIterations as a huge
    // positive count and not as a small or negative wrapped one.
    if (__builtin_mul_overflow(total, count, &total) ||
        total > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      total = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    counts.push_back(static_cast<int64_t>(
        std::min<uint64_t>(count, std::numeric_limits<int64_t>::max())));
  }
  if (failed(in.countIterations(op, static_cast<int64_t>(total))))
    return failure();
  SmallVector<int64_t> k(counts.size(), 0);
  do {
    SmallVector<int64_t> p;
    for (size_t i = 0; i < k.size(); ++i)
      // Within [lb, ub) although k * step alone may pass int64.
      p.push_back(static_cast<int64_t>(static_cast<uint64_t>(lbs[i]) +
                                       static_cast<uint64_t>(k[i]) *
                                           static_cast<uint64_t>(steps[i])));
    points.push_back(std::move(p));
  } while (nextIndex(k, counts));
  return points;
}

LogicalResult checkSteps(Interpreter &in, Operation *op,
                         ArrayRef<int64_t> steps) {
  // Has to pass before iterationPoints runs, because that divides by each step and reads it as
  // unsigned.
  for (int64_t s : steps)
    if (s <= 0)
      return in.fail(op, "has a non-positive step " + Twine(s));
  return success();
}

LogicalResult runParallel(Interpreter &in, Operation *op) {
  scf::ParallelOp par(op);
  SmallVector<int64_t> lbs = in.getInts(par.getLowerBound());
  SmallVector<int64_t> ubs = in.getInts(par.getUpperBound());
  SmallVector<int64_t> steps = in.getInts(par.getStep());
  if (failed(checkSteps(in, op, steps)))
    return failure();
  std::vector<RuntimeValue> acc = in.get(par.getInitVals());
  auto points = iterationPoints(in, op, lbs, ubs, steps);
  if (failed(points))
    return failure();
  for (const SmallVector<int64_t> &p : *points) {
    std::vector<RuntimeValue> ivs;
    for (int64_t v : p)
      ivs.push_back(RuntimeValue::getScalar(
          IndexType::get(op->getContext()),
          fromInt(v, IndexType::get(op->getContext()))));
    // runRegion hands back the terminator op besides its operand values, because the combiner
    // regions belong to that op.
    Operation *terminator = nullptr;
    auto contributed = in.runRegion(op->getRegion(0), ivs, &terminator);
    if (failed(contributed))
      return failure();
    // Contribution i goes with region i of the terminator, which combines it with the running
    // value. Starting from 0 with an adding region, contributions 1, 2 and 3 leave 1, 3 and then
    // 6. The points come in row-major order, so the folding order is fixed.
    for (size_t i = 0; i < acc.size(); ++i) {
      auto combined =
          in.runRegion(terminator->getRegion(i), {acc[i], (*contributed)[i]});
      if (failed(combined))
        return failure();
      acc[i] = (*combined)[0];
    }
  }
  in.setResults(op, acc);
  return success();
}

LogicalResult runForall(Interpreter &in, Operation *op) {
  scf::ForallOp forall(op);
  SmallVector<int64_t> lbs = in.getInts(forall.getMixedLowerBound());
  SmallVector<int64_t> ubs = in.getInts(forall.getMixedUpperBound());
  SmallVector<int64_t> steps = in.getInts(forall.getMixedStep());
  if (failed(checkSteps(in, op, steps)))
    return failure();
  std::vector<RuntimeValue> shared = in.get(forall.getOutputs());
  // Threads read shared while inserts go to outs. Keeping the two apart stops a thread from seeing
  // what an earlier one inserted.
  std::vector<RuntimeValue> outs = shared;
  auto counted = iterationPoints(in, op, lbs, ubs, steps);
  if (failed(counted))
    return failure();
  SmallVector<SmallVector<int64_t>> points = std::move(*counted);
  // Fisher-Yates shuffle from the run's seeded stream.
  for (size_t i = points.size(); i > 1; --i)
    std::swap(points[i - 1], points[in.nextRandom() % i]);
  Block &body = op->getRegion(0).front();
  unsigned rank = forall.getRank();
  Type indexType = IndexType::get(op->getContext());
  for (const SmallVector<int64_t> &p : points) {
    std::vector<RuntimeValue> args;
    for (int64_t v : p)
      args.push_back(RuntimeValue::getScalar(indexType, fromInt(v, indexType)));
    args.insert(args.end(), shared.begin(), shared.end());
    Operation *terminator = nullptr;
    if (failed(in.runRegion(op->getRegion(0), args, &terminator)))
      return failure();
    if (!terminator || terminator->getNumRegions() == 0 ||
        terminator->getRegion(0).empty())
      continue;
    // These inserts are walked by hand once the body has run. They read their source and offsets
    // from the values this thread's body has just set, so they are applied before the next thread
    // runs.
    for (Operation &inner : terminator->getRegion(0).front()) {
      if (inner.getName().getStringRef() != "tensor.parallel_insert_slice")
        return in.fail(&inner, "is not supported in scf.forall.in_parallel");
      tensor::ParallelInsertSliceOp ins(&inner);
      Value dest = ins.getDest();
      unsigned outIdx = 0;
      bool found = false;
      // Body arguments are the induction variables, rank of them, and then the shared outputs:
      // with rank 2, argument 3 is output 1.
      for (unsigned i = rank; i < body.getNumArguments(); ++i)
        if (body.getArgument(i) == dest) {
          outIdx = i - rank;
          found = true;
        }
      if (!found)
        return in.fail(&inner, "does not insert into a shared output");
      auto updated = insertSlice(
          in, &inner, in.get(ins.getSource()), outs[outIdx],
          in.getInts(ins.getMixedOffsets()), in.getInts(ins.getMixedSizes()),
          in.getInts(ins.getMixedStrides()));
      if (failed(updated))
        return failure();
      // The next insert into this output builds on the updated value, so where slices overlap the
      // last one applied wins.
      outs[outIdx] = *updated;
    }
  }
  for (size_t i = 0; i < outs.size(); ++i)
    outs[i] = outs[i].withType(op->getResult(i).getType());
  in.setResults(op, outs);
  return success();
}

} // namespace

void interp::registerSCFExecutors(ExecutorRegistry &registry) {
  // scf.reduce and scf.forall.in_parallel get no entry in this function; the executors of their
  // parent ops work on the terminator's regions themselves.
  registry.add("scf.for", runFor);
  registry.add("scf.if", runIf);
  registry.add("scf.parallel", runParallel);
  registry.add("scf.forall", runForall);
}
