//===- TypeAttrUniquer.cpp - Per-context uniquing of types and attributes -===//
//
// The uniquer owns, per context, the class records of the type and
// attribute classes in use, an arena holding every storage, and two flat
// hash tables (types, attributes) from (class, key hash) to storages. All
// table accesses happen under the context's uniquing mutex; storages are
// immutable once published. Class records are also published in a small
// insert-only table that is read without the mutex, so that finding the
// record of a class already in use takes no lock.
//
//===----------------------------------------------------------------------===//
#include "NorvContextImpl.h"

#include <norv/IR/AttributeSupport.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/TypeSupport.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace norv;
using namespace norv::detail;

namespace norv::detail {

/// The per-context uniquer (a context-owned singleton).
class UniquerImpl final : public StorageAllocator {
public:
  explicit UniquerImpl(NorvContext *ctx) : context(ctx) {}
  ~UniquerImpl() {
    // Destroy in reverse order of creation; the memory goes with the chunks.
    for (auto it = destructors.rbegin(); it != destructors.rend(); ++it)
      it->second(it->first);
  }

  void *allocate(std::size_t size, std::size_t alignment) override {
    if (alignment > alignof(std::max_align_t))
      std::abort();
    // Large allocations get a block of their own.
    if (size > kChunkSize / 4)
      return newBlock(largeBlocks, size);
    std::size_t offset = (chunkUsed + alignment - 1) & ~(alignment - 1);
    if (chunks.empty() || offset + size > kChunkSize) {
      newBlock(chunks, kChunkSize);
      offset = 0;
    }
    chunkUsed = offset + size;
    return reinterpret_cast<char *>(chunks.back().get()) + offset;
  }

  /// The record of `info` when it is published in the lock-free table;
  /// null otherwise. Safe to call without the uniquing mutex.
  AbstractStorage *findPublishedRecord(const StorageClassInfo &info) const {
    std::size_t home = recordIndex(info);
    for (std::size_t n = 0; n < kRecordCacheSize; ++n) {
      const RecordEntry *entry =
          recordCache[(home + n) & (kRecordCacheSize - 1)].load(
              std::memory_order_acquire);
      if (!entry)
        return nullptr;
      if (entry->info == &info)
        return entry->record;
    }
    return nullptr;
  }

  /// Finds or makes the record of `info`. Called under the uniquing mutex.
  AbstractStorage &getAbstract(const StorageClassInfo &info) {
    auto it = abstracts.find(&info);
    if (it != abstracts.end())
      return *it->second;
    AbstractStorage *record;
    if (info.isAttribute) {
      AbstractAttribute &attr = attributeRecords.emplace_back();
      attr.printParameters = info.printAttribute;
      attr.parseParameters = info.parseAttribute;
      attr.isTypedAttr = info.isTypedAttr;
      attr.isLocation = info.isLocation;
      record = &attr;
    } else {
      AbstractType &type = typeRecords.emplace_back();
      type.printParameters = info.printType;
      type.parseParameters = info.parseType;
      record = &type;
    }
    record->typeID = info.getTypeID();
    record->context = context;
    record->uniquer = this;
    record->isAttribute = info.isAttribute;
    record->dialectNamespace = copyInto(
        wexo::StringRef(info.dialectNamespace ? info.dialectNamespace : ""));
    record->mnemonic =
        copyInto(wexo::StringRef(info.mnemonic ? info.mnemonic : ""));
    abstracts.emplace(&info, record);
    publishRecord(info, record);
    if (!record->dialectNamespace.empty()) {
      auto &byName = info.isAttribute ? attributesByName : typesByName;
      byName.emplace(std::make_pair(record->dialectNamespace.str(),
                                    record->mnemonic.str()),
                     record);
    }
    return *record;
  }

