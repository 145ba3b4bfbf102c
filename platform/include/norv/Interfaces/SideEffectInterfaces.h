//===- SideEffectInterfaces.h - Memory effects of ops -----------*- C++ -*-===//
//
// How an op says what it does to memory, and the queries built on it.
//
// An op states its effects in one of three ways:
//  - the `OpTrait::NoMemoryEffect` (or `OpTrait::Pure`) trait: none at all;
//  - `MemoryEffectOpInterface`: a list of effects (read, write, allocate,
//    free), each on a value or on "any resource" when it names no value;
//  - `OpTrait::RecursiveMemoryEffects`: the effects of the ops nested in its
//    regions (added to those of the interface when it has both).
// An op with none of these has unknown effects, and every query treats it as
// possibly touching anything.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/OpDefinition.h>
#include <norv/IR/OpInterface.h>
#include <norv/IR/Operation.h>
#include <norv/IR/Value.h>
#include <norv/Support/Wexo.h>

#include <optional>

namespace norv {

namespace MemoryEffects {

/// The kinds of memory effect.
enum class Effect { Read, Write, Allocate, Free };

/// One effect of an op: its kind and the value it acts on (null: on any
/// resource, e.g. global state).
class EffectInstance {
public:
  explicit EffectInstance(Effect effect, Value value = Value())
      : effect(effect), value(value) {}

  Effect getEffect() const { return effect; }
  /// The value acted on, or null when the effect is on any resource.
  Value getValue() const { return value; }
  bool isOnAnyResource() const { return !value; }

  bool operator==(const EffectInstance &other) const {
    return effect == other.effect && value == other.value;
  }

private:
  Effect effect;
  Value value;
};

} // namespace MemoryEffects

class MemoryEffectOpInterface;
namespace detail {
struct MemoryEffectOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<MemoryEffectOpInterface> {
  virtual void
  getEffects(Operation *op,
             SmallVectorImpl<MemoryEffects::EffectInstance> &effects) const = 0;
};
} // namespace detail

/// The effects an op has on memory. An op implements it by listing
/// `MemoryEffectOpInterface::Trait` and defining
/// `void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &)`.
class MemoryEffectOpInterface
    : public OpInterface<MemoryEffectOpInterface,
                         detail::MemoryEffectOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  template <typename ConcreteOp> struct Model : Concept {
    void getEffects(
        Operation *op,
        SmallVectorImpl<MemoryEffects::EffectInstance> &effects) const final {
      wexo::cast<ConcreteOp>(op).getEffects(effects);
    }
  };

  /// Appends the op's own effects (not those of nested ops) to `effects`.
  void getEffects(SmallVectorImpl<MemoryEffects::EffectInstance> &effects) {
    getImpl()->getEffects(getOperation(), effects);
  }
  /// Appends the op's effects on `value` to `effects`.
  void
  getEffectsOnValue(Value value,
                    SmallVectorImpl<MemoryEffects::EffectInstance> &effects);

  /// True when the op has an effect of kind `kind`.
  bool hasEffect(MemoryEffects::Effect kind);
  /// True when the op's only effects are of kind `kind` (and it has one).
  bool onlyHasEffect(MemoryEffects::Effect kind);
  /// True when the op reports no effect.
  bool hasNoEffect();
};

namespace OpTrait {
/// With `RecursiveMemoryEffects`, marks an op as speculatable when every op
/// nested in it is (e.g. a loop whose body only computes).
template <typename ConcreteType>
class RecursivelySpeculatable
    : public TraitBase<ConcreteType, RecursivelySpeculatable> {};
} // namespace OpTrait

/// True when `op` certainly touches no memory: it has NoMemoryEffect (or
/// Pure), or reports no effect through the interface; with
/// RecursiveMemoryEffects its nested ops must be effect free as well. Ops
/// without any of these (and unregistered ops) are not effect free.
bool isMemoryEffectFree(Operation *op);

/// The effects of `op` and, for RecursiveMemoryEffects ops, of every op
/// nested in it; nullopt when some op involved has unknown effects.
std::optional<SmallVector<MemoryEffects::EffectInstance>>
getEffectsRecursively(Operation *op);

/// True when `op` may be executed where it was not going to be (hoisted out
/// of a condition or a loop): it has Pure, or RecursivelySpeculatable and
/// every nested op is speculatable.
bool isSpeculatable(Operation *op);

/// True when `op` is effect free and speculatable.
bool isPure(Operation *op);

/// True when `op` could be erased if its results had no uses: it is not a
/// terminator, and its only effects (recursively) are reads or allocations
/// of its own results. Uses are not looked at. Unregistered ops and ops of
/// unknown effects are never trivially dead.
bool wouldOpBeTriviallyDead(Operation *op);

/// True when `op` can be erased now: none of its results has a use and
/// `wouldOpBeTriviallyDead(op)`.
bool isOpTriviallyDead(Operation *op);

} // namespace norv
