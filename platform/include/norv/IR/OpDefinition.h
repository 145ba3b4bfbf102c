//===- OpDefinition.h - The op-class framework and common traits -*- C++ -*-=//
//
// Op classes are thin value wrappers over `Operation *`:
//
//   class AddOp : public Op<AddOp, OpTrait::NOperands<2>::Impl,
//                           OpTrait::OneResult, OpTrait::Commutative> {
//   public:
//     using Op::Op;
//     static StringRef getOperationName() { return "test.add"; }
//     static ArrayRef<StringRef> getAttributeNames() { return {}; }
//     static void build(OpBuilder &b, OperationState &state, Value l,
//                       Value r);
//     LogicalResult verify();                      // optional
//     LogicalResult verifyRegions();               // optional
//     OpFoldResult fold(FoldAdaptor adaptor);      // optional, or
//     LogicalResult fold(FoldAdaptor, SmallVectorImpl<OpFoldResult> &);
//     static void getCanonicalizationPatterns(RewritePatternSet &,
//                                             NorvContext *); // optional
//   };
//
// A dialect registers the class with `addOperations<AddOp>()`, which records
// its TypeID, traits, inherent attribute names, the interface models of
// interface traits, and the hooks the class defines (found with
// requires-expressions). Traits (namespace OpTrait) add accessors and
// verifiers; each has a TypeID so `op->hasTrait<OpTrait::IsTerminator>()`
// works on any op.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Diagnostics.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/IR/Operation.h>
#include <norv/IR/OperationName.h>
#include <norv/Support/Wexo.h>

