//===- Value.h - SSA values and their uses ----------------------*- C++ -*-===//
//
// A Value is an SSA value: an op result (OpResult) or a block argument
// (BlockArgument). It wraps a pointer to its storage and is cheap to copy;
// equality is identity. Each value keeps an intrusive, doubly-linked list of
// its uses (OpOperand). A new use is pushed at the front, so walking a use
// list visits the newest use first; every walk over uses is deterministic.
//
// Storage of op results lives in the op's allocation, directly before the
// op; the result number is encoded in the low bits of the use-list head for
// the first six results (later ones keep it in a field), so a result costs
// two words.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Location.h>
#include <norv/IR/Types.h>
#include <norv/Support/Wexo.h>

#include <wexo/DenseMapInfo.h>
#include <wexo/FunctionRef.h>
#include <wexo/Hashing.h>

#include <cassert>
#include <cstdint>
#include <iterator>

namespace wexo {
class raw_ostream;
} // namespace wexo

namespace norv {

class Block;
class BlockArgument;
class OpOperand;
class OpResult;
class Operation;
class Region;
class Value;

namespace detail {

/// Storage shared by results and block arguments: the type and the head of
/// the use list, whose low three bits hold the value's kind.
class alignas(8) ValueImpl {
public:
  /// Kinds 0-5: inline op result with that number; 6: out-of-line op
  /// result; 7: block argument.
  enum : unsigned {
    kMaxInlineResults = 6,
    kOutOfLineResult = 6,
    kBlockArgument = 7
  };

  Type getType() const { return type; }
  void setType(Type newType) { type = newType; }
  unsigned getKind() const { return static_cast<unsigned>(firstUse & 7u); }
  bool isBlockArgument() const { return getKind() == kBlockArgument; }

  OpOperand *getFirstUse() const {
    return reinterpret_cast<OpOperand *>(firstUse & ~std::uintptr_t(7));
  }
  void setFirstUse(OpOperand *use) {
    firstUse = reinterpret_cast<std::uintptr_t>(use) | getKind();
  }

protected:
  ValueImpl(Type type, unsigned kind) : type(type), firstUse(kind) {}

private:
  Type type;
  std::uintptr_t firstUse;
};

/// Storage of an op result.
class OpResultImpl : public ValueImpl {
public:
  /// The op that defines this result.
  Operation *getOwner() const;
  /// The result's position among the op's results.
  unsigned getResultNumber() const;
  /// The storage of the op's `index`-th result, given that of result 0.
  static OpResultImpl *getResult(Operation *op, unsigned index);

protected:
  using ValueImpl::ValueImpl;
};

/// One of the first six results: its number is its kind.
class InlineOpResult : public OpResultImpl {
public:
  InlineOpResult(Type type, unsigned number) : OpResultImpl(type, number) {}
};

/// A result from the seventh on.
class OutOfLineOpResult : public OpResultImpl {
public:
  OutOfLineOpResult(Type type, unsigned outOfLineIndex)
      : OpResultImpl(type, kOutOfLineResult), outOfLineIndex(outOfLineIndex) {}
  unsigned outOfLineIndex;
};

/// Storage of a block argument.
class BlockArgumentImpl : public ValueImpl {
public:
  BlockArgumentImpl(Type type, Block *owner, unsigned index, Location loc)
      : ValueImpl(type, kBlockArgument), owner(owner), index(index), loc(loc) {}
  Block *owner;
  unsigned index;
  Location loc;
};

} // namespace detail

//===----------------------------------------------------------------------===//
// Uses
//===----------------------------------------------------------------------===//

/// The use of a value as an operand of an op. Lives in its owner's
/// allocation; links itself into the used value's use list.
class OpOperand {
public:
  /// The used value (null while the operand is unset).
  Value get() const;
  /// Makes this operand use `value` instead (it goes to the front of the new
  /// value's use list).
  void set(Value value);
  /// The op this operand belongs to.
  Operation *getOwner() const { return owner; }
  /// The operand's position among its owner's operands.
  unsigned getOperandNumber() const;
  /// The next use of the same value, in use-list order.
  OpOperand *getNextOperandUsingThisValue() const { return nextUse; }
  /// Unlinks from the value and clears the operand.
  void drop();

  OpOperand(const OpOperand &) = delete;
  OpOperand &operator=(const OpOperand &) = delete;

