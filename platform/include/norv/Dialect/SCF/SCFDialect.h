//===- SCFDialect.h - The scf dialect ---------------------------*- C++ -*-===//
//
// The "scf" dialect: structured control flow. Loops (`scf.for`, `scf.forall`
// with its `scf.forall.in_parallel` terminator, `scf.parallel` with
// `scf.reduce`), conditionals (`scf.if`) and the `scf.yield` terminator. The
// op classes are in SCFOps.h, loop utilities in Utils.h.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Dialect.h>
#include <norv/Support/Wexo.h>

namespace norv::scf {

class SCFDialect : public Dialect {
public:
  explicit SCFDialect(NorvContext *context);
  ~SCFDialect() override;

  static StringRef getDialectNamespace() { return "scf"; }

  /// Folded index and integer values become `arith.constant` ops.
  Operation *materializeConstant(OpBuilder &builder, Attribute value, Type type,
                                 Location loc) override;
};

} // namespace norv::scf
