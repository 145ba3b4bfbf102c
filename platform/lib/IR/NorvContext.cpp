//===- NorvContext.cpp - The context and dialect loading ------------------===//
//
// Dialect loading (with the registry's extensions, re-entrant from inside
// an extension), context-owned singletons and teardown order, and the
// growth of the uniquing families' hash table.
//
//===----------------------------------------------------------------------===//
#include "NorvContextImpl.h"

#include <norv/IR/BuiltinDialect.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/OperationName.h>

#include <wexo/ErrorHandling.h>
#include <wexo/Hashing.h>
#include <wexo/Twine.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace norv;
using namespace norv::detail;

NorvContext::NorvContext() : impl(std::make_unique<NorvContextImpl>()) {
  loadDialect<BuiltinDialect>();
}

NorvContext::NorvContext(const DialectRegistry &registry) : NorvContext() {
  appendDialectRegistry(registry);
}

NorvContext::~NorvContext() {
  // Dialects first (they may own data tied to op records), then the op
  // records with their interface models, then the singletons (uniquing
  // tables last of all), each in reverse order of creation.
  while (!impl->loadedDialects.empty())
    impl->loadedDialects.erase(std::prev(impl->loadedDialects.end()));
  impl->opNamesByName.clear();
  impl->opNamesByTypeID.clear();
  while (!impl->opNameStorage.empty())
    impl->opNameStorage.pop_back();
  for (auto &entry : impl->slotCache)
    entry.store(nullptr, std::memory_order_relaxed);
  impl->typeAttrUniquer.store(nullptr, std::memory_order_relaxed);
  impl->affineUniquer.store(nullptr, std::memory_order_relaxed);
  while (!impl->slots.empty()) {
    NorvContextImpl::Slot slot = impl->slots.back();
    impl->slots.pop_back();
    slot.destroy(slot.object);
  }
}

void NorvContext::appendDialectRegistry(const DialectRegistry &registry) {
  for (StringRef name : registry.getDialectNames())
    impl->registry.insert(registry.getDialectTypeID(name), name,
                          registry.getDialectAllocator(name));
  // Extensions added here run at once for dialects that are loaded already;
  // for the others they run when the dialect loads.
  for (const DialectExtensionEntry &ext : registry.getExtensions()) {
    if (!impl->registry.addExtension(ext.dialectName, ext.fn, ext.invoke))
      continue;
    Dialect *dialect = getLoadedDialect(ext.dialectName);
    if (!dialect)
      continue;
    if (!impl->appliedExtensions.insert({dialect, ext.fn}).second)
      continue;
    ext.invoke(ext.fn, this, dialect);
  }
}

const DialectRegistry &NorvContext::getDialectRegistry() {
  return impl->registry;
}

Dialect *NorvContext::getOrLoadDialect(StringRef name) {
  if (Dialect *dialect = getLoadedDialect(name))
    return dialect;
  DialectAllocatorFunction ctor = impl->registry.getDialectAllocator(name);
  if (!ctor)
    return nullptr;
  return loadDialectImpl(name, impl->registry.getDialectTypeID(name), ctor);
}

Dialect *NorvContext::getLoadedDialect(StringRef name) {
  auto it = impl->loadedDialects.find(std::string_view(name));
  return it == impl->loadedDialects.end() ? nullptr : it->second.get();
}

bool NorvContext::isDialectLoading(StringRef name) {
  return std::find(impl->loadingDialects.begin(), impl->loadingDialects.end(),
                   std::string_view(name)) != impl->loadingDialects.end();
}

std::vector<Dialect *> NorvContext::getLoadedDialects() {
  std::vector<Dialect *> result;
  for (auto &entry : impl->loadedDialects)
    result.push_back(entry.second.get());
  return result;
}

std::vector<RegisteredOperationName> NorvContext::getRegisteredOperations() {
  std::vector<RegisteredOperationName> result;
  {
    auto lock = lockIfThreaded<std::shared_lock<std::shared_mutex>>(
        *impl, impl->opNameMutex);
    for (const auto &record : impl->opNameStorage)
      if (record->registered)
        result.push_back(RegisteredOperationName(record.get()));
  }
  std::sort(result.begin(), result.end(),
            [](RegisteredOperationName a, RegisteredOperationName b) {
              return a.getStringRef() < b.getStringRef();
            });
  return result;
}

void NorvContext::loadAllAvailableDialects() {
  for (StringRef name : impl->registry.getDialectNames())
    getOrLoadDialect(name);
}

