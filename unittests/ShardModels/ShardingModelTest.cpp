//===- ShardingModelTest.cpp - The sharding models of the linalg ops ------===//
//
// What text tests cannot observe directly: the reduction kind each combiner
// gives, the list of indexing maps the sharding rules work on, which ops
// receive the model, the dialects its registration loads, and the loop
// assignment helpers.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Registration.h>

#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/Shard/ShardingInterface.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/Diagnostics.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/InitAllDialects.h>

#include <gtest/gtest.h>

#include <string>

using namespace norv;
using norv::shard::ReductionKind;
using norv::shard::ShardingInterface;

namespace {

// Attaches the sharding models to the linalg ops in a fresh context, parses small functions in
// generic form and calls the sharding interface on the op it finds in them. One group of tests
// asks for reduction kinds, indexing maps and loop types. Another runs partition and inspects the
// ops it adds next to the original, along with the value mapping it fills in. The fixture holds
// one module at a time, so an op pointer is valid just until the next parse. The helper and
// registration tests need no module and use their own context or registry.
class ShardingModelTest : public ::testing::Test {
protected:
  ShardingModelTest() {
    // The models are added to the registry before it is handed to the context, and linalg is
    // loaded last, so that they are in place when its ops are registered. No other dialect is
    // loaded by name here, which the registration test relies on.
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    linalg::registerShardingInterfaceExternalModels(registry);
    context.appendDialectRegistry(registry);
    context.loadDialect<linalg::LinalgDialect>();
  }

  /// Parses `text` and returns the first op named `name` in it.
  Operation *parseAndFind(const std::string &text, StringRef name) {
    // Assigning destroys the previous module and with it any op returned by an earlier call.
    module = parseSourceString(text, &context, "test", ParserConfig());
    if (!module)
      return nullptr;
    Operation *found = nullptr;
    // The walk does not stop at a match; the check on `found` keeps the first one. Null means
    // either a parse error or no such op, so callers assert on the result before using it.
    module.get().getOperation()->walk([&](Operation *op) {
      if (!found && op->getName().getStringRef() == name)
        found = op;
    });
    return found;
  }

  /// A row reduction of tensor<3x4xTYPE> into tensor<3xTYPE> whose body is
  /// `body` (with %x the element and %z the accumulator, yielding %r).
  Operation *rowReduction(const std::string &type, const std::string &body) {
    // t2 is the input type and t1 serves as both init and result type. d0 is the parallel row loop
    // and d1 the reduction loop, which the second map leaves out.
    std::string t2 = "tensor<3x4x" + type + ">", t1 = "tensor<3x" + type + ">";
    return parseAndFind(
        "\"func.func\"() ({\n^bb0(%a: " + t2 + ", %c: " + t1 +
            "):\n  %g = \"linalg.generic\"(%a, %c) ({\n  ^bb0(%x: " + type +
            ", %z: " + type + "):\n" + body + "    \"linalg.yield\"(%r) : (" +
            type +
            ") -> ()\n  }) {indexing_maps = [affine_map<(d0, d1) -> (d0, "
            "d1)>, affine_map<(d0, d1) -> (d0)>], iterator_types = "
            "[#linalg.iterator_type<parallel>, "
            "#linalg.iterator_type<reduction>], operandSegmentSizes = "
            "array<i32: 1, 1>} : (" +
            t2 + ", " + t1 + ") -> " + t1 + "\n  \"func.return\"(%g) : (" + t1 +
            ") -> ()\n}) {function_type = (" + t2 + ", " + t1 + ") -> " + t1 +
            ", sym_name = \"f\"} : () -> ()\n",
        "linalg.generic");
  }

