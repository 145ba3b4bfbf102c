//===- DenseMap.h - An open-addressing hash map --------------------------===//
//
// `DenseMap<K, V>` stores key/value pairs in one array of buckets with
// quadratic probing; `DenseMapInfo<K>` supplies the hash, the equality and
// the two reserved keys that mark empty and erased buckets. Lookups of
// pointer keys are a hash, a mask and a compare. Iteration order depends on
// the hashes and is unspecified: never let it decide an output order.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/DenseMapInfo.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

namespace wexo {

namespace detail {
/// The bucket of a map: a key, and a value that exists only while the key
/// is a real one (the map constructs and destroys the two separately).
template <typename K, typename V> struct DenseMapPair : public std::pair<K, V> {
  using std::pair<K, V>::pair;
  K &getFirst() { return this->first; }
  const K &getFirst() const { return this->first; }
  V &getSecond() { return this->second; }
  const V &getSecond() const { return this->second; }
};

/// The value type of a set; sets store no values at all.
struct DenseSetEmpty {};

/// The bucket of a set: only a key.
template <typename K> struct DenseSetPair {
  K key;
  K &getFirst() { return key; }
  const K &getFirst() const { return key; }
};

/// Storage of bucket arrays, shared by every instantiation.
void *allocateBuckets(std::size_t bytes, std::size_t align);
void deallocateBuckets(void *ptr, std::size_t bytes, std::size_t align);
/// The bucket count (a power of two, or 0) that holds `numEntries` without
/// growing.
unsigned bucketsForEntries(unsigned numEntries);
/// The bucket count to grow to when at least `atLeast` are needed.
unsigned nextBucketCount(unsigned atLeast);

/// An iterator over the live buckets of a table.
template <typename KeyT, typename KeyInfoT, typename BucketT, bool IsConst>
class DenseMapIterator {
  friend class DenseMapIterator<KeyT, KeyInfoT, BucketT, !IsConst>;

public:
  using difference_type = std::ptrdiff_t;
  using value_type = std::conditional_t<IsConst, const BucketT, BucketT>;
  using pointer = value_type *;
  using reference = value_type &;
  using iterator_category = std::forward_iterator_tag;

  DenseMapIterator() = default;
  DenseMapIterator(pointer pos, pointer end, bool skip) : ptr(pos), end(end) {
    if (skip)
      skipEmpty();
  }
  /// Non-const to const conversion.
  template <bool WasConst, typename = std::enable_if_t<IsConst && !WasConst>>
  DenseMapIterator(
      const DenseMapIterator<KeyT, KeyInfoT, BucketT, WasConst> &other)
      : ptr(other.ptr), end(other.end) {}

  reference operator*() const { return *ptr; }
  pointer operator->() const { return ptr; }
  DenseMapIterator &operator++() {
    ++ptr;
    skipEmpty();
    return *this;
  }
  DenseMapIterator operator++(int) {
    DenseMapIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const DenseMapIterator &a, const DenseMapIterator &b) {
    return a.ptr == b.ptr;
  }
  friend bool operator!=(const DenseMapIterator &a, const DenseMapIterator &b) {
    return a.ptr != b.ptr;
  }

  /// The bucket this iterator is at.
  pointer getBucket() const { return ptr; }

private:
  void skipEmpty() {
    const KeyT emptyKey = KeyInfoT::getEmptyKey();
    const KeyT tombKey = KeyInfoT::getTombstoneKey();
    while (ptr != end && (KeyInfoT::isEqual(ptr->getFirst(), emptyKey) ||
                          KeyInfoT::isEqual(ptr->getFirst(), tombKey)))
      ++ptr;
  }

  pointer ptr = nullptr;
  pointer end = nullptr;
};
} // namespace detail

template <typename KeyT, typename ValueT,
          typename KeyInfoT = DenseMapInfo<KeyT>,
          typename BucketT = detail::DenseMapPair<KeyT, ValueT>>
class DenseMap {
  static constexpr bool kHasValue =
      !std::is_same_v<ValueT, detail::DenseSetEmpty>;

public:
  using key_type = KeyT;
  using mapped_type = ValueT;
  using value_type = BucketT;
  using size_type = unsigned;
  using iterator = detail::DenseMapIterator<KeyT, KeyInfoT, BucketT, false>;
  using const_iterator =
      detail::DenseMapIterator<KeyT, KeyInfoT, BucketT, true>;

  /// An empty map with room for `initialReserve` entries.
  explicit DenseMap(unsigned initialReserve = 0) { init(initialReserve); }
  DenseMap(const DenseMap &other) { copyFrom(other); }
  DenseMap(DenseMap &&other) noexcept { swap(other); }
  template <typename It> DenseMap(It first, It last) {
    init(static_cast<unsigned>(std::distance(first, last)));
    insert(first, last);
  }
  DenseMap(std::initializer_list<std::pair<KeyT, ValueT>> values) {
    init(static_cast<unsigned>(values.size()));
    insert(values.begin(), values.end());
  }
  ~DenseMap() {
    destroyAll();
    freeBuckets();
  }