#include <wexo/Casting.h>
#include <wexo/ErrorHandling.h>
#include <wexo/Twine.h>

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace norv {

class OpBuilder;
class RewritePatternSet;

//===----------------------------------------------------------------------===//
// OpState
//===----------------------------------------------------------------------===//

/// The common base of op classes and interfaces: a possibly null op.
class OpState {
public:
  explicit operator bool() const { return state != nullptr; }
  operator Operation *() const { return state; }
  Operation *operator->() const { return state; }
  Operation *getOperation() const { return state; }

  NorvContext *getContext() const { return state->getContext(); }
  Location getLoc() const { return state->getLoc(); }

  InFlightDiagnostic emitOpError(const wexo::Twine &message = {}) const {
    return state->emitOpError(message);
  }
  InFlightDiagnostic emitError(const wexo::Twine &message = {}) const {
    return state->emitError(message);
  }
  InFlightDiagnostic emitWarning(const wexo::Twine &message = {}) const {
    return state->emitWarning(message);
  }
  InFlightDiagnostic emitRemark(const wexo::Twine &message = {}) const {
    return state->emitRemark(message);
  }

  /// Unlinks and destroys the op.
  void erase() const { state->erase(); }
  void print(wexo::raw_ostream &os) const { state->print(os); }
  void dump() const { state->dump(); }

  template <WalkOrder Order = WalkOrder::PostOrder, typename FnT>
  auto walk(FnT &&callback) const {
    return state->walk<Order>(std::forward<FnT>(callback));
  }
  template <typename OpTy> OpTy getParentOfType() const {
    return state->getParentOfType<OpTy>();
  }

  /// An op class (or interface) value whose pointer is `p`, without any
  /// check; for hashing sentinels and opaque round trips.
  template <typename T> static T getFromOpaquePointer(const void *p) {
    T result;
    result.state = static_cast<Operation *>(const_cast<void *>(p));
    return result;
  }
  const void *getAsOpaquePointer() const { return state; }

protected:
  explicit OpState(Operation *state) : state(state) {}

private:
  Operation *state;
};

/// The fold adaptor of ops that define none of their own: the constant
/// value of each operand (null when not constant) and the op's attributes.
class GenericFoldAdaptor {
public:
  GenericFoldAdaptor(ArrayRef<Attribute> operands, Operation *op)
      : operands(operands), op(op) {}
  ArrayRef<Attribute> getOperands() const { return operands; }
  Attribute getOperand(unsigned i) const { return operands[i]; }
  DictionaryAttr getAttributes() const { return op->getAttrDictionary(); }
  Operation *getOperation() const { return op; }

private:
  ArrayRef<Attribute> operands;
  Operation *op;
};

//===----------------------------------------------------------------------===//
// Trait machinery
//===----------------------------------------------------------------------===//

namespace OpTrait {

/// Base of every trait. A trait may define `static LogicalResult
/// verifyTrait(Operation *)`, `static LogicalResult verifyRegionTrait(
/// Operation *)` (run after the nested ops verified) and `static void
/// addImpliedTraits(std::vector<TypeID> &)` for traits it stands for too.
template <typename ConcreteType, template <typename> class TraitType>
class TraitBase {
public:
  static LogicalResult verifyTrait(Operation *) { return success(); }
  static LogicalResult verifyRegionTrait(Operation *) { return success(); }

protected:
  Operation *getOperation() {
    return static_cast<ConcreteType *>(this)->getOperation();
  }
};

/// Verifiers shared by the traits (defined in OpDefinition.cpp).
namespace impl {
LogicalResult verifyZeroOperands(Operation *op);
LogicalResult verifyOneOperand(Operation *op);
LogicalResult verifyNOperands(Operation *op, unsigned numOperands);
LogicalResult verifyAtLeastNOperands(Operation *op, unsigned numOperands);
LogicalResult verifyZeroResults(Operation *op);
LogicalResult verifyOneResult(Operation *op);
LogicalResult verifyNResults(Operation *op, unsigned numResults);
LogicalResult verifyAtLeastNResults(Operation *op, unsigned numResults);
LogicalResult verifyZeroRegions(Operation *op);
LogicalResult verifyOneRegion(Operation *op);
LogicalResult verifyNRegions(Operation *op, unsigned numRegions);
LogicalResult verifyAtLeastNRegions(Operation *op, unsigned numRegions);
LogicalResult verifyZeroSuccessors(Operation *op);
LogicalResult verifyOneSuccessor(Operation *op);
LogicalResult verifyIsTerminator(Operation *op);
LogicalResult verifyIsIsolatedFromAbove(Operation *op);
LogicalResult verifySingleBlock(Operation *op);
LogicalResult verifySingleBlockImplicitTerminator(Operation *op,
                                                  StringRef terminatorName,
                                                  wexo::TypeID terminatorID);
LogicalResult verifyHasParent(Operation *op, ArrayRef<wexo::TypeID> parentIDs,
                              ArrayRef<StringRef> parentNames);
LogicalResult verifyConstantLike(Operation *op);
LogicalResult verifyElementwise(Operation *op);
LogicalResult verifyRequiresElementwise(Operation *op, StringRef traitName);
LogicalResult verifySameOperandsAndResultType(Operation *op);
LogicalResult verifySameTypeOperands(Operation *op);
LogicalResult verifySameOperandsAndResultShape(Operation *op);
LogicalResult verifyValueSizeAttr(Operation *op, StringRef attrName,
                                  StringRef valueGroupName,
                                  size_t expectedCount);
/// The (start, length) of segment `index` under a segment-size attribute.
std::pair<unsigned, unsigned> getSegment(Operation *op, StringRef attrName,
                                         unsigned index);
} // namespace impl

//===----------------------------------------------------------------------===//
// Operand count traits
//===----------------------------------------------------------------------===//

template <typename ConcreteType>
class ZeroOperands : public TraitBase<ConcreteType, ZeroOperands> {
public:
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifyZeroOperands(op);
  }
};

/// Accessors of ops with several operands.
template <typename ConcreteType, template <typename> class TraitType>
class MultiOperandTraitBase : public TraitBase<ConcreteType, TraitType> {
public:
  unsigned getNumOperands() { return this->getOperation()->getNumOperands(); }
  Value getOperand(unsigned i) { return this->getOperation()->getOperand(i); }
  void setOperand(unsigned i, Value value) {
    this->getOperation()->setOperand(i, value);
  }
  OperandRange getOperands() { return this->getOperation()->getOperands(); }
};

template <typename ConcreteType>
class OneOperand : public TraitBase<ConcreteType, OneOperand> {
public:
  Value getOperand() { return this->getOperation()->getOperand(0); }
  void setOperand(Value value) { this->getOperation()->setOperand(0, value); }
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifyOneOperand(op);
  }
};

