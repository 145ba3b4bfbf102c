//===- DestinationStyleOpInterface.h - Destination-passing ops --*- C++ -*-===//
//
// `DestinationStyleOpInterface`: an op whose operands end with its inits
// (destinations). On tensors, the k-th tensor init is tied to the k-th
// result: the result is the init updated by the op. Inputs are the operands
// before the inits. An op implements it by listing the trait and defining
// `MutableArrayRef<OpOperand> getDpsInitsMutable()` (a contiguous range).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/OpDefinition.h>
#include <norv/IR/OpInterface.h>
#include <norv/Support/Wexo.h>

namespace norv {

class DestinationStyleOpInterface;
namespace detail {
struct DestinationStyleOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<DestinationStyleOpInterface> {
  virtual MutableArrayRef<OpOperand>
  getDpsInitsMutable(Operation *op) const = 0;
};
} // namespace detail

class DestinationStyleOpInterface
    : public OpInterface<DestinationStyleOpInterface,
                         detail::DestinationStyleOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  template <typename ConcreteOp> struct Model : Concept {
    MutableArrayRef<OpOperand> getDpsInitsMutable(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getDpsInitsMutable();
    }
  };

  /// The init operands.
  MutableArrayRef<OpOperand> getDpsInitsMutable() {
    return getImpl()->getDpsInitsMutable(getOperation());
  }
  /// The init values.
  SmallVector<Value> getDpsInits();
  int64_t getNumDpsInits() {
    return static_cast<int64_t>(getDpsInitsMutable().size());
  }
  OpOperand *getDpsInitOperand(int64_t i) { return &getDpsInitsMutable()[i]; }
  Value getDpsInit(int64_t i) { return getDpsInitOperand(i)->get(); }

  /// The operands that are not inits, in order.
  SmallVector<OpOperand *> getDpsInputOperands();
  SmallVector<Value> getDpsInputs();
  int64_t getNumDpsInputs() {
    return getOperation()->getNumOperands() - getNumDpsInits();
  }
  OpOperand *getDpsInputOperand(int64_t i);

  bool isDpsInit(OpOperand *operand);
  bool isDpsInput(OpOperand *operand) { return !isDpsInit(operand); }
  /// True when the operand's type is not shaped (a scalar input).
  bool isScalar(OpOperand *operand);

  /// The result tied to a tensor init (null for non-tensor inits).
  OpResult getTiedOpResult(OpOperand *operand);
  /// The init tied to `result`.
  OpOperand *getTiedOpOperand(OpResult result);

  /// No operand is a ranked or unranked memref and some operand is a
  /// tensor.
  bool hasPureTensorSemantics();
  /// No operand is a tensor and some operand is a memref.
  bool hasPureBufferSemantics();

  /// Inits are shaped; results are the tensor inits, in order and of their
  /// types.
  static LogicalResult verifyInterface(Operation *op);
};

} // namespace norv
