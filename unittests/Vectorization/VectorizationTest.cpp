//===- VectorizationTest.cpp - Preconditions and driver contracts ---------===//
//
// The vectorizer's queries called directly: the combining kinds of combiner
// ops, which ops vectorization knows, the precondition over a table of ops,
// sizes and scalable flags; and the contracts of `vectorize` that text
// cannot show: the insertion point is restored and an op on buffers gets no
// replacement values.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/Vectorization.h>

#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/IR/PatternMatch.h>
#include <norv/InitAllDialects.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norv;
using namespace norv::linalg;

namespace {

// Parses small functions and hands out their ops by name, so the tests can call the vectorizer's
// queries directly on single ops. parseFunc has to run before find or findAll, and each new parse
// invalidates the ops handed out before it.
class VectorizationTest : public ::testing::Test {
protected:
  VectorizationTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context = std::make_unique<NorvContext>(registry);
    context->loadAllAvailableDialects();
  }

  /// Parses a function with arguments `args` (text of the block argument
  /// list, types included) and body `body`, returning nothing.
  Operation *parseFunc(const std::string &args, const std::string &argTypes,
                       const std::string &body) {
    // args carries the names and types of the block arguments and argTypes the same types alone,
    // for function_type. If the two disagree, the function signature and its entry block do not
    // match.
    std::string text = "\"func.func\"() ({\n^bb0(" + args + "):\n" + body +
                       "  \"func.return\"() : () -> ()\n}) {function_type = (" +
                       argTypes + ") -> (), sym_name = \"f\"} : () -> ()\n";
    // The old module is released by this assignment, which lets CombinerKindsByOpClass parse one
    // function per table row in a single context.
    module = parseSourceString(text, context.get());
    return module ? module.get().getOperation() : nullptr;
  }

  /// The ops named `name` in the parsed module, in order.
  std::vector<Operation *> findAll(const std::string &name) {
    // For ops side by side in one block the result follows the text, so tests can tell several ops
    // of the same name apart by index.
    std::vector<Operation *> found;
    module.get().getOperation()->walk([&](Operation *op) {
      if (op->getName().getStringRef() == name)
        found.push_back(op);
    });
    return found;
  }

  /// The first op named `name` in the parsed module.
  Operation *find(const std::string &name) {
    std::vector<Operation *> found = findAll(name);
    // Null stands for no match; a caller that goes on to dereference the op has to be sure that
    // the name occurs in its text.
    return found.empty() ? nullptr : found.front();
  }

  // Comes before module so that it is destroyed after it.
  std::unique_ptr<NorvContext> context;
  OwningOpRef<ModuleOp> module;
};

TEST_F(VectorizationTest, CombinerKindsByOpClass) {
  struct Case {
    const char *op;
    const char *type;
    std::optional<vector::CombiningKind> kind;
  };
  using K = vector::CombiningKind;
  // Each row pairs an op with a type it accepts. Subtraction and division have no combining kind
  // because regrouping their operands changes the result, so they must yield nullopt.
  const std::vector<Case> cases = {
      {"arith.addi", "i32", K::Add},
      {"arith.addf", "f32", K::Add},
      {"arith.muli", "i32", K::Mul},
      {"arith.mulf", "f32", K::Mul},
      {"arith.minui", "i32", K::MinUnsigned},
      {"arith.minsi", "i32", K::MinSigned},
      {"arith.minnumf", "f32", K::MinNumFloat},
      {"arith.maxui", "i32", K::MaxUnsigned},
      {"arith.maxsi", "i32", K::MaxSigned},
      {"arith.maxnumf", "f32", K::MaxNumFloat},
      {"arith.andi", "i32", K::BitAnd},
      {"arith.ori", "i32", K::BitOr},
      {"arith.xori", "i32", K::BitXor},
      {"arith.minimumf", "f32", K::MinimumFloat},
      {"arith.maximumf", "f32", K::MaximumFloat},
      {"arith.subi", "i32", std::nullopt},
      {"arith.divf", "f32", std::nullopt},
  };
  for (const Case &c : cases) {
    std::string t = c.type;
    // Both operands are the same block argument, so one argument of type t is enough, as in (i32,
    // i32) -> i32.
    std::string body = "  %r = \"" + std::string(c.op) + "\"(%a, %a) : (" + t +
                       ", " + t + ") -> " + t + "\n";
    ASSERT_TRUE(parseFunc("%a: " + t, t, body)) << c.op;
    // Both sides are optionals, so the nullopt rows pass only if the query gives no kind at all.
    EXPECT_EQ(getCombinerOpKind(find(c.op)), c.kind) << c.op;
  }
  // A null op is a valid question and has no kind; it must not be dereferenced.
  EXPECT_FALSE(getCombinerOpKind(nullptr).has_value());

  // The kinds are used as integers: Add 0 to MaximumFloat 12, in table
  // order.
  const K inValueOrder[] = {K::Add,          K::Mul,         K::MinUnsigned,
                            K::MinSigned,    K::MinNumFloat, K::MaxUnsigned,
                            K::MaxSigned,    K::MaxNumFloat, K::BitAnd,
                            K::BitOr,        K::BitXor,      K::MinimumFloat,
                            K::MaximumFloat};
  // The position in the array is the expected number, for example 2 for MinUnsigned and 12 for
  // MaximumFloat. Inserting or moving an enumerator shifts the numbers and fails here.
  for (auto [value, kind] : wexo::enumerate(inValueOrder))
    EXPECT_EQ(static_cast<uint64_t>(kind), uint64_t(value));
}

