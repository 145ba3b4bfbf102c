//===- LoopPasses.cpp - Passes that lower structured ops to loops ---------===//
//
// "convert-linalg-to-affine-loops", "convert-linalg-to-loops" and
// "convert-linalg-to-parallel-loops": each lowers every structured op on
// buffers in the regions of the op it runs on into loops of its kind,
// erases the op, and folds the index arithmetic the lowering leaves behind.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Passes.h>
#include <linalg-transforms/Transforms/Loops.h>

#include <norv/Dialect/Affine/AffineDialect.h>
#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/MemRef/MemRefDialect.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/SCF/SCFDialect.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/Pass/PassBase.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>

using namespace norv;
using namespace norv::linalg;

//===----------------------------------------------------------------------===//
// Pass bases
//===----------------------------------------------------------------------===//

namespace norv::impl {
namespace {

// CRTP base that hands PassBase the pipeline name, the class name and the description. It passes
// no dialects as template arguments, so the derived pass declares the ones it needs by overriding
// getDependentDialects.
template <typename DerivedT>
class ConvertLinalgToAffineLoopsPassBase : public PassBase<DerivedT> {
public:
  ConvertLinalgToAffineLoopsPassBase()
      : PassBase<DerivedT>(
            "convert-linalg-to-affine-loops", "ConvertLinalgToAffineLoopsPass",
            "Lower the operations from the linalg dialect into affine loops") {}
};

template <typename DerivedT>
class ConvertLinalgToLoopsPassBase : public PassBase<DerivedT> {
public:
  ConvertLinalgToLoopsPassBase()
      : PassBase<DerivedT>(
            "convert-linalg-to-loops", "ConvertLinalgToLoopsPass",
            "Lower the operations from the linalg dialect into loops") {}
};

// Unlike the two bases above, this one gives its dependent dialects to PassBase as template
// arguments, which is why LowerToParallelLoops has no getDependentDialects override.
template <typename DerivedT>
class ConvertLinalgToParallelLoopsPassBase
    : public PassBase<DerivedT, affine::AffineDialect, linalg::LinalgDialect,
                      memref::MemRefDialect, scf::SCFDialect> {
public:
  // The dialect list must match the one in the base clause exactly, because a different list names
  // a different PassBase type, which is not a base of this class.
  ConvertLinalgToParallelLoopsPassBase()
      : PassBase<DerivedT, affine::AffineDialect, linalg::LinalgDialect,
                 memref::MemRefDialect, scf::SCFDialect>(
            "convert-linalg-to-parallel-loops",
            "ConvertLinalgToParallelLoopsPass",
            "Lower the operations from the linalg dialect into parallel "
            "loops") {}
};

} // namespace
} // namespace norv::impl

namespace {

//===----------------------------------------------------------------------===//
// Patterns
//===----------------------------------------------------------------------===//

/// Lowers any structured op on buffers into loops of kind `LoopTy` and
/// erases it.
template <typename LoopTy> class LinalgRewritePattern : public RewritePattern {
public:
  // The pattern is tried on ops of every type, so matchAndRewrite has to do the filtering. Benefit
  // 1 ranks it above FoldAffineOp.
  explicit LinalgRewritePattern(NorvContext *context)
      : RewritePattern(MatchAnyOpTypeTag(), /*benefit=*/1, context) {}

  LogicalResult matchAndRewrite(Operation *op,
                                PatternRewriter &rewriter) const override {
    auto linalgOp = dyn_cast<LinalgOp>(op);
    if (!linalgOp || !linalgOp.hasPureBufferSemantics())
      return rewriter.notifyMatchFailure(
          op, "expected linalg op with buffer semantics");

    // Starts as failure because exactly one branch below assigns it, chosen at compile time. The
    // last branch serves scf::ParallelOp, but any other LoopTy would land there too.
    FailureOr<SmallVector<Operation *, 4>> loops = failure();
    if constexpr (std::is_same_v<LoopTy, affine::AffineForOp>)
      loops = linalgOpToAffineLoops(rewriter, linalgOp);
    else if constexpr (std::is_same_v<LoopTy, scf::ForOp>)
      loops = linalgOpToLoops(rewriter, linalgOp);
    else
      loops = linalgOpToParallelLoops(rewriter, linalgOp);
    // The lowering either refuses before it builds anything or erases the loops it created, so the
    // structured op simply stays as it was.
    if (failed(loops))
      return failure();

    // This has to follow the lowering, which reads the operands, maps and payload from the op.
    // Left in place, the op would match again and be lowered a second time. An op purely on
    // buffers has no results, so there are no uses to replace.
    rewriter.eraseOp(op);
    return success();
  }
};

/// Folds a single-result `affine.apply` that is a constant (without
/// operands) or the bare value of its one operand.
class FoldAffineOp : public RewritePattern {
public:
  // Registered for the affine.apply name only, so the unchecked cast in matchAndRewrite holds.
  explicit FoldAffineOp(NorvContext *context)
      : RewritePattern(affine::AffineApplyOp::getOperationName(),
                       /*benefit=*/0, context) {}

