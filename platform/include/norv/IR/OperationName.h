//===- OperationName.h - Op names and registered-op records -----*- C++ -*-===//
//
// Every op carries an OperationName: a pointer to the context's record of its
// name. A name that a loaded dialect registered is a RegisteredOperationName;
// its record holds the op class's TypeID, dialect, trait TypeIDs, interface
// map, inherent attribute names and the verify / fold / canonicalization
// hooks. Records are found by name or by the op class's TypeID.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/InterfaceSupport.h>
#include <norv/Support/Wexo.h>

#include <wexo/DenseMapInfo.h>
#include <wexo/ErrorHandling.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wexo {
class raw_ostream;
} // namespace wexo

namespace norv {

class Attribute;
class Dialect;
class NorvContext;
class OpBuilder;
class OpFoldResult;
class Operation;
class RegisteredOperationName;
class RewritePatternSet;
class StringAttr;

namespace dialect_extension_detail {
void handleAdditionOfUndefinedPromisedInterface(Dialect &dialect,
                                                wexo::TypeID opID,
                                                wexo::TypeID interfaceID);
} // namespace dialect_extension_detail

namespace detail {
/// The context's record of one op name. Registered records are filled by
/// the op class (`Op<...>::fillOperationRecord`).
struct OperationNameImpl {
  OperationNameImpl(StringRef name, NorvContext *context);

  std::string name;
  NorvContext *context;
  /// The dialect that registered the op; null for unregistered names.
  Dialect *dialect = nullptr;
  /// The op class's TypeID; a shared placeholder for unregistered names.
  wexo::TypeID typeID;
  bool registered = false;
  /// TypeIDs of the op's traits, sorted.
  std::vector<wexo::TypeID> traitIDs;
  InterfaceMap interfaceMap;
  /// The op class's own (inherent) attribute names.
  ArrayRef<StringRef> attributeNames;

  LogicalResult (*verifyInvariants)(Operation *) = nullptr;
  LogicalResult (*verifyRegionInvariants)(Operation *) = nullptr;
  LogicalResult (*fold)(Operation *, ArrayRef<Attribute>,
                        SmallVectorImpl<OpFoldResult> &) = nullptr;
  void (*getCanonicalizationPatterns)(RewritePatternSet &,
                                      NorvContext *) = nullptr;
  /// Builds the region of an op written without one (a named structured op
  /// parsed from text); null when the op class defines no
  /// `static void populateDefaultRegion(OpBuilder &, Operation *)`.
  void (*populateDefaultRegion)(OpBuilder &, Operation *) = nullptr;
};
} // namespace detail

/// The name of an op, uniqued per context. Cheap to copy and compare.
class OperationName {
public:
  /// The record of `name` in `context`, made (unregistered) on first use.
  OperationName(StringRef name, NorvContext *context);
  explicit OperationName(detail::OperationNameImpl *impl) : impl(impl) {}

  /// The full name, e.g. "linalg.generic".
  StringRef getStringRef() const { return impl->name; }
  /// The full name as a StringAttr.
  StringAttr getIdentifier() const;
  /// The part before the first '.', e.g. "linalg".
  StringRef getDialectNamespace() const;
  /// The dialect that registered the op, else the loaded dialect of the
  /// name's namespace, else null.
  Dialect *getDialect() const;
  NorvContext *getContext() const { return impl->context; }

  bool isRegistered() const { return impl->registered; }
  std::optional<RegisteredOperationName> getRegisteredInfo() const;
  /// The op class's TypeID (a shared placeholder when unregistered).
  wexo::TypeID getTypeID() const { return impl->typeID; }

  /// Trait queries; always false for unregistered names.
  bool hasTrait(wexo::TypeID traitID) const;
  template <template <typename> class Trait> bool hasTrait() const;
  /// True for unregistered names (which might have any trait) and for
  /// registered names with the trait.
  template <template <typename> class Trait> bool mightHaveTrait() const {
    return !isRegistered() || hasTrait<Trait>();
  }

  /// Interface queries: the op's model of the interface, or null.
  void *getInterface(wexo::TypeID interfaceID) const {
    return impl->registered ? impl->interfaceMap.lookup(interfaceID) : nullptr;
  }
  template <typename Iface>
  const typename Iface::Concept *getInterface() const {
    return static_cast<const typename Iface::Concept *>(
        getInterface(Iface::getInterfaceID()));
  }
  template <typename Iface> bool hasInterface() const {
    return getInterface(Iface::getInterfaceID()) != nullptr;
  }

  /// The op class's inherent attribute names (empty when unregistered).
  ArrayRef<StringRef> getAttributeNames() const { return impl->attributeNames; }
  /// True when `name` is one of the op class's inherent attribute names.
  bool isInherentAttr(StringRef name) const;

  //===--------------------------------------------------------------------===//
  // Hooks (all succeed / do nothing for unregistered names)
  //===--------------------------------------------------------------------===//

