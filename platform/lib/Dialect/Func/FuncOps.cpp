//===- FuncOps.cpp - Builders, accessors and verifiers of func ops -------===//
#include <norv/Dialect/Func/FuncOps.h>
#include <norv/IR/SymbolTable.h>

using namespace norv;
using namespace norv::func;

//===----------------------------------------------------------------------===//
// FuncOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> FuncOp::getAttributeNames() {
  // The array is static because the returned ArrayRef only points at it and must outlive the call.
  static const StringRef names[] = {"function_type", "sym_name",
                                    "sym_visibility"};
  return names;
}

// The body region is added in every case, since a function without an entry block is still
// expected to own an empty region. That empty form is a declaration, which addEntryBlock can later
// turn into a definition.
void FuncOp::build(OpBuilder &builder, OperationState &state, StringRef name,
                   FunctionType type, ArrayRef<NamedAttribute> attrs,
                   bool withEntryBlock) {
  state.addAttribute(SymbolTable::getSymbolAttrName(),
                     builder.getStringAttr(name));
  state.addAttribute("function_type", builder.getTypeAttr(type));
  state.addAttributes(attrs);
  Region *body = state.addRegion();
  if (!withEntryBlock)
    return;
  Block *entry = new Block();
  // One block argument per input, in order, is what verify later demands: inputs (i32, f32) give
  // argument 0 of type i32 and argument 1 of type f32.
  for (Type input : type.getInputs())
    entry->addArgument(input, state.location);
  body->push_back(entry);
}

// The builder is given only a context and no insertion point, so the new function sits in no block
// and the caller has to place it.
FuncOp FuncOp::create(Location location, StringRef name, FunctionType type,
                      ArrayRef<NamedAttribute> attrs) {
  OpBuilder builder(location.getContext());
  OperationState state(location, getOperationName());
  build(builder, state, name, type, attrs);
  return cast<FuncOp>(Operation::create(state));
}

// Gives an empty name when the attribute is missing, so diagnostics can print the name of a
// function that is itself invalid.
StringRef FuncOp::getName() {
  StringAttr name = getSymNameAttr();
  return name ? name.getValue() : StringRef();
}

StringAttr FuncOp::getSymNameAttr() {
  return getOperation()->getAttrOfType<StringAttr>(
      SymbolTable::getSymbolAttrName());
}

void FuncOp::setSymName(StringRef name) {
  SymbolTable::setSymbolName(getOperation(), name);
}

// Returns a null type when the attribute is missing or wraps something other than a function type.
// The verifiers of return and call test for that null, because they may look at a function that is
// malformed.
FunctionType FuncOp::getFunctionType() {
  auto typeAttr = getOperation()->getAttrOfType<TypeAttr>("function_type");
  return typeAttr ? dyn_cast<FunctionType>(typeAttr.getValue())
                  : FunctionType();
}

void FuncOp::setFunctionType(FunctionType type) {
  getOperation()->setAttr("function_type", TypeAttr::get(type));
}

// Dereferences the function type without a null test, as getResultTypes does, so it may be called
// only when 'function_type' is known to be valid.
ArrayRef<Type> FuncOp::getArgumentTypes() {
  return getFunctionType().getInputs();
}

ArrayRef<Type> FuncOp::getResultTypes() {
  return getFunctionType().getResults();
}

StringAttr FuncOp::getSymVisibilityAttr() {
  return getOperation()->getAttrOfType<StringAttr>(
      SymbolTable::getVisibilityAttrName());
}

bool FuncOp::isPrivate() {
  return SymbolTable::getSymbolVisibility(getOperation()) ==
         SymbolTable::Visibility::Private;
}

void FuncOp::setPrivate() {
  SymbolTable::setSymbolVisibility(getOperation(),
                                   SymbolTable::Visibility::Private);
}

// Valid only on a declaration, and the function type must already be set because the arguments are
// derived from it. The region takes over the newly allocated block, and the returned pointer is
// for filling it in.
Block *FuncOp::addEntryBlock() {
  assert(isDeclaration() && "function already has a body");
  Block *entry = new Block();
  for (Type input : getArgumentTypes())
    entry->addArgument(input, getLoc());
  getBody().push_back(entry);
  return entry;
}

