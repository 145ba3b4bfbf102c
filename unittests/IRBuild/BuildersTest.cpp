//===- BuildersTest.cpp - Insertion points, folding creation, cloning ----===//
#include "Fixture.h"

#include <norv/IR/IRMapping.h>
#include <norv/IR/Matchers.h>

using namespace norv;
using namespace norv::test;

namespace {

using BuilderTest = BuildFixture;

TEST_F(BuilderTest, InsertionPointsAndGuards) {
  Value a = def();
  Operation *aOp = a.getDefiningOp();
  // This second op gives the insertion below something to land in front of; without it, "after
  // `a`" and "end of the block" would be the same place.
  Operation *use = builder.create<UseOp>(loc, ValueRange{a});

  {
    // The guard remembers the builder's position and puts it back when the scope ends, so the code
    // inside may move the builder freely.
    OpBuilder::InsertionGuard guard(builder);
    builder.setInsertionPointAfterValue(a);
    Operation *mid = builder.create<DefOp>(loc, builder.getI32Type());
    EXPECT_EQ(mid->getPrevNode(), aOp);
    EXPECT_EQ(mid->getNextNode(), use);
  }
  // Restored to the end of the module body.
  EXPECT_EQ(builder.getInsertionBlock(), moduleBody());
  // The restored position is the end iterator and not a particular op, so later creations append
  // to the body.
  EXPECT_EQ(builder.getInsertionPoint(), moduleBody()->end());

  // A guard over an unset point clears whatever was set inside it.
  OpBuilder unset(&context);
  {
    OpBuilder::InsertionGuard guard(unset);
    unset.setInsertionPoint(use);
    EXPECT_EQ(unset.getInsertionBlock(), moduleBody());
  }
  // The saved state was "no position", and that is what comes back. A builder in this state
  // creates ops without inserting them.
  EXPECT_EQ(unset.getInsertionBlock(), nullptr);

  // After a block argument: the start of its block.
  auto region = builder.create<NoTerminatorRegionOp>(loc);
  // `createBlock` also moves the builder to the end of the new block, so the op created next lands
  // inside the region and not in the module body.
  Block *body = builder.createBlock(&region.getOperation()->getRegion(0), {},
                                    {builder.getI32Type()}, {loc});
  EXPECT_EQ(builder.getInsertionPoint(), body->end());
  Operation *inner = builder.create<UseOp>(loc, ValueRange{});
  // A block argument has no defining op to stand behind. With `inner` already in the block, its
  // start and its end are different positions, so the check can tell them apart.
  builder.setInsertionPointAfterValue(body->getArgument(0));
  EXPECT_EQ(builder.getInsertionPoint(), Block::iterator(inner));
}

TEST_F(BuilderTest, ListenerHearsCreationsAndBlocks) {
  RecordingListener listener;
  builder.setListener(&listener);
  auto region = builder.create<NoTerminatorRegionOp>(loc);
  // The builder now stands in this block, so the `def()` that follows is inserted into the region.
  // The listener reports it in the same way as an insertion at module level.
  builder.createBlock(&region.getOperation()->getRegion(0));
  def();
  // Without an insertion point nothing is inserted or reported.
  builder.clearInsertionPoint();
  Operation *detached = builder.create<DefOp>(loc, builder.getI32Type());
  EXPECT_EQ(detached->getBlock(), nullptr);
  // No block owns the detached op, so nothing else would delete it.
  detached->erase();
  EXPECT_EQ(listener.events,
            (std::vector<std::string>{"insert test.graph", "block+",
                                      "insert test.def"}));
}

TEST_F(BuilderTest, CreateOrFold) {
  RecordingListener listener;
  builder.setListener(&listener);
  Value two = constant(builder, 2);
  Value three = constant(builder, 3);
  // Drops the events of the two operands, so that the list below shows only what the folding call
  // did.
  listener.events.clear();

  // Constant + constant folds to a new constant, materialized by the
  // dialect; the add itself is never announced.
  Value sum = builder.createOrFold<AddOp>(loc, two, three);
  auto folded = sum.getDefiningOp<ConstantOp>();
  // The result must come from a constant and not from an add; 2 + 3 is then read back as 5 through
  // the matcher.
  ASSERT_TRUE(folded);
  wexo::APInt value;
  EXPECT_TRUE(matchPattern(sum, m_ConstantInt(&value)));
  EXPECT_EQ(value.getSExtValue(), 5);
  EXPECT_EQ(listener.events,
            (std::vector<std::string>{"insert test.constant"}));

  // x + 0 folds to x: nothing is created.
  listener.events.clear();
  Value x = def();
  // Creating `x` was reported too; this second clear makes an empty list mean that the fold
  // created nothing.
  listener.events.clear();
  // This builder has neither a position nor a listener. The zero therefore stays out of the module
  // body, where it would raise the op count at the end of the test to 6, and out of the recorded
  // events.
  OpBuilder detachedBuilder(&context);
  Value zero = constant(detachedBuilder, 0);
  // The fold returns the existing value itself, so the caller gets `x` and not a copy of it.
  EXPECT_EQ(builder.createOrFold<AddOp>(loc, x, zero), x);
  EXPECT_TRUE(listener.events.empty());
  // Being detached, the zero has to be erased by hand. This is possible because the folded add
  // left no use of it behind.
  zero.getDefiningOp()->erase();

  // No fold: the op stays and is announced.
  SmallVector<Value> results;
  // This overload fills a vector instead of returning one value. Both operands are the
  // non-constant `x`, so neither of the folds above applies.
  builder.createOrFold<AddOp>(results, loc, x, x);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].getDefiningOp<AddOp>());
  EXPECT_EQ(listener.events, (std::vector<std::string>{"insert test.add"}));

  // Only the add, two constants, the folded constant, x and the unfolded add
  // remain in the body.
  unsigned count = 0;
  for (Operation &op : *moduleBody()) {
    (void)op;
    ++count;
  }
  EXPECT_EQ(count, 5u);
}

