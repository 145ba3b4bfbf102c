//===- Utils.h - Building and rewriting scf loops ---------------*- C++ -*-===//
//
// Loop nests built in one call, and loop peeling.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Support/Wexo.h>

#include <wexo/FunctionRef.h>

namespace norv::scf {

using ValueVector = SmallVector<Value>;

/// The loops of a nest, outermost first, and the outermost loop's results.
struct LoopNest {
  SmallVector<ForOp> loops;
  ValueVector results;
};

/// Builds a perfect nest of `scf.for` loops, one per (lb, ub, step) entry,
/// carrying `iterArgs` through every level. The body builder runs once in
/// the innermost body with all induction variables (outermost first) and
/// the innermost iteration arguments, and returns the values that body
/// yields (one per iter arg); every outer body yields the results of the
/// loop it contains. With no loops, the body builder runs at the builder's
/// insertion point with the iter args, and its values are the results.
LoopNest buildLoopNest(
    OpBuilder &builder, Location loc, ValueRange lbs, ValueRange ubs,
    ValueRange steps, ValueRange iterArgs,
    function_ref<ValueVector(OpBuilder &, Location, ValueRange, ValueRange)>
        bodyBuilder = nullptr);
/// The form without loop-carried values.
LoopNest buildLoopNest(OpBuilder &builder, Location loc, ValueRange lbs,
                       ValueRange ubs, ValueRange steps,
                       function_ref<void(OpBuilder &, Location, ValueRange)>
                           bodyBuilder = nullptr);

/// Peels the last, partial iteration off `forOp`: the loop then runs up to
/// the largest lb + k * step not above ub (`ub - (ub - lb) mod step`), and
/// a new loop after it (returned in `partialIteration`) runs the rest,
/// starting from the main loop's results. Uses of the old results read the
/// partial loop's results. Then `affine.min` ops of the form
/// min(step-like, ub - iv) in the main loop are simplified to the step.
/// Fails, changing nothing, when the step is not a positive constant or the
/// bounds are constants with no partial iteration.
LogicalResult peelForLoopAndSimplifyBounds(RewriterBase &rewriter, ForOp forOp,
                                           ForOp &partialIteration);

} // namespace norv::scf