void NorvContext::allowUnregisteredDialects(bool allow) {
  impl->allowUnregistered = allow;
}

bool NorvContext::allowsUnregisteredDialects() {
  return impl->allowUnregistered;
}

std::mutex &NorvContext::getUniquingMutex() { return impl->uniquingMutex; }

std::unique_lock<std::mutex> NorvContext::lockUniquing() {
  return detail::lockUniquing(this);
}

void NorvContext::enableMultithreading(bool enable) {
  impl->multithreaded = enable;
}

bool NorvContext::isMultithreadingEnabled() const {
  return impl->multithreaded;
}

Dialect *NorvContext::loadDialectImpl(StringRef name, wexo::TypeID id,
                                      Dialect *(*ctor)(NorvContext *)) {
  if (Dialect *dialect = getLoadedDialect(name)) {
    if (dialect->getTypeID() != id)
      wexo::report_fatal_error("Dialect '" + wexo::Twine(name) +
                               "' is already loaded with another class.");
    return dialect;
  }
  if (isDialectLoading(name))
    wexo::report_fatal_error("Dialect '" + wexo::Twine(name) +
                             "' is loaded from its own constructor.");

  impl->loadingDialects.emplace_back(name);
  std::unique_ptr<Dialect> owned(ctor(this));
  Dialect *dialect = owned.get();
  impl->loadedDialects.emplace(std::string(name), std::move(owned));

  // Run the extensions of this dialect in the order they were added. The
  // list may grow while they run (an extension may append a registry), so
  // walk it by index; the applied set keeps each extension to one run.
  for (size_t i = 0; i < impl->registry.getExtensions().size(); ++i) {
    DialectExtensionEntry ext = impl->registry.getExtensions()[i];
    if (StringRef(ext.dialectName) != name)
      continue;
    if (!impl->appliedExtensions.insert({dialect, ext.fn}).second)
      continue;
    ext.invoke(ext.fn, this, dialect);
  }

  auto it = std::find(impl->loadingDialects.begin(),
                      impl->loadingDialects.end(), std::string_view(name));
  impl->loadingDialects.erase(it);
  return dialect;
}

namespace {
/// The first entry of the singleton cache to probe for `id`.
std::size_t slotCacheIndex(wexo::TypeID id) {
  auto bits = reinterpret_cast<std::uintptr_t>(id.getAsOpaquePointer());
  return static_cast<std::size_t>(wexo::detail::mixHash(bits)) &
         (NorvContextImpl::kSlotCacheSize - 1);
}
} // namespace

void *NorvContext::getOrCreateImplSlot(wexo::TypeID id,
                                       void *(*create)(NorvContext *),
                                       void (*destroy)(void *)) {
  // Fast path: singletons already made are found without a lock. Entries
  // are only ever added, so an empty entry ends the probe.
  std::size_t home = slotCacheIndex(id);
  for (std::size_t n = 0; n < NorvContextImpl::kSlotCacheSize; ++n) {
    const NorvContextImpl::Slot *slot =
        impl->slotCache[(home + n) & (NorvContextImpl::kSlotCacheSize - 1)]
            .load(std::memory_order_acquire);
    if (!slot)
      break;
    if (slot->id == id)
      return slot->object;
  }
  using SlotGuard = std::unique_lock<std::mutex>;
  {
    auto lock = lockIfThreaded<SlotGuard>(*impl, impl->slotMutex);
    auto it = impl->slotIndex.find(id);
    if (it != impl->slotIndex.end())
      return it->second;
  }
  // Build outside the lock: the constructor may itself ask for other
  // singletons or take the uniquing mutex. A thread that loses the race
  // destroys its copy.
  void *object = create(this);
  auto lock = lockIfThreaded<SlotGuard>(*impl, impl->slotMutex);
  auto it = impl->slotIndex.find(id);
  if (it != impl->slotIndex.end()) {
    destroy(object);
    return it->second;
  }
  impl->slotIndex.insert({id, object});
  const NorvContextImpl::Slot &slot =
      impl->slots.emplace_back(NorvContextImpl::Slot{id, object, destroy});
  // Publish the slot in the cache while there is room (a quarter stays free
  // so that probes end early).
  if (impl->slots.size() * 4 <= NorvContextImpl::kSlotCacheSize * 3) {
    std::size_t i = home;
    while (impl->slotCache[i].load(std::memory_order_relaxed))
      i = (i + 1) & (NorvContextImpl::kSlotCacheSize - 1);
    impl->slotCache[i].store(&slot, std::memory_order_release);
  }
  return object;
}
