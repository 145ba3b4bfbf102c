//===- OperationSupport.h - Ranges, attribute lists, op states --*- C++ -*-===//
//
// Support types around ops: the value, type, operand, result and block
// ranges that accessors return (cheap views, iterated by index), the mutable
// list of named attributes an op is built from, and OperationState, the
// recipe (name, location, operands, types, attributes, successors, regions)
// that `Operation::create` turns into an op.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Attributes.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Location.h>
#include <norv/IR/OperationName.h>
#include <norv/IR/Types.h>
#include <norv/IR/Value.h>
#include <norv/Support/Wexo.h>

#include <cassert>
#include <concepts>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>

namespace norv {

class Block;
class BlockOperand;
class Operation;
class Region;
class TypeRange;
class ValueRange;

namespace detail {
/// Random-access iterator over a range that is indexed by position and
/// yields values (not references).
template <typename RangeT, typename ValueT> class IndexedIterator {
public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = ValueT;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = ValueT;

  IndexedIterator() = default;
  IndexedIterator(const RangeT &range, size_t index)
      : range(range), index(index) {}

  ValueT operator*() const { return range[index]; }
  ValueT operator[](difference_type n) const { return range[index + n]; }
  IndexedIterator &operator++() {
    ++index;
    return *this;
  }
  IndexedIterator operator++(int) {
    IndexedIterator old = *this;
    ++index;
    return old;
  }
  IndexedIterator &operator--() {
    --index;
    return *this;
  }
  IndexedIterator operator--(int) {
    IndexedIterator old = *this;
    --index;
    return old;
  }
  IndexedIterator &operator+=(difference_type n) {
    index += n;
    return *this;
  }
  IndexedIterator &operator-=(difference_type n) {
    index -= n;
    return *this;
  }
  friend IndexedIterator operator+(IndexedIterator it, difference_type n) {
    return it += n;
  }
  friend IndexedIterator operator+(difference_type n, IndexedIterator it) {
    return it += n;
  }
  friend IndexedIterator operator-(IndexedIterator it, difference_type n) {
    return it -= n;
  }
  friend difference_type operator-(const IndexedIterator &a,
                                   const IndexedIterator &b) {
    return static_cast<difference_type>(a.index) -
           static_cast<difference_type>(b.index);
  }
  bool operator==(const IndexedIterator &rhs) const {
    return index == rhs.index;
  }
  bool operator!=(const IndexedIterator &rhs) const {
    return index != rhs.index;
  }
  bool operator<(const IndexedIterator &rhs) const { return index < rhs.index; }
  bool operator>(const IndexedIterator &rhs) const { return index > rhs.index; }
  bool operator<=(const IndexedIterator &rhs) const {
    return index <= rhs.index;
  }
  bool operator>=(const IndexedIterator &rhs) const {
    return index >= rhs.index;
  }
  size_t getIndex() const { return index; }

private:
  RangeT range{};
  size_t index = 0;
};

/// Shared members of the indexed ranges. `Derived` provides `size()`,
/// `operator[](size_t)` and `slice(start, n)`.
template <typename Derived, typename ValueT> class IndexedRangeBase {
public:
  using iterator = IndexedIterator<Derived, ValueT>;
  using const_iterator = iterator;
  using value_type = ValueT;

  iterator begin() const { return iterator(derived(), 0); }
  iterator end() const { return iterator(derived(), derived().size()); }
  bool empty() const { return derived().size() == 0; }
  ValueT front() const { return derived()[0]; }
  ValueT back() const { return derived()[derived().size() - 1]; }
  Derived drop_front(size_t n = 1) const {
    return derived().slice(n, derived().size() - n);
  }
  Derived drop_back(size_t n = 1) const {
    return derived().slice(0, derived().size() - n);
  }
  Derived take_front(size_t n = 1) const { return derived().slice(0, n); }
  Derived take_back(size_t n = 1) const {
    return derived().slice(derived().size() - n, n);
  }
  /// Copies the elements into a vector.
  SmallVector<ValueT> vec() const {
    return SmallVector<ValueT>(begin(), end());
  }
  template <typename T>
  operator SmallVector<T>() const requires std::is_convertible_v<ValueT, T> {
    return SmallVector<T>(begin(), end());
  }

private:
  const Derived &derived() const { return static_cast<const Derived &>(*this); }
};
} // namespace detail

//===----------------------------------------------------------------------===//
// Intrusive lists (ops in blocks, blocks in regions)
//===----------------------------------------------------------------------===//

namespace detail {
/// The links of a node of an intrusive list. The list keeps a sentinel node
/// of this type, so an iterator is a single pointer and `--end()` works.
template <typename T> class IListNode {
public:
  IListNode() = default;
  IListNode(const IListNode &) = delete;
  IListNode &operator=(const IListNode &) = delete;

private:
  template <typename, typename> friend class IntrusiveList;
  template <typename> friend class IListIterator;
  IListNode *prevNode = nullptr;
  IListNode *nextNode = nullptr;
};

/// Bidirectional iterator over an intrusive list; yields T&.
template <typename T> class IListIterator {
public:
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = T *;
  using reference = T &;

  IListIterator() = default;
  explicit IListIterator(IListNode<T> *node) : node(node) {}
  /// The iterator at `value` (which must be in a list).
  IListIterator(T *value) : node(static_cast<IListNode<T> *>(value)) {}
  IListIterator(T &value) : node(static_cast<IListNode<T> *>(&value)) {}

  T &operator*() const { return *static_cast<T *>(node); }
  T *operator->() const { return static_cast<T *>(node); }
  IListIterator &operator++() {
    node = node->nextNode;
    return *this;
  }
  IListIterator operator++(int) {
    IListIterator old = *this;
    node = node->nextNode;
    return old;
  }
  IListIterator &operator--() {
    node = node->prevNode;
    return *this;
  }
  IListIterator operator--(int) {
    IListIterator old = *this;
    node = node->prevNode;
    return old;
  }
  bool operator==(const IListIterator &rhs) const { return node == rhs.node; }
  bool operator!=(const IListIterator &rhs) const { return node != rhs.node; }
  IListNode<T> *getNodePtr() const { return node; }

private:
  IListNode<T> *node = nullptr;
};

/// Hooks of the list of `T` owned by an `Owner` (specialised per node type):
/// `added(Owner *, T *)`, `removed(Owner *, T *)`, `destroy(T *)`, and
/// `transferred(Owner *to, Owner *from, first, last)` after a splice.
template <typename T> struct IListTraits;

/// A doubly-linked intrusive list with O(1) insertion, removal and splicing
/// (plus one hook call per moved node when nodes change owner).
template <typename T, typename Owner> class IntrusiveList {
public:
  using iterator = IListIterator<T>;
  using const_iterator = IListIterator<T>;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using Traits = IListTraits<T>;

  explicit IntrusiveList(Owner *owner) : owner(owner) {
    sentinel.prevNode = sentinel.nextNode = &sentinel;
  }
  IntrusiveList(const IntrusiveList &) = delete;
  IntrusiveList &operator=(const IntrusiveList &) = delete;
  ~IntrusiveList() { clear(); }

  iterator begin() const { return iterator(sentinel.nextNode); }
  iterator end() const {
    return iterator(const_cast<IListNode<T> *>(&sentinel));
  }
  reverse_iterator rbegin() const { return reverse_iterator(end()); }
  reverse_iterator rend() const { return reverse_iterator(begin()); }
  bool empty() const { return sentinel.nextNode == &sentinel; }
  /// Number of nodes; linear.
  size_t size() const {
    size_t n = 0;
    for (IListNode<T> *p = sentinel.nextNode; p != &sentinel; p = p->nextNode)
      ++n;
    return n;
  }
  T &front() const { return *begin(); }
  T &back() const { return *std::prev(end()); }

  /// The node after / before `value` in this list, or null at the ends.
  T *getNext(T *value) const {
    IListNode<T> *n = static_cast<IListNode<T> *>(value)->nextNode;
    return n == &sentinel ? nullptr : static_cast<T *>(n);
  }
  T *getPrev(T *value) const {
    IListNode<T> *n = static_cast<IListNode<T> *>(value)->prevNode;
    return n == &sentinel ? nullptr : static_cast<T *>(n);
  }

  /// Links `value` (which must be in no list) before `pos`.
  iterator insert(iterator pos, T *value) {
    IListNode<T> *node = static_cast<IListNode<T> *>(value);
    IListNode<T> *next = pos.getNodePtr();
    IListNode<T> *prev = next->prevNode;
    node->prevNode = prev;
    node->nextNode = next;
    prev->nextNode = node;
    next->prevNode = node;
    Traits::added(owner, value);
    return iterator(node);
  }
  void push_back(T *value) { insert(end(), value); }
  void push_front(T *value) { insert(begin(), value); }

  /// Unlinks `value` without destroying it.
  T *remove(T *value) {
    unlink(static_cast<IListNode<T> *>(value));
    Traits::removed(owner, value);
    return value;
  }
  T *remove(iterator it) { return remove(&*it); }
  /// Unlinks and destroys the node at `it`; returns the next position.
  iterator erase(iterator it) {
    iterator next = std::next(it);
    Traits::destroy(remove(it));
    return next;
  }
  void erase(T *value) { erase(iterator(value)); }
  /// Destroys every node, front to back.
  void clear() {
    while (!empty())
      erase(begin());
  }

  /// Moves [first, last) of `other` before `pos`.
  void splice(iterator pos, IntrusiveList &other, iterator first,
              iterator last) {
    // Moving a run to where it already is changes nothing.
    if (first == last || pos == last || pos == first)
      return;
    IListNode<T> *firstNode = first.getNodePtr();
    IListNode<T> *lastIncl = last.getNodePtr()->prevNode;
    // Detach the run from `other`.
    firstNode->prevNode->nextNode = last.getNodePtr();
    last.getNodePtr()->prevNode = firstNode->prevNode;
    // Link it before `pos`.
    IListNode<T> *next = pos.getNodePtr();
    IListNode<T> *prev = next->prevNode;
    prev->nextNode = firstNode;
    firstNode->prevNode = prev;
    lastIncl->nextNode = next;
    next->prevNode = lastIncl;
    Traits::transferred(owner, other.owner, iterator(firstNode), pos);
  }
  void splice(iterator pos, IntrusiveList &other) {
    splice(pos, other, other.begin(), other.end());
  }
  void splice(iterator pos, IntrusiveList &other, iterator it) {
    splice(pos, other, it, std::next(it));
  }

  Owner *getOwner() const { return owner; }

private:
  static void unlink(IListNode<T> *node) {
    node->prevNode->nextNode = node->nextNode;
    node->nextNode->prevNode = node->prevNode;
    node->prevNode = node->nextNode = nullptr;
  }

  IListNode<T> sentinel;
  Owner *owner;
};
} // namespace detail

//===----------------------------------------------------------------------===//
// Operand, result and value ranges
//===----------------------------------------------------------------------===//

/// The operands of an op (or a slice of them), as values.
class OperandRange : public detail::IndexedRangeBase<OperandRange, Value> {
public:
  OperandRange() = default;
  OperandRange(OpOperand *base, size_t count) : base(base), count(count) {}

