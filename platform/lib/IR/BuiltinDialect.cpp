//===- BuiltinDialect.cpp - The builtin dialect ---------------------------===//
#include <norv/IR/BuiltinDialect.h>
#include <norv/IR/BuiltinOps.h>

using namespace norv;

// Registers the builtin dialect under its namespace and type id, with ModuleOp as its operation.
BuiltinDialect::BuiltinDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context,
              wexo::TypeID::get<BuiltinDialect>()) {
  addOperations<ModuleOp>();
}
