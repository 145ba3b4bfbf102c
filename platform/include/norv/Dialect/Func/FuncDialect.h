//===- FuncDialect.h - The func dialect ----------------------------------===//
//
// The "func" dialect: functions (`func.func`), their terminator
// (`func.return`) and direct calls by symbol (`func.call`). The op classes
// are in FuncOps.h.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Dialect.h>
#include <norv/Support/Wexo.h>

namespace norv::func {

class FuncDialect : public Dialect {
public:
  explicit FuncDialect(NorvContext *context);
  ~FuncDialect() override;

  static StringRef getDialectNamespace() { return "func"; }
};

} // namespace norv::func