// Checks that the two queries agree: an op without a vectorization is also refused by the
// precondition, while the fill passes both.
TEST_F(VectorizationTest, KnownOps) {
  ASSERT_TRUE(parseFunc(
      "%t: tensor<8xf32>, %v: f32", "tensor<8xf32>, f32",
      "  %s = \"tensor.extract_slice\"(%t) {static_offsets = array<i64: 0>, "
      "static_sizes = array<i64: 4>, static_strides = array<i64: 1>, "
      "operandSegmentSizes = array<i32: 1, 0, 0, 0>} : (tensor<8xf32>) -> "
      "tensor<4xf32>\n"
      "  %f = \"linalg.fill\"(%v, %t) {operandSegmentSizes = array<i32: 1, "
      "1>} : (f32, tensor<8xf32>) -> tensor<8xf32>\n"));
  Operation *slice = find("tensor.extract_slice");
  EXPECT_FALSE(hasVectorizationImpl(slice));
  EXPECT_TRUE(failed(vectorizeOpPrecondition(slice)));
  EXPECT_TRUE(hasVectorizationImpl(find("linalg.fill")));
  EXPECT_TRUE(succeeded(vectorizeOpPrecondition(find("linalg.fill"))));
}

/// Precondition answers for one op under several size and flag requests.
struct PreconditionCase {
  // Names the case in the failure message, which is the only way to tell rows of a table apart.
  const char *what;
  // One vector size per dimension the op is vectorized over, in order. Empty means that no sizes
  // are requested and the static shapes have to do.
  std::vector<int64_t> sizes;
  // Marks the sizes that are scalable, position by position. Empty means that none is.
  std::vector<bool> scalable;
  // Asks for the channel dimension of a depthwise convolution to be flattened.
  bool flatten;
  bool expected;
};

void expectPreconditions(Operation *op,
                         const std::vector<PreconditionCase> &cases) {
  for (const PreconditionCase &c : cases) {
    // std::vector<bool> packs its elements into bits and has no array of bool to point at, so the
    // flags are copied into a SmallVector<bool>, which can be passed as an array reference.
    SmallVector<bool> flags(c.scalable.begin(), c.scalable.end());
    LogicalResult result = vectorizeOpPrecondition(
        op, c.sizes, flags, /*enableMultiDimExtract=*/false, c.flatten);
    // An EXPECT, so one wrong answer does not hide the rows after it.
    EXPECT_EQ(succeeded(result), c.expected) << c.what;
  }
}

