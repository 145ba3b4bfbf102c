//===- TilingUtilsTest.cpp - Slices, index shifts and loop nests ---------===//
//
// The slices `makeTiledShapes` cuts for one tile (static and dynamic
// shapes, full and partial tiles, windows, buffers), the folding of their
// sizes, the shift of `linalg.index` results, the insertion of tiled
// results, and the shape of the loop nests `GenerateLoopNest` builds.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/IR/Verifier.h>
#include <norv/InitAllDialects.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace norv;
using namespace norv::linalg;

namespace {

/// A function with index arguments %i, %j, %k, %s and the arguments `args`
/// (named %x0, %x1, ...), holding `body`.
std::string funcText(const std::vector<std::string> &args,
                     const std::string &body) {
  std::string list = "%i: index, %j: index, %k: index, %s: index";
  std::string types = "index, index, index, index";
  for (size_t a = 0; a < args.size(); ++a) {
    list += ", %x" + std::to_string(a) + ": " + args[a];
    types += ", " + args[a];
  }
  return "\"func.func\"() ({\n^bb0(" + list + "):\n" + body +
         "\n  \"func.return\"() : () -> ()\n}) {function_type = (" + types +
         ") -> (), sym_name = \"f\"} : () -> ()\n";
}

/// `linalg.matmul` of %x0, %x1 into %x2.
std::string matmulText(const std::string &a, const std::string &b,
                       const std::string &c) {
  bool tensor = c.rfind("tensor", 0) == 0;
  return funcText({a, b, c},
                  std::string("  ") + (tensor ? "%r = " : "") +
                      "\"linalg.matmul\"(%x0, %x1, %x2) {operandSegmentSizes "
                      "= array<i32: 2, 1>} : (" +
                      a + ", " + b + ", " + c + ") -> " + (tensor ? c : "()"));
}

class TilingUtilsTest : public ::testing::Test {
public:
  TilingUtilsTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context.appendDialectRegistry(registry);
    context.loadAllAvailableDialects();
  }

  /// Parses `text`; returns its first structured op and sets `args` to the
  /// function's arguments and the builder before the op.
  LinalgOp parse(const std::string &text) {
    module = parseSourceString(text, &context);
    if (!module) {
      ADD_FAILURE() << "parse failed:\n" << text;
      return LinalgOp();
    }
    LinalgOp found;
    module->getOperation()->walk([&](Operation *op) {
      if (!found && isa<LinalgOp>(op))
        found = cast<LinalgOp>(op);
    });
    if (!found)
      return found;
    Block *entry = found->getBlock();
    args.assign(entry->getArguments().begin(), entry->getArguments().end());
    builder.setInsertionPoint(found.getOperation());
    return found;
  }

  Value i() { return args[0]; }
  Value j() { return args[1]; }
  Value k() { return args[2]; }
  Value s() { return args[3]; }
  OpFoldResult idx(int64_t v) { return builder.getIndexAttr(v); }

  /// How a slice size or offset was built: "4" for a constant, "min" for an
  /// `affine.min`, "dim" for a dim op, "%i".."%s" for those arguments, and
  /// the op name otherwise.
  std::string describe(OpFoldResult ofr) {
    if (std::optional<int64_t> cst = getConstantIntValue(ofr))
      return std::to_string(*cst);
    Value value = ofr.get<Value>();
    const char *names[] = {"%i", "%j", "%k", "%s"};
    for (unsigned a = 0; a < 4; ++a)
      if (value == args[a])
        return names[a];
    Operation *def = value.getDefiningOp();
    if (!def)
      return "arg";
    if (isa<affine::AffineMinOp>(def))
      return "min";
    if (isa<tensor::DimOp, memref::DimOp>(def))
      return "dim";
    return def->getName().getStringRef().str();
  }
  std::vector<std::string> describe(ArrayRef<OpFoldResult> list) {
    std::vector<std::string> out;
    for (OpFoldResult ofr : list)
      out.push_back(describe(ofr));
    return out;
  }
  /// Offsets and sizes of the slice op defining `value`.
  std::pair<std::vector<std::string>, std::vector<std::string>>
  sliceOf(Value value) {
    if (auto slice = value.getDefiningOp<tensor::ExtractSliceOp>())
      return {describe(slice.getMixedOffsets()),
              describe(slice.getMixedSizes())};
    if (auto view = value.getDefiningOp<memref::SubViewOp>())
      return {describe(view.getMixedOffsets()), describe(view.getMixedSizes())};
    ADD_FAILURE() << "not a slice";
    return {};
  }