  /// Returns the storage of `abstract` equal to `key`, making it when there
  /// is none. Called under the uniquing mutex.
  const void *getOrCreate(const AbstractStorage &abstract, wexo::hash_code hash,
                          const void *key, const StorageOps &ops) {
    std::uint64_t fullHash = tableHash(abstract, hash);
    UniquingTable &table = abstract.isAttribute ? attributeTable : typeTable;
    bool isAttribute = abstract.isAttribute;
    if (void *existing = table.find(fullHash, [&](const void *storage) {
          return recordOf(storage, isAttribute) == &abstract &&
                 ops.isEqual(storage, key);
        }))
      return existing;
    void *storage = ops.construct(*this, key);
    setStorageAbstract(storage, &abstract, isAttribute);
    if (ops.destroy)
      destructors.emplace_back(storage, ops.destroy);
    table.insert(fullHash, storage);
    return storage;
  }

  /// The uniquer that owns `record`.
  static UniquerImpl &of(const AbstractStorage &record) {
    return *record.uniquer;
  }

  /// Records the dialect of a dialect class once it is known.
  static void setDialect(const AbstractStorage &record, Dialect *dialect) {
    Dialect *expected = nullptr;
    record.dialect.compare_exchange_strong(expected, dialect,
                                           std::memory_order_acq_rel);
  }

  static const void *getSingleton(const AbstractStorage &record) {
    return record.singleton.load(std::memory_order_acquire);
  }

  void *makeSingleton(const AbstractStorage &record,
                      void *(*construct)(StorageAllocator &)) {
    void *storage = construct(*this);
    setStorageAbstract(storage, &record, record.isAttribute);
    record.singleton.store(storage, std::memory_order_release);
    return storage;
  }

  const AbstractStorage *findByName(bool isAttribute, wexo::StringRef ns,
                                    wexo::StringRef mnemonic) const {
    auto &byName = isAttribute ? attributesByName : typesByName;
    auto it = byName.find(std::make_pair(ns.str(), mnemonic.str()));
    return it == byName.end() ? nullptr : it->second;
  }

private:
  /// One entry of the lock-free record table; lives in the arena.
  struct RecordEntry {
    const StorageClassInfo *info;
    AbstractStorage *record;
  };

  static std::size_t recordIndex(const StorageClassInfo &info) {
    return static_cast<std::size_t>(
               wexo::detail::mixHash(reinterpret_cast<std::uintptr_t>(&info))) &
           (kRecordCacheSize - 1);
  }

  /// Adds `record` to the lock-free table while a quarter of it is still
  /// free (records past that are found through `abstracts`). Called under
  /// the uniquing mutex, which orders the writers.
  void publishRecord(const StorageClassInfo &info, AbstractStorage *record) {
    if ((abstracts.size() * 4) > kRecordCacheSize * 3)
      return;
    auto *entry = new (allocate(sizeof(RecordEntry), alignof(RecordEntry)))
        RecordEntry{&info, record};
    std::size_t i = recordIndex(info);
    while (recordCache[i].load(std::memory_order_relaxed))
      i = (i + 1) & (kRecordCacheSize - 1);
    recordCache[i].store(entry, std::memory_order_release);
  }

  static const AbstractStorage *recordOf(const void *storage,
                                         bool isAttribute) {
    if (isAttribute)
      return &static_cast<const AttributeStorage *>(storage)
                  ->getAbstractAttribute();
    return &static_cast<const TypeStorage *>(storage)->getAbstractType();
  }

  static std::uint64_t tableHash(const AbstractStorage &abstract,
                                 wexo::hash_code hash) {
    return wexo::detail::combineHash(
        hash, reinterpret_cast<std::uintptr_t>(&abstract));
  }

