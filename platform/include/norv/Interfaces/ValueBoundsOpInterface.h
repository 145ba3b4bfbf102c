//===- ValueBoundsOpInterface.h - Ops stating value bounds -----*- C++ -*-===//
//
// `ValueBoundsOpInterface`: an op that knows how its index results, the
// dimensions of its shaped results, or its block arguments (loop induction
// variables, iteration arguments) relate to its operands. The op states these
// relations as affine equalities and inequalities in a
// `ValueBoundsConstraintSet` (norv/Analysis/ValueBoundsConstraintSet.h), which
// combines them to bound a value. Models live in the analysis library and are
// attached to the dialects' ops as external models
// (norv/Analysis/ValueBoundsOpModels.h).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/OpDefinition.h>
#include <norv/IR/OpInterface.h>
#include <norv/Support/Wexo.h>

#include <cstdint>

namespace norv {

class ValueBoundsConstraintSet;
class ValueBoundsOpInterface;

namespace detail {
/// The model table of `ValueBoundsOpInterface`. Both slots are optional: a
/// model states nothing about the values it does not know.
struct ValueBoundsOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<ValueBoundsOpInterface> {
  /// Adds what the op knows about the index value `value` (a result of the
  /// op or a block argument of one of its regions) to `cstr`.
  virtual void
  populateBoundsForIndexValue(Operation *op, Value value,
                              ValueBoundsConstraintSet &cstr) const;
  /// Adds what the op knows about dimension `dim` of the shaped value
  /// `value` (a result of the op or a block argument of one of its regions).
  virtual void
  populateBoundsForShapedValueDim(Operation *op, Value value, int64_t dim,
                                  ValueBoundsConstraintSet &cstr) const;
};
} // namespace detail

class ValueBoundsOpInterface
    : public OpInterface<ValueBoundsOpInterface,
                         detail::ValueBoundsOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  /// An op class implementing the interface itself defines the methods
  /// `populateBoundsForIndexValue(Value, ValueBoundsConstraintSet &)` and
  /// `populateBoundsForShapedValueDim(Value, int64_t,
  /// ValueBoundsConstraintSet &)`.
  template <typename ConcreteOp> struct Model : Concept {
    void
    populateBoundsForIndexValue(Operation *op, Value value,
                                ValueBoundsConstraintSet &cstr) const final {
      wexo::cast<ConcreteOp>(op).populateBoundsForIndexValue(value, cstr);
    }
    void populateBoundsForShapedValueDim(
        Operation *op, Value value, int64_t dim,
        ValueBoundsConstraintSet &cstr) const final {
      wexo::cast<ConcreteOp>(op).populateBoundsForShapedValueDim(value, dim,
                                                                 cstr);
    }
  };

  /// Adds the op's knowledge of index value `value` to `cstr`.
  void populateBoundsForIndexValue(Value value,
                                   ValueBoundsConstraintSet &cstr) {
    getImpl()->populateBoundsForIndexValue(getOperation(), value, cstr);
  }
  /// Adds the op's knowledge of dimension `dim` of shaped `value` to `cstr`.
  void populateBoundsForShapedValueDim(Value value, int64_t dim,
                                       ValueBoundsConstraintSet &cstr) {
    getImpl()->populateBoundsForShapedValueDim(getOperation(), value, dim,
                                               cstr);
  }
};

} // namespace norv
