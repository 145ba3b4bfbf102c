//===- BuiltinDialect.h - The builtin dialect -------------------*- C++ -*-===//
//
// The builtin dialect ("builtin") holds the module op and is loaded into
// every context. Builtin types and attributes belong to no dialect object.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Dialect.h>

namespace norv {

class BuiltinDialect : public Dialect {
public:
  explicit BuiltinDialect(NorvContext *context);
  static StringRef getDialectNamespace() { return "builtin"; }
};

} // namespace norv
