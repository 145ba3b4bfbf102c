//===- StructureTest.cpp - Ops, blocks, regions, cloning ------------------===//
#include "TestDialect.h"

#include <norv/IR/BuiltinOps.h>
#include <norv/IR/IRMapping.h>

#include <gtest/gtest.h>

#include <vector>

using namespace norv;
using namespace test;

namespace {

// Each test gets a new fixture and with it a new context. Blocks and regions declared in a test
// body are gone before that context is destroyed.
class StructureTest : public ::testing::Test, public IRFixture {};

TEST_F(StructureTest, OpWithTwoOperandsAndOneResultFitsBudget) {
  // 152 bytes is the largest request that the system allocator serves from
  // a 160-byte chunk.
  EXPECT_LE(Operation::getAllocationSize(1, 0, 0, 2), 152u);
}

TEST_F(StructureTest, RegionsAndSuccessorsSurviveOperandGrowth) {
  // Ops with regions or successors keep their counts next to the op object;
  // the regions, successors and operands after them must not overlap.
  Region holder;
  // The test never deletes this block, as the region it is pushed into holds it.
  Block *target = new Block();
  holder.push_back(target);
  Operation *def = constant(1);
  target->push_back(def);
  Value v = def->getResult(0);
  OperationState state(loc(), "test.multi");
  state.addOperands({v});
  // The same block is added twice on purpose: successors are counted by slot, so the op has two.
  state.addSuccessors(target);
  state.addSuccessors(target);
  state.addRegion();
  // Only the middle of the three regions gets a block, so a region that was shifted or overwritten
  // shows up in the empty() checks below.
  state.addRegion()->push_back(new Block());
  state.addRegion();
  Operation *op = Operation::create(state);
  target->push_back(op);
  ASSERT_EQ(op->getNumRegions(), 3u);
  ASSERT_EQ(op->getNumSuccessors(), 2u);
  // Inserting at the current count appends. One operand at creation plus six rounds gives seven,
  // more than the op was created with, so its operand storage has to grow.
  for (unsigned i = 0; i < 6; ++i)
    op->insertOperands(op->getNumOperands(), {v});
  EXPECT_EQ(op->getNumOperands(), 7u);
  // Each operand slot counts as a use of its own, even though all seven hold the same value.
  EXPECT_EQ(v.getNumUses(), 7u);
  EXPECT_EQ(op->getOpOperand(6).getOperandNumber(), 6u);
  EXPECT_EQ(op->getNumRegions(), 3u);
  EXPECT_EQ(op->getNumSuccessors(), 2u);
  EXPECT_EQ(op->getSuccessor(1), target);
  EXPECT_EQ(op->getRegion(1).getParentOp(), op);
  EXPECT_TRUE(op->getRegion(0).empty());
  EXPECT_FALSE(op->getRegion(1).empty());
  EXPECT_FALSE(target->hasNoPredecessors());
  Operation *copy = op->clone();
  EXPECT_EQ(copy->getNumRegions(), 3u);
  EXPECT_EQ(copy->getNumSuccessors(), 2u);
  EXPECT_EQ(copy->getNumOperands(), 7u);
  // The copy sits in no block and must be destroyed by hand. Its uses of the constant and of the
  // target block are dropped first.
  copy->dropAllReferences();
  copy->destroy();
  // This op lies in the very block it names as successor and uses a value from it, so the
  // references are cut before the region is torn down.
  op->dropAllReferences();
}

TEST_F(StructureTest, ResultsBeyondTheInlineOnesKnowTheirOwner) {
  std::vector<Type> types(9, i32());
  // A single different type at index 7 makes a result that reads its neighbour's type visible.
  types[7] = IndexType::get(&ctx);
  Operation *op = create("test.multi", {}, types);
  for (unsigned i = 0; i < 9; ++i) {
    OpResult result = op->getResult(i);
    EXPECT_EQ(result.getOwner(), op);
    EXPECT_EQ(result.getResultNumber(), i);
    EXPECT_EQ(result.getDefiningOp(), op);
  }
  EXPECT_EQ(op->getResult(7).getType(), IndexType::get(&ctx));
  // Ranges over the results, sliced and gathered into containers.
  ResultRange tail = op->getResults().drop_front(6);
  // Dropping 6 of 9 leaves results 6, 7 and 8, so index 1 of the tail is result 7.
  EXPECT_EQ(tail.size(), 3u);
  EXPECT_EQ(tail[1], op->getResult(7));
  // The two are picked out of order, so index 0 gives result 8 only if the range reads from the
  // container and not from the op.
  SmallVector<OpResult> picked = {op->getResult(8), op->getResult(0)};
  ValueRange pickedRange(picked);
  EXPECT_EQ(pickedRange[0], op->getResult(8));
  EXPECT_EQ(TypeRange(pickedRange)[0], i32());
  EXPECT_EQ(op->getResultTypes().slice(7, 1).front(), IndexType::get(&ctx));
  EXPECT_EQ(op->getResultTypes().size(), 9u);
  op->destroy();
}

TEST_F(StructureTest, BlockArgumentsInsertAndErase) {
  Block block;
  Type idx = IndexType::get(&ctx);
  BlockArgument a = block.addArgument(i32(), loc());
  BlockArgument c = block.addArgument(i32(), loc());
  // Inserting at index 1 moves c from 1 to 2. The handle c stays usable and reports its new
  // number.
  BlockArgument b = block.insertArgument(1, idx, loc());
  ASSERT_EQ(block.getNumArguments(), 3u);
  EXPECT_EQ(block.getArgument(1), b);
  EXPECT_EQ(c.getArgNumber(), 2u);
  EXPECT_EQ(block.getArgumentTypes()[1], idx);

  // Erasing argument 0 removes a, so that handle must not be used any more. The ones behind it
  // move down: b from 1 to 0, c from 2 to 1.
  block.eraseArgument(0);
  EXPECT_EQ(b.getArgNumber(), 0u);
  EXPECT_EQ(c.getArgNumber(), 1u);
  // The predicate form erases each argument it returns true for, here just b, and renumbers the
  // rest, so c ends at 0.
  block.eraseArguments([&](BlockArgument arg) { return arg == b; });
  ASSERT_EQ(block.getNumArguments(), 1u);
  EXPECT_EQ(block.getArgument(0), c);
  EXPECT_EQ(c.getArgNumber(), 0u);
  EXPECT_EQ(c.getOwner(), &block);
  (void)a;
}

TEST_F(StructureTest, IsBeforeInBlockAfterInsertions) {
  Block block;
  std::vector<Operation *> ops;
  for (int i = 0; i < 4; ++i) {
    ops.push_back(constant(i));
    block.push_back(ops.back());
  }
  EXPECT_TRUE(ops[0]->isBeforeInBlock(ops[3]));
  // Many insertions between the same two ops exhaust the gap and force a
  // renumbering; the order must stay right throughout.
  Operation *anchor = ops[1];
  for (int i = 0; i < 40; ++i) {
    Operation *op = constant(100 + i);
    // Every new op goes directly before the anchor, behind the one from the round before, so the
    // free space ahead of the anchor keeps shrinking.
    block.getOperations().insert(Block::iterator(anchor), op);
    EXPECT_TRUE(ops[0]->isBeforeInBlock(op));
    EXPECT_TRUE(op->isBeforeInBlock(anchor));
    EXPECT_FALSE(anchor->isBeforeInBlock(op));
    // In the first round the previous node is ops[0], which was compared above. From then on it is
    // the op of the previous round.
    if (i > 0) {
      EXPECT_TRUE(op->getPrevNode()->isBeforeInBlock(op));
    }
  }
  ops[3]->moveBefore(ops[0]);
  EXPECT_TRUE(ops[3]->isBeforeInBlock(ops[0]));
  EXPECT_EQ(&block.front(), ops[3]);
  // Four ops at the start plus 40 inserted. A move within the block leaves the count as it is.
  EXPECT_EQ(block.getOperations().size(), 44u);

  // After a deterministic mix of single-op moves, every pair must agree
  // with the list order.
  std::vector<Operation *> all;
  for (Operation &op : block)
    all.push_back(&op);
  unsigned seed = 12345;
  // A linear congruential generator with a fixed seed, so a failing step can be repeated. It
  // relies on unsigned wraparound, and the shift drops the low bits, which repeat after short
  // periods.
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int step = 0; step < 200; ++step) {
    Operation *moved = all[next() % all.size()];
    Operation *target = all[next() % all.size()];
    // An op has no place before or after itself, so such a step is skipped, along with its check.
    if (moved == target)
      continue;
    if (step % 2)
      moved->moveBefore(target);
    else
      moved->moveAfter(target);
    // Checking only at every seventh step lets several moves pile up between order queries, so
    // queries also meet a block that changed more than once. Comparing neighbours is enough,
    // because a right order between all neighbours fixes it for every pair.
    if (step % 7 == 0) {
      std::vector<Operation *> order;
      for (Operation &op : block)
        order.push_back(&op);
      for (size_t i = 0; i + 1 < order.size(); ++i)
        ASSERT_TRUE(order[i]->isBeforeInBlock(order[i + 1])) << step;
    }
  }
}

