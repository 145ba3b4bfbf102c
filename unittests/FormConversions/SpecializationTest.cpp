//===- SpecializationTest.cpp - Specialization of generic ops -------------===//
//
// What text tests do not reach: the identity of
// "linalg-specialize-generic-ops", the pattern its population function adds
// (root, benefit, name, the copied options), and direct calls of
// `specializeGenericOp`: the returned op is the one that took the generic's
// place, and a refusal changes nothing.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Passes.h>
#include <linalg-transforms/Patterns/Specialization.h>
#include <linalg-transforms/Transforms/Specialization.h>

#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/IR/PatternMatch.h>
#include <norv/InitAllDialects.h>
#include <norv/Pass/Pass.h>
#include <norv/Rewrite/RewritePattern.h>

#include <wexo/raw_ostream.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norv;
using namespace norv::linalg;

namespace {

TEST(SpecializeGenericOpsPassTest, Identity) {
  std::unique_ptr<Pass> pass = createLinalgSpecializeGenericOpsPass();
  EXPECT_EQ(pass->getName(), "LinalgSpecializeGenericOpsPass");
  EXPECT_EQ(pass->getArgument(), "linalg-specialize-generic-ops");
  EXPECT_EQ(pass->getDescription(), "Convert generic ops back to named ops");
  EXPECT_TRUE(pass->getOptions().empty());
  // The clone is queried through the base class only; the same argument string shows that cloning
  // kept the pass's identity.
  std::unique_ptr<Pass> copy = pass->clone();
  EXPECT_EQ(copy->getArgument(), "linalg-specialize-generic-ops");

  DialectRegistry registry;
  pass->getDependentDialects(registry);
  std::vector<StringRef> dialects = registry.getDialectNames();
  ASSERT_EQ(dialects.size(), 1u);
  EXPECT_EQ(dialects[0], "linalg");
}

// Fixture for direct calls of the rewrite. It owns the context, and the modules the tests parse
// are locals of the test bodies, so they are gone before the context is.
class SpecializationTest : public ::testing::Test {
protected:
  SpecializationTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context = std::make_unique<NorvContext>(registry);
    context->loadAllAvailableDialects();
  }

  OwningOpRef<ModuleOp> parse(const char *text) {
    return parseSourceString(text, context.get());
  }

  // The walk visits all generics, but the null check keeps the first one and ignores the rest; for
  // `kMatmulAndCopy` that is the matmul. Without a generic the result is a null handle, which the
  // caller has to test before use.
  static GenericOp firstGeneric(ModuleOp module) {
    GenericOp found;
    module.getOperation()->walk([&](GenericOp op) {
      if (!found)
        found = op;
    });
    return found;
  }

  // Prints the whole module, so that comparing two snapshots shows a change to any op, attribute
  // or operand that appears in the text, not just to the op under test.
  static std::string print(ModuleOp module) {
    std::string text;
    wexo::raw_string_ostream os(text);
    module.getOperation()->print(os);
    os.flush();
    return text;
  }

  std::unique_ptr<NorvContext> context;
};

TEST_F(SpecializationTest, PopulationAddsOnePatternWithCopiedOptions) {
  RewritePatternSet patterns(context.get());
  GenericOpSpecializationOptions options;
  options.produceCategoryOps = true;
  populateLinalgGenericOpsSpecializationPatterns(patterns, options);
  // The flag is flipped back after the pattern was added. A pattern that only referred to the
  // caller's struct would now read false, so the final expectation of true shows that it holds its
  // own copy.
  options.produceCategoryOps = false;
  ASSERT_EQ(patterns.size(), 1u);
  const RewritePattern &pattern = *patterns.getNativePatterns()[0];
  std::optional<OperationName> root = pattern.getRootKind();
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->getStringRef(), "linalg.generic");
  EXPECT_EQ(static_cast<unsigned>(pattern.getBenefit().getBenefit()), 1u);
  EXPECT_EQ(pattern.getDebugName(),
            "norv::linalg::LinalgSpecializationPattern");
  // `static_cast` checks nothing at run time; the debug name compared just above is what ties the
  // pattern to this class.
  const auto &specialization =
      static_cast<const LinalgSpecializationPattern &>(pattern);
  EXPECT_TRUE(specialization.options.produceCategoryOps);
}