  unsigned count(StringRef opName) {
    unsigned n = 0;
    module->getOperation()->walk(
        [&](Operation *op) { n += op->getName().getStringRef() == opName; });
    return n;
  }

  NorvContext context;
  OwningOpRef<ModuleOp> module;
  OpBuilder builder{&context};
  std::vector<Value> args;
};

using Strings = std::vector<std::string>;

// Tiles of a matmul (loops m, n, k) by [4, 8, 0] at (%i, %j): one iv per
// tiled loop, k kept whole. Partial tiles are clamped only where the tile
// may not fit: a tile that does not divide the extent, or a dynamic extent.
TEST_F(TilingUtilsTest, MatmulTilesFullAndPartial) {
  struct Case {
    const char *what;
    std::string a, b, c;
    bool omitPartialTileCheck;
    Strings aSizes, bSizes, cSizes;
  };
  std::vector<Case> cases = {
      {"static, tiles divide",
       "tensor<16x32xf32>",
       "tensor<32x64xf32>",
       "tensor<16x64xf32>",
       false,
       {"4", "32"},
       {"32", "8"},
       {"4", "8"}},
      {"static, 4 does not divide 10",
       "tensor<10x32xf32>",
       "tensor<32x64xf32>",
       "tensor<10x64xf32>",
       false,
       {"min", "32"},
       {"32", "8"},
       {"min", "8"}},
      {"static, check omitted",
       "tensor<10x32xf32>",
       "tensor<32x64xf32>",
       "tensor<10x64xf32>",
       true,
       {"4", "32"},
       {"32", "8"},
       {"4", "8"}},
      {"dynamic",
       "tensor<?x?xf32>",
       "tensor<?x?xf32>",
       "tensor<?x?xf32>",
       false,
       {"min", "dim"},
       {"dim", "min"},
       {"min", "min"}},
      {"buffers",
       "memref<10x32xf32>",
       "memref<32x64xf32>",
       "memref<10x64xf32>",
       false,
       {"min", "32"},
       {"32", "8"},
       {"min", "8"}},
  };
  for (const Case &c : cases) {
    LinalgOp op = parse(matmulText(c.a, c.b, c.c));
    ASSERT_TRUE(op) << c.what;
    SmallVector<Value> operands(op->getOperands().begin(),
                                op->getOperands().end());
    SmallVector<Value> tiled =
        makeTiledShapes(builder, op->getLoc(), op, operands, {i(), j()},
                        {idx(4), idx(8), idx(0)}, {}, c.omitPartialTileCheck);
    ASSERT_EQ(tiled.size(), 3u);
    EXPECT_EQ(sliceOf(tiled[0]).first, (Strings{"%i", "0"})) << c.what;
    EXPECT_EQ(sliceOf(tiled[0]).second, c.aSizes) << c.what;
    EXPECT_EQ(sliceOf(tiled[1]).first, (Strings{"0", "%j"})) << c.what;
    EXPECT_EQ(sliceOf(tiled[1]).second, c.bSizes) << c.what;
    EXPECT_EQ(sliceOf(tiled[2]).first, (Strings{"%i", "%j"})) << c.what;
    EXPECT_EQ(sliceOf(tiled[2]).second, c.cSizes) << c.what;
    bool buffers = c.c.rfind("memref", 0) == 0;
    SmallVector<Type> types = getTensorOutputTypes(op, tiled);
    EXPECT_EQ(types.size(), buffers ? 0u : 1u) << c.what;
    if (!buffers) {
      EXPECT_EQ(types[0], tiled[2].getType()) << c.what;
    }
    EXPECT_TRUE(succeeded(verify(module->getOperation()))) << c.what;
  }
}

