//===- TensorDialect.h - The tensor dialect ---------------------*- C++ -*-===//
//
// The "tensor" dialect: ops that create, slice, pad, reshape and read
// tensors as values (no memory is involved; every op is free of memory
// effects). The op classes are in TensorOps.h, helpers in Utils.h and
// pattern sets in Transforms.h.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Dialect.h>
#include <norv/Support/Wexo.h>

namespace norv::tensor {

class TensorDialect : public Dialect {
public:
  explicit TensorDialect(NorvContext *context);
  ~TensorDialect() override;

  static StringRef getDialectNamespace() { return "tensor"; }

  /// Builds an `arith.constant` (needs the arith dialect loaded).
  Operation *materializeConstant(OpBuilder &builder, Attribute value, Type type,
                                 Location loc) override;
};

} // namespace norv::tensor