// Two functions, in an order the tests rely on. The first generic multiplies 4x8 by 8x6 into 4x6,
// with k as the reduction loop of extent 8, and carries `user.tag`. The second yields its input
// through identity maps, which is a plain copy. `firstGeneric` picks the former, and a walk that
// keeps its last hit picks the latter.
const char *const kMatmulAndCopy = R"(
"func.func"() ({
^bb0(%a: tensor<4x8xf32>, %b: tensor<8x6xf32>, %c: tensor<4x6xf32>):
  %r = "linalg.generic"(%a, %b, %c) ({
  ^bb0(%x: f32, %y: f32, %acc: f32):
    %p = "arith.mulf"(%x, %y) : (f32, f32) -> f32
    %s = "arith.addf"(%acc, %p) : (f32, f32) -> f32
    "linalg.yield"(%s) : (f32) -> ()
  }) {indexing_maps = [affine_map<(m, n, k) -> (m, k)>, affine_map<(m, n, k) -> (k, n)>, affine_map<(m, n, k) -> (m, n)>], iterator_types = [#linalg.iterator_type<parallel>, #linalg.iterator_type<parallel>, #linalg.iterator_type<reduction>], operandSegmentSizes = array<i32: 2, 1>, user.tag = 1 : i32} : (tensor<4x8xf32>, tensor<8x6xf32>, tensor<4x6xf32>) -> tensor<4x6xf32>
  "func.return"(%r) : (tensor<4x6xf32>) -> ()
}) {function_type = (tensor<4x8xf32>, tensor<8x6xf32>, tensor<4x6xf32>) -> tensor<4x6xf32>, sym_name = "matmul"} : () -> ()
"func.func"() ({
^bb0(%a: tensor<4x6xf32>, %c: tensor<4x6xf32>):
  %r = "linalg.generic"(%a, %c) ({
  ^bb0(%x: f32, %o: f32):
    "linalg.yield"(%x) : (f32) -> ()
  }) {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) -> (d0, d1)>], iterator_types = [#linalg.iterator_type<parallel>, #linalg.iterator_type<parallel>], operandSegmentSizes = array<i32: 1, 1>} : (tensor<4x6xf32>, tensor<4x6xf32>) -> tensor<4x6xf32>
  "func.return"(%r) : (tensor<4x6xf32>) -> ()
}) {function_type = (tensor<4x6xf32>, tensor<4x6xf32>) -> tensor<4x6xf32>, sym_name = "copy"} : () -> ()
)";

// The returned op stands where the generic stood: the return now uses its
// result, and the generic's discardable attribute is not carried over.
TEST_F(SpecializationTest, ReturnsTheReplacement) {
  OwningOpRef<ModuleOp> module = parse(kMatmulAndCopy);
  ASSERT_TRUE(module);
  GenericOp generic = firstGeneric(module.get());
  ASSERT_TRUE(generic);
  // The user is taken before the rewrite, while the generic still has its result. That result is
  // read only by the function's return, so the first user is the only one.
  Operation *user = *generic.getOperation()->getResult(0).getUsers().begin();

  IRRewriter rewriter(generic.getOperation());
  FailureOr<LinalgOp> result =
      specializeGenericOp(rewriter, generic, GenericOpSpecializationOptions{});
  ASSERT_TRUE(succeeded(result));
  // From here on the test works with the returned op and `user`; the `generic` handle names an op
  // that has been replaced and is not touched again.
  Operation *newOp = result->getOperation();
  EXPECT_TRUE(isa<MatmulOp>(newOp));
  EXPECT_EQ(user->getOperand(0), newOp->getResult(0));
  EXPECT_FALSE(newOp->getAttr("user.tag"));
  // Adjacency covers two things at once: the new op sits directly before the return, and the old
  // generic no longer stands between them.
  EXPECT_EQ(newOp->getNextNode(), user);
}

// Category mode refuses a copy and leaves the module as it was; the note
// reaches the rewriter's listener.
TEST_F(SpecializationTest, RefusalLeavesTheIRUnchanged) {
  OwningOpRef<ModuleOp> module = parse(kMatmulAndCopy);
  ASSERT_TRUE(module);
  GenericOp copy;
  // The handle is overwritten at each hit, so after the walk it holds the last generic in the
  // module, the copy, in contrast to `firstGeneric`.
  module.get().getOperation()->walk([&](GenericOp op) { copy = op; });
  ASSERT_TRUE(copy);
  // Taken before the rewriter exists, so the later comparison covers the whole attempt.
  std::string before = print(module.get());

  // Collects match-failure notes as text. The reason arrives as a `function_ref`, which does not
  // own its callable, so it has to be invoked during the notification and cannot be stored for
  // later.
  struct NoteCollector : public RewriterBase::Listener {
    std::vector<std::string> notes;
    void notifyMatchFailure(
        Location loc,
        function_ref<void(Diagnostic &)> reasonCallback) override {
      // This diagnostic is only a buffer for the callback to write into; its text is copied out
      // and it goes away with the call.
      Diagnostic diag(loc, DiagnosticSeverity::Remark);
      reasonCallback(diag);
      notes.push_back(diag.str());
    }
  } collector;
  // The rewriter gets a pointer to the collector, which is declared first and therefore outlives
  // it.
  IRRewriter rewriter(copy.getOperation(), &collector);
  GenericOpSpecializationOptions options;
  options.produceCategoryOps = true;
  EXPECT_TRUE(failed(specializeGenericOp(rewriter, copy, options)));
  EXPECT_EQ(print(module.get()), before);
  // The count is asserted before index 0 is read, and it also requires that one refusal produces
  // exactly one note.
  ASSERT_EQ(collector.notes.size(), 1u);
  EXPECT_EQ(collector.notes[0], "no matching category op specialization");
}

} // namespace
