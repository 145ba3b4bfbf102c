//===- TestLinalgUtilsPasses.cpp - Test passes of the linalg utilities ---===//
//
// "test-linalg-utils-tile" tiles every structured op of the function it
// runs on with the linalg utilities alone (loop nest, slices, clone, index
// shift, slices inserted back), so that text tests can check the slices
// and run the tiled function against the original. "test-linalg-conv-match"
// reports, as a remark on each structured op, the first convolution or
// pooling class that recognizes it and its strides and dilations.
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"

#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/SCF/SCFDialect.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/Tensor/TensorDialect.h>
#include <norv/IR/Builders.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>

#include <wexo/raw_ostream.h>

#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The per-loop offsets of a tile: the induction value of each tiled loop,
/// nothing for the others.
SmallVector<OpFoldResult> loopOffsets(ArrayRef<int64_t> sizes, ValueRange ivs) {
  // One entry per loop of the op, in loop order. Sizes [4, 0, 8] with induction values (i, j) give
  // [i, null, j].
  SmallVector<OpFoldResult> offsets;
  // Indexes ivs, which has entries only for tiled loops, so it advances only when a nonzero size
  // takes a value. Indexing ivs by loop number would give loop 2 in the example the wrong value.
  unsigned next = 0;
  for (int64_t size : sizes)
    offsets.push_back(size && next < ivs.size() ? OpFoldResult(ivs[next++])
                                                : OpFoldResult());
  return offsets;
}