// One offset per loop (the tiling model's form) is used positionally; an
// operand that no tiled loop touches is passed through, while a tensor init
// is always sliced so that its tile can be inserted back.
TEST_F(TilingUtilsTest, OffsetsPerLoopAndUntouchedOperands) {
  LinalgOp op = parse(matmulText("tensor<16x32xf32>", "tensor<32x64xf32>",
                                 "tensor<16x64xf32>"));
  ASSERT_TRUE(op);
  SmallVector<Value> operands(op->getOperands().begin(),
                              op->getOperands().end());
  SmallVector<Value> tiled =
      makeTiledShapes(builder, op->getLoc(), op, operands, {i(), j(), k()},
                      {idx(4), idx(8), idx(16)}, {}, true);
  EXPECT_EQ(sliceOf(tiled[0]).first, (Strings{"%i", "%k"}));
  EXPECT_EQ(sliceOf(tiled[0]).second, (Strings{"4", "16"}));
  EXPECT_EQ(sliceOf(tiled[1]).first, (Strings{"%k", "%j"}));

  SmallVector<Value> rowsOnly = makeTiledShapes(
      builder, op->getLoc(), op, operands, {i()}, {idx(4)}, {}, false);
  EXPECT_EQ(rowsOnly[1], operands[1]);
  EXPECT_EQ(sliceOf(rowsOnly[0]).second, (Strings{"4", "32"}));
  EXPECT_EQ(sliceOf(rowsOnly[2]).first, (Strings{"%i", "0"}));
  EXPECT_EQ(sliceOf(rowsOnly[2]).second, (Strings{"4", "64"}));

  // Static entries may be i64 attributes as well as index ones.
  SmallVector<Value> i64Sizes = makeTiledShapes(
      builder, op->getLoc(), op, operands, {builder.getI64IntegerAttr(8)},
      {builder.getI64IntegerAttr(4)}, {}, false);
  EXPECT_EQ(sliceOf(i64Sizes[0]).first, (Strings{"8", "0"}));
  EXPECT_EQ(sliceOf(i64Sizes[0]).second, (Strings{"4", "32"}));
  EXPECT_TRUE(succeeded(verify(module->getOperation())));
}

// A window operand of a convolution spans tile + window - 1 elements; the
// untiled filter loop takes its extent from the size bounds or the shapes.
TEST_F(TilingUtilsTest, ConvolutionWindowSlices) {
  std::string text = funcText(
      {"tensor<10xf32>", "tensor<3xf32>", "tensor<8xf32>"},
      "  %r = \"linalg.conv_1d\"(%x0, %x1, %x2) {operandSegmentSizes = "
      "array<i32: 2, 1>} : (tensor<10xf32>, tensor<3xf32>, tensor<8xf32>) -> "
      "tensor<8xf32>");
  for (bool omit : {true, false}) {
    LinalgOp op = parse(text);
    ASSERT_TRUE(op);
    SmallVector<Value> operands(op->getOperands().begin(),
                                op->getOperands().end());
    SmallVector<Value> tiled = makeTiledShapes(
        builder, op->getLoc(), op, operands, {i()}, {idx(4), idx(0)}, {}, omit);
    EXPECT_EQ(sliceOf(tiled[0]).first, (Strings{"%i"}));
    EXPECT_EQ(sliceOf(tiled[0]).second, (Strings{omit ? "6" : "min"}));
    EXPECT_EQ(tiled[1], operands[1]);
    EXPECT_EQ(sliceOf(tiled[2]).second, (Strings{"4"}));
  }
}

