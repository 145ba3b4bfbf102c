//===- Operation.h - The generic IR operation -------------------*- C++ -*-===//
//
// An Operation is one node of the IR: a name (its registered record), a
// location, operands, results, successors, regions and one attribute
// dictionary. An op and its results, regions, successors and initial
// operands live in a single allocation (results before the op object,
// the rest after it); operands move to a separate array only when they grow
// past the initial count. The region and successor counts sit in a small
// record after the op object, present only when one of them is non-zero,
// so that the common op without either stays small. Ops sit in intrusive
// lists in blocks.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Attributes.h>
#include <norv/IR/Block.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Diagnostics.h>
#include <norv/IR/Location.h>
#include <norv/IR/OperationName.h>
#include <norv/IR/OperationSupport.h>
#include <norv/IR/Region.h>
#include <norv/IR/Value.h>
#include <norv/IR/Visitors.h>
#include <norv/Support/Wexo.h>

#include <wexo/BitVector.h>
#include <wexo/Casting.h>
#include <wexo/FunctionRef.h>
#include <wexo/Twine.h>

#include <optional>

namespace wexo {
class raw_ostream;
} // namespace wexo

namespace norv {

class IRMapping;
class OpFoldResult;

class alignas(8) Operation final : public detail::IListNode<Operation> {
public:
  //===--------------------------------------------------------------------===//
  // Creation and destruction
  //===--------------------------------------------------------------------===//

  /// Creates a detached op from `state`; the state's regions are moved in.
  /// Fatal when the name is not registered and unregistered ops are not
  /// allowed in the context.
  static Operation *create(const OperationState &state);
  /// Creates a detached op; the attributes are copied.
  static Operation *create(Location location, OperationName name,
                           TypeRange resultTypes, ValueRange operands,
                           NamedAttrList &&attributes, BlockRange successors,
                           unsigned numRegions);
  static Operation *create(Location location, OperationName name,
                           TypeRange resultTypes, ValueRange operands,
                           DictionaryAttr attributes, BlockRange successors,
                           unsigned numRegions);

  /// Bytes of the single allocation of an op with these counts.
  static size_t getAllocationSize(unsigned numResults, unsigned numSuccessors,
                                  unsigned numRegions, unsigned numOperands);

  /// Unlinks the op from its block (if any) and destroys it. Its results
  /// must have no uses left.
  void erase();
  /// Destroys a detached op.
  void destroy();
  /// Unlinks the op from its block without destroying it.
  void remove();

  //===--------------------------------------------------------------------===//
  // Identity and position
  //===--------------------------------------------------------------------===//

  OperationName getName() const { return name; }
  /// The registered record, if the op is registered.
  std::optional<RegisteredOperationName> getRegisteredInfo() const {
    return name.getRegisteredInfo();
  }
  bool isRegistered() const { return name.isRegistered(); }
  NorvContext *getContext() const { return name.getContext(); }
  /// The op's dialect, or null.
  Dialect *getDialect() const { return name.getDialect(); }
  Location getLoc() const { return location; }
  void setLoc(Location loc) { location = loc; }

  /// The block holding the op, or null.
  Block *getBlock() const { return block; }
  /// The region holding the op's block, or null.
  Region *getParentRegion() const;
  /// The op whose region holds this op, or null.
  Operation *getParentOp() const;
  /// The closest proper ancestor of class `OpTy`; null when none.
  template <typename OpTy> OpTy getParentOfType() {
    for (Operation *op = getParentOp(); op; op = op->getParentOp())
      if (auto typed = wexo::dyn_cast<OpTy>(op))
        return typed;
    return OpTy();
  }
  /// True when `other` is this op or nested in it.
  bool isAncestor(Operation *other);
  bool isProperAncestor(Operation *other);

  /// The iterator of the op in its block.
  Block::iterator getIterator() { return Block::iterator(this); }
  /// The next / previous op in the block, or null.
  Operation *getNextNode();
  Operation *getPrevNode();

  /// Moves the op before / after `other` (possibly into another block).
  void moveBefore(Operation *other);
  void moveBefore(Block *block, Block::iterator pos);
  void moveAfter(Operation *other);
  void moveAfter(Block *block, Block::iterator pos);

  /// True when this op comes before `other`; both must be in the same block.
  /// Amortised O(1) through the block's cached order numbers.
  bool isBeforeInBlock(Operation *other);

  //===--------------------------------------------------------------------===//
  // Operands
  //===--------------------------------------------------------------------===//

