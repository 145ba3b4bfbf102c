//===- SCFLoopsTest.cpp - scf and affine loops, loop-like utilities -------===//
#include "Fixture.h"

#include <norv/Dialect/Affine/LoopUtils.h>
#include <norv/Interfaces/SideEffectInterfaces.h>

#include <functional>

using namespace norv;
using namespace norv::test;

namespace {

using SCFLoopsTest = LoopsFixture;

// Builds scf and affine loops through their builders and checks the structure they produce, the
// verifier's messages, and rewrites such as additional yields, invariant code motion,
// canonicalization, peeling and cyclic distribution. Operands come from the fixture's cst, attr
// and arg helpers, and use() plants an op whose operands later show which value took the place of
// an old loop result. Most tests end in finishAndVerify, so the IR they leave behind has to be
// valid. A loop made invalid on purpose is verified by itself and then erased.
TEST_F(SCFLoopsTest, ForBuildersAndTerminators) {
  Value lb = cst(0), ub = cst(8), step = cst(2);
  // No inits, no body builder: an empty yield.
  auto plain = builder.create<scf::ForOp>(loc, lb, ub, step);
  ASSERT_TRUE(plain.getYieldOp());
  // All three bounds are constants, so the count is known: (8 - 0) / 2 = 4.
  EXPECT_EQ(plain.getConstantTripCount(), 4u);
  // Inits, no body builder: no terminator until the caller adds one.
  auto carried =
      builder.create<scf::ForOp>(loc, lb, ub, step, ValueRange{arg(0)});
  EXPECT_FALSE(carried.getYieldOp());
  EXPECT_EQ(carried.getRegionIterArgs().size(), 1u);
  {
    // The guard puts the insertion point back after this scope. Without it the next loop would be
    // created inside this body, behind its yield.
    OpBuilder::InsertionGuard guard(builder);
    builder.setInsertionPointToEnd(carried.getBody());
    builder.create<scf::YieldOp>(loc,
                                 ValueRange{carried.getRegionIterArgs()[0]});
  }
  // A body builder yields itself.
  auto built = builder.create<scf::ForOp>(
      loc, lb, ub, step, ValueRange{arg(0)},
      [&](OpBuilder &b, Location l, Value iv, ValueRange args) {
        Value sum = b.create<arith::AddIOp>(l, args[0], iv);
        b.create<scf::YieldOp>(l, ValueRange{sum});
      },
      /*unsignedCmp=*/true);
  EXPECT_TRUE(built.getUnsignedCmp());
  EXPECT_EQ(scf::getForInductionVarOwner(built.getInductionVar()), built);
  // An iteration argument is a block argument of the same body, yet the owner lookup must return
  // null for anything but the induction variable.
  EXPECT_FALSE(scf::getForInductionVarOwner(built.getRegionIterArgs()[0]));
  BlockArgument iterArg = built.getRegionIterArgs()[0];
  // These three lookups follow one carried value around the loop: block argument to init operand,
  // block argument to result, and init operand back to block argument. All have to agree on
  // position 0.
  EXPECT_EQ(built.getTiedLoopInit(iterArg)->get(), arg(0));
  EXPECT_EQ(built.getTiedLoopResult(iterArg), built->getResult(0));
  EXPECT_EQ(built.getTiedLoopRegionIterArg(&built.getInitArgsMutable()[0]),
            iterArg);
  // The generic interface must report the same induction variable, bound and yielded values as the
  // concrete op, since loop utilities see just the interface.
  LoopLikeOpInterface loop(built.getOperation());
  EXPECT_EQ(loop.getSingleInductionVar(), built.getInductionVar());
  EXPECT_EQ(getConstantIntValue(*loop.getSingleUpperBound()), 8);
  EXPECT_EQ(loop.getYieldedValues().size(), 1u);
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(SCFLoopsTest, ForVerifierErrors) {
  auto forOp = builder.create<scf::ForOp>(
      loc, cst(0), cst(4), cst(1), ValueRange{arg(0)},
      [&](OpBuilder &b, Location l, Value, ValueRange) {
        // The loop's result takes its type from arg(0), so yielding an i1 instead breaks the match
        // between yield and parent.
        Value i1 = b.create<arith::ConstantIntOp>(l, 1, 1);
        b.create<scf::YieldOp>(l, ValueRange{i1});
      });
  // errorsOf runs the callback and returns the diagnostics as strings. Verification has to fail
  // and also report exactly one error, so a follow-up error from another check would show up in
  // the size.
  std::vector<std::string> errors =
      errorsOf([&] { EXPECT_TRUE(failed(verify(forOp.getOperation()))); });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "'scf.yield' op operand #0 type does not match the "
                       "parent's result type");
  forOp->erase();
  // Building with a zero step succeeds; it is verification that rejects it. This loop has no
  // iteration arguments, so the yield check cannot interfere with the step error.
  auto zeroStep = builder.create<scf::ForOp>(loc, cst(0), cst(4), cst(0));
  errors =
      errorsOf([&] { EXPECT_TRUE(failed(verify(zeroStep.getOperation()))); });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "'scf.for' op constant step operand must be positive");
  zeroStep->erase();
}

