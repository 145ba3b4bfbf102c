//===- DialectRegistry.h - Dialect constructors and extensions --*- C++ -*-===//
//
// A DialectRegistry maps dialect names to their constructors and holds
// extensions: plain functions run with the context and a dialect when that
// dialect is loaded into a context (or at once, when a registry is appended
// to a context that has it loaded already). An extension added twice with the
// same function is one extension; different functions all run, in the order
// they were added.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Support/Wexo.h>

#include <map>
#include <string>
#include <vector>

namespace norv {

class Dialect;
class NorvContext;

/// Constructs a dialect in a context.
using DialectAllocatorFunction = Dialect *(*)(NorvContext *);

namespace detail {
/// A registered extension, type-erased: `fn` is the user's function and
/// `invoke` casts it back to its real signature and calls it.
struct DialectExtensionEntry {
  std::string dialectName;
  void (*fn)();
  void (*invoke)(void (*fn)(), NorvContext *ctx, Dialect *dialect);
};
} // namespace detail

class DialectRegistry {
public:
  DialectRegistry() = default;

  /// Registers the constructors of dialects `Ds` (each with a static
  /// `getDialectNamespace()` and a `D(NorvContext *)` constructor).
  template <typename... Ds> void insert() {
    (insert(wexo::TypeID::get<Ds>(), Ds::getDialectNamespace(),
            [](NorvContext *ctx) -> Dialect * { return new Ds(ctx); }),
     ...);
  }

  /// Registers a dialect constructor by name. Registering a different class
  /// under a name already taken is a fatal error; the same class is a no-op.
  void insert(wexo::TypeID typeID, StringRef name,
              DialectAllocatorFunction ctor);

  /// Adds `fn`, run with the context and dialect `D` whenever `D` is loaded.
  /// Returns false (and adds nothing) when `fn` was added before.
  template <typename D> bool addExtension(void (*fn)(NorvContext *, D *)) {
    return addExtension(
        D::getDialectNamespace(), reinterpret_cast<void (*)()>(fn),
        [](void (*erased)(), NorvContext *ctx, Dialect *dialect) {
          reinterpret_cast<void (*)(NorvContext *, D *)>(erased)(
              ctx, static_cast<D *>(dialect));
        });
  }

  /// Type-erased form of `addExtension`; deduplicated by `fn`.
  bool addExtension(StringRef dialectName, void (*fn)(),
                    void (*invoke)(void (*)(), NorvContext *, Dialect *));

  /// Adds the dialects and extensions of this registry to `destination`.
  void appendTo(DialectRegistry &destination) const;

  /// The constructor of dialect `name`, or null when it is not registered.
  DialectAllocatorFunction getDialectAllocator(StringRef name) const;

  /// The TypeID of registered dialect `name`; fatal when absent.
  wexo::TypeID getDialectTypeID(StringRef name) const;

  /// True when dialect `name` is registered.
  bool contains(StringRef name) const;

  /// Names of the registered dialects, in name order.
  std::vector<StringRef> getDialectNames() const;

  /// All extensions, in the order they were added.
  ArrayRef<detail::DialectExtensionEntry> getExtensions() const {
    return extensions;
  }

  /// True when every dialect and extension of this registry is in `rhs`.
  bool isSubsetOf(const DialectRegistry &rhs) const;

private:
  struct DialectEntry {
    wexo::TypeID typeID;
    DialectAllocatorFunction ctor;
  };
  std::map<std::string, DialectEntry, std::less<>> dialects;
  std::vector<detail::DialectExtensionEntry> extensions;
};

} // namespace norv
