//===- InterfaceDrivenTest.cpp - Splitting and reduction tiling on toys ---===//
//
// Toy tiling models reach the paths that no real model takes: a second split
// part that can't be built (the op must keep its original inits), a domain
// that does not start at 0, and a partially reducible op that is not in
// destination-passing style (refused with a match-failure note before
// anything is built).
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/Tiling.h>

#include <norv/Dialect/Arith/ArithDialect.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Diagnostics.h>
#include <norv/IR/NorvContext.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norv;
using namespace norv::linalg;

namespace {

/// One loop of 10. Tiles starting at 0 are clones of the op; any other tile
/// fails, so the second part of a split can't be built.
struct FirstTileOnlyModel
    : TilingInterface::ExternalModel<FirstTileOnlyModel, CopyOp> {
  SmallVector<utils::IteratorType>
  getLoopIteratorTypes(Operation *) const override {
    return {utils::IteratorType::parallel};
  }
  SmallVector<Range> getIterationDomain(Operation *,
                                        OpBuilder &b) const override {
    return {Range{b.getIndexAttr(0), b.getIndexAttr(10), b.getIndexAttr(1)}};
  }
  FailureOr<TilingResult>
  getTiledImplementation(Operation *op, OpBuilder &b,
                         ArrayRef<OpFoldResult> offsets,
                         ArrayRef<OpFoldResult>) const override {
    if (!isZeroInteger(offsets.front()))
      return failure();
    Operation *clone = b.clone(*op);
    TilingResult result;
    result.tiledOps.push_back(clone);
    result.tiledValues.push_back(clone->getResult(0));
    return result;
  }
  LogicalResult getResultTilePosition(
      Operation *, OpBuilder &, unsigned, ArrayRef<OpFoldResult> offsets,
      ArrayRef<OpFoldResult> sizes, SmallVector<OpFoldResult> &resultOffsets,
      SmallVector<OpFoldResult> &resultSizes) const override {
    resultOffsets.assign(offsets.begin(), offsets.end());
    resultSizes.assign(sizes.begin(), sizes.end());
    return success();
  }
};

/// One loop over [3, 13). A tile is a clone of the op whose tiled value is a
/// new tensor of the tile's size, placed at the tile's own position.
struct OffsetDomainModel
    : TilingInterface::ExternalModel<OffsetDomainModel, FillOp> {
  SmallVector<utils::IteratorType>
  getLoopIteratorTypes(Operation *) const override {
    return {utils::IteratorType::parallel};
  }
  SmallVector<Range> getIterationDomain(Operation *,
                                        OpBuilder &b) const override {
    return {Range{b.getIndexAttr(3), b.getIndexAttr(10), b.getIndexAttr(1)}};
  }
  FailureOr<TilingResult>
  getTiledImplementation(Operation *op, OpBuilder &b, ArrayRef<OpFoldResult>,
                         ArrayRef<OpFoldResult> sizes) const override {
    TilingResult result;
    result.tiledOps.push_back(b.clone(*op));
    result.tiledValues.push_back(
        b.create<tensor::EmptyOp>(op->getLoc(), sizes, b.getF32Type()));
    return result;
  }
  LogicalResult getResultTilePosition(
      Operation *, OpBuilder &, unsigned, ArrayRef<OpFoldResult> offsets,
      ArrayRef<OpFoldResult> sizes, SmallVector<OpFoldResult> &resultOffsets,
      SmallVector<OpFoldResult> &resultSizes) const override {
    resultOffsets.assign(offsets.begin(), offsets.end());
    resultSizes.assign(sizes.begin(), sizes.end());
    return success();
  }
};

/// A scalar op with one reduction loop, tileable and partially reducible,
/// but with no destination operands.
struct ScalarTiling
    : TilingInterface::ExternalModel<ScalarTiling, arith::AddFOp> {
  SmallVector<utils::IteratorType>
  getLoopIteratorTypes(Operation *) const override {
    return {utils::IteratorType::reduction};
  }
  SmallVector<Range> getIterationDomain(Operation *,
                                        OpBuilder &b) const override {
    return {Range{b.getIndexAttr(0), b.getIndexAttr(8), b.getIndexAttr(1)}};
  }
  FailureOr<TilingResult>
  getTiledImplementation(Operation *, OpBuilder &, ArrayRef<OpFoldResult>,
                         ArrayRef<OpFoldResult>) const override {
    return failure();
  }
};
struct ScalarPartialReduction
    : PartialReductionOpInterface::ExternalModel<ScalarPartialReduction,
                                                 arith::AddFOp> {
  FailureOr<SmallVector<Value>> generateInitialTensorForPartialReduction(
      Operation *, OpBuilder &, Location, ArrayRef<OpFoldResult>,
      const SetVector<unsigned> &) const override {
    return failure();
  }
  FailureOr<TilingResult> tileToPartialReduction(
      Operation *, OpBuilder &, Location, ReductionTilingStrategy, ValueRange,
      ArrayRef<OpFoldResult>, ArrayRef<OpFoldResult>,
      const SetVector<unsigned> &, ArrayRef<OpFoldResult>) const override {
    return failure();
  }
  FailureOr<MergeResult>
  mergeReductions(Operation *, OpBuilder &, Location, ValueRange,
                  const SetVector<unsigned> &) const override {
    return failure();
  }
  LogicalResult getPartialResultTilePosition(
      Operation *, OpBuilder &, unsigned, ReductionTilingStrategy,
      ArrayRef<OpFoldResult>, ArrayRef<OpFoldResult>,
      const SetVector<unsigned> &, ArrayRef<OpFoldResult>,
      SmallVector<OpFoldResult> &, SmallVector<OpFoldResult> &) const override {
    return failure();
  }
};

/// Records the text of every match-failure note.
class FailureRecorder : public RewriterBase::Listener {
public:
  void
  notifyMatchFailure(Location,
                     function_ref<void(Diagnostic &)> reasonCallback) override {
    Diagnostic diag(Location(), DiagnosticSeverity::Remark);
    reasonCallback(diag);
    notes.push_back(diag.str());
  }
  std::vector<std::string> notes;
};

class InterfaceDrivenTest : public ::testing::Test {
protected:
  InterfaceDrivenTest() : builder(&context) {
    context.loadDialect<LinalgDialect>();
    context.loadDialect<arith::ArithDialect>();
    loc = UnknownLoc::get(&context);
    module = ModuleOp::create(loc);
    builder.setInsertionPointToEnd(module.getBody());
  }
  ~InterfaceDrivenTest() override { module->erase(); }