template <unsigned N> class NOperands {
public:
  template <typename ConcreteType>
  class Impl : public MultiOperandTraitBase<ConcreteType, Impl> {
  public:
    static LogicalResult verifyTrait(Operation *op) {
      return impl::verifyNOperands(op, N);
    }
  };
};

template <unsigned N> class AtLeastNOperands {
public:
  template <typename ConcreteType>
  class Impl : public MultiOperandTraitBase<ConcreteType, Impl> {
  public:
    static LogicalResult verifyTrait(Operation *op) {
      return impl::verifyAtLeastNOperands(op, N);
    }
  };
};

template <typename ConcreteType>
class VariadicOperands
    : public MultiOperandTraitBase<ConcreteType, VariadicOperands> {};

//===----------------------------------------------------------------------===//
// Result count traits
//===----------------------------------------------------------------------===//

template <typename ConcreteType>
class ZeroResults : public TraitBase<ConcreteType, ZeroResults> {
public:
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifyZeroResults(op);
  }
};

/// Accessors of ops with several results.
template <typename ConcreteType, template <typename> class TraitType>
class MultiResultTraitBase : public TraitBase<ConcreteType, TraitType> {
public:
  unsigned getNumResults() { return this->getOperation()->getNumResults(); }
  OpResult getResult(unsigned i) { return this->getOperation()->getResult(i); }
  ResultRange getResults() { return this->getOperation()->getResults(); }
  Type getType(unsigned i) { return getResult(i).getType(); }
};

template <typename ConcreteType>
class OneResult : public TraitBase<ConcreteType, OneResult> {
public:
  OpResult getResult() { return this->getOperation()->getResult(0); }
  Type getType() { return getResult().getType(); }
  /// Moves every use of the result to `value`.
  void replaceAllUsesWith(Value value) {
    getResult().replaceAllUsesWith(value);
  }
  operator Value() { return getResult(); }
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifyOneResult(op);
  }
};

/// One result whose type is of class `ResultType`. Implies OneResult.
template <typename ResultType> class OneTypedResult {
public:
  template <typename ConcreteType>
  class Impl : public TraitBase<ConcreteType, Impl> {
  public:
    TypedValue<ResultType> getResult() {
      return TypedValue<ResultType>(this->getOperation()->getResult(0));
    }
    ResultType getType() {
      return wexo::cast<ResultType>(
          this->getOperation()->getResult(0).getType());
    }
    void replaceAllUsesWith(Value value) {
      this->getOperation()->getResult(0).replaceAllUsesWith(value);
    }
    operator Value() { return this->getOperation()->getResult(0); }
    operator TypedValue<ResultType>() { return getResult(); }
    static LogicalResult verifyTrait(Operation *op) {
      if (failed(impl::verifyOneResult(op)))
        return failure();
      if (!wexo::isa<ResultType>(op->getResult(0).getType()))
        return op->emitOpError("result #0 has an unexpected type class");
      return success();
    }
    static void addImpliedTraits(std::vector<wexo::TypeID> &ids) {
      ids.push_back(detail::getTraitID<OneResult>());
    }
  };
};

template <unsigned N> class NResults {
public:
  template <typename ConcreteType>
  class Impl : public MultiResultTraitBase<ConcreteType, Impl> {
  public:
    static LogicalResult verifyTrait(Operation *op) {
      return impl::verifyNResults(op, N);
    }
  };
};

template <unsigned N> class AtLeastNResults {
public:
  template <typename ConcreteType>
  class Impl : public MultiResultTraitBase<ConcreteType, Impl> {
  public:
    static LogicalResult verifyTrait(Operation *op) {
      return impl::verifyAtLeastNResults(op, N);
    }
  };
};

template <typename ConcreteType>
class VariadicResults
    : public MultiResultTraitBase<ConcreteType, VariadicResults> {};

//===----------------------------------------------------------------------===//
// Region and successor traits
//===----------------------------------------------------------------------===//

template <typename ConcreteType>
class ZeroRegions : public TraitBase<ConcreteType, ZeroRegions> {
public:
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifyZeroRegions(op);
  }
};

template <typename ConcreteType>
class OneRegion : public TraitBase<ConcreteType, OneRegion> {
public:
  Region &getRegion() { return this->getOperation()->getRegion(0); }
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifyOneRegion(op);
  }
};