  DenseMap &operator=(const DenseMap &other) {
    if (this != &other) {
      destroyAll();
      freeBuckets();
      copyFrom(other);
    }
    return *this;
  }
  DenseMap &operator=(DenseMap &&other) noexcept {
    if (this != &other) {
      destroyAll();
      freeBuckets();
      init(0);
      swap(other);
    }
    return *this;
  }
  void swap(DenseMap &other) noexcept {
    std::swap(buckets, other.buckets);
    std::swap(numEntries, other.numEntries);
    std::swap(numTombstones, other.numTombstones);
    std::swap(numBuckets, other.numBuckets);
  }

  iterator begin() { return makeIterator(buckets, /*skip=*/true); }
  iterator end() { return makeIterator(buckets + numBuckets, false); }
  const_iterator begin() const {
    return makeConstIterator(buckets, /*skip=*/true);
  }
  const_iterator end() const {
    return makeConstIterator(buckets + numBuckets, false);
  }

  bool empty() const { return numEntries == 0; }
  unsigned size() const { return numEntries; }
  /// Makes room for `n` entries without further growth.
  void reserve(unsigned n) {
    unsigned needed = detail::bucketsForEntries(n);
    if (needed > numBuckets)
      grow(needed);
  }
  /// Removes every entry.
  void clear() {
    if (numEntries == 0 && numTombstones == 0)
      return;
    // A mostly empty large table shrinks instead of being swept.
    if (numEntries * 4 < numBuckets && numBuckets > 64) {
      unsigned newBuckets = detail::bucketsForEntries(numEntries);
      destroyAll();
      freeBuckets();
      init(0);
      if (newBuckets) {
        allocate(newBuckets);
        initEmpty();
      }
      return;
    }
    const KeyT emptyKey = getEmptyKey(), tombKey = getTombstoneKey();
    for (BucketT *b = buckets, *e = buckets + numBuckets; b != e; ++b) {
      if (KeyInfoT::isEqual(b->getFirst(), emptyKey))
        continue;
      if (!KeyInfoT::isEqual(b->getFirst(), tombKey))
        destroyValue(b);
      b->getFirst() = emptyKey;
    }
    numEntries = 0;
    numTombstones = 0;
  }

  /// 1 if `key` is present, else 0.
  unsigned count(const KeyT &key) const { return findBucket(key) ? 1 : 0; }
  bool contains(const KeyT &key) const { return findBucket(key) != nullptr; }

  iterator find(const KeyT &key) {
    BucketT *b = findBucket(key);
    return b ? makeIterator(b, false) : end();
  }
  const_iterator find(const KeyT &key) const {
    const BucketT *b = findBucket(key);
    return b ? makeConstIterator(b, false) : end();
  }

  /// The value for `key`, or a value-initialised one if absent.
  ValueT lookup(const KeyT &key) const {
    if (const BucketT *b = findBucket(key))
      return b->getSecond();
    return ValueT();
  }
  /// The value for `key`, which must be present.
  const ValueT &at(const KeyT &key) const {
    const BucketT *b = findBucket(key);
    assert(b && "DenseMap::at of a missing key");
    return b->getSecond();
  }
  ValueT &at(const KeyT &key) {
    BucketT *b = findBucket(key);
    assert(b && "DenseMap::at of a missing key");
    return b->getSecond();
  }

  /// Inserts `kv` unless the key is present. Returns the entry of the key
  /// and whether it was inserted.
  std::pair<iterator, bool> insert(const std::pair<KeyT, ValueT> &kv) {
    return try_emplace(kv.first, kv.second);
  }
  std::pair<iterator, bool> insert(std::pair<KeyT, ValueT> &&kv) {
    return try_emplace(std::move(kv.first), std::move(kv.second));
  }
  template <typename It> void insert(It first, It last) {
    for (; first != last; ++first)
      insert(*first);
  }
  /// Inserts or overwrites the value of `key`.
  template <typename V>
  std::pair<iterator, bool> insert_or_assign(const KeyT &key, V &&value) {
    auto result = try_emplace(key, std::forward<V>(value));
    if (!result.second)
      result.first->getSecond() = std::forward<V>(value);
    return result;
  }
  /// Constructs the value of `key` from `args` unless the key is present.
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(const KeyT &key, Args &&...args) {
    BucketT *b;
    if (lookupBucketFor(key, b))
      return {makeIterator(b, false), false};
    b = insertIntoBucket(b, key, std::forward<Args>(args)...);
    return {makeIterator(b, false), true};
  }
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(KeyT &&key, Args &&...args) {
    BucketT *b;
    if (lookupBucketFor(key, b))
      return {makeIterator(b, false), false};
    b = insertIntoBucket(b, std::move(key), std::forward<Args>(args)...);
    return {makeIterator(b, false), true};
  }

