//===- Dialect.h - The base class of dialects -------------------*- C++ -*-===//
//
// A dialect is a namespace of ops, types and attributes loaded into a
// context. Its constructor registers its op classes (`addOperations`), type
// and attribute classes (`addTypes`, `addAttributes`) and may promise
// interfaces that an extension attaches later. Virtual hooks let it build
// constants for folded values, contribute canonicalization patterns and
// print and parse its own types and attributes.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Attributes.h>
#include <norv/IR/OperationName.h>
#include <norv/IR/Types.h>
#include <norv/Support/Wexo.h>

#include <string>
#include <utility>
#include <vector>

namespace norv {

class AsmParser;
class AsmPrinter;
class Location;
class NorvContext;
class OpBuilder;
class Operation;
class RewritePatternSet;

class Dialect {
public:
  virtual ~Dialect();
  Dialect(const Dialect &) = delete;
  Dialect &operator=(const Dialect &) = delete;

  /// The dialect's namespace, e.g. "linalg".
  StringRef getNamespace() const { return name; }
  NorvContext *getContext() const { return context; }
  /// The TypeID of the concrete dialect class.
  wexo::TypeID getTypeID() const { return dialectID; }

  //===--------------------------------------------------------------------===//
  // Hooks
  //===--------------------------------------------------------------------===//

  /// Builds one op that produces the constant `value` of type `type` at the
  /// builder's insertion point, or returns null when the dialect cannot.
  /// Used by folding to turn attributes into values.
  virtual Operation *materializeConstant(OpBuilder &builder, Attribute value,
                                         Type type, Location loc);

  /// Adds the dialect's own canonicalization patterns (none by default).
  virtual void getCanonicalizationPatterns(RewritePatternSet &results) const;

  /// Parses the body of a type of this dialect; the default reports nothing
  /// and returns a null type.
  virtual Type parseType(AsmParser &parser) const;
  /// Prints the body of a type of this dialect; the default prints nothing.
  virtual void printType(Type type, AsmPrinter &printer) const;
  /// Parses the body of an attribute of this dialect; the default returns a
  /// null attribute.
  virtual Attribute parseAttribute(AsmParser &parser, Type type) const;
  /// Prints the body of an attribute of this dialect; the default prints
  /// nothing.
  virtual void printAttribute(Attribute attr, AsmPrinter &printer) const;

  //===--------------------------------------------------------------------===//
  // Promised interfaces
  //===--------------------------------------------------------------------===//

  /// Records that interface `Iface` will be attached to op `OpT` later (by a
  /// registry extension). The promise is fulfilled by the attachment.
  template <typename OpT, typename Iface> void declarePromisedInterface() {
    declarePromisedInterface(wexo::TypeID::get<OpT>(), Iface::getInterfaceID());
  }
  void declarePromisedInterface(wexo::TypeID opID, wexo::TypeID interfaceID);

  /// True while a promise of `interfaceID` for `opID` is unfulfilled.
  bool hasPromisedInterface(wexo::TypeID opID, wexo::TypeID interfaceID) const;
  template <typename OpT, typename Iface> bool hasPromisedInterface() const {
    return hasPromisedInterface(wexo::TypeID::get<OpT>(),
                                Iface::getInterfaceID());
  }
  /// Number of unfulfilled promises.
  size_t getNumUnfulfilledPromises() const { return promises.size(); }

  /// Marks the promise of `interfaceID` for `opID` fulfilled (no-op when
  /// none was made). Called when an interface is attached.
  void handleAdditionOfUndefinedPromisedInterface(wexo::TypeID opID,
                                                  wexo::TypeID interfaceID);

  /// TypeIDs of the type and attribute classes registered by this dialect,
  /// in registration order.
  ArrayRef<wexo::TypeID> getRegisteredTypeIDs() const { return typeIDs; }
  ArrayRef<wexo::TypeID> getRegisteredAttributeIDs() const { return attrIDs; }

protected:
  /// Called by the concrete dialect's constructor `D(NorvContext *)`.
  Dialect(StringRef name, NorvContext *context, wexo::TypeID id);

  /// Registers op classes `Ops` with this dialect.
  template <typename... Ops> void addOperations() {
    (RegisteredOperationName::insert<Ops>(*this), ...);
  }

  /// Registers type classes `Ts` with this dialect.
  template <typename... Ts> void addTypes() {
    ((detail::registerTypeClass<Ts>(context, this),
      typeIDs.push_back(wexo::TypeID::get<Ts>())),
     ...);
  }

  /// Registers attribute classes `As` with this dialect.
  template <typename... As> void addAttributes() {
    ((detail::registerAttributeClass<As>(context, this),
      attrIDs.push_back(wexo::TypeID::get<As>())),
     ...);
  }

private:
  std::string name;
  NorvContext *context;
  wexo::TypeID dialectID;
  std::vector<std::pair<wexo::TypeID, wexo::TypeID>> promises;
  std::vector<wexo::TypeID> typeIDs;
  std::vector<wexo::TypeID> attrIDs;
};

namespace dialect_extension_detail {
/// Fulfils the promise of `interfaceID` for `opID` made by `dialect`, if any.
void handleAdditionOfUndefinedPromisedInterface(Dialect &dialect,
                                                wexo::TypeID opID,
                                                wexo::TypeID interfaceID);
} // namespace dialect_extension_detail

} // namespace norv
