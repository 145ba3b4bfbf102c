//===- ElementwiseFusionTest.cpp - Fusability, preserved results, fusion --===//
//
// The fusion functions called directly: which operands the fusability test
// accepts, which producer results survive, and what the fusion returns and
// leaves in the IR, on success and at the loop-bound check.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/Fusion.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/IR/PatternMatch.h>
#include <norv/InitAllDialects.h>

#include <gtest/gtest.h>

#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

// One loop, matching the `(d0)` maps that `generic1D` writes; a second dimension in those maps
// would need a second entry here.
const char *kParallel1D = "iterator_types = [#linalg.iterator_type<parallel>]";

/// A 1-D generic `%name = generic(ins) outs(outs)` whose body yields the sum
/// of its first argument with itself for every result.
std::string generic1D(const std::string &results, const std::string &operands,
                      unsigned numInputs, unsigned numInits,
                      const std::string &types, const std::string &resultTypes,
                      const std::string &suffix) {
  // The three lists grow side by side. With one input, two inits and suffix "p" they become "%ap0:
  // f32, %ap1: f32, %ap2: f32", "%sp, %sp" and "f32, f32". The suffix keeps the names of two
  // generics in one function apart.
  std::string args, yields, yieldTypes;
  // The body takes one block argument per operand, inputs first and then inits, so the count is
  // the sum of both.
  for (unsigned i = 0; i < numInputs + numInits; ++i)
    args += std::string(i ? ", " : "") + "%a" + suffix + std::to_string(i) +
            ": f32";
  // There is one yielded value per init, since an init and a result go together; all of them yield
  // the same sum.
  for (unsigned i = 0; i < numInits; ++i) {
    yields += std::string(i ? ", " : "") + "%s" + suffix;
    yieldTypes += std::string(i ? ", " : "") + "f32";
  }
  std::string maps = "indexing_maps = [";
  for (unsigned i = 0; i < numInputs + numInits; ++i)
    maps += std::string(i ? ", " : "") + "affine_map<(d0) -> (d0)>";
  maps += "]";
  // The counts are not checked against the operand and type strings, so the caller must keep them
  // in step. For operands "%x, %e, %e" with counts 1 and 2, the segment sizes make %x the input
  // and both %e inits. The body reads block argument 0, so at least one operand is needed.
  return "  " + results + " = \"linalg.generic\"(" + operands + ") ({\n" +
         "  ^bb0(" + args + "):\n    %s" + suffix + " = \"arith.addf\"(%a" +
         suffix + "0, %a" + suffix + "0) : (f32, f32) -> f32\n" +
         "    \"linalg.yield\"(" + yields + ") : (" + yieldTypes +
         ") -> ()\n  }) {" + maps + ", " + kParallel1D +
         ", operandSegmentSizes = array<i32: " + std::to_string(numInputs) +
         ", " + std::to_string(numInits) + ">} : (" + types + ") -> " +
         resultTypes + "\n";
}

// Fixture that keeps the current module and handles to its generics between `parse` and the
// checks. Tests address the generics by index: 0 is the producer and 1 the consumer, because the
// producer is written first.
class ElementwiseFusionTest : public ::testing::Test {
protected:
  ElementwiseFusionTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context = std::make_unique<NorvContext>(registry);
    context->loadAllAvailableDialects();
  }

  /// Parses a function whose body is `body` and collects its generics.
  void parse(const std::string &body, const std::string &returned) {
    // Bodies may use %x, the function argument, and %e, an empty tensor that serves as init. The
    // text of `body` is pasted in as it stands, so it has to end in a newline, as the output of
    // `generic1D` does.
    std::string text = "\"func.func\"() ({\n^bb0(%x: tensor<4xf32>):\n"
                       "  %e = \"tensor.empty\"() : () -> tensor<4xf32>\n" +
                       body + "  \"func.return\"(" + returned + ") : (" +
                       returnTypes(returned) +
                       ") -> ()\n}) {function_type = (tensor<4xf32>) -> (" +
                       returnTypes(returned) +
                       "), sym_name = \"f\"} : () -> ()\n";
    module = parseSourceString(text, context.get());
    // A fatal assertion in a helper leaves only the helper, not the test that called it. If the
    // first parse of a test fails, `generics` is still empty, and the size check after the call
    // stops the test.
    ASSERT_TRUE(module);
    // The handles do not own their ops. Those of an earlier parse refer to the module just
    // replaced, so they are dropped before the walk collects new ones.
    generics.clear();
    module.get().getOperation()->walk(
        [&](GenericOp op) { generics.push_back(op); });
  }

  // Derives the type list from the commas: "%c, %p#2" has one, which gives two `tensor<4xf32>`
  // entries. The last type is added unconditionally, so `returned` must name at least one value.
  static std::string returnTypes(const std::string &returned) {
    std::string types;
    for (char c : returned)
      if (c == ',')
        types += "tensor<4xf32>, ";
    return types + "tensor<4xf32>";
  }

  // Declared before the module so that it is destroyed after it; the module's types and ops belong
  // to this context.
  std::unique_ptr<NorvContext> context;
  OwningOpRef<ModuleOp> module;
  SmallVector<GenericOp> generics;
};

