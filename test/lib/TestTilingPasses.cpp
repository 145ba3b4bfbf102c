//===- TestTilingPasses.cpp - Test passes of the tiling family ------------===//
//
// Thin wrappers that reach, from text, the tiling functions no library pass
// exposes: "test-tile-linalg" (loop-nest tiling), "test-tile-sizes"
// (multi-size and continuous tile sizes), "test-tile-reduction-forall"
// (reduction tiling into scf.forall) and "test-split-op" (splitting of an
// iteration domain). Each acts on the structured ops of the op it runs on,
// optionally only on those named by "anchor-op", and reports a failed call
// as a remark on the op.
//
//===----------------------------------------------------------------------===//
#include "MatchFailureForwarder.h"
#include "TestDialect.h"
#include "TestOpSelection.h"
#include "TestPasses.h"

#include <linalg-transforms/Transforms/Tiling.h>

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Func/FuncOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/HostRewriteListener.h>

#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

// Wraps every integer as an index attribute, so the values reach the tiling call as constants
// rather than as SSA values. Order is kept and an empty list gives an empty result, which is how
// an unset option is passed on.
SmallVector<OpFoldResult> asIndexAttrs(Builder &b, ArrayRef<int64_t> values) {
  SmallVector<OpFoldResult> result;
  for (int64_t value : values)
    result.push_back(b.getIndexAttr(value));
  return result;
}

// Formats a list for the remarks: the values 8, 4, 1 give "[8, 4, 1]" and an empty list gives
// "[]". The separator goes before every element but the first, so nothing has to be trimmed at the
// end.
template <typename T> std::string joinList(ArrayRef<T> values) {
  std::string text = "[";
  for (auto [index, value] : wexo::enumerate(values)) {
    if (index)
      text += ", ";
    text += std::to_string(value);
  }
  return text + "]";
}

class TestTileLinalgPass : public PassBase<TestTileLinalgPass> {
public:
  TestTileLinalgPass()
      : PassBase("test-tile-linalg", "TestTileLinalgPass",
                 "Tile structured ops into loop nests") {}

  ListOption<int64_t> tileSizes{*this, "tile-sizes", "Tile size per loop",
                                kNonNegative};
  ListOption<unsigned> interchange{*this, "interchange",
                                   "Order of the generated loops"};
  Option<std::string> loopType{*this, "loop-type",
                               "for, parallel, or reserved (refused)", "for",
                               OptionChoices{"for", "parallel", "reserved"}};
  Option<std::string> distribution{
      *this, "distribution",
      "none, cyclic, cyclic-ge or cyclic-eq: distribute the leading parallel "
      "loops, the processor ids being the index arguments of the function",
      "none", OptionChoices{"none", "cyclic", "cyclic-ge", "cyclic-eq"}};
  ListOption<int64_t> numProcs{
      *this, "num-procs", "Processor count per distributed loop", kPositive};

  /// Whether an interchange fits the op is the tiling's own check; here
  /// only that there is something to interchange.
  LogicalResult verifyOptions(OptionErrorReporter report) const override {
    // One combination is refused: an interchange without tile sizes. So interchange=1,0 alone is
    // an error, while the same list with tile-sizes=4,8 passes here.
    if (interchange.empty() || !tileSizes.empty())
      return success();
    report(interchange.invalidValueMessage("needs tile-sizes"));
    return failure();
  }
  Option<std::string> anchorOp{*this, "anchor-op", "Tile only ops of this name",
                               ""};

