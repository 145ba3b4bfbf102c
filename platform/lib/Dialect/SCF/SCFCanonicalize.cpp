//===- SCFCanonicalize.cpp - Canonicalization patterns of scf ops ---------===//
//
// scf.for: loops with constant bounds that run zero times or once, and
// iteration arguments that are loop invariant or dead. scf.parallel:
// zero-trip loops and dimensions that run once. scf.if: constant
// conditions. scf.forall: constant dynamic bounds become static.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::scf;

namespace {

//===----------------------------------------------------------------------===//
// scf.for
//===----------------------------------------------------------------------===//

/// Inlines the body of `forOp`, which runs exactly once, before it.
void inlineSingleIteration(PatternRewriter &rewriter, ForOp forOp) {
  Block *body = forOp.getBody();
  // Indexed by block argument number: entry 0 stands for the induction variable, which equals the
  // lower bound in the only iteration, and entry i + 1 is init i.
  SmallVector<Value> argValues = {forOp.getLowerBound()};
  for (Value init : forOp.getInitArgs())
    argValues.push_back(init);
  SmallVector<Value> results;
  YieldOp yield = forOp.getYieldOp();
  // The results are collected before the body is dissolved. A yielded block argument has to be
  // translated to its outer value, since the argument does not outlive the loop; values defined by
  // body operations or outside the loop stay valid after the move.
  for (Value v : yield->getOperands()) {
    auto arg = dyn_cast<BlockArgument>(v);
    if (arg && arg.getOwner() == body)
      results.push_back(argValues[arg.getArgNumber()]);
    else
      results.push_back(v);
  }
  // The terminator has to go before the inlining, or it would end up in the middle of the block
  // that holds the loop.
  rewriter.eraseOp(yield.getOperation());
  rewriter.inlineBlockBefore(body, forOp.getOperation(), argValues);
  rewriter.replaceOp(forOp.getOperation(), results);
}

// Replaces a loop that never runs by its inits, and a loop that runs once by its body. Loops with
// an unknown trip count are left alone, except when both bounds are the same value.
struct SimplifyTrivialLoops : public OpRewritePattern<ForOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(ForOp op,
                                PatternRewriter &rewriter) const override {
    // lb == ub: no iteration even with unknown bounds.
    if (op.getLowerBound() == op.getUpperBound()) {
      SmallVector<Value> inits(op.getInitArgs().begin(),
                               op.getInitArgs().end());
      rewriter.replaceOp(op.getOperation(), inits);
      return success();
    }
    std::optional<uint64_t> tripCount = op.getConstantTripCount();
    // Bounds 0 and 3 with step 4 give a trip count of 1 and go on to the inlining; bounds 0 and 5
    // with the same step give 2 and stop here.
    if (!tripCount || *tripCount > 1)
      return failure();
    if (*tripCount == 0) {
      SmallVector<Value> inits(op.getInitArgs().begin(),
                               op.getInitArgs().end());
      rewriter.replaceOp(op.getOperation(), inits);
      return success();
    }
    // The inlining reads the operands of the yield, so a body that does not end in one cannot be
    // handled.
    if (!op.getYieldOp())
      return failure();
    inlineSingleIteration(rewriter, op);
    return success();
  }
};

