//===- ConvVectorizationTest.cpp - Convolution vectorizer contracts -------===//
//
// What the text tests of the convolution vectorizer cannot show: the
// pattern's identity (root, benefit, debug name), the values `vectorize`
// hands back for a convolution (the op itself is left in place and the
// insertion point restored), and that a depthwise attempt that cannot
// build its multiply-accumulate erases every op it created while its notes
// reach the rewriter's listener in attempt order.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/ConvVectorization.h>
#include <linalg-transforms/Transforms/Vectorization.h>

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/IR/Block.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/Diagnostics.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/IR/PatternMatch.h>
#include <norv/InitAllDialects.h>
#include <norv/Rewrite/RewritePattern.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norv;
using namespace norv::linalg;

namespace {

// Gives each test a fresh context with the platform dialects loaded. A test that needs IR calls
// parseFunc first, which fills module, and then looks its ops up by name with find.
class ConvVectorizationTest : public ::testing::Test {
protected:
  ConvVectorizationTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context = std::make_unique<NorvContext>(registry);
    context->loadAllAvailableDialects();
  }

  /// Parses one function with block arguments `args` (types `argTypes`)
  /// and the ops `body`, ending in an empty return.
  Operation *parseFunc(const std::string &args, const std::string &argTypes,
                       const std::string &body) {
    // The text uses the generic op syntax, so the argument types appear twice: with names in the
    // block header and alone in function_type. args and argTypes must therefore list the same
    // types in the same order. The return is appended directly, so body has to end in a newline.
    std::string text = "\"func.func\"() ({\n^bb0(" + args + "):\n" + body +
                       "  \"func.return\"() : () -> ()\n}) {function_type = (" +
                       argTypes + ") -> (), sym_name = \"f\"} : () -> ()\n";
    // Assigning here destroys the module of an earlier call, so Operation pointers found in it
    // dangle. A test that parses in a loop has to look its ops up again each time round.
    module = parseSourceString(text, context.get());
    return module ? module.get().getOperation() : nullptr;
  }

  // Returns the first match in walk order, or null if there is none. The walk runs to its end, and
  // the !found test is what keeps a later op of the same name from replacing the first. It
  // dereferences module, so a successful parseFunc has to come before it.
  Operation *find(const std::string &name) {
    Operation *found = nullptr;
    module.get().getOperation()->walk([&](Operation *op) {
      if (!found && op->getName().getStringRef() == name)
        found = op;
    });
    return found;
  }

  // Declared before module because members are destroyed in reverse order: the IR has to go while
  // the context that owns its types and attributes is still alive.
  std::unique_ptr<NorvContext> context;
  OwningOpRef<ModuleOp> module;
};

/// Records match-failure notes and counts created and erased ops.
struct RecordingListener : public RewriterBase::Listener {
  void notifyOperationInserted(Operation *, OpBuilder::InsertPoint) override {
    ++inserted;
  }
  void notifyOperationErased(Operation *) override { ++erased; }
  // The reason arrives as a callback that writes into a diagnostic, so a local one is built just
  // to collect the text. It is stored as a string and never emitted.
  void
  notifyMatchFailure(Location,
                     function_ref<void(Diagnostic &)> reasonCallback) override {
    Diagnostic diag(UnknownLoc::get(context), DiagnosticSeverity::Remark);
    reasonCallback(diag);
    notes.push_back(diag.str());
  }
  // Has to be set before the rewriter reports a note, since notifyMatchFailure builds its location
  // from it.
  NorvContext *context = nullptr;
  std::vector<std::string> notes;
  int inserted = 0;
  int erased = 0;
};

// TIN, TW and TO are placeholders for withTypes. TO appears twice, as the type of the output
// operand and of the result.
const char *kNwcConv =
    "  %r = \"linalg.conv_1d_nwc_wcf\"(%in, %w, %o) {operandSegmentSizes = "
    "array<i32: 2, 1>} : (TIN, TW, TO) -> TO\n";

