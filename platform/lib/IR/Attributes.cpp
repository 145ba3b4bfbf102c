//===- Attributes.cpp - The Attribute wrapper and named attributes -------===//
//
// `NamedAttribute` (whose name is a `StringAttr`) and `Attribute::dump`.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/Attributes.h>
#include <norv/IR/BuiltinAttributes.h>

#include <wexo/raw_ostream.h>

using namespace norv;

// Pairs a string name with an attribute value, asserting a non-null name on construction and on
// renaming so that reads and comparison can go straight to the string, and dumps an attribute to
// the error stream.
NamedAttribute::NamedAttribute(StringAttr name, Attribute value)
    : name(name), value(value) {
  assert(name && "a named attribute needs a name");
}

StringAttr NamedAttribute::getName() const {
  return wexo::cast<StringAttr>(name);
}

wexo::StringRef NamedAttribute::getNameStr() const {
  return getName().getValue();
}

void NamedAttribute::setName(StringAttr newName) {
  assert(newName && "a named attribute needs a name");
  name = newName;
}

// Compares names only, so two entries with the same name but different values count as equivalent
// in a sort.
bool NamedAttribute::operator<(const NamedAttribute &other) const {
  return getNameStr() < other.getNameStr();
}

void Attribute::dump() const {
  print(wexo::errs());
  wexo::errs() << "\n";
}