LogicalResult FuncOp::verify() {
  Operation *op = getOperation();
  if (!op->getAttrOfType<StringAttr>(SymbolTable::getSymbolAttrName()))
    return emitOpError() << "requires a 'sym_name' string attribute";
  // This has to come before the body checks, since getArgumentTypes relies on a valid function
  // type.
  auto typeAttr = op->getAttrOfType<TypeAttr>("function_type");
  if (!typeAttr || !isa<FunctionType>(typeAttr.getValue()))
    return emitOpError()
           << "requires a 'function_type' attribute of function type";
  // Visibility is optional: an absent attribute passes, while one that is present must be one of
  // the three known strings.
  if (Attribute visibility =
          op->getAttr(SymbolTable::getVisibilityAttrName())) {
    auto visibilityStr = dyn_cast<StringAttr>(visibility);
    if (!visibilityStr || (visibilityStr.getValue() != "public" &&
                           visibilityStr.getValue() != "private" &&
                           visibilityStr.getValue() != "nested"))
      return emitOpError() << "has a 'sym_visibility' that is not "
                              "\"public\", \"private\" or \"nested\"";
  }
  // A declaration has no entry block, so front() below may be reached only for a definition.
  if (isDeclaration())
    return success();

  ArrayRef<Type> inputs = getArgumentTypes();
  Block &entry = front();
  // Equal counts keep inputs[i] in range in the loop below. A type with inputs (i32, f32) over a
  // block with a single argument stops here, reporting 1 arguments against 2 inputs.
  if (entry.getNumArguments() != inputs.size())
    return emitOpError() << "entry block has " << entry.getNumArguments()
                         << " arguments but the function type has "
                         << static_cast<unsigned>(inputs.size()) << " inputs";
  for (unsigned i = 0, e = entry.getNumArguments(); i != e; ++i)
    if (entry.getArgument(i).getType() != inputs[i])
      return emitOpError() << "entry block argument #" << i << " has type "
                           << entry.getArgument(i).getType()
                           << " but the function type expects " << inputs[i];
  return success();
}

//===----------------------------------------------------------------------===//
// ReturnOp
//===----------------------------------------------------------------------===//

void ReturnOp::build(OpBuilder &, OperationState &state, ValueRange operands) {
  state.addOperands(operands);
}

// Compares the operands with the results of the enclosing function, first by number and then by
// type. If the function returns (i32, f32), returning a lone i32 fails on the count, and returning
// (i32, i32) fails at operand 1.
LogicalResult ReturnOp::verify() {
  auto function = dyn_cast_if_present<FuncOp>(getOperation()->getParentOp());
  if (!function)
    return success(); // HasParent reports the misplacement.
  FunctionType type = function.getFunctionType();
  if (!type)
    return success(); // The function's verifier reports the bad type.
  ArrayRef<Type> results = type.getResults();
  Operation *op = getOperation();
  if (op->getNumOperands() != results.size())
    return emitOpError() << "has " << op->getNumOperands()
                         << " operands, but the enclosing function @"
                         << function.getName() << " returns "
                         << static_cast<unsigned>(results.size());
  for (unsigned i = 0, e = op->getNumOperands(); i != e; ++i)
    if (op->getOperand(i).getType() != results[i])
      return emitOpError() << "operand #" << i << " has type "
                           << op->getOperand(i).getType()
                           << " but the enclosing function @"
                           << function.getName() << " returns " << results[i]
                           << " there";
  return success();
}

//===----------------------------------------------------------------------===//
// CallOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> CallOp::getAttributeNames() {
  static const StringRef names[] = {"callee"};
  return names;
}

// Takes the result types from the callee's function type, which must therefore be valid. The
// callee is stored by name only, so renaming the function later does not by itself update this
// attribute. The operands are not compared with the inputs here; verifySymbolUses does that.
void CallOp::build(OpBuilder &builder, OperationState &state, FuncOp callee,
                   ValueRange operands) {
  build(builder, state,
        FlatSymbolRefAttr::get(builder.getContext(), callee.getName()),
        TypeRange(callee.getResultTypes()), operands);
}

