//===- OperationName.cpp - Op names and registered-op records -------------===//
#include "NorvContextImpl.h"

#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/OperationName.h>

#include <wexo/ErrorHandling.h>
#include <wexo/Twine.h>
#include <wexo/raw_ostream.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

using namespace norv;
using namespace norv::detail;

namespace {
/// The TypeID shared by all unregistered op names.
struct UnregisteredOpTag {};
} // namespace

// Starts each record with the shared tag's TypeID, so until beginRegistration overwrites `typeID`
// that field can't tell one unregistered op from another.
OperationNameImpl::OperationNameImpl(StringRef name, NorvContext *context)
    : name(name), context(context),
      typeID(wexo::TypeID::get<UnregisteredOpTag>()) {}

// Interns `name`: the first request makes a record and later ones find it, so two OperationNames
// with the same text in one context hold the same `impl` pointer. A name needs no registration to
// get a record.
OperationName::OperationName(StringRef name, NorvContext *context) {
  NorvContextImpl &ctxImpl = context->getImpl();
  {
    // Names that exist already are found under a shared lock, so threads can look them up side by
    // side. The inner scope must end before the exclusive lock below: a std::shared_mutex can't be
    // upgraded, and a thread that locks it again while holding it may deadlock.
    auto lock = lockIfThreaded<std::shared_lock<std::shared_mutex>>(
        ctxImpl, ctxImpl.opNameMutex);
    auto it = ctxImpl.opNamesByName.find(name);
    if (it != ctxImpl.opNamesByName.end()) {
      impl = it->second;
      return;
    }
  }
  auto lock = lockIfThreaded<std::unique_lock<std::shared_mutex>>(
      ctxImpl, ctxImpl.opNameMutex);
  // Looks again because another thread may have added the name between the two locks. Without
  // this, one name could end up with two records.
  auto it = ctxImpl.opNamesByName.find(name);
  if (it != ctxImpl.opNamesByName.end()) {
    impl = it->second;
    return;
  }
  // The storage holds owning pointers, so a record keeps its address when the storage grows. The
  // `impl` pointers and both maps depend on that.
  ctxImpl.opNameStorage.push_back(
      std::make_unique<OperationNameImpl>(name, context));
  impl = ctxImpl.opNameStorage.back().get();
  // The key is built from the record's own `name`, not from the argument, so that field must stay
  // unchanged while the map holds the entry.
  ctxImpl.opNamesByName.insert({StringRef(impl->name), impl});
}

StringAttr OperationName::getIdentifier() const {
  return StringAttr::get(impl->context, impl->name);
}

// Takes the text before the first dot: "a.b.c" gives "a", and a name without a dot gives the empty
// string.
StringRef OperationName::getDialectNamespace() const {
  StringRef full = impl->name;
  size_t dot = full.find('.');
  return dot == StringRef::npos ? StringRef() : full.substr(0, dot);
}

Dialect *OperationName::getDialect() const {
  if (impl->dialect)
    return impl->dialect;
  // No dialect is recorded until beginRegistration sets one. The lookup by namespace isn't cached,
  // so the answer can change after the dialect is loaded.
  return impl->context->getLoadedDialect(getDialectNamespace());
}

std::optional<RegisteredOperationName>
OperationName::getRegisteredInfo() const {
  if (!impl->registered)
    return std::nullopt;
  return RegisteredOperationName(impl);
}

bool OperationName::hasTrait(wexo::TypeID traitID) const {
  // Binary search needs `traitIDs` sorted by TypeID; in an unsorted list, a trait that is present
  // could be missed.
  return std::binary_search(impl->traitIDs.begin(), impl->traitIDs.end(),
                            traitID);
}

bool OperationName::isInherentAttr(StringRef attrName) const {
  for (StringRef name : impl->attributeNames)
    if (name == attrName)
      return true;
  return false;
}

