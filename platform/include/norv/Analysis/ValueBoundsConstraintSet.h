//===- ValueBoundsConstraintSet.h - Bounds of index values ------*- C++ -*-===//
//
// Bounds of index values and of dimensions of shaped values, proved from the
// IR that defines them. The ops that define a value state, through
// `ValueBoundsOpInterface`, affine equalities and inequalities between the
// value and other values; a `ValueBoundsConstraintSet` collects them on
// demand, starting from the queried value, and bounds the query by
// substituting those relations until only constants (or, for symbolic
// bounds, the values the stop condition stops at) remain.
//
// What it can prove:
//  - exact values of constants, static dimensions, and sums, differences and
//    constant multiples of known values (differences cancel symbolically,
//    e.g. `(%a + %n) - %n` equals `%a`);
//  - upper bounds of `affine.min` (the smallest bound of any of its terms)
//    and lower bounds of `affine.max`; lower bounds of `affine.min` and upper
//    bounds of `affine.max` when every term is bounded;
//  - loop induction variables of `scf.for` in [lb, ub - 1]; with constant
//    lb and step also the last value actually taken,
//    lb + ((ub - lb - 1) floordiv step) * step (so a loop from 0 to 16 by 4
//    has closed upper bound 12);
//  - `floordiv`, `ceildiv` and `mod` by positive constants, and products,
//    by interval arithmetic on the bounds of their operands;
//  - dimensions through slices (the slice sizes), pads (source + low +
//    high), `tensor.empty`/allocations (their size operands), destination-
//    style results (the init's dimension), `scf.for` results and tensor
//    iteration arguments whose shape the loop provably keeps;
//  - every dimension of a shaped value is at least 0.
// What it cannot prove: relations that need the combination of several
// inequalities over the same unknowns beyond one substitution at a time
// (it is not a complete linear solver: each unknown is replaced by one of
// its bounds, the smallest resulting constant wins), facts that hold only on
// some control-flow path, non-affine arithmetic other than the cases above,
// and anything about values whose defining op has no model (those are
// unknowns), and definition chains deeper than a few hundred values. An
// unknown with no bound makes the query fail. The search is
// cut off after a fixed budget of steps; a query that runs out of steps
// returns the tightest bound found until then, or fails.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Builders.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/IR/OperationSupport.h>
#include <norv/IR/Value.h>
#include <norv/Interfaces/ValueBoundsOpInterface.h>
#include <norv/Support/Wexo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace norv {

namespace presburger {
/// The kind of bound asked for: EQ the exact value (proved lower bound equal
/// to proved upper bound), LB a lower bound, UB an upper bound.
enum class BoundType { EQ, LB, UB };
} // namespace presburger

class ValueBoundsConstraintSet {
public:
  /// An index value (no dimension) or dimension `dim` of a shaped value.
  using ValueDim = std::pair<Value, std::optional<int64_t>>;
  using ValueDimList = SmallVector<ValueDim>;

  /// Decides where the analysis stops: called with each value (and
  /// dimension) the analysis reaches, including the queried one; returning
  /// true makes the value an unknown whose definition is not looked at.
  using StopConditionFn = std::function<bool(Value, std::optional<int64_t>,
                                             ValueBoundsConstraintSet &)>;

  /// What is bounded: an index value, a dimension of a shaped value, a
  /// constant, or an affine function of other variables.
  class Variable {
  public:
    /// An index value, or the constant an integer attribute holds.
    Variable(OpFoldResult ofr);
    /// An index value.
    Variable(Value indexValue);
    /// Dimension `dim` of shaped value `shapedValue` (any integer type, so
    /// that `{value, dim}` works for every index type callers hold).
    template <typename IntT>
    requires std::is_integral_v<IntT> Variable(Value shapedValue, IntT dim)
        : Variable(shapedValue, static_cast<int64_t>(dim), DimTag{}) {}
    /// The single result of `map` applied to `operands` (dims, then
    /// symbols).
    Variable(AffineMap map, ArrayRef<Variable> operands);
    /// The single result of `map` applied to the index values `operands`.
    Variable(AffineMap map, ValueRange operands);

    /// The variable as one-result map over `getOperands()` (all dims).
    AffineMap getMap() const { return map; }
    ArrayRef<ValueDim> getOperands() const { return operands; }

  private:
    struct DimTag {};
    Variable(Value shapedValue, int64_t dim, DimTag);
    AffineMap map;
    ValueDimList operands;
  };