// The dialects listed after the pass type are those the tiling builds ops from: affine maps and
// loops, scf loops, tensor slices and the cloned structured op.
class TestLinalgUtilsTilePass
    : public PassBase<TestLinalgUtilsTilePass, affine::AffineDialect,
                      scf::SCFDialect, tensor::TensorDialect,
                      linalg::LinalgDialect> {
public:
  TestLinalgUtilsTilePass()
      : PassBase("test-linalg-utils-tile", "TestLinalgUtilsTilePass",
                 "Tile structured ops with the linalg slicing and loop-nest "
                 "utilities") {}

  // May be shorter than the number of loops of an op; tile() fills the rest with 0, which leaves
  // those loops untiled.
  ListOption<int64_t> tileSizes{
      *this, "tile-sizes", "One tile size per loop (0: untiled)", kNonNegative};
  Option<std::string> loopType{*this, "loop-type", "for, parallel or affine",
                               "for",
                               OptionChoices{"for", "parallel", "affine"}};
  // When false, makeTiledShapes clamps the last tile: a bound of 10 with size 4 gives tiles of 4,
  // 4 and 2. Setting it suits sizes that divide the bounds.
  Option<bool> omitPartialTileCheck{*this, "omit-partial-tile-check",
                                    "Do not clamp partial tiles", false};
  // The default of -1 turns distribution off, and 0 to 2 are cast to DistributionMethod in tile(),
  // so the range must stay in step with that enum.
  Option<int64_t> distribute{
      *this, "distribute",
      "Distribution method of the first tiled loop over the function's last "
      "two index arguments (id, count); -1 for none",
      -1, OptionRange{-1, 2}};

  void runOnOperation() override {
    SmallVector<LinalgOp> ops;
    // Tiling clones and erases structured ops, so the targets are gathered before the first one is
    // touched. The clones are therefore not tiled again.
    getOperation()->walk([&](LinalgOp op) { ops.push_back(op); });
    for (LinalgOp op : ops)
      tile(op);
  }

private:
  // Computes the loop bounds, builds a nest over the tiled loops whose body works on slices, then
  // redirects the uses of the op to the nest and erases it. When it returns early with a remark,
  // the op stays in place.
  void tile(LinalgOp op) {
    // Inserting just before the op keeps its operands in scope for the new code and puts the nest
    // where the lookup through getPrevNode expects it.
    OpBuilder b(op.getOperation());
    Location loc = op->getLoc();
    // Needed to turn operand dimensions into loop bounds; without it no range can be computed.
    AffineMap shapesToLoops = op.getShapesToLoopsMap();
    if (!shapesToLoops) {
      (void)op->emitRemark("no shapes-to-loops map");
      return;
    }
    SmallVector<int64_t> sizes(tileSizes.begin(), tileSizes.end());
    // Gives exactly one size per loop. For three loops, tile-sizes=4 becomes [4, 0, 0], and a
    // fourth size would be dropped.
    sizes.resize(op.getNumLoops(), 0);
    SmallVector<OpFoldResult> dims = op.createFlatListOfOperandDims(b, loc);
    // Applies the map to the flat list of operand dimensions. For a matmul of 16x32 by 32x8 into
    // 16x8 the list is [16, 32, 32, 8, 16, 8] and the bounds are [16, 8, 32], in loop order.
    SmallVector<OpFoldResult> bounds =
        affine::makeComposedFoldedMultiResultAffineApply(b, loc, shapesToLoops,
                                                         dims);
    SmallVector<OpFoldResult> sizeList;
    SmallVector<Range> ranges;
    SmallVector<utils::IteratorType> iterators;
    SmallVector<utils::IteratorType> all = op.getIteratorTypesArray();
    for (size_t d = 0; d < sizes.size(); ++d) {
      // sizeList keeps an entry for untiled loops too, so it lines up with bounds, whereas ranges
      // and iterators hold tiled loops only. Sizes [4, 0, 8] give three entries here and two
      // ranges.
      sizeList.push_back(b.getIndexAttr(sizes[d]));
      if (!sizes[d])
        continue;
      // The tile size is the step, so the induction value is already the offset of the tile in the
      // original loop and needs no scaling.
      ranges.push_back(
          {b.getIndexAttr(0), bounds[d], b.getIndexAttr(sizes[d])});
      // Taken by loop number d so that iterators[i] describes the same loop as ranges[i].
      iterators.push_back(all[d]);
    }
    SmallVector<ProcInfo> procInfo;
    // With no tiled loop there is no first loop to distribute, and the write to procInfo[0] below
    // would be out of bounds.
    if (distribute >= 0 && !ranges.empty()) {
      auto func = op->getParentOfType<func::FuncOp>();
      Block &entry = func.getBody().front();
      unsigned n = entry.getNumArguments();
      if (n < 2) {
        (void)op->emitRemark("distribution needs (id, count) arguments");
        return;
      }
      // One entry per generated loop. Those after the first keep the default ProcInfo, since only
      // the first tiled loop is distributed.
      procInfo.assign(ranges.size(), ProcInfo{});
      // The id is the second to last argument and the count the last: with four arguments they are
      // arguments 2 and 3.
      procInfo[0] = {entry.getArgument(n - 2), entry.getArgument(n - 1),
                     static_cast<DistributionMethod>(distribute.getValue())};
    }

    // Filled by the body and read after the nest is built, for the case where no enclosing op
    // carries the results.
    SmallVector<Value> bodyResults;
    // Called while the nest is generated, with the induction values of the tiled loops and the
    // operands to use inside it. It slices these, clones the op onto the slices, and returns the
    // updated full tensors for the nest to carry on.
    auto body = [&](OpBuilder &nb, Location nl, ValueRange ivs,
                    ValueRange operands) -> scf::ValueVector {
      SmallVector<OpFoldResult> ivList(ivs.begin(), ivs.end());
      SmallVector<Value> tiled = makeTiledShapes(
          nb, nl, op, operands, ivList, sizeList, bounds, omitPartialTileCheck);
      // The result types come from the tiled outputs, because the clone produces tiles and not the
      // full tensors of the original op.
      Operation *clone = norv::clone(nb, op.getOperation(),
                                     getTensorOutputTypes(op, tiled), tiled);
      // Inside the clone, loop indices start at 0 again for each tile. Adding the offsets restores
      // the original ones: index 1 in the tile at offset 8 must read as 9.
      offsetIndices(nb, cast<LinalgOp>(clone), loopOffsets(sizes, ivs));
      // Puts the tile results back into the full tensors, so the values handed on have the types
      // of the op's original results.
      SmallVector<Value> inserted =
          insertSlicesBack(nb, nl, op, tiled, clone->getResults());
      bodyResults.assign(inserted.begin(), inserted.end());
      return scf::ValueVector(inserted.begin(), inserted.end());
    };
    // The option allows just three values, so the last branch below stands for "for".
    StringRef kind = loopType.getValue();
    if (kind == "parallel")
      GenerateLoopNest<scf::ParallelOp>::doit(b, loc, ranges, op, iterators,
                                              body, procInfo);
    else if (kind == "affine")
      GenerateLoopNest<affine::AffineForOp>::doit(b, loc, ranges, op, iterators,
                                                  body, procInfo);
    else
      GenerateLoopNest<scf::ForOp>::doit(b, loc, ranges, op, iterators, body,
                                         procInfo);

    // The nest's results are those of the op just built before `op` (a loop
    // or a guard), or the body's own values when no op encloses it.
    if (op->getNumResults()) {
      // Both the number and the types of the results are compared, so an unrelated op that happens
      // to come before is not normally taken for the nest.
      Operation *outer = op->getPrevNode();
      if (outer && outer->getNumResults() == op->getNumResults() &&
          outer->getResultTypes() == op->getResultTypes())
        op->replaceAllUsesWith(outer->getResults());
      else
        op->replaceAllUsesWith(bodyResults);
    }
    // Must come last: the body clones this op and the replacement above reads its results. Its
    // uses have been redirected by now.
    op->erase();
  }
};

