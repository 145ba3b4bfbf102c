//===- MemRefDialect.h - The memref dialect ---------------------*- C++ -*-===//
//
// The "memref" dialect: buffers (memrefs) and the ops that allocate, free,
// view, copy, load and store them. The op classes are in MemRefOps.h and
// the pattern sets in Transforms.h.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Dialect.h>
#include <norv/Support/Wexo.h>

namespace norv::memref {

class MemRefDialect : public Dialect {
public:
  explicit MemRefDialect(NorvContext *context);
  ~MemRefDialect() override;

  static StringRef getDialectNamespace() { return "memref"; }

  /// Builds an `arith.constant` (needs the arith dialect loaded).
  Operation *materializeConstant(OpBuilder &builder, Attribute value, Type type,
                                 Location loc) override;
};

} // namespace norv::memref