  // Used by Operation when it lays out and moves operand storage.
  OpOperand(Operation *owner, Value value);
  ~OpOperand() { removeFromCurrent(); }
  /// Takes the place of `other` in its use list; `other` is left unset.
  void takeFrom(OpOperand &other);

private:
  friend class Value;

  void insertIntoCurrent();
  void removeFromCurrent();
  /// Moves every use of `from` to `to` (not null, not `from`), leaving the
  /// uses in the order that moving them one by one, head first, gives.
  static void moveAllUses(detail::ValueImpl *from, detail::ValueImpl *to);

  detail::ValueImpl *value = nullptr;
  OpOperand *nextUse = nullptr;
  OpOperand *prevUse = nullptr;
  Operation *owner;
};

/// Forward iterator over a use list; yields OpOperand&.
class ValueUseIterator {
public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = OpOperand;
  using difference_type = std::ptrdiff_t;
  using pointer = OpOperand *;
  using reference = OpOperand &;

  ValueUseIterator(OpOperand *use = nullptr) : use(use) {}
  OpOperand &operator*() const { return *use; }
  OpOperand *operator->() const { return use; }
  OpOperand *getOperand() const { return use; }
  Operation *getUser() const { return use->getOwner(); }
  ValueUseIterator &operator++() {
    use = use->getNextOperandUsingThisValue();
    return *this;
  }
  ValueUseIterator operator++(int) {
    ValueUseIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const ValueUseIterator &rhs) const { return use == rhs.use; }
  bool operator!=(const ValueUseIterator &rhs) const { return use != rhs.use; }

private:
  OpOperand *use;
};

/// Forward iterator over the owners of the uses in a use list (an op that
/// uses the value twice appears twice).
class ValueUserIterator {
public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Operation *;
  using difference_type = std::ptrdiff_t;
  using pointer = Operation **;
  using reference = Operation *;

  ValueUserIterator(OpOperand *use = nullptr) : it(use) {}
  Operation *operator*() const { return it.getUser(); }
  ValueUserIterator &operator++() {
    ++it;
    return *this;
  }
  ValueUserIterator operator++(int) {
    ValueUserIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const ValueUserIterator &rhs) const { return it == rhs.it; }
  bool operator!=(const ValueUserIterator &rhs) const { return it != rhs.it; }

private:
  ValueUseIterator it;
};

/// A begin/end pair usable in range-for.
template <typename It> class IRIteratorRange {
public:
  IRIteratorRange(It b, It e) : b(b), e(e) {}
  It begin() const { return b; }
  It end() const { return e; }
  bool empty() const { return b == e; }

private:
  It b, e;
};

//===----------------------------------------------------------------------===//
// Value
//===----------------------------------------------------------------------===//

/// An SSA value; null when default-constructed.
class Value {
public:
  using use_iterator = ValueUseIterator;
  using user_iterator = ValueUserIterator;
  using use_range = IRIteratorRange<use_iterator>;
  using user_range = IRIteratorRange<user_iterator>;

  constexpr Value(std::nullptr_t = nullptr) {}
  Value(detail::ValueImpl *impl) : impl(impl) {}

  explicit operator bool() const { return impl != nullptr; }
  bool operator==(const Value &rhs) const { return impl == rhs.impl; }
  bool operator!=(const Value &rhs) const { return impl != rhs.impl; }
  static bool classof(Value) { return true; }

  Type getType() const { return impl->getType(); }
  /// Changes the value's type in place (no verification).
  void setType(Type type) { impl->setType(type); }
  NorvContext *getContext() const { return getType().getContext(); }

  /// The defining op of a result; null for a block argument.
  Operation *getDefiningOp() const;
  template <typename OpTy> OpTy getDefiningOp() const {
    return wexo::dyn_cast_if_present<OpTy>(getDefiningOp());
  }
  /// The location of the defining op, or of the block argument.
  Location getLoc() const;
  void setLoc(Location loc);
  /// The block that defines the value (the block of its op, or the owner of
  /// the argument); null for the result of an op not in a block.
  Block *getParentBlock() const;
  /// The region that defines the value, or null.
  Region *getParentRegion() const;

  //===--------------------------------------------------------------------===//
  // Uses (newest first)
  //===--------------------------------------------------------------------===//