/// Accessors of ops with several regions.
template <typename ConcreteType, template <typename> class TraitType>
class MultiRegionTraitBase : public TraitBase<ConcreteType, TraitType> {
public:
  unsigned getNumRegions() { return this->getOperation()->getNumRegions(); }
  Region &getRegion(unsigned i) { return this->getOperation()->getRegion(i); }
  MutableArrayRef<Region> getRegions() {
    return this->getOperation()->getRegions();
  }
};

template <unsigned N> class NRegions {
public:
  template <typename ConcreteType>
  class Impl : public MultiRegionTraitBase<ConcreteType, Impl> {
  public:
    static LogicalResult verifyTrait(Operation *op) {
      return impl::verifyNRegions(op, N);
    }
  };
};

template <unsigned N> class AtLeastNRegions {
public:
  template <typename ConcreteType>
  class Impl : public MultiRegionTraitBase<ConcreteType, Impl> {
  public:
    static LogicalResult verifyTrait(Operation *op) {
      return impl::verifyAtLeastNRegions(op, N);
    }
  };
};

template <typename ConcreteType>
class VariadicRegions
    : public MultiRegionTraitBase<ConcreteType, VariadicRegions> {};

template <typename ConcreteType>
class ZeroSuccessors : public TraitBase<ConcreteType, ZeroSuccessors> {
public:
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifyZeroSuccessors(op);
  }
};

template <typename ConcreteType>
class OneSuccessor : public TraitBase<ConcreteType, OneSuccessor> {
public:
  Block *getSuccessor() { return this->getOperation()->getSuccessor(0); }
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifyOneSuccessor(op);
  }
};

template <typename ConcreteType>
class VariadicSuccessors : public TraitBase<ConcreteType, VariadicSuccessors> {
};

//===----------------------------------------------------------------------===//
// Structural traits
//===----------------------------------------------------------------------===//

/// The op ends its block.
template <typename ConcreteType>
class IsTerminator : public TraitBase<ConcreteType, IsTerminator> {
public:
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifyIsTerminator(op);
  }
};

/// The op's blocks need no terminator.
template <typename ConcreteType>
class NoTerminator : public TraitBase<ConcreteType, NoTerminator> {};

/// Ops in the op's regions use no value defined outside them.
template <typename ConcreteType>
class IsIsolatedFromAbove
    : public TraitBase<ConcreteType, IsIsolatedFromAbove> {
public:
  static LogicalResult verifyRegionTrait(Operation *op) {
    return impl::verifyIsIsolatedFromAbove(op);
  }
};

/// Each region has at most one block.
template <typename ConcreteType>
class SingleBlock : public TraitBase<ConcreteType, SingleBlock> {
public:
  /// The only block of region `idx`.
  Block *getBody(unsigned idx = 0) {
    Region &region = this->getOperation()->getRegion(idx);
    assert(!region.empty() && "region has no block");
    return &region.front();
  }
  Region &getBodyRegion(unsigned idx = 0) {
    return this->getOperation()->getRegion(idx);
  }
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifySingleBlock(op);
  }
  /// Inserts `op` at the end of the body (before a terminator, if any).
  void push_back(Operation *op) {
    Block *body = getBody();
    if (Operation *term = body->getTerminator())
      body->getOperations().insert(Block::iterator(term), op);
    else
      body->push_back(op);
  }
};

/// Each region has at most one block, which ends in a `TerminatorOpType`.
/// Implies SingleBlock.
template <typename TerminatorOpType> class SingleBlockImplicitTerminator {
public:
  template <typename ConcreteType>
  class Impl : public SingleBlock<ConcreteType> {
  public:
    static LogicalResult verifyTrait(Operation *op) {
      if (failed(impl::verifySingleBlock(op)))
        return failure();
      return impl::verifySingleBlockImplicitTerminator(
          op, TerminatorOpType::getOperationName(),
          wexo::TypeID::get<TerminatorOpType>());
    }
    static void addImpliedTraits(std::vector<wexo::TypeID> &ids) {
      ids.push_back(detail::getTraitID<SingleBlock>());
    }
  };
};