TEST_F(StructureTest, CreateCopiesAttributesAndSplitsInherentOnes) {
  Operation *op = constant(7);
  // ConstantOp names "value" in getAttributeNames(), which makes it inherent. "note" is not in
  // that list and so counts as discardable.
  op->setAttr("note", UnitAttr::get(&ctx));
  EXPECT_EQ(op->getInherentAttr("value"), op->getAttr("value"));
  EXPECT_FALSE(op->getInherentAttr("note").has_value());
  auto discardable = op->getDiscardableAttrs();
  ASSERT_EQ(discardable.size(), 1u);
  EXPECT_EQ(discardable[0].getNameStr(), "note");

  // Setting an empty list clears the discardable attributes only, so "value" stays.
  op->setDiscardableAttrs(ArrayRef<NamedAttribute>{});
  EXPECT_FALSE(op->hasAttr("note"));
  EXPECT_TRUE(op->hasAttr("value"));
  EXPECT_EQ(op->getAttrOfType<IntegerAttr>("value").getInt(), 7);
  // Removal hands back the old attribute. It can be compared with a newly built one because equal
  // attributes are the same uniqued object.
  EXPECT_EQ(op->removeAttr("value"), IntegerAttr::get(i32(), 7));
  EXPECT_TRUE(op->getAttrs().empty());
  op->destroy();
}