  use_iterator use_begin() const { return use_iterator(impl->getFirstUse()); }
  use_iterator use_end() const { return use_iterator(); }
  use_range getUses() const { return use_range(use_begin(), use_end()); }
  user_iterator user_begin() const {
    return user_iterator(impl->getFirstUse());
  }
  user_iterator user_end() const { return user_iterator(); }
  user_range getUsers() const { return user_range(user_begin(), user_end()); }
  bool use_empty() const { return impl->getFirstUse() == nullptr; }
  bool hasOneUse() const {
    OpOperand *first = impl->getFirstUse();
    return first && !first->getNextOperandUsingThisValue();
  }
  /// Number of uses; linear in the use count.
  unsigned getNumUses() const;

  /// Moves every use of this value to `newValue`. Uses land at the front of
  /// `newValue`'s list; the relative order of the moved uses is reversed.
  void replaceAllUsesWith(Value newValue) const;
  /// Moves the uses for which `shouldReplace` holds to `newValue`.
  void
  replaceUsesWithIf(Value newValue,
                    wexo::function_ref<bool(OpOperand &)> shouldReplace) const;
  /// Moves every use except those owned by `exceptedUser`.
  void replaceAllUsesExcept(Value newValue, Operation *exceptedUser) const;
  /// Clears every operand that uses this value.
  void dropAllUses() const;
  /// True when some use is owned by an op in `block` (directly).
  bool isUsedOutsideOfBlock(Block *block) const;

  /// Prints the value (defined by the text-format printer).
  void print(wexo::raw_ostream &os) const;
  void dump() const;

  detail::ValueImpl *getImpl() const { return impl; }
  const void *getAsOpaquePointer() const { return impl; }
  static Value getFromOpaquePointer(const void *p) {
    return Value(static_cast<detail::ValueImpl *>(const_cast<void *>(p)));
  }

protected:
  detail::ValueImpl *impl = nullptr;
};

wexo::raw_ostream &operator<<(wexo::raw_ostream &os, Value value);

inline wexo::hash_code hash_value(Value value) {
  return wexo::hash_value(value.getAsOpaquePointer());
}

/// A result of an op.
class OpResult : public Value {
public:
  OpResult() = default;
  OpResult(detail::OpResultImpl *impl) : Value(impl) {}
  explicit OpResult(Value value) : Value(value) {
    assert((!value || classof(value)) && "not an op result");
  }
  static bool classof(Value value) {
    return value && !value.getImpl()->isBlockArgument();
  }

  /// The op that defines this result.
  Operation *getOwner() const { return getResultImpl()->getOwner(); }
  /// The position among the owner's results.
  unsigned getResultNumber() const {
    return getResultImpl()->getResultNumber();
  }

private:
  detail::OpResultImpl *getResultImpl() const {
    return static_cast<detail::OpResultImpl *>(impl);
  }
};

/// An argument of a block.
class BlockArgument : public Value {
public:
  BlockArgument() = default;
  BlockArgument(detail::BlockArgumentImpl *impl) : Value(impl) {}
  explicit BlockArgument(Value value) : Value(value) {
    assert((!value || classof(value)) && "not a block argument");
  }
  static bool classof(Value value) {
    return value && value.getImpl()->isBlockArgument();
  }