TEST_F(ElementwiseFusionTest, FusabilityRejectsNullInitsAndArguments) {
  // The consumer reads %p as its input and also as its init. Operands 0 and 1 thus share producer,
  // type and map and differ only in their role, which leaves the role as the reason for the
  // different answers below.
  parse(generic1D("%p", "%x, %e", 1, 1, "tensor<4xf32>, tensor<4xf32>",
                  "tensor<4xf32>", "p") +
            generic1D("%c", "%p, %p", 1, 1, "tensor<4xf32>, tensor<4xf32>",
                      "tensor<4xf32>", "c"),
        "%c");
  ASSERT_EQ(generics.size(), 2u);
  GenericOp consumer = generics[1];
  // A null operand is answered with false, so callers may pass one without checking first.
  EXPECT_FALSE(areElementwiseOpsFusable(nullptr));
  EXPECT_TRUE(areElementwiseOpsFusable(&consumer->getOpOperand(0)));
  // The same producer result as an init is never fused.
  EXPECT_FALSE(areElementwiseOpsFusable(&consumer->getOpOperand(1)));
  // A function argument has no producer.
  EXPECT_FALSE(areElementwiseOpsFusable(&generics[0]->getOpOperand(0)));
}

/// A generic with the given operands, maps, iterators and a body that adds
/// its first two block arguments (the first one twice when it has one input).
std::string generic(const std::string &result, const std::string &operands,
                    const std::string &types, const std::string &resultType,
                    const std::string &maps, const std::string &iterators,
                    const std::string &segments) {
  // Counts operands by their commas, "%x2, %x" giving 2. This holds because the operand strings
  // are plain value names without commas of their own.
  unsigned numArgs = 1;
  for (char c : operands)
    numArgs += c == ',';
  std::string args;
  for (unsigned i = 0; i < numArgs; ++i)
    args += std::string(i ? ", " : "") + "%" + result.substr(1) + "_" +
            std::to_string(i) + ": f32";
  std::string a0 = "%" + result.substr(1) + "_0";
  // Two operands are taken as one input and one init, so the input is added to itself: "%p" gives
  // "%p_0" twice. From three operands on, the second block argument is used, whatever `segments`
  // says about it being an input or an init.
  std::string a1 = numArgs > 2 ? "%" + result.substr(1) + "_1" : a0;
  std::string sum = "%" + result.substr(1) + "_s";
  // The body yields a single value, so the caller has to pass segments with exactly one init and
  // one result type.
  return "  " + result + " = \"linalg.generic\"(" + operands + ") ({\n  ^bb0(" +
         args + "):\n    " + sum + " = \"arith.addf\"(" + a0 + ", " + a1 +
         ") : (f32, f32) -> f32\n    \"linalg.yield\"(" + sum +
         ") : (f32) -> ()\n  }) {indexing_maps = [" + maps +
         "], iterator_types = [" + iterators +
         "], operandSegmentSizes = array<i32: " + segments + ">} : (" + types +
         ") -> " + resultType + "\n";
}