  // The options, including the distribution callback, are built once and then shared by all the
  // ops tiled in this run, so nothing specific to one op may be stored in them.
  void runOnOperation() override {
    LinalgTilingOptions options;
    options.setTileSizes(tileSizes.vec());
    options.setInterchange(interchange.vec());
    // "for" matches neither branch and leaves the loop type at the default of LinalgTilingOptions.
    // "reserved" is handed on to the tiling call on purpose, so that its refusal can be tested.
    if (loopType.getValue() == "parallel")
      options.setLoopType(TilingLoopKind::ScfParallel);
    else if (loopType.getValue() == "reserved")
      options.setLoopType(TilingLoopKind::Reserved);

    // Stays empty for "none". No distribution options are then set, and num-procs has no effect.
    std::optional<DistributionMethod> method;
    if (distribution.getValue() == "cyclic")
      method = DistributionMethod::Cyclic;
    else if (distribution.getValue() == "cyclic-ge")
      method = DistributionMethod::CyclicNumProcsGeNumIters;
    else if (distribution.getValue() == "cyclic-eq")
      method = DistributionMethod::CyclicNumProcsEqNumIters;
    if (method) {
      // The callback captures copies of the counts and the method, because it runs later, inside
      // tileLinalgOp, when the locals of this block are gone.
      std::vector<int64_t> counts = numProcs.vec();
      DistributionMethod chosen = *method;
      options.setDistributionOptions({[counts, chosen](OpBuilder &b,
                                                       Location loc,
                                                       ArrayRef<Range> ranges) {
        // One entry per range while index arguments and counts last.
        SmallVector<ProcInfo> infos;
        // This search starts above the op that holds the insertion block. It therefore misses a
        // function whose own body is that block, the case the next check covers; a directly
        // enclosing function also wins over one further out.
        auto func = b.getInsertionBlock()
                        ->getParentOp()
                        ->getParentOfType<func::FuncOp>();
        if (auto own =
                dyn_cast<func::FuncOp>(b.getInsertionBlock()->getParentOp()))
          func = own;
        // Outside a function there are no arguments to serve as processor ids, so the callback
        // returns an empty list.
        if (!func)
          return infos;
        // Arguments of other types are skipped, so the ids count index arguments, not argument
        // positions. For a function taking (tensor, index, index), ids[0] is the second argument
        // and ids[1] the third.
        SmallVector<Value> ids;
        for (BlockArgument arg : func.getBody().front().getArguments())
          if (isa<IndexType>(arg.getType()))
            ids.push_back(arg);
        // The shortest of the three lists decides the length. With three ranges, two index
        // arguments and num-procs=4, the loop stops at i = 1 and returns a single entry.
        for (size_t i = 0; i < ranges.size(); ++i) {
          if (i >= ids.size() || i >= counts.size())
            break;
          Value count = b.create<arith::ConstantIndexOp>(loc, counts[i]);
          infos.push_back(ProcInfo{ids[i], count, chosen});
        }
        return infos;
      }});
    }

    for (LinalgOp op :
         collectStructuredOps(getOperation(), anchorOp.getValue())) {
      IRRewriter rewriter(getContext());
      FailureOr<TiledLinalgOp> tiled = tileLinalgOp(rewriter, op, options);
      // replaceOp needs one value per result, so a differing count is reported like a failed call.
      // For an op on buffers both counts are zero, and the replacement below then just removes the
      // original op.
      if (failed(tiled) || tiled->resultValues.size() != op->getNumResults()) {
        (void)op->emitRemark("tiling failed");
        continue;
      }
      rewriter.replaceOp(op, tiled->resultValues);
    }
  }
};

class TestTileSizesPass : public PassBase<TestTileSizesPass> {
public:
  TestTileSizesPass()
      : PassBase("test-tile-sizes", "TestTileSizesPass",
                 "Compute multi-size or continuous tile sizes of one loop") {}

  Option<std::string> kind{
      *this, "kind", "static-multi, multi, static-continuous or continuous",
      "static-multi",
      OptionChoices{"static-multi", "multi", "static-continuous",
                    "continuous"}};
  Option<unsigned> dimension{*this, "dimension", "The loop", 0};
  Option<int64_t> targetSize{*this, "target-size", "Target tile size", 1,
                             kNonNegative};
  Option<int64_t> divisor{*this, "divisor", "Divisor (multi-size)", 1,
                          kNonNegative};
  // The default -1 selects target-size. A value of 0 or more takes precedence over target-size,
  // but the two static kinds return before reading it.
  Option<int64_t> targetArg{*this, "target-arg",
                            "When >= 0, the target size is this argument of "
                            "the enclosing function (IR forms)",
                            -1, OptionRange{-1, INT64_MAX}};
  Option<bool> runtimeChecks{*this, "runtime-checks",
                             "Emit run-time checks (IR forms)", false};
  Option<std::string> anchorOp{*this, "anchor-op", "Only ops of this name", ""};

