//===- NameTable.h - Flat map from names in the text to entries -*- C++ -*-===//
//
// The parser's scopes map names spelled in the text (views into it) to
// what they name. A document may define hundreds of thousands of names in
// one scope, so the table is flat: the entries sit densely in one vector,
// and an open-addressing index of (hash tag, entry number) pairs with
// linear probing finds them. A lookup reads one index entry, compares the
// tag, and only then the entry and its name, instead of chasing a chain of
// separately allocated nodes. Names leave in the reverse order they came,
// as scopes end. Private to the IR library.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/Hashing.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace norv {
namespace detail {

template <typename T> class NameTable {
public:
  /// The entry of `name`, or null.
  T *find(std::string_view name) {
    if (index.empty())
      return nullptr;
    std::uint64_t hash = hashName(name);
    for (std::size_t i = home(hash);; i = (i + 1) & mask()) {
      Slot slot = index[i];
      if (slot.entry == 0)
        return nullptr;
      if (slot.tag != tagOf(hash))
        continue;
      Entry &entry = entries[slot.entry - 1];
      if (entry.name == name)
        return &entry.value;
    }
  }
  bool contains(std::string_view name) { return find(name) != nullptr; }

  /// The entry of `name`, default-made when there is none.
  T &operator[](std::string_view name) {
    if (T *existing = find(name))
      return *existing;
    if ((entries.size() + 1) * 2 > index.size())
      grow();
    std::uint64_t hash = hashName(name);
    entries.push_back(Entry{name, hash, T()});
    place(hash, static_cast<std::uint32_t>(entries.size()));
    return entries.back().value;
  }

  /// Removes the entries made last, down to `count` of them (the names
  /// of a region leave together when it ends). Entries are placed in the
  /// order they were made, at insertion and when the index grows, so the
  /// probe run from any entry's home to its slot holds only older entries:
  /// freeing the slot of the newest entry cuts no other entry's run.
  void truncate(std::size_t count) {
    while (entries.size() > count) {
      auto number = static_cast<std::uint32_t>(entries.size());
      std::size_t i = home(entries.back().hash);
      while (index[i].entry != number)
        i = (i + 1) & mask();
      index[i] = Slot{0, 0};
      entries.pop_back();
    }
  }

  std::size_t size() const { return entries.size(); }

private:
  struct Entry {
    std::string_view name;
    std::uint64_t hash;
    T value;
  };
  /// `entry` is the entry's number plus one; 0 marks a free slot.
  struct Slot {
    std::uint32_t tag;
    std::uint32_t entry;
  };

  static std::uint64_t hashName(std::string_view name) {
    return wexo::hash_value(name);
  }
  static std::uint32_t tagOf(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash);
  }
  std::size_t mask() const { return index.size() - 1; }
  std::size_t home(std::uint64_t hash) const {
    return static_cast<std::size_t>(hash >> 32) & mask();
  }

  void place(std::uint64_t hash, std::uint32_t entry) {
    std::size_t i = home(hash);
    while (index[i].entry != 0)
      i = (i + 1) & mask();
    index[i] = Slot{tagOf(hash), entry};
  }

  /// Doubles the index (16 slots at first) and re-places every entry.
  void grow() {
    std::size_t size = index.empty() ? 16 : index.size() * 2;
    index.assign(size, Slot{0, 0});
    for (std::size_t e = 0; e < entries.size(); ++e)
      place(entries[e].hash, static_cast<std::uint32_t>(e + 1));
  }

  std::vector<Entry> entries;
  std::vector<Slot> index;
};

} // namespace detail
} // namespace norv
