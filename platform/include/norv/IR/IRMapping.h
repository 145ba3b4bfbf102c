//===- IRMapping.h - Correspondence of old and new IR entities -----------===//
//
// An IRMapping records which value, block or operation stands for which while
// IR is cloned or rewritten: cloning an op maps each old result to its new
// result, cloning a region maps each old block to its copy, and callers may
// seed the mapping (a block argument mapped to an existing value is not
// recreated). Mapping a key a second time replaces the first entry.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Value.h>
#include <norv/Support/Wexo.h>

#include <wexo/DenseMap.h>

#include <cassert>
#include <iterator>

namespace norv {

class Block;
class Operation;

class IRMapping {
public:
  /// Maps `from` to `to`; a previous entry for `from` is overwritten.
  void map(Value from, Value to) { valueMap[from] = to; }
  void map(Block *from, Block *to) { blockMap[from] = to; }
  void map(Operation *from, Operation *to) { operationMap[from] = to; }

  /// Maps each element of `from` to the element of `to` at the same position.
  /// Both ranges must have the same length.
  template <typename FromRange, typename ToRange>
  requires requires(FromRange &&from, ToRange &&to) {
    std::begin(from);
    std::begin(to);
  }
  void map(FromRange &&from, ToRange &&to) {
    auto toIt = std::begin(to);
    for (auto fromIt = std::begin(from), fromEnd = std::end(from);
         fromIt != fromEnd; ++fromIt, ++toIt)
      map(*fromIt, *toIt);
    assert(toIt == std::end(to) && "mapping ranges of different lengths");
  }

  /// Returns true if `from` has an entry.
  bool contains(Value from) const { return valueMap.count(from) != 0; }
  bool contains(Block *from) const { return blockMap.count(from) != 0; }
  bool contains(Operation *from) const { return operationMap.count(from) != 0; }

  /// Returns the entry of `from`, or a null value/pointer when there is none.
  Value lookupOrNull(Value from) const { return valueMap.lookup(from); }
  Block *lookupOrNull(Block *from) const { return blockMap.lookup(from); }
  Operation *lookupOrNull(Operation *from) const {
    return operationMap.lookup(from);
  }

  /// Returns the entry of `from`, or `from` itself when there is none.
  Value lookupOrDefault(Value from) const {
    Value to = lookupOrNull(from);
    return to ? to : from;
  }
  Block *lookupOrDefault(Block *from) const {
    Block *to = lookupOrNull(from);
    return to ? to : from;
  }
  Operation *lookupOrDefault(Operation *from) const {
    Operation *to = lookupOrNull(from);
    return to ? to : from;
  }

  /// Returns the entry of `from`, which must exist.
  template <typename T> T lookup(T from) const {
    auto to = lookupOrNull(from);
    assert(to && "expected the key to be mapped");
    return to;
  }

  /// Removes the entry of `from`, if any.
  void erase(Value from) { valueMap.erase(from); }
  void erase(Block *from) { blockMap.erase(from); }
  void erase(Operation *from) { operationMap.erase(from); }

  /// Removes every entry.
  void clear() {
    valueMap.clear();
    blockMap.clear();
    operationMap.clear();
  }

  /// Direct access to the tables (iteration order is unspecified).
  const wexo::DenseMap<Value, Value> &getValueMap() const { return valueMap; }
  const wexo::DenseMap<Block *, Block *> &getBlockMap() const {
    return blockMap;
  }
  const wexo::DenseMap<Operation *, Operation *> &getOperationMap() const {
    return operationMap;
  }

private:
  wexo::DenseMap<Value, Value> valueMap;
  wexo::DenseMap<Block *, Block *> blockMap;
  wexo::DenseMap<Operation *, Operation *> operationMap;
};

} // namespace norv
