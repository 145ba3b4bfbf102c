//===- UniquingTable.h - Flat hash set of uniqued storages ------*- C++ -*-===//
//
// The table behind every uniquer of the context (types, attributes, affine
// expressions and maps). Private to the IR library.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace norv {
namespace detail {

/// A set of uniqued storages keyed by their hash: a flat open-addressing
/// table of (hash, storage) with linear probing and power-of-two growth.
/// Probing compares the stored hash before it calls the key equality, so a
/// lookup mostly touches one cache line of the table and the one storage
/// that matches. Grows at a load of 7/8. Not synchronised: the owner guards
/// it with its mutex.
class UniquingTable {
public:
  UniquingTable() = default;
  UniquingTable(const UniquingTable &) = delete;
  UniquingTable &operator=(const UniquingTable &) = delete;

  /// The storage with hash `hash` for which `isEqual(storage)` holds, or
  /// null.
  template <typename IsEqual>
  void *find(std::uint64_t hash, const IsEqual &isEqual) const {
    if (!entries)
      return nullptr;
    for (std::size_t i = indexOf(hash);; i = (i + 1) & mask) {
      const Entry &entry = entries[i];
      if (!entry.storage)
        return nullptr;
      if (entry.hash == hash && isEqual(entry.storage))
        return entry.storage;
    }
  }

  /// Adds `storage` (not null) under `hash`; the caller has checked with
  /// `find` that no equal storage is present.
  void insert(std::uint64_t hash, void *storage) {
    if ((count + 1) * 8 > capacity() * 7)
      grow();
    place(hash, storage);
    ++count;
  }

  std::size_t size() const { return count; }

private:
  struct Entry {
    std::uint64_t hash;
    void *storage; // null marks a free entry
  };

  std::size_t capacity() const { return entries ? mask + 1 : 0; }

  /// The home entry of `hash`. The hash is multiplied once more and its top
  /// bits taken, so that keys whose hash is weak in the low bits still
  /// spread over the table.
  std::size_t indexOf(std::uint64_t hash) const {
    return static_cast<std::size_t>((hash * 0x9e3779b97f4a7c15ULL) >> shift);
  }

  void place(std::uint64_t hash, void *storage) {
    std::size_t i = indexOf(hash);
    while (entries[i].storage)
      i = (i + 1) & mask;
    entries[i] = Entry{hash, storage};
  }

  /// Doubles the table (16 entries at first) and re-places every entry by
  /// its stored hash.
  void grow();

  struct FreeEntries {
    void operator()(Entry *entries) const;
  };
  using EntryArray = std::unique_ptr<Entry[], FreeEntries>;
  /// A zeroed array of `n` entries. Arrays of several megabytes ask for
  /// huge pages, since their probes go everywhere.
  static EntryArray allocateEntries(std::size_t n);

  EntryArray entries;
  std::size_t mask = 0;
  unsigned shift = 64;
  std::size_t count = 0;
};

} // namespace detail
} // namespace norv