// The loops of a matmul are rows, columns and the summed dimension. For 8x16 times 16x4 that makes
// the sizes {8, 4, 16}, and a batch matmul puts its batch in front: {2, 8, 4, 16}.
TEST_F(VectorizationTest, ScalableAndSizeRulesOnMatmuls) {
  ASSERT_TRUE(parseFunc(
      "%a: tensor<8x16xf32>, %b: tensor<16x4xf32>, %c: tensor<8x4xf32>, "
      "%ba: tensor<2x8x16xf32>, %bb: tensor<2x16x4xf32>, %bc: "
      "tensor<2x8x4xf32>, %ub: tensor<16x1xf32>, %uc: tensor<8x1xf32>",
      "tensor<8x16xf32>, tensor<16x4xf32>, tensor<8x4xf32>, "
      "tensor<2x8x16xf32>, tensor<2x16x4xf32>, tensor<2x8x4xf32>, "
      "tensor<16x1xf32>, tensor<8x1xf32>",
      "  %u = \"linalg.matmul\"(%a, %ub, %uc) {operandSegmentSizes = "
      "array<i32: 2, 1>} : (tensor<8x16xf32>, tensor<16x1xf32>, "
      "tensor<8x1xf32>) -> tensor<8x1xf32>\n"
      "  %r = \"linalg.matmul\"(%a, %b, %c) {operandSegmentSizes = "
      "array<i32: 2, 1>} : (tensor<8x16xf32>, tensor<16x4xf32>, "
      "tensor<8x4xf32>) -> tensor<8x4xf32>\n"
      "  %br = \"linalg.batch_matmul\"(%ba, %bb, %bc) {operandSegmentSizes = "
      "array<i32: 2, 1>} : (tensor<2x8x16xf32>, tensor<2x16x4xf32>, "
      "tensor<2x8x4xf32>) -> tensor<2x8x4xf32>\n"));
  std::vector<Operation *> matmuls = findAll("linalg.matmul");
  // Text order decides the indices: matmuls[0] is the product with a single column, matmuls[1] the
  // one with four columns.
  ASSERT_EQ(matmuls.size(), 2u);
  // The scalable row dimension is followed by a parallel dimension of size 1, which is accepted.
  // The same flags are refused below, where the column size is 4.
  expectPreconditions(matmuls[0], {{"scalable dim before a unit parallel dim",
                                    {8, 1, 16},
                                    {true, false, false},
                                    false,
                                    true}});
  // Without scalable flags a request needs one size per loop, each at least the loop's extent:
  // {16, 8, 32} covers {8, 4, 16}, {4, 4, 16} fails because 4 is less than 8, and {8, 4} is one
  // short. The remaining rows change only the flags, so the position and number of scalable
  // dimensions alone decide them.
  expectPreconditions(
      matmuls[1],
      {
          {"no sizes", {}, {}, false, true},
          {"sizes covering the loops", {8, 4, 16}, {}, false, true},
          {"larger sizes", {16, 8, 32}, {}, false, true},
          {"a size below its extent", {4, 4, 16}, {}, false, false},
          {"one size too few", {8, 4}, {}, false, false},
          {"scalable reduction",
           {8, 4, 16},
           {false, false, true},
           false,
           false},
          {"two adjacent scalable parallel dims",
           {8, 4, 16},
           {true, true, false},
           false,
           true},
          {"three scalable dims", {8, 4, 16}, {true, true, true}, false, false},
          {"scalable dim before a non-unit parallel dim",
           {8, 4, 16},
           {true, false, false},
           false,
           false},
          {"scalable innermost parallel dim",
           {8, 4, 16},
           {false, true, false},
           false,
           true},
      });
  // A scalable reduction is refused for the plain matmul above but accepted here, so the rule
  // depends on the kind of op and not just on the flags.
  expectPreconditions(find("linalg.batch_matmul"),
                      {{"scalable innermost reduction",
                        {2, 8, 4, 16},
                        {false, false, false, true},
                        false,
                        true}});
}