/// The op's parent is one of `ParentOpTypes`.
template <typename... ParentOpTypes> class HasParent {
public:
  template <typename ConcreteType>
  class Impl : public TraitBase<ConcreteType, Impl> {
  public:
    static LogicalResult verifyTrait(Operation *op) {
      wexo::TypeID ids[] = {wexo::TypeID::get<ParentOpTypes>()...};
      StringRef names[] = {ParentOpTypes::getOperationName()...};
      return impl::verifyHasParent(op, ids, names);
    }
  };
};

//===----------------------------------------------------------------------===//
// Semantic traits
//===----------------------------------------------------------------------===//

/// A constant: no operands, one result, folds to its value.
template <typename ConcreteType>
class ConstantLike : public TraitBase<ConcreteType, ConstantLike> {
public:
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifyConstantLike(op);
  }
};

template <typename ConcreteType>
class Commutative : public TraitBase<ConcreteType, Commutative> {};

/// Applies element by element to tensors and vectors: with a tensor or
/// vector operand, the op has results and every result is a tensor (ranked)
/// or vector of the operands' shape.
template <typename ConcreteType>
class Elementwise : public TraitBase<ConcreteType, Elementwise> {
public:
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifyElementwise(op);
  }
};

/// Elementwise ops that may be applied to scalars, vectors or tensors of
/// the same shape; each requires Elementwise.
template <typename ConcreteType>
class Scalarizable : public TraitBase<ConcreteType, Scalarizable> {
public:
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifyRequiresElementwise(op, "Scalarizable");
  }
};
template <typename ConcreteType>
class Vectorizable : public TraitBase<ConcreteType, Vectorizable> {
public:
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifyRequiresElementwise(op, "Vectorizable");
  }
};
template <typename ConcreteType>
class Tensorizable : public TraitBase<ConcreteType, Tensorizable> {
public:
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifyRequiresElementwise(op, "Tensorizable");
  }
};

/// True when the op has Elementwise, Scalarizable, Vectorizable and
/// Tensorizable.
bool hasElementwiseMappableTraits(Operation *op);

template <typename ConcreteType>
class SameOperandsAndResultType
    : public TraitBase<ConcreteType, SameOperandsAndResultType> {
public:
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifySameOperandsAndResultType(op);
  }
};

template <typename ConcreteType>
class SameTypeOperands : public TraitBase<ConcreteType, SameTypeOperands> {
public:
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifySameTypeOperands(op);
  }
};

template <typename ConcreteType>
class SameOperandsAndResultShape
    : public TraitBase<ConcreteType, SameOperandsAndResultShape> {
public:
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifySameOperandsAndResultShape(op);
  }
};

/// Operand groups whose sizes are in the DenseI32ArrayAttr
/// "operandSegmentSizes" (one entry per group, summing to the operand
/// count).
template <typename ConcreteType>
class AttrSizedOperandSegments
    : public TraitBase<ConcreteType, AttrSizedOperandSegments> {
public:
  static StringRef getOperandSegmentSizeAttr() { return "operandSegmentSizes"; }
  /// (start, length) of operand group `index`.
  std::pair<unsigned, unsigned> getODSOperandIndexAndLength(unsigned index) {
    return impl::getSegment(this->getOperation(), getOperandSegmentSizeAttr(),
                            index);
  }
  OperandRange getODSOperands(unsigned index) {
    auto [start, length] = getODSOperandIndexAndLength(index);
    return this->getOperation()->getOperands().slice(start, length);
  }
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifyValueSizeAttr(op, getOperandSegmentSizeAttr(), "operand",
                                     op->getNumOperands());
  }
};

/// Result groups sized by the DenseI32ArrayAttr "resultSegmentSizes".
template <typename ConcreteType>
class AttrSizedResultSegments
    : public TraitBase<ConcreteType, AttrSizedResultSegments> {
public:
  static StringRef getResultSegmentSizeAttr() { return "resultSegmentSizes"; }
  std::pair<unsigned, unsigned> getODSResultIndexAndLength(unsigned index) {
    return impl::getSegment(this->getOperation(), getResultSegmentSizeAttr(),
                            index);
  }
  ResultRange getODSResults(unsigned index) {
    auto [start, length] = getODSResultIndexAndLength(index);
    return this->getOperation()->getResults().slice(start, length);
  }
  static LogicalResult verifyTrait(Operation *op) {
    return impl::verifyValueSizeAttr(op, getResultSegmentSizeAttr(), "result",
                                     op->getNumResults());
  }
};