LogicalResult OperationName::verifyInvariants(Operation *op) const {
  // An op without this hook has nothing to violate and counts as valid; the same holds for the
  // region hook below.
  return impl->verifyInvariants ? impl->verifyInvariants(op) : success();
}

LogicalResult OperationName::verifyRegionInvariants(Operation *op) const {
  return impl->verifyRegionInvariants ? impl->verifyRegionInvariants(op)
                                      : success();
}

LogicalResult
OperationName::foldHook(Operation *op, ArrayRef<Attribute> operands,
                        SmallVectorImpl<OpFoldResult> &results) const {
  // Without a fold hook the answer is failure and `results` stays untouched, so callers needn't
  // ask first whether one exists.
  return impl->fold ? impl->fold(op, operands, results) : failure();
}

void OperationName::getCanonicalizationPatterns(RewritePatternSet &results,
                                                NorvContext *context) const {
  if (impl->getCanonicalizationPatterns)
    impl->getCanonicalizationPatterns(results, context);
}

void OperationName::print(wexo::raw_ostream &os) const { os << impl->name; }

wexo::raw_ostream &norv::operator<<(wexo::raw_ostream &os, OperationName name) {
  name.print(os);
  return os;
}

//===----------------------------------------------------------------------===//
// RegisteredOperationName
//===----------------------------------------------------------------------===//

std::optional<RegisteredOperationName>
RegisteredOperationName::lookup(StringRef name, NorvContext *context) {
  NorvContextImpl &ctxImpl = context->getImpl();
  auto lock = lockIfThreaded<std::shared_lock<std::shared_mutex>>(
      ctxImpl, ctxImpl.opNameMutex);
  auto it = ctxImpl.opNamesByName.find(name);
  // A record may exist just because someone built an OperationName from this text, so finding it
  // isn't enough. Unlike that constructor, this lookup adds no record for an unknown name.
  if (it == ctxImpl.opNamesByName.end() || !it->second->registered)
    return std::nullopt;
  return RegisteredOperationName(it->second);
}

std::optional<RegisteredOperationName>
RegisteredOperationName::lookup(wexo::TypeID typeID, NorvContext *context) {
  NorvContextImpl &ctxImpl = context->getImpl();
  auto lock = lockIfThreaded<std::shared_lock<std::shared_mutex>>(
      ctxImpl, ctxImpl.opNameMutex);
  // No test of `registered` is needed: endRegistration sets the flag and adds the entry under one
  // exclusive lock.
  auto it = ctxImpl.opNamesByTypeID.find(typeID);
  if (it == ctxImpl.opNamesByTypeID.end())
    return std::nullopt;
  return RegisteredOperationName(it->second);
}

// First half of a two-step protocol: the caller fills in the returned record, then passes it to
// endRegistration. Until then the op still counts as unregistered in both lookups.
OperationNameImpl &
RegisteredOperationName::beginRegistration(Dialect &dialect, StringRef name,
                                           wexo::TypeID typeID) {
  // Makes or finds the record; an existing unregistered record (ops built
  // before the dialect loaded) is upgraded in place so they stay valid.
  OperationName opName(name, dialect.getContext());
  OperationNameImpl *record = opName.getImpl();
  if (record->registered)
    wexo::report_fatal_error("Operation '" + wexo::Twine(name) +
                             "' is registered twice.");
  // Both fields must be set before endRegistration, which uses `typeID` as the map key.
  record->dialect = &dialect;
  record->typeID = typeID;
  return *record;
}

// Publishes the record. Flag and map entry change under the exclusive lock, so a lookup sees both
// or neither. Hooks, traits and attribute names should be filled in by now, since lookups hand the
// record out from here on.
void RegisteredOperationName::endRegistration(OperationNameImpl &record) {
  NorvContextImpl &ctxImpl = record.context->getImpl();
  auto lock = lockIfThreaded<std::unique_lock<std::shared_mutex>>(
      ctxImpl, ctxImpl.opNameMutex);
  record.registered = true;
  ctxImpl.opNamesByTypeID.insert({record.typeID, &record});
}