  NorvContext context;
  OpBuilder builder;
  Location loc = Location();
  ModuleOp module;
};

TEST_F(InterfaceDrivenTest, FailedSecondPartRestoresTheInits) {
  CopyOp::attachInterface<FirstTileOnlyModel>(context);
  auto type = RankedTensorType::get({10}, builder.getF32Type());
  Value input = builder.create<tensor::EmptyOp>(loc, type.getShape(),
                                                type.getElementType());
  Value init = builder.create<tensor::EmptyOp>(loc, type.getShape(),
                                               type.getElementType());
  auto copy = builder.create<CopyOp>(loc, input, init);
  Operation *op = copy.getOperation();

  IRRewriter rewriter(&context);
  rewriter.setInsertionPoint(op);
  auto [first, second] =
      splitOp(rewriter, cast<TilingInterface>(op), 0, rewriter.getIndexAttr(4));
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  // The op is still there and still starts from its own init, not from the
  // first part's result.
  ASSERT_EQ(op->getBlock(), module.getBody());
  EXPECT_EQ(op->getOperand(1), init);
  EXPECT_EQ(op->getOperand(0), input);
}

// The split point is a position within the range [3, 13): the parts are
// [3, 7) and [7, 13), together exactly the range.
TEST_F(InterfaceDrivenTest, SplitPointIsAPositionWithinTheRange) {
  FillOp::attachInterface<OffsetDomainModel>(context);
  Value zero = builder.create<arith::ConstantOp>(
      loc, cast<TypedAttr>(builder.getF32FloatAttr(0.0f)));
  Value init = builder.create<tensor::EmptyOp>(loc, ArrayRef<int64_t>{16},
                                               builder.getF32Type());
  Operation *fill = builder.create<FillOp>(loc, zero, init).getOperation();

  IRRewriter rewriter(&context);
  rewriter.setInsertionPoint(fill);
  auto [first, second] = splitOp(rewriter, cast<TilingInterface>(fill), 0,
                                 rewriter.getIndexAttr(7));
  ASSERT_TRUE(first && second);
  std::vector<std::pair<int64_t, int64_t>> inserted;
  module.walk([&](tensor::InsertSliceOp insert) {
    SmallVector<OpFoldResult> offsets = insert.getMixedOffsets();
    SmallVector<OpFoldResult> sizes = insert.getMixedSizes();
    inserted.push_back(
        {*getConstantIntValue(offsets[0]), *getConstantIntValue(sizes[0])});
  });
  std::vector<std::pair<int64_t, int64_t>> expected = {{3, 4}, {7, 6}};
  EXPECT_EQ(inserted, expected);

  // A split point at or before the range start leaves nothing to split off.
  Operation *secondOp = second.getOperation();
  rewriter.setInsertionPoint(secondOp);
  auto [same, none] = splitOp(rewriter, second, 0, rewriter.getIndexAttr(3));
  EXPECT_EQ(same.getOperation(), secondOp);
  EXPECT_FALSE(none);
}

TEST_F(InterfaceDrivenTest, ReductionTilingRefusesNonDestinationStyleOps) {
  arith::AddFOp::attachInterface<ScalarTiling>(context);
  arith::AddFOp::attachInterface<ScalarPartialReduction>(context);
  Value one = builder.create<arith::ConstantOp>(
      loc, cast<TypedAttr>(builder.getF32FloatAttr(1.0f)));
  Operation *add = builder.create<arith::AddFOp>(loc, one, one);
  size_t opsBefore = module.getBody()->getOperations().size();

  FailureRecorder recorder;
  IRRewriter rewriter(&context, &recorder);
  rewriter.setInsertionPoint(add);
  FailureOr<ForallReductionTilingResult> result =
      tileReductionUsingForall(rewriter, cast<PartialReductionOpInterface>(add),
                               {rewriter.getIndexAttr(4)});
  EXPECT_TRUE(failed(result));
  ASSERT_EQ(recorder.notes.size(), 1u);
  EXPECT_EQ(recorder.notes.front(), "not a destination style op");
  EXPECT_EQ(module.getBody()->getOperations().size(), opsBefore);
}

} // namespace
