//===- BuiltinOps.cpp - Ops of the builtin dialect ------------------------===//
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinOps.h>

using namespace norv;

ArrayRef<StringRef> ModuleOp::getAttributeNames() {
  static const StringRef names[] = {"sym_name", "sym_visibility"};
  return names;
}

void ModuleOp::build(OpBuilder &, OperationState &state,
                     std::optional<StringRef> name) {
  state.addRegion()->push_back(new Block());
  if (name)
    state.addAttribute("sym_name", StringAttr::get(state.getContext(), *name));
}

ModuleOp ModuleOp::create(Location loc, std::optional<StringRef> name) {
  OperationState state(loc, getOperationName());
  state.addRegion()->push_back(new Block());
  if (name)
    state.addAttribute("sym_name", StringAttr::get(loc.getContext(), *name));
  return ModuleOp(Operation::create(state));
}

std::optional<StringRef> ModuleOp::getName() {
  if (auto nameAttr = (*this)->getAttrOfType<StringAttr>("sym_name"))
    return nameAttr.getValue();
  return std::nullopt;
}

LogicalResult ModuleOp::verify() {
  Region &body = (*this)->getRegion(0);
  if (!body.empty() && body.front().getNumArguments() != 0)
    return emitOpError("expects a body without arguments");
  return success();
}
