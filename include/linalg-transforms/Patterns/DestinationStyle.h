//===- DestinationStyle.h - Destination-passing-style patterns -*- C++ -*-===//
//
// The rewrites of tensor.from_elements, tensor.generate and tensor.pad into
// destination-passing style as rewrite patterns.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <linalg-transforms/Transforms/DestinationStyle.h>

namespace norv {
class RewritePatternSet;

namespace linalg {
/// Adds three function patterns, rooted at tensor.from_elements,
/// tensor.generate and tensor.pad (benefit 1 each), that call
/// `rewriteInDestinationPassingStyle`.
void populateConvertToDestinationStylePatterns(RewritePatternSet &patterns);
} // namespace linalg
} // namespace norv