// Replaces every occurrence of each placeholder. The search restarts at the beginning after each
// replacement, so a type that contained its own key would loop forever; the lower-case type texts
// passed in cannot.
std::string withTypes(std::string text, const std::string &in,
                      const std::string &w, const std::string &o) {
  for (auto [key, value] :
       {std::pair<std::string, std::string>{"TIN", in}, {"TW", w}, {"TO", o}})
    for (size_t pos; (pos = text.find(key)) != std::string::npos;)
      text.replace(pos, key.size(), value);
  return text;
}

TEST_F(ConvVectorizationTest, PopulateAddsOneInterfaceRootedPattern) {
  RewritePatternSet patterns(context.get());
  populateConvolutionVectorizationPatterns(patterns, PatternBenefit(3));
  ASSERT_EQ(patterns.size(), 1u);
  const RewritePattern &pattern = *patterns.getNativePatterns().front();
  EXPECT_EQ(pattern.getDebugName(), "VectorizeConvolution");
  EXPECT_EQ(pattern.getBenefit(), PatternBenefit(3));
  // With no root op name and an interface ID instead, the pattern is offered any op that
  // implements LinalgOp, not one named convolution.
  EXPECT_FALSE(pattern.getRootKind().has_value());
  EXPECT_EQ(pattern.getRootInterfaceID(), LinalgOp::getInterfaceID());
}

// Runs one convolution on tensors and on buffers. The shapes fit a window of 3 sliding over a
// width of 10: 10 - 3 + 1 = 8 output positions.
TEST_F(ConvVectorizationTest, VectorizeReturnsTheWriteAndKeepsTheOp) {
  struct Case {
    const char *what;
    const char *in, *w, *o;
    size_t replacements;
  };
  const std::vector<Case> cases = {
      {"tensors", "tensor<1x10x3xf32>", "tensor<3x3x4xf32>",
       "tensor<1x8x4xf32>", 1},
      {"buffers", "memref<1x10x3xf32>", "memref<3x3x4xf32>",
       "memref<1x8x4xf32>", 0},
  };
  for (const Case &c : cases) {
    std::string body = withTypes(kNwcConv, c.in, c.w, c.o);
    // The buffer form writes into %o and has no result, so it needs its own op text ending in an
    // empty result list. The expected replacement count of 0 doubles as the switch between the two
    // forms.
    if (c.replacements == 0)
      body = withTypes("  \"linalg.conv_1d_nwc_wcf\"(%in, %w, %o) "
                       "{operandSegmentSizes = array<i32: 2, 1>} : (TIN, TW, "
                       "TO) -> ()\n",
                       c.in, c.w, c.o);
    ASSERT_TRUE(
        parseFunc(std::string("%in: ") + c.in + ", %w: " + c.w + ", %o: " + c.o,
                  std::string(c.in) + ", " + c.w + ", " + c.o, body))
        << c.what;
    Operation *conv = find("linalg.conv_1d_nwc_wcf");
    Operation *ret = find("func.return");
    IRRewriter rewriter(context.get());
    // The return is deliberately not the op being vectorized. If vectorize left the rewriter where
    // it had been building, the insertion point checks below would notice.
    rewriter.setInsertionPoint(ret);

    FailureOr<VectorizeResult> result = vectorize(rewriter, conv);
    ASSERT_TRUE(succeeded(result)) << c.what;
    ASSERT_EQ(result->replacements.size(), c.replacements) << c.what;
    if (c.replacements) {
      Operation *write = result->replacements.front().getDefiningOp();
      ASSERT_TRUE(write) << c.what;
      EXPECT_TRUE(isa<vector::TransferWriteOp>(write)) << c.what;
      // The write sits directly before the convolution, so the new ops are built at the op itself
      // and not at the return where the rewriter was standing.
      EXPECT_EQ(write->getNextNode(), conv) << c.what;
    }
    EXPECT_EQ(find("linalg.conv_1d_nwc_wcf"), conv) << c.what;
    EXPECT_EQ(rewriter.getInsertionBlock(), ret->getBlock()) << c.what;
    EXPECT_EQ(&*rewriter.getInsertionPoint(), ret) << c.what;
  }
}