  /// The value of `key`, default-constructed first if absent.
  ValueT &operator[](const KeyT &key) {
    return try_emplace(key).first->getSecond();
  }
  ValueT &operator[](KeyT &&key) {
    return try_emplace(std::move(key)).first->getSecond();
  }

  /// Removes `key`; returns whether it was present.
  bool erase(const KeyT &key) {
    BucketT *b = findBucket(key);
    if (!b)
      return false;
    eraseBucket(b);
    return true;
  }
  /// Removes the entry at `it`; iterators to other entries stay valid.
  void erase(iterator it) { eraseBucket(it.getBucket()); }
  void erase(const_iterator it) {
    eraseBucket(const_cast<BucketT *>(it.getBucket()));
  }

  /// True if both maps hold the same keys with equal values.
  bool operator==(const DenseMap &other) const {
    if (size() != other.size())
      return false;
    for (const BucketT &b : *this) {
      const BucketT *o = other.findBucket(b.getFirst());
      if (!o)
        return false;
      if constexpr (kHasValue)
        if (!(b.getSecond() == o->getSecond()))
          return false;
    }
    return true;
  }
  bool operator!=(const DenseMap &other) const { return !(*this == other); }

  /// Bytes held by the bucket array.
  std::size_t getMemorySize() const { return sizeof(BucketT) * numBuckets; }

private:
  static KeyT getEmptyKey() { return KeyInfoT::getEmptyKey(); }
  static KeyT getTombstoneKey() { return KeyInfoT::getTombstoneKey(); }

  iterator makeIterator(BucketT *b, bool skip) {
    return iterator(b, buckets + numBuckets, skip);
  }
  const_iterator makeConstIterator(const BucketT *b, bool skip) const {
    return const_iterator(b, buckets + numBuckets, skip);
  }

  void init(unsigned initialReserve) {
    buckets = nullptr;
    numEntries = numTombstones = numBuckets = 0;
    unsigned n = detail::bucketsForEntries(initialReserve);
    if (n) {
      allocate(n);
      initEmpty();
    }
  }
  void allocate(unsigned n) {
    numBuckets = n;
    buckets = static_cast<BucketT *>(
        detail::allocateBuckets(sizeof(BucketT) * n, alignof(BucketT)));
  }
  void freeBuckets() {
    if (buckets)
      detail::deallocateBuckets(buckets, sizeof(BucketT) * numBuckets,
                                alignof(BucketT));
    buckets = nullptr;
    numBuckets = 0;
  }
  void initEmpty() {
    numEntries = numTombstones = 0;
    const KeyT emptyKey = getEmptyKey();
    for (BucketT *b = buckets, *e = buckets + numBuckets; b != e; ++b)
      ::new (static_cast<void *>(&b->getFirst())) KeyT(emptyKey);
  }
  static void destroyValue(BucketT *b) {
    if constexpr (kHasValue && !std::is_trivially_destructible_v<ValueT>)
      b->getSecond().~ValueT();
  }
  /// Destroys all keys and the values of live buckets.
  void destroyAll() {
    if (!buckets)
      return;
    if constexpr (std::is_trivially_destructible_v<KeyT> &&
                  (!kHasValue || std::is_trivially_destructible_v<ValueT>)) {
      return;
    } else {
      const KeyT emptyKey = getEmptyKey(), tombKey = getTombstoneKey();
      for (BucketT *b = buckets, *e = buckets + numBuckets; b != e; ++b) {
        if (!KeyInfoT::isEqual(b->getFirst(), emptyKey) &&
            !KeyInfoT::isEqual(b->getFirst(), tombKey))
          destroyValue(b);
        b->getFirst().~KeyT();
      }
    }
  }
  void copyFrom(const DenseMap &other) {
    init(0);
    if (other.numBuckets == 0)
      return;
    allocate(other.numBuckets);
    numEntries = other.numEntries;
    numTombstones = other.numTombstones;
    const KeyT emptyKey = getEmptyKey(), tombKey = getTombstoneKey();
    for (unsigned i = 0; i < numBuckets; ++i) {
      const BucketT &src = other.buckets[i];
      BucketT &dst = buckets[i];
      ::new (static_cast<void *>(&dst.getFirst())) KeyT(src.getFirst());
      if constexpr (kHasValue)
        if (!KeyInfoT::isEqual(src.getFirst(), emptyKey) &&
            !KeyInfoT::isEqual(src.getFirst(), tombKey))
          ::new (static_cast<void *>(&dst.getSecond())) ValueT(src.getSecond());
    }
  }