TEST_F(BuilderTest, CloneWithRegionsAndMapping) {
  Value outer = def();
  // `outer` is used twice, as an operand of the region op and again by the add inside its body, so
  // the clone has to apply the mapping at both levels.
  auto region = builder.create<RegionOp>(loc, TypeRange{}, ValueRange{outer});
  Block *body = builder.createBlock(&region.getOperation()->getRegion(0), {},
                                    {builder.getI32Type()}, {loc});
  Value inner = builder.create<AddOp>(loc, body->getArgument(0), outer);
  builder.create<TerminatorOp>(loc, ValueRange{inner});

  // `createBlock` left the builder inside the body. Without this step, the replacement and the
  // clone would be placed after the terminator of the region being cloned.
  builder.setInsertionPointToEnd(moduleBody());
  Value replacement = def();
  IRMapping mapping;
  // Seeding the map before cloning is what redirects `outer`; values without an entry that are
  // defined outside the cloned op keep their original.
  mapping.map(outer, replacement);
  RecordingListener listener;
  builder.setListener(&listener);
  Operation *copy = builder.clone(*region.getOperation(), mapping);

  EXPECT_EQ(copy->getOperand(0), replacement);
  Block &copyBody = copy->getRegion(0).front();
  ASSERT_NE(&copyBody, body);
  auto copiedAdd = cast<AddOp>(&copyBody.front());
  // The block argument was not in the seeded map. The clone makes its own argument and records it,
  // so the copied add does not read the source block's argument.
  EXPECT_EQ(copiedAdd.getOperation()->getOperand(0), copyBody.getArgument(0));
  EXPECT_EQ(copiedAdd.getOperation()->getOperand(1), replacement);
  // The caller's map is filled during the clone, so it can afterwards translate nested values and
  // blocks from the source to the copy.
  EXPECT_EQ(mapping.lookup(inner), copiedAdd.getResult());
  EXPECT_EQ(mapping.lookup(body), &copyBody);
  // Nested blocks and ops are announced before the clone itself.
  EXPECT_EQ(listener.events,
            (std::vector<std::string>{"block+", "insert test.add",
                                      "insert test.terminator",
                                      "insert test.region"}));

  // Mapping a key twice keeps the last entry.
  mapping.map(outer, inner);
  EXPECT_EQ(mapping.lookup(outer), inner);
  // The copy's argument is a target in the map and not a key. For a value without an entry, one
  // lookup hands back the value itself and the other a null value, so the choice between them
  // decides whether a missing entry can be noticed.
  EXPECT_EQ(mapping.lookupOrDefault(copyBody.getArgument(0)),
            copyBody.getArgument(0));
  EXPECT_FALSE(mapping.lookupOrNull(copyBody.getArgument(0)));
}