  /// The block that owns the argument.
  Block *getOwner() const { return getArgImpl()->owner; }
  /// The position among the owner's arguments.
  unsigned getArgNumber() const { return getArgImpl()->index; }
  Location getLoc() const { return getArgImpl()->loc; }
  void setLoc(Location loc) { getArgImpl()->loc = loc; }
  /// The op whose region holds the owner block, or null.
  Operation *getParentOp() const;

private:
  friend class Block;
  detail::BlockArgumentImpl *getArgImpl() const {
    return static_cast<detail::BlockArgumentImpl *>(impl);
  }
};

/// A value statically known to have a type of class `T`.
template <typename T> class TypedValue : public Value {
public:
  TypedValue() = default;
  TypedValue(Value value) : Value(value) {
    assert((!value || wexo::isa<T>(value.getType())) && "wrong value type");
  }
  T getType() const { return wexo::cast<T>(Value::getType()); }
  static bool classof(Value value) {
    return value && wexo::isa<T>(value.getType());
  }
};

//===----------------------------------------------------------------------===//
// Inline definitions of OpOperand
//===----------------------------------------------------------------------===//

inline OpOperand::OpOperand(Operation *owner, Value v)
    : value(v.getImpl()), owner(owner) {
  insertIntoCurrent();
}

inline Value OpOperand::get() const { return Value(value); }

inline void OpOperand::insertIntoCurrent() {
  if (!value)
    return;
  nextUse = value->getFirstUse();
  prevUse = nullptr;
  if (nextUse)
    nextUse->prevUse = this;
  value->setFirstUse(this);
}

inline void OpOperand::removeFromCurrent() {
  if (!value)
    return;
  if (prevUse)
    prevUse->nextUse = nextUse;
  else
    value->setFirstUse(nextUse);
  if (nextUse)
    nextUse->prevUse = prevUse;
  nextUse = prevUse = nullptr;
}

inline void OpOperand::set(Value v) {
  if (v.getImpl() == value)
    return;
  removeFromCurrent();
  value = v.getImpl();
  insertIntoCurrent();
}

inline void OpOperand::moveAllUses(detail::ValueImpl *from,
                                   detail::ValueImpl *to) {
  // Each use goes to the front of `to`'s list in turn, so the moved uses
  // end up reversed, ahead of `to`'s own uses.
  OpOperand *front = to->getFirstUse();
  for (OpOperand *use = from->getFirstUse(); use;) {
    OpOperand *next = use->nextUse;
    use->value = to;
    use->prevUse = nullptr;
    use->nextUse = front;
    if (front)
      front->prevUse = use;
    front = use;
    use = next;
  }
  from->setFirstUse(nullptr);
  to->setFirstUse(front);
}

inline void OpOperand::drop() {
  removeFromCurrent();
  value = nullptr;
}

inline void OpOperand::takeFrom(OpOperand &other) {
  removeFromCurrent();
  value = other.value;
  nextUse = other.nextUse;
  prevUse = other.prevUse;
  if (!value)
    return;
  if (prevUse)
    prevUse->nextUse = this;
  else
    value->setFirstUse(this);
  if (nextUse)
    nextUse->prevUse = this;
  other.value = nullptr;
  other.nextUse = other.prevUse = nullptr;
}

} // namespace norv

namespace wexo {
template <> struct DenseMapInfo<norv::Value> {
  static norv::Value getEmptyKey() {
    return norv::Value::getFromOpaquePointer(
        reinterpret_cast<const void *>(static_cast<std::uintptr_t>(-1) << 12));
  }
  static norv::Value getTombstoneKey() {
    return norv::Value::getFromOpaquePointer(
        reinterpret_cast<const void *>(static_cast<std::uintptr_t>(-2) << 12));
  }
  static unsigned getHashValue(norv::Value value) {
    auto v = reinterpret_cast<std::uintptr_t>(value.getAsOpaquePointer());
    return static_cast<unsigned>((v >> 4) ^ (v >> 9));
  }
  static bool isEqual(norv::Value a, norv::Value b) { return a == b; }
};
template <> struct DenseMapInfo<norv::OpResult> : DenseMapInfo<norv::Value> {
  static norv::OpResult getEmptyKey() {
    return norv::OpResult(static_cast<norv::detail::OpResultImpl *>(
        DenseMapInfo<norv::Value>::getEmptyKey().getImpl()));
  }
  static norv::OpResult getTombstoneKey() {
    return norv::OpResult(static_cast<norv::detail::OpResultImpl *>(
        DenseMapInfo<norv::Value>::getTombstoneKey().getImpl()));
  }
};
template <>
struct DenseMapInfo<norv::BlockArgument> : DenseMapInfo<norv::Value> {
  static norv::BlockArgument getEmptyKey() {
    return norv::BlockArgument(static_cast<norv::detail::BlockArgumentImpl *>(
        DenseMapInfo<norv::Value>::getEmptyKey().getImpl()));
  }
  static norv::BlockArgument getTombstoneKey() {
    return norv::BlockArgument(static_cast<norv::detail::BlockArgumentImpl *>(
        DenseMapInfo<norv::Value>::getTombstoneKey().getImpl()));
  }
};
} // namespace wexo

namespace std {
template <> struct hash<norv::Value> {
  size_t operator()(norv::Value v) const {
    return std::hash<const void *>()(v.getAsOpaquePointer());
  }
};
} // namespace std