// Covers which convolutions pass the precondition: the ops differ in which extents are dynamic, in
// the number of spatial dimensions and in the element type. The static shapes follow from a window
// of 3 over 8 positions, 8 - 3 + 1 = 6.
TEST_F(VectorizationTest, ConvolutionRules) {
  ASSERT_TRUE(parseFunc(
      "%in: tensor<1x8x4xf32>, %f: tensor<3x4xf32>, %o: tensor<1x6x4xf32>, "
      "%din: tensor<1x8x?xf32>, %df: tensor<3x?xf32>, %do: "
      "tensor<1x6x?xf32>, %win: tensor<1x?x4xf32>, %wo: tensor<1x?x4xf32>, "
      "%pi: tensor<1x8x4xi32>, %pw: tensor<3xi32>, %po: tensor<1x6x4xi32>, "
      "%ci: tensor<1x8x8x4xf32>, %cf: tensor<3x3x4x2xf32>, %co: "
      "tensor<1x6x6x2xf32>",
      "tensor<1x8x4xf32>, tensor<3x4xf32>, tensor<1x6x4xf32>, "
      "tensor<1x8x?xf32>, tensor<3x?xf32>, tensor<1x6x?xf32>, "
      "tensor<1x?x4xf32>, tensor<1x?x4xf32>, tensor<1x8x4xi32>, "
      "tensor<3xi32>, tensor<1x6x4xi32>, tensor<1x8x8x4xf32>, "
      "tensor<3x3x4x2xf32>, tensor<1x6x6x2xf32>",
      "  %a = \"linalg.depthwise_conv_1d_nwc_wc\"(%din, %df, %do) "
      "{operandSegmentSizes = array<i32: 2, 1>} : (tensor<1x8x?xf32>, "
      "tensor<3x?xf32>, tensor<1x6x?xf32>) -> tensor<1x6x?xf32>\n"
      "  %b = \"linalg.pooling_nwc_max\"(%pi, %pw, %po) {operandSegmentSizes "
      "= array<i32: 2, 1>} : (tensor<1x8x4xi32>, tensor<3xi32>, "
      "tensor<1x6x4xi32>) -> tensor<1x6x4xi32>\n"
      "  %c = \"linalg.conv_2d_nhwc_hwcf\"(%ci, %cf, %co) "
      "{operandSegmentSizes = array<i32: 2, 1>} : (tensor<1x8x8x4xf32>, "
      "tensor<3x3x4x2xf32>, tensor<1x6x6x2xf32>) -> tensor<1x6x6x2xf32>\n"
      "  %d = \"linalg.depthwise_conv_1d_nwc_wc\"(%in, %f, %o) "
      "{operandSegmentSizes = array<i32: 2, 1>} : (tensor<1x8x4xf32>, "
      "tensor<3x4xf32>, tensor<1x6x4xf32>) -> tensor<1x6x4xf32>\n"
      "  %e = \"linalg.pooling_nwc_sum\"(%win, %f, %wo) {operandSegmentSizes "
      "= array<i32: 2, 1>} : (tensor<1x?x4xf32>, tensor<3x4xf32>, "
      "tensor<1x?x4xf32>) -> tensor<1x?x4xf32>\n"));
  // The function holds two depthwise convolutions. find returns the first, %a, whose channel count
  // is dynamic while its batch, width and window are static.
  Operation *dynamicChannel = find("linalg.depthwise_conv_1d_nwc_wc");
  // A dynamic channel count is tolerated as long as the channels keep their own dimension.
  // Flattening merges them with the width, and that product is not known here.
  expectPreconditions(
      dynamicChannel,
      {{"dynamic channel only", {}, {}, false, true},
       {"dynamic channel, flattened channels", {}, {}, true, false}});
  // The window operand of this pooling has rank 1, without a channel dimension, and the elements
  // are integers; neither may lead to a refusal.
  expectPreconditions(
      find("linalg.pooling_nwc_max"),
      {{"signed-max pooling, rank-1 window", {}, {}, false, true}});
  // Two spatial dimensions are one too many, even though all shapes are static.
  expectPreconditions(find("linalg.conv_2d_nhwc_hwcf"),
                      {{"two-dimensional convolution", {}, {}, false, false}});
  // Here the width is dynamic and not the channel count, so the exception made for the depthwise
  // op above does not apply.
  expectPreconditions(find("linalg.pooling_nwc_sum"),
                      {{"other dynamic convolution", {}, {}, false, false}});

  // A static one-dimensional depthwise convolution goes to the convolution
  // vectorizer; its output write replaces the op's result.
  Operation *staticConv = dynamicChannel->getNextNode();
  // Starts behind the dynamic convolution, since find would return that one again. The null test
  // ends the search at the end of the block, and the ASSERT below reports it.
  while (staticConv && staticConv->getName().getStringRef() !=
                           "linalg.depthwise_conv_1d_nwc_wc")
    staticConv = staticConv->getNextNode();
  ASSERT_TRUE(staticConv);
  EXPECT_TRUE(succeeded(vectorizeOpPrecondition(staticConv)));
  IRRewriter rewriter(context.get());
  // The rewriter was given no insertion point; vectorize builds its ops at the convolution.
  FailureOr<VectorizeResult> result = vectorize(rewriter, staticConv);
  ASSERT_TRUE(succeeded(result));
  ASSERT_EQ(result->replacements.size(), 1u);
  // The types must be equal for a caller to put the new value in place of the op's result.
  EXPECT_EQ(result->replacements[0].getType(),
            staticConv->getResult(0).getType());
  EXPECT_EQ(result->replacements[0].getDefiningOp()->getName().getStringRef(),
            "vector.transfer_write");
}