TEST_F(ElementwiseFusionTest, FusabilityOfProducerAndConsumerShapes) {
  const std::string id2 = "affine_map<(d0, d1) -> (d0, d1)>";
  // `row` drops d1. An operand indexed this way gives an extent for loop 0 only and says nothing
  // about loop 1, which is what the loop-bound cases rest on.
  const std::string row = "affine_map<(d0, d1) -> (d0)>";
  const std::string par = "#linalg.iterator_type<parallel>";
  const std::string red = "#linalg.iterator_type<reduction>";
  const std::string t2 = "tensor<4x8xf32>", t1 = "tensor<4xf32>";
  struct Case {
    const char *name;
    std::string producer, consumer;
    bool fusable;
  };
  // The cases come in pairs that differ in one respect. The first two differ in the kind of the
  // producer's loop 1, and both are refused. The last two differ in the producer's input: with %x
  // through `row`, no operand left after fusion gives loop 1 its extent, while %x2 through `id2`
  // supplies 8 from `tensor<4x8xf32>`.
  const Case cases[] = {
      // A reducing producer would be recomputed per consumer element.
      {"reducing producer",
       generic("%p", "%x2, %x", t2 + ", " + t1, t1, id2 + ", " + row,
               par + ", " + red, "1, 1"),
       generic("%c", "%p, %x", t1 + ", " + t1, t1,
               "affine_map<(d0) -> (d0)>, affine_map<(d0) -> (d0)>", par,
               "1, 1"),
       false},
      // A producer result written through a broadcast is not a tensor the
      // consumer's loops can address one to one.
      {"broadcast result map",
       generic("%p", "%x2, %x", t2 + ", " + t1, t1, id2 + ", " + row,
               par + ", " + par, "1, 1"),
       generic("%c", "%p, %x", t1 + ", " + t1, t1,
               "affine_map<(d0) -> (d0)>, affine_map<(d0) -> (d0)>", par,
               "1, 1"),
       false},
      // Reducing consumer: once the fused operand is gone, nothing but the
      // producer's row-broadcast input and the row init index loop 1.
      {"reduction loop left unbounded",
       generic("%p", "%x, %e2", t1 + ", " + t2, t2, row + ", " + id2,
               par + ", " + par, "1, 1"),
       generic("%c", "%p, %x", t2 + ", " + t1, t1, id2 + ", " + row,
               par + ", " + red, "1, 1"),
       false},
      {"reduction loop bounded by the producer's input",
       generic("%p", "%x2, %e2", t2 + ", " + t2, t2, id2 + ", " + id2,
               par + ", " + par, "1, 1"),
       generic("%c", "%p, %x", t2 + ", " + t1, t1, id2 + ", " + row,
               par + ", " + red, "1, 1"),
       true},
  };
  for (const Case &c : cases) {
    // Adds the case name to any failure in this iteration, since the cases share the same
    // assertions.
    SCOPED_TRACE(c.name);
    // Built here and not through `parse`, because these cases need the second argument %x2 and a
    // 2-D empty tensor, which that helper's function does not have.
    std::string text =
        "\"func.func\"() ({\n^bb0(%x: tensor<4xf32>, %x2: tensor<4x8xf32>):\n"
        "  %e2 = \"tensor.empty\"() : () -> tensor<4x8xf32>\n" +
        c.producer + c.consumer +
        "  \"func.return\"(%c) : (tensor<4xf32>) -> ()\n}) {function_type = "
        "(tensor<4xf32>, tensor<4x8xf32>) -> tensor<4xf32>, sym_name = "
        "\"f\"} : () -> ()\n";
    module = parseSourceString(text, context.get());
    ASSERT_TRUE(module);
    generics.clear();
    module.get().getOperation()->walk(
        [&](GenericOp op) { generics.push_back(op); });
    ASSERT_EQ(generics.size(), 2u);
    EXPECT_EQ(areElementwiseOpsFusable(&generics[1]->getOpOperand(0)),
              c.fusable);
  }
}