TEST_F(StructureTest, RegionTakeBodyAndModule) {
  ModuleOp module = ModuleOp::create(loc(), StringRef("m"));
  EXPECT_EQ(module.getName(), StringRef("m"));
  EXPECT_TRUE(succeeded(verifyOp(module)));
  // Gives the module body some content, so that takeBody() below has to replace a block that isn't
  // empty.
  module.getBody()->push_back(constant(1));

  Region other;
  Block *b0 = new Block(), *b1 = new Block();
  other.push_back(b0);
  other.push_back(b1);
  b1->push_back(constant(2));
  Region &body = module->getRegion(0);
  // The two blocks move over as they are, so the pointers b0 and b1 stay valid. The module's
  // former block is gone afterwards, which is why the count is 2 and not 3.
  body.takeBody(other);
  EXPECT_TRUE(other.empty());
  EXPECT_EQ(body.getNumBlocks(), 2u);
  EXPECT_EQ(&body.front(), b0);
  EXPECT_EQ(b1->getParent(), &body);
  // Parents are found through the block and its region, so the constant reports the module without
  // having been touched itself.
  EXPECT_EQ(b1->front().getParentOp(), module.getOperation());
  EXPECT_EQ(body.getRegionNumber(), 0u);
  // Erasing the module also takes down the blocks it took over, so b0 and b1 are not deleted here.
  module->erase();
}

TEST_F(StructureTest, CloneRemapsNestedRegionsAndForwardUses) {
  // test.region (%x) { ^bb0(%arg): %s = add %arg, %x ; yield %s }
  Block top;
  Operation *x = constant(1);
  top.push_back(x);
  Operation *regionOp = create("test.region", {x->getResult(0)}, {i32()}, 1);
  top.push_back(regionOp);
  Block *body = &regionOp->getRegion(0).emplaceBlock();
  BlockArgument arg = body->addArgument(i32(), loc());
  Operation *sum = create("test.add", {arg, x->getResult(0)}, {i32()});
  body->push_back(sum);
  body->push_back(create("test.yield", {sum->getResult(0)}));

  // The clone fills the mapping with old-to-new pairs for blocks and values, which the lookups
  // below read back.
  IRMapping mapper;
  Operation *copy = regionOp->clone(mapper);
  top.push_back(copy);
  Block *newBody = &copy->getRegion(0).front();
  EXPECT_NE(newBody, body);
  EXPECT_EQ(mapper.lookup(body), newBody);
  Operation *newSum = &newBody->front();
  EXPECT_NE(newSum, sum);
  // The use of the block argument must follow to the new block's own argument, since the old one
  // belongs to the original region.
  EXPECT_EQ(newSum->getOperand(0), newBody->getArgument(0));
  EXPECT_EQ(newSum->getOperand(1), x->getResult(0)); // defined outside: kept
  EXPECT_EQ(newBody->back().getOperand(0), newSum->getResult(0));
  EXPECT_EQ(mapper.lookup(Value(regionOp->getResult(0))),
            Value(copy->getResult(0)));
  EXPECT_TRUE(succeeded(verifyOp(copy)));

  // A pre-mapped block argument is not recreated: its uses take the value.
  IRMapping seeded;
  // The argument is mapped to x before cloning, so the new block has no arguments and the add in
  // it becomes x + x.
  seeded.map(Value(arg), x->getResult(0));
  Operation *copy2 = regionOp->clone(seeded);
  top.push_back(copy2);
  EXPECT_EQ(copy2->getRegion(0).front().getNumArguments(), 0u);
  EXPECT_EQ(copy2->getRegion(0).front().front().getOperand(0), x->getResult(0));

  // Without regions: same operands, empty region.
  Operation *bare = regionOp->cloneWithoutRegions();
  EXPECT_TRUE(bare->getRegion(0).empty());
  EXPECT_EQ(bare->getOperand(0), x->getResult(0));
  // The two full clones were pushed into the top block, but this one is in no block and has to be
  // destroyed by hand.
  bare->destroy();
}

