//===- Block.h - Basic blocks of a region -----------------------*- C++ -*-===//
//
// A Block holds a list of arguments (values defined on entry) and an
// intrusive list of ops; it sits in a Region. Ops know their position by a
// cached order number, so `Operation::isBeforeInBlock` is amortised O(1): the
// numbers are recomputed lazily after an insertion that found no free number
// between its neighbours. Successor edges of terminators are BlockOperands,
// kept in the target block's use list.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/OperationSupport.h>
#include <norv/IR/Value.h>
#include <norv/IR/Visitors.h>
#include <norv/Support/Wexo.h>

#include <wexo/FunctionRef.h>

#include <vector>

namespace norv {

class Block;
class IRMapping;
class Operation;
class Region;

/// The use of a block as a successor of a terminator.
class BlockOperand {
public:
  BlockOperand(Operation *owner, Block *block) : owner(owner) { set(block); }
  ~BlockOperand() { set(nullptr); }
  BlockOperand(const BlockOperand &) = delete;
  BlockOperand &operator=(const BlockOperand &) = delete;

  Block *get() const { return block; }
  void set(Block *newBlock);
  Operation *getOwner() const { return owner; }
  unsigned getOperandNumber() const;
  BlockOperand *getNextOperandUsingThisBlock() const { return nextUse; }

private:
  Block *block = nullptr;
  BlockOperand *nextUse = nullptr;
  BlockOperand *prevUse = nullptr;
  Operation *owner;
};

namespace detail {
template <> struct IListTraits<Operation> {
  static void added(Block *block, Operation *op);
  static void removed(Block *block, Operation *op);
  static void destroy(Operation *op);
  static void transferred(Block *to, Block *from,
                          IListIterator<Operation> first,
                          IListIterator<Operation> last);
};
} // namespace detail

/// Iterator over the ops of a block that are of class `OpT`; yields `OpT`.
template <typename OpT> class OpIterator {
public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = OpT;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = OpT;

  OpIterator(detail::IListIterator<Operation> it,
             detail::IListIterator<Operation> end)
      : it(it), end(end) {
    skip();
  }
  OpT operator*() const { return wexo::cast<OpT>(&*it); }
  OpIterator &operator++() {
    ++it;
    skip();
    return *this;
  }
  bool operator==(const OpIterator &rhs) const { return it == rhs.it; }
  bool operator!=(const OpIterator &rhs) const { return it != rhs.it; }

private:
  void skip() {
    while (it != end && !wexo::isa<OpT>(&*it))
      ++it;
  }
  detail::IListIterator<Operation> it, end;
};

class Block : public detail::IListNode<Block> {
public:
  using OpListType = detail::IntrusiveList<Operation, Block>;
  using iterator = OpListType::iterator;
  using reverse_iterator = OpListType::reverse_iterator;
  using BlockArgListType = MutableArrayRef<BlockArgument>;
  using args_iterator = BlockArgListType::iterator;

  Block();
  /// Destroys the ops (after dropping their references) and the arguments.
  ~Block();
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;

  /// The region holding the block, or null.
  Region *getParent() const { return parent; }
  /// The op whose region holds the block, or null.
  Operation *getParentOp() const;
  /// True when this is the first block of its region.
  bool isEntryBlock();

  /// Inserts this (unlinked) block before / after `block` in its region.
  void insertBefore(Block *block);
  void insertAfter(Block *block);
  /// Moves this block before `block` (possibly into another region).
  void moveBefore(Block *block);
  /// Unlinks this block from its region and destroys it.
  void erase();

  //===--------------------------------------------------------------------===//
  // Arguments
  //===--------------------------------------------------------------------===//

  BlockArgListType getArguments() { return arguments; }
  /// The types of the arguments.
  TypeRange getArgumentTypes() { return TypeRange(ValueRange(getArguments())); }
  unsigned getNumArguments() const {
    return static_cast<unsigned>(arguments.size());
  }
  BlockArgument getArgument(unsigned i) const { return arguments[i]; }
  bool args_empty() const { return arguments.empty(); }
  args_iterator args_begin() { return getArguments().begin(); }
  args_iterator args_end() { return getArguments().end(); }