  void runOnOperation() override {
    for (LinalgOp op :
         collectStructuredOps(getOperation(), anchorOp.getValue()))
      runOn(op);
  }

private:
  // The static kinds compute plain numbers, report them in a remark and return before any builder
  // exists. The other two kinds emit IR that computes the values and hand the results to a sink
  // op.
  void runOn(LinalgOp op) {
    StringRef which = kind.getValue();
    // Sizes 3 and 4 with counts 1 and 3, for example, are printed as "small 3 x 1, large 4 x 3",
    // which covers 3 + 12 = 15 iterations.
    if (which == "static-multi") {
      FailureOr<StaticMultiTileSizes> sizes =
          computeStaticMultiTileSizes(op, dimension, targetSize, divisor);
      if (failed(sizes)) {
        (void)op->emitRemark("no multi-size tiles");
        return;
      }
      (void)op->emitRemark("small " + std::to_string(sizes->smallTileSize) +
                           " x " + std::to_string(sizes->smallTileCount) +
                           ", large " + std::to_string(sizes->largeTileSize) +
                           " x " + std::to_string(sizes->largeTileCount));
      return;
    }
    // Sizes and counts are printed as two separate lists in the order they are returned, as in
    // "sizes [8, 4], counts [1, 1]".
    if (which == "static-continuous") {
      FailureOr<StaticContinuousTileSizes> sizes =
          computeStaticContinuousTileSizes(
              op, dimension, static_cast<unsigned>(targetSize.getValue()));
      if (failed(sizes)) {
        (void)op->emitRemark("no continuous tiles");
        return;
      }
      (void)op->emitRemark("sizes " + joinList<int64_t>(sizes->tileSizes) +
                           ", counts " + joinList<int64_t>(sizes->tripCounts));
      return;
    }

    // The builder inserts before the op, so the emitted computations and the sink op land ahead of
    // it. The op itself is not replaced by this pass.
    OpBuilder b(op);
    OpFoldResult target = b.getIndexAttr(targetSize);
    if (targetArg >= 0) {
      auto func = op->getParentOfType<func::FuncOp>();
      // The bound is checked before the argument is fetched: a function with two arguments accepts
      // 0 and 1, and 2 gives the remark. Calling front() is valid because the op lies inside the
      // function, whose body thus has an entry block.
      if (!func || targetArg >= static_cast<int64_t>(
                                    func.getBody().front().getNumArguments())) {
        (void)op->emitRemark("no such argument");
        return;
      }
      target = func.getBody().front().getArgument(targetArg);
    }
    // The computed values feed a "test.sink" op so that they stay visible in
    // the output.
    SmallVector<Value> values;
    if (which == "multi") {
      FailureOr<MultiTileSizes> sizes = computeMultiTileSizes(
          b, op, dimension, target, b.getIndexAttr(divisor), runtimeChecks);
      if (failed(sizes)) {
        (void)op->emitRemark("no multi-size tiles");
        return;
      }
      // The operand order of the sink op is fixed here: both sizes first, then both counts, small
      // before large. Tests that match the output depend on it.
      values = {sizes->smallTileSize, sizes->largeTileSize,
                sizes->smallTileCount, sizes->largeTileCount};
    } else {
      // The option choices leave only "continuous" for this branch. An op without the tiling
      // interface is turned into a failure value, so it shares the remark below with a failed
      // computation.
      auto tileable = dyn_cast<TilingInterface>(op.getOperation());
      FailureOr<ContinuousTileSizes> sizes =
          tileable ? computeContinuousTileSizes(b, tileable, dimension, target,
                                                runtimeChecks)
                   : FailureOr<ContinuousTileSizes>(failure());
      if (failed(sizes)) {
        (void)op->emitRemark("no continuous tiles");
        return;
      }
      // All sizes come before all counts. With three of each, sink operands 0 to 2 are sizes and 3
      // to 5 are counts.
      values.append(sizes->tileSizes.begin(), sizes->tileSizes.end());
      values.append(sizes->tripCounts.begin(), sizes->tripCounts.end());
    }
    b.create<testdialect::SinkOp>(op->getLoc(), values);
  }
};

