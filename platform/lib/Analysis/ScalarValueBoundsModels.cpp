//===- ScalarValueBoundsModels.cpp - Value bounds of index computations ---===//
//
// The value-bounds models of the ops that compute index values: the affine
// ops (`affine.apply/min/max`, the `affine.for` induction variable), the
// arith ops on index values and constants, and `scf.for` (induction
// variables, iteration arguments and results).
//
//===----------------------------------------------------------------------===//
#include "ValueBoundsDetail.h"

#include <norv/Analysis/ValueBoundsConstraintSet.h>
#include <norv/Analysis/ValueBoundsOpModels.h>
#include <norv/Dialect/Affine/AffineDialect.h>
#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Arith/ArithDialect.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/SCF/SCFDialect.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/DialectRegistry.h>

using namespace norv;
using presburger::BoundType;

// Shared by the affine and scf loop models below. Several lower bounds mean the loop starts at
// their maximum and several upper bounds mean it stops at their minimum, so the variable satisfies
// each one separately. The upper bounds are exclusive, hence the `ub - 1`.
void value_bounds_detail::addInductionVarBounds(ValueBoundsConstraintSet &cstr,
                                                Value iv,
                                                ArrayRef<AffineExpr> lbs,
                                                ArrayRef<AffineExpr> ubs,
                                                std::optional<int64_t> step) {
  for (AffineExpr lb : lbs)
    cstr.addBound(BoundType::LB, iv, std::nullopt, lb);
  for (AffineExpr ub : ubs)
    cstr.addBound(BoundType::UB, iv, std::nullopt, ub - 1);
  // With a known step the last value taken is lb + k * step for the largest
  // k that keeps it below ub.
  if (!step || *step <= 1 || lbs.size() != 1)
    return;
  // For lb = 0, ub = 10 and step 4 this gives 0 + floor(9 / 4) * 4 = 8, tighter than the plain
  // bound 9. With several lower bounds the actual start is not known, so this form needs exactly
  // one; with step 1 it would only repeat `ub - 1`.
  for (AffineExpr ub : ubs)
    cstr.addBound(BoundType::UB, iv, std::nullopt,
                  lbs[0] + (ub - lbs[0] - 1).floorDiv(*step) * *step);
}

