//===- DialectRegistry.cpp - Dialect constructors and extensions ----------===//
#include <norv/IR/DialectRegistry.h>

#include <wexo/ErrorHandling.h>
#include <wexo/Twine.h>

#include <algorithm>

using namespace norv;

// Maps dialect names to their class id and constructor, and keeps a list of extensions beside
// them. Inserting a name again with the same class keeps the first entry, while a different class
// is a fatal error. Registries are merged through the same insertion calls, so these rules hold
// there too.
void DialectRegistry::insert(wexo::TypeID typeID, StringRef name,
                             DialectAllocatorFunction ctor) {
  auto it = dialects.find(std::string_view(name));
  if (it != dialects.end()) {
    if (it->second.typeID != typeID)
      wexo::report_fatal_error("Dialect '" + wexo::Twine(name) +
                               "' is registered twice with different classes.");
    return;
  }
  dialects.emplace(std::string(name), DialectEntry{typeID, ctor});
}

bool DialectRegistry::addExtension(StringRef dialectName, void (*fn)(),
                                   void (*invoke)(void (*)(), NorvContext *,
                                                  Dialect *)) {
  // An extension is identified by its function pointer alone, so a second one with the same `fn`
  // is rejected even under another dialect name.
  for (const detail::DialectExtensionEntry &ext : extensions)
    if (ext.fn == fn)
      return false;
  extensions.push_back({std::string(dialectName), fn, invoke});
  return true;
}

void DialectRegistry::appendTo(DialectRegistry &destination) const {
  for (const auto &[name, entry] : dialects)
    destination.insert(entry.typeID, name, entry.ctor);
  for (const detail::DialectExtensionEntry &ext : extensions)
    destination.addExtension(ext.dialectName, ext.fn, ext.invoke);
}

DialectAllocatorFunction
DialectRegistry::getDialectAllocator(StringRef name) const {
  auto it = dialects.find(std::string_view(name));
  // An unknown name gives null here, whereas getDialectTypeID ends in a fatal error.
  return it == dialects.end() ? nullptr : it->second.ctor;
}

wexo::TypeID DialectRegistry::getDialectTypeID(StringRef name) const {
  auto it = dialects.find(std::string_view(name));
  if (it == dialects.end())
    wexo::report_fatal_error("Dialect '" + wexo::Twine(name) +
                             "' is not registered.");
  return it->second.typeID;
}

bool DialectRegistry::contains(StringRef name) const {
  return dialects.count(std::string_view(name)) != 0;
}

std::vector<StringRef> DialectRegistry::getDialectNames() const {
  std::vector<StringRef> names;
  names.reserve(dialects.size());
  // The names point into the map's keys, so they must not outlive the registry's entries.
  for (const auto &entry : dialects)
    names.push_back(entry.first);
  return names;
}

bool DialectRegistry::isSubsetOf(const DialectRegistry &rhs) const {
  // Dialects are compared by name and extensions by function pointer; class ids and constructors
  // are not looked at. An empty registry is a subset of every other.
  for (const auto &entry : dialects)
    if (!rhs.contains(entry.first))
      return false;
  for (const detail::DialectExtensionEntry &ext : extensions)
    if (std::none_of(rhs.extensions.begin(), rhs.extensions.end(),
                     [&](const detail::DialectExtensionEntry &other) {
                       return other.fn == ext.fn;
                     }))
      return false;
  return true;
}
