//===- BuiltinOps.h - Ops of the builtin dialect ----------------*- C++ -*-===//
//
// `builtin.module`: the top-level container of IR. One region with one
// block and no terminator, isolated from above, with an optional symbol
// name ("sym_name") and visibility ("sym_visibility").
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/Operation.h>

#include <optional>

namespace norv {

class OpBuilder;

class ModuleOp : public Op<ModuleOp, OpTrait::OneRegion, OpTrait::ZeroOperands,
                           OpTrait::ZeroResults, OpTrait::ZeroSuccessors,
                           OpTrait::IsIsolatedFromAbove, OpTrait::NoTerminator,
                           OpTrait::SingleBlock> {
public:
  using Op::Op;

  static StringRef getOperationName() { return "builtin.module"; }
  static ArrayRef<StringRef> getAttributeNames();

  /// Adds the module's region with one empty block, and the name if given.
  static void build(OpBuilder &builder, OperationState &state,
                    std::optional<StringRef> name = std::nullopt);
  /// Creates a detached module with an empty body.
  static ModuleOp create(Location loc,
                         std::optional<StringRef> name = std::nullopt);

  /// The symbol name, if set.
  std::optional<StringRef> getName();
  std::optional<StringRef> getSymName() { return getName(); }

  /// The body has no arguments.
  LogicalResult verify();
};

} // namespace norv
