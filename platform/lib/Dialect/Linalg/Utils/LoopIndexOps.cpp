//===- LoopIndexOps.cpp - The index reads of a structured op's loops ------===//
#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/Utils/LoopIndexOps.h>

namespace norv {
namespace linalg {

void collectNestedLoopIndexOps(Operation *op,
                               SmallVectorImpl<IndexOp> &indexOps) {
  // A structured op nested in the payload owns the index ops inside it.
  if (isa<LinalgOp>(op))
    return;
  for (Region &region : op->getRegions())
    for (Block &block : region)
      collectLoopIndexOps(block, indexOps);
}

void collectLoopIndexOps(Block &block, SmallVectorImpl<IndexOp> &indexOps) {
  for (Operation &op : block) {
    if (auto indexOp = dyn_cast<IndexOp>(&op))
      indexOps.push_back(indexOp);
    else
      collectNestedLoopIndexOps(&op, indexOps);
  }
}

} // namespace linalg
} // namespace norv