TEST_F(StructureTest, CloneResolvesUsesOfLaterBlocks) {
  // An op in the first block uses a value defined in the second block; the
  // clone must point at the cloned definition, not the original.
  Operation *op = create("test.multi", {}, {}, 1);
  Region &region = op->getRegion(0);
  Block *first = &region.emplaceBlock();
  Block *second = &region.emplaceBlock();
  Operation *def = constant(3);
  second->push_back(def);
  // The user comes first in block order, so the clone meets this operand before the definition it
  // refers to has been cloned.
  first->push_back(create("test.multi", {def->getResult(0)}));
  Operation *copy = op->clone();
  Block &newSecond = copy->getRegion(0).back();
  EXPECT_EQ(copy->getRegion(0).front().front().getOperand(0),
            newSecond.front().getResult(0));
  // A clone that still pointed at the original definition would raise this count to 2.
  EXPECT_EQ(def->getResult(0).getNumUses(), 1u);
  copy->destroy();
  op->destroy();
}

TEST_F(StructureTest, AncestryAndLookups) {
  ModuleOp module = ModuleOp::create(loc());
  Operation *outer = create("test.region", {}, {}, 1);
  module.getBody()->push_back(outer);
  Block *body = &outer->getRegion(0).emplaceBlock();
  Operation *inner = constant(5);
  body->push_back(inner);
  // The search climbs past the test.region op, which has another type, up to the module.
  EXPECT_EQ(inner->getParentOfType<ModuleOp>(), module);
  // The search starts at the parent, so an op does not find itself, and the top-level module has
  // nothing above it.
  EXPECT_FALSE(module->getParentOfType<ModuleOp>());
  EXPECT_TRUE(module->isProperAncestor(inner));
  EXPECT_FALSE(inner->isAncestor(outer));
  // Climbs from the nested op until it reaches one that lies directly in the given block. The
  // block lookup below does the same for a region.
  EXPECT_EQ(module.getBody()->findAncestorOpInBlock(*inner), outer);
  EXPECT_EQ(module->getRegion(0).findAncestorBlockInRegion(*body),
            module.getBody());
  EXPECT_EQ(inner->getResult(0).getParentRegion(), &outer->getRegion(0));
  EXPECT_TRUE(module->getRegion(0).isAncestor(&outer->getRegion(0)));
  module->erase();
}

TEST_F(StructureTest, SplitBlockMovesTheTail) {
  Region region;
  Block *block = new Block();
  region.push_back(block);
  std::vector<Operation *> ops;
  for (int i = 0; i < 3; ++i) {
    ops.push_back(constant(i));
    block->push_back(ops.back());
  }
  // The split point itself goes to the new block: ops[0] stays, while ops[1] and ops[2] move. The
  // new block is placed right after the old one in the same region.
  Block *tail = block->splitBlock(ops[1]);
  EXPECT_EQ(ops[1]->getBlock(), tail);
  EXPECT_EQ(ops[2]->getBlock(), tail);
  EXPECT_EQ(block->getOperations().size(), 1u);
  EXPECT_EQ(&*std::next(region.begin()), tail);
  EXPECT_TRUE(ops[1]->isBeforeInBlock(ops[2]));
}

using StructureDeathTest = StructureTest;
// The alias keeps the fixture but gives the suite a name ending in DeathTest, which GoogleTest
// runs ahead of the others. The fatal error happens in a child process, so the test itself goes
// on.
TEST_F(StructureDeathTest, CreatingAnOpOfAnUnloadedDialectIsFatal) {
  EXPECT_DEATH(create("nodialect.op"), "nodialect.op");
}

TEST_F(StructureTest, UnregisteredOpsWhenAllowed) {
  ctx.allowUnregisteredDialects();
  Operation *op = create("nodialect.op", {}, {i32()});
  EXPECT_FALSE(op->isRegistered());
  // Nothing is known about the traits of an unregistered op, so hasTrait() says no while
  // mightHaveTrait() cannot rule it out. Code that must be conservative asks the second one.
  EXPECT_FALSE(op->hasTrait<OpTrait::IsTerminator>());
  EXPECT_TRUE(op->mightHaveTrait<OpTrait::IsTerminator>());
  EXPECT_EQ(op->getDialect(), nullptr);
  SmallVector<OpFoldResult> results;
  // There is no registered fold hook to call, so folding reports failure.
  EXPECT_TRUE(failed(op->fold({}, results)));
  op->destroy();
}

} // namespace