  unsigned getNumOperands() const { return numOperands; }
  Value getOperand(unsigned i) const { return operands[i].get(); }
  OperandRange getOperands() const {
    return OperandRange(operands, numOperands);
  }
  MutableArrayRef<OpOperand> getOpOperands() {
    return MutableArrayRef<OpOperand>(operands, numOperands);
  }
  OpOperand &getOpOperand(unsigned i) { return operands[i]; }
  TypeRange getOperandTypes() const { return getOperands().getTypes(); }

  /// Direct, unnotified operand updates.
  void setOperand(unsigned i, Value value) { operands[i].set(value); }
  /// Replaces all operands (the count may change).
  void setOperands(ValueRange values);
  /// Replaces operands [start, start + length) with `values`.
  void setOperands(unsigned start, unsigned length, ValueRange values);
  /// Inserts `values` before operand `index`. With AttrSizedOperandSegments
  /// the segment holding position `index` (the last one at the end) grows.
  void insertOperands(unsigned index, ValueRange values);
  /// Erases operands; with AttrSizedOperandSegments their segments shrink.
  void eraseOperand(unsigned index) { eraseOperands(index, 1); }
  void eraseOperands(unsigned start, unsigned length);
  /// Erases the operands whose bit is set.
  void eraseOperands(const wexo::BitVector &eraseIndices);

  //===--------------------------------------------------------------------===//
  // Results
  //===--------------------------------------------------------------------===//

  unsigned getNumResults() const { return numResults; }
  OpResult getResult(unsigned i) { return OpResult(getOpResultImpl(i)); }
  OpResult getOpResult(unsigned i) { return getResult(i); }
  ResultRange getResults() { return ResultRange(this, 0, numResults); }
  ResultRange getOpResults() { return getResults(); }
  TypeRange getResultTypes() { return getResults().getTypes(); }

  /// The storage of result `i` (results precede the op in memory).
  detail::OpResultImpl *getOpResultImpl(unsigned i) {
    using namespace detail;
    char *self = reinterpret_cast<char *>(this);
    if (i < ValueImpl::kMaxInlineResults)
      return reinterpret_cast<InlineOpResult *>(self) - 1 - i;
    return reinterpret_cast<OutOfLineOpResult *>(
               self - ValueImpl::kMaxInlineResults * sizeof(InlineOpResult)) -
           1 - (i - ValueImpl::kMaxInlineResults);
  }

  //===--------------------------------------------------------------------===//
  // Uses of the results
  //===--------------------------------------------------------------------===//

  /// True when no result has a use.
  bool use_empty();
  /// True when the results have exactly one use in total.
  bool hasOneUse();
  /// Every use of every result: result by result, each newest first.
  SmallVector<OpOperand *> getUses() { return getResults().getUses(); }
  /// Owners of those uses (an op may repeat).
  SmallVector<Operation *> getUsers() { return getResults().getUsers(); }
  /// Number of uses over all results.
  unsigned getNumUses();
  /// Moves the uses of result i to `values[i]`.
  void replaceAllUsesWith(ValueRange values) {
    getResults().replaceAllUsesWith(values);
  }
  /// Moves the uses of result i to result i of `op`.
  void replaceAllUsesWith(Operation *op) {
    replaceAllUsesWith(ValueRange(op->getResults()));
  }
  /// Moves the uses for which `shouldReplace` holds.
  void replaceUsesWithIf(ValueRange values,
                         wexo::function_ref<bool(OpOperand &)> shouldReplace);
  /// Clears every operand that uses a result of this op.
  void dropAllUses();
  /// Drops the operands of this op and of everything nested in it.
  void dropAllReferences();
  /// Drops the uses of the results and of all values defined inside.
  void dropAllDefinedValueUses();

  //===--------------------------------------------------------------------===//
  // Regions and successors
  //===--------------------------------------------------------------------===//

  unsigned getNumRegions() const {
    return hasTrailingCounts ? getTrailingCounts()->numRegions : 0;
  }
  MutableArrayRef<Region> getRegions() {
    return MutableArrayRef<Region>(getRegionStorage(), getNumRegions());
  }
  Region &getRegion(unsigned i) { return getRegionStorage()[i]; }

  unsigned getNumSuccessors() const {
    return hasTrailingCounts ? getTrailingCounts()->numSuccs : 0;
  }
  MutableArrayRef<BlockOperand> getBlockOperands() {
    return MutableArrayRef<BlockOperand>(getSuccessorStorage(),
                                         getNumSuccessors());
  }
  Block *getSuccessor(unsigned i) { return getSuccessorStorage()[i].get(); }
  BlockRange getSuccessors() { return BlockRange(getBlockOperands()); }
  void setSuccessor(Block *block, unsigned i) {
    getSuccessorStorage()[i].set(block);
  }

  //===--------------------------------------------------------------------===//
  // Attributes
  //===--------------------------------------------------------------------===//