// Both insertions write a source of dynamic length, given by %n, into a tensor<8xf32>. A vector
// read of 8 elements may reach past the source, so a value for the missing elements is needed. %i
// inserts into a fill, which supplies %v; %j inserts into tensor.empty, which supplies nothing.
TEST_F(VectorizationTest, SliceInsertionPadValue) {
  ASSERT_TRUE(parseFunc(
      "%s: tensor<?xf32>, %v: f32, %n: index", "tensor<?xf32>, f32, index",
      "  %e = \"tensor.empty\"() : () -> tensor<8xf32>\n"
      "  %f = \"linalg.fill\"(%v, %e) {operandSegmentSizes = array<i32: 1, "
      "1>} : (f32, tensor<8xf32>) -> tensor<8xf32>\n"
      "  %i = \"tensor.insert_slice\"(%s, %f, %n) {static_offsets = "
      "array<i64: 0>, static_sizes = array<i64: -9223372036854775808>, "
      "static_strides = array<i64: 1>, operandSegmentSizes = array<i32: 1, "
      "1, 0, 1, 0>} : (tensor<?xf32>, tensor<8xf32>, index) -> "
      "tensor<8xf32>\n"
      "  %j = \"tensor.insert_slice\"(%s, %e, %n) {static_offsets = "
      "array<i64: 0>, static_sizes = array<i64: -9223372036854775808>, "
      "static_strides = array<i64: 1>, operandSegmentSizes = array<i32: 1, "
      "1, 0, 1, 0>} : (tensor<?xf32>, tensor<8xf32>, index) -> "
      "tensor<8xf32>\n"));
  Operation *intoFill = find("tensor.insert_slice");
  ASSERT_TRUE(intoFill);
  // The insertion into tensor.empty directly follows the one into the fill, so the neighbour is
  // taken instead of a second lookup.
  Operation *intoEmpty = intoFill->getNextNode();
  EXPECT_TRUE(succeeded(vectorizeOpPrecondition(intoFill)));
  EXPECT_TRUE(failed(vectorizeOpPrecondition(intoEmpty)));
  // Explicit sizes make the same op acceptable: the padding value is then no longer a condition.
  EXPECT_TRUE(succeeded(vectorizeOpPrecondition(intoEmpty, {8})));
  // The size is the one just accepted, so the refusal is due to the scalable flag alone.
  EXPECT_TRUE(failed(vectorizeOpPrecondition(intoEmpty, {8}, {true})));
}