/// Iteration arguments whose yielded value is the argument itself or its
/// init are replaced by the init; iteration arguments that nothing reads
/// (but their own yield) and whose result is unused are removed.
struct ForOpIterArgsFolder : public OpRewritePattern<ForOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(ForOp op,
                                PatternRewriter &rewriter) const override {
    YieldOp yield = op.getYieldOp();
    if (!yield || op.getNumRegionIterArgs() == 0)
      return failure();
    bool changed = false;
    unsigned n = op.getNumRegionIterArgs();
    SmallVector<bool> keep(n, true);
    for (unsigned i = 0; i < n; ++i) {
      BlockArgument arg = op.getRegionIterArgs()[i];
      Value init = op.getInitArgs()[i];
      Value yielded = yield->getOperand(i);
      OpResult result = op->getResult(i);
      // In both cases the argument holds the init in every iteration, and the result is the init
      // too, even for a loop that runs zero times.
      if (yielded == Value(arg) || yielded == init) {
        if (!arg.use_empty() || !result.use_empty()) {
          bool onlyYield =
              arg.hasOneUse() &&
              arg.getUses().begin()->getOwner() == yield.getOperation();
          if (!(onlyYield && result.use_empty())) {
            // Only readers other than the loop's own yield are redirected to the init.
            rewriter.replaceUsesWithIf(arg, init, [&](OpOperand &use) {
              return use.getOwner() != yield.getOperation();
            });
            rewriter.replaceAllUsesWith(result, init);
            changed = true;
          }
        }
      }
      // An argument yielded at another position feeds a different result and therefore has to
      // stay. It counts as dead only with no use at all, or with a single use that passes it on to
      // itself. The test comes after the replacement above, so an argument just freed of its
      // readers can be dropped in the same run.
      bool argOnlyYielded =
          arg.use_empty() ||
          (arg.hasOneUse() &&
           arg.getUses().begin()->getOwner() == yield.getOperation() &&
           yielded == Value(arg));
      if (result.use_empty() && argOnlyYielded)
        keep[i] = false;
    }
    bool anyRemoved = false;
    for (bool k : keep)
      anyRemoved |= !k;
    // Without a removal the loop is not rebuilt, but uses may already have been replaced above,
    // and that has to be reported as a change.
    if (!anyRemoved)
      return success(changed);

    SmallVector<Value> newInits, newYields;
    for (unsigned i = 0; i < n; ++i)
      if (keep[i]) {
        newInits.push_back(op.getInitArgs()[i]);
        newYields.push_back(yield->getOperand(i));
      }
    rewriter.setInsertionPoint(op.getOperation());
    // An op cannot lose results in place, so a smaller loop is created in front of the old one.
    // The comparison kind is passed explicitly, and the discardable attributes are copied below.
    auto newLoop = rewriter.create<ForOp>(
        op.getLoc(), op.getLowerBound(), op.getUpperBound(), op.getStep(),
        ValueRange(newInits), nullptr, op.getUnsignedCmp());
    for (NamedAttribute attr : op->getDiscardableAttrs())
      newLoop->setAttr(attr.getName(), attr.getValue());
    Block *newBody = newLoop.getBody();
    // When no iteration argument survives, ForOp::build has already added an empty yield. It is
    // erased because the old body brings its own terminator along.
    if (!newBody->empty())
      rewriter.eraseOp(&newBody->back());
    // Trimming the yield before the merge makes its operands match the results of the new loop,
    // and drops the last uses of arguments that were only passed on to themselves.
    rewriter.modifyOpInPlace(yield.getOperation(),
                             [&] { yield->setOperands(newYields); });
    // One value per old block argument, in the old order. For keep = (true, false, true) the list
    // is the new induction variable, new argument 0, old init 1 and new argument 1.
    SmallVector<Value> argValues = {newLoop.getInductionVar()};
    unsigned next = 0;
    for (unsigned i = 0; i < n; ++i)
      argValues.push_back(keep[i] ? Value(newLoop.getRegionIterArgs()[next++])
                                  : op.getInitArgs()[i]);
    rewriter.mergeBlocks(op.getBody(), newBody, argValues);
    SmallVector<Value> replacements;
    next = 0;
    // The replacement list needs an entry for each old result; for a removed one, which has no
    // uses, the init merely fills the slot.
    for (unsigned i = 0; i < n; ++i)
      replacements.push_back(keep[i] ? Value(newLoop->getResult(next++))
                                     : op.getInitArgs()[i]);
    rewriter.replaceOp(op.getOperation(), replacements);
    return success();
  }
};

//===----------------------------------------------------------------------===//
// scf.parallel
//===----------------------------------------------------------------------===//