  /// Runs the trait verifiers, then the op's own `verify()`.
  LogicalResult verifyInvariants(Operation *op) const;
  /// Runs the region trait verifiers, then the op's own `verifyRegions()`;
  /// called after the ops nested in `op` verified.
  LogicalResult verifyRegionInvariants(Operation *op) const;
  /// Runs the op's folder with the constant operand attributes (null for
  /// non-constant operands). Fails when the op has no folder or it did not
  /// fold; an in-place fold succeeds with no results.
  LogicalResult foldHook(Operation *op, ArrayRef<Attribute> operands,
                         SmallVectorImpl<OpFoldResult> &results) const;
  /// Adds the op class's canonicalization patterns.
  void getCanonicalizationPatterns(RewritePatternSet &results,
                                   NorvContext *context) const;
  bool hasFolder() const { return impl->fold != nullptr; }

  void print(wexo::raw_ostream &os) const;

  detail::OperationNameImpl *getImpl() const { return impl; }
  const void *getAsOpaquePointer() const { return impl; }
  static OperationName getFromOpaquePointer(const void *p) {
    return OperationName(
        static_cast<detail::OperationNameImpl *>(const_cast<void *>(p)));
  }

  bool operator==(const OperationName &rhs) const { return impl == rhs.impl; }
  bool operator!=(const OperationName &rhs) const { return impl != rhs.impl; }

protected:
  detail::OperationNameImpl *impl;
};

wexo::raw_ostream &operator<<(wexo::raw_ostream &os, OperationName name);

namespace detail {
/// The TypeID that stands for a trait template.
template <template <typename> class Trait> struct TraitIDTag {};
template <template <typename> class Trait> wexo::TypeID getTraitID() {
  return wexo::TypeID::get<TraitIDTag<Trait>>();
}
} // namespace detail

template <template <typename> class Trait>
bool OperationName::hasTrait() const {
  return hasTrait(detail::getTraitID<Trait>());
}

/// The name of a registered op, with access to its record.
class RegisteredOperationName : public OperationName {
public:
  /// The record registered under `name`, if any.
  static std::optional<RegisteredOperationName> lookup(StringRef name,
                                                       NorvContext *context);
  /// The record of the op class with TypeID `typeID`, if registered.
  static std::optional<RegisteredOperationName> lookup(wexo::TypeID typeID,
                                                       NorvContext *context);

  /// Registers op class `ConcreteOp` with `dialect`. Fatal when another
  /// class already registered the name.
  template <typename ConcreteOp> static void insert(Dialect &dialect);

  /// The dialect that registered the op.
  Dialect &getDialect() const { return *impl->dialect; }

  /// Attaches models `Models` (each derived from some interface's Concept).
  /// An interface the op already has keeps its first model; the new one is
  /// freed. Fulfils the dialect's promises of these interfaces.
  template <typename... Models> void attachInterface() {
    (attachModel<Models>(), ...);
  }

  /// The op's interface map.
  const detail::InterfaceMap &getInterfaceMap() const {
    return impl->interfaceMap;
  }

private:
  explicit RegisteredOperationName(detail::OperationNameImpl *impl)
      : OperationName(impl) {}
  friend class OperationName;
  friend class NorvContext;

  template <typename Model> void attachModel() {
    using Iface = typename Model::InterfaceType;
    using Concept = typename Iface::Concept;
    wexo::TypeID interfaceID = Iface::getInterfaceID();
    dialect_extension_detail::handleAdditionOfUndefinedPromisedInterface(
        getDialect(), getTypeID(), interfaceID);
    Concept *model = new Model();
    model->initializeBaseImpls(impl->interfaceMap);
    impl->interfaceMap.insert(
        interfaceID, model, [](void *p) { delete static_cast<Concept *>(p); });
  }

  /// Makes (or upgrades) the record of `name` as registered by `dialect`
  /// and returns it for the op class to fill in.
  static detail::OperationNameImpl &
  beginRegistration(Dialect &dialect, StringRef name, wexo::TypeID typeID);
  /// Finishes a registration: indexes the record by TypeID.
  static void endRegistration(detail::OperationNameImpl &impl);
};

template <typename ConcreteOp>
void RegisteredOperationName::insert(Dialect &dialect) {
  detail::OperationNameImpl &record = beginRegistration(
      dialect, ConcreteOp::getOperationName(), wexo::TypeID::get<ConcreteOp>());
  ConcreteOp::fillOperationRecord(record);
  endRegistration(record);
}

} // namespace norv

namespace wexo {
template <> struct DenseMapInfo<norv::OperationName> {
  static norv::OperationName getEmptyKey() {
    return norv::OperationName::getFromOpaquePointer(
        reinterpret_cast<const void *>(static_cast<std::uintptr_t>(-1) << 12));
  }
  static norv::OperationName getTombstoneKey() {
    return norv::OperationName::getFromOpaquePointer(
        reinterpret_cast<const void *>(static_cast<std::uintptr_t>(-2) << 12));
  }
  static unsigned getHashValue(norv::OperationName name) {
    auto v = reinterpret_cast<std::uintptr_t>(name.getAsOpaquePointer());
    return static_cast<unsigned>((v >> 4) ^ (v >> 9));
  }
  static bool isEqual(norv::OperationName a, norv::OperationName b) {
    return a == b;
  }
};
} // namespace wexo
