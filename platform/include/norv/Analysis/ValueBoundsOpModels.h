//===- ValueBoundsOpModels.h - Value-bounds models of dialects --*- C++ -*-===//
//
// Registration of the `ValueBoundsOpInterface` models of the platform
// dialects' ops. Each function adds one extension to the registry; the
// models are attached when the dialect is loaded into a context.
//
//===----------------------------------------------------------------------===//
#pragma once

namespace norv {
class DialectRegistry;

namespace affine {
/// `affine.apply`, `affine.min`, `affine.max` (index results) and the
/// induction variable of `affine.for`.
void registerValueBoundsOpInterfaceExternalModels(DialectRegistry &registry);
} // namespace affine

namespace arith {
/// `arith.constant` (integers and index); on index values `addi`, `subi`,
/// `muli`, `floordivsi`, `ceildivsi`, `divsi`, `remsi` and `remui` (the
/// divisions and remainders only by positive constants), `minsi`, `maxsi`,
/// `select`; `index_cast` where it keeps the value.
void registerValueBoundsOpInterfaceExternalModels(DialectRegistry &registry);
} // namespace arith

namespace tensor {
/// `tensor.dim`, and the result extents of `tensor.empty`,
/// `tensor.extract_slice` (its sizes), `tensor.insert_slice` (its
/// destination), `tensor.pad`, `tensor.cast`, `tensor.expand_shape`,
/// `tensor.collapse_shape` and `tensor.generate`.
void registerValueBoundsOpInterfaceExternalModels(DialectRegistry &registry);
} // namespace tensor

namespace memref {
/// `memref.dim`, and the result extents of `memref.alloc`/`alloca`,
/// `memref.subview`, `memref.cast`, `memref.view`, `memref.expand_shape` and
/// `memref.collapse_shape`.
void registerValueBoundsOpInterfaceExternalModels(DialectRegistry &registry);
} // namespace memref

namespace scf {
/// `scf.for` induction variables, iteration arguments and results (the
/// init's value or shape when the body yields it back unchanged);
/// `scf.forall` induction variables, shared outputs and results.
void registerValueBoundsOpInterfaceExternalModels(DialectRegistry &registry);
} // namespace scf

namespace linalg {
/// `linalg.index` (in [0, loop extent - 1] when the enclosing op's loop
/// extent is known) and the results of every destination-style linalg op
/// (dimension d of result k equals dimension d of init k).
void registerValueBoundsOpInterfaceExternalModels(DialectRegistry &registry);
} // namespace linalg

/// All of the above.
void registerAllValueBoundsOpInterfaceExternalModels(DialectRegistry &registry);

} // namespace norv
