//===- VerifierTest.cpp - Dominance, verifier errors, func ops, symbols --===//
#include "Fixture.h"

#include <norv/IR/Dominance.h>
#include <norv/IR/SymbolTable.h>
#include <norv/IR/Verifier.h>

using namespace norv;
using namespace norv::test;

namespace {

using DominanceTest = BuildFixture;

// Builds small modules, valid and broken, and checks dominance answers, verifier messages,
// function ops and symbol lookup. Dominance tests query DominanceInfo directly. The verifier and
// function tests go through verifyModule, which runs the verifier on the whole module and hands
// back the captured messages for comparison. Creating a block moves the shared builder into it, so
// tests set the insertion point again before they continue elsewhere. Several tests change one
// module step by step, so later checks depend on what earlier steps left behind.
TEST_F(DominanceTest, OpsValuesAndNestedRegions) {
  Value a = def();
  auto region = builder.create<RegionOp>(loc);
  Region &body = region.getOperation()->getRegion(0);
  // ^entry -> ^left, ^right -> ^join
  Block *entry = builder.createBlock(&body);
  // The blocks are created before any is filled, since the branches need their destinations to
  // exist.
  Block *left = builder.createBlock(&body);
  Block *right = builder.createBlock(&body);
  Block *join = builder.createBlock(&body, {}, {builder.getI32Type()}, {loc});
  builder.setInsertionPointToEnd(entry);
  Value e = def();
  builder.create<BranchOp>(loc, BlockRange{left, right});
  builder.setInsertionPointToEnd(left);
  Value l = def();
  builder.create<BranchOp>(loc, BlockRange{join}, ValueRange{l});
  builder.setInsertionPointToEnd(right);
  builder.create<BranchOp>(loc, BlockRange{join}, ValueRange{e});
  builder.setInsertionPointToEnd(join);
  auto nested = builder.create<NoTerminatorRegionOp>(loc);
  builder.createBlock(&nested.getOperation()->getRegion(0));
  Operation *deep = builder.create<UseOp>(loc, ValueRange{});
  builder.setInsertionPointToEnd(join);
  builder.create<TerminatorOp>(loc);

  DominanceInfo dom;
  // The def of a precedes the region op in the module body, so it covers ops nested two regions
  // deeper.
  EXPECT_TRUE(dom.properlyDominates(a, deep));
  EXPECT_TRUE(dom.properlyDominates(e, deep));
  // Control can reach join through right without passing left, so l is not defined on every path
  // to the nested op.
  EXPECT_FALSE(dom.properlyDominates(l, deep));
  EXPECT_TRUE(dom.properlyDominates(join->getArgument(0), deep));
  // The argument only exists once join is entered, which is after left has run.
  EXPECT_FALSE(dom.properlyDominates(join->getArgument(0), l.getDefiningOp()));
  // An enclosing op dominates what it contains unless asked otherwise.
  EXPECT_TRUE(dom.properlyDominates(region.getOperation(), deep));
  EXPECT_FALSE(dom.properlyDominates(region.getOperation(), deep,
                                     /*enclosingOpOk=*/false));
  // Both paths to join start in entry, while left lies on just one of them.
  EXPECT_TRUE(dom.dominates(entry, join));
  EXPECT_FALSE(dom.dominates(left, join));
  EXPECT_TRUE(dom.properlyDominates(entry, left));
  // The strict form excludes the op itself and the plain form includes it.
  EXPECT_FALSE(dom.properlyDominates(deep, deep));
  EXPECT_TRUE(dom.dominates(deep, deep));
  // A value does not dominate its own definer, nor ops before it.
  EXPECT_FALSE(dom.properlyDominates(e, e.getDefiningOp()));
  // The non-strict form accepts the defining op, which the strict form rejects.
  EXPECT_TRUE(dom.dominates(e, e.getDefiningOp()));
  EXPECT_FALSE(dom.properlyDominates(e, a.getDefiningOp()));
}

class VerifierTest : public BuildFixture {
protected:
  /// Verifies the module and returns the reported messages.
  std::vector<std::string> verifyModule(bool expectSuccess = false) {
    // Must be alive before the verifier runs, because it collects diagnostics only during its own
    // lifetime.
    Capture capture(&context);
    // A non-fatal check, so the messages are still returned and compared when the outcome is
    // unexpected.
    EXPECT_EQ(succeeded(verify(module.getOperation())), expectSuccess);
    return capture.messages;
  }
};

TEST_F(VerifierTest, ValidIRPasses) {
  auto region = builder.create<RegionOp>(loc);
  builder.createBlock(&region.getOperation()->getRegion(0));
  Value v = def();
  builder.create<TerminatorOp>(loc, ValueRange{v});
  // The module body ends in test.region, which is no terminator, and still passes; the terminator
  // rule applies to the region's block.
  EXPECT_TRUE(verifyModule(/*expectSuccess=*/true).empty());
}

TEST_F(VerifierTest, TerminatorRules) {
  auto region = builder.create<RegionOp>(loc);
  Block *body = builder.createBlock(&region.getOperation()->getRegion(0));
  // One block passes through three broken states: empty, ending in a def, and holding a terminator
  // that is not last.
  EXPECT_EQ(verifyModule(),
            (std::vector<std::string>{"'test.region' op region #0 block #0 is "
                                      "empty but must end in a terminator"}));

  // The builder is still inside the region's block, so the def becomes its only op.
  def();
  EXPECT_EQ(verifyModule(), (std::vector<std::string>{
                                "'test.region' op region #0 block #0 does "
                                "not end in a terminator"}));

  builder.setInsertionPointToStart(body);
  builder.create<TerminatorOp>(loc);
  // The block now holds the terminator followed by the def. Only the misplaced terminator is
  // reported, with no second message about how the block ends.
  EXPECT_EQ(verifyModule(),
            (std::vector<std::string>{"'test.terminator' op must be the last "
                                      "operation in its block"}));
}

TEST_F(VerifierTest, UseBeforeDefinition) {
  Value later = builder.create<DefOp>(loc, builder.getI32Type());
  // Places the use ahead of the def it reads, giving the order use, def in one block.
  builder.setInsertionPoint(later.getDefiningOp());
  builder.create<UseOp>(loc, ValueRange{later});
  EXPECT_EQ(verifyModule(),
            (std::vector<std::string>{
                "'test.use' op operand #0 does not dominate this use"}));
}

TEST_F(VerifierTest, IsolatedFromAbove) {
  Value outside = def();
  auto isolated = builder.create<IsolatedOp>(loc);
  builder.createBlock(&isolated.getOperation()->getRegion(0));
  Value inside = def();
  // Operand 0 comes from the same block and is accepted. Operand 1 is defined earlier in the
  // module body, so its position is fine and only the isolation rule rejects it.
  builder.create<UseOp>(loc, ValueRange{inside, outside});
  EXPECT_EQ(verifyModule(),
            (std::vector<std::string>{
                "'test.use' op operand #1 is defined outside of the "
                "isolated-from-above op 'test.isolated'"}));
}

TEST_F(VerifierTest, TraitAndOpVerifiers) {
  // Wrong operand count for NOperands<2>, found by the trait verifier.
  Value v = def();
  // Filling the state by hand bypasses AddOp::build, which always adds two operands.
  OperationState state(loc, AddOp::getOperationName());
  state.addOperands(ValueRange{v});
  state.addTypes(builder.getI32Type());
  builder.create(state);
  std::vector<std::string> messages = verifyModule();
  ASSERT_EQ(messages.size(), 1u);
  // Searching from position 0 backwards tests for a prefix, so the wording after the op name is
  // left open.
  EXPECT_EQ(messages[0].rfind("'test.add' op ", 0), 0u) << messages[0];
  // Removes the broken add so that the next run reports only on test.needs_attr.
  moduleBody()->back().erase();

  builder.create<NeedsAttrOp>(loc);
  EXPECT_EQ(verifyModule(),
            (std::vector<std::string>{
                "'test.needs_attr' op requires an integer 'count' attribute"}));
  // The new op is the last one in the module body. An i64 attribute of value 1 satisfies its
  // verifier, which asks for an integer attribute and does not look at the value.
  moduleBody()->back().setAttr("count", builder.getI64IntegerAttr(1));
  EXPECT_TRUE(verifyModule(/*expectSuccess=*/true).empty());
}

TEST_F(VerifierTest, SuccessorsStayInTheRegion) {
  auto first = builder.create<RegionOp>(loc);
  builder.createBlock(&first.getOperation()->getRegion(0));
  builder.create<TerminatorOp>(loc);
  Block *foreign = &first.getOperation()->getRegion(0).front();
  // Steps out of the first region so that the second op is its sibling; the branch then targets a
  // block in a different region.
  builder.setInsertionPointToEnd(moduleBody());
  auto second = builder.create<RegionOp>(loc);
  builder.createBlock(&second.getOperation()->getRegion(0));
  builder.create<BranchOp>(loc, BlockRange{foreign});
  EXPECT_EQ(verifyModule(),
            (std::vector<std::string>{"'test.br' op successor #0 is not a "
                                      "block of the same region"}));
}

TEST_F(VerifierTest, UnregisteredOpsNeedPermission) {
  // Needed before the op is created, since no dialect here registers "other.op".
  context.allowUnregisteredDialects();
  OperationState state(loc, "other.op");
  builder.create(state);
  EXPECT_TRUE(verifyModule(/*expectSuccess=*/true).empty());
  // Withdrawing the permission makes the existing op invalid.
  context.allowUnregisteredDialects(false);
  EXPECT_EQ(verifyModule(),
            (std::vector<std::string>{
                "'other.op' op is not registered and the context does not "
                "allow unregistered operations"}));
}

//===----------------------------------------------------------------------===//
// func dialect
//===----------------------------------------------------------------------===//

class FuncTest : public VerifierTest {
protected:
  /// `func @name(i32) -> i32` with a body returning `returned` (the
  /// argument when null).
  func::FuncOp makeFunction(StringRef name) {
    Type i32 = builder.getI32Type();
    // The entry block gets one i32 argument and no terminator, so the tests append the func.return
    // themselves.
    auto fn = builder.create<func::FuncOp>(
        loc, name, builder.getFunctionType({i32}, {i32}),
        ArrayRef<NamedAttribute>{}, /*withEntryBlock=*/true);
    return fn;
  }
};

TEST_F(FuncTest, BodyReturnAndCall) {
  func::FuncOp callee = makeFunction("callee");
  EXPECT_EQ(callee.getName(), "callee");
  EXPECT_FALSE(callee.isDeclaration());
  EXPECT_EQ(callee.getArgument(0).getType(), builder.getI32Type());
  OpBuilder body = OpBuilder::atBlockEnd(&callee.front());
  body.create<func::ReturnOp>(loc, ValueRange{callee.getArgument(0)});

  func::FuncOp caller = makeFunction("caller");
  // The same builder is pointed at the caller's block, so the call and the return below go there.
  body = OpBuilder::atBlockEnd(&caller.front());
  auto call =
      body.create<func::CallOp>(loc, callee, ValueRange{caller.getArgument(0)});
  body.create<func::ReturnOp>(loc, ValueRange{call.getResult(0)});
  EXPECT_TRUE(verifyModule(/*expectSuccess=*/true).empty());
  // The search starts at the call inside caller and finds callee by name in the surrounding
  // module.
  EXPECT_EQ(SymbolTable::lookupNearestSymbolFrom<func::FuncOp>(
                call.getOperation(), call.getCalleeAttr().getAttr()),
            callee);

  // A call whose operands do not fit the callee.
  OpBuilder::InsertionGuard guard(body);
  // Inserting ahead of the valid call keeps func.return last, so no terminator error joins the
  // expected one.
  body.setInsertionPoint(call.getOperation());
  // This form names the callee by string and lists the result types itself. Nothing is compared
  // with the callee until verification, where 0 operands meet 1 input.
  body.create<func::CallOp>(loc, "callee", TypeRange{builder.getI32Type()},
                            ValueRange{});
  EXPECT_EQ(verifyModule(),
            (std::vector<std::string>{
                "'func.call' op passes 0 operands but @callee takes 1"}));
}

TEST_F(FuncTest, ReturnMustMatchTheSignature) {
  func::FuncOp fn = makeFunction("f");
  OpBuilder body = OpBuilder::atBlockEnd(&fn.front());
  body.create<func::ReturnOp>(loc, ValueRange{});
  EXPECT_EQ(verifyModule(),
            (std::vector<std::string>{"'func.return' op has 0 operands, but "
                                      "the enclosing function @f returns 1"}));
}

TEST_F(FuncTest, EntryBlockMustMatchTheSignature) {
  func::FuncOp fn = makeFunction("g");
  // Adds an argument to the block alone. The function type keeps its single input, so the counts
  // become 2 and 1.
  fn.front().addArgument(builder.getI32Type(), loc);
  OpBuilder body = OpBuilder::atBlockEnd(&fn.front());
  // Returns a matching i32, which leaves the argument count as the only error.
  body.create<func::ReturnOp>(loc, ValueRange{fn.getArgument(0)});
  EXPECT_EQ(verifyModule(), (std::vector<std::string>{
                                "'func.func' op entry block has 2 arguments "
                                "but the function type has 1 inputs"}));
}

TEST_F(FuncTest, ReturnOutsideAFunction) {
  auto region = builder.create<RegionOp>(loc);
  builder.createBlock(&region.getOperation()->getRegion(0));
  // The return also serves as the terminator of the region's block, so the one message is about
  // the return itself.
  builder.create<func::ReturnOp>(loc);
  std::vector<std::string> messages = verifyModule();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("'func.return' op ", 0), 0u) << messages[0];
}

