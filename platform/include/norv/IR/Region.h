//===- Region.h - Regions of an op ------------------------------*- C++ -*-===//
//
// A Region is an ordered list of blocks owned by an op (or, while an op is
// being built, by an OperationState). Its first block is the entry block,
// whose arguments are the region's arguments.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Block.h>
#include <norv/Support/Wexo.h>

namespace norv {

class IRMapping;

namespace detail {
template <> struct IListTraits<Block> {
  static void added(Region *region, Block *block);
  static void removed(Region *region, Block *block);
  static void destroy(Block *block);
  static void transferred(Region *to, Region *from, IListIterator<Block> first,
                          IListIterator<Block> last);
};
} // namespace detail

class Region {
public:
  using BlockListType = detail::IntrusiveList<Block, Region>;
  using iterator = BlockListType::iterator;
  using reverse_iterator = BlockListType::reverse_iterator;

  /// A region owned by no op.
  Region();
  /// A region of `container`.
  explicit Region(Operation *container);
  /// Destroys the blocks (after dropping all references inside them).
  ~Region();
  Region(const Region &) = delete;
  Region &operator=(const Region &) = delete;

  /// The context of the owning op; null for an unowned region.
  NorvContext *getContext();
  /// The op owning the region, or null.
  Operation *getParentOp() const { return container; }
  /// The region that holds the owning op, or null.
  Region *getParentRegion();
  /// The position among the owner's regions.
  unsigned getRegionNumber();

  BlockListType &getBlocks() { return blocks; }
  iterator begin() { return blocks.begin(); }
  iterator end() { return blocks.end(); }
  reverse_iterator rbegin() { return blocks.rbegin(); }
  reverse_iterator rend() { return blocks.rend(); }
  bool empty() { return blocks.empty(); }
  Block &front() { return blocks.front(); }
  Block &back() { return blocks.back(); }
  void push_back(Block *block) { blocks.push_back(block); }
  void push_front(Block *block) { blocks.push_front(block); }
  /// Appends a new empty block and returns it.
  Block &emplaceBlock();
  bool hasOneBlock() { return !empty() && std::next(begin()) == end(); }
  /// Number of blocks; linear.
  size_t getNumBlocks() { return blocks.size(); }

  /// The entry block's arguments (empty when the region has no block).
  Block::BlockArgListType getArguments();
  TypeRange getArgumentTypes();
  BlockArgument getArgument(unsigned i) { return getArguments()[i]; }
  unsigned getNumArguments() {
    return static_cast<unsigned>(getArguments().size());
  }

  /// True when `other` is this region or nested in it.
  bool isAncestor(Region *other);
  bool isProperAncestor(Region *other) {
    return this != other && isAncestor(other);
  }
  /// The op of this region that is `op` or an ancestor of it, or null.
  Operation *findAncestorOpInRegion(Operation &op);
  /// The block of this region that is `block` or holds it, or null.
  Block *findAncestorBlockInRegion(Block &block);

  /// Destroys this region's blocks and moves all blocks of `other` here.
  void takeBody(Region &other);
  /// Drops all operand uses of the ops in the region (recursively).
  void dropAllReferences();

  /// Clones the blocks of this region into `dest` before `destPos` (at the
  /// end by default), mapping blocks, arguments and results in `mapper`.
  /// Arguments already mapped are not recreated: their uses map to the
  /// mapped value.
  void cloneInto(Region *dest, IRMapping &mapper);
  void cloneInto(Region *dest, iterator destPos, IRMapping &mapper);

  /// Walks the ops nested in the region; see `Operation::walk`.
  template <WalkOrder Order = WalkOrder::PostOrder, typename FnT>
  auto walk(FnT &&callback) {
    return detail::walk<Order>(this, std::forward<FnT>(callback));
  }

  /// The ops of class `OpT` in all blocks of the region.
  template <typename OpT> SmallVector<OpT> getOps() {
    SmallVector<OpT> result;
    for (Block &block : *this)
      for (OpT op : block.getOps<OpT>())
        result.push_back(op);
    return result;
  }

private:
  friend struct detail::IListTraits<Block>;
  BlockListType blocks;
  Operation *container = nullptr;
};

} // namespace norv
