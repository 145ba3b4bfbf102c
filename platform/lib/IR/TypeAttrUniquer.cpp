//===- TypeAttrUniquer.cpp - Per-context uniquing of types and attributes -===//
//
// The uniquer owns, per context, the class records of the type and
// attribute classes in use, an arena holding every storage, and a hash table
// from (class, key hash) to storages. All table accesses happen under the
// context's uniquing mutex; storages are immutable once published.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/AttributeSupport.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/TypeSupport.h>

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
    if (!record->dialectNamespace.empty()) {
      auto &byName = info.isAttribute ? attributesByName : typesByName;
      byName.emplace(std::make_pair(record->dialectNamespace.str(),
                                    record->mnemonic.str()),
                     record);
    }
    return *record;
  }

  const void *lookup(const AbstractStorage &abstract, wexo::hash_code hash,
                     const void *key, const StorageOps &ops) {
    auto range = table.equal_range(tableHash(abstract, hash));
    for (auto it = range.first; it != range.second; ++it)
      if (it->second.abstract == &abstract &&
          ops.isEqual(it->second.storage, key))
        return it->second.storage;
    return nullptr;
  }

  const void *insert(const AbstractStorage &abstract, wexo::hash_code hash,
                     const void *key, const StorageOps &ops) {
    void *storage = ops.construct(*this, key);
    setStorageAbstract(storage, &abstract, abstract.isAttribute);
    if (ops.destroy)
      destructors.emplace_back(storage, ops.destroy);
    table.emplace(tableHash(abstract, hash), Entry{&abstract, storage});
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
  struct Entry {
    const AbstractStorage *abstract;
    void *storage;
  };

  static std::size_t tableHash(const AbstractStorage &abstract,
                               wexo::hash_code hash) {
    return static_cast<std::size_t>(wexo::detail::combineHash(
        hash, reinterpret_cast<std::uintptr_t>(&abstract)));
  }

  using Block = std::unique_ptr<std::max_align_t[]>;
  static void *newBlock(std::vector<Block> &blocks, std::size_t size) {
    std::size_t words =
        (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    blocks.push_back(Block(new std::max_align_t[words]));
    return blocks.back().get();
  }

  static constexpr std::size_t kChunkSize = 16 * 1024;

  NorvContext *context;
  std::vector<Block> chunks;
  std::vector<Block> largeBlocks;
  std::size_t chunkUsed = 0;
  std::unordered_map<const StorageClassInfo *, AbstractStorage *> abstracts;
  std::deque<AbstractType> typeRecords;
  std::deque<AbstractAttribute> attributeRecords;
  std::map<std::pair<std::string, std::string>, const AbstractStorage *>
      typesByName, attributesByName;
  std::unordered_multimap<std::size_t, Entry> table;
  std::vector<std::pair<void *, void (*)(void *)>> destructors;
};

} // namespace norv::detail

namespace {
UniquerImpl &getUniquer(NorvContext *ctx) {
  return ctx->getOrCreateImpl<UniquerImpl>();
}
} // namespace

const AbstractStorage &
norv::detail::getAbstractStorage(NorvContext *ctx, const StorageClassInfo &info,
                                 Dialect *dialect) {
  UniquerImpl &uniquer = getUniquer(ctx);
  AbstractStorage *record;
  {
    std::lock_guard<std::mutex> lock(ctx->getUniquingMutex());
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
  std::lock_guard<std::mutex> lock(abstract.getContext()->getUniquingMutex());
  if (const void *existing = uniquer.lookup(abstract, hash, key, ops))
    return existing;
  return uniquer.insert(abstract, hash, key, ops);
}

const void *
norv::detail::getOrCreateSingleton(const AbstractStorage &abstract,
                                   void *(*construct)(StorageAllocator &)) {
  if (const void *existing = UniquerImpl::getSingleton(abstract))
    return existing;
  UniquerImpl &uniquer = UniquerImpl::of(abstract);
  std::lock_guard<std::mutex> lock(abstract.getContext()->getUniquingMutex());
  if (const void *existing = UniquerImpl::getSingleton(abstract))
    return existing;
  return uniquer.makeSingleton(abstract, construct);
}

const AbstractType *
norv::detail::lookupAbstractType(NorvContext *ctx,
                                 wexo::StringRef dialectNamespace,
                                 wexo::StringRef mnemonic) {
  UniquerImpl &uniquer = getUniquer(ctx);
  std::lock_guard<std::mutex> lock(ctx->getUniquingMutex());
  return static_cast<const AbstractType *>(
      uniquer.findByName(false, dialectNamespace, mnemonic));
}

const AbstractAttribute *
norv::detail::lookupAbstractAttribute(NorvContext *ctx,
                                      wexo::StringRef dialectNamespace,
                                      wexo::StringRef mnemonic) {
  UniquerImpl &uniquer = getUniquer(ctx);
  std::lock_guard<std::mutex> lock(ctx->getUniquingMutex());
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
