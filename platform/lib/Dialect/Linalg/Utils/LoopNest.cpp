//===- LoopNest.cpp - Loop nests around the tile of a structured op ------===//
//
// `GenerateLoopNest` for scf.for, scf.parallel and affine.for: one loop per
// range, the op's tensor inits carried through the loops, the body builder
// run once in the innermost loop, and optional cyclic distribution of loops
// over processors.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/BuiltinTypes.h>

#include <wexo/Casting.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The tensor inits of `op`: the values carried through the loops.
SmallVector<Value> getCarriedInits(LinalgOp op) {
  SmallVector<Value> inits;
  for (OpOperand &init : op.getDpsInitsMutable())
    if (wexo::isa<TensorType>(init.get().getType()))
      inits.push_back(init.get());
  return inits;
}

/// The operands of `op` with its tensor inits replaced, in order, by
/// `carried`.
SmallVector<Value> getOperandValuesToUse(LinalgOp op, ValueRange carried) {
  SmallVector<Value> values(op->getOperands().begin(), op->getOperands().end());
  unsigned next = 0;
  for (OpOperand &init : op.getDpsInitsMutable())
    if (wexo::isa<TensorType>(init.get().getType()))
      values[init.getOperandNumber()] = carried[next++];
  return values;
}

DistributionMethod methodOf(ArrayRef<ProcInfo> procInfo, unsigned i) {
  if (i >= procInfo.size() || !procInfo[i].procId || !procInfo[i].nprocs)
    return DistributionMethod::None;
  return procInfo[i].distributionMethod;
}

/// The bounds of one loop as index values. A distributed loop starts at
/// lb + procId * step on each processor; a cyclic one also strides by
/// nprocs * step.
struct LoopBounds {
  Value lb, ub, step;
};

LoopBounds materializeBounds(OpBuilder &b, Location loc, const Range &range,
                             const ProcInfo *proc) {
  OpFoldResult lb = range.offset;
  OpFoldResult step = range.stride;
  if (proc) {
    AffineExpr s0, s1, s2;
    bindSymbols(b.getContext(), s0, s1, s2);
    lb = affine::makeComposedFoldedAffineApply(b, loc, s0 + s1 * s2,
                                               {lb, proc->procId, step});
    if (proc->distributionMethod == DistributionMethod::Cyclic)
      step = affine::makeComposedFoldedAffineApply(b, loc, s0 * s1,
                                                   {proc->nprocs, step});
  }
  return {getValueOrCreateConstantIndexOp(b, loc, lb),
          getValueOrCreateConstantIndexOp(b, loc, range.size),
          getValueOrCreateConstantIndexOp(b, loc, step)};
}

/// The recursive nest builder shared by the loop kinds: `buildLoops` of a
/// kind builds the loop(s) starting at one range (grouping ranges as it
/// chooses) and calls back into `buildFrom` inside them; loops that
/// distribution removes are handled here.
class NestBuilder {
public:
  NestBuilder(LinalgOp op, ArrayRef<Range> ranges,
              ArrayRef<utils::IteratorType> iteratorTypes,
              LoopNestBodyFn bodyFn, ArrayRef<ProcInfo> procInfo)
      : op(op), ranges(ranges), iteratorTypes(iteratorTypes), bodyFn(bodyFn),
        procInfo(procInfo) {}
  virtual ~NestBuilder() = default;

  /// Builds the whole nest at `b`'s insertion point: the bounds of every
  /// loop first (so that none is recomputed inside an outer loop), then the
  /// loops. Returns the values the outermost loop yields.
  scf::ValueVector build(OpBuilder &b, Location loc, ValueRange carried) {
    bounds.clear();
    for (unsigned i = 0, e = ranges.size(); i < e; ++i) {
      bool distributed = methodOf(procInfo, i) != DistributionMethod::None;
      bounds.push_back(materializeBounds(b, loc, ranges[i],
                                         distributed ? &procInfo[i] : nullptr));
    }
    return buildFrom(b, loc, 0, carried);
  }

protected:
  /// Builds the loops of ranges [i, end) and returns the values the
  /// outermost of them yields.
  scf::ValueVector buildFrom(OpBuilder &b, Location loc, unsigned i,
                             ValueRange carried) {
    if (i == ranges.size())
      return bodyFn(b, loc, ivs, getOperandValuesToUse(op, carried));
    DistributionMethod method = methodOf(procInfo, i);
    if (method == DistributionMethod::CyclicNumProcsEqNumIters ||
        method == DistributionMethod::CyclicNumProcsGeNumIters)
      return buildRemovedLoop(b, loc, i, carried, method);
    return buildLoops(b, loc, i, carried);
  }

  /// Builds the loop(s) starting at range `i` (not removed by
  /// distribution) and recurses inside them.
  virtual scf::ValueVector buildLoops(OpBuilder &b, Location loc, unsigned i,
                                      ValueRange carried) = 0;