  /// All attributes (inherent and discardable), sorted by name.
  DictionaryAttr getAttrDictionary() const { return attrs; }
  ArrayRef<NamedAttribute> getAttrs() const;
  Attribute getAttr(StringRef attrName) const;
  Attribute getAttr(StringAttr attrName) const;
  template <typename AttrT> AttrT getAttrOfType(StringRef attrName) const {
    return wexo::dyn_cast_if_present<AttrT>(getAttr(attrName));
  }
  bool hasAttr(StringRef attrName) const { return bool(getAttr(attrName)); }
  template <typename AttrT> bool hasAttrOfType(StringRef attrName) const {
    return bool(getAttrOfType<AttrT>(attrName));
  }
  /// Sets (or replaces) an attribute; a null value removes it.
  void setAttr(StringRef attrName, Attribute value);
  void setAttr(StringAttr attrName, Attribute value);
  /// Removes an attribute, returning its value (or null).
  Attribute removeAttr(StringRef attrName);
  Attribute removeAttr(StringAttr attrName);
  /// Replaces the whole dictionary.
  void setAttrs(DictionaryAttr newAttrs);
  void setAttrs(ArrayRef<NamedAttribute> newAttrs);

  /// The value of inherent attribute `attrName` (a name the op class
  /// declares); nullopt when `attrName` is not inherent, a null attribute
  /// when it is inherent but unset.
  std::optional<Attribute> getInherentAttr(StringRef attrName) const;
  /// Sets an inherent attribute (a name the op class declares).
  void setInherentAttr(StringRef attrName, Attribute value) {
    setAttr(attrName, value);
  }
  /// The attributes that are not inherent, sorted by name.
  SmallVector<NamedAttribute> getDiscardableAttrs() const;
  DictionaryAttr getDiscardableAttrDictionary() const;
  /// Sets a discardable attribute; a null value removes it.
  void setDiscardableAttr(StringRef attrName, Attribute value) {
    setAttr(attrName, value);
  }
  void setDiscardableAttr(StringAttr attrName, Attribute value) {
    setAttr(attrName, value);
  }
  Attribute removeDiscardableAttr(StringRef attrName) {
    return removeAttr(attrName);
  }
  /// Replaces all discardable attributes, keeping the inherent ones.
  void setDiscardableAttrs(DictionaryAttr newAttrs);
  void setDiscardableAttrs(ArrayRef<NamedAttribute> newAttrs);

  //===--------------------------------------------------------------------===//
  // Traits, interfaces, hooks
  //===--------------------------------------------------------------------===//

  template <template <typename> class Trait> bool hasTrait() const {
    return name.hasTrait<Trait>();
  }
  /// True when the op has the trait or is unregistered.
  template <template <typename> class Trait> bool mightHaveTrait() const {
    return name.mightHaveTrait<Trait>();
  }

  /// Folds the op given the constant values of its operands (null entries
  /// for non-constant ones). On success `results` holds one entry per result,
  /// or is empty when the op was updated in place.
  LogicalResult fold(ArrayRef<Attribute> operands,
                     SmallVectorImpl<OpFoldResult> &results);
  /// Same, with the operand constants taken from constant-like defining ops.
  LogicalResult fold(SmallVectorImpl<OpFoldResult> &results);

  //===--------------------------------------------------------------------===//
  // Cloning
  //===--------------------------------------------------------------------===//

  /// Clones the op and its regions. Operands are remapped through `mapper`
  /// (unmapped ones are kept); results, blocks and block arguments of the
  /// clone are added to `mapper`. The clone is detached.
  Operation *clone(IRMapping &mapper);
  Operation *clone();
  /// Same, with the same number of regions left empty.
  Operation *cloneWithoutRegions(IRMapping &mapper);
  Operation *cloneWithoutRegions();

  //===--------------------------------------------------------------------===//
  // Diagnostics
  //===--------------------------------------------------------------------===//

  /// An error at the op's location, prefixed with "'op.name' op ".
  InFlightDiagnostic emitOpError(const wexo::Twine &message = {});
  InFlightDiagnostic emitError(const wexo::Twine &message = {});
  InFlightDiagnostic emitWarning(const wexo::Twine &message = {});
  InFlightDiagnostic emitRemark(const wexo::Twine &message = {});

  //===--------------------------------------------------------------------===//
  // Walks and printing
  //===--------------------------------------------------------------------===//

  /// Walks this op and everything nested in it; see Visitors.h. The
  /// callback may take `Operation *`, `Block *`, `Region *` or an op class or
  /// interface, and return void or WalkResult.
  template <WalkOrder Order = WalkOrder::PostOrder, typename FnT>
  auto walk(FnT &&callback) {
    return detail::walk<Order>(this, std::forward<FnT>(callback));
  }

