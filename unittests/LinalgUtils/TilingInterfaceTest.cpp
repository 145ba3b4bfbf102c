//===- TilingInterfaceTest.cpp - Tiling interface dispatch and base link --===//
//
// Toy external models on an arith op show that calls reach the attached
// model, that unimplemented slots fail, and that the partial-reduction
// model links to the op's tiling model (and survives repeated attachment).
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Arith/ArithDialect.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/NorvContext.h>
#include <norv/Interfaces/TilingInterface.h>

#include <gtest/gtest.h>

using namespace norv;

namespace {

/// Two loops, 4 x 8; tiling returns the op itself as the tiled op.
struct ToyTiling : TilingInterface::ExternalModel<ToyTiling, arith::AddFOp> {
  // One entry per loop, in loop order: loop 0 is parallel and loop 1 is the reduction. The entry
  // count must match the ranges from getIterationDomain, since the tests expect two of each.
  SmallVector<utils::IteratorType>
  getLoopIteratorTypes(Operation *) const override {
    return {utils::IteratorType::parallel, utils::IteratorType::reduction};
  }
  SmallVector<Range> getIterationDomain(Operation *op,
                                        OpBuilder &b) const override {
    (void)op;
    // Each range is offset, size, stride, so the loops run over 0..3 and 0..7. The size 8 of the
    // second range is what the dispatch test looks up to prove that this model answered.
    return {Range{b.getIndexAttr(0), b.getIndexAttr(4), b.getIndexAttr(1)},
            Range{b.getIndexAttr(0), b.getIndexAttr(8), b.getIndexAttr(1)}};
  }
  FailureOr<TilingResult>
  getTiledImplementation(Operation *op, OpBuilder &, ArrayRef<OpFoldResult>,
                         ArrayRef<OpFoldResult> sizes) const override {
    // One size is needed per loop, so a list of one entry fails here. The offsets are not checked.
    if (sizes.size() != 2)
      return failure();
    TilingResult result;
    // The op itself is returned rather than a clone, so no IR is created and the test can compare
    // the tiled op with `add` by pointer.
    result.tiledOps.push_back(op);
    result.tiledValues.push_back(op->getResult(0));
    return result;
  }
};

// Partial-reduction model for the same op class as ToyTiling. It defines no loops or domain of its
// own; those queries are answered by the tiling model it is linked to.
struct ToyPartialReduction
    : PartialReductionOpInterface::ExternalModel<ToyPartialReduction,
                                                 arith::AddFOp> {
  FailureOr<SmallVector<Value>> generateInitialTensorForPartialReduction(
      Operation *op, OpBuilder &, Location, ArrayRef<OpFoldResult>,
      const SetVector<unsigned> &dims) const override {
    // At least one reduction dimension must be named. The set {1} passes and the empty set fails,
    // which gives the test both outcomes.
    if (dims.empty())
      return failure();
    return SmallVector<Value>{op->getResult(0)};
  }
  FailureOr<TilingResult> tileToPartialReduction(
      Operation *, OpBuilder &, Location, ReductionTilingStrategy strategy,
      ValueRange, ArrayRef<OpFoldResult>, ArrayRef<OpFoldResult>,
      const SetVector<unsigned> &, ArrayRef<OpFoldResult>) const override {
    // A single strategy is accepted, so the test can tell that the strategy argument arrives
    // unchanged: ExpandedAccumulator succeeds and ParallelAccumulator fails.
    if (strategy != ReductionTilingStrategy::ExpandedAccumulator)
      return failure();
    // An empty result is enough because the test checks only for success.
    return TilingResult{};
  }
  FailureOr<MergeResult>
  mergeReductions(Operation *op, OpBuilder &, Location, ValueRange,
                  const SetVector<unsigned> &) const override {
    MergeResult result;
    result.mergeOps.push_back(op);
    return result;
  }
  LogicalResult getPartialResultTilePosition(
      Operation *, OpBuilder &b, unsigned, ReductionTilingStrategy,
      ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult>,
      const SetVector<unsigned> &, ArrayRef<OpFoldResult>,
      SmallVector<OpFoldResult> &resultOffsets,
      SmallVector<OpFoldResult> &resultSizes) const override {
    // Both output vectors are overwritten with assign, not appended to, so entries left by the
    // caller do not survive.
    resultOffsets.assign(offsets.begin(), offsets.end());
    resultSizes.assign(1, b.getIndexAttr(1));
    return success();
  }
};

// GoogleTest builds a new fixture for each test, so each one starts with its own context and
// without the toy models. The checks that an interface is absent depend on this.
class TilingInterfaceTest : public ::testing::Test {
protected:
  TilingInterfaceTest() : builder(&context) {
    // The dialect is loaded before any of its ops are created below.
    context.loadDialect<arith::ArithDialect>();
    loc = UnknownLoc::get(&context);
    module = ModuleOp::create(loc);
    builder.setInsertionPointToEnd(module.getBody());
    // One f32 constant serves as both operands of the two ops, which keeps the module small.
    Value one = builder.create<arith::ConstantOp>(
        loc, cast<TypedAttr>(builder.getF32FloatAttr(1.0f)));
    add = builder.create<arith::AddFOp>(loc, one, one);
    // Never receives a model; it is the control showing that attaching to AddFOp leaves other ops
    // of the dialect alone.
    mul = builder.create<arith::MulFOp>(loc, one, one);
  }
  // The module is held through a plain handle, so it is erased by hand. The destructor body runs
  // before the members are destroyed, so the context is still alive at this point.
  ~TilingInterfaceTest() override { module->erase(); }