/// The first class of the specialization order that recognizes `op`.
template <typename... OpTys> struct FirstConvMatch;
// End of the recursion: the class list is used up, so nothing matched. The output arguments are
// left as they were.
template <> struct FirstConvMatch<> {
  static bool find(LinalgOp, std::string &, DilationsAndStrides &) {
    return false;
  }
};
// Peels one class off the list at a time, so the order of the list decides which name is reported
// when several classes would accept the same op.
template <typename OpTy, typename... Rest>
struct FirstConvMatch<OpTy, Rest...> {
  static bool find(LinalgOp op, std::string &name,
                   DilationsAndStrides &result) {
    // A match writes both outputs and ends the search; without one the rest of the list is tried
    // and the outputs stay untouched.
    if (std::optional<DilationsAndStrides> match =
            matchConvolutionOpOfType<OpTy>(op)) {
      name = OpTy::getOperationName().str();
      result = *match;
      return true;
    }
    return FirstConvMatch<Rest...>::find(op, name, result);
  }
};

using AllConvClasses = FirstConvMatch<
    Conv1DOp, Conv1DNwcWcfOp, Conv1DNcwFcwOp, Conv2DOp, Conv2DNhwcHwcfOp,
    Conv2DNhwcHwcfQOp, Conv2DNhwcFhwcOp, Conv2DNhwcFhwcQOp, Conv2DNchwFchwOp,
    Conv2DNchwFchwQOp, Conv2DNgchwFgchwOp, Conv2DNgchwGfchwOp,
    Conv2DNgchwGfchwQOp, Conv2DNhwgcGfhwcOp, Conv2DNhwgcGfhwcQOp, Conv3DOp,
    Conv3DNdhwcDhwcfOp, Conv3DNdhwcDhwcfQOp, Conv3DNcdhwFcdhwOp,
    DepthwiseConv1DNcwCwOp, DepthwiseConv1DNwcWcOp, DepthwiseConv1DNwcWcmOp,
    DepthwiseConv2DNchwChwOp, DepthwiseConv2DNhwcHwcOp,
    DepthwiseConv2DNhwcHwcQOp, DepthwiseConv2DNhwcHwcmOp,
    DepthwiseConv2DNhwcHwcmQOp, DepthwiseConv3DNdhwcDhwcOp,
    DepthwiseConv3DNcdhwCdhwOp, DepthwiseConv3DNdhwcDhwcmOp, PoolingNhwcMaxOp,
    PoolingNhwcMinOp, PoolingNhwcSumOp, PoolingNhwcMaxUnsignedOp,
    PoolingNhwcMinUnsignedOp, PoolingNchwSumOp, PoolingNchwMaxOp,
    PoolingNwcSumOp, PoolingNcwSumOp, PoolingNwcMaxOp, PoolingNwcMaxUnsignedOp,
    PoolingNcwMaxOp, PoolingNwcMinOp, PoolingNwcMinUnsignedOp,
    PoolingNdhwcSumOp, PoolingNdhwcMaxOp, PoolingNdhwcMinOp>;

// Values {1, 2} give "[1, 2]" and an empty list gives "[]". The separator goes before an entry,
// except for the first one.
std::string listText(ArrayRef<int64_t> values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i)
    text += (i ? ", " : "") + std::to_string(values[i]);
  return text + "]";
}

class TestLinalgConvMatchPass : public PassBase<TestLinalgConvMatchPass> {
public:
  TestLinalgConvMatchPass()
      : PassBase("test-linalg-conv-match", "TestLinalgConvMatchPass",
                 "Report the convolution class recognizing each structured "
                 "op") {}

  void runOnOperation() override {
    // Only remarks are emitted and no IR is changed, so the work can be done inside the walk
    // without collecting the ops first.
    getOperation()->walk([&](LinalgOp op) {
      std::string name;
      DilationsAndStrides match;
      if (!AllConvClasses::find(op, name, match)) {
        (void)op->emitRemark("no convolution class");
        // Leaves only the callback for this op; the walk goes on with the next one.
        return;
      }
      (void)op->emitRemark(name + " strides " + listText(match.strides) +
                           " dilations " + listText(match.dilations));
    });
  }
};

} // namespace

void norv::registerTestLinalgUtilsPasses(PassRegistry &registry) {
  registry.registerPass<TestLinalgUtilsTilePass>();
  registry.registerPass<TestLinalgConvMatchPass>();
}