TEST_F(ElementwiseFusionTest, PreservedResults) {
  // Producer results: #0 read by the consumer only, #1 unused, #2 returned.
  std::string producer =
      generic1D("%p:3", "%x, %e, %e, %e", 1, 3,
                "tensor<4xf32>, tensor<4xf32>, tensor<4xf32>, tensor<4xf32>",
                "(tensor<4xf32>, tensor<4xf32>, tensor<4xf32>)", "p");
  std::string consumer =
      generic1D("%c", "%p#0, %e", 1, 1, "tensor<4xf32>, tensor<4xf32>",
                "tensor<4xf32>", "c");
  // Returning %p#2 gives it a reader outside the consumer. It is this use that makes it differ
  // from #0 and #1, as the three results are otherwise alike.
  parse(producer + consumer, "%c, %p#2");
  ASSERT_EQ(generics.size(), 2u);
  OpOperand *fused = &generics[1]->getOpOperand(0);
  // The set holds producer result numbers. #0 loses its only reader once the consumer is fused and
  // #1 never had one, so neither has to be produced by the fused op; the return still needs #2.
  SmallDenseSet<int> preserved =
      getPreservedProducerResults(generics[0], generics[1], fused);
  // The size together with the membership check below pins the set to exactly {2}.
  EXPECT_EQ(preserved.size(), 1u);
  EXPECT_TRUE(preserved.contains(2));
}

TEST_F(ElementwiseFusionTest, FusionReturnsReplacementsAndKeepsOldOps) {
  std::string producer = generic1D(
      "%p:2", "%x, %e, %e", 1, 2, "tensor<4xf32>, tensor<4xf32>, tensor<4xf32>",
      "(tensor<4xf32>, tensor<4xf32>)", "p");
  std::string consumer =
      generic1D("%c", "%p#0, %e", 1, 1, "tensor<4xf32>, tensor<4xf32>",
                "tensor<4xf32>", "c");
  parse(producer + consumer, "%c, %p#1");
  ASSERT_EQ(generics.size(), 2u);
  GenericOp producerOp = generics[0], consumerOp = generics[1];
  IRRewriter rewriter(context.get());
  // A rewriter made from the context alone has no position yet. The consumer is a valid place for
  // the fused op, as the operands of both old ops are defined before it.
  rewriter.setInsertionPoint(consumerOp);
  FailureOr<ElementwiseFusionResult> result =
      fuseElementwiseOps(rewriter, &consumerOp->getOpOperand(0));
  // On failure there is no result struct to read, so the test has to stop here.
  ASSERT_TRUE(succeeded(result));
  auto fusedOp = cast<GenericOp>(result->fusedOp);
  // Preserved producer result #1 comes first, then the consumer's result.
  ASSERT_EQ(fusedOp->getNumResults(), 2u);
  // The map goes from old values to new ones, and applying it is left to the caller. A caller that
  // wants the old ops gone has to replace these uses first.
  EXPECT_EQ(result->replacements.size(), 2u);
  EXPECT_EQ(result->replacements.lookup(producerOp->getResult(1)),
            Value(fusedOp->getResult(0)));
  EXPECT_EQ(result->replacements.lookup(consumerOp->getResult(0)),
            Value(fusedOp->getResult(1)));
  // Producer result #0 has no entry: its only reader was the fused operand, and the consumer's own
  // result is replaced. Code that looks up all producer results must therefore allow for a missing
  // one.
  EXPECT_FALSE(result->replacements.count(producerOp->getResult(0)));
  // Nothing was replaced: the old ops keep their uses and their bodies.
  EXPECT_FALSE(consumerOp->getResult(0).use_empty());
  // An empty block would mean that the body had been moved into the fused op; the producer has to
  // stay intact, since its result #1 is still returned.
  EXPECT_FALSE(producerOp.getBlock()->empty());
  EXPECT_EQ(fusedOp->getNextNode(), consumerOp.getOperation());
  // The operands can be counted from the source. The producer brings its input %x, and the
  // consumer's only input was the fused one, which leaves 1. The inits are the producer's for the
  // preserved #1 and the consumer's own, which makes 2, one per result.
  EXPECT_EQ(fusedOp.getNumDpsInputs(), 1);
  EXPECT_EQ(fusedOp.getNumDpsInits(), 2);
}

} // namespace
