//===- ReifyValueBounds.cpp - Bounds of index values as IR ----------------===//
//
// Materializes a bound that the constraint set expresses over stop values:
// a constant becomes an index attribute, a single stop value itself, and
// anything else an `affine.apply` over the stop values (shape dimensions
// read with `tensor.dim`/`memref.dim`).
//
//===----------------------------------------------------------------------===//
#include <norv/Analysis/ValueBoundsConstraintSet.h>
#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinTypes.h>

using namespace norv;
using Variable = ValueBoundsConstraintSet::Variable;

static FailureOr<OpFoldResult>
reifyValueBound(OpBuilder &b, Location loc, presburger::BoundType type,
                const Variable &var,
                const ValueBoundsConstraintSet::StopConditionFn &stopCondition,
                bool closedUB) {
  AffineMap map;
  ValueBoundsConstraintSet::ValueDimList operands;
  if (failed(ValueBoundsConstraintSet::computeBound(map, operands, type, var,
                                                    stopCondition, closedUB)))
    return failure();
  AffineExpr expr = map.getResult(0);
  if (auto c = expr.dyn_cast<AffineConstantExpr>())
    return OpFoldResult(b.getIndexAttr(c.getValue()));
  // Every operand must be readable as an index value before anything is
  // created.
  for (const auto &[value, dim] : operands) {
    if (!dim)
      continue;
    if (!isa<RankedTensorType, MemRefType>(value.getType()))
      return failure();
  }
  SmallVector<Value> values;
  for (const auto &[value, dim] : operands) {
    if (!dim)
      values.push_back(value);
    else if (isa<RankedTensorType>(value.getType()))
      values.push_back(b.createOrFold<tensor::DimOp>(loc, value, *dim));
    else
      values.push_back(b.createOrFold<memref::DimOp>(loc, value, *dim));
  }
  if (auto d = expr.dyn_cast<AffineDimExpr>())
    return OpFoldResult(values[d.getPosition()]);
  return OpFoldResult(
      b.create<affine::AffineApplyOp>(loc, map, values).getResult());
}

FailureOr<OpFoldResult> norv::affine::reifyIndexValueBound(
    OpBuilder &b, Location loc, presburger::BoundType type, Value value,
    const ValueBoundsConstraintSet::StopConditionFn &stopCondition,
    bool closedUB) {
  return reifyValueBound(b, loc, type, Variable(value), stopCondition,
                         closedUB);
}

FailureOr<OpFoldResult> norv::affine::reifyShapedValueDimBound(
    OpBuilder &b, Location loc, presburger::BoundType type, Value value,
    int64_t dim, const ValueBoundsConstraintSet::StopConditionFn &stopCondition,
    bool closedUB) {
  return reifyValueBound(b, loc, type, Variable(value, dim), stopCondition,
                         closedUB);
}
