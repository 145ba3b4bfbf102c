//===- NorvContextImpl.h - Private state of the context ---------*- C++ -*-===//
//
// The state behind NorvContext: registry, loaded dialects, the table of op
// names, and context-owned singletons (with a lock-free lookup of the ones
// already made), plus the flat hash table that the uniquing families (types,
// attributes, affine objects) keep their storages in. Only the IR core's
// sources see it.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/OperationName.h>

#include <wexo/DenseMap.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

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

struct NorvContextImpl {
  DialectRegistry registry;
  std::map<std::string, std::unique_ptr<Dialect>, std::less<>> loadedDialects;
  /// Dialects whose constructor or extensions are running, innermost last.
  std::vector<std::string> loadingDialects;
  /// (dialect, extension function) pairs that have run.
  std::set<std::pair<Dialect *, void (*)()>> appliedExtensions;
  bool allowUnregistered = false;

  /// Op-name records; looked up by name (all) and by TypeID (registered).
  std::shared_mutex opNameMutex;
  std::vector<std::unique_ptr<OperationNameImpl>> opNameStorage;
  wexo::DenseMap<StringRef, OperationNameImpl *> opNamesByName;
  wexo::DenseMap<wexo::TypeID, OperationNameImpl *> opNamesByTypeID;

  /// Context-owned singletons, in creation order (a deque, so that the
  /// cache below may point into it).
  struct Slot {
    wexo::TypeID id;
    void *object;
    void (*destroy)(void *);
  };
  std::mutex slotMutex;
  std::deque<Slot> slots;
  wexo::DenseMap<wexo::TypeID, void *> slotIndex;
  /// A lock-free index of the first singletons made: an insert-only open-
  /// addressing table of pointers into `slots`, written under `slotMutex`
  /// and read without it. Singletons past its capacity are found through
  /// `slotIndex` under the mutex.
  static constexpr std::size_t kSlotCacheSize = 64;
  std::atomic<const Slot *> slotCache[kSlotCacheSize] = {};

  std::mutex uniquingMutex;
};

} // namespace detail
} // namespace norv