  /// An `scf.for` over range `i` (cyclically distributed when its entry
  /// says so) around the rest of the nest.
  scf::ValueVector buildForLoop(OpBuilder &b, Location loc, unsigned i,
                                ValueRange carried) {
    auto forOp = b.create<scf::ForOp>(
        loc, bounds[i].lb, bounds[i].ub, bounds[i].step, carried,
        [&](OpBuilder &nb, Location nl, Value iv, ValueRange args) {
          ivs.push_back(iv);
          scf::ValueVector yielded = buildFrom(nb, nl, i + 1, args);
          if (!args.empty())
            nb.create<scf::YieldOp>(nl, yielded);
        });
    return scf::ValueVector(forOp->getResults().begin(),
                            forOp->getResults().end());
  }

  LinalgOp op;
  ArrayRef<Range> ranges;
  ArrayRef<utils::IteratorType> iteratorTypes;
  LoopNestBodyFn bodyFn;
  ArrayRef<ProcInfo> procInfo;
  /// The induction values so far, in range order.
  SmallVector<Value> ivs;
  /// The materialized bounds of every range.
  SmallVector<LoopBounds> bounds;

private:
  /// Range `i` is spread one iteration per processor: its induction value
  /// is lb + procId * step, computed without a loop; with more processors
  /// than iterations the rest of the nest is guarded by iv < ub.
  scf::ValueVector buildRemovedLoop(OpBuilder &b, Location loc, unsigned i,
                                    ValueRange carried,
                                    DistributionMethod method) {
    // The induction value must not be a block argument (callers tell removed
    // loops by that); lb + procId * step folds to the processor id itself
    // when lb is 0 and the step 1, so such a value gets its own apply.
    Value iv = bounds[i].lb;
    if (wexo::isa<BlockArgument>(iv))
      iv = b.create<affine::AffineApplyOp>(
                loc, AffineMap::getMultiDimIdentityMap(1, b.getContext()),
                ValueRange(iv))
               .getResult();
    bounds[i].lb = iv;
    ivs.push_back(iv);
    if (method == DistributionMethod::CyclicNumProcsEqNumIters)
      return buildFrom(b, loc, i + 1, carried);
    Value inBounds = b.create<arith::CmpIOp>(loc, arith::CmpIPredicate::slt,
                                             bounds[i].lb, bounds[i].ub);
    SmallVector<Type> types;
    for (Value value : carried)
      types.push_back(value.getType());
    SmallVector<Value> carriedValues(carried.begin(), carried.end());
    auto ifOp = b.create<scf::IfOp>(
        loc, types, inBounds,
        [&](OpBuilder &nb, Location nl) {
          scf::ValueVector yielded = buildFrom(nb, nl, i + 1, carriedValues);
          if (!types.empty())
            nb.create<scf::YieldOp>(nl, yielded);
        },
        types.empty()
            ? scf::IfOp::RegionBuilderFn()
            : [&](OpBuilder &nb,
                  Location nl) { nb.create<scf::YieldOp>(nl, carriedValues); });
    return scf::ValueVector(ifOp->getResults().begin(),
                            ifOp->getResults().end());
  }
};

class ForNestBuilder : public NestBuilder {
public:
  using NestBuilder::NestBuilder;

protected:
  scf::ValueVector buildLoops(OpBuilder &b, Location loc, unsigned i,
                              ValueRange carried) override {
    return buildForLoop(b, loc, i, carried);
  }
};

/// Runs of consecutive parallel loops become one `scf.parallel`; reduction
/// loops become `scf.for`. Only used without carried tensors.
class ParallelNestBuilder : public NestBuilder {
public:
  using NestBuilder::NestBuilder;

protected:
  scf::ValueVector buildLoops(OpBuilder &b, Location loc, unsigned i,
                              ValueRange carried) override {
    auto joinsRun = [&](unsigned j) {
      if (j >= ranges.size() || j >= iteratorTypes.size() ||
          !isParallelIterator(iteratorTypes[j]))
        return false;
      DistributionMethod method = methodOf(procInfo, j);
      return method == DistributionMethod::None ||
             method == DistributionMethod::Cyclic;
    };
    if (!joinsRun(i))
      return buildForLoop(b, loc, i, carried);
    unsigned end = i;
    while (joinsRun(end))
      ++end;
    SmallVector<Value> lbs, ubs, steps;
    for (unsigned j = i; j < end; ++j) {
      lbs.push_back(bounds[j].lb);
      ubs.push_back(bounds[j].ub);
      steps.push_back(bounds[j].step);
    }
    b.create<scf::ParallelOp>(
        loc, lbs, ubs, steps,
        [&](OpBuilder &nb, Location nl, ValueRange parallelIvs) {
          ivs.append(parallelIvs.begin(), parallelIvs.end());
          (void)buildFrom(nb, nl, end, carried);
        });
    return {};
  }
};

