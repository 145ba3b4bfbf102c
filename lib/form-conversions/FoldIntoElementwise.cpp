//===- FoldIntoElementwise.cpp - Relayouts folded into elementwise maps ---===//
//
// A `linalg.elementwise` input produced by a `linalg.transpose` or a
// `linalg.broadcast` is read through the producer's input instead, with the
// producer's input map composed into the elementwise op's map for it. The
// producer loses that use and stays for its other users. The pass
// "linalg-fold-into-elementwise" applies the pattern greedily.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Passes.h>
#include <linalg-transforms/Patterns/ElementwiseFolding.h>

#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Pass/PassBase.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// Folds, for each input of an elementwise op, the first producer among
/// `ProducerOps` that defines it into the input's map. Each producer class
/// must have one input whose map `getIndexingMaps` gives first.
template <typename... ProducerOps>
struct FoldIntoElementwisePattern : public OpRewritePattern<ElementwiseOp> {
  using OpRewritePattern<ElementwiseOp>::OpRewritePattern;

  LogicalResult matchAndRewrite(ElementwiseOp op,
                                PatternRewriter &rewriter) const override {
    SmallVector<AffineMap> maps = op.getIndexingMapsArray();
    SmallVector<Value> newInputs;
    SmallVector<Attribute> newMaps;
    bool changed = false;
    for (OpOperand *operand : op.getDpsInputOperands()) {
      AffineMap map = maps[operand->getOperandNumber()];
      Value input = operand->get();
      AffineMap folded;
      // A map with constant or repeated results cannot be composed with the
      // producer's map into a valid elementwise map.
      if (map.isProjectedPermutation(/*allowZeroInResults=*/false))
        (void)(tryProducer<ProducerOps>(input, map, folded) || ...);
      changed |= static_cast<bool>(folded);
      newInputs.push_back(input);
      newMaps.push_back(AffineMapAttr::get(folded ? folded : map));
    }
    if (!changed)
      return failure();

    newMaps.push_back(AffineMapAttr::get(maps.back()));
    SmallVector<NamedAttribute> attrs = {
        rewriter.getNamedAttr(
            "kind",
            op.getOperation()->getAttrOfType<ElementwiseKindAttr>("kind")),
        rewriter.getNamedAttr("indexing_maps", rewriter.getArrayAttr(newMaps))};
    auto newOp = rewriter.create<ElementwiseOp>(
        op.getLoc(), ValueRange(newInputs),
        ValueRange{op.getDpsInits().front()}, ArrayRef<NamedAttribute>(attrs));
    rewriter.replaceOp(op.getOperation(), newOp.getOperation());
    return success();
  }

private:
  /// When `input` is produced by a `Producer`, replaces it by the
  /// producer's input, sets `folded` to the composed map and returns true.
  template <typename Producer>
  static bool tryProducer(Value &input, AffineMap map, AffineMap &folded) {
    auto producer = input.getDefiningOp<Producer>();
    if (!producer)
      return false;
    AffineMap producerMap =
        cast<AffineMapAttr>(producer.getIndexingMaps()[0]).getValue();
    folded = producerMap.compose(map);
    input = producer.getInput();
    return true;
  }
};

} // namespace

void norv::linalg::populateLinalgFoldIntoElementwisePatterns(
    RewritePatternSet &patterns) {
  patterns.add<FoldIntoElementwisePattern<TransposeOp, BroadcastOp>>(
      patterns.getContext());
}

namespace norv {
namespace impl {
/// The generated-style base: identity, argument, description, dependent
/// dialects and cloning.
template <typename DerivedT>
class LinalgFoldIntoElementwisePassBase
    : public PassBase<DerivedT, linalg::LinalgDialect> {
public:
  LinalgFoldIntoElementwisePassBase()
      : PassBase<DerivedT, linalg::LinalgDialect>(
            "linalg-fold-into-elementwise", "LinalgFoldIntoElementwisePass",
            "Fold transpose and broadcast ops into elementwise") {}
};
} // namespace impl
} // namespace norv

namespace {
struct LinalgFoldIntoElementwisePass
    : public impl::LinalgFoldIntoElementwisePassBase<
          LinalgFoldIntoElementwisePass> {
  void runOnOperation() override {
    Operation *op = getOperation();
    RewritePatternSet patterns(op->getContext());
    populateLinalgFoldIntoElementwisePatterns(patterns);
    FrozenRewritePatternSet frozen(std::move(patterns));
    if (failed(applyPatternsGreedily(op, frozen)))
      signalPassFailure();
  }
};
} // namespace

std::unique_ptr<Pass> norv::createLinalgFoldIntoElementwisePass() {
  return std::make_unique<LinalgFoldIntoElementwisePass>();
}
