//===- LoopIndexOps.h - The index reads of a structured op's loops -*- C++
//-*-===//
//
// A `linalg.index` reads a loop of the closest structured op around it, so
// the index ops that read the loops of an op are those of its body and of
// regions nested in the body's ops, but not those inside a structured op
// nested there. Rewrites that renumber or replace loops use this set.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/IR/Block.h>
#include <norv/Support/Wexo.h>

namespace norv {
namespace linalg {

/// Appends the index ops of `block` and of the regions nested in its ops
/// that read the loops of the op owning `block`, in program order.
void collectLoopIndexOps(Block &block, SmallVectorImpl<IndexOp> &indexOps);

/// The same for the index ops nested in `op`'s regions (not `op` itself):
/// those of a payload op such as an `scf.if` that read the enclosing
/// structured op's loops.
void collectNestedLoopIndexOps(Operation *op,
                               SmallVectorImpl<IndexOp> &indexOps);

} // namespace linalg
} // namespace norv
