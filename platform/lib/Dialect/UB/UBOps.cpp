//===- UBOps.cpp - The ub dialect: poison values -------------------------===//
#include <norv/Dialect/UB/UBOps.h>
#include <norv/IR/AsmParser.h>
#include <norv/IR/AsmPrinter.h>

using namespace norv;
using namespace norv::ub;

// Registers the poison attribute and op and moves poison between its two forms. PoisonOp folds to
// its attribute, and materializeConstant turns such an attribute back into a PoisonOp of the
// requested type. The verifier guarantees the attribute that getValue casts without a check.
UBDialect::UBDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context, wexo::TypeID::get<UBDialect>()) {
  addAttributes<PoisonAttr>();
  addOperations<PoisonOp>();
}

UBDialect::~UBDialect() = default;

Operation *UBDialect::materializeConstant(OpBuilder &builder, Attribute value,
                                          Type type, Location loc) {
  // Accepts a null attribute; that and any attribute that is not poison give nullptr, meaning no
  // constant was built.
  auto poison = wexo::dyn_cast_if_present<PoisonAttrInterface>(value);
  if (!poison)
    return nullptr;
  return builder.create<PoisonOp>(loc, type, poison).getOperation();
}

Attribute UBDialect::parseAttribute(AsmParser &parser, Type) const {
  if (failed(parser.parseKeyword("poison")))
    return Attribute();
  return PoisonAttr::get(getContext());
}

// `#ub.poison` has no body: the printer writes the mnemonic itself.
void UBDialect::printAttribute(Attribute, AsmPrinter &) const {}

ArrayRef<StringRef> PoisonOp::getAttributeNames() {
  // Static, because the returned ArrayRef only points at this storage.
  static const StringRef names[] = {"value"};
  return names;
}

void PoisonOp::build(OpBuilder &builder, OperationState &state, Type type,
                     PoisonAttrInterface value) {
  // A null value selects the plain poison attribute, so a built op has one in either case.
  if (!value)
    value = PoisonAttrInterface(PoisonAttr::get(builder.getContext()));
  state.addAttribute("value", value);
  state.addTypes(type);
}

LogicalResult PoisonOp::verify() {
  Attribute value = getOperation()->getAttr("value");
  if (!value || !wexo::isa<PoisonAttrInterface>(value))
    return emitOpError("requires a poison attribute 'value'");
  return success();
}

// There are no operands to look at: the op is a constant and folds to its own attribute.
OpFoldResult PoisonOp::fold(FoldAdaptor) { return getValue(); }

PoisonAttrInterface PoisonOp::getValue() {
  return wexo::cast<PoisonAttrInterface>(getOperation()->getAttr("value"));
}