  /// Appends an argument.
  BlockArgument addArgument(Type type, Location loc);
  /// Appends one argument per type, with the location at the same position.
  void addArguments(TypeRange types, ArrayRef<Location> locs);
  /// Inserts an argument at `index`; later arguments shift up.
  BlockArgument insertArgument(unsigned index, Type type, Location loc);
  /// Erases the argument at `index`, which must have no uses.
  void eraseArgument(unsigned index);
  /// Erases `num` arguments from `start`; they must have no uses.
  void eraseArguments(unsigned start, unsigned num);
  /// Erases the arguments for which `shouldErase` holds.
  void eraseArguments(wexo::function_ref<bool(BlockArgument)> shouldErase);

  //===--------------------------------------------------------------------===//
  // Ops
  //===--------------------------------------------------------------------===//

  OpListType &getOperations() { return operations; }
  iterator begin() { return operations.begin(); }
  iterator end() { return operations.end(); }
  reverse_iterator rbegin() { return operations.rbegin(); }
  reverse_iterator rend() { return operations.rend(); }
  bool empty() { return operations.empty(); }
  Operation &front();
  Operation &back();
  void push_back(Operation *op);
  void push_front(Operation *op);

  /// The last op when it is (or, unregistered, might be) a terminator;
  /// null otherwise.
  Operation *getTerminator();
  /// True when the block ends in an op that is or might be a terminator.
  bool mightHaveTerminator();
  /// The ops without the terminator.
  IRIteratorRange<iterator> without_terminator();

  /// The ops of class `OpT`, in order.
  template <typename OpT> IRIteratorRange<OpIterator<OpT>> getOps() {
    return {OpIterator<OpT>(begin(), end()), OpIterator<OpT>(end(), end())};
  }
  template <typename OpT> IRIteratorRange<OpIterator<OpT>> ops() {
    return getOps<OpT>();
  }

  /// The op of this block that is `op` or an ancestor of it; null when `op`
  /// is not nested in this block.
  Operation *findAncestorOpInBlock(Operation &op);

  /// Drops all operand uses of the ops in this block (recursively).
  void dropAllReferences();
  /// Drops all uses of the values defined in this block (arguments and
  /// results, recursively).
  void dropAllDefinedValueUses();

  /// Splits the block before `splitBefore`: the ops from there on move to a
  /// new block inserted after this one, which is returned.
  Block *splitBlock(iterator splitBefore);
  Block *splitBlock(Operation *splitBeforeOp);

  //===--------------------------------------------------------------------===//
  // Op order
  //===--------------------------------------------------------------------===//

  /// True when the cached order numbers of the ops are valid.
  bool isOpOrderValid() const { return validOpOrder; }
  void invalidateOpOrder() { validOpOrder = false; }
  /// Renumbers the ops when the cache is invalid.
  void recomputeOpOrder();

  //===--------------------------------------------------------------------===//
  // Predecessors and successors
  //===--------------------------------------------------------------------===//

  /// Terminators that branch to this block (one entry per edge), newest
  /// edge first.
  SmallVector<Block *> getPredecessors();
  bool hasNoPredecessors() const { return firstUse == nullptr; }
  /// The only predecessor block, or null.
  Block *getSinglePredecessor();
  /// The successors of the block's terminator.
  SmallVector<Block *> getSuccessors();
  BlockOperand *getFirstUse() const { return firstUse; }

  //===--------------------------------------------------------------------===//
  // Walks
  //===--------------------------------------------------------------------===//

  /// Walks the ops of the block and everything nested in them; see
  /// `Operation::walk`.
  template <WalkOrder Order = WalkOrder::PostOrder, typename FnT>
  auto walk(FnT &&callback) {
    return detail::walkBlockOps<Order>(this, std::forward<FnT>(callback));
  }

private:
  friend class BlockOperand;
  friend struct detail::IListTraits<Operation>;
  friend struct detail::IListTraits<Block>;
  friend class Region;

  void renumberArguments(unsigned from);

  Region *parent = nullptr;
  OpListType operations;
  std::vector<BlockArgument> arguments;
  BlockOperand *firstUse = nullptr;
  bool validOpOrder = true;
};

} // namespace norv