namespace {

/// The map's results over expressions of its operands.
SmallVector<AffineExpr> mapResults(ValueBoundsConstraintSet &cstr,
                                   AffineMap map, OperandRange operands) {
  // Map operands list the dimensions first and the symbols after them, so the running index alone
  // decides which list an operand joins. For a map with 2 dims and 1 symbol, operands 0 and 1 are
  // dims and operand 2 is the symbol.
  SmallVector<AffineExpr> dims, syms;
  unsigned i = 0;
  for (Value v : operands) {
    (i < map.getNumDims() ? dims : syms).push_back(cstr.getExpr(v));
    ++i;
  }
  SmallVector<AffineExpr> results;
  // Substituting the operand expressions leaves results written in the constraint set's own
  // variables, which can be handed to addBound directly.
  for (AffineExpr e : map.getResults())
    results.push_back(e.replaceDimsAndSymbols(dims, syms));
  return results;
}

//===----------------------------------------------------------------------===//
// affine
//===----------------------------------------------------------------------===//

struct AffineApplyBounds
    : ValueBoundsOpInterface::ExternalModel<AffineApplyBounds,
                                            affine::AffineApplyOp> {
  // The result equals the map applied to its operands, so one equality describes it fully. A map
  // with more than one result gives no single expression for the value and adds nothing.
  void populateBoundsForIndexValue(Operation *op, Value value,
                                   ValueBoundsConstraintSet &cstr) const final {
    auto apply = cast<affine::AffineApplyOp>(op);
    SmallVector<AffineExpr> results =
        mapResults(cstr, apply.getMap(), apply.getMapOperands());
    if (results.size() == 1)
      cstr.addBound(BoundType::EQ, value, std::nullopt, results[0]);
  }
};

/// `affine.min` (IsMin) or `affine.max`: bounded on one side by each term,
/// on the other by the extreme of all terms.
template <typename OpTy, bool IsMin>
struct AffineMinMaxBounds
    : ValueBoundsOpInterface::ExternalModel<AffineMinMaxBounds<OpTy, IsMin>,
                                            OpTy> {
  // For `min(d0, 8)` the value is at most d0 and at most 8, which are two independent upper
  // bounds. How low it can go depends on all terms together, so that side is passed to the
  // constraint set as one request over the whole list. For a maximum the two sides swap.
  void populateBoundsForIndexValue(Operation *op, Value value,
                                   ValueBoundsConstraintSet &cstr) const final {
    auto minMax = cast<OpTy>(op);
    SmallVector<AffineExpr> results =
        mapResults(cstr, minMax.getMap(), minMax.getMapOperands());
    for (AffineExpr e : results)
      cstr.addBound(IsMin ? BoundType::UB : BoundType::LB, value, std::nullopt,
                    e);
    if (IsMin)
      cstr.addLowerBoundOfMin(value, std::nullopt, results);
    else
      cstr.addUpperBoundOfMax(value, std::nullopt, results);
  }
};

struct AffineForBounds
    : ValueBoundsOpInterface::ExternalModel<AffineForBounds,
                                            affine::AffineForOp> {
  // Only the induction variable is modelled; for any other value of the loop the method adds
  // nothing. The bound maps may have several results, and all of them are passed on.
  void populateBoundsForIndexValue(Operation *op, Value value,
                                   ValueBoundsConstraintSet &cstr) const final {
    auto loop = cast<affine::AffineForOp>(op);
    if (value != loop.getInductionVar())
      return;
    SmallVector<AffineExpr> lbs =
        mapResults(cstr, loop.getLowerBoundMap(), loop.getLowerBoundOperands());
    SmallVector<AffineExpr> ubs =
        mapResults(cstr, loop.getUpperBoundMap(), loop.getUpperBoundOperands());
    value_bounds_detail::addInductionVarBounds(cstr, value, lbs, ubs,
                                               loop.getStepAsInt());
  }
};

//===----------------------------------------------------------------------===//
// arith
//===----------------------------------------------------------------------===//

struct ConstantBounds
    : ValueBoundsOpInterface::ExternalModel<ConstantBounds, arith::ConstantOp> {
  // There is no index check here, so constants of other integer types get their value as well.
  // Non-integer attributes and `i1` constants are left without a bound.
  void populateBoundsForIndexValue(Operation *op, Value value,
                                   ValueBoundsConstraintSet &cstr) const final {
    auto attr = dyn_cast<IntegerAttr>(cast<arith::ConstantOp>(op).getValue());
    if (!attr || attr.getType().isInteger(1))
      return;
    cstr.addBound(BoundType::EQ, value, std::nullopt,
                  cstr.getExpr(attr.getInt()));
  }
};

/// The kinds of index arithmetic modelled.
enum class ArithKind {
  Add,
  Sub,
  Mul,
  FloorDiv,
  CeilDiv,
  // Rounds toward zero, so -7 / 2 is -3 here but -4 with FloorDiv.
  TruncDiv,
  // The remainder takes the sign of the dividend: -7 rem 4 is -3.
  RemS,
  RemU,
  MinS,
  MaxS
};

/// An arith binary op on index values. Other integer types wrap on
/// overflow, so only index results are modelled.
template <typename OpTy, ArithKind Kind>
struct ArithBinaryBounds
    : ValueBoundsOpInterface::ExternalModel<ArithBinaryBounds<OpTy, Kind>,
                                            OpTy> {
  // `Kind` is a template argument, so each instantiation uses one case of the switch. A case that
  // cannot describe the result returns without a bound, which leaves the value unconstrained by
  // this op rather than wrongly constrained.
  void populateBoundsForIndexValue(Operation *op, Value value,
                                   ValueBoundsConstraintSet &cstr) const final {
    if (!value.getType().isIndex())
      return;
    Value lhsValue = op->getOperand(0), rhsValue = op->getOperand(1);
    AffineExpr lhs = cstr.getExpr(lhsValue), rhs = cstr.getExpr(rhsValue);
    // Empty when the right operand is not a known constant. The division and remainder cases need
    // it, as they are modelled only for a constant divisor above zero.
    std::optional<int64_t> rhsConst = getConstantIntValue(rhsValue);
    auto eq = [&](AffineExpr e) {
      cstr.addBound(BoundType::EQ, value, std::nullopt, e);
    };
    switch (Kind) {
    case ArithKind::Add:
      return eq(lhs + rhs);
    case ArithKind::Sub:
      return eq(lhs - rhs);
    // Unlike the divisions, the product is passed on without asking for a constant factor.
    case ArithKind::Mul:
      return eq(lhs * rhs);
    case ArithKind::FloorDiv:
      // Testing the optional first keeps the dereference valid, and the sign test excludes
      // division by zero as well as negative divisors.
      if (rhsConst && *rhsConst > 0)
        eq(lhs.floorDiv(*rhsConst));
      return;
    case ArithKind::CeilDiv:
      if (rhsConst && *rhsConst > 0)
        eq(lhs.ceilDiv(*rhsConst));
      return;
    case ArithKind::TruncDiv:
      // Truncation lies between floor and ceiling.
      if (rhsConst && *rhsConst > 0) {
        // With divisor 2, a dividend of 7 gives 3 in [3, 4] and a dividend of -7 gives -3 in [-4,
        // -3]. Which end is hit depends on the dividend's sign, which is not known here, so an
        // equality would be wrong.
        cstr.addBound(BoundType::LB, value, std::nullopt,
                      lhs.floorDiv(*rhsConst));
        cstr.addBound(BoundType::UB, value, std::nullopt,
                      lhs.ceilDiv(*rhsConst));
      }
      return;
    case ArithKind::RemS:
      if (rhsConst && *rhsConst > 0) {
        // With divisor 4 the range is [-3, 3]. The negative half is needed because the dividend
        // may be negative.
        cstr.addBound(BoundType::LB, value, std::nullopt,
                      cstr.getExpr(1 - *rhsConst));
        cstr.addBound(BoundType::UB, value, std::nullopt,
                      cstr.getExpr(*rhsConst - 1));
      }
      return;
    case ArithKind::RemU:
      if (rhsConst && *rhsConst > 0) {
        // An unsigned remainder cannot be negative, so divisor 4 gives [0, 3]. The dividend plays
        // no part in the range.
        cstr.addBound(BoundType::LB, value, std::nullopt, cstr.getExpr(0));
        cstr.addBound(BoundType::UB, value, std::nullopt,
                      cstr.getExpr(*rhsConst - 1));
      }
      return;
    case ArithKind::MinS:
      // The result is no larger than either operand, and no smaller than the smaller of the two.
      // MaxS below mirrors this.
      cstr.addBound(BoundType::UB, value, std::nullopt, lhs);
      cstr.addBound(BoundType::UB, value, std::nullopt, rhs);
      cstr.addLowerBoundOfMin(value, std::nullopt, {lhs, rhs});
      return;
    case ArithKind::MaxS:
      cstr.addBound(BoundType::LB, value, std::nullopt, lhs);
      cstr.addBound(BoundType::LB, value, std::nullopt, rhs);
      cstr.addUpperBoundOfMax(value, std::nullopt, {lhs, rhs});
      return;
    }
  }
};

/// `arith.select` of index values: between the two choices.
struct SelectBounds
    : ValueBoundsOpInterface::ExternalModel<SelectBounds, arith::SelectOp> {
  // The condition is not consulted, so the bounds hold whichever value is chosen: choices 3 and 7
  // give the range [3, 7]. No equality is added, even when one choice would be taken every time.
  void populateBoundsForIndexValue(Operation *op, Value value,
                                   ValueBoundsConstraintSet &cstr) const final {
    auto select = cast<arith::SelectOp>(op);
    if (!value.getType().isIndex())
      return;
    AffineExpr t = cstr.getExpr(select.getTrueValue());
    AffineExpr f = cstr.getExpr(select.getFalseValue());
    cstr.addLowerBoundOfMin(value, std::nullopt, {t, f});
    cstr.addUpperBoundOfMax(value, std::nullopt, {t, f});
  }
};

/// `arith.index_cast` that keeps the value: to index from an integer of at
/// most 64 bits (sign extension), or from index to a 64-bit integer.
struct IndexCastBounds
    : ValueBoundsOpInterface::ExternalModel<IndexCastBounds,
                                            arith::IndexCastOp> {
  void populateBoundsForIndexValue(Operation *op, Value value,
                                   ValueBoundsConstraintSet &cstr) const final {
    Value source = op->getOperand(0);
    Type from = source.getType(), to = value.getType();
    // A cast from index to a narrower type such as `i32` may drop high bits, so the result can
    // differ from the source and no equality is recorded. An integer of up to 64 bits widened to
    // index keeps its signed value.
    bool keeps = (to.isIndex() && from.isIntOrIndex() &&
                  (from.isIndex() || from.getIntOrFloatBitWidth() <= 64)) ||
                 (from.isIndex() && to.isInteger(64));
    if (keeps)
      cstr.addBound(BoundType::EQ, value, std::nullopt, cstr.getExpr(source));
  }
};

//===----------------------------------------------------------------------===//
// scf
//===----------------------------------------------------------------------===//

/// The `scf.for` induction variable lies in [lb, ub - 1]; an iteration
/// argument and the matching result keep the init's value (index) or shape
/// (shaped) when the body provably yields it unchanged.
struct ForBounds
    : ValueBoundsOpInterface::ExternalModel<ForBounds, scf::ForOp> {
  /// The position of `value` among the iteration arguments or results, or
  /// -1.
  static int64_t carriedPosition(scf::ForOp loop, Value value) {
    // Arguments and results share one numbering, so the position found also indexes the inits and
    // the yielded values.
    for (auto [i, arg] : enumerate(loop.getRegionIterArgs()))
      if (Value(arg) == value)
        return static_cast<int64_t>(i);
    for (auto [i, res] : enumerate(loop->getResults()))
      if (Value(res) == value)
        return static_cast<int64_t>(i);
    return -1;
  }

  // Handles the induction variable first, then carried values. A value that is neither gets no
  // bound.
  void populateBoundsForIndexValue(Operation *op, Value value,
                                   ValueBoundsConstraintSet &cstr) const final {
    auto loop = cast<scf::ForOp>(op);
    if (value == loop.getInductionVar()) {
      // The bounds added here are signed comparisons. A loop that compares unsigned may treat a
      // negative bound as a very large number, so they would not hold for it.
      if (loop.getUnsignedCmp())
        return;
      value_bounds_detail::addInductionVarBounds(
          cstr, value, {cstr.getExpr(loop.getLowerBound())},
          {cstr.getExpr(loop.getUpperBound())},
          getConstantIntValue(loop.getStep()));
      return;
    }
    int64_t pos = carriedPosition(loop, value);
    if (pos < 0)
      return;
    Value iterArg = loop.getRegionIterArgs()[pos];
    // If the body yields the argument itself, each iteration passes on what it received, so the
    // argument and the result both equal the init. This also covers a loop that runs zero times,
    // whose result is the init. The test is on identity: a yielded value that is equal but
    // computed by another op is not recognised.
    if (loop.getYieldedValues()[pos] == iterArg)
      cstr.addBound(BoundType::EQ, value, std::nullopt,
                    cstr.getExpr(loop.getInits()[pos]));
  }

  void
  populateBoundsForShapedValueDim(Operation *op, Value value, int64_t dim,
                                  ValueBoundsConstraintSet &cstr) const final {
    auto loop = cast<scf::ForOp>(op);
    int64_t pos = carriedPosition(loop, value);
    if (pos < 0)
      return;
    Value iterArg = loop.getRegionIterArgs()[pos];
    Value yielded = loop.getYieldedValues()[pos];
    // Weaker than the identity test for index values: the body may yield a different tensor as
    // long as this dimension is proved equal to that of the argument. The size then carries over
    // from one iteration to the next, starting from the init, so the equality holds for the
    // argument and the result alike. Other dimensions may still change, as each is examined
    // separately.
    if (cstr.provedEqual(yielded, dim, iterArg, dim))
      cstr.addBound(BoundType::EQ, value, dim,
                    cstr.getExpr(loop.getInits()[pos], dim));
  }
};

/// `scf.forall`: induction variables in their ranges; shared outputs and
/// results have the shape of the output they are tied to.
struct ForallBounds
    : ValueBoundsOpInterface::ExternalModel<ForallBounds, scf::ForallOp> {
  // Each induction variable has its own lower bound, upper bound and step at the same position, so
  // the loop looks for the position of `value` first. Bounds may be constants or values; the
  // tighter step-based bound is added only if the step is a known constant.
  void populateBoundsForIndexValue(Operation *op, Value value,
                                   ValueBoundsConstraintSet &cstr) const final {
    auto loop = cast<scf::ForallOp>(op);
    SmallVector<OpFoldResult> lbs = loop.getMixedLowerBound();
    SmallVector<OpFoldResult> ubs = loop.getMixedUpperBound();
    SmallVector<OpFoldResult> steps = loop.getMixedStep();
    for (auto [i, iv] : enumerate(loop.getInductionVars())) {
      if (Value(iv) != value)
        continue;
      value_bounds_detail::addInductionVarBounds(
          cstr, value, {cstr.getExpr(lbs[i])}, {cstr.getExpr(ubs[i])},
          getConstantIntValue(steps[i]));
    }
  }

  // Unlike `scf.for`, no yielded value has to be examined: argument and result number i are both
  // tied to output i, so its dimension is used directly.
  void
  populateBoundsForShapedValueDim(Operation *op, Value value, int64_t dim,
                                  ValueBoundsConstraintSet &cstr) const final {
    auto loop = cast<scf::ForallOp>(op);
    OperandRange outputs = loop.getOutputs();
    for (auto [i, arg] : enumerate(loop.getRegionIterArgs()))
      if (Value(arg) == value)
        cstr.addBound(BoundType::EQ, value, dim, cstr.getExpr(outputs[i], dim));
    for (auto [i, res] : enumerate(loop->getResults()))
      if (Value(res) == value)
        cstr.addBound(BoundType::EQ, value, dim, cstr.getExpr(outputs[i], dim));
  }
};

// The dialect pointer is not read. The boolean given to AffineMinMaxBounds must match the op,
// since exchanging the two would bound a maximum from above by each of its terms.
void attachAffineModels(NorvContext *ctx, affine::AffineDialect *) {
  affine::AffineApplyOp::attachInterface<AffineApplyBounds>(*ctx);
  affine::AffineMinOp::attachInterface<
      AffineMinMaxBounds<affine::AffineMinOp, true>>(*ctx);
  affine::AffineMaxOp::attachInterface<
      AffineMinMaxBounds<affine::AffineMaxOp, false>>(*ctx);
  affine::AffineForOp::attachInterface<AffineForBounds>(*ctx);
}

// Each op is paired with the kind that matches its rounding and signedness. `DivSIOp` truncates,
// so it must use TruncDiv and not FloorDiv, whose equality would be wrong for negative dividends.
void attachArithModels(NorvContext *ctx, arith::ArithDialect *) {
  using namespace arith;
  ConstantOp::attachInterface<ConstantBounds>(*ctx);
  AddIOp::attachInterface<ArithBinaryBounds<AddIOp, ArithKind::Add>>(*ctx);
  SubIOp::attachInterface<ArithBinaryBounds<SubIOp, ArithKind::Sub>>(*ctx);
  MulIOp::attachInterface<ArithBinaryBounds<MulIOp, ArithKind::Mul>>(*ctx);
  FloorDivSIOp::attachInterface<
      ArithBinaryBounds<FloorDivSIOp, ArithKind::FloorDiv>>(*ctx);
  CeilDivSIOp::attachInterface<
      ArithBinaryBounds<CeilDivSIOp, ArithKind::CeilDiv>>(*ctx);
  DivSIOp::attachInterface<ArithBinaryBounds<DivSIOp, ArithKind::TruncDiv>>(
      *ctx);
  RemSIOp::attachInterface<ArithBinaryBounds<RemSIOp, ArithKind::RemS>>(*ctx);
  RemUIOp::attachInterface<ArithBinaryBounds<RemUIOp, ArithKind::RemU>>(*ctx);
  MinSIOp::attachInterface<ArithBinaryBounds<MinSIOp, ArithKind::MinS>>(*ctx);
  MaxSIOp::attachInterface<ArithBinaryBounds<MaxSIOp, ArithKind::MaxS>>(*ctx);
  SelectOp::attachInterface<SelectBounds>(*ctx);
  IndexCastOp::attachInterface<IndexCastBounds>(*ctx);
}

// Both loop models cover index values and the dimensions of shaped values, whereas the affine and
// arith models above cover index values only.
void attachSCFModels(NorvContext *ctx, scf::SCFDialect *) {
  scf::ForOp::attachInterface<ForBounds>(*ctx);
  scf::ForallOp::attachInterface<ForallBounds>(*ctx);
}

} // namespace

// Registers a function rather than attaching at once, because the attach calls need a context and
// only a registry is available here. The arith and scf functions below do the same for their own
// dialects, so each set of models is registered separately.
void norv::affine::registerValueBoundsOpInterfaceExternalModels(
    DialectRegistry &registry) {
  registry.addExtension(&attachAffineModels);
}

void norv::arith::registerValueBoundsOpInterfaceExternalModels(
    DialectRegistry &registry) {
  registry.addExtension(&attachArithModels);
}

void norv::scf::registerValueBoundsOpInterfaceExternalModels(
    DialectRegistry &registry) {
  registry.addExtension(&attachSCFModels);
}