  // Declared before the module, so that it is destroyed after it; the module's ops and types live
  // in the context.
  NorvContext context;
  OwningOpRef<ModuleOp> module;
};

// The element type has to suit the op, float for the f ops and integer for the others, or the text
// does not form a valid function.
struct CombinerCase {
  const char *op;
  const char *type;
  ReductionKind kind;
};

TEST_F(ShardingModelTest, ReductionKindFollowsTheSingleCombiner) {
  // Signed and unsigned variants share a kind, so signedness is not visible in the result. maxnumf
  // and minnumf differ from maximumf and minimumf in how they treat NaN and end up as Generic, as
  // does subf, which has no kind of its own.
  const CombinerCase cases[] = {
      {"arith.addf", "f32", ReductionKind::Sum},
      {"arith.addi", "i32", ReductionKind::Sum},
      {"arith.mulf", "f16", ReductionKind::Product},
      {"arith.muli", "i8", ReductionKind::Product},
      {"arith.maximumf", "bf16", ReductionKind::Max},
      {"arith.maxsi", "i32", ReductionKind::Max},
      {"arith.maxui", "i32", ReductionKind::Max},
      {"arith.minimumf", "f32", ReductionKind::Min},
      {"arith.minsi", "i64", ReductionKind::Min},
      {"arith.minui", "i16", ReductionKind::Min},
      {"arith.andi", "i1", ReductionKind::BitwiseAnd},
      {"arith.ori", "i32", ReductionKind::BitwiseOr},
      {"arith.xori", "i32", ReductionKind::BitwiseXor},
      {"arith.maxnumf", "f32", ReductionKind::Generic},
      {"arith.minnumf", "f32", ReductionKind::Generic},
      {"arith.subf", "f32", ReductionKind::Generic},
  };
  for (const CombinerCase &c : cases) {
    std::string type = c.type;
    // The accumulator %z is the first operand and the element %x the second.
    Operation *op = rowReduction(type, "    %r = \"" + std::string(c.op) +
                                           "\"(%z, %x) : (" + type + ", " +
                                           type + ") -> " + type + "\n");
    ASSERT_TRUE(op) << c.op;
    SmallVector<ReductionKind> kinds =
        ShardingInterface(op).getReductionLoopIteratorKinds();
    // The list has one entry per reduction loop, and d1 is the single one.
    ASSERT_EQ(kinds.size(), 1u) << c.op;
    EXPECT_EQ(kinds[0], c.kind) << c.op;
  }
}

TEST_F(ShardingModelTest, TwoCombinersOrNoneGiveTheGenericKind) {
  // The accumulator passes through an add and then a multiply before the yield, so no one op
  // describes the reduction.
  Operation *chain = rowReduction(
      "f32", "    %s = \"arith.addf\"(%z, %x) : (f32, f32) -> f32\n"
             "    %r = \"arith.mulf\"(%s, %x) : (f32, f32) -> f32\n");
  ASSERT_TRUE(chain);
  // Has to be checked before the next rowReduction call, which replaces the module that `chain`
  // belongs to.
  EXPECT_EQ(ShardingInterface(chain).getReductionLoopIteratorKinds(),
            SmallVector<ReductionKind>{ReductionKind::Generic});
  // The body ignores %z altogether, so there is no combiner to name. The loop still gets an entry,
  // and the answer is Generic rather than an empty list.
  Operation *copy = rowReduction("f32", "    %r = \"arith.negf\"(%x) : (f32) "
                                        "-> f32\n");
  ASSERT_TRUE(copy);
  EXPECT_EQ(ShardingInterface(copy).getReductionLoopIteratorKinds(),
            SmallVector<ReductionKind>{ReductionKind::Generic});
}

// One map per operand and then one per result: three operands and one
// result give four maps, the last one the init's again.
TEST_F(ShardingModelTest, MatmulHasOneMapPerOperandAndResult) {
  Operation *op = parseAndFind(
      "\"func.func\"() ({\n^bb0(%a: tensor<2x3xf32>, %b: tensor<3x4xf32>, %c: "
      "tensor<2x4xf32>):\n  %r = \"linalg.matmul\"(%a, %b, %c) "
      "{operandSegmentSizes = array<i32: 2, 1>} : (tensor<2x3xf32>, "
      "tensor<3x4xf32>, tensor<2x4xf32>) -> tensor<2x4xf32>\n  "
      "\"func.return\"(%r) : (tensor<2x4xf32>) -> ()\n}) {function_type = "
      "(tensor<2x3xf32>, tensor<3x4xf32>, tensor<2x4xf32>) -> "
      "tensor<2x4xf32>, sym_name = \"f\"} : () -> ()\n",
      "linalg.matmul");
  ASSERT_TRUE(op);
  ShardingInterface iface(op);
  SmallVector<AffineMap> maps = iface.getIndexingMaps();
  // The op's own list has one map per operand, three in all. The interface adds the result's map
  // behind them.
  SmallVector<AffineMap> own =
      cast<linalg::LinalgOp>(op).getIndexingMapsArray();
  ASSERT_EQ(maps.size(), 4u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(maps[i], own[i]);
  // A result is indexed like the init it is tied to, which is operand 2.
  EXPECT_EQ(maps[3], own[2]);
  EXPECT_EQ(iface.getReductionLoopIteratorKinds(),
            SmallVector<ReductionKind>{ReductionKind::Sum});
  SmallVector<utils::IteratorType> loops = iface.getLoopIteratorTypes();
  ASSERT_EQ(loops.size(), 3u);
  // For 2x3 times 3x4 the loops run over 2, 4 and 3; the last is the shared extent that is summed
  // over.
  EXPECT_EQ(loops[2], utils::IteratorType::reduction);
}

TEST_F(ShardingModelTest, ElementwiseOpsHaveNoReductionKinds) {
  Operation *op = parseAndFind(
      "\"func.func\"() ({\n^bb0(%a: tensor<4xf32>, %c: tensor<4xf32>):\n  %r "
      "= \"linalg.exp\"(%a, %c) {operandSegmentSizes = array<i32: 1, 1>} : "
      "(tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>\n  "
      "\"func.return\"(%r) : (tensor<4xf32>) -> ()\n}) {function_type = "
      "(tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>, sym_name = \"f\"} : "
      "() -> ()\n",
      "linalg.exp");
  ASSERT_TRUE(op);
  // The one loop is parallel, so the list is empty. Generic would mean a reduction whose kind is
  // not known.
  EXPECT_TRUE(ShardingInterface(op).getReductionLoopIteratorKinds().empty());
}

TEST_F(ShardingModelTest, RegistrationCoversTheStructuredOpsOnly) {
  // These dialects must be present without any parsing, since partition creates ops from them and
  // no new dialect should have to load at that point.
  for (StringRef name : {"affine", "arith", "scf", "tensor"})
    EXPECT_TRUE(context.getLoadedDialect(name)) << name.str();
  auto has = [&](StringRef opName) {
    std::optional<RegisteredOperationName> info =
        RegisteredOperationName::lookup(opName, &context);
    // Gives false both for a name that is not registered and for an op without the model.
    return info && info->getInterface(ShardingInterface::getInterfaceID());
  };
  EXPECT_TRUE(has("linalg.generic"));
  EXPECT_TRUE(has("linalg.matmul"));
  EXPECT_TRUE(has("linalg.conv_2d_nhwc_hwcf"));
  EXPECT_FALSE(has("linalg.softmax"));
  EXPECT_FALSE(has("linalg.pack"));
  EXPECT_FALSE(has("linalg.unpack"));
}

TEST(ShardingHelpersTest, LoopAssignmentAndReductionAxes) {
  NorvContext context;
  auto grid = FlatSymbolRefAttr::get(&context, "g");
  AffineExpr d0 = getAffineDimExpr(0, &context),
             d1 = getAffineDimExpr(1, &context),
             d2 = getAffineDimExpr(2, &context);
  // The maps of a matmul: the left operand uses (d0, d2), the right (d2, d1) and the result (d0,
  // d1).
  SmallVector<AffineMap> maps = {AffineMap::get(3, 0, {d0, d2}, &context),
                                 AffineMap::get(3, 0, {d2, d1}, &context),
                                 AffineMap::get(3, 0, {d0, d1}, &context)};
  SmallVector<utils::IteratorType> loops = {utils::IteratorType::parallel,
                                            utils::IteratorType::parallel,
                                            utils::IteratorType::reduction};
  // Tensor dim 0 is split along grid axis 0 and dim 1 along axes 1 and 2. Through the first map
  // these become the axes of loops d0 and d2.
  shard::Sharding lhs(grid, {{0}, {1, 2}});
  // The other two layouts are left unset, so whatever the loops receive comes from the left
  // operand.
  shard::ShardingArray assignment =
      shard::getGridAxisAssignmentForLoopIterators(
          {lhs, shard::Sharding(), shard::Sharding()}, {}, loops, maps);
  ASSERT_EQ(assignment.size(), 3u);
  EXPECT_EQ(assignment[0], SmallVector<shard::GridAxis>{0});
  // d1 does not appear in the left operand's map, so it stays without axes.
  EXPECT_TRUE(assignment[1].empty());
  EXPECT_EQ(assignment[2], (SmallVector<shard::GridAxis>{1, 2}));
  EXPECT_TRUE(shard::isAtLeastOneReductionIteratorSharded(loops, assignment));
  // Collects the axes of reduction loops alone: d2 gives 1 and 2, while axis 0 belongs to the
  // parallel loop d0 and is left out.
  EXPECT_EQ(shard::getReductionGridAxes(loops, assignment),
            (SmallVector<shard::GridAxis>{1, 2}));
  // Trailing unsplit dimensions do not make two layouts differ.
  EXPECT_EQ(shard::Sharding(grid, {{0}, {}}), shard::Sharding(grid, {{0}}));
}

} // namespace

namespace {

/// `out[i] = init[i] + sum_j in[j]` with one value as both input and init,
/// on a grid of two processes.
const char *kInputIsInit = R"(
"shard.grid"() {sym_name = "g", shape = array<i64: 2>} : () -> ()
"func.func"() ({
^bb0(%a: tensor<4xf32>, %p: tensor<2xf32>):
  %r = "linalg.generic"(%a, %a) ({
  ^bb0(%x: f32, %z: f32):
    %s = "arith.addf"(%z, %x) : (f32, f32) -> f32
    "linalg.yield"(%s) : (f32) -> ()
  }) {indexing_maps = [affine_map<(d0, d1) -> (d1)>, affine_map<(d0, d1) -> (d0)>], iterator_types = [#linalg.iterator_type<parallel>, #linalg.iterator_type<reduction>], operandSegmentSizes = array<i32: 1, 1>} : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  "func.return"(%r) : (tensor<4xf32>) -> ()
}) {function_type = (tensor<4xf32>, tensor<2xf32>) -> tensor<4xf32>, sym_name = "f"} : () -> ()
)";

TEST_F(ShardingModelTest, InputThatIsAlsoTheInitKeepsItsOwnPiece) {
  Operation *op = parseAndFind(kInputIsInit, "linalg.generic");
  ASSERT_TRUE(op);
  // The generic's parent is the function, so this is its entry block: argument 0 is the full
  // tensor of 4, argument 1 one process's half of 2.
  Block &body = op->getParentOp()->getRegion(0).front();
  Value whole = body.getArgument(0), piece = body.getArgument(1);
  auto grid = FlatSymbolRefAttr::get(&context, "g");
  // `split` divides dim 0 along grid axis 0. `replicated` names the grid but no axes, so each
  // process holds the whole value.
  shard::Sharding split(grid, {{0}}), replicated(grid, {});
  IRMapping map;
  SymbolTableCollection symbols;
  // Starts at the original op, so the new ops go into the same block, which the search below
  // depends on.
  OpBuilder builder(op);
  // Both operands of the op are the same value, yet their partitioned forms differ. They have to
  // be matched by operand position, since a lookup by original value can return just one of them.
  ASSERT_TRUE(succeeded(
      ShardingInterface(op).partition({piece, whole}, {split, replicated},
                                      {replicated}, map, symbols, builder)));
  Operation *clone = nullptr;
  // The original op is still in the block, so the partitioned one is found as the other generic.
  for (Operation &candidate : body)
    if (&candidate != op && isa<linalg::GenericOp>(&candidate))
      clone = &candidate;
  ASSERT_TRUE(clone);
  // The input reads the process's piece; only the init goes through the
  // lead-process selection.
  EXPECT_EQ(clone->getOperand(0), piece);
  // Each process sums its half and the sums are then added up. If both started from an init of 5
  // it would count as 10, so the init is chosen by an scf.if.
  EXPECT_TRUE(isa_and_present<scf::IfOp>(clone->getOperand(1).getDefiningOp()));
  // Users of the original result are served through this map, so it must hold the value after the
  // all-reduce and not the clone's partial sum.
  Value result = map.lookupOrNull(op->getResult(0));
  ASSERT_TRUE(result);
  EXPECT_TRUE(isa_and_present<shard::AllReduceOp>(result.getDefiningOp()));
}

TEST_F(ShardingModelTest, MissingPartitionedInitFailsWithoutCreatingOps) {
  Operation *op = parseAndFind(kInputIsInit, "linalg.generic");
  ASSERT_TRUE(op);
  Block &body = op->getParentOp()->getRegion(0).front();
  // Taken before the call, so that ops created ahead of the failure would show up in the
  // comparison below.
  size_t before = body.getOperations().size();
  auto grid = FlatSymbolRefAttr::get(&context, "g");
  shard::Sharding split(grid, {{0}}), replicated(grid, {});
  IRMapping map;
  SymbolTableCollection symbols;
  OpBuilder builder(op);
  int errors = 0;
  // Counts the diagnostics and marks them as handled, which keeps the expected error out of the
  // output.
  ScopedDiagnosticHandler handler(&context, [&](Diagnostic &) {
    ++errors;
    return success();
  });
  // The null value stands in the init's position, while the input is given as usual.
  EXPECT_TRUE(failed(ShardingInterface(op).partition(
      {body.getArgument(1), Value()}, {split, replicated}, {replicated}, map,
      symbols, builder)));
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(body.getOperations().size(), before);
  // A failed call must leave no mapping either, or a caller could pick up a result that does not
  // exist.
  EXPECT_FALSE(map.lookupOrNull(op->getResult(0)));
}

} // namespace

namespace {

TEST(ShardingRegistrationTest, RegisteringTwiceAddsOneLinalgExtension) {
  DialectRegistry registry;
  linalg::registerShardingInterfaceExternalModels(registry);
  linalg::registerShardingInterfaceExternalModels(registry);
  // An assertion, because the next line indexes the first entry.
  ASSERT_EQ(registry.getExtensions().size(), 1u);
  EXPECT_EQ(registry.getExtensions()[0].dialectName, "linalg");
}

} // namespace

namespace {

// A result sharding that names no grid still gets its all-reduce on the
// grid the reduction axes belong to, never on a symbol that resolves to
// nothing.
TEST_F(ShardingModelTest, AllReduceGoesOnTheFoundGrid) {
  Operation *op = parseAndFind(kInputIsInit, "linalg.generic");
  ASSERT_TRUE(op);
  Block &body = op->getParentOp()->getRegion(0).front();
  auto grid = FlatSymbolRefAttr::get(&context, "g");
  shard::Sharding split(grid, {{0}}), replicated(grid, {});
  IRMapping map;
  SymbolTableCollection symbols;
  OpBuilder builder(op);
  // The default-built result layout carries no grid name; the operand layouts are the ones that
  // name "g".
  ASSERT_TRUE(succeeded(ShardingInterface(op).partition(
      {body.getArgument(1), body.getArgument(0)}, {split, replicated},
      {shard::Sharding()}, map, symbols, builder)));
  auto reduce = dyn_cast_if_present<shard::AllReduceOp>(
      map.lookupOrNull(op->getResult(0)).getDefiningOp());
  ASSERT_TRUE(reduce);
  EXPECT_EQ(reduce.getGridAttr().getValue(), "g");
  // The input is split on axis 0 and its map sends that dim to d1, the reduction loop, so the
  // partial sums are combined along axis 0.
  EXPECT_EQ(reduce.getGridAxes(), ArrayRef<shard::GridAxis>({0}));
  EXPECT_EQ(reduce.getReduction(), ReductionKind::Sum);
}

} // namespace