// With a value tile size, the size is (s - 1) + 1 folded back to s; the
// offset of a plain loop result is the lower bound itself, and a constant
// map result keeps the whole dimension.
TEST_F(TilingUtilsTest, SliceParametersFold) {
  LinalgOp op = parse(
      matmulText("tensor<?x?xf32>", "tensor<?x?xf32>", "tensor<?x?xf32>"));
  ASSERT_TRUE(op);
  AffineExpr d0 = builder.getAffineDimExpr(0);
  OpFoldResult last = affine::makeComposedFoldedAffineApply(
      builder, op->getLoc(), d0 - 1, {OpFoldResult(s())});
  AffineMap map = AffineMap::get(
      2, 0, {builder.getAffineDimExpr(0), builder.getAffineConstantExpr(0)},
      &context);
  SliceParameters params = computeSliceParameters(
      builder, op->getLoc(), op->getOperand(2), {s(), idx(0)}, map,
      {i(), idx(0)}, {}, {last, idx(0)}, true);
  ASSERT_EQ(params.sizes.size(), 2u);
  EXPECT_EQ(params.sizes[0], OpFoldResult(s()));
  EXPECT_EQ(params.offsets[0], OpFoldResult(i()));
  EXPECT_EQ(describe(params.offsets[1]), "0");
  EXPECT_EQ(describe(params.sizes[1]), "dim");
  EXPECT_EQ(describe(params.strides[0]), "1");
}

// Index results of the tiled loops are shifted by their offsets; null and
// zero offsets leave an index alone.
TEST_F(TilingUtilsTest, OffsetIndices) {
  std::string text = funcText({"tensor<8x8xindex>"},
                              R"(  %r = "linalg.generic"(%x0) ({
  ^bb0(%o: index):
    %a = "linalg.index"() {dim = 0 : i64} : () -> index
    %b = "linalg.index"() {dim = 1 : i64} : () -> index
    %c = "arith.addi"(%a, %b) : (index, index) -> index
    "linalg.yield"(%c) : (index) -> ()
  }) {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>], iterator_types = [#linalg.iterator_type<parallel>, #linalg.iterator_type<parallel>], operandSegmentSizes = array<i32: 0, 1>} : (tensor<8x8xindex>) -> tensor<8x8xindex>)");
  struct Case {
    const char *what;
    std::function<std::vector<OpFoldResult>(TilingUtilsTest &)> offsets;
    bool shiftFirst, shiftSecond;
  };
  std::vector<Case> cases = {
      {"first only",
       [](TilingUtilsTest &t) {
         return std::vector<OpFoldResult>{t.i(), OpFoldResult()};
       },
       true, false},
      {"zero then value",
       [](TilingUtilsTest &t) {
         return std::vector<OpFoldResult>{t.idx(0), t.j()};
       },
       false, true},
      {"too short",
       [](TilingUtilsTest &t) { return std::vector<OpFoldResult>{t.idx(4)}; },
       true, false},
  };
  for (const Case &c : cases) {
    LinalgOp op = parse(text);
    ASSERT_TRUE(op);
    std::vector<OpFoldResult> offsets = c.offsets(*this);
    offsetIndices(builder, op, offsets);
    Block *body = op.getBlock();
    Operation *add = body->getTerminator()->getOperand(0).getDefiningOp();
    ASSERT_TRUE(add);
    auto shifted = [&](unsigned operand) {
      Operation *def = add->getOperand(operand).getDefiningOp();
      return def && isa<affine::AffineApplyOp>(def);
    };
    EXPECT_EQ(shifted(0), c.shiftFirst) << c.what;
    EXPECT_EQ(shifted(1), c.shiftSecond) << c.what;
    EXPECT_TRUE(succeeded(verify(module->getOperation()))) << c.what;
  }
}