// The other two overloads end up here after turning their callee into a symbol reference, so the
// layout of a call is decided in one place.
void CallOp::build(OpBuilder &, OperationState &state, FlatSymbolRefAttr callee,
                   TypeRange results, ValueRange operands) {
  state.addAttribute("callee", callee);
  state.addTypes(results);
  state.addOperands(operands);
}

void CallOp::build(OpBuilder &builder, OperationState &state, StringRef callee,
                   TypeRange results, ValueRange operands) {
  build(builder, state, FlatSymbolRefAttr::get(builder.getContext(), callee),
        results, operands);
}

FlatSymbolRefAttr CallOp::getCalleeAttr() {
  return getOperation()->getAttrOfType<FlatSymbolRefAttr>("callee");
}

StringRef CallOp::getCallee() {
  FlatSymbolRefAttr callee = getCalleeAttr();
  return callee ? callee.getValue() : StringRef();
}

void CallOp::setCallee(FlatSymbolRefAttr callee) {
  getOperation()->setAttr("callee", callee);
}

// Builds the signature from the call's own operands and results and looks up no symbol, so it
// works even when the callee cannot be resolved. A call passing an i32 and producing an f32 gives
// (i32) -> f32.
FunctionType CallOp::getCalleeType() {
  Operation *op = getOperation();
  return FunctionType::get(getContext(), op->getOperandTypes(),
                           op->getResultTypes());
}

// Checks only what the call itself holds. Whether the name resolves and the signature agrees needs
// a symbol table and is left to verifySymbolUses.
LogicalResult CallOp::verify() {
  FlatSymbolRefAttr calleeAttr = getCalleeAttr();
  if (!calleeAttr)
    return emitOpError()
           << "requires a 'callee' flat symbol reference attribute";
  return success();
}

// Resolves the callee through the nearest symbol table and matches the call against its signature.
// The callee attribute is used without a null test, so verify must have succeeded first.
LogicalResult CallOp::verifySymbolUses(SymbolTableCollection &symbolTable) {
  FlatSymbolRefAttr calleeAttr = getCalleeAttr();
  Operation *table = SymbolTable::getNearestSymbolTable(getOperation());
  // With no enclosing symbol table there is nothing to resolve against, so the call is accepted.
  if (!table)
    return success();
  Operation *callee = symbolTable.lookupSymbolIn(table, calleeAttr.getAttr());
  if (!callee)
    return emitOpError() << "'@" << calleeAttr.getValue()
                         << "' does not reference a symbol in the enclosing "
                            "symbol table";
  auto function = dyn_cast<FuncOp>(callee);
  if (!function)
    return emitOpError() << "'@" << calleeAttr.getValue()
                         << "' does not name a function";
  FunctionType type = function.getFunctionType();
  // A function without a valid type is reported by its own verifier, and a second error at each
  // call would add nothing.
  if (!type)
    return success();
  Operation *op = getOperation();
  // The count comes first so that getInput(i) stays in range below; the results follow the same
  // order. Calling a function of type (i32) -> f32 with two operands is reported as passing 2
  // where 1 is taken.
  if (op->getNumOperands() != type.getNumInputs())
    return emitOpError() << "passes " << op->getNumOperands()
                         << " operands but @" << calleeAttr.getValue()
                         << " takes " << type.getNumInputs();
  for (unsigned i = 0, e = op->getNumOperands(); i != e; ++i)
    if (op->getOperand(i).getType() != type.getInput(i))
      return emitOpError() << "operand #" << i << " has type "
                           << op->getOperand(i).getType() << " but @"
                           << calleeAttr.getValue() << " expects "
                           << type.getInput(i);
  if (op->getNumResults() != type.getNumResults())
    return emitOpError() << "has " << op->getNumResults() << " results but @"
                         << calleeAttr.getValue() << " returns "
                         << type.getNumResults();
  for (unsigned i = 0, e = op->getNumResults(); i != e; ++i)
    if (op->getResult(i).getType() != type.getResult(i))
      return emitOpError() << "result #" << i << " has type "
                           << op->getResult(i).getType() << " but @"
                           << calleeAttr.getValue() << " returns "
                           << type.getResult(i);
  return success();
}