/// The op has no memory effects. (A marker until memory-effect interfaces
/// exist.)
template <typename ConcreteType>
class NoMemoryEffect : public TraitBase<ConcreteType, NoMemoryEffect> {};

/// The op has no memory effects and may be speculated. Implies
/// NoMemoryEffect.
template <typename ConcreteType>
class Pure : public TraitBase<ConcreteType, Pure> {
public:
  static void addImpliedTraits(std::vector<wexo::TypeID> &ids) {
    ids.push_back(detail::getTraitID<NoMemoryEffect>());
  }
};

/// The op's effects are those of the ops nested in it.
template <typename ConcreteType>
class RecursiveMemoryEffects
    : public TraitBase<ConcreteType, RecursiveMemoryEffects> {};

/// The op returns control (and values) to its parent op.
template <typename ConcreteType>
class ReturnLike : public TraitBase<ConcreteType, ReturnLike> {};

} // namespace OpTrait

//===----------------------------------------------------------------------===//
// Op
//===----------------------------------------------------------------------===//

namespace detail {
/// True when trait `T` of op `C` makes the op implement an interface.
template <typename T>
concept InterfaceTrait = requires {
  typename T::InterfaceForTrait;
};
} // namespace detail

/// The base of op classes: `ConcreteType` is the op class, `Traits` its
/// traits (each instantiated with `ConcreteType`).
template <typename ConcreteType, template <typename T> class... Traits>
class Op : public OpState, public Traits<ConcreteType>... {
public:
  using Base = Op;
  using FoldAdaptor = GenericFoldAdaptor;

  /// A null op.
  Op() : OpState(nullptr) {}
  Op(std::nullptr_t) : OpState(nullptr) {}
  /// Wraps `op`, which must be null or of this class.
  Op(Operation *op) : OpState(op) {
    assert((!op || classof(op)) && "op is not of this class");
  }

  Operation *getOperation() const { return OpState::getOperation(); }

  /// True when `op` is of class `ConcreteType`.
  static bool classof(Operation *op) {
    return op->getName().getTypeID() == wexo::TypeID::get<ConcreteType>();
  }

  /// Compile-time trait query.
  template <template <typename> class Trait> static constexpr bool hasTrait() {
    return (std::is_same_v<Trait<ConcreteType>, Traits<ConcreteType>> || ...);
  }

  /// The op class's inherent attribute names (none unless the class
  /// declares its own).
  static ArrayRef<StringRef> getAttributeNames() { return {}; }

  /// Attaches interface models `Models` to this op in `context`. Fatal when
  /// the op is not registered there (its dialect is not loaded).
  template <typename... Models>
  static void attachInterface(NorvContext &context) {
    std::optional<RegisteredOperationName> info =
        RegisteredOperationName::lookup(wexo::TypeID::get<ConcreteType>(),
                                        &context);
    if (!info)
      wexo::report_fatal_error(wexo::Twine("Attempting to attach an interface "
                                           "to an unregistered operation ") +
                               ConcreteType::getOperationName() + ".");
    info->template attachInterface<Models...>();
  }

  /// Fills the registered record of this class (used by `addOperations`).
  static void fillOperationRecord(detail::OperationNameImpl &record) {
    std::vector<wexo::TypeID> ids = {detail::getTraitID<Traits>()...};
    (addImplied<Traits<ConcreteType>>(ids), ...);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    record.traitIDs = std::move(ids);
    record.attributeNames = ConcreteType::getAttributeNames();
    record.verifyInvariants = &verifyInvariantsImpl;
    record.verifyRegionInvariants = &verifyRegionInvariantsImpl;
    if constexpr (hasSingleResultFold() || hasMultiResultFold())
      record.fold = &foldImpl;
    if constexpr (requires(RewritePatternSet & set, NorvContext * ctx) {
                    ConcreteType::getCanonicalizationPatterns(set, ctx);
                  })
      record.getCanonicalizationPatterns =
          &ConcreteType::getCanonicalizationPatterns;
    if constexpr (requires(OpBuilder & b, Operation * op) {
                    ConcreteType::populateDefaultRegion(b, op);
                  })
      record.populateDefaultRegion = &ConcreteType::populateDefaultRegion;
    (addNativeModel<Traits<ConcreteType>>(record), ...);
    (linkNativeModel<Traits<ConcreteType>>(record), ...);
  }

private:
  static constexpr bool hasSingleResultFold() {
    return requires(ConcreteType op,
                    typename ConcreteType::FoldAdaptor adaptor) {
      { op.fold(adaptor) } -> std::convertible_to<OpFoldResult>;
    };
  }
  static constexpr bool hasMultiResultFold() {
    return requires(ConcreteType op, typename ConcreteType::FoldAdaptor adaptor,
                    SmallVectorImpl<OpFoldResult> & results) {
      { op.fold(adaptor, results) } -> std::convertible_to<LogicalResult>;
    };
  }