  /// Finds the bucket of `key` (true), or the bucket where it would go
  /// (false): the first erased bucket on its probe path, else the empty one.
  template <typename LookupKeyT>
  bool lookupBucketFor(const LookupKeyT &key, BucketT *&found) const {
    if (numBuckets == 0) {
      found = nullptr;
      return false;
    }
    const KeyT emptyKey = getEmptyKey();
    const KeyT tombKey = getTombstoneKey();
    assert(!KeyInfoT::isEqual(key, emptyKey) &&
           !KeyInfoT::isEqual(key, tombKey) &&
           "the empty and erased keys cannot be stored");
    BucketT *firstTomb = nullptr;
    unsigned mask = numBuckets - 1;
    unsigned index = KeyInfoT::getHashValue(key) & mask;
    for (unsigned probe = 1;; ++probe) {
      BucketT *b = buckets + index;
      if (KeyInfoT::isEqual(key, b->getFirst())) {
        found = b;
        return true;
      }
      if (KeyInfoT::isEqual(b->getFirst(), emptyKey)) {
        found = firstTomb ? firstTomb : b;
        return false;
      }
      if (!firstTomb && KeyInfoT::isEqual(b->getFirst(), tombKey))
        firstTomb = b;
      index = (index + probe) & mask;
    }
  }
  BucketT *findBucket(const KeyT &key) const {
    BucketT *b;
    return lookupBucketFor(key, b) ? b : nullptr;
  }

  template <typename K, typename... Args>
  BucketT *insertIntoBucket(BucketT *b, K &&key, Args &&...args) {
    // Keep at most 3/4 of the buckets live and at least 1/8 truly empty, so
    // that probes stay short and always end.
    unsigned newEntries = numEntries + 1;
    if (newEntries * 4 >= numBuckets * 3) {
      grow(detail::nextBucketCount(numBuckets * 2));
      lookupBucketFor(key, b);
    } else if (numBuckets - (newEntries + numTombstones) <= numBuckets / 8) {
      grow(numBuckets);
      lookupBucketFor(key, b);
    }
    assert(b);
    ++numEntries;
    if (!KeyInfoT::isEqual(b->getFirst(), getEmptyKey()))
      --numTombstones;
    b->getFirst() = std::forward<K>(key);
    if constexpr (kHasValue)
      ::new (static_cast<void *>(&b->getSecond()))
          ValueT(std::forward<Args>(args)...);
    return b;
  }

  void eraseBucket(BucketT *b) {
    destroyValue(b);
    b->getFirst() = getTombstoneKey();
    --numEntries;
    ++numTombstones;
  }

  /// Rehashes into `newNumBuckets` buckets (a power of two).
  void grow(unsigned newNumBuckets) {
    BucketT *oldBuckets = buckets;
    unsigned oldNumBuckets = numBuckets;
    allocate(std::max(newNumBuckets, 16u));
    initEmpty();
    if (!oldBuckets)
      return;
    const KeyT emptyKey = getEmptyKey(), tombKey = getTombstoneKey();
    for (BucketT *b = oldBuckets, *e = oldBuckets + oldNumBuckets; b != e;
         ++b) {
      if (!KeyInfoT::isEqual(b->getFirst(), emptyKey) &&
          !KeyInfoT::isEqual(b->getFirst(), tombKey)) {
        BucketT *dest;
        bool present = lookupBucketFor(b->getFirst(), dest);
        (void)present;
        assert(!present && "key twice in the table");
        dest->getFirst() = std::move(b->getFirst());
        if constexpr (kHasValue) {
          ::new (static_cast<void *>(&dest->getSecond()))
              ValueT(std::move(b->getSecond()));
          destroyValue(b);
        }
        ++numEntries;
      }
      b->getFirst().~KeyT();
    }
    detail::deallocateBuckets(oldBuckets, sizeof(BucketT) * oldNumBuckets,
                              alignof(BucketT));
  }

  BucketT *buckets = nullptr;
  unsigned numEntries = 0;
  unsigned numTombstones = 0;
  unsigned numBuckets = 0;
};

/// A map for a few entries. It has the behaviour of DenseMap and starts with
/// room for N entries.
template <typename KeyT, typename ValueT, unsigned N = 4,
          typename KeyInfoT = DenseMapInfo<KeyT>>
class SmallDenseMap : public DenseMap<KeyT, ValueT, KeyInfoT> {
public:
  SmallDenseMap() : DenseMap<KeyT, ValueT, KeyInfoT>(N) {}
  using DenseMap<KeyT, ValueT, KeyInfoT>::DenseMap;
};

} // namespace wexo
