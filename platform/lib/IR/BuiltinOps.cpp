//===- BuiltinOps.cpp - Ops of the builtin dialect ------------------------===//
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/Diagnostics.h>

#include <wexo/DenseMap.h>

using namespace norv;

// The array is static because the returned view must outlive the call.
ArrayRef<StringRef> ModuleOp::getAttributeNames() {
  static const StringRef names[] = {"sym_name", "sym_visibility"};
  return names;
}

void ModuleOp::build(OpBuilder &, OperationState &state,
                     std::optional<StringRef> name) {
  // The region starts with one empty block, so operations can be added at once.
  state.addRegion()->push_back(new Block());
  if (name)
    state.addAttribute("sym_name", StringAttr::get(state.getContext(), *name));
}

// Repeats the steps of build for callers that have a location but no builder.
ModuleOp ModuleOp::create(Location loc, std::optional<StringRef> name) {
  OperationState state(loc, getOperationName());
  state.addRegion()->push_back(new Block());
  if (name)
    state.addAttribute("sym_name", StringAttr::get(loc.getContext(), *name));
  return ModuleOp(Operation::create(state));
}

// A sym_name that is not a string attribute counts as no name.
std::optional<StringRef> ModuleOp::getName() {
  if (auto nameAttr = (*this)->getAttrOfType<StringAttr>("sym_name"))
    return nameAttr.getValue();
  return std::nullopt;
}

LogicalResult ModuleOp::verify() {
  Region &body = (*this)->getRegion(0);
  // An empty region is accepted; only an existing first block is checked for arguments.
  if (!body.empty() && body.front().getNumArguments() != 0)
    return emitOpError("expects a body without arguments");
  // A name lookup must find one symbol: names are unique within a module.
  if (body.empty())
    return success();
  wexo::DenseMap<Attribute, Operation *> symbols;
  // Looks at the operations directly in the block and does not descend into their regions.
  for (Operation &op : body.front()) {
    auto name = op.getAttrOfType<StringAttr>("sym_name");
    if (!name)
      continue;
    // try_emplace leaves an existing entry alone, so the note points to the first definition of
    // the name.
    auto [it, inserted] = symbols.try_emplace(name, &op);
    if (!inserted) {
      InFlightDiagnostic diag = op.emitError()
                                << "redefinition of symbol named '"
                                << name.getValue() << "'";
      diag.attachNote(it->second->getLoc())
          << "see existing symbol definition here";
      // The diagnostic converts to a failure result.
      return diag;
    }
  }
  return success();
}