  size_t size() const { return count; }
  Value operator[](size_t i) const { return base[i].get(); }
  OperandRange slice(size_t start, size_t n) const {
    return OperandRange(base + start, n);
  }
  /// The types of the operands.
  TypeRange getTypes() const;
  /// The position of the first operand among its owner's operands.
  unsigned getBeginOperandIndex() const;
  /// The operand objects behind the range.
  MutableArrayRef<OpOperand> getOpOperands() const { return {base, count}; }

private:
  OpOperand *base = nullptr;
  size_t count = 0;
};

/// Results of an op (or a slice of them).
class ResultRange : public detail::IndexedRangeBase<ResultRange, OpResult> {
public:
  ResultRange() = default;
  ResultRange(Operation *owner, unsigned start, size_t count)
      : owner(owner), start(start), count(count) {}

  size_t size() const { return count; }
  OpResult operator[](size_t i) const;
  ResultRange slice(size_t s, size_t n) const {
    return ResultRange(owner, start + static_cast<unsigned>(s), n);
  }
  TypeRange getTypes() const;
  Operation *getOwner() const { return owner; }
  unsigned getBeginResultIndex() const { return start; }

  /// True when no result of the range has a use.
  bool use_empty() const;
  /// Moves the uses of each result to the value at the same position.
  void replaceAllUsesWith(ValueRange values) const;
  /// Every use of the results, result by result, each newest first.
  SmallVector<OpOperand *> getUses() const;
  /// The owners of all uses (an op may repeat), in `getUses()` order.
  SmallVector<Operation *> getUsers() const;

private:
  Operation *owner = nullptr;
  unsigned start = 0;
  size_t count = 0;
};

/// A view of values: an array of values or block arguments, operands, or
/// results. Does not own its elements.
class ValueRange : public detail::IndexedRangeBase<ValueRange, Value> {
public:
  ValueRange() = default;
  ValueRange(const Value &value) : base(&value), count(1), kind(kValues) {}
  ValueRange(ArrayRef<Value> values)
      : base(values.data()), count(values.size()), kind(kValues) {}
  ValueRange(std::initializer_list<Value> values)
      : ValueRange(ArrayRef<Value>(values)) {}
  ValueRange(ArrayRef<BlockArgument> args)
      : base(args.data()), count(args.size()), kind(kBlockArgs) {}
  ValueRange(MutableArrayRef<BlockArgument> args)
      : ValueRange(ArrayRef<BlockArgument>(args)) {}
  ValueRange(ArrayRef<OpResult> results)
      : base(results.data()), count(results.size()), kind(kOpResults) {}
  template <unsigned N>
  ValueRange(const SmallVector<Value, N> &values)
      : ValueRange(ArrayRef<Value>(values)) {}
  ValueRange(const SmallVectorImpl<Value> &values)
      : ValueRange(ArrayRef<Value>(values)) {}
  ValueRange(const std::vector<Value> &values)
      : ValueRange(ArrayRef<Value>(values)) {}
  /// Any contiguous container of results or block arguments.
  template <typename Container>
  requires requires(const Container &c) {
    { c.data() } -> std::convertible_to<const OpResult *>;
    c.size();
  }
  ValueRange(const Container &results)
      : ValueRange(ArrayRef<OpResult>(results.data(), results.size())) {}
  template <typename Container>
  requires requires(const Container &c) {
    { c.data() } -> std::convertible_to<const BlockArgument *>;
    c.size();
  }
  ValueRange(const Container &args)
      : ValueRange(ArrayRef<BlockArgument>(args.data(), args.size())) {}
  ValueRange(OperandRange operands)
      : base(operands.getOpOperands().data()), count(operands.size()),
        kind(kOperands) {}
  ValueRange(ResultRange results)
      : base(results.getOwner()), start(results.getBeginResultIndex()),
        count(results.size()), kind(kResults) {}