class TestTileReductionForallPass
    : public PassBase<TestTileReductionForallPass> {
public:
  TestTileReductionForallPass()
      : PassBase("test-tile-reduction-forall", "TestTileReductionForallPass",
                 "Tile the reduction loop of structured ops over an "
                 "scf.forall") {}

  ListOption<int64_t> numThreads{*this, "num-threads",
                                 "Thread count per loop (0: not split)",
                                 kNonNegative};
  ListOption<int64_t> tileSizes{*this, "tile-sizes",
                                "Sequential tile size per loop", kNonNegative};
  Option<std::string> anchorOp{*this, "anchor-op", "Only ops of this name", ""};

  void runOnOperation() override {
    for (LinalgOp op :
         collectStructuredOps(getOperation(), anchorOp.getValue())) {
      // The forwarder is made anew for each op, since it is tied to that op. It must be declared
      // before the rewriter, which keeps its address and is destroyed first.
      MatchFailureForwarder forwarder(getHostRewriteListener(getContext()), op);
      IRRewriter rewriter(getContext(), &forwarder);
      rewriter.setInsertionPoint(op);
      auto reducible = dyn_cast<PartialReductionOpInterface>(op.getOperation());
      if (!reducible) {
        (void)op->emitRemark("no partial-reduction model");
        continue;
      }
      // The result is only tested for failure; unlike test-tile-linalg, this pass does not itself
      // replace or erase the op after the call.
      if (failed(tileReductionUsingForall(
              rewriter, reducible, asIndexAttrs(rewriter, numThreads.vec()),
              asIndexAttrs(rewriter, tileSizes.vec()))))
        (void)op->emitRemark("reduction tiling failed");
    }
  }
};

class TestSplitOpPass : public PassBase<TestSplitOpPass> {
public:
  TestSplitOpPass()
      : PassBase("test-split-op", "TestSplitOpPass",
                 "Split the iteration domain of structured ops in two") {}

  Option<unsigned> dimension{*this, "dimension", "The loop to split", 0};
  Option<int64_t> splitPoint{*this, "split-point", "Where to split", 0,
                             kNonNegative};
  Option<int64_t> splitArg{*this, "split-arg",
                           "When >= 0, the split point is this argument of "
                           "the enclosing function",
                           -1, OptionRange{-1, INT64_MAX}};
  Option<std::string> anchorOp{*this, "anchor-op", "Only ops of this name", ""};

  void runOnOperation() override {
    for (LinalgOp op :
         collectStructuredOps(getOperation(), anchorOp.getValue())) {
      auto tileable = dyn_cast<TilingInterface>(op.getOperation());
      if (!tileable) {
        (void)op->emitRemark("no tiling model");
        continue;
      }
      IRRewriter rewriter(getContext());
      rewriter.setInsertionPoint(op);
      // The constant is the default split point. A split-arg of 0 or more overrides it with a
      // function argument, making the point a run-time value.
      OpFoldResult point = rewriter.getIndexAttr(splitPoint);
      if (splitArg >= 0) {
        auto func = op->getParentOfType<func::FuncOp>();
        if (!func ||
            splitArg >= static_cast<int64_t>(
                            func.getBody().front().getNumArguments())) {
          (void)op->emitRemark("no such argument");
          continue;
        }
        point = func.getBody().front().getArgument(splitArg);
      }
      // The returned pair tells the outcome. Two null ops mean the split failed, a first op alone
      // means there is no second part, and a non-null second op gives no remark, so the original
      // is not touched after a successful split.
      Operation *original = op.getOperation();
      auto [first, second] = splitOp(rewriter, tileable, dimension, point);
      if (!first && !second)
        (void)original->emitRemark("split failed");
      else if (!second)
        (void)original->emitRemark("not split");
    }
  }
};

} // namespace

// Registering the passes makes them available by the names given in their constructors; a new pass
// in this file needs its own line here.
void norv::registerTestTilingPasses(PassRegistry &registry) {
  registry.registerPass<TestTileLinalgPass>();
  registry.registerPass<TestTileSizesPass>();
  registry.registerPass<TestTileReductionForallPass>();
  registry.registerPass<TestSplitOpPass>();
}