  LogicalResult matchAndRewrite(Operation *op,
                                PatternRewriter &rewriter) const override {
    auto applyOp = cast<affine::AffineApplyOp>(op);
    AffineMap map = applyOp.getMap();
    // Inputs are dimensions plus symbols. The lowering canonicalizes its maps first, so (d0, d1,
    // d2) -> (d1) over three induction variables arrives here as (d0) -> (d0) with one operand and
    // passes.
    if (map.getNumResults() != 1 || map.getNumInputs() > 1)
      return failure();

    AffineExpr expr = map.getResult(0);
    if (map.getNumInputs() == 0) {
      auto constant = dyn_cast<AffineConstantExpr>(expr);
      if (!constant)
        return failure();
      rewriter.replaceOpWithNewOp<arith::ConstantIndexOp>(op,
                                                          constant.getValue());
      return success();
    }
    // With a single input, a bare dimension or symbol can only stand for operand 0. A map such as
    // (d0) -> (d0 + 1) does real arithmetic and keeps its affine.apply.
    if (isa<AffineDimExpr>(expr) || isa<AffineSymbolExpr>(expr)) {
      rewriter.replaceOp(op, ValueRange{applyOp->getOperand(0)});
      return success();
    }
    return failure();
  }
};

/// Builds the pattern set of one loop kind and applies it greedily to every
/// region of `op`. Whether the driver converges does not matter to the
/// passes: they never fail.
template <typename LoopTy> void lowerLinalgToLoops(Operation *op) {
  NorvContext *context = op->getContext();
  RewritePatternSet patterns(context);
  patterns.add<LinalgRewritePattern<LoopTy>>(context);
  // Loop extents come from operand dimensions, so the dim patterns join the same greedy run and
  // can simplify them as soon as a lowering creates them.
  memref::DimOp::getCanonicalizationPatterns(patterns, context);
  tensor::DimOp::getCanonicalizationPatterns(patterns, context);
  affine::AffineApplyOp::getCanonicalizationPatterns(patterns, context);
  patterns.add<FoldAffineOp>(context);
  // Freezing consumes the set, so every pattern must be added before this point. The frozen set is
  // then reused for all regions.
  FrozenRewritePatternSet frozen(std::move(patterns));
  // Only the regions are visited, so the op the pass runs on is never itself lowered or erased. A
  // structured op that cannot be lowered remains without failing the pass.
  for (Region &region : op->getRegions())
    (void)applyPatternsGreedily(region, frozen);
}

//===----------------------------------------------------------------------===//
// Passes
//===----------------------------------------------------------------------===//

struct LowerToAffineLoops
    : public impl::ConvertLinalgToAffineLoopsPassBase<LowerToAffineLoops> {
  void getDependentDialects(DialectRegistry &registry) const override {
    registry.insert<memref::MemRefDialect>();
  }
  void runOnOperation() override {
    // The loop type also selects the memory ops: affine.for gets affine loads and stores, the
    // other two kinds get memref ones.
    lowerLinalgToLoops<affine::AffineForOp>(getOperation());
  }
};

struct LowerToLoops : public impl::ConvertLinalgToLoopsPassBase<LowerToLoops> {
  // Dialects whose ops a pass creates must be loaded before it runs: scf for the loops, memref for
  // the loads and stores in their bodies.
  void getDependentDialects(DialectRegistry &registry) const override {
    registry.insert<memref::MemRefDialect>();
    registry.insert<scf::SCFDialect>();
  }
  void runOnOperation() override {
    lowerLinalgToLoops<scf::ForOp>(getOperation());
  }
};

struct LowerToParallelLoops
    : public impl::ConvertLinalgToParallelLoopsPassBase<LowerToParallelLoops> {
  void runOnOperation() override {
    lowerLinalgToLoops<scf::ParallelOp>(getOperation());
  }
};

} // namespace

// The pass structs sit in an unnamed namespace, so code elsewhere obtains them through these
// factories and owns the returned pass.
std::unique_ptr<Pass> norv::createConvertLinalgToAffineLoopsPass() {
  return std::make_unique<LowerToAffineLoops>();
}

std::unique_ptr<Pass> norv::createConvertLinalgToLoopsPass() {
  return std::make_unique<LowerToLoops>();
}

std::unique_ptr<Pass> norv::createConvertLinalgToParallelLoopsPass() {
  return std::make_unique<LowerToParallelLoops>();
}