TEST_F(SCFLoopsTest, BuildLoopNestThreadsIterArgs) {
  Value zero = cst(0), one = cst(1);
  // A ValueRange is a view that does not own its values, so the body callback copies the induction
  // variables out for the comparisons made after the nest is built.
  SmallVector<Value> seen;
  scf::LoopNest nest = scf::buildLoopNest(
      builder, loc, ValueRange{zero, zero}, ValueRange{arg(0), arg(1)},
      ValueRange{one, one}, ValueRange{arg(2)},
      [&](OpBuilder &b, Location l, ValueRange ivs,
          ValueRange args) -> scf::ValueVector {
        seen.assign(ivs.begin(), ivs.end());
        Value sum = b.create<arith::AddIOp>(l, args[0], ivs[1]);
        // Unlike a ForOp body builder, this callback returns the values to yield and creates no
        // terminator itself; buildLoopNest places the yields.
        return {sum};
      });
  ASSERT_EQ(nest.loops.size(), 2u);
  ASSERT_EQ(seen.size(), 2u);
  // Loops and induction variables are both listed from the outermost inwards, so index 0 is the
  // outer loop in each.
  EXPECT_EQ(seen[0], nest.loops[0].getInductionVar());
  EXPECT_EQ(seen[1], nest.loops[1].getInductionVar());
  ASSERT_EQ(nest.results.size(), 1u);
  // The nest's results are those of the outermost loop, the only ones visible outside it.
  EXPECT_EQ(nest.results[0], nest.loops[0]->getResult(0));
  // The outer body yields the inner loop's result; the inner loop starts
  // from the outer iteration argument.
  EXPECT_EQ(nest.loops[0].getYieldOp()->getOperand(0),
            nest.loops[1]->getResult(0));
  EXPECT_EQ(nest.loops[1].getInitArgs()[0],
            nest.loops[0].getRegionIterArgs()[0]);
  // Without iter args every body ends in an empty yield.
  scf::LoopNest plain = scf::buildLoopNest(
      builder, loc, ValueRange{zero}, ValueRange{arg(0)}, ValueRange{one},
      [&](OpBuilder &, Location, ValueRange ivs) { use(ivs); });
  ASSERT_EQ(plain.loops.size(), 1u);
  EXPECT_TRUE(plain.loops[0].getYieldOp());
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(SCFLoopsTest, ReplaceWithAdditionalYieldsErasesTheOldLoop) {
  Value extra = arg(3);
  auto forOp = builder.create<scf::ForOp>(
      loc, cst(0), arg(0), cst(1), ValueRange{arg(1)},
      [&](OpBuilder &b, Location l, Value, ValueRange args) {
        // This op is the first one in the body, which the front() lookup below relies on. It reads
        // a value defined outside the loop, so there is a use to redirect.
        use(ValueRange{extra});
        b.create<scf::YieldOp>(l, ValueRange{args[0]});
      });
  Operation *user = use(ValueRange{forOp->getResult(0)});
  IRRewriter rewriter(&context);
  // The callback receives the block arguments added for the new inits and returns what to yield
  // for them. Returning args[0] passes the value through unchanged. The old loop is erased on
  // success, so from here on the code works with the returned loop and leaves forOp alone.
  FailureOr<LoopLikeOpInterface> newLoop =
      LoopLikeOpInterface(forOp.getOperation())
          .replaceWithAdditionalYields(
              rewriter, ValueRange{extra},
              /*replaceInitOperandUsesInLoop=*/true,
              [&](OpBuilder &, Location, ArrayRef<BlockArgument> args) {
                return SmallVector<Value>{args[0]};
              });
  ASSERT_TRUE(succeeded(newLoop));
  auto loop = cast<scf::ForOp>(newLoop->getOperation());
  // One original result plus one for extra gives two. The original keeps position 0, so its user
  // is redirected to result 0 of the new loop.
  EXPECT_EQ(loop->getNumResults(), 2u);
  EXPECT_EQ(user->getOperand(0), loop->getResult(0));
  // The use of `extra` inside now reads the new iteration argument.
  Operation *inner = &loop.getBody()->front();
  EXPECT_EQ(inner->getOperand(0), Value(loop.getRegionIterArgs()[1]));
  EXPECT_EQ(loop.getYieldOp()->getOperand(1),
            Value(loop.getRegionIterArgs()[1]));

  // affine.for too.
  auto affineFor = builder.create<affine::AffineForOp>(
      loc, 0, 16, 4, ValueRange{},
      [&](OpBuilder &, Location, Value, ValueRange) {});
  FailureOr<LoopLikeOpInterface> newAffine =
      LoopLikeOpInterface(affineFor.getOperation())
          .replaceWithAdditionalYields(
              rewriter, ValueRange{arg(2)}, true,
              [&](OpBuilder &, Location, ArrayRef<BlockArgument> args) {
                // This loop starts without iteration arguments, so args[0] stands for arg(2), the
                // single value added.
                return SmallVector<Value>{args[0]};
              });
  ASSERT_TRUE(succeeded(newAffine));
  auto newFor = cast<affine::AffineForOp>(newAffine->getOperation());
  // The loop goes from no results to one, while its bounds survive the rebuild: 0 to 16 by 4 is
  // still 4 iterations.
  EXPECT_EQ(newFor->getNumResults(), 1u);
  EXPECT_EQ(newFor.getConstantTripCount(), 4u);
  EXPECT_EQ(
      getConstantIntValue(
          *LoopLikeOpInterface(newFor.getOperation()).getSingleUpperBound()),
      16);
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(SCFLoopsTest, LoopInvariantCodeMotion) {
  auto forOp = builder.create<scf::ForOp>(
      loc, cst(0), arg(0), cst(1), ValueRange{},
      [&](OpBuilder &b, Location l, Value iv, ValueRange) {
        // inv reads only values from outside the loop and can move at once. inv2 reads inv, so it
        // becomes invariant only because inv moves too. dep reads the induction variable and has
        // to stay.
        Value inv = b.create<arith::AddIOp>(l, arg(1), arg(2));
        Value inv2 = b.create<arith::MulIOp>(l, inv, arg(1));
        Value dep = b.create<arith::AddIOp>(l, inv2, iv);
        // Unknown effects: stays.
        use(ValueRange{dep, inv2});
        // Division may trap: not speculatable, stays.
        b.create<arith::DivSIOp>(l, arg(1), arg(2));
      });
  size_t moved =
      moveLoopInvariantCode(LoopLikeOpInterface(forOp.getOperation()));
  // Exactly inv and inv2 move, and they keep their order: the multiplication ends up directly
  // before the loop, after the addition it reads. The addition now first in the body is dep.
  EXPECT_EQ(moved, 2u);
  EXPECT_TRUE(isa<arith::MulIOp>(forOp->getPrevNode()));
  EXPECT_TRUE(isa<arith::AddIOp>(&forOp.getBody()->front()));
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(SCFLoopsTest, CanonicalizationOfLoopsAndIfs) {
  Value c0 = cst(0), c1 = cst(1), c4 = cst(4);
  // Zero trip: replaced by its init.
  auto zeroTrip = builder.create<scf::ForOp>(
      loc, c4, c0, c1, ValueRange{arg(0)},
      [&](OpBuilder &b, Location l, Value, ValueRange args) {
        // The loop runs from 4 up to 0, so this body is never entered and the result equals the
        // init arg(0).
        b.create<scf::YieldOp>(l, ValueRange{args[0]});
      });
  Operation *u1 = use(ValueRange{zeroTrip->getResult(0)});
  // One iteration: inlined with iv = lb.
  auto once = builder.create<scf::ForOp>(
      loc, c0, c1, c4, ValueRange{arg(1)},
      [&](OpBuilder &b, Location l, Value iv, ValueRange args) {
        // From 0 to 1 by 4 there is a single iteration with iv = 0. The sum is then arg(1) + 0,
        // which folds to arg(1), the value u2 has to read.
        Value sum = b.create<arith::AddIOp>(l, args[0], iv);
        b.create<scf::YieldOp>(l, ValueRange{sum});
      });
  Operation *u2 = use(ValueRange{once->getResult(0)});
  // A pass-through iter arg next to a real one: the pass-through goes.
  auto mixed = builder.create<scf::ForOp>(
      loc, c0, arg(0), c1, ValueRange{arg(1), arg(2)},
      [&](OpBuilder &b, Location l, Value iv, ValueRange args) {
        // This slot changes on each iteration, so its argument must survive the canonicalization.
        Value sum = b.create<arith::AddIOp>(l, args[0], iv);
        // The pass-through argument is read inside the body as well, so dropping it means
        // replacing this use too, not just the loop result.
        use(ValueRange{args[1]});
        b.create<scf::YieldOp>(l, ValueRange{sum, args[1]});
      });
  Operation *u3 = use(ValueRange{mixed->getResult(0), mixed->getResult(1)});
  // Constant condition: the then branch is inlined.
  Value t = builder.create<arith::ConstantIntOp>(loc, 1, 1);
  auto ifOp = builder.create<scf::IfOp>(
      loc, TypeRange{builder.getIndexType()}, t,
      [&](OpBuilder &b, Location l) {
        // The branches yield different values, arg(3) here and arg(0) in the else branch, so u4
        // shows which of them was inlined.
        b.create<scf::YieldOp>(l, ValueRange{arg(3)});
      },
      [&](OpBuilder &b, Location l) {
        b.create<scf::YieldOp>(l, ValueRange{arg(0)});
      });
  Operation *u4 = use(ValueRange{ifOp->getResult(0)});
  // The loops and the if may be erased or rebuilt here, so their handles are not used afterwards.
  // The checks start from u1 to u4 instead, whose operands follow each replacement.
  canonicalize();

  EXPECT_EQ(u1->getOperand(0), arg(0));
  EXPECT_EQ(u2->getOperand(0), arg(1));
  // The lookup gives null when another op defines the value, so the assertion has to come before
  // newMixed is used.
  auto newMixed = u3->getOperand(0).getDefiningOp<scf::ForOp>();
  ASSERT_TRUE(newMixed);
  EXPECT_EQ(newMixed.getNumRegionIterArgs(), 1u);
  // A value yielded unchanged on every iteration equals its init, so the second result is replaced
  // by arg(2).
  EXPECT_EQ(u3->getOperand(1), arg(2));
  EXPECT_EQ(u4->getOperand(0), arg(3));
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(SCFLoopsTest, ForallBuildAndVerify) {
  ArrayAttr mapping = builder.getArrayAttr({builder.getI64IntegerAttr(0)});
  auto forall = builder.create<scf::ForallOp>(
      loc, ArrayRef<OpFoldResult>{arg(0)}, ValueRange{}, mapping);
  EXPECT_EQ(forall.getRank(), 1u);
  // This builder takes upper bounds only. Lower bound 0 and step 1 are implied, which is the
  // normalized form.
  EXPECT_TRUE(forall.isNormalized());
  // The builder creates the terminator itself, with an empty body for combining ops that a caller
  // may add later.
  ASSERT_TRUE(forall.getTerminator());
  EXPECT_TRUE(forall.getTerminator().getBody()->empty());
  EXPECT_EQ(forall.getMixedUpperBound()[0].dyn_cast<Value>(), arg(0));
  EXPECT_EQ(scf::getForallOpThreadIndexOwner(forall.getInductionVars()[0]),
            forall);
  EXPECT_TRUE(succeeded(verify(forall.getOperation())));

  // Static and dynamic bounds mix; a non-combining op in the terminator is
  // refused.
  auto forall2 = builder.create<scf::ForallOp>(
      loc, ArrayRef<OpFoldResult>{attr(2), arg(1)},
      ArrayRef<OpFoldResult>{attr(10), arg(0)},
      ArrayRef<OpFoldResult>{attr(3), attr(1)}, ValueRange{}, std::nullopt);
  // In the first dimension, 2 to 10 by 3, neither the lower bound nor the step has its normalized
  // value.
  EXPECT_FALSE(forall2.isNormalized());
  // The second lower bound is the value arg(1). The static list keeps a kDynamic marker in its
  // place, so positions still line up with the dimensions.
  EXPECT_EQ(forall2.getStaticLowerBound()[1], ShapedType::kDynamic);
  {
    OpBuilder::InsertionGuard guard(builder);
    builder.setInsertionPointToEnd(forall2.getTerminator().getBody());
    // This creates an arith.constant, the op name that the error below has to report.
    builder.create<arith::ConstantIndexOp>(loc, 0);
  }
  std::vector<std::string> errors =
      errorsOf([&] { EXPECT_TRUE(failed(verify(forall2.getOperation()))); });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "'scf.forall.in_parallel' op expected only parallel "
                       "combining ops in the body, got 'arith.constant'");
  // The rejected loop is removed once its error has been checked.
  forall2->erase();
}

TEST_F(SCFLoopsTest, ParallelAndIfBuilders) {
  auto par = builder.create<scf::ParallelOp>(
      loc, ValueRange{cst(0), cst(0)}, ValueRange{arg(0), arg(1)},
      ValueRange{cst(1), cst(1)},
      [&](OpBuilder &, Location, ValueRange ivs) { use(ivs); });
  // One scf.parallel op holds both dimensions, with an induction variable for each, where
  // buildLoopNest would create two loops.
  EXPECT_EQ(par.getNumLoops(), 2u);
  EXPECT_EQ(par.getLoopInductionVars()->size(), 2u);
  EXPECT_EQ(scf::getParallelForInductionVarOwner(par.getInductionVars()[1]),
            par);
  // A reduction: the body creates scf.reduce with its combiner.
  auto sum = builder.create<scf::ParallelOp>(
      loc, ValueRange{cst(0)}, ValueRange{arg(0)}, ValueRange{cst(1)},
      ValueRange{arg(2)},
      [&](OpBuilder &b, Location l, ValueRange ivs, ValueRange) {
        // The reduce op takes one operand for each init of the loop and has a combiner region for
        // each of them. The combiner's block receives the two values to be combined as arguments.
        auto reduce = b.create<scf::ReduceOp>(l, ValueRange{ivs[0]});
        Block &block = reduce.getReduction(0).front();
        // A separate builder fills the combiner, so the insertion point of b stays in the loop
        // body.
        OpBuilder rb = OpBuilder::atBlockEnd(&block);
        Value add = rb.create<arith::AddIOp>(l, block.getArgument(0),
                                             block.getArgument(1));
        rb.create<scf::ReduceReturnOp>(l, add);
      });
  // The single init arg(2) gives the loop a single result.
  EXPECT_EQ(sum->getNumResults(), 1u);

  auto noElse = builder.create<scf::IfOp>(
      loc, builder.create<arith::ConstantIntOp>(loc, 0, 1).getResult());
  // Without result types no else block is needed, and the builder ends the then block with an
  // empty yield.
  EXPECT_FALSE(noElse.elseBlock());
  EXPECT_TRUE(noElse.thenYield());
  Value less = builder.create<arith::CmpIOp>(loc, arith::CmpIPredicate::slt,
                                             arg(0), arg(1));
  auto withResult = builder.create<scf::IfOp>(
      loc, TypeRange{builder.getIndexType()}, less, /*withElseRegion=*/true);
  // With a result type, both branches have to yield an index. The test adds the two yields itself
  // before the function is verified.
  withResult.getThenBodyBuilder().create<scf::YieldOp>(loc, ValueRange{arg(0)});
  withResult.getElseBodyBuilder().create<scf::YieldOp>(loc, ValueRange{arg(1)});
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(SCFLoopsTest, PeelingAndProcessorMapping) {
  // 0..10 by 4: the main loop stops at 8, the partial loop runs from 8.
  auto forOp = builder.create<scf::ForOp>(
      loc, cst(0), cst(10), cst(4), ValueRange{arg(0)},
      [&](OpBuilder &b, Location l, Value iv, ValueRange args) {
        Value sum = b.create<arith::AddIOp>(l, args[0], iv);
        b.create<scf::YieldOp>(l, ValueRange{sum});
      });
  Operation *user = use(ValueRange{forOp->getResult(0)});
  IRRewriter rewriter(&context);
  // An output parameter: peeling fills it on success and leaves it null when it fails.
  scf::ForOp partial;
  ASSERT_TRUE(
      succeeded(scf::peelForLoopAndSimplifyBounds(rewriter, forOp, partial)));
  ASSERT_TRUE(partial);
  // The split point is 10 - (10 mod 4) = 8. The original op stays in place as the main loop,
  // running for 0 and 4, and the partial loop runs once for 8.
  EXPECT_EQ(getConstantIntValue(forOp.getUpperBound()), 8);
  EXPECT_EQ(getConstantIntValue(partial.getLowerBound()), 8);
  // The carried value passes from the init through the main loop into the partial loop and on to
  // the user. If the user still read the main loop's result, the last iteration would be lost.
  EXPECT_EQ(partial.getInitArgs()[0], forOp->getResult(0));
  EXPECT_EQ(user->getOperand(0), partial->getResult(0));
  // Nothing to peel: 0..8 by 4.
  auto even = builder.create<scf::ForOp>(loc, cst(0), cst(8), cst(4));
  scf::ForOp none;
  // 8 is a multiple of 4, so no iterations are left over and the call reports failure.
  EXPECT_TRUE(failed(scf::peelForLoopAndSimplifyBounds(rewriter, even, none)));
  EXPECT_FALSE(none);

  // Cyclic distribution over 4 processors: lb = id * 2, step = 8.
  auto dist = builder.create<scf::ForOp>(loc, cst(0), arg(1), cst(2));
  // Each processor starts at its own id times the old step and skips the iterations of the others.
  // The new step is 2 * 4 = 8, so id 1 runs 2, 10, 18 and so on below arg(1).
  affine::mapLoopToProcessorIds(dist, {arg(2)}, {cst(4)});
  EXPECT_EQ(getConstantIntValue(dist.getStep()), 8);
  auto lbApply = dist.getLowerBound().getDefiningOp<affine::AffineApplyOp>();
  ASSERT_TRUE(lbApply);
  // The constant lower bound 0 and step 2 are folded into the map, which leaves the processor id
  // as its only dimension.
  EXPECT_EQ(str(lbApply.getMap()), "(d0) -> (d0 * 2)");
  EXPECT_EQ(lbApply->getOperand(0), arg(2));
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(SCFLoopsTest, AffineLoadStoreEffects) {
  Type memref = MemRefType::get({4, 4}, builder.getF32Type());
  auto alloc = [&]() {
    // The op is created by name from a raw OperationState, with the memref as its only result
    // type.
    OperationState state(loc, "test.alloc");
    state.addTypes(memref);
    return builder.create(state)->getResult(0);
  };
  Value buf = alloc();
  AffineExpr d0 = builder.getAffineDimExpr(0);
  // The map turns the one operand into two subscripts, d0 and d0 + 1, one for each dimension of
  // the 4x4 memref. The store below has no map and passes one operand for each dimension instead.
  auto load = builder.create<affine::AffineLoadOp>(
      loc, buf, AffineMap::get(1, 0, {d0, d0 + 1}, &context),
      ValueRange{arg(0)});
  auto store = builder.create<affine::AffineStoreOp>(
      loc, load.getResult(), buf, ValueRange{arg(0), arg(1)});
  SmallVector<MemoryEffects::EffectInstance> effects;
  cast<MemoryEffectOpInterface>(load.getOperation()).getEffects(effects);
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_EQ(effects[0].getEffect(), MemoryEffects::Effect::Read);
  // The effect names the buffer it reads, so a caller can tell which memory is involved and not
  // just that some is read.
  EXPECT_EQ(effects[0].getValue(), buf);
  EXPECT_FALSE(isMemoryEffectFree(store.getOperation()));
  auto apply = builder.create<affine::AffineApplyOp>(
      loc, AffineMap::get(1, 0, d0), ValueRange{arg(0)});
  // An apply computes an index from its operands and touches no memory, so it counts as pure.
  EXPECT_TRUE(isPure(apply.getOperation()));
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

TEST_F(SCFLoopsTest, LoopDeadnessFollowsEveryNestedOp) {
  Type memref = MemRefType::get({4, 4}, builder.getF32Type());
  OperationState allocState(loc, "test.alloc");
  allocState.addTypes(memref);
  Value buf = builder.create(allocState)->getResult(0);
  Value lb = cst(0), ub = cst(4), step = cst(1);
  // Builds a nest of `depth` loops whose innermost body is `fill`.
  auto nest = [&](unsigned depth, function_ref<void(OpBuilder &, Value)> fill) {
    // A std::function is used because the lambda has to call itself by name, which a plain auto
    // lambda cannot do.
    std::function<void(OpBuilder &, unsigned)> level = [&](OpBuilder &b,
                                                           unsigned left) {
      b.create<scf::ForOp>(
          loc, lb, ub, step, ValueRange{},
          [&](OpBuilder &inner, Location, Value iv, ValueRange) {
            // left counts the loops still to be built, this one included. With depth 3 the calls
            // see 3, 2 and 1, and the last one runs fill.
            if (left > 1)
              level(inner, left - 1);
            else
              fill(inner, iv);
          });
    };
    level(builder, depth);
    // The outermost loop is the last op in the function body. This depends on the fixture's
    // builder still inserting at the end of that body.
    return cast<scf::ForOp>(&*std::prev(body()->end()));
  };
  auto load = [&](OpBuilder &b, Value iv) {
    return b.create<affine::AffineLoadOp>(loc, buf, ValueRange{iv, iv})
        .getResult();
  };
  // Reads only: the nest can go.
  scf::ForOp reads = nest(3, [&](OpBuilder &b, Value iv) {
    Value v = load(b, iv);
    // The sum is unused, so nothing computed in the nest is needed outside it.
    b.create<arith::AddFOp>(loc, v, v);
  });
  // Reading memory alone does not keep an op whose results are unused.
  EXPECT_TRUE(isOpTriviallyDead(reads));
  // A write ahead of the reads, three loops down, keeps it.
  scf::ForOp writes = nest(3, [&](OpBuilder &b, Value iv) {
    Value v = load(b, iv);
    // The store sits between two loads, so a check that looked at just the first or last op of the
    // body would miss it.
    b.create<affine::AffineStoreOp>(loc, v, buf, ValueRange{iv, iv});
    Value w = load(b, iv);
    b.create<arith::AddFOp>(loc, w, w);
  });
  EXPECT_FALSE(isOpTriviallyDead(writes));
  // So does an op of unknown effects anywhere in the body.
  scf::ForOp unknown = nest(2, [&](OpBuilder &b, Value iv) {
    // The loads after this op are harmless, but they must not outweigh it: one op whose effects
    // are unknown has to be treated as if it wrote.
    OperationState state(loc, "test.effects");
    state.addOperands(iv);
    b.create(state);
    load(b, iv);
  });
  EXPECT_FALSE(isOpTriviallyDead(unknown));
  EXPECT_TRUE(succeeded(finishAndVerify()));
}

} // namespace
