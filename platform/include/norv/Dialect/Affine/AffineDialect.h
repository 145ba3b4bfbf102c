//===- AffineDialect.h - The affine dialect ---------------------*- C++ -*-===//
//
// The "affine" dialect: index arithmetic given by affine maps
// (`affine.apply`, `affine.min`, `affine.max`), loops with affine bounds
// (`affine.for`, `affine.yield`) and memory accesses through affine maps
// (`affine.load`, `affine.store`). The op classes are in AffineOps.h; the
// composition and folding utilities in Utils.h.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Dialect.h>
#include <norv/Support/Wexo.h>

namespace norv::affine {

class AffineDialect : public Dialect {
public:
  explicit AffineDialect(NorvContext *context);
  ~AffineDialect() override;

  static StringRef getDialectNamespace() { return "affine"; }

  /// Folded index values become `arith.constant` ops of index type (the
  /// arith dialect is loaded with this one); null for anything else.
  Operation *materializeConstant(OpBuilder &builder, Attribute value, Type type,
                                 Location loc) override;
};

} // namespace norv::affine
