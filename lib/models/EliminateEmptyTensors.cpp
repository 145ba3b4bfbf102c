//===- EliminateEmptyTensors.cpp - Empty-tensor elimination on linalg ops -===//
//
// For an all-parallel structured op reading an input that traces back to
// tensor.empty results, the producers of that input are made to write into
// an init the body does not read: the empty tensors are replaced by the
// init's value, the op takes the input's value through the init, and the
// input reads the (now unused) empty tensor.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/Bufferization.h>

#include <norv/Dialect/Bufferization/OneShotAnalysis.h>
#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/Dominance.h>
#include <norv/IR/PatternMatch.h>

using namespace norv;
using namespace norv::linalg;

LogicalResult norv::linalg::linalgOpAnchoredEmptyTensorEliminationStep(
    RewriterBase &rewriter, Operation *op,
    bufferization::OneShotAnalysisState &state) {
  OpBuilder::InsertionGuard guard(rewriter);
  DominanceInfo domInfo(op);
  SmallVector<LinalgOp> candidates;
  op->walk([&](LinalgOp linalgOp) {
    if (linalgOp.getNumLoops() == linalgOp.getNumParallelLoops())
      candidates.push_back(linalgOp);
  });

  for (LinalgOp linalgOp : candidates) {
    SmallVector<OpOperand *> inputs = linalgOp.getDpsInputOperands();
    for (OpOperand *input : inputs) {
      auto inputType = dyn_cast<RankedTensorType>(input->get().getType());
      if (!inputType)
        continue;
      bufferization::TraversalConfig config;
      config.alwaysIncludeLeaves = false;
      config.followEquivalentOnly = true;
      SetVector<Value> emptyTensors = state.findValueInReverseUseDefChain(
          input,
          [&](Value v) {
            return v.getDefiningOp<tensor::EmptyOp>() &&
                   v.getType() == Type(inputType);
          },
          config);
      if (emptyTensors.empty())
        continue;

      OpOperand *init = nullptr;
      for (OpOperand &candidate : linalgOp.getDpsInitsMutable()) {
        if (linalgOp.payloadUsesValueFromOperand(&candidate) ||
            candidate.get().getType() != input->get().getType() ||
            linalgOp.getMatchingIndexingMap(&candidate) !=
                linalgOp.getMatchingIndexingMap(input))
          continue;
        init = &candidate;
        break;
      }
      if (!init)
        continue;

      Value initValue = init->get();
      bool dominates = wexo::all_of(emptyTensors, [&](Value empty) {
        return domInfo.properlyDominates(initValue, empty.getDefiningOp());
      });
      if (!dominates)
        continue;

      for (Value empty : emptyTensors)
        rewriter.replaceAllUsesWith(empty, initValue);

      Value inputValue = input->get();
      rewriter.modifyOpInPlace(linalgOp, [&]() {
        init->set(inputValue);
        input->set(emptyTensors.front());
        BlockArgument inputArg = linalgOp.getMatchingBlockArgument(input);
        BlockArgument initArg = linalgOp.getMatchingBlockArgument(init);
        inputArg.replaceAllUsesWith(initArg);
      });
      state.resetCache();
    }
  }
  return success();
}