/// Tiles `op` with the library's recipe: a loop nest of `LoopTy` over the
/// tiled loops, slices, a clone, shifted indices, slices inserted back.
/// Replaces the op's results with the nest's and erases the op.
template <typename LoopTy>
void tileWithNest(OpBuilder &b, LinalgOp op, ArrayRef<int64_t> sizes,
                  ArrayRef<ProcInfo> procInfo = {}) {
  Location loc = op->getLoc();
  b.setInsertionPoint(op.getOperation());
  SmallVector<OpFoldResult> dims = op.createFlatListOfOperandDims(b, loc);
  SmallVector<OpFoldResult> bounds =
      affine::makeComposedFoldedMultiResultAffineApply(
          b, loc, op.getShapesToLoopsMap(), dims);
  SmallVector<OpFoldResult> tileSizes;
  SmallVector<Range> ranges;
  SmallVector<utils::IteratorType> iterators;
  SmallVector<utils::IteratorType> all = op.getIteratorTypesArray();
  for (size_t d = 0; d < sizes.size(); ++d) {
    tileSizes.push_back(b.getIndexAttr(sizes[d]));
    if (!sizes[d])
      continue;
    ranges.push_back({b.getIndexAttr(0), bounds[d], b.getIndexAttr(sizes[d])});
    iterators.push_back(all[d]);
  }
  SmallVector<Value> results;
  GenerateLoopNest<LoopTy>::doit(
      b, loc, ranges, op, iterators,
      [&](OpBuilder &nb, Location nl, ValueRange ivs,
          ValueRange operands) -> scf::ValueVector {
        SmallVector<OpFoldResult> ivList(ivs.begin(), ivs.end());
        SmallVector<Value> tiled = makeTiledShapes(nb, nl, op, operands, ivList,
                                                   tileSizes, bounds, false);
        Operation *clone = norv::clone(nb, op.getOperation(),
                                       getTensorOutputTypes(op, tiled), tiled);
        SmallVector<OpFoldResult> offsets;
        unsigned next = 0;
        for (int64_t size : sizes)
          offsets.push_back(size ? OpFoldResult(ivs[next++]) : OpFoldResult());
        offsetIndices(nb, cast<LinalgOp>(clone), offsets);
        SmallVector<Value> inserted =
            insertSlicesBack(nb, nl, op, tiled, clone->getResults());
        results.assign(inserted.begin(), inserted.end());
        return scf::ValueVector(inserted.begin(), inserted.end());
      },
      procInfo);
  Operation *outer = op->getPrevNode();
  if (op->getNumResults() && outer &&
      outer->getNumResults() == op->getNumResults())
    op->replaceAllUsesWith(outer->getResults());
  op->erase();
}

// The three loop kinds: scf.for nests carry tensor inits, scf.parallel
// groups the parallel loops of a buffer op and keeps reductions in scf.for,
// affine.for gets constant steps. Every result verifies.
TEST_F(TilingUtilsTest, LoopNestKinds) {
  std::string tensors =
      matmulText("tensor<10x32xf32>", "tensor<32x64xf32>", "tensor<10x64xf32>");
  std::string buffers =
      matmulText("memref<10x32xf32>", "memref<32x64xf32>", "memref<10x64xf32>");
  struct Case {
    const char *what;
    std::string text;
    std::function<void(OpBuilder &, LinalgOp)> tile;
    unsigned fors, parallels, affineFors, results;
  };
  std::vector<Case> cases = {
      {"scf.for on tensors", tensors,
       [](OpBuilder &b, LinalgOp op) {
         tileWithNest<scf::ForOp>(b, op, {4, 8, 0});
       },
       2, 0, 0, 1},
      {"scf.parallel on buffers", buffers,
       [](OpBuilder &b, LinalgOp op) {
         tileWithNest<scf::ParallelOp>(b, op, {4, 8, 16});
       },
       1, 1, 0, 0},
      {"scf.parallel on tensors falls back to scf.for", tensors,
       [](OpBuilder &b, LinalgOp op) {
         tileWithNest<scf::ParallelOp>(b, op, {4, 8, 0});
       },
       2, 0, 0, 1},
      {"affine.for on buffers", buffers,
       [](OpBuilder &b, LinalgOp op) {
         tileWithNest<affine::AffineForOp>(b, op, {4, 8, 16});
       },
       0, 0, 3, 0},
  };
  for (const Case &c : cases) {
    LinalgOp op = parse(c.text);
    ASSERT_TRUE(op) << c.what;
    c.tile(builder, op);
    EXPECT_EQ(count("scf.for"), c.fors) << c.what;
    EXPECT_EQ(count("scf.parallel"), c.parallels) << c.what;
    EXPECT_EQ(count("affine.for"), c.affineFors) << c.what;
    EXPECT_EQ(count("linalg.matmul"), 1u) << c.what;
    EXPECT_EQ(count("tensor.insert_slice"), c.results) << c.what;
    EXPECT_TRUE(succeeded(verify(module->getOperation()))) << c.what;
  }
}

