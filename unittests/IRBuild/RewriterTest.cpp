//===- RewriterTest.cpp - Rewriter operations and their notifications ----===//
#include "Fixture.h"

using namespace norv;
using namespace norv::test;

namespace {

// Runs rewriter mutations on small modules and checks two things: the resulting IR and the exact
// ordered list of events the listener recorded. Two builders work on the same module. The
// inherited builder has no listener, so IR it sets up leaves no events, while the rewriter reports
// to the listener member. Their insertion points are independent, so moving one leaves the other
// in place. The events accumulate until a test clears them.
class RewriterTest : public BuildFixture {
protected:
  RewriterTest() : rewriter(&context, &listener) {
    rewriter.setInsertionPointToEnd(moduleBody());
  }
  // Declared before the rewriter, which holds its address, so it is constructed first and
  // destroyed last.
  RecordingListener listener;
  IRRewriter rewriter;
};

TEST_F(RewriterTest, ReplaceByValuesAndByOp) {
  Value a = def();
  Value b = def();
  auto add = builder.create<AddOp>(loc, a, b);
  Operation *use = builder.create<UseOp>(loc, ValueRange{add.getResult()});

  // The replacement is announced while the add still exists, then its user is reported as
  // modified, and the erasure comes last.
  rewriter.replaceOp(add.getOperation(), ValueRange{a});
  EXPECT_EQ(use->getOperand(0), a);
  EXPECT_EQ(listener.events,
            (std::vector<std::string>{"replace test.add", "modify test.use",
                                      "erase test.add"}));

  listener.events.clear();
  // The new add is created at this point, so it is defined ahead of the use that will take its
  // result.
  rewriter.setInsertionPoint(use);
  // The insertion comes first because the new op must exist before it can replace anything. After
  // the earlier replacement, the use is the only user of a, and the new add takes b twice, so
  // there is a single modify event.
  auto newAdd = rewriter.replaceOpWithNewOp<AddOp>(a.getDefiningOp(), b, b);
  EXPECT_EQ(use->getOperand(0), newAdd.getResult());
  EXPECT_EQ(listener.events,
            (std::vector<std::string>{"insert test.add", "replace test.def",
                                      "modify test.use", "erase test.def"}));

  // A null replacement is fine for a result without uses.
  listener.events.clear();
  Operation *unused = builder.create<DefOp>(loc, builder.getI32Type());
  // With no users to update, no modify event appears between replace and erase.
  rewriter.replaceOp(unused, ValueRange{Value()});
  EXPECT_EQ(listener.events,
            (std::vector<std::string>{"replace test.def", "erase test.def"}));
}

TEST_F(RewriterTest, EraseReportsUsersBeforeProducersAndNestedFirst) {
  auto region = builder.create<RegionOp>(loc);
  // Creating a block also moves the builder into it, so the next three ops land inside the region.
  Block *body = builder.createBlock(&region.getOperation()->getRegion(0));
  (void)body;
  Value v = def();
  Value w = builder.create<AddOp>(loc, v, v);
  builder.create<TerminatorOp>(loc, ValueRange{w});

  // Nested ops go from last to first: the terminator uses the add and the add uses the def, so
  // each op has lost its users by the time it is erased. The emptied block follows, then the
  // region op itself.
  rewriter.eraseOp(region.getOperation());
  EXPECT_EQ(listener.events,
            (std::vector<std::string>{"erase test.terminator", "erase test.add",
                                      "erase test.def", "block-",
                                      "erase test.region"}));
  EXPECT_TRUE(moduleBody()->empty());
}

TEST_F(RewriterTest, ModificationsAndMatchFailures) {
  Value a = def();
  Operation *use = builder.create<UseOp>(loc, ValueRange{a});
  listener.events.clear();

  // Of the two start calls, only the one closed by finalize yields a modify event; cancel drops
  // the second silently.
  rewriter.startOpModification(use);
  use->setAttr("x", builder.getUnitAttr());
  rewriter.finalizeOpModification(use);
  rewriter.startOpModification(use);
  rewriter.cancelOpModification(use);
  // Ops created inside the callback are reported too.
  rewriter.modifyOpInPlace(use, [&] {
    rewriter.setInsertionPoint(use);
    Value b = rewriter.create<DefOp>(loc, builder.getI32Type());
    use->setOperand(0, b);
  });
  // The first modify comes from finalize. The insert is recorded while the callback runs, and the
  // last modify follows once the callback has returned.
  EXPECT_EQ(listener.events,
            (std::vector<std::string>{"modify test.use", "insert test.def",
                                      "modify test.use"}));

  listener.events.clear();
  // The call itself returns failure, so its result can be returned directly. It accepts an op with
  // fixed text, or a location with a callback that streams the reason.
  EXPECT_TRUE(failed(rewriter.notifyMatchFailure(use, "no match here")));
  EXPECT_TRUE(failed(rewriter.notifyMatchFailure(
      loc, [](Diagnostic &diag) { diag << "needs " << 3 << " operands"; })));
  EXPECT_EQ(listener.events,
            (std::vector<std::string>{"failure no match here",
                                      "failure needs 3 operands"}));

  // The text reaches no diagnostic handler, and a rewriter without listener
  // just fails.
  Capture capture(&context);
  IRRewriter silent(&context);
  EXPECT_TRUE(failed(silent.notifyMatchFailure(use, "quiet")));
  EXPECT_TRUE(capture.messages.empty());
}

TEST_F(RewriterTest, SelectiveUseReplacement) {
  Value a = def();
  Value b = def();
  Operation *u1 = builder.create<UseOp>(loc, ValueRange{a});
  Operation *u2 = builder.create<UseOp>(loc, ValueRange{a, a});
  auto region = builder.create<RegionOp>(loc);
  Block *body = builder.createBlock(&region.getOperation()->getRegion(0));
  Operation *nested = builder.create<UseOp>(loc, ValueRange{a});
  builder.create<TerminatorOp>(loc);

  bool all = true;
  // Four operands use a: one in u1, two in u2 and one in nested. The filter accepts only the two
  // in u2, so the flag comes back false.
  rewriter.replaceUsesWithIf(
      a, b, [&](OpOperand &use) { return use.getOwner() == u2; }, &all);
  EXPECT_FALSE(all);
  EXPECT_EQ(u1->getOperand(0), a);
  EXPECT_EQ(u2->getOperand(0), b);
  EXPECT_EQ(u2->getOperand(1), b);

  // Only u2 uses b at this point, and u2 is the exception, so nothing changes.
  rewriter.replaceAllUsesExcept(b, a, u2);
  EXPECT_EQ(u2->getOperand(0), b);

  // Owners nested in an op of the block count as inside it.
  rewriter.replaceOpUsesWithinBlock(a.getDefiningOp(), ValueRange{b},
                                    moduleBody(), &all);
  // The uses of a left over were those in u1 and nested, and both lie within the module body, so
  // all were replaced.
  EXPECT_TRUE(all);
  EXPECT_EQ(u1->getOperand(0), b);
  EXPECT_EQ(nested->getOperand(0), b);

  // Within the nested block only the nested user moves.
  rewriter.replaceAllUsesWith(b, a);
  // The preceding call turned all four uses back to a. Limiting the block to body reaches only
  // nested, so u1 and u2 keep a and the flag is false.
  rewriter.replaceOpUsesWithinBlock(a.getDefiningOp(), ValueRange{b}, body,
                                    &all);
  EXPECT_FALSE(all);
  EXPECT_EQ(nested->getOperand(0), b);
  EXPECT_EQ(u1->getOperand(0), a);
}

TEST_F(RewriterTest, MergeBlocksAndInlineRegion) {
  // A region op whose single block takes one argument.
  auto region = builder.create<RegionOp>(loc);
  Block *inner = builder.createBlock(&region.getOperation()->getRegion(0), {},
                                     {builder.getI32Type()}, {loc});
  Operation *innerUse =
      builder.create<UseOp>(loc, ValueRange{inner->getArgument(0)});
  builder.create<TerminatorOp>(loc);

  // Leaves the first region so that the host op becomes its sibling in the module body.
  builder.setInsertionPointToEnd(moduleBody());
  auto host = builder.create<NoTerminatorRegionOp>(loc);
  Region &hostRegion = host.getOperation()->getRegion(0);
  Block *dest = builder.createBlock(&hostRegion);
  builder.setInsertionPointToEnd(dest);
  Value x = def();
  listener.events.clear();

  // The block moves as a whole with its ops, so there is one block event and none for the ops.
  rewriter.inlineRegionBefore(region.getOperation()->getRegion(0), hostRegion,
                              hostRegion.end());
  EXPECT_TRUE(region.getOperation()->getRegion(0).empty());
  EXPECT_EQ(hostRegion.getNumBlocks(), 2u);
  EXPECT_EQ(listener.events, (std::vector<std::string>{"block-moved"}));

  listener.events.clear();
  // The value x stands in for the block argument, which is why the use is modified before anything
  // moves. The ops then move one by one in order, and the emptied inner block is erased.
  rewriter.mergeBlocks(inner, dest, ValueRange{x});
  EXPECT_EQ(hostRegion.getNumBlocks(), 1u);
  EXPECT_EQ(innerUse->getBlock(), dest);
  EXPECT_EQ(innerUse->getOperand(0), x);
  EXPECT_EQ(&dest->back(), innerUse->getNextNode());
  EXPECT_EQ(listener.events,
            (std::vector<std::string>{"modify test.use", "move test.use",
                                      "move test.terminator", "block-"}));

  // Splitting moves the tail into a new block after the old one.
  Block *tail = rewriter.splitBlock(dest, Block::iterator(innerUse));
  // The def stays in dest, while the use and the terminator behind it go to the tail.
  EXPECT_EQ(innerUse->getBlock(), tail);
  EXPECT_EQ(&*std::next(hostRegion.begin()), tail);

  // Moving ops is reported as an insertion with a previous position.
  listener.events.clear();
  // This move crosses from the tail back into dest, ahead of the def; the next one only swaps the
  // two. Each counts as one move.
  rewriter.moveOpBefore(innerUse, x.getDefiningOp());
  rewriter.moveOpAfter(innerUse, x.getDefiningOp());
  EXPECT_EQ(x.getDefiningOp()->getNextNode(), innerUse);
  EXPECT_EQ(listener.events,
            (std::vector<std::string>{"move test.use", "move test.use"}));
}

TEST_F(RewriterTest, IRRewriterFromBuilderKeepsPointAndListener) {
  RecordingListener other;
  OpBuilder b(&context, &other);
  b.setInsertionPointToStart(moduleBody());
  // Takes over the listener of b rather than the fixture's, so the creation below is recorded in
  // other.
  IRRewriter fromBuilder(b);
  EXPECT_EQ(fromBuilder.getListener(), &other);
  EXPECT_EQ(fromBuilder.getInsertionBlock(), moduleBody());
  fromBuilder.create<DefOp>(loc, builder.getI32Type());
  EXPECT_EQ(other.events, (std::vector<std::string>{"insert test.def"}));
}

} // namespace
