//===- InferTypeOpInterface.h - Reifying result shapes ----------*- C++ -*-===//
//
// `ReifyRankedShapedTypeOpInterface`: an op with ranked shaped results that
// can express every extent of its results in terms of its operands, creating
// the IR that computes them (dims, affine applies) where needed. Used to
// resolve `dim` ops of results and to size destinations.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Builders.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/IR/OpInterface.h>
#include <norv/Support/Wexo.h>

namespace norv {

/// Per result, one size per dimension (empty for non-shaped results).
using ReifiedRankedShapedTypeDims = SmallVector<SmallVector<OpFoldResult>>;

class ReifyRankedShapedTypeOpInterface;
namespace detail {
struct ReifyRankedShapedTypeOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<ReifyRankedShapedTypeOpInterface> {
  virtual LogicalResult
  reifyResultShapes(Operation *op, OpBuilder &builder,
                    ReifiedRankedShapedTypeDims &reifiedShapes) const = 0;
};
} // namespace detail

/// An op implements it by listing the trait and defining
/// `LogicalResult reifyResultShapes(OpBuilder &, ReifiedRankedShapedTypeDims
/// &)`; the IR it needs is created at the builder's insertion point.
class ReifyRankedShapedTypeOpInterface
    : public OpInterface<ReifyRankedShapedTypeOpInterface,
                         detail::ReifyRankedShapedTypeOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  template <typename ConcreteOp> struct Model : Concept {
    LogicalResult
    reifyResultShapes(Operation *op, OpBuilder &builder,
                      ReifiedRankedShapedTypeDims &shapes) const final {
      return wexo::cast<ConcreteOp>(op).reifyResultShapes(builder, shapes);
    }
  };

  /// The raw hook; prefer the free `reifyResultShapes`, which checks the
  /// answer.
  LogicalResult reifyResultShapes(OpBuilder &builder,
                                  ReifiedRankedShapedTypeDims &shapes) {
    return getImpl()->reifyResultShapes(getOperation(), builder, shapes);
  }
};

/// Reifies the result shapes of `op` (which must implement the interface;
/// fails otherwise). On success `reifiedShapes` has one list per result with
/// one entry per dimension of a ranked shaped result; entries of static
/// extents are index attributes of the extent. Fails when the op answers
/// with the wrong number of entries.
LogicalResult reifyResultShapes(OpBuilder &b, Operation *op,
                                ReifiedRankedShapedTypeDims &reifiedShapes);

} // namespace norv