// Distribution of the first loop over processors (%i of %s): cyclic keeps
// the loop with a shifted start and a scaled step; one iteration per
// processor removes it (guarded by an scf.if when processors may exceed
// iterations, on buffers; with carried tensors the guard would hide the
// results, so a cyclic loop stands in for it).
TEST_F(TilingUtilsTest, DistributedLoops) {
  std::string tensors =
      matmulText("tensor<10x32xf32>", "tensor<32x64xf32>", "tensor<10x64xf32>");
  std::string buffers =
      matmulText("memref<10x32xf32>", "memref<32x64xf32>", "memref<10x64xf32>");
  struct Case {
    DistributionMethod method;
    bool onBuffers;
    unsigned fors, ifs;
  };
  for (Case c :
       {Case{DistributionMethod::Cyclic, false, 2, 0},
        Case{DistributionMethod::CyclicNumProcsEqNumIters, false, 1, 0},
        Case{DistributionMethod::CyclicNumProcsGeNumIters, false, 2, 0},
        Case{DistributionMethod::CyclicNumProcsGeNumIters, true, 1, 1},
        Case{DistributionMethod::None, false, 2, 0}}) {
    LinalgOp op = parse(c.onBuffers ? buffers : tensors);
    ASSERT_TRUE(op);
    ProcInfo proc{i(), s(), c.method};
    tileWithNest<scf::ForOp>(builder, op, {4, 8, 0}, {proc, ProcInfo{}});
    EXPECT_EQ(count("scf.for"), c.fors) << static_cast<int>(c.method);
    EXPECT_EQ(count("scf.if"), c.ifs) << static_cast<int>(c.method);
    EXPECT_TRUE(succeeded(verify(module->getOperation())))
        << static_cast<int>(c.method);
    if (!c.onBuffers) {
      // The nest's tensors are the results of its outermost loop.
      Operation *ret = nullptr;
      module->getOperation()->walk([&](Operation *o) {
        if (o->getName().getStringRef() == "func.return")
          ret = o;
      });
      ASSERT_TRUE(ret);
      Operation *outerOp = ret->getPrevNode();
      ASSERT_TRUE(outerOp);
      EXPECT_EQ(outerOp->getName().getStringRef(), "scf.for")
          << static_cast<int>(c.method);
    }
    if (c.method == DistributionMethod::Cyclic ||
        (c.method == DistributionMethod::CyclicNumProcsGeNumIters &&
         !c.onBuffers)) {
      scf::ForOp outer;
      module->getOperation()->walk([&](scf::ForOp f) {
        if (!f->getParentOfType<scf::ForOp>())
          outer = f;
      });
      ASSERT_TRUE(outer);
      EXPECT_TRUE(outer.getLowerBound().getDefiningOp<affine::AffineApplyOp>());
      EXPECT_TRUE(outer.getStep().getDefiningOp<affine::AffineApplyOp>());
    }
  }
}

// A loop removed by distribution never passes a block argument as its
// induction value, even where lb + id * step folds to the processor id
// (lb 0, step 1): callers tell removed loops from real ones that way.
TEST_F(TilingUtilsTest, RemovedLoopInductionValues) {
  for (DistributionMethod method :
       {DistributionMethod::CyclicNumProcsEqNumIters,
        DistributionMethod::CyclicNumProcsGeNumIters}) {
    LinalgOp op = parse(matmulText("memref<10x32xf32>", "memref<32x64xf32>",
                                   "memref<10x64xf32>"));
    ASSERT_TRUE(op);
    builder.setInsertionPoint(op.getOperation());
    Value iv;
    SmallVector<Range> ranges = {{idx(0), idx(10), idx(1)}};
    SmallVector<utils::IteratorType> iterators = {
        utils::IteratorType::parallel};
    GenerateLoopNest<scf::ForOp>::doit(
        builder, op->getLoc(), ranges, op, iterators,
        [&](OpBuilder &, Location, ValueRange ivs,
            ValueRange) -> scf::ValueVector {
          iv = ivs[0];
          return {};
        },
        {ProcInfo{i(), s(), method}});
    ASSERT_TRUE(iv);
    EXPECT_FALSE(isa<BlockArgument>(iv)) << static_cast<int>(method);
    EXPECT_EQ(count("scf.for"), 0u);
    EXPECT_TRUE(succeeded(verify(module->getOperation())));
  }
}