TEST_F(BuilderTest, CloneRegionBeforeKeepsOrReplacesArguments) {
  auto source = builder.create<RegionOp>(loc);
  // Two arguments are needed, so that one can be mapped later while the other is left to be
  // recreated.
  Block *body = builder.createBlock(
      &source.getOperation()->getRegion(0), {},
      {builder.getI32Type(), builder.getI32Type()}, {loc, loc});
  Value sum =
      builder.create<AddOp>(loc, body->getArgument(0), body->getArgument(1));
  builder.create<TerminatorOp>(loc, ValueRange{sum});
  builder.setInsertionPointToEnd(moduleBody());

  // Without a mapping every block argument is recreated.
  auto plain = builder.create<RegionOp>(loc);
  Region &plainRegion = plain.getOperation()->getRegion(0);
  // The target region is empty, so its end is also its start and the cloned block becomes its only
  // block.
  builder.cloneRegionBefore(source.getOperation()->getRegion(0), plainRegion,
                            plainRegion.end());
  ASSERT_EQ(plainRegion.getNumBlocks(), 1u);
  Block &plainBlock = plainRegion.front();
  EXPECT_EQ(plainBlock.getNumArguments(), 2u);
  // The copied add must read the new block's argument; still reading the source's would tie the
  // two regions together.
  EXPECT_EQ(plainBlock.front().getOperand(0), plainBlock.getArgument(0));

  // An argument that is already mapped is not recreated.
  builder.setInsertionPointToEnd(moduleBody());
  Value seed = def();
  auto seeded = builder.create<RegionOp>(loc);
  Region &seededRegion = seeded.getOperation()->getRegion(0);
  IRMapping mapping;
  // The mapping stands for a caller that supplies the value itself, as when a body is inlined with
  // known inputs.
  mapping.map(body->getArgument(0), seed);
  builder.cloneRegionBefore(source.getOperation()->getRegion(0), seededRegion,
                            seededRegion.end(), mapping);
  Block &seededBlock = seededRegion.front();
  // Dropping the mapped argument shifts the numbering: source argument 1 becomes argument 0 of the
  // copy. Code that addresses the copied arguments by index has to account for this.
  ASSERT_EQ(seededBlock.getNumArguments(), 1u);
  EXPECT_EQ(seededBlock.front().getOperand(0), seed);
  EXPECT_EQ(seededBlock.front().getOperand(1), seededBlock.getArgument(0));
}

TEST_F(BuilderTest, CloneRegionBeforeRemapsForwardReferences) {
  // ^entry branches to ^use, which reads a value defined in ^def, placed
  // after it in block order.
  auto source = builder.create<RegionOp>(loc);
  Region &region = source.getOperation()->getRegion(0);
  // The creation order entry, use, def fixes the block order, since each block is appended to the
  // region. Control flow runs entry, def, use, so the definition still comes before its use at run
  // time.
  Block *entry = builder.createBlock(&region);
  Block *useBlock = builder.createBlock(&region);
  Block *defBlock = builder.createBlock(&region);
  // The blocks are filled in a different order than they were created, because `v` has to exist
  // before the terminator of ^use can name it.
  builder.setInsertionPointToEnd(defBlock);
  Value v = def();
  builder.create<BranchOp>(loc, BlockRange{useBlock});
  builder.setInsertionPointToEnd(useBlock);
  builder.create<TerminatorOp>(loc, ValueRange{v});
  builder.setInsertionPointToEnd(entry);
  builder.create<BranchOp>(loc, BlockRange{defBlock});

  builder.setInsertionPointToEnd(moduleBody());
  auto copy = builder.create<RegionOp>(loc);
  Region &copyRegion = copy.getOperation()->getRegion(0);
  // In block order, ^use comes before ^def, so the copy of `v` may not exist yet when its reader
  // is copied. Such an operand has to be remapped once the whole region is there, or the copy
  // would go on reading the source's value.
  builder.cloneRegionBefore(region, copyRegion, copyRegion.end());
  ASSERT_EQ(copyRegion.getNumBlocks(), 3u);
  Block &copyUse = *std::next(copyRegion.begin());
  Block &copyDef = *std::next(copyRegion.begin(), 2);
  EXPECT_EQ(copyUse.front().getOperand(0), copyDef.front().getResult(0));
  // Successors need the same care as operands: the entry's branch points forward to the third
  // block and must lead to the copy's own.
  EXPECT_EQ(copyRegion.front().back().getSuccessor(0), &copyDef);
}