  size_t size() const { return count; }
  Value operator[](size_t i) const;
  ValueRange slice(size_t s, size_t n) const {
    ValueRange r = *this;
    r.count = n;
    switch (kind) {
    case kValues:
      r.base = static_cast<const Value *>(base) + s;
      break;
    case kBlockArgs:
      r.base = static_cast<const BlockArgument *>(base) + s;
      break;
    case kOpResults:
      r.base = static_cast<const OpResult *>(base) + s;
      break;
    case kOperands:
      r.base = static_cast<const OpOperand *>(base) + s;
      break;
    case kResults:
      r.start = start + static_cast<unsigned>(s);
      break;
    }
    return r;
  }
  TypeRange getTypes() const;

private:
  enum Kind : unsigned char {
    kValues,
    kBlockArgs,
    kOpResults,
    kOperands,
    kResults
  };
  const void *base = nullptr;
  unsigned start = 0;
  size_t count = 0;
  Kind kind = kValues;
};

//===----------------------------------------------------------------------===//
// TypeRange
//===----------------------------------------------------------------------===//

/// A view of types: an array of types, or the types of a value range.
class TypeRange : public detail::IndexedRangeBase<TypeRange, Type> {
public:
  TypeRange() = default;
  TypeRange(const Type &type) : types(&type), count(1) {}
  TypeRange(ArrayRef<Type> types) : types(types.data()), count(types.size()) {}
  TypeRange(std::initializer_list<Type> types)
      : TypeRange(ArrayRef<Type>(types)) {}
  template <unsigned N>
  TypeRange(const SmallVector<Type, N> &types)
      : TypeRange(ArrayRef<Type>(types)) {}
  TypeRange(const SmallVectorImpl<Type> &types)
      : TypeRange(ArrayRef<Type>(types)) {}
  TypeRange(const std::vector<Type> &types)
      : TypeRange(ArrayRef<Type>(types)) {}
  /// An array of a type class (same layout as `Type`).
  template <typename T>
  requires(std::is_base_of_v<Type, T> && !std::is_same_v<T, Type> &&
           sizeof(T) == sizeof(Type)) TypeRange(ArrayRef<T> types)
      : types(reinterpret_cast<const Type *>(types.data())),
        count(types.size()) {}
  explicit TypeRange(ValueRange values)
      : values(values), count(values.size()), ofValues(true) {}
  explicit TypeRange(OperandRange values) : TypeRange(ValueRange(values)) {}
  explicit TypeRange(ResultRange values) : TypeRange(ValueRange(values)) {}