struct ParallelOpSimplify : public OpRewritePattern<ParallelOp> {
  using OpRewritePattern::OpRewritePattern;
  // Looks at all dimensions first and changes nothing until the scan is done, because a later
  // dimension with no iterations makes the whole loop vanish even if earlier ones run once.
  LogicalResult matchAndRewrite(ParallelOp op,
                                PatternRewriter &rewriter) const override {
    unsigned n = op.getNumLoops();
    SmallVector<bool> keep(n, true);
    unsigned numKept = n;
    for (unsigned i = 0; i < n; ++i) {
      Value lbV = op.getLowerBound()[i], ubV = op.getUpperBound()[i];
      std::optional<int64_t> lb = getConstantIntValue(lbV);
      std::optional<int64_t> ub = getConstantIntValue(ubV);
      std::optional<int64_t> step = getConstantIntValue(op.getStep()[i]);
      if (lbV == ubV || (lb && ub && *ub <= *lb)) {
        // Some dimension never runs: the loop does nothing.
        SmallVector<Value> inits(op.getInitVals().begin(),
                                 op.getInitVals().end());
        rewriter.replaceOp(op.getOperation(), inits);
        return success();
      }
      // Bounds 2 and 6 with step 4 pass, since 6 - 2 <= 4 and only index 2 is visited. Such a
      // dimension is dropped and its index becomes the lower bound.
      if (lb && ub && step && *step > 0 && *ub - *lb <= *step) {
        keep[i] = false;
        --numKept;
      }
    }
    if (numKept == n)
      return failure();
    if (numKept == 0) {
      if (op.getNumReductions() != 0) {
        // Keep one dimension so the reductions stay in their op.
        keep[0] = true;
        // A single dimension that must stay leaves nothing to remove; rebuilding the same loop
        // would report a change each time the pattern runs.
        if (n == 1)
          return failure();
      } else {
        Block *body = op.getBody();
        SmallVector<Value> argValues(op.getLowerBound().begin(),
                                     op.getLowerBound().end());
        // With no reductions the op has no results, so its terminator can be erased and the body
        // inlined with each index set to its lower bound.
        rewriter.eraseOp(op.getReduceOp().getOperation());
        rewriter.inlineBlockBefore(body, op.getOperation(), argValues);
        rewriter.eraseOp(op.getOperation());
        return success();
      }
    }
    SmallVector<Value> lbs, ubs, steps;
    for (unsigned i = 0; i < n; ++i)
      if (keep[i]) {
        lbs.push_back(op.getLowerBound()[i]);
        ubs.push_back(op.getUpperBound()[i]);
        steps.push_back(op.getStep()[i]);
      }
    SmallVector<Value> inits(op.getInitVals().begin(), op.getInitVals().end());
    rewriter.setInsertionPoint(op.getOperation());
    auto newOp = rewriter.create<ParallelOp>(op.getLoc(), ValueRange(lbs),
                                             ValueRange(ubs), ValueRange(steps),
                                             ValueRange(inits), nullptr);
    Block *newBody = newOp.getBody();
    // The old body is merged in together with its own reduce terminator, so one made by the
    // builder must be removed first.
    if (!newBody->empty())
      rewriter.eraseOp(&newBody->back());
    SmallVector<Value> argValues;
    unsigned next = 0;
    // Kept dimensions take the next index of the new loop, dropped ones their lower bound. Inits
    // and reductions are carried over unchanged, so the results still match one to one.
    for (unsigned i = 0; i < n; ++i)
      argValues.push_back(keep[i] ? Value(newBody->getArgument(next++))
                                  : op.getLowerBound()[i]);
    rewriter.mergeBlocks(op.getBody(), newBody, argValues);
    rewriter.replaceOp(op.getOperation(), newOp.getOperation());
    return success();
  }
};

//===----------------------------------------------------------------------===//
// scf.if
//===----------------------------------------------------------------------===//

struct ConstantIfCondition : public OpRewritePattern<IfOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(IfOp op,
                                PatternRewriter &rewriter) const override {
    std::optional<int64_t> cond = getConstantIntValue(op.getCondition());
    if (!cond)
      return failure();
    Block *block = *cond ? op.thenBlock() : op.elseBlock();
    // No else block means there are no results either, as IfOp::verify demands an else block for
    // an if with results, so the op can be erased without replacements.
    if (!block) {
      rewriter.eraseOp(op.getOperation());
      return success();
    }
    Operation *yield = &block->back();
    // The blocks of an if have no arguments, so the yielded values can be used directly as
    // results, without the translation that inlineSingleIteration needs.
    SmallVector<Value> results(yield->getOperands().begin(),
                               yield->getOperands().end());
    rewriter.eraseOp(yield);
    rewriter.inlineBlockBefore(block, op.getOperation());
    rewriter.replaceOp(op.getOperation(), results);
    return success();
  }
};