TEST_F(BuilderTest, FreeCloneWithNewTypesAndOperands) {
  Value a = def();
  Value b = def();
  auto add = builder.create<AddOp>(loc, a, a);
  add.getOperation()->setAttr("tag", builder.getUnitAttr());
  // The new operands (b, a) replace (a, a) and i64 is given as the result type, so a value taken
  // from the source op by mistake would show. The name and the attributes are the parts that do
  // come from the source.
  Operation *copy = clone(builder, add.getOperation(),
                          TypeRange{builder.getI64Type()}, ValueRange{b, a});
  EXPECT_EQ(copy->getName(), add.getOperation()->getName());
  EXPECT_EQ(copy->getOperand(0), b);
  EXPECT_EQ(copy->getResult(0).getType(), builder.getI64Type());
  EXPECT_TRUE(copy->hasAttr("tag"));
  EXPECT_EQ(copy->getBlock(), moduleBody());
}

TEST_F(BuilderTest, ZeroAndOneAttributes) {
  EXPECT_EQ(builder.getZeroAttr(builder.getIndexType()),
            builder.getIndexAttr(0));
  EXPECT_EQ(builder.getZeroAttr(builder.getI32Type()),
            builder.getI32IntegerAttr(0));
  auto fzero = dyn_cast<FloatAttr>(builder.getZeroAttr(builder.getF32Type()));
  ASSERT_TRUE(fzero);
  EXPECT_TRUE(fzero.getValue().isZero());
  // `isZero` is also true for negative zero, so the sign needs its own check.
  EXPECT_FALSE(fzero.getValue().isNegative());

  auto complexZero = dyn_cast<ArrayAttr>(
      builder.getZeroAttr(ComplexType::get(builder.getF64Type())));
  ASSERT_TRUE(complexZero);
  // A complex zero is an array with two entries, one for the real and one for the imaginary part,
  // so code that expects a single number attribute has to handle this form.
  EXPECT_EQ(complexZero.size(), 2u);

  auto tensorType = RankedTensorType::get({2, 3}, builder.getI64Type());
  // For a shaped type the one is built per element type and spread over the shape: the 2x3 tensor
  // holds six elements, stored as a splat of a single 64-bit 1.
  auto splat = dyn_cast<DenseElementsAttr>(builder.getOneAttr(tensorType));
  ASSERT_TRUE(splat);
  EXPECT_TRUE(splat.isSplat());
  EXPECT_EQ(splat.getSplatValue<wexo::APInt>().getSExtValue(), 1);
  EXPECT_TRUE(matchPattern(Attribute(splat), m_One()));
  EXPECT_FALSE(matchPattern(Attribute(splat), m_Zero()));

  // Dynamic shapes and non-numeric types have no zero.
  EXPECT_FALSE(builder.getZeroAttr(
      RankedTensorType::get({ShapedType::kDynamic}, builder.getF32Type())));
  // The answer for an unsupported type is a null attribute and not an error, so callers must test
  // the result before using it. A dynamic shape is refused because its number of elements is not
  // known.
  EXPECT_FALSE(builder.getZeroAttr(builder.getNoneType()));

  // The tensor's length comes from the list, here 2 for the values 4 and -5.
  auto tensorAttr = builder.getI64TensorAttr({4, -5});
  EXPECT_EQ(tensorAttr.getNumElements(), 2);
}

} // namespace