  size_t size() const { return count; }
  Type operator[](size_t i) const {
    return ofValues ? values[i].getType() : types[i];
  }
  TypeRange slice(size_t s, size_t n) const {
    TypeRange r = *this;
    r.count = n;
    if (ofValues)
      r.values = values.slice(s, n);
    else
      r.types = types + s;
    return r;
  }

  friend bool operator==(const TypeRange &a, const TypeRange &b) {
    if (a.size() != b.size())
      return false;
    for (size_t i = 0, e = a.size(); i != e; ++i)
      if (a[i] != b[i])
        return false;
    return true;
  }
  friend bool operator!=(const TypeRange &a, const TypeRange &b) {
    return !(a == b);
  }

private:
  const Type *types = nullptr;
  ValueRange values;
  size_t count = 0;
  bool ofValues = false;
};

inline TypeRange OperandRange::getTypes() const {
  return TypeRange(ValueRange(*this));
}
inline TypeRange ResultRange::getTypes() const {
  return TypeRange(ValueRange(*this));
}
inline TypeRange ValueRange::getTypes() const { return TypeRange(*this); }

//===----------------------------------------------------------------------===//
// BlockRange
//===----------------------------------------------------------------------===//

/// A view of blocks: an array of block pointers, or an op's successors.
class BlockRange : public detail::IndexedRangeBase<BlockRange, Block *> {
public:
  BlockRange() = default;
  BlockRange(ArrayRef<Block *> blocks)
      : base(blocks.data()), count(blocks.size()) {}
  BlockRange(std::initializer_list<Block *> blocks)
      : BlockRange(ArrayRef<Block *>(blocks)) {}
  template <unsigned N>
  BlockRange(const SmallVector<Block *, N> &blocks)
      : BlockRange(ArrayRef<Block *>(blocks)) {}
  BlockRange(const SmallVectorImpl<Block *> &blocks)
      : BlockRange(ArrayRef<Block *>(blocks)) {}
  BlockRange(MutableArrayRef<BlockOperand> successors);