// The sizes {1, 8, 4, 3} follow the loops d0 to d3: batch, width, channels and window. The input
// width is indexed by d1 + d3, so its extent is 8 + 3 - 1 = 10.
TEST_F(ConvVectorizationTest, FailedMultiplyAccumulateErasesTheAttempt) {
  // A depthwise generic that narrows f64 operands to an f32 output.
  ASSERT_TRUE(parseFunc(
      "%in: tensor<1x10x4xf64>, %w: tensor<3x4xf64>, %o: tensor<1x8x4xf32>",
      "tensor<1x10x4xf64>, tensor<3x4xf64>, tensor<1x8x4xf32>",
      "  %r = \"linalg.generic\"(%in, %w, %o) ({\n"
      "  ^bb0(%x: f64, %y: f64, %acc: f32):\n"
      "    %xt = \"arith.truncf\"(%x) : (f64) -> f32\n"
      "    %yt = \"arith.truncf\"(%y) : (f64) -> f32\n"
      "    %m = \"arith.mulf\"(%xt, %yt) : (f32, f32) -> f32\n"
      "    %s = \"arith.addf\"(%acc, %m) : (f32, f32) -> f32\n"
      "    \"linalg.yield\"(%s) : (f32) -> ()\n"
      "  }) {indexing_maps = [affine_map<(d0, d1, d2, d3) -> (d0, d1 + d3, "
      "d2)>, affine_map<(d0, d1, d2, d3) -> (d3, d2)>, affine_map<(d0, d1, "
      "d2, d3) -> (d0, d1, d2)>], iterator_types = "
      "[#linalg.iterator_type<parallel>, #linalg.iterator_type<parallel>, "
      "#linalg.iterator_type<parallel>, #linalg.iterator_type<reduction>], "
      "operandSegmentSizes = array<i32: 2, 1>} : (tensor<1x10x4xf64>, "
      "tensor<3x4xf64>, tensor<1x8x4xf32>) -> tensor<1x8x4xf32>\n"));
  Operation *generic = find("linalg.generic");
  Block *block = generic->getBlock();
  // Counts the ops directly in the function body, here the generic and the return, so 2. Ops
  // inside the generic's region are not included.
  size_t opsBefore = block->getOperations().size();

  RecordingListener listener;
  listener.context = context.get();
  IRRewriter rewriter(context.get(), &listener);
  rewriter.setInsertionPoint(generic);

  // Through `vectorize` with a vector size per loop (the precondition is
  // not asked about element types).
  FailureOr<VectorizeResult> result =
      vectorize(rewriter, generic, {1, 8, 4, 3}, {false, false, false, false});
  EXPECT_TRUE(failed(result));
  // The op has three parallel loops and one reduction loop, so neither the 1-par 1-red nor the
  // 3-par 2-red layouts fit. The last note comes from the attempt that got as far as building ops.
  // The whole list is compared, so reordering, adding or dropping an attempt changes the result.
  const std::vector<std::string> expected = {
      "failed to match conv::W 1-par 1-red",
      "failed to match conv::Nwc 3-par 2-red",
      "failed to match conv::Ncw 3-par 2-red",
      "not a pooling::Nwc layout",
      "not a pooling::Ncw layout",
      "failed to create FMA",
  };
  EXPECT_EQ(listener.notes, expected);
  // Without this a refusal before any op was built would also satisfy the checks on the block
  // below, and the cleanup would go untested.
  EXPECT_GT(listener.inserted, 0);
  EXPECT_GT(listener.erased, 0);
  EXPECT_EQ(find("linalg.generic"), generic);
  EXPECT_EQ(generic->getBlock(), block);
  // Only the loop extents of the vectorization state may stay behind.
  size_t leftOver = block->getOperations().size() - opsBefore;
  // One constant at most for each of the four loops. The subtraction is unsigned, so a block that
  // lost ops would wrap to a huge value and fail here too.
  EXPECT_LE(leftOver, 4u);
  for (Operation &op : *block)
    EXPECT_TRUE(op.getName().getStringRef() == "arith.constant" ||
                op.getName().getStringRef() == "linalg.generic" ||
                op.getName().getStringRef() == "func.return")
        << op.getName().getStringRef().str();
}

} // namespace
