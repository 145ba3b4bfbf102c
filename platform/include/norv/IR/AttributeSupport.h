//===- AttributeSupport.h - Storage base of attributes -------------------===//
//
// The storage side of attributes. Every attribute storage derives from
// `detail::AttributeStorage`, which records the class record of the
// attribute (TypeID, context, dialect, name hooks) and, for typed attributes,
// the type. Storage classes follow the key protocol of TypeSupport.h.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/TypeSupport.h>
#include <norv/IR/Types.h>

namespace norv {
namespace detail {

/// The base of all attribute storages.
class AttributeStorage {
public:
  const AbstractAttribute &getAbstractAttribute() const {
    return *abstractAttribute;
  }
  wexo::TypeID getTypeID() const { return abstractAttribute->getTypeID(); }
  NorvContext *getContext() const { return abstractAttribute->getContext(); }
  Dialect *getDialect() const { return abstractAttribute->getDialect(); }
  /// The type of a typed attribute; null for untyped ones.
  Type getType() const { return type; }

  /// Storages are made by the uniquer only; the constructor is public so that
  /// parameterless classes can use this base directly.
  AttributeStorage() = default;
  explicit AttributeStorage(Type type) : type(type) {}

protected:
  /// Sets the type of a typed attribute (from a storage constructor).
  void setType(Type newType) { type = newType; }

private:
  friend void setStorageAbstract(void *, const AbstractStorage *, bool);
  const AbstractAttribute *abstractAttribute = nullptr;
  Type type;
};

} // namespace detail
} // namespace norv