  size_t size() const { return count; }
  Block *operator[](size_t i) const;
  BlockRange slice(size_t s, size_t n) const {
    BlockRange r = *this;
    r.count = n;
    r.base =
        ofOperands
            ? static_cast<const void *>(static_cast<const char *>(base) +
                                        s * operandSize())
            : static_cast<const void *>(static_cast<Block *const *>(base) + s);
    return r;
  }

private:
  static size_t operandSize();
  const void *base = nullptr;
  size_t count = 0;
  bool ofOperands = false;
};

//===----------------------------------------------------------------------===//
// NamedAttrList
//===----------------------------------------------------------------------===//

/// A mutable list of named attributes, kept in insertion order with unique
/// names; turned into a DictionaryAttr (sorted by name) when an op is built.
class NamedAttrList {
public:
  using iterator = SmallVectorImpl<NamedAttribute>::iterator;
  using const_iterator = SmallVectorImpl<NamedAttribute>::const_iterator;

  NamedAttrList() = default;
  NamedAttrList(ArrayRef<NamedAttribute> attributes);
  NamedAttrList(DictionaryAttr dictionary);
  NamedAttrList(std::initializer_list<NamedAttribute> attributes)
      : NamedAttrList(ArrayRef<NamedAttribute>(attributes)) {}

