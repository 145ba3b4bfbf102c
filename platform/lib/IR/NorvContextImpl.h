//===- NorvContextImpl.h - Private state of the context ---------*- C++ -*-===//
//
// The state behind NorvContext: registry, loaded dialects, the table of op
// names, and context-owned singletons. Only the IR core's sources see it.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/OperationName.h>

#include <wexo/DenseMap.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace norv {
namespace detail {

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

  /// Context-owned singletons, in creation order.
  struct Slot {
    wexo::TypeID id;
    void *object;
    void (*destroy)(void *);
  };
  std::mutex slotMutex;
  std::vector<Slot> slots;
  wexo::DenseMap<wexo::TypeID, void *> slotIndex;

  std::mutex uniquingMutex;
};

} // namespace detail
} // namespace norv
