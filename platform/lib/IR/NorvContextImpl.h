//===- NorvContextImpl.h - Private state of the context ---------*- C++ -*-===//
//
// The state behind NorvContext: registry, loaded dialects, the table of op
// names, and context-owned singletons (with a lock-free lookup of the ones
// already made), plus the flat hash table that the uniquing families (types,
// attributes, affine objects) keep their storages in. Only the IR core's
// sources see it.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "UniquingTable.h"

#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/OperationName.h>

#include <wexo/DenseMap.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace norv {
namespace detail {

class UniquerImpl;
struct AffineUniquer;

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

  /// Context-owned singletons, in creation order (a deque, so that the
  /// cache below may point into it).
  struct Slot {
    wexo::TypeID id;
    void *object;
    void (*destroy)(void *);
  };
  std::mutex slotMutex;
  std::deque<Slot> slots;
  wexo::DenseMap<wexo::TypeID, void *> slotIndex;
  /// A lock-free index of the first singletons made: an insert-only open-
  /// addressing table of pointers into `slots`, written under `slotMutex`
  /// and read without it. Singletons past its capacity are found through
  /// `slotIndex` under the mutex.
  static constexpr std::size_t kSlotCacheSize = 64;
  std::atomic<const Slot *> slotCache[kSlotCacheSize] = {};

  /// The singletons that every type, attribute and affine lookup needs,
  /// cached here once made, so that finding them is a single load.
  std::atomic<UniquerImpl *> typeAttrUniquer{nullptr};
  std::atomic<AffineUniquer *> affineUniquer{nullptr};

  std::mutex uniquingMutex;
  /// Off once a single-threaded host said so: the uniquing tables, the
  /// op-name table and the singletons are then used without a lock.
  bool multithreaded = true;
};

/// A guard of `mutex` that holds it while the context of `impl` may be used
/// from several threads, and holds nothing once its host turned threading
/// off.
template <typename Guard, typename Mutex>
Guard lockIfThreaded(const NorvContextImpl &impl, Mutex &mutex) {
  return impl.multithreaded ? Guard(mutex) : Guard();
}

/// The guard of the uniquing tables of `ctx`.
inline std::unique_lock<std::mutex> lockUniquing(NorvContext *ctx) {
  NorvContextImpl &impl = ctx->getImpl();
  return lockIfThreaded<std::unique_lock<std::mutex>>(impl, impl.uniquingMutex);
}

/// The context's instance of `T` (see NorvContext::getOrCreateImpl), found
/// through `cache` once it has been made. Threads that race to fill the
/// cache store the same pointer.
template <typename T>
T &getCachedImpl(NorvContext *ctx, std::atomic<T *> &cache) {
  if (T *cached = cache.load(std::memory_order_acquire))
    return *cached;
  T &made = ctx->getOrCreateImpl<T>();
  cache.store(&made, std::memory_order_release);
  return made;
}

} // namespace detail
} // namespace norv