  /// Adds an attribute; an existing attribute of the same name is replaced
  /// in place.
  void append(StringRef name, Attribute value);
  void append(StringAttr name, Attribute value);
  void append(NamedAttribute attr);
  template <typename RangeT> void append(const RangeT &attrs) {
    for (const NamedAttribute &attr : attrs)
      append(attr);
  }
  /// Same as `append`, returning the previous value (or null).
  Attribute set(StringRef name, Attribute value);
  Attribute set(StringAttr name, Attribute value);
  /// Removes `name`, returning its value (or null).
  Attribute erase(StringRef name);
  /// Replaces the whole list.
  void assign(ArrayRef<NamedAttribute> attributes);
  void clear() { attrs.clear(); }

  /// The value of `name`, or null.
  Attribute get(StringRef name) const;
  std::optional<NamedAttribute> getNamed(StringRef name) const;
  bool contains(StringRef name) const { return bool(get(name)); }

  size_t size() const { return attrs.size(); }
  bool empty() const { return attrs.empty(); }
  iterator begin() { return attrs.begin(); }
  iterator end() { return attrs.end(); }
  const_iterator begin() const { return attrs.begin(); }
  const_iterator end() const { return attrs.end(); }
  ArrayRef<NamedAttribute> getAttrs() const { return attrs; }
  operator ArrayRef<NamedAttribute>() const { return attrs; }

  /// The list as a dictionary (sorted by name).
  DictionaryAttr getDictionary(NorvContext *context) const;

private:
  SmallVector<NamedAttribute, 4> attrs;
};

//===----------------------------------------------------------------------===//
// OperationState
//===----------------------------------------------------------------------===//

/// Everything needed to create an op. Regions added here are moved into the
/// op by `Operation::create`.
struct OperationState {
  Location location;
  OperationName name;
  SmallVector<Value, 4> operands;
  SmallVector<Type, 4> types;
  NamedAttrList attributes;
  SmallVector<Block *, 1> successors;
  SmallVector<std::unique_ptr<Region>, 1> regions;

  OperationState(Location location, StringRef name);
  OperationState(Location location, OperationName name);
  OperationState(Location location, OperationName name, ValueRange operands,
                 TypeRange types, ArrayRef<NamedAttribute> attributes = {},
                 BlockRange successors = {},
                 MutableArrayRef<std::unique_ptr<Region>> regions = {});
  OperationState(OperationState &&) noexcept;
  OperationState &operator=(OperationState &&) noexcept;
  ~OperationState();

  NorvContext *getContext() const { return location.getContext(); }

  void addOperands(ValueRange newOperands) {
    operands.append(newOperands.begin(), newOperands.end());
  }
  void addTypes(TypeRange newTypes) {
    types.append(newTypes.begin(), newTypes.end());
  }
  void addAttribute(StringRef attrName, Attribute attr) {
    attributes.append(attrName, attr);
  }
  void addAttribute(StringAttr attrName, Attribute attr) {
    attributes.append(attrName, attr);
  }
  void addAttributes(ArrayRef<NamedAttribute> newAttributes) {
    attributes.append(newAttributes);
  }
  void addSuccessors(Block *successor) { successors.push_back(successor); }
  void addSuccessors(BlockRange newSuccessors) {
    successors.append(newSuccessors.begin(), newSuccessors.end());
  }
  /// Adds an empty region and returns it.
  Region *addRegion();
  /// Adds `region`, taking ownership.
  void addRegion(std::unique_ptr<Region> &&region);
  /// Adds `n` empty regions.
  void addRegions(unsigned n) {
    for (unsigned i = 0; i < n; ++i)
      addRegion();
  }
};

} // namespace norv
