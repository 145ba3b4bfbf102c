//===- InferTypeOpInterface.cpp - Reifying result shapes ------------------===//
//
// The checked entry point of result-shape reification.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/Interfaces/InferTypeOpInterface.h>

using namespace norv;

// Asks an op to compute its result shapes and accepts them only if they fit the result types.
// There must be one entry per result, empty for a result that is unshaped or unranked and
// otherwise as long as the rank. A failure after the interface lookup can leave partial contents
// in the output list, so callers should use it only on success.
LogicalResult norv::reifyResultShapes(OpBuilder &b, Operation *op,
                                      ReifiedRankedShapedTypeDims &shapes) {
  auto iface = wexo::dyn_cast<ReifyRankedShapedTypeOpInterface>(op);
  if (!iface)
    return failure();
  shapes.clear();
  if (failed(iface.reifyResultShapes(b, shapes)))
    return failure();
  if (shapes.size() != op->getNumResults())
    return failure();
  for (unsigned i = 0; i < op->getNumResults(); ++i) {
    auto shaped = wexo::dyn_cast<ShapedType>(op->getResult(i).getType());
    if (!shaped || !shaped.hasRank()) {
      if (!shapes[i].empty())
        return failure();
      continue;
    }
    if (static_cast<int64_t>(shapes[i].size()) != shaped.getRank())
      return failure();
    // Static extents are known from the type; report them as attributes.
    for (int64_t d = 0; d < shaped.getRank(); ++d)
      if (!shaped.isDynamicDim(d))
        shapes[i][d] = b.getIndexAttr(shaped.getDimSize(d));
  }
  return success();
}
