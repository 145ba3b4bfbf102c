//===- FuncDialect.cpp - Registration of the func dialect ----------------===//
#include <norv/Dialect/Func/FuncDialect.h>
#include <norv/Dialect/Func/FuncOps.h>

using namespace norv;
using namespace norv::func;

// Sets up the func dialect under its own TypeID and registers its three operations: function
// definition, return and call.
FuncDialect::FuncDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context,
              wexo::TypeID::get<FuncDialect>()) {
  addOperations<FuncOp, ReturnOp, CallOp>();
}

FuncDialect::~FuncDialect() = default;
