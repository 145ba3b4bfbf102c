//===- CastInterfaces.h - Ops that convert a value's type -------*- C++ -*-===//
//
// `CastOpInterface` marks ops that turn values of some types into values of
// other types without changing what they stand for beyond the conversion
// (extensions, truncations, int/float conversions, bitcasts). An op
// implements it by listing `CastOpInterface::Trait` and defining
// `static bool areCastCompatible(TypeRange inputs, TypeRange outputs)`.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/OpDefinition.h>
#include <norv/IR/OpInterface.h>
#include <norv/IR/OperationSupport.h>
#include <norv/Support/Wexo.h>

namespace norv {

class CastOpInterface;
namespace detail {
struct CastOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<CastOpInterface> {
  virtual bool areCastCompatible(TypeRange inputs, TypeRange outputs) const = 0;
};
} // namespace detail

class CastOpInterface
    : public OpInterface<CastOpInterface, detail::CastOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  template <typename ConcreteOp> struct Model : Concept {
    bool areCastCompatible(TypeRange inputs, TypeRange outputs) const final {
      return ConcreteOp::areCastCompatible(inputs, outputs);
    }
  };

  /// True when the op's class can cast values of `inputs` to `outputs`.
  bool areCastCompatible(TypeRange inputs, TypeRange outputs) {
    return getImpl()->areCastCompatible(inputs, outputs);
  }

  /// Checks that the op's operand and result types are a valid cast.
  static LogicalResult verifyInterface(Operation *op);
};

/// Folds a cast whose result type equals its operand type to the operand;
/// null otherwise.
OpFoldResult foldIdentityCast(Operation *op);

} // namespace norv