  template <typename T> static void addImplied(std::vector<wexo::TypeID> &ids) {
    if constexpr (requires { T::addImpliedTraits(ids); })
      T::addImpliedTraits(ids);
  }

  static LogicalResult verifyInvariantsImpl(Operation *op) {
    bool ok = (succeeded(Traits<ConcreteType>::verifyTrait(op)) && ...);
    if (!ok)
      return failure();
    if constexpr (requires(ConcreteType c) {
                    { c.verify() } -> std::convertible_to<LogicalResult>;
                  })
      return ConcreteType(op).verify();
    return success();
  }

  static LogicalResult verifyRegionInvariantsImpl(Operation *op) {
    bool ok = (succeeded(Traits<ConcreteType>::verifyRegionTrait(op)) && ...);
    if (!ok)
      return failure();
    if constexpr (requires(ConcreteType c) {
                    { c.verifyRegions() } -> std::convertible_to<LogicalResult>;
                  })
      return ConcreteType(op).verifyRegions();
    return success();
  }

  static LogicalResult foldImpl(Operation *op, ArrayRef<Attribute> operands,
                                SmallVectorImpl<OpFoldResult> &results) {
    typename ConcreteType::FoldAdaptor adaptor(operands, op);
    if constexpr (hasMultiResultFold()) {
      return ConcreteType(op).fold(adaptor, results);
    } else {
      OpFoldResult folded = ConcreteType(op).fold(adaptor);
      if (!folded)
        return failure();
      // Folding to the op's own result means it was updated in place.
      if (op->getNumResults() == 1 &&
          folded == OpFoldResult(Value(op->getResult(0))))
        return success();
      results.push_back(folded);
      return success();
    }
  }

  template <typename T>
  static void addNativeModel(detail::OperationNameImpl &record) {
    if constexpr (detail::InterfaceTrait<T>) {
      using Iface = typename T::InterfaceForTrait;
      using Concept = typename Iface::Concept;
      Concept *model = new typename Iface::template Model<ConcreteType>();
      record.interfaceMap.insert(Iface::getInterfaceID(), model, [](void *p) {
        delete static_cast<Concept *>(p);
      });
    }
  }
  template <typename T>
  static void linkNativeModel(detail::OperationNameImpl &record) {
    if constexpr (detail::InterfaceTrait<T>) {
      using Iface = typename T::InterfaceForTrait;
      using Concept = typename Iface::Concept;
      auto *model = static_cast<Concept *>(
          record.interfaceMap.lookup(Iface::getInterfaceID()));
      model->initializeBaseImpls(record.interfaceMap);
    }
  }
};

} // namespace norv

namespace wexo {
/// Op classes and interfaces hash and compare by their op pointer.
template <typename T>
struct DenseMapInfo<T, std::enable_if_t<std::is_base_of_v<norv::OpState, T>>> {
  static T getEmptyKey() {
    return norv::OpState::getFromOpaquePointer<T>(
        reinterpret_cast<const void *>(static_cast<std::uintptr_t>(-1) << 12));
  }
  static T getTombstoneKey() {
    return norv::OpState::getFromOpaquePointer<T>(
        reinterpret_cast<const void *>(static_cast<std::uintptr_t>(-2) << 12));
  }
  static unsigned getHashValue(const T &op) {
    auto v = reinterpret_cast<std::uintptr_t>(op.getAsOpaquePointer());
    return static_cast<unsigned>((v >> 4) ^ (v >> 9));
  }
  static bool isEqual(const T &a, const T &b) {
    return a.getAsOpaquePointer() == b.getAsOpaquePointer();
  }
};
} // namespace wexo
