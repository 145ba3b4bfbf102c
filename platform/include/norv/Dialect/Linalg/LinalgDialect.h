//===- LinalgDialect.h - The linalg dialect ---------------------*- C++ -*-===//
//
// The "linalg" dialect: structured ops over tensors and buffers. Every op
// is described by indexing maps from one iteration space to its operands,
// one iterator type per loop and a scalar body. The op classes are in
// LinalgOps.h, the interfaces in LinalgInterfaces.h and the enums in
// LinalgEnums.h. Loading the dialect loads arith, math, tensor, memref and
// affine, whose ops the builders and the rewrites create.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Dialect.h>
#include <norv/Support/Wexo.h>

namespace norv::linalg {

class LinalgDialect : public Dialect {
public:
  explicit LinalgDialect(NorvContext *context);
  ~LinalgDialect() override;

  static StringRef getDialectNamespace() { return "linalg"; }

  /// Builds an `arith.constant` for folded values.
  Operation *materializeConstant(OpBuilder &builder, Attribute value, Type type,
                                 Location loc) override;

  /// The dialect-level canonicalization patterns.
  void getCanonicalizationPatterns(RewritePatternSet &results) const override;
};

} // namespace norv::linalg
