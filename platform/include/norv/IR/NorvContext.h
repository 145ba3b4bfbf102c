//===- NorvContext.h - The context that owns IR-wide state ------*- C++ -*-===//
//
// The NorvContext owns everything that lives as long as the IR built in it:
// the loaded dialects and their registered operations, the dialect registry
// the dialects are loaded from, and context-owned singletons of other IR
// families (uniquing tables of types, attributes and affine maps, the
// diagnostic engine), created on first use through `getOrCreateImpl<T>()`.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Support/Wexo.h>

#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace norv {

class Dialect;
class DialectRegistry;
class RegisteredOperationName;

namespace detail {
struct NorvContextImpl;
} // namespace detail

/// The context of a piece of IR. Not copyable; everything uniqued or
/// registered in it dies with it. The builtin dialect is always loaded.
class NorvContext {
public:
  /// Creates a context with an empty registry.
  explicit NorvContext();
  /// Creates a context whose registry is a copy of `registry`.
  explicit NorvContext(const DialectRegistry &registry);
  ~NorvContext();
  NorvContext(const NorvContext &) = delete;
  NorvContext &operator=(const NorvContext &) = delete;

  //===--------------------------------------------------------------------===//
  // Dialects
  //===--------------------------------------------------------------------===//

  /// Adds the dialects and extensions of `registry` to this context's
  /// registry. New extensions of dialects that are already loaded run at once.
  void appendDialectRegistry(const DialectRegistry &registry);

  /// The registry dialects are loaded from by name.
  const DialectRegistry &getDialectRegistry();

  /// Loads dialect `D` (constructed as `D(NorvContext *)`) unless it is
  /// loaded already, runs the registry's extensions of it, and returns it.
  /// May be called from inside an extension of another dialect.
  template <typename D> D *loadDialect() {
    return static_cast<D *>(loadDialectImpl(
        D::getDialectNamespace(), wexo::TypeID::get<D>(),
        [](NorvContext *ctx) -> Dialect * { return new D(ctx); }));
  }

  /// Returns the loaded dialect `name`, loading it from the registry when it
  /// is registered there; null when the name is unknown.
  Dialect *getOrLoadDialect(StringRef name);

  /// The loaded dialect `D`, or null when it is not loaded.
  template <typename D> D *getLoadedDialect() {
    return static_cast<D *>(getLoadedDialect(D::getDialectNamespace()));
  }

  /// The loaded dialect `name`, or null. A dialect counts as loaded as soon
  /// as its constructor has returned, i.e. also while its extensions run.
  Dialect *getLoadedDialect(StringRef name);

  /// True while dialect `name` is being constructed or its extensions run.
  bool isDialectLoading(StringRef name);

  /// All loaded dialects, in name order.
  std::vector<Dialect *> getLoadedDialects();

  /// The records of all registered ops of the loaded dialects, in name
  /// order.
  std::vector<RegisteredOperationName> getRegisteredOperations();

  /// Loads every dialect of the registry, in name order.
  void loadAllAvailableDialects();

  /// Whether ops whose name no loaded dialect registers may be created.
  void allowUnregisteredDialects(bool allow = true);
  bool allowsUnregisteredDialects();

  //===--------------------------------------------------------------------===//
  // Context-owned singletons and synchronisation
  //===--------------------------------------------------------------------===//

  /// The context's instance of `T`, created on first use (as
  /// `T(NorvContext *)` when that constructor exists, else `T()`) and
  /// destroyed with the context, in reverse order of creation. Thread-safe.
  template <typename T> T &getOrCreateImpl() {
    return *static_cast<T *>(getOrCreateImplSlot(
        wexo::TypeID::get<T>(),
        [](NorvContext *ctx) -> void * {
          if constexpr (std::is_constructible_v<T, NorvContext *>)
            return new T(ctx);
          else
            return new T();
        },
        [](void *p) { delete static_cast<T *>(p); }));
  }

  /// The mutex that guards the uniquing tables of types, attributes,
  /// locations and affine objects.
  std::mutex &getUniquingMutex();
  /// A guard of the uniquing tables: it holds the mutex while the context
  /// may be used from several threads, and nothing once a single-threaded
  /// host has turned threading off.
  std::unique_lock<std::mutex> lockUniquing();

  /// Whether the context may be used from several threads at once (the
  /// default). A host that uses it from one thread only may turn this off,
  /// so that uniquing takes no lock; it must do so before any other thread
  /// can reach the context.
  void enableMultithreading(bool enable = true);
  void disableMultithreading() { enableMultithreading(false); }
  bool isMultithreadingEnabled() const;

  /// Internal state; used by the IR core's own sources.
  detail::NorvContextImpl &getImpl() { return *impl; }

  /// Loads a dialect given its name, TypeID and constructor (the machinery
  /// behind `loadDialect<D>()`). Fatal when a dialect of another class is
  /// already loaded under the same name.
  Dialect *loadDialectImpl(StringRef name, wexo::TypeID id,
                           Dialect *(*ctor)(NorvContext *));

private:
  void *getOrCreateImplSlot(wexo::TypeID id, void *(*create)(NorvContext *),
                            void (*destroy)(void *));

  std::unique_ptr<detail::NorvContextImpl> impl;
};

} // namespace norv
