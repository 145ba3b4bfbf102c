//===- OpInterface.h - Op interfaces with models ----------------*- C++ -*-===//
//
// An op interface is a class over `Operation *` whose methods dispatch
// through a table (the Concept: a struct of virtual functions) found in the
// op's registered record. An op implements an interface either in its own
// class (listing `Iface::Trait` among its traits; `Iface::Model<Op>`
// forwards to the op's methods) or through a model attached at run time
// (`Op::attachInterface<Model>(ctx)`, with `Model` derived from
// `Iface::ExternalModel<Model, Op>` or `Iface::FallbackModel<Model>`).
//
// Declaring an interface takes three short pieces per method:
//
//   class TilingInterface;
//   namespace detail {
//   struct TilingInterfaceConcept
//       : norv::detail::OpInterfaceConceptBase<TilingInterface> {
//     virtual SmallVector<utils::IteratorType>
//     getLoopIteratorTypes(Operation *op) const = 0;   // (1) the slot
//   };
//   } // namespace detail
//   class TilingInterface
//       : public OpInterface<TilingInterface, detail::TilingInterfaceConcept> {
//   public:
//     using OpInterface::OpInterface;
//     template <typename ConcreteOp> struct Model : Concept {
//       SmallVector<utils::IteratorType>
//       getLoopIteratorTypes(Operation *op) const final { // (2) native model
//         return wexo::cast<ConcreteOp>(op).getLoopIteratorTypes();
//       }
//     };
//     SmallVector<utils::IteratorType> getLoopIteratorTypes() { // (3) method
//       return getImpl()->getLoopIteratorTypes(getOperation());
//     }
//   };
//
// External models just define the slots:
//
//   struct GenericTiling
//       : TilingInterface::ExternalModel<GenericTiling, GenericOp> {
//     SmallVector<utils::IteratorType>
//     getLoopIteratorTypes(Operation *op) const override { ... }
//   };
//
// A slot with a default body (non-pure virtual) is optional for models. A
// derived interface names its bases in its concept base
// (`OpInterfaceConceptBase<Derived, Base>`, after Base is fully defined);
// the base model is linked when the derived model is attached, so attach
// bases first. The interface TypeID is made from the interface's qualified
// name, once, in a function-local static.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/InterfaceSupport.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/Operation.h>
#include <norv/Support/Wexo.h>

#include <wexo/TypeID.h>
#include <wexo/TypeName.h>

#include <cassert>
#include <type_traits>

namespace norv {

template <typename ConcreteInterface, typename ConceptT>
class OpInterface : public OpState {
public:
  using Concept = ConceptT;
  using InterfaceBase = OpInterface;

  /// A model attached at run time to op `ConcreteOp`; `ModelClass` defines
  /// the concept's slots.
  template <typename ModelClass, typename ConcreteOp>
  struct ExternalModel : public Concept {
    using ConcreteOpType = ConcreteOp;
  };
  /// A model that does not depend on a particular op class.
  template <typename ModelClass> struct FallbackModel : public Concept {};

  /// Listed among an op's traits, makes the op implement the interface with
  /// `ConcreteInterface::Model<Op>`; verifying the op runs
  /// `ConcreteInterface::verifyInterface(Operation *)` when it exists.
  template <typename ConcreteOp>
  class Trait : public OpTrait::TraitBase<ConcreteOp, Trait> {
  public:
    using InterfaceForTrait = ConcreteInterface;
    static LogicalResult verifyTrait(Operation *op) {
      if constexpr (requires { ConcreteInterface::verifyInterface(op); })
        return ConcreteInterface::verifyInterface(op);
      return success();
    }
  };

  /// The interface's TypeID (by qualified name).
  static wexo::TypeID getInterfaceID() {
    static const wexo::TypeID id =
        wexo::TypeID::getFromName(wexo::getTypeName<ConcreteInterface>());
    return id;
  }

  /// A null interface.
  OpInterface() : OpState(nullptr) {}
  OpInterface(std::nullptr_t) : OpState(nullptr) {}
  /// Views `op` through the interface; `op` must be null or implement it.
  OpInterface(Operation *op)
      : OpState(op), impl(op ? getInterfaceFor(op) : nullptr) {
    assert((!op || impl) && "op does not implement the interface");
  }
  /// Views an op class or another interface through this interface.
  template <typename OpT>
  requires(std::is_base_of_v<OpState, OpT> &&
           !std::is_base_of_v<OpInterface, OpT>) OpInterface(OpT op)
      : OpInterface(op.getOperation()) {}

  /// True when `op` implements the interface.
  static bool classof(Operation *op) { return getInterfaceFor(op) != nullptr; }

  /// The op's model of the interface, or null.
  static const Concept *getInterfaceFor(Operation *op) {
    return static_cast<const Concept *>(
        op->getName().getInterface(getInterfaceID()));
  }

  /// The model this view dispatches to.
  const Concept *getImpl() const { return impl; }

private:
  const Concept *impl = nullptr;
};

} // namespace norv