TEST_F(VectorizationTest, PadPackUnpackRules) {
  // Builds the text of one pad op. The lambda is mutable because counter grows with each call,
  // which keeps names such as %p0, %i0 and %j0 unique within the function. The calls below are
  // operands of one long concatenation whose evaluation order is not fixed, so a number need not
  // match an op's place in the text; only uniqueness matters.
  auto pad = [counter = 0](const std::string &source, const std::string &result,
                           const std::string &low, const std::string &high,
                           const std::string &value) mutable {
    std::string id = std::to_string(counter++);
    // "index" pads with the row index: a value computed from the block
    // arguments, which is not a constant padding value.
    std::string yielded = value;
    std::string compute;
    // The computed value is defined inside the pad's region, from the row index %i, and passes
    // through i32 because the conversion to f32 takes an integer and not an index.
    if (value == "index") {
      yielded = "%fv" + id;
      compute = "    %iv" + id + " = \"arith.index_cast\"(%i" + id +
                ") : (index) -> i32\n    %fv" + id + " = \"arith.sitofp\"(%iv" +
                id + ") : (i32) -> f32\n";
    }
    // The source type is chosen by name: %z is the tensor with no rows, and any other source is
    // printed as tensor<1x8xf32>. low and high hold one amount per dimension, and the result
    // extent has to be low + source + high, for example 0 + 8 + 2 = 10 columns.
    return "  %p" + id + " = \"tensor.pad\"(" + source + ") ({\n  ^bb0(%i" +
           id + ": index, %j" + id + ": index):\n" + compute +
           "    \"tensor.yield\"(" + yielded +
           ") : (f32) -> ()\n  }) {static_low = array<i64: " + low +
           ">, static_high = array<i64: " + high +
           ">, operandSegmentSizes = array<i32: 1, 0, 0>} : (" +
           (source == "%z" ? "tensor<0x8xf32>" : "tensor<1x8xf32>") + ") -> " +
           result + "\n";
  };
  // The tile shapes have to multiply out. Packing 8 rows into tiles of 4 gives 2 outer rows,
  // 2x6x4, and unpacking 2x3 tiles of 4x2 gives 2 * 4 = 8 rows and 3 * 2 = 6 columns.
  ASSERT_TRUE(parseFunc(
      "%s: tensor<1x8xf32>, %z: tensor<0x8xf32>, %v: f32, %src: "
      "tensor<8x6xf32>, %dst: tensor<2x6x4xf32>, %u: tensor<2x3x4x2xf32>, "
      "%ud: tensor<8x6xf32>",
      "tensor<1x8xf32>, tensor<0x8xf32>, f32, tensor<8x6xf32>, "
      "tensor<2x6x4xf32>, tensor<2x3x4x2xf32>, tensor<8x6xf32>",
      "  %c = \"arith.constant\"() {value = 0.0 : f32} : () -> f32\n" +
          pad("%s", "tensor<2x8xf32>", "1, 0", "0, 0", "%c") +
          pad("%z", "tensor<1x8xf32>", "1, 0", "0, 0", "%c") +
          pad("%s", "tensor<1x10xf32>", "0, 0", "0, 2", "%c") +
          pad("%s", "tensor<1x10xf32>", "0, 0", "0, 2", "index") +
          "  %k = \"linalg.pack\"(%src, %dst, %v) {inner_dims_pos = "
          "array<i64: 0>, static_inner_tiles = array<i64: 4>, "
          "operandSegmentSizes = array<i32: 1, 1, 1, 0>} : "
          "(tensor<8x6xf32>, tensor<2x6x4xf32>, f32) -> tensor<2x6x4xf32>\n"
          "  %kc = \"linalg.pack\"(%src, %dst, %c) {inner_dims_pos = "
          "array<i64: 0>, static_inner_tiles = array<i64: 4>, "
          "operandSegmentSizes = array<i32: 1, 1, 1, 0>} : "
          "(tensor<8x6xf32>, tensor<2x6x4xf32>, f32) -> tensor<2x6x4xf32>\n"
          "  %un = \"linalg.unpack\"(%u, %ud) {inner_dims_pos = array<i64: "
          "0, 1>, static_inner_tiles = array<i64: 4, 2>, operandSegmentSizes "
          "= array<i32: 1, 1, 0>} : (tensor<2x3x4x2xf32>, tensor<8x6xf32>) "
          "-> tensor<8x6xf32>\n"));
  std::vector<Operation *> pads = findAll("tensor.pad");
  // findAll returns the pads in text order, which the indices 0 to 3 below depend on.
  ASSERT_EQ(pads.size(), 4u);
  // Padding one row in front makes 1 + 1 = 2 rows, so the source data no longer starts at row 0 of
  // the result.
  EXPECT_TRUE(failed(vectorizeOpPrecondition(pads[0])))
      << "low pad on an extent of 2";
  // The same low padding is accepted here because the source has no rows: 1 + 0 = 1, so the single
  // result row is all padding.
  EXPECT_TRUE(succeeded(vectorizeOpPrecondition(pads[1])))
      << "low pad on an extent of 1";
  EXPECT_TRUE(succeeded(vectorizeOpPrecondition(pads[2])))
      << "high pad, constant value";
  // The sizes equal the result shape and the pad itself was just accepted, so only the flag can
  // cause the refusal.
  EXPECT_TRUE(failed(vectorizeOpPrecondition(pads[2], {1, 10}, {false, true})))
      << "scalable flags on a pad";
  EXPECT_TRUE(failed(vectorizeOpPrecondition(pads[3])))
      << "padding value not a constant";

  std::vector<Operation *> packs = findAll("linalg.pack");
  // The two packs differ only in their padding value: %v, a block argument, in the first and the
  // constant %c in the second.
  ASSERT_EQ(packs.size(), 2u);
  EXPECT_TRUE(failed(vectorizeOpPrecondition(packs[0])))
      << "padding value is a block argument";
  EXPECT_TRUE(succeeded(vectorizeOpPrecondition(packs[1])));

  Operation *unpack = find("linalg.unpack");
  EXPECT_TRUE(succeeded(vectorizeOpPrecondition(unpack)));
  // Sizes for an unpack describe its packed source, here 2x3x4x2 with the outer dimensions before
  // the tiles. {8, 6} is the shape of the result and does not count.
  EXPECT_TRUE(failed(vectorizeOpPrecondition(unpack, {8, 6})))
      << "two sizes for a rank-4 source";
  EXPECT_TRUE(succeeded(vectorizeOpPrecondition(unpack, {2, 3, 4, 2})));
  // The flag is on the first outer dimension, which counts whole tiles, so a larger vector still
  // ends on a tile boundary.
  EXPECT_TRUE(succeeded(vectorizeOpPrecondition(unpack, {2, 3, 4, 2},
                                                {true, false, false, false})))
      << "scalable flags are accepted on the outer dims of an unpack";
  // The last size is the inner tile of 2, which is fixed by the op. Scaled by a vscale above 1,
  // the vector would be wider than the tile.
  EXPECT_TRUE(failed(vectorizeOpPrecondition(unpack, {2, 3, 4, 2},
                                             {false, false, false, true})))
      << "a scalable tile dim is only one tile at vscale 1";
  // Only the third size changes against the accepted request: 8 where the tile has 4 rows.
  EXPECT_TRUE(failed(vectorizeOpPrecondition(unpack, {2, 3, 8, 2})))
      << "a vector tile larger than the tile";

  // A pad that passes the precondition is vectorized into a write whose
  // result has the pad's type.
  IRRewriter rewriter(context.get());
  // Uses the pad with constant high padding, one of the two that passed above, and no sizes, so
  // the static result shape 1x10 has to be enough.
  FailureOr<VectorizeResult> result = vectorize(rewriter, pads[2]);
  ASSERT_TRUE(succeeded(result));
  ASSERT_EQ(result->replacements.size(), 1u);
  EXPECT_EQ(result->replacements[0].getType(), pads[2]->getResult(0).getType());
}