/// One `affine.for` per range with a constant step; a range whose step is
/// not constant gets an `scf.for`. Distribution is not applied.
class AffineNestBuilder : public NestBuilder {
public:
  AffineNestBuilder(LinalgOp op, ArrayRef<Range> ranges,
                    ArrayRef<utils::IteratorType> iteratorTypes,
                    LoopNestBodyFn bodyFn)
      : NestBuilder(op, ranges, iteratorTypes, bodyFn, {}) {}

protected:
  scf::ValueVector buildLoops(OpBuilder &b, Location loc, unsigned i,
                              ValueRange carried) override {
    std::optional<int64_t> step = getConstantIntValue(ranges[i].stride);
    if (!step || *step <= 0)
      return buildForLoop(b, loc, i, carried);
    SmallVector<Value> lbOperands, ubOperands;
    AffineMap lbMap = boundMap(b, ranges[i].offset, bounds[i].lb, lbOperands);
    AffineMap ubMap = boundMap(b, ranges[i].size, bounds[i].ub, ubOperands);
    auto forOp = b.create<affine::AffineForOp>(
        loc, lbOperands, lbMap, ubOperands, ubMap, *step, carried,
        [&](OpBuilder &nb, Location nl, Value iv, ValueRange args) {
          ivs.push_back(iv);
          scf::ValueVector yielded = buildFrom(nb, nl, i + 1, args);
          if (!args.empty())
            nb.create<affine::AffineYieldOp>(nl, yielded);
        });
    return scf::ValueVector(forOp->getResults().begin(),
                            forOp->getResults().end());
  }

private:
  /// A constant map for a constant bound, else the one-dim identity map on
  /// the bound's value.
  static AffineMap boundMap(OpBuilder &b, OpFoldResult bound, Value value,
                            SmallVectorImpl<Value> &operands) {
    if (std::optional<int64_t> cst = getConstantIntValue(bound))
      return AffineMap::getConstantMap(*cst, b.getContext());
    operands.push_back(value);
    return AffineMap::get(1, 0, b.getAffineDimExpr(0), b.getContext());
  }
};

} // namespace

void GenerateLoopNest<scf::ForOp>::doit(
    OpBuilder &b, Location loc, ArrayRef<Range> loopRanges, LinalgOp linalgOp,
    ArrayRef<utils::IteratorType> iteratorTypes, LoopNestBodyFn bodyBuilderFn,
    ArrayRef<ProcInfo> procInfo) {
  SmallVector<Value> inits = getCarriedInits(linalgOp);
  // With carried tensors, a loop guarded by `scf.if` would leave the nest's
  // tensors inside the guard, where the values after the nest cannot reach
  // them; a cyclic loop runs the same (at most one) iteration per processor
  // and keeps the results on the loops.
  SmallVector<ProcInfo> distribution(procInfo.begin(), procInfo.end());
  if (!inits.empty())
    for (ProcInfo &info : distribution)
      if (info.distributionMethod ==
          DistributionMethod::CyclicNumProcsGeNumIters)
        info.distributionMethod = DistributionMethod::Cyclic;
  ForNestBuilder builder(linalgOp, loopRanges, iteratorTypes, bodyBuilderFn,
                         distribution);
  (void)builder.build(b, loc, inits);
}

void GenerateLoopNest<scf::ParallelOp>::doit(
    OpBuilder &b, Location loc, ArrayRef<Range> loopRanges, LinalgOp linalgOp,
    ArrayRef<utils::IteratorType> iteratorTypes, LoopNestBodyFn bodyBuilderFn,
    ArrayRef<ProcInfo> procInfo) {
  SmallVector<Value> inits = getCarriedInits(linalgOp);
  if (!inits.empty()) {
    // scf.parallel has no way to carry destination tensors.
    GenerateLoopNest<scf::ForOp>::doit(b, loc, loopRanges, linalgOp,
                                       iteratorTypes, bodyBuilderFn, procInfo);
    return;
  }
  ParallelNestBuilder builder(linalgOp, loopRanges, iteratorTypes,
                              bodyBuilderFn, procInfo);
  (void)builder.build(b, loc, {});
}

void GenerateLoopNest<affine::AffineForOp>::doit(
    OpBuilder &b, Location loc, ArrayRef<Range> loopRanges, LinalgOp linalgOp,
    ArrayRef<utils::IteratorType> iteratorTypes, LoopNestBodyFn bodyBuilderFn,
    ArrayRef<ProcInfo> /*procInfo*/) {
  SmallVector<Value> inits = getCarriedInits(linalgOp);
  AffineNestBuilder builder(linalgOp, loopRanges, iteratorTypes, bodyBuilderFn);
  (void)builder.build(b, loc, inits);
}
