//===- InterfaceSupport.cpp - Interface maps ------------------------------===//
#include <norv/IR/InterfaceSupport.h>

#include <algorithm>

using namespace norv;
using namespace norv::detail;

// Keeps type-erased interface models in a vector sorted by type id, so lookup and insert can use
// the same binary search. The map owns its models, and each entry carries the deleter that the
// destructor calls.
InterfaceMap::~InterfaceMap() {
  for (Entry &entry : entries)
    entry.deleter(entry.model);
}

void *InterfaceMap::lookup(wexo::TypeID id) const {
  auto it = std::lower_bound(
      entries.begin(), entries.end(), id,
      [](const Entry &entry, wexo::TypeID key) { return entry.id < key; });
  if (it == entries.end() || it->id != id)
    return nullptr;
  return it->model;
}

// Takes over the model in either case: on a duplicate id it is destroyed before false comes back,
// so the caller must not use it afterwards.
bool InterfaceMap::insert(wexo::TypeID id, void *model,
                          void (*deleter)(void *)) {
  auto it = std::lower_bound(
      entries.begin(), entries.end(), id,
      [](const Entry &entry, wexo::TypeID key) { return entry.id < key; });
  if (it != entries.end() && it->id == id) {
    // Keep the first model: other models may already link to it.
    deleter(model);
    return false;
  }
  // Inserting at the lower bound keeps the order both searches rely on.
  entries.insert(it, Entry{id, model, deleter});
  return true;
}

std::vector<wexo::TypeID> InterfaceMap::getInterfaceIDs() const {
  std::vector<wexo::TypeID> ids;
  for (const Entry &entry : entries)
    ids.push_back(entry.id);
  return ids;
}