  /// Prints the op (defined by the text-format printer).
  void print(wexo::raw_ostream &os);
  void dump();

  //===--------------------------------------------------------------------===//
  // Internal
  //===--------------------------------------------------------------------===//

  /// The cached position number (valid while the block's order is valid).
  unsigned getOrderIndex() const { return orderIndex; }

private:
  Operation(Location location, OperationName name, unsigned numResults,
            unsigned numSuccessors, unsigned numRegions, unsigned numOperands,
            DictionaryAttr attributes);
  ~Operation();
  Operation(const Operation &) = delete;
  Operation &operator=(const Operation &) = delete;

  /// The region and successor counts of an op that has either.
  struct TrailingCounts {
    unsigned numRegions;
    unsigned numSuccs;
  };
  /// The largest operand count an op can hold.
  static constexpr unsigned kMaxOperands = (1u << 31) - 1;

  const TrailingCounts *getTrailingCounts() const {
    return reinterpret_cast<const TrailingCounts *>(this + 1);
  }
  Region *getRegionStorage() {
    return reinterpret_cast<Region *>(
        reinterpret_cast<char *>(this + 1) +
        (hasTrailingCounts ? sizeof(TrailingCounts) : 0));
  }
  BlockOperand *getSuccessorStorage() {
    return reinterpret_cast<BlockOperand *>(getRegionStorage() +
                                            getNumRegions());
  }
  OpOperand *getInlineOperandStorage() {
    return reinterpret_cast<OpOperand *>(getSuccessorStorage() +
                                         getNumSuccessors());
  }
  void growOperandStorage(unsigned minCapacity);
  void adjustOperandSegments(unsigned index, int delta, bool atInsert);
  /// Keeps order numbers valid after this op was linked into its block.
  void updateOrderAfterInsert();

  friend struct detail::IListTraits<Operation>;
  friend class Block;
  friend class OpOperand;
  friend class detail::OpResultImpl;

  Block *block = nullptr;
  Location location;
  OperationName name;
  DictionaryAttr attrs;
  OpOperand *operands;
  unsigned numOperands;
  unsigned numResults;
  unsigned orderIndex = 0;
  /// Operand slots available at `operands`.
  unsigned operandCapacity : 31;
  /// Whether a TrailingCounts record follows the op object.
  unsigned hasTrailingCounts : 1;
};

wexo::raw_ostream &operator<<(wexo::raw_ostream &os, Operation &op);

//===----------------------------------------------------------------------===//
// Inline definitions that need the op layout
//===----------------------------------------------------------------------===//

inline Operation *detail::OpResultImpl::getOwner() const {
  const char *self = reinterpret_cast<const char *>(this);
  unsigned kind = getKind();
  if (kind < kMaxInlineResults)
    return reinterpret_cast<Operation *>(const_cast<char *>(self) +
                                         (kind + 1) * sizeof(InlineOpResult));
  unsigned index = static_cast<const OutOfLineOpResult *>(this)->outOfLineIndex;
  return reinterpret_cast<Operation *>(
      const_cast<char *>(self) + (index + 1) * sizeof(OutOfLineOpResult) +
      kMaxInlineResults * sizeof(InlineOpResult));
}

inline unsigned detail::OpResultImpl::getResultNumber() const {
  unsigned kind = getKind();
  if (kind < kMaxInlineResults)
    return kind;
  return static_cast<const OutOfLineOpResult *>(this)->outOfLineIndex +
         kMaxInlineResults;
}

inline detail::OpResultImpl *detail::OpResultImpl::getResult(Operation *op,
                                                             unsigned index) {
  return op->getOpResultImpl(index);
}

inline unsigned OpOperand::getOperandNumber() const {
  return static_cast<unsigned>(this - owner->getOpOperands().data());
}

inline OpResult ResultRange::operator[](size_t i) const {
  return owner->getResult(start + static_cast<unsigned>(i));
}

inline Value ValueRange::operator[](size_t i) const {
  switch (kind) {
  case kValues:
    return static_cast<const Value *>(base)[i];
  case kBlockArgs:
    return static_cast<const BlockArgument *>(base)[i];
  case kOpResults:
    return static_cast<const OpResult *>(base)[i];
  case kOperands:
    return static_cast<const OpOperand *>(base)[i].get();
  case kResults:
    return static_cast<Operation *>(const_cast<void *>(base))
        ->getResult(start + static_cast<unsigned>(i));
  }
  return Value();
}

inline unsigned OperandRange::getBeginOperandIndex() const {
  return count ? base->getOperandNumber() : 0;
}

} // namespace norv
