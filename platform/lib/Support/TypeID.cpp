//===- TypeID.cpp - Ordinals and the name-keyed TypeID registry ----------===//
//
// Every TypeID gets an ordinal from one counter when it is made. IDs keyed
// by a qualified name, and IDs allocated at run time, live in a registry
// guarded by a mutex; its entries are never freed, so the IDs stay valid for
// the whole run.
//
//===----------------------------------------------------------------------===//
#include <wexo/TypeID.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

using namespace wexo;

namespace {
std::atomic<uint64_t> &ordinalCounter() {
  static std::atomic<uint64_t> counter{0};
  return counter;
}

/// The name-keyed IDs. Storages are heap objects so that their addresses
/// survive rehashing.
struct NameRegistry {
  std::mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<detail::TypeIDStorage>>
      byName;
  std::vector<std::unique_ptr<detail::TypeIDStorage>> allocated;
};

NameRegistry &nameRegistry() {
  // Leaked on purpose: IDs may be used by static destructors of other
  // libraries after this one would have torn the registry down.
  static NameRegistry *registry = new NameRegistry();
  return *registry;
}
} // namespace

detail::TypeIDStorage::TypeIDStorage()
    : ordinal(ordinalCounter().fetch_add(1, std::memory_order_relaxed) + 1) {}

TypeID TypeID::getFromName(StringRef qualifiedName) {
  NameRegistry &registry = nameRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto &slot = registry.byName[qualifiedName.str()];
  if (!slot)
    slot = std::make_unique<detail::TypeIDStorage>();
  return TypeID(slot.get());
}

TypeID TypeID::allocate() {
  NameRegistry &registry = nameRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.allocated.push_back(std::make_unique<detail::TypeIDStorage>());
  return TypeID(registry.allocated.back().get());
}