// Asks for vector sizes {8, 8} on 4x8 buffers. The first size is larger than its extent of 4, so
// half of the vector's rows lie outside the buffer and the accesses need a mask.
TEST_F(VectorizationTest, RestoresInsertionPointAndGivesNoBufferResults) {
  ASSERT_TRUE(parseFunc(
      "%a: memref<4x8xf32>, %c: memref<4x8xf32>",
      "memref<4x8xf32>, memref<4x8xf32>",
      "  \"linalg.generic\"(%a, %c) ({\n"
      "  ^bb0(%x: f32, %acc: f32):\n"
      "    %e = \"math.exp\"(%x) : (f32) -> f32\n"
      "    \"linalg.yield\"(%e) : (f32) -> ()\n"
      "  }) {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>, "
      "affine_map<(d0, d1) -> (d0, d1)>], iterator_types = "
      "[#linalg.iterator_type<parallel>, #linalg.iterator_type<parallel>], "
      "operandSegmentSizes = array<i32: 1, 1>} : (memref<4x8xf32>, "
      "memref<4x8xf32>) -> ()\n"));
  Operation *generic = find("linalg.generic");
  // The function's return follows the generic directly. It serves as the insertion point to be
  // restored and as the marker that the generic is still in its place.
  Operation *terminator = generic->getNextNode();
  IRRewriter rewriter(context.get());
  rewriter.setInsertionPoint(terminator);

  FailureOr<VectorizeResult> result = vectorize(rewriter, generic, {8, 8});
  ASSERT_TRUE(succeeded(result));
  // The op writes into %c and has no results, so success comes with an empty list. A caller has to
  // handle that by erasing the op instead of replacing it.
  EXPECT_TRUE(result->replacements.empty());
  EXPECT_EQ(rewriter.getInsertionBlock(), terminator->getBlock());
  EXPECT_EQ(&*rewriter.getInsertionPoint(), terminator);
  // The vector code sits before the op, which is left for the caller.
  EXPECT_EQ(generic->getNextNode(), terminator);
  // The last op built is the masked write, and the mask op that wraps it is what stands in the
  // block.
  EXPECT_EQ(generic->getPrevNode()->getName().getStringRef(), "vector.mask");
}

} // namespace