// Helpers around pads, attributes and reassociations.
TEST_F(TilingUtilsTest, ReassociationsAndPrunedAttributes) {
  auto groups = [&](std::vector<int64_t> shape) {
    SmallVector<OpFoldResult> sizes;
    for (int64_t d : shape)
      sizes.push_back(builder.getIndexAttr(d));
    std::optional<SmallVector<ReassociationIndices>> r =
        getReassociationMapForFoldingUnitDims(sizes);
    std::vector<std::vector<int64_t>> out;
    for (const ReassociationIndices &g : *r)
      out.emplace_back(g.begin(), g.end());
    return out;
  };
  using G = std::vector<std::vector<int64_t>>;
  int64_t dyn = ShapedType::kDynamic;
  EXPECT_EQ(groups({1, 4}), (G{{0, 1}}));
  EXPECT_EQ(groups({4, 1, dyn, 1}), (G{{0}, {1, 2, 3}}));
  EXPECT_EQ(groups({4, 8}), (G{{0}, {1}}));
  EXPECT_EQ(groups({1, 1}), G{});

  auto atDim = [](int64_t rank, int64_t pos) {
    std::vector<std::vector<int64_t>> out;
    for (const ReassociationIndices &g :
         getReassociationForReshapeAtDim(rank, pos))
      out.emplace_back(g.begin(), g.end());
    return out;
  };
  EXPECT_EQ(atDim(3, 0), (G{{0, 1}, {2}}));
  EXPECT_EQ(atDim(3, 1), (G{{0}, {1, 2}}));
  EXPECT_EQ(atDim(3, 2), (G{{0}, {1, 2}}));
  EXPECT_EQ(atDim(2, 1), (G{{0, 1}}));
  EXPECT_EQ(atDim(1, 0), G{});

  LinalgOp op = parse(funcText({"tensor<4xf32>", "tensor<4xf32>"},
                               R"(  %r = "linalg.generic"(%x0, %x1) ({
  ^bb0(%a: f32, %o: f32):
    "linalg.yield"(%a) : (f32) -> ()
  }) {indexing_maps = [affine_map<(d0) -> (d0)>, affine_map<(d0) -> (d0)>], iterator_types = [#linalg.iterator_type<parallel>], operandSegmentSizes = array<i32: 1, 1>, linalg.memoized_indexing_maps = [], user.tag = 7 : i64} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>)"));
  ASSERT_TRUE(op);
  SmallVector<NamedAttribute> kept = getPrunedAttributeList(op);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].getNameStr(), "user.tag");
}

// A high pad is created once; padding the slice that undoes an equal pad
// returns that pad's result instead of a second pad.
TEST_F(TilingUtilsTest, ComposedPadHighReusesProducer) {
  LinalgOp op = parse(funcText(
      {"tensor<5x7xf32>", "tensor<8x8xf32>"},
      "  %r = \"linalg.copy\"(%x0, %x0) {operandSegmentSizes = array<i32: 1, "
      "1>} : (tensor<5x7xf32>, tensor<5x7xf32>) -> tensor<5x7xf32>"));
  ASSERT_TRUE(op);
  Location loc = op->getLoc();
  Value source = op->getOperand(0);
  auto type = RankedTensorType::get({8, 8}, builder.getF32Type());
  Value zero = builder.create<arith::ConstantOp>(
      loc, builder.getFloatAttr(builder.getF32Type(), 0.0));
  Value padded =
      makeComposedPadHighOp(builder, loc, type, source, zero, false, {});
  ASSERT_TRUE(padded.getDefiningOp<tensor::PadOp>());
  EXPECT_EQ(padded.getType(), Type(type));

  Value slice = builder.create<tensor::ExtractSliceOp>(
      loc, padded, SmallVector<OpFoldResult>{idx(0), idx(0)},
      SmallVector<OpFoldResult>{idx(5), idx(7)},
      SmallVector<OpFoldResult>{idx(1), idx(1)});
  Value zeroAgain = builder.create<arith::ConstantOp>(
      loc, builder.getFloatAttr(builder.getF32Type(), 0.0));
  EXPECT_EQ(
      makeComposedPadHighOp(builder, loc, type, slice, zeroAgain, false, {}),
      padded);
  // A different padding value, nofold, or a slice that keeps less are new
  // pads.
  Value one = builder.create<arith::ConstantOp>(
      loc, builder.getFloatAttr(builder.getF32Type(), 1.0));
  EXPECT_NE(makeComposedPadHighOp(builder, loc, type, slice, one, false, {}),
            padded);
  EXPECT_NE(makeComposedPadHighOp(builder, loc, type, slice, zero, true, {}),
            padded);
  Value smaller = builder.create<tensor::ExtractSliceOp>(
      loc, padded, SmallVector<OpFoldResult>{idx(0), idx(0)},
      SmallVector<OpFoldResult>{idx(4), idx(7)},
      SmallVector<OpFoldResult>{idx(1), idx(1)});
  EXPECT_NE(makeComposedPadHighOp(builder, loc, type, smaller, zero, false, {}),
            padded);
  EXPECT_TRUE(succeeded(verify(module->getOperation())));
}

