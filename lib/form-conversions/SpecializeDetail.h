//===- SpecializeDetail.h - Steps of generic-op specialization --*- C++ -*-===//
//
// The elementwise and convolution arms of `specializeGenericOp`, each in its
// own source. Private to the specialization sources.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Support/Wexo.h>

namespace norv {
class RewriterBase;

namespace linalg::detail {

/// Replaces a generic that the platform recognizes as one unary or binary
/// elementwise op by the named elementwise op or, with
/// `produceCategoryOps`, by `linalg.elementwise` of the matching kind.
/// Every failure carries a note and leaves the IR unchanged.
FailureOr<LinalgOp> specializeLinalgElementwise(RewriterBase &rewriter,
                                                GenericOp genericOp,
                                                bool produceCategoryOps);

/// Replaces a convolution-like generic by the first named convolution or
/// pooling op that computes it; fails without a note when none does.
FailureOr<LinalgOp> specializeLinalgConvolutions(RewriterBase &rewriter,
                                                 GenericOp genericOp);

} // namespace linalg::detail
} // namespace norv