TEST_F(FuncTest, SymbolTableInsertRenamesAndErases) {
  func::FuncOp first = makeFunction("f");
  // Built while only "f" is in the module, so that name is already taken when the second function
  // arrives.
  SymbolTable table(module.getOperation());
  EXPECT_EQ(table.lookup("f"), first.getOperation());

  func::FuncOp second =
      func::FuncOp::create(loc, "f", builder.getFunctionType({}, {}));
  // The second function is created detached under the same name. Inserting it places it in the
  // module body and renames it from "f" to "f_0", so callers must use the returned name.
  StringAttr name = table.insert(second.getOperation());
  EXPECT_EQ(name.getValue(), "f_0");
  EXPECT_EQ(second.getOperation()->getBlock(), moduleBody());
  EXPECT_EQ(table.lookup<func::FuncOp>("f_0"), second);

  SymbolTableCollection collection;
  EXPECT_EQ(collection.lookupSymbolIn(module.getOperation(),
                                      builder.getStringAttr("f_0")),
            second.getOperation());
  // Erases the op as well as its table entry, so second must not be used afterwards. The two
  // lookups below check the table and the module separately.
  table.erase(second.getOperation());
  EXPECT_EQ(table.lookup("f_0"), nullptr);
  EXPECT_EQ(SymbolTable::lookupSymbolIn(module.getOperation(), "f_0"), nullptr);
  EXPECT_EQ(SymbolTable::getNearestSymbolTable(first.getOperation()),
            module.getOperation());
}

} // namespace