//===----------------------------------------------------------------------===//
// scf.forall
//===----------------------------------------------------------------------===//

struct ForallConstantBounds : public OpRewritePattern<ForallOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(ForallOp op,
                                PatternRewriter &rewriter) const override {
    bool changed = false;
    // Splits one bound list again into static entries and operands. A dynamic entry consumes the
    // next operand, so next advances only on those. Static (0, ?, ?) with operands (8, n), where
    // only 8 is constant, becomes static (0, 8, ?) with operand (n).
    auto fold = [&](ArrayRef<int64_t> staticValues, OperandRange dynamic,
                    SmallVectorImpl<int64_t> &newStatic,
                    SmallVectorImpl<Value> &newDynamic) {
      unsigned next = 0;
      for (int64_t v : staticValues) {
        if (!ShapedType::isDynamic(v)) {
          newStatic.push_back(v);
          continue;
        }
        Value value = dynamic[next++];
        if (std::optional<int64_t> c = getConstantIntValue(value)) {
          newStatic.push_back(*c);
          changed = true;
        } else {
          newStatic.push_back(ShapedType::kDynamic);
          newDynamic.push_back(value);
        }
      }
    };
    SmallVector<int64_t> lbs, ubs, steps;
    SmallVector<Value> dynLbs, dynUbs, dynSteps;
    fold(op.getStaticLowerBound(), op.getDynamicLowerBound(), lbs, dynLbs);
    fold(op.getStaticUpperBound(), op.getDynamicUpperBound(), ubs, dynUbs);
    fold(op.getStaticStep(), op.getDynamicStep(), steps, dynSteps);
    if (!changed)
      return failure();
    // The operand order is lower bounds, upper bounds, steps, outputs, and the segment sizes below
    // must list the lengths in that order. The values are copied into a new list before the op's
    // operands are replaced.
    SmallVector<Value> operands = dynLbs;
    operands.append(dynUbs.begin(), dynUbs.end());
    operands.append(dynSteps.begin(), dynSteps.end());
    for (Value out : op.getOutputs())
      operands.push_back(out);
    int32_t numOuts = static_cast<int32_t>(op.getNumOutputs());
    // Operands, static arrays and segment sizes describe each other, so they change within one
    // notified update. The number of dimensions stays the same, which is why the body needs no
    // change.
    rewriter.modifyOpInPlace(op.getOperation(), [&] {
      Operation *raw = op.getOperation();
      NorvContext *ctx = raw->getContext();
      raw->setOperands(operands);
      raw->setAttr("staticLowerBound", DenseI64ArrayAttr::get(ctx, lbs));
      raw->setAttr("staticUpperBound", DenseI64ArrayAttr::get(ctx, ubs));
      raw->setAttr("staticStep", DenseI64ArrayAttr::get(ctx, steps));
      raw->setAttr("operandSegmentSizes",
                   DenseI32ArrayAttr::get(
                       ctx, {static_cast<int32_t>(dynLbs.size()),
                             static_cast<int32_t>(dynUbs.size()),
                             static_cast<int32_t>(dynSteps.size()), numOuts}));
    });
    return success();
  }
};

} // namespace

void ForOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                        NorvContext *context) {
  results.add<SimplifyTrivialLoops, ForOpIterArgsFolder>(context);
}

void ParallelOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                             NorvContext *context) {
  results.add<ParallelOpSimplify>(context);
}

void IfOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                       NorvContext *context) {
  results.add<ConstantIfCondition>(context);
}

void ForallOp::getCanonicalizationPatterns(RewritePatternSet &results,
                                           NorvContext *context) {
  results.add<ForallConstantBounds>(context);
}