// A dynamic extent is reused only when it provably stays what is asked for:
// an existing pad that grows a dynamic dimension is not the answer when the
// new pad keeps that dimension's extent, and it is when the extent asked
// for is the pad's own.
TEST_F(TilingUtilsTest, ComposedPadHighDynamicExtents) {
  LinalgOp op = parse(funcText(
      {"tensor<?x7xf32>"},
      "  %r = \"linalg.copy\"(%x0, %x0) {operandSegmentSizes = array<i32: 1, "
      "1>} : (tensor<?x7xf32>, tensor<?x7xf32>) -> tensor<?x7xf32>"));
  ASSERT_TRUE(op);
  Location loc = op->getLoc();
  Value source = op->getOperand(0);
  auto type =
      RankedTensorType::get({ShapedType::kDynamic, 8}, builder.getF32Type());
  Value zero = builder.create<arith::ConstantOp>(
      loc, builder.getFloatAttr(builder.getF32Type(), 0.0));
  Value srcDim = createOrFoldDimOp(builder, loc, source, 0);
  auto sliceOf = [&](Value padded) {
    return builder
        .create<tensor::ExtractSliceOp>(
            loc, padded, SmallVector<OpFoldResult>{idx(0), idx(0)},
            SmallVector<OpFoldResult>{srcDim, idx(7)},
            SmallVector<OpFoldResult>{idx(1), idx(1)})
        .getResult();
  };

  // Dimension 0 grown to %s.
  Value grown =
      makeComposedPadHighOp(builder, loc, type, source, zero, false, {s()});
  Value grownSlice = sliceOf(grown);
  EXPECT_NE(
      makeComposedPadHighOp(builder, loc, type, grownSlice, zero, false, {}),
      grown);
  EXPECT_NE(makeComposedPadHighOp(builder, loc, type, grownSlice, zero, false,
                                  {srcDim}),
            grown);
  Value grownDim = createOrFoldDimOp(builder, loc, grown, 0);
  EXPECT_EQ(makeComposedPadHighOp(builder, loc, type, grownSlice, zero, false,
                                  {grownDim}),
            grown);

  // Dimension 0 not padded: reused with no extent or the source's extent.
  Value kept =
      makeComposedPadHighOp(builder, loc, type, source, zero, false, {});
  Value keptSlice = sliceOf(kept);
  EXPECT_EQ(
      makeComposedPadHighOp(builder, loc, type, keptSlice, zero, false, {}),
      kept);
  EXPECT_EQ(makeComposedPadHighOp(builder, loc, type, keptSlice, zero, false,
                                  {srcDim}),
            kept);
  EXPECT_NE(
      makeComposedPadHighOp(builder, loc, type, keptSlice, zero, false, {s()}),
      kept);
  EXPECT_TRUE(succeeded(verify(module->getOperation())));
}

} // namespace
