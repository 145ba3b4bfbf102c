//===- Dialect.cpp - The base class of dialects ---------------------------===//
#include <norv/IR/Dialect.h>
#include <norv/IR/Location.h>

#include <algorithm>

using namespace norv;

// Supplies the default behaviour of a dialect and tracks the interfaces promised for its ops. The
// hooks are neutral: they return null or do nothing, so a dialect overrides just those it
// supports. A promise is an op and interface id pair, recorded once when declared and dropped when
// its addition is handled.
Dialect::Dialect(StringRef name, NorvContext *context, wexo::TypeID id)
    : name(name), context(context), dialectID(id) {}

Dialect::~Dialect() = default;

Operation *Dialect::materializeConstant(OpBuilder &, Attribute, Type,
                                        Location) {
  return nullptr;
}

void Dialect::getCanonicalizationPatterns(RewritePatternSet &) const {}

Type Dialect::parseType(AsmParser &) const { return Type(); }

void Dialect::printType(Type, AsmPrinter &) const {}

Attribute Dialect::parseAttribute(AsmParser &, Type) const {
  return Attribute();
}

void Dialect::printAttribute(Attribute, AsmPrinter &) const {}

void Dialect::declarePromisedInterface(wexo::TypeID opID,
                                       wexo::TypeID interfaceID) {
  if (!hasPromisedInterface(opID, interfaceID))
    promises.emplace_back(opID, interfaceID);
}

bool Dialect::hasPromisedInterface(wexo::TypeID opID,
                                   wexo::TypeID interfaceID) const {
  return std::find(promises.begin(), promises.end(),
                   std::make_pair(opID, interfaceID)) != promises.end();
}

void Dialect::handleAdditionOfUndefinedPromisedInterface(
    wexo::TypeID opID, wexo::TypeID interfaceID) {
  auto it = std::find(promises.begin(), promises.end(),
                      std::make_pair(opID, interfaceID));
  // Handling a pair that was never promised is harmless. One erase is enough because
  // declarePromisedInterface admits no duplicates.
  if (it != promises.end())
    promises.erase(it);
}

void norv::dialect_extension_detail::handleAdditionOfUndefinedPromisedInterface(
    Dialect &dialect, wexo::TypeID opID, wexo::TypeID interfaceID) {
  dialect.handleAdditionOfUndefinedPromisedInterface(opID, interfaceID);
}