  /// A constant bound of `var`: for UB the smallest proved upper bound
  /// (closed when `closedUB`, i.e. the largest value `var` can take; else
  /// one more), for LB the largest proved lower bound, for EQ the value when
  /// both coincide. Values where `stopCondition` returns true are unknowns
  /// (only what their type says stays known: static dimensions, dimensions
  /// at least 0). Fails when no such bound is proved.
  static FailureOr<int64_t>
  computeConstantBound(presburger::BoundType type, const Variable &var,
                       const StopConditionFn &stopCondition = nullptr,
                       bool closedUB = false);
  /// `computeConstantBound` of dimension `dim` of shaped `value`.
  static FailureOr<int64_t>
  computeConstantBound(presburger::BoundType type, Value value, int64_t dim,
                       const StopConditionFn &stopCondition = nullptr,
                       bool closedUB = false);

  /// A bound of `var` expressed in the values `stopCondition` stops at: on
  /// success `resultMap` is a one-result map whose dims are `mapOperands`.
  /// A constant bound is preferred when one is proved; otherwise the first
  /// symbolic bound found. The queried value itself is used as its own bound
  /// only when it has no defining op and no model says anything about it.
  /// With a null stop condition only constant bounds are found.
  static LogicalResult
  computeBound(AffineMap &resultMap, ValueDimList &mapOperands,
               presburger::BoundType type, const Variable &var,
               const StopConditionFn &stopCondition, bool closedUB = false);

  /// True when `a` and `b` are provably equal, false when provably
  /// different, failure when neither is proved.
  static FailureOr<bool> areEqual(const Variable &a, const Variable &b);

  //===--------------------------------------------------------------------===//
  // The API models use to state what their op knows.
  //===--------------------------------------------------------------------===//

  NorvContext *getContext() const;

  /// The expression standing for index value `value` (no `dim`) or for
  /// dimension `dim` of shaped `value`, to be used in `addBound`.
  AffineExpr getExpr(Value value, std::optional<int64_t> dim = std::nullopt);
  /// A constant for an integer attribute, else `getExpr` of the value.
  AffineExpr getExpr(OpFoldResult ofr);
  AffineExpr getExpr(int64_t constant);

  /// States `value[dim] == expr` (EQ), `value[dim] >= expr` (LB) or
  /// `value[dim] <= expr` (UB, a closed bound).
  void addBound(presburger::BoundType type, Value value,
                std::optional<int64_t> dim, AffineExpr expr);
  /// States `value[dim] <= max(exprs)`.
  void addUpperBoundOfMax(Value value, std::optional<int64_t> dim,
                          ArrayRef<AffineExpr> exprs);
  /// States `value[dim] >= min(exprs)`.
  void addLowerBoundOfMin(Value value, std::optional<int64_t> dim,
                          ArrayRef<AffineExpr> exprs);

  /// True when `value[dim]` can be proved equal to `other[otherDim]` with
  /// the constraints reachable from both (used by models that need a
  /// loop-invariance fact).
  bool provedEqual(Value value, std::optional<int64_t> dim, Value other,
                   std::optional<int64_t> otherDim);

  ~ValueBoundsConstraintSet();
  ValueBoundsConstraintSet(const ValueBoundsConstraintSet &) = delete;
  ValueBoundsConstraintSet &
  operator=(const ValueBoundsConstraintSet &) = delete;

private:
  struct Impl;
  ValueBoundsConstraintSet(NorvContext *ctx, StopConditionFn stopCondition);
  std::unique_ptr<Impl> impl;
};

namespace affine {
/// Builds at `b`'s insertion point a bound of index value `value` in terms
/// of the values `stopCondition` stops at (see
/// `ValueBoundsConstraintSet::computeBound`): an index attribute when the
/// bound is constant, the stop value itself when the bound is exactly one,
/// otherwise the result of a new `affine.apply` (dimensions of shaped stop
/// values are read with new `tensor.dim`/`memref.dim` ops). Fails, creating
/// nothing, when no bound is proved.
FailureOr<OpFoldResult> reifyIndexValueBound(
    OpBuilder &b, Location loc, presburger::BoundType type, Value value,
    const ValueBoundsConstraintSet::StopConditionFn &stopCondition = nullptr,
    bool closedUB = false);
/// `reifyIndexValueBound` of dimension `dim` of shaped `value`.
FailureOr<OpFoldResult> reifyShapedValueDimBound(
    OpBuilder &b, Location loc, presburger::BoundType type, Value value,
    int64_t dim,
    const ValueBoundsConstraintSet::StopConditionFn &stopCondition = nullptr,
    bool closedUB = false);
} // namespace affine

} // namespace norv
