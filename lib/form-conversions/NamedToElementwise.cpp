//===- NamedToElementwise.cpp - Named elementwise ops to their category ---===//
//
// Twenty named elementwise ops have a category form: `linalg.elementwise`
// whose "kind" names the computation. The patterns here rebuild each of
// them in that form with the same inputs, inits and indexing maps, so the
// new op computes exactly what the named one did.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/Morphing.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>

#include <wexo/ErrorHandling.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The category kind that stands for the named op `op`, chosen by the op's
/// class.
ElementwiseKind getCategoryKind(Operation *op) {
  if (isa<SelectOp>(op))
    return ElementwiseKind::select;
  if (isa<AddOp>(op))
    return ElementwiseKind::add;
  if (isa<SubOp>(op))
    return ElementwiseKind::sub;
  if (isa<MulOp>(op))
    return ElementwiseKind::mul;
  if (isa<DivOp>(op))
    return ElementwiseKind::div;
  if (isa<DivUnsignedOp>(op))
    return ElementwiseKind::div_unsigned;
  if (isa<PowFOp>(op))
    return ElementwiseKind::powf;
  if (isa<ExpOp>(op))
    return ElementwiseKind::exp;
  if (isa<LogOp>(op))
    return ElementwiseKind::log;
  if (isa<AbsOp>(op))
    return ElementwiseKind::abs;
  if (isa<CeilOp>(op))
    return ElementwiseKind::ceil;
  if (isa<FloorOp>(op))
    return ElementwiseKind::floor;
  if (isa<NegFOp>(op))
    return ElementwiseKind::negf;
  if (isa<ReciprocalOp>(op))
    return ElementwiseKind::reciprocal;
  if (isa<RoundOp>(op))
    return ElementwiseKind::round;
  if (isa<SqrtOp>(op))
    return ElementwiseKind::sqrt;
  if (isa<RsqrtOp>(op))
    return ElementwiseKind::rsqrt;
  if (isa<SquareOp>(op))
    return ElementwiseKind::square;
  if (isa<TanhOp>(op))
    return ElementwiseKind::tanh;
  if (isa<ErfOp>(op))
    return ElementwiseKind::erf;
  // Only the classes above are ever given a pattern.
  wexo::report_fatal_error("no category kind for this named op");
}

/// Replaces a named elementwise op of class `NamedOpTy` by
/// `linalg.elementwise` of the kind of that class. Never fails.
template <typename NamedOpTy>
struct NamedToElementwisePattern : public OpRewritePattern<NamedOpTy> {
  using OpRewritePattern<NamedOpTy>::OpRewritePattern;

  LogicalResult matchAndRewrite(NamedOpTy op,
                                PatternRewriter &rewriter) const override {
    Operation *operation = op.getOperation();
    NorvContext *context = operation->getContext();
    SmallVector<NamedAttribute> attrs;
    attrs.push_back(rewriter.getNamedAttr(
        "kind", ElementwiseKindAttr::get(context, getCategoryKind(operation))));
    attrs.push_back(
        rewriter.getNamedAttr("indexing_maps", op.getIndexingMaps()));

    SmallVector<Value> inputs = op.getDpsInputs();
    SmallVector<Value> inits = op.getDpsInits();
    auto elementwise = rewriter.create<ElementwiseOp>(
        operation->getLoc(), ValueRange(inputs), ValueRange(inits),
        ArrayRef<NamedAttribute>(attrs));
    rewriter.replaceOp(operation, elementwise.getOperation()->getResults());
    return success();
  }
};

} // namespace

void norv::linalg::populateLinalgNamedToElementwisePatterns(
    RewritePatternSet &patterns) {
  NorvContext *context = patterns.getContext();
  patterns.add<NamedToElementwisePattern<SelectOp>>(context);
  patterns.add<NamedToElementwisePattern<AddOp>>(context);
  patterns.add<NamedToElementwisePattern<SubOp>>(context);
  patterns.add<NamedToElementwisePattern<MulOp>>(context);
  patterns.add<NamedToElementwisePattern<DivOp>>(context);
  patterns.add<NamedToElementwisePattern<DivUnsignedOp>>(context);
  patterns.add<NamedToElementwisePattern<PowFOp>>(context);
  patterns.add<NamedToElementwisePattern<ExpOp>>(context);
  patterns.add<NamedToElementwisePattern<LogOp>>(context);
  patterns.add<NamedToElementwisePattern<AbsOp>>(context);
  patterns.add<NamedToElementwisePattern<CeilOp>>(context);
  patterns.add<NamedToElementwisePattern<FloorOp>>(context);
  patterns.add<NamedToElementwisePattern<NegFOp>>(context);
  patterns.add<NamedToElementwisePattern<ReciprocalOp>>(context);
  patterns.add<NamedToElementwisePattern<RoundOp>>(context);
  patterns.add<NamedToElementwisePattern<SqrtOp>>(context);
  patterns.add<NamedToElementwisePattern<RsqrtOp>>(context);
  patterns.add<NamedToElementwisePattern<SquareOp>>(context);
  patterns.add<NamedToElementwisePattern<TanhOp>>(context);
  patterns.add<NamedToElementwisePattern<ErfOp>>(context);
}
