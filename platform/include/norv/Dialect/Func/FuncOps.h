//===- FuncOps.h - Ops of the func dialect -------------------------------===//
//
// `func.func` is a symbol ("sym_name", optional "sym_visibility") with a
// "function_type" and one region: empty for a declaration, else a body whose
// entry block arguments are the function's arguments. `func.return` ends a
// body with the function's results; `func.call` calls a function by its
// symbol ("callee").
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Func/FuncDialect.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/SymbolInterfaces.h>
#include <norv/Support/Wexo.h>

namespace norv::func {

//===----------------------------------------------------------------------===//
// FuncOp
//===----------------------------------------------------------------------===//

class FuncOp : public Op<FuncOp, OpTrait::ZeroOperands, OpTrait::ZeroResults,
                         OpTrait::OneRegion, OpTrait::IsIsolatedFromAbove> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "func.func"; }
  static ArrayRef<StringRef> getAttributeNames();

  /// A function named `name` of type `type` with `attrs` as extra
  /// attributes. With `withEntryBlock` the body gets an entry block whose
  /// arguments have the function's input types (at `state`'s location).
  static void build(OpBuilder &builder, OperationState &state, StringRef name,
                    FunctionType type, ArrayRef<NamedAttribute> attrs = {},
                    bool withEntryBlock = false);

  /// A detached function declaration (empty body) named `name`.
  static FuncOp create(Location location, StringRef name, FunctionType type,
                       ArrayRef<NamedAttribute> attrs = {});

  LogicalResult verify();

  /// The function's name ("sym_name").
  StringRef getName();
  StringRef getSymName() { return getName(); }
  StringAttr getSymNameAttr();
  void setSymName(StringRef name);

  /// The signature ("function_type").
  FunctionType getFunctionType();
  void setFunctionType(FunctionType type);
  ArrayRef<Type> getArgumentTypes();
  ArrayRef<Type> getResultTypes();
  unsigned getNumArguments() {
    return static_cast<unsigned>(getArgumentTypes().size());
  }
  unsigned getNumResults() {
    return static_cast<unsigned>(getResultTypes().size());
  }

  /// "sym_visibility", or null for public functions.
  StringAttr getSymVisibilityAttr();
  bool isPrivate();
  bool isPublic() { return !getSymVisibilityAttr() || !isPrivate(); }
  void setPrivate();

  /// The body region and, for a definition, its blocks and arguments.
  Region &getBody() { return getOperation()->getRegion(0); }
  Region &getFunctionBody() { return getBody(); }
  bool isDeclaration() { return getBody().empty(); }
  bool isExternal() { return isDeclaration(); }
  Block &front() { return getBody().front(); }
  BlockArgument getArgument(unsigned i) { return front().getArgument(i); }
  Block::BlockArgListType getArguments() { return front().getArguments(); }

  /// Adds the entry block (arguments of the input types, at the function's
  /// location) to a declaration and returns it.
  Block *addEntryBlock();
};

//===----------------------------------------------------------------------===//
// ReturnOp
//===----------------------------------------------------------------------===//

class ReturnOp
    : public Op<ReturnOp, OpTrait::ZeroResults, OpTrait::VariadicOperands,
                OpTrait::ZeroRegions, OpTrait::IsTerminator,
                OpTrait::ReturnLike, OpTrait::HasParent<FuncOp>::Impl> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "func.return"; }

  static void build(OpBuilder &builder, OperationState &state,
                    ValueRange operands = {});

  /// Checks the operands against the enclosing function's result types.
  LogicalResult verify();
};

//===----------------------------------------------------------------------===//
// CallOp
//===----------------------------------------------------------------------===//

class CallOp
    : public Op<CallOp, OpTrait::VariadicOperands, OpTrait::VariadicResults,
                OpTrait::ZeroRegions, SymbolUserOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "func.call"; }
  static ArrayRef<StringRef> getAttributeNames();

  /// A call of `callee` with its result types.
  static void build(OpBuilder &builder, OperationState &state, FuncOp callee,
                    ValueRange operands = {});
  static void build(OpBuilder &builder, OperationState &state,
                    FlatSymbolRefAttr callee, TypeRange results,
                    ValueRange operands = {});
  static void build(OpBuilder &builder, OperationState &state, StringRef callee,
                    TypeRange results, ValueRange operands = {});

  /// Checks that the "callee" attribute is a flat symbol reference.
  LogicalResult verify();
  /// Checks, when the call sits in a symbol table, that the callee names a
  /// function of it and that the operand and result types match that
  /// function's type. A call outside any symbol table has nothing to check.
  LogicalResult verifySymbolUses(SymbolTableCollection &symbolTable);

  /// The callee ("callee").
  FlatSymbolRefAttr getCalleeAttr();
  StringRef getCallee();
  void setCallee(FlatSymbolRefAttr callee);
  /// The call's arguments.
  OperandRange getArgOperands() { return getOperands(); }
  /// The callee's type as implied by the call's operands and results.
  FunctionType getCalleeType();
};

} // namespace norv::func