  using Block = std::unique_ptr<std::max_align_t[]>;
  static void *newBlock(std::vector<Block> &blocks, std::size_t size) {
    std::size_t words =
        (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    blocks.push_back(Block(new std::max_align_t[words]));
    return blocks.back().get();
  }

  static constexpr std::size_t kChunkSize = 16 * 1024;
  static constexpr std::size_t kRecordCacheSize = 256;

  NorvContext *context;
  std::vector<Block> chunks;
  std::vector<Block> largeBlocks;
  std::size_t chunkUsed = 0;
  std::unordered_map<const StorageClassInfo *, AbstractStorage *> abstracts;
  std::deque<AbstractType> typeRecords;
  std::deque<AbstractAttribute> attributeRecords;
  std::map<std::pair<std::string, std::string>, const AbstractStorage *>
      typesByName, attributesByName;
  std::atomic<const RecordEntry *> recordCache[kRecordCacheSize] = {};
  UniquingTable typeTable;
  UniquingTable attributeTable;
  std::vector<std::pair<void *, void (*)(void *)>> destructors;
};

} // namespace norv::detail

namespace {
UniquerImpl &getUniquer(NorvContext *ctx) {
  return getCachedImpl(ctx, ctx->getImpl().typeAttrUniquer);
}
} // namespace

const AbstractStorage &
norv::detail::getAbstractStorage(NorvContext *ctx, const StorageClassInfo &info,
                                 Dialect *dialect) {
  UniquerImpl &uniquer = getUniquer(ctx);
  AbstractStorage *record = uniquer.findPublishedRecord(info);
  if (!record) {
    auto lock = lockUniquing(ctx);
    record = &uniquer.getAbstract(info);
  }
  if (record->getDialect() || record->getDialectNamespace().empty())
    return *record;
  // A dialect class: record its dialect, given by the registration or found
  // among the loaded dialects. The lookup runs outside the uniquing mutex so
  // that dialect loading may create types while holding its own lock.
  if (!dialect)
    dialect = ctx->getLoadedDialect(record->getDialectNamespace());
  if (dialect)
    UniquerImpl::setDialect(*record, dialect);
  return *record;
}

const void *norv::detail::getOrCreateStorage(const AbstractStorage &abstract,
                                             wexo::hash_code hash,
                                             const void *key,
                                             const StorageOps &ops) {
  UniquerImpl &uniquer = UniquerImpl::of(abstract);
  auto lock = lockUniquing(abstract.getContext());
  return uniquer.getOrCreate(abstract, hash, key, ops);
}

const void *
norv::detail::getOrCreateSingleton(const AbstractStorage &abstract,
                                   void *(*construct)(StorageAllocator &)) {
  if (const void *existing = UniquerImpl::getSingleton(abstract))
    return existing;
  UniquerImpl &uniquer = UniquerImpl::of(abstract);
  auto lock = lockUniquing(abstract.getContext());
  if (const void *existing = UniquerImpl::getSingleton(abstract))
    return existing;
  return uniquer.makeSingleton(abstract, construct);
}

const AbstractType *
norv::detail::lookupAbstractType(NorvContext *ctx,
                                 wexo::StringRef dialectNamespace,
                                 wexo::StringRef mnemonic) {
  UniquerImpl &uniquer = getUniquer(ctx);
  auto lock = lockUniquing(ctx);
  return static_cast<const AbstractType *>(
      uniquer.findByName(false, dialectNamespace, mnemonic));
}

const AbstractAttribute *
norv::detail::lookupAbstractAttribute(NorvContext *ctx,
                                      wexo::StringRef dialectNamespace,
                                      wexo::StringRef mnemonic) {
  UniquerImpl &uniquer = getUniquer(ctx);
  auto lock = lockUniquing(ctx);
  return static_cast<const AbstractAttribute *>(
      uniquer.findByName(true, dialectNamespace, mnemonic));
}

void norv::detail::setStorageAbstract(void *storage,
                                      const AbstractStorage *abstract,
                                      bool isAttribute) {
  if (isAttribute)
    static_cast<AttributeStorage *>(storage)->abstractAttribute =
        static_cast<const AbstractAttribute *>(abstract);
  else
    static_cast<TypeStorage *>(storage)->abstractType =
        static_cast<const AbstractType *>(abstract);
}