  // Declared before `builder`, which is initialized from its address; members are constructed in
  // declaration order.
  NorvContext context;
  OpBuilder builder;
  Location loc = Location();
  ModuleOp module;
  Operation *add = nullptr;
  Operation *mul = nullptr;
};

TEST_F(TilingInterfaceTest, DispatchesToTheAttachedModel) {
  EXPECT_FALSE(isa<TilingInterface>(add));
  arith::AddFOp::attachInterface<ToyTiling>(context);
  // A fatal check, because the cast below requires the interface to be present.
  ASSERT_TRUE(isa<TilingInterface>(add));
  EXPECT_FALSE(isa<TilingInterface>(mul));

  auto tiling = cast<TilingInterface>(add);
  EXPECT_EQ(tiling.getLoopIteratorTypes().size(), 2u);
  SmallVector<Range> domain = tiling.getIterationDomain(builder);
  ASSERT_EQ(domain.size(), 2u);
  EXPECT_EQ(domain[1].size, OpFoldResult(builder.getIndexAttr(8)));

  SmallVector<OpFoldResult> offsets(2, builder.getIndexAttr(0));
  SmallVector<OpFoldResult> sizes(2, builder.getIndexAttr(2));
  FailureOr<TilingResult> tiled =
      tiling.getTiledImplementation(builder, offsets, sizes);
  ASSERT_TRUE(succeeded(tiled));
  EXPECT_EQ(tiled->tiledOps.front(), add);
  // Same call with the sizes cut from two entries to one, which takes the model's failure path.
  EXPECT_TRUE(failed(tiling.getTiledImplementation(
      builder, offsets, ArrayRef<OpFoldResult>(sizes).take_front(1))));

  // Slots the model leaves out fail or answer false.
  SmallVector<OpFoldResult> outOffsets, outSizes;
  EXPECT_TRUE(failed(tiling.getResultTilePosition(builder, 0, offsets, sizes,
                                                  outOffsets, outSizes)));
  EXPECT_TRUE(
      failed(tiling.generateResultTileValue(builder, 0, offsets, sizes)));
  EXPECT_TRUE(failed(tiling.getIterationDomainTileFromResultTile(
      builder, 0, offsets, sizes, outOffsets, outSizes)));
  EXPECT_TRUE(failed(tiling.generateScalarImplementation(builder, loc, {})));
  EXPECT_FALSE(tiling.isOpFusableWithConsumerSlice(0, offsets, sizes));
  EXPECT_FALSE(tiling.isOpFusableWithProducerSlices({}, {}, {}));
}

TEST_F(TilingInterfaceTest, PartialReductionLinksToTheTilingModel) {
  arith::AddFOp::attachInterface<ToyTiling>(context);
  // Attached after the tiling model so that there is a model to link to; without one the link is
  // null, as DerivedAttachedAloneHasNoLink shows.
  arith::AddFOp::attachInterface<ToyPartialReduction>(context);
  ASSERT_TRUE(isa<PartialReductionOpInterface>(add));
  auto partial = cast<PartialReductionOpInterface>(add);
  // Compares pointers: the link must be the very model registered for the op, not an equivalent
  // one.
  EXPECT_EQ(partial.getTilingModel(), TilingInterface::getInterfaceFor(add));

  // Base methods dispatch through the link.
  EXPECT_EQ(partial.getIterationDomain(builder).size(), 2u);
  // Converting to the base interface must keep the link usable. Entry 1 is the reduction loop, the
  // same index that is inserted into `dims` below.
  EXPECT_EQ(static_cast<TilingInterface>(partial).getLoopIteratorTypes()[1],
            utils::IteratorType::reduction);

  // Left empty for the first call, which must fail, then given dimension 1 for the calls that
  // follow.
  SetVector<unsigned> dims;
  EXPECT_TRUE(failed(partial.generateInitialTensorForPartialReduction(
      builder, loc, {}, dims)));
  dims.insert(1);
  EXPECT_TRUE(succeeded(partial.generateInitialTensorForPartialReduction(
      builder, loc, {}, dims)));
  EXPECT_TRUE(succeeded(partial.tileToPartialReduction(
      builder, loc, ReductionTilingStrategy::ExpandedAccumulator, {}, {}, {},
      dims, {})));
  EXPECT_TRUE(failed(partial.tileToPartialReduction(
      builder, loc, ReductionTilingStrategy::ParallelAccumulator, {}, {}, {},
      dims, {})));
  // Pins the numeric value of the enumerator, so reordering the enum would fail here.
  EXPECT_EQ(static_cast<uint32_t>(ReductionTilingStrategy::ExpandedAccumulator),
            1u);
}

TEST_F(TilingInterfaceTest, RepeatedAttachmentKeepsOneLinkedModel) {
  arith::AddFOp::attachInterface<ToyTiling>(context);
  arith::AddFOp::attachInterface<ToyPartialReduction>(context);
  // Both pointers are taken before the second round of attachment. Had that round replaced either
  // model, the comparisons below would see a different address.
  const auto *firstBase = TilingInterface::getInterfaceFor(add);
  const auto *firstDerived = PartialReductionOpInterface::getInterfaceFor(add);
  arith::AddFOp::attachInterface<ToyTiling>(context);
  arith::AddFOp::attachInterface<ToyPartialReduction>(context);
  EXPECT_EQ(TilingInterface::getInterfaceFor(add), firstBase);
  EXPECT_EQ(PartialReductionOpInterface::getInterfaceFor(add), firstDerived);
  // The link must also still lead to the first tiling model, not just the two lookups.
  EXPECT_EQ(cast<PartialReductionOpInterface>(add).getTilingModel(), firstBase);
}

// Attaching the derived interface does not bring in the base one: the op answers to
// PartialReductionOpInterface, not to TilingInterface, and the link stays null.
TEST_F(TilingInterfaceTest, DerivedAttachedAloneHasNoLink) {
  arith::AddFOp::attachInterface<ToyPartialReduction>(context);
  ASSERT_TRUE(isa<PartialReductionOpInterface>(add));
  EXPECT_FALSE(isa<TilingInterface>(add));
  EXPECT_EQ(cast<PartialReductionOpInterface>(add).getTilingModel(), nullptr);
}

} // namespace
