//===- RecognizersTest.cpp - Accept/reject tables of op-kind tests --------===//
//
// Each case parses one structured op (a generic from maps, iterators and a
// body, or a named op) inside a function and asks a recognizer about it.
// Near-misses sit next to the accepted forms they resemble.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/InitAllDialects.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norv;
using namespace norv::linalg;

namespace {

/// A generic over `types` (inputs then the one init) with `maps` (one per
/// operand), iterators "p"/"r" per loop, and `body` (the block, starting
/// with its `^bb0(...)` line). The function also has an f32 argument `%s`
/// for values defined outside the op.
struct GenericSpec {
  // The last entry is the init, and the operand count is taken from this list. A spec with no
  // entries is not usable, because genericText calls back() on it.
  std::vector<std::string> types;
  // Indexed in step with `types`, so it needs at least as many entries. Each string is the text
  // inside `affine_map<...>`, and its result count has to match the rank of the operand type
  // beside it.
  std::vector<std::string> maps;
  // One character per loop dimension of the maps, in order. 'p' gives a parallel loop and every
  // other character gives a reduction loop.
  std::string iterators;
  // Has to end with the `linalg.yield` line, since genericText closes the region right after it.
  // The block argument types follow the element types in `types`.
  std::string body;
};

// Names the operands %x0, %x1 and so on, and declares them as arguments of a function @f after
// `%s`. The op therefore works on opaque values, with no defining ops around it. Three types give
// the operands `%x0, %x1, %x2` with segment sizes 2 and 1.
std::string genericText(const GenericSpec &spec) {
  std::string args = "%s: f32", operands, types, maps, iters;
  size_t n = spec.types.size();
  for (size_t i = 0; i < n; ++i) {
    std::string name = "%x" + std::to_string(i);
    args += ", " + name + ": " + spec.types[i];
    operands += (i ? ", " : "") + name;
    types += (i ? ", " : "") + spec.types[i];
    maps += (i ? ", " : "") + std::string("affine_map<") + spec.maps[i] + ">";
  }
  // Starts a new list element before every loop but the first, so "ppr" becomes two parallel
  // entries followed by one reduction entry.
  for (size_t i = 0; i < spec.iterators.size(); ++i)
    iters += std::string(i ? ", " : "") + "#linalg.iterator_type<" +
             (spec.iterators[i] == 'p' ? "parallel" : "reduction") + ">";
  const std::string &init = spec.types.back();
  // A prefix test: rfind with position 0 can only match at the start. A tensor init makes the op
  // return a value of that same type; with another init type the op is printed without a result.
  bool tensor = init.rfind("tensor", 0) == 0;
  // Everything is in the quoted generic syntax. The block arguments and `function_type` must list
  // the same types in the same order, which is why both begin with the f32 of `%s`.
  return "\"func.func\"() ({\n^bb0(" + args + "):\n  " +
         (tensor ? "%r = " : "") + "\"linalg.generic\"(" + operands + ") ({\n" +
         spec.body + "\n  }) {indexing_maps = [" + maps +
         "], iterator_types = [" + iters +
         "], operandSegmentSizes = array<i32: " + std::to_string(n - 1) +
         ", 1>} : (" + types + ") -> " + (tensor ? init : "()") +
         "\n  \"func.return\"() : () -> ()\n}) {function_type = (f32, " +
         types + ") -> (), sym_name = \"f\"} : () -> ()\n";
}

/// A named op `name` over `types` (inputs then the init), with `attrs`.
std::string namedText(const std::string &name,
                      const std::vector<std::string> &types,
                      const std::string &attrs = "") {
  // Seeding `args` with `%s` lets each later argument add its comma unconditionally, while
  // `operands` and `list` start empty and must skip the first comma.
  std::string args = "%s: f32", operands, list;
  for (size_t i = 0; i < types.size(); ++i) {
    std::string v = "%x" + std::to_string(i);
    args += ", " + v + ": " + types[i];
    operands += (i ? ", " : "") + v;
    list += (i ? ", " : "") + types[i];
  }
  // The result type is the type of the last operand, and `%r` is always printed, so the init has
  // to be a tensor here. No region, maps or iterators are written; the recognizers see what the op
  // kind itself provides.
  return "\"func.func\"() ({\n^bb0(" + args + "):\n  %r = \"linalg." + name +
         "\"(" + operands + ") " + attrs + " : (" + list + ") -> " +
         types.back() +
         "\n  \"func.return\"() : () -> ()\n}) {function_type = (f32, " + list +
         ") -> (), sym_name = \"f\"} : () -> ()\n";
}

// Fixture that turns op text into ops. A test builds a GenericSpec or a named-op string, parse()
// stores the resulting module in `modules`, and the returned op handle stays usable until the
// fixture is destroyed.
class RecognizersTest : public ::testing::Test {
protected:
  // The registry has to be filled before it is appended, and the dialects loaded before the first
  // parse, because the snippets use func, arith, math and linalg ops.
  RecognizersTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context.appendDialectRegistry(registry);
    context.loadAllAvailableDialects();
  }

  /// Parses `text` and returns its structured op, kept alive for the rest of
  /// the test (a test compares ops of several parsed snippets).
  LinalgOp parse(const std::string &text) {
    // The module is stored before it is checked. The returned op is only a handle into it, so
    // dropping the module would leave the handle dangling. `module` refers to a vector element and
    // is valid only until the next push_back.
    modules.push_back(parseSourceString(text, &context));
    OwningOpRef<ModuleOp> &module = modules.back();
    // ADD_FAILURE does not stop the test, so a null op is returned and callers check it with
    // ASSERT_TRUE before use.
    if (!module) {
      ADD_FAILURE() << "parse failed:\n" << text;
      return LinalgOp();
    }
    LinalgOp found;
    // The callback returns nothing and so cannot stop the walk; the `!found` test is what keeps
    // the first structed op and ignores later ones.
    module->getOperation()->walk([&](Operation *op) {
      if (!found && isa<LinalgOp>(op))
        found = cast<LinalgOp>(op);
    });
    EXPECT_TRUE(found) << text;
    return found;
  }
  // For specs printed by genericText, whose structed op is a `linalg.generic`. The null check
  // comes first because cast requires a non-null op.
  GenericOp parseGeneric(const GenericSpec &spec) {
    LinalgOp op = parse(genericText(spec));
    return op ? cast<GenericOp>(op.getOperation()) : GenericOp();
  }

  // Declared before `modules` because members are destroyed in reverse order: the modules must go
  // before the context that owns their types and attributes.
  NorvContext context;
  std::vector<OwningOpRef<ModuleOp>> modules;
};

// Fixed to f32, so it goes with the default element types of matmulLike. `%c` is the accumulator,
// taken from the init.
const char *kMatmulBody = R"(^bb0(%a: f32, %b: f32, %c: f32):
    %m = "arith.mulf"(%a, %b) : (f32, f32) -> f32
    %d = "arith.addf"(%c, %m) : (f32, f32) -> f32
    "linalg.yield"(%d) : (f32) -> ())";

// Loops are d0 = 4, d1 = 16 and d2 = 8. d2 indexes both inputs but not the init, which makes it
// the reduction. `elem` and `acc` are separate so that inputs can be narrower than the
// accumulator, as with f16 inputs and an f32 sum.
GenericSpec matmulLike(std::string body, std::string elem = "f32",
                       std::string acc = "f32") {
  return {{"tensor<4x8x" + elem + ">", "tensor<8x16x" + elem + ">",
           "tensor<4x16x" + acc + ">"},
          {"(d0, d1, d2) -> (d0, d2)", "(d0, d1, d2) -> (d2, d1)",
           "(d0, d1, d2) -> (d0, d1)"},
          "ppr",
          std::move(body)};
}

// Most rows keep the maps and iterators of matmulLike and vary only the body, so a wrong answer
// points at the body matching. Operand order may vary, but the accumulator and both inputs have to
// be read. The and/or pair counts on i1 but not on i32.
TEST_F(RecognizersTest, ContractionBodies) {
  struct Case {
    const char *what;
    GenericSpec spec;
    bool accepted;
  };
  std::vector<Case> cases = {
      {"mulf/addf", matmulLike(kMatmulBody), true},
      {"accumulator second", matmulLike(R"(^bb0(%a: f32, %b: f32, %c: f32):
    %m = "arith.mulf"(%b, %a) : (f32, f32) -> f32
    %d = "arith.addf"(%m, %c) : (f32, f32) -> f32
    "linalg.yield"(%d) : (f32) -> ())"),
       true},
      {"extended inputs",
       matmulLike(R"(^bb0(%a: f16, %b: f16, %c: f32):
    %ea = "arith.extf"(%a) : (f16) -> f32
    %eb = "arith.extf"(%b) : (f16) -> f32
    %m = "arith.mulf"(%ea, %eb) : (f32, f32) -> f32
    %d = "arith.addf"(%c, %m) : (f32, f32) -> f32
    "linalg.yield"(%d) : (f32) -> ())",
                  "f16"),
       true},
      {"muli/addi",
       matmulLike(R"(^bb0(%a: i32, %b: i32, %c: i32):
    %m = "arith.muli"(%a, %b) : (i32, i32) -> i32
    %d = "arith.addi"(%c, %m) : (i32, i32) -> i32
    "linalg.yield"(%d) : (i32) -> ())",
                  "i32", "i32"),
       true},
      {"andi/ori on i1",
       matmulLike(R"(^bb0(%a: i1, %b: i1, %c: i1):
    %m = "arith.andi"(%a, %b) : (i1, i1) -> i1
    %d = "arith.ori"(%c, %m) : (i1, i1) -> i1
    "linalg.yield"(%d) : (i1) -> ())",
                  "i1", "i1"),
       true},
      {"andi/ori on i32",
       matmulLike(R"(^bb0(%a: i32, %b: i32, %c: i32):
    %m = "arith.andi"(%a, %b) : (i32, i32) -> i32
    %d = "arith.ori"(%c, %m) : (i32, i32) -> i32
    "linalg.yield"(%d) : (i32) -> ())",
                  "i32", "i32"),
       false},
      {"add then mul", matmulLike(R"(^bb0(%a: f32, %b: f32, %c: f32):
    %m = "arith.addf"(%a, %b) : (f32, f32) -> f32
    %d = "arith.mulf"(%c, %m) : (f32, f32) -> f32
    "linalg.yield"(%d) : (f32) -> ())"),
       false},
      {"squares one input", matmulLike(R"(^bb0(%a: f32, %b: f32, %c: f32):
    %m = "arith.mulf"(%a, %a) : (f32, f32) -> f32
    %d = "arith.addf"(%c, %m) : (f32, f32) -> f32
    "linalg.yield"(%d) : (f32) -> ())"),
       false},
      {"extra op", matmulLike(R"(^bb0(%a: f32, %b: f32, %c: f32):
    %m = "arith.mulf"(%a, %b) : (f32, f32) -> f32
    %n = "arith.negf"(%m) : (f32) -> f32
    %d = "arith.addf"(%c, %n) : (f32, f32) -> f32
    "linalg.yield"(%d) : (f32) -> ())"),
       false},
      {"accumulator not read", matmulLike(R"(^bb0(%a: f32, %b: f32, %c: f32):
    %m = "arith.mulf"(%a, %b) : (f32, f32) -> f32
    %d = "arith.addf"(%a, %m) : (f32, f32) -> f32
    "linalg.yield"(%d) : (f32) -> ())"),
       false},
  };
  // Right body, wrong maps: no reduction loop, or a non-projected access.
  GenericSpec noReduction = matmulLike(kMatmulBody);
  // Types, maps and iterators change together to keep the op well formed with two loops. The body
  // is the one accepted in the first row, so the missing reduction alone causes the refusal.
  noReduction.types = {"tensor<4x16xf32>", "tensor<4x16xf32>",
                       "tensor<4x16xf32>"};
  noReduction.maps = {"(d0, d1) -> (d0, d1)", "(d0, d1) -> (d0, d1)",
                      "(d0, d1) -> (d0, d1)"};
  noReduction.iterators = "pp";
  cases.push_back({"elementwise multiply-add", noReduction, false});
  GenericSpec window = matmulLike(kMatmulBody);
  window.types = {"tensor<4x23xf32>", "tensor<8x16xf32>", "tensor<4x16xf32>"};
  // With d1 below 16 and d2 below 8, the largest index is 15 + 7 = 22, hence the 23 in the input
  // type. Every other map is still a projected permutation.
  window.maps[0] = "(d0, d1, d2) -> (d0, d1 + d2)";
  cases.push_back({"non-projected input map", window, false});

  for (const Case &c : cases) {
    GenericOp op = parseGeneric(c.spec);
    // Stops the whole test, since the recognizers below need a real op. The label tells which row
    // failed.
    ASSERT_TRUE(op) << c.what;
    EXPECT_EQ(isaContractionOpInterface(op), c.accepted) << c.what;
  }
}

// The body has the accepted multiply-then-add form, so the outcome depends only on the predicate
// passed in, which judges a pair of ops.
TEST_F(RecognizersTest, ContractionBodyReportsWhy) {
  GenericOp op = parseGeneric(matmulLike(R"(^bb0(%a: f32, %b: f32, %c: f32):
    %m = "arith.mulf"(%a, %b) : (f32, f32) -> f32
    %d = "arith.addf"(%c, %m) : (f32, f32) -> f32
    "linalg.yield"(%d) : (f32) -> ())"));
  ASSERT_TRUE(op);
  std::string why;
  wexo::raw_string_ostream os(why);
  // Refuses every pair, which forces the failure path that writes a reason to the stream.
  auto never = [](Operation *, Operation *) { return false; };
  auto always = [](Operation *, Operation *) { return true; };
  Block &body = op->getRegion(0).front();
  EXPECT_FALSE(linalg::detail::isContractionBody(body, never, os));
  EXPECT_NE(os.str().find("unsupported pair"), std::string::npos);
  // The stream argument is optional. The same body now passes, which shows that the earlier
  // refusal came from the predicate and not from the body's structure.
  EXPECT_TRUE(linalg::detail::isContractionBody(body, always));
}

// The expected lists follow from which operands each loop indexes, not from the op's name, and
// they hold loop positions in ascending order.
TEST_F(RecognizersTest, InferContractionDimsOnNamedOps) {
  struct Case {
    std::string name;
    std::vector<std::string> types;
    // batch loops index both inputs and the init, m loops the first input and the init, n loops
    // the second input and the init, and k loops both inputs but not the init.
    std::vector<unsigned> batch, m, n, k;
  };
  // For mmt4d the loop sizes are 2, 6, 3, 4, 7, 5. Loops 0 and 3 (2 and 4) are in the first input
  // and the init, so they are m; 1 and 4 (6 and 7) are n; 2 and 5 (3 and 5) are k. In
  // batch_reduce_matmul the leading loop is missing from the init, so it joins k instead of batch.
  // matvec has no loop shared by just the second input and the init, so n is empty.
  std::vector<Case> cases = {
      {"matmul",
       {"tensor<4x8xf32>", "tensor<8x16xf32>", "tensor<4x16xf32>"},
       {},
       {0},
       {1},
       {2}},
      {"batch_matmul",
       {"tensor<2x4x8xf32>", "tensor<2x8x16xf32>", "tensor<2x4x16xf32>"},
       {0},
       {1},
       {2},
       {3}},
      {"matvec",
       {"tensor<4x8xf32>", "tensor<8xf32>", "tensor<4xf32>"},
       {},
       {0},
       {},
       {1}},
      {"mmt4d",
       {"tensor<2x3x4x5xf32>", "tensor<6x3x7x5xf32>", "tensor<2x6x4x7xf32>"},
       {},
       {0, 3},
       {1, 4},
       {2, 5}},
      {"batch_reduce_matmul",
       {"tensor<2x4x8xf32>", "tensor<2x8x16xf32>", "tensor<4x16xf32>"},
       {},
       {1},
       {2},
       {0, 3}},
  };
  for (const Case &c : cases) {
    LinalgOp op = parse(namedText(c.name, c.types));
    ASSERT_TRUE(op) << c.name;
    FailureOr<ContractionDimensions> dims = inferContractionDims(op);
    // A fatal check, because `dims` may only be dereferenced when inference succeeded.
    ASSERT_TRUE(succeeded(dims)) << c.name;
    auto list = [](ArrayRef<unsigned> l) {
      return std::vector<unsigned>(l.begin(), l.end());
    };
    EXPECT_EQ(list(dims->batch), c.batch) << c.name;
    EXPECT_EQ(list(dims->m), c.m) << c.name;
    EXPECT_EQ(list(dims->n), c.n) << c.name;
    EXPECT_EQ(list(dims->k), c.k) << c.name;
    EXPECT_TRUE(isaContractionOpInterface(op)) << c.name;
  }
}

// Covers three departures from the usual loop layout: reordered loops, an iterator kind that
// contradicts the maps, and a loop with no role.
TEST_F(RecognizersTest, InferContractionDimsOnGenerics) {
  // Loops (k, n, m): lists come out sorted by loop position, not by role.
  GenericSpec permuted = matmulLike(kMatmulBody);
  // The operand types stay as they were: d2 = 4, d0 = 8 and d1 = 16 still give 4x8, 8x16 and 4x16.
  permuted.maps = {"(d0, d1, d2) -> (d2, d0)", "(d0, d1, d2) -> (d0, d1)",
                   "(d0, d1, d2) -> (d2, d1)"};
  // The iterator string is reordered along with the maps, since the reduction loop is now d0.
  permuted.iterators = "rpp";
  GenericOp op = parseGeneric(permuted);
  ASSERT_TRUE(op);
  FailureOr<ContractionDimensions> dims = inferContractionDims(op);
  ASSERT_TRUE(succeeded(dims));
  EXPECT_EQ(dims->m.size(), 1u);
  EXPECT_EQ(dims->m[0], 2u);
  EXPECT_EQ(dims->n[0], 1u);
  EXPECT_EQ(dims->k[0], 0u);

  // A k loop marked parallel is refused by the op form, not by maps alone.
  GenericSpec wrongIter = matmulLike(kMatmulBody);
  // Only the iterator kind changes. By the maps, d2 still indexes both inputs and not the init, so
  // the overload that takes just the maps classifies it as k.
  wrongIter.iterators = "ppp";
  GenericOp bad = parseGeneric(wrongIter);
  ASSERT_TRUE(bad);
  EXPECT_TRUE(failed(inferContractionDims(LinalgOp(bad))));
  EXPECT_TRUE(succeeded(inferContractionDims(bad.getIndexingMapsArray())));

  // A loop that only the first input uses fits no role.
  GenericSpec lhsOnly = matmulLike(kMatmulBody);
  // The added loop d3 has size 3 and appears only in the first input. It is marked as a reduction,
  // so its iterator kind is not what makes inference fail.
  lhsOnly.types = {"tensor<4x8x3xf32>", "tensor<8x16xf32>", "tensor<4x16xf32>"};
  lhsOnly.maps = {"(d0, d1, d2, d3) -> (d0, d2, d3)",
                  "(d0, d1, d2, d3) -> (d2, d1)",
                  "(d0, d1, d2, d3) -> (d0, d1)"};
  lhsOnly.iterators = "pprr";
  GenericOp unclassified = parseGeneric(lhsOnly);
  ASSERT_TRUE(unclassified);
  EXPECT_TRUE(failed(inferContractionDims(LinalgOp(unclassified))));
  EXPECT_FALSE(isaContractionOpInterface(unclassified));
}

// The same multiply-accumulate text as kMatmulBody. What separates a convolution from a
// contraction in these tests is the input map, not the body.
const char *kConvBody = R"(^bb0(%a: f32, %b: f32, %c: f32):
    %m = "arith.mulf"(%a, %b) : (f32, f32) -> f32
    %d = "arith.addf"(%c, %m) : (f32, f32) -> f32
    "linalg.yield"(%d) : (f32) -> ())";

// d0 runs over the 4 outputs and d1 over the 3 window positions. The 16-element image is large
// enough for every index used: `d0 * 3 + d1 * 2` reaches 3 * 3 + 2 * 2 = 13.
GenericSpec conv1D(std::string imageMap, std::string body = kConvBody) {
  return {{"tensor<16xf32>", "tensor<3xf32>", "tensor<4xf32>"},
          {"(d0, d1) -> (" + imageMap + ")", "(d0, d1) -> (d1)",
           "(d0, d1) -> (d0)"},
          "pr",
          std::move(body)};
}

// Accepted rows vary the coefficients, the term order and the body. Refused rows break one thing
// each: the pooling body combines the window operand, the body nests an add inside a multiply, or
// the image index is not a sum of two different loops.
TEST_F(RecognizersTest, ConvolutionGenerics) {
  struct Case {
    const char *what;
    GenericSpec spec;
    bool accepted;
    // Rows that leave these out expect a unit stride and dilation. Refused rows never have them
    // checked.
    int64_t stride = 1, dilation = 1;
  };
  std::vector<Case> cases = {
      {"unit window", conv1D("d0 + d1"), true},
      {"strided and dilated", conv1D("d0 * 3 + d1 * 2"), true, 3, 2},
      {"filter term first", conv1D("d1 * 2 + d0"), true, 1, 2},
      {"max pooling", conv1D("d0 + d1", R"(^bb0(%a: f32, %b: f32, %c: f32):
    %d = "arith.maximumf"(%c, %a) : (f32, f32) -> f32
    "linalg.yield"(%d) : (f32) -> ())"),
       true},
      {"pooling reads the window operand",
       conv1D("d0 + d1", R"(^bb0(%a: f32, %b: f32, %c: f32):
    %d = "arith.maximumf"(%c, %b) : (f32, f32) -> f32
    "linalg.yield"(%d) : (f32) -> ())"),
       false},
      {"or of ands", conv1D("d0 + d1", R"(^bb0(%a: f32, %b: f32, %c: f32):
    %m = "arith.addf"(%a, %b) : (f32, f32) -> f32
    %d = "arith.mulf"(%c, %m) : (f32, f32) -> f32
    "linalg.yield"(%d) : (f32) -> ())"),
       false},
      {"same loop twice", conv1D("d0 + d0"), false},
      {"constant offset", conv1D("d0 + d1 + 1"), false},
  };
  for (const Case &c : cases) {
    GenericOp op = parseGeneric(c.spec);
    ASSERT_TRUE(op) << c.what;
    EXPECT_EQ(isaConvolutionOpInterface(op), c.accepted) << c.what;
    // Dimension inference is only checked for accepted ops.
    if (!c.accepted)
      continue;
    FailureOr<ConvolutionDimensions> dims = inferConvolutionDims(op);
    ASSERT_TRUE(succeeded(dims)) << c.what;
    // The size is checked fatally before the lists are indexed below.
    ASSERT_EQ(dims->outputImage.size(), 1u);
    EXPECT_EQ(dims->outputImage[0], 0u);
    EXPECT_EQ(dims->filterLoop[0], 1u);
    // The stride is the coefficient of the output loop and the dilation that of the filter loop,
    // whatever order the terms are written in: `d1 * 2 + d0` gives stride 1 and dilation 2.
    EXPECT_EQ(dims->strides[0], c.stride) << c.what;
    EXPECT_EQ(dims->dilations[0], c.dilation) << c.what;
  }
}

TEST_F(RecognizersTest, ConvolutionDimsOfNamedOps) {
  // The output sizes follow from the strides: (9 - 3) / 2 + 1 = 4 rows and (9 - 3) / 1 + 1 = 7
  // columns. Unequal strides make a swap of the two spatial dimensions visible.
  LinalgOp conv = parse(namedText(
      "conv_2d_nhwc_hwcf",
      {"tensor<1x9x9x3xf32>", "tensor<3x3x3x8xf32>", "tensor<1x4x7x8xf32>"},
      "{strides = dense<[2, 1]> : tensor<2xi64>, dilations = dense<1> : "
      "tensor<2xi64>}"));
  ASSERT_TRUE(conv);
  EXPECT_TRUE(isaConvolutionOpInterface(conv));
  EXPECT_FALSE(isaContractionOpInterface(conv));
  FailureOr<ConvolutionDimensions> dims = inferConvolutionDims(conv);
  ASSERT_TRUE(succeeded(dims));
  // Takes each kind of list by `auto` and copies it to int64_t, so that loop positions and strides
  // can be compared with the same vector type.
  auto list = [](auto l) { return std::vector<int64_t>(l.begin(), l.end()); };
  EXPECT_EQ(list(dims->batch), (std::vector<int64_t>{0}));
  EXPECT_EQ(list(dims->outputImage), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(list(dims->outputChannel), (std::vector<int64_t>{3}));
  EXPECT_EQ(list(dims->filterLoop), (std::vector<int64_t>{4, 5}));
  EXPECT_EQ(list(dims->inputChannel), (std::vector<int64_t>{6}));
  // Input and output channels are separate loops here, so no channel loop is common to image,
  // filter and output.
  EXPECT_TRUE(dims->depth.empty());
  EXPECT_EQ(list(dims->strides), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(list(dims->dilations), (std::vector<int64_t>{1, 1}));

  // The channel dimension of size 3 is shared by image, filter and output. Loop 3 is therefore
  // reported as depth, and no output channel remains. Without attributes the window moves by one:
  // 6 - 3 + 1 = 4.
  LinalgOp depthwise = parse(namedText(
      "depthwise_conv_2d_nhwc_hwc",
      {"tensor<1x6x6x3xf32>", "tensor<3x3x3xf32>", "tensor<1x4x4x3xf32>"}));
  ASSERT_TRUE(depthwise);
  dims = inferConvolutionDims(depthwise);
  ASSERT_TRUE(succeeded(dims));
  EXPECT_EQ(list(dims->depth), (std::vector<int64_t>{3}));
  EXPECT_TRUE(dims->outputChannel.empty());

  // The 3x3 operand gives the window its shape; it has no channel dimension, unlike the filters
  // above.
  LinalgOp pool = parse(
      namedText("pooling_nhwc_max", {"tensor<1x6x6x3xf32>", "tensor<3x3xf32>",
                                     "tensor<1x4x4x3xf32>"}));
  ASSERT_TRUE(pool);
  EXPECT_TRUE(isaConvolutionOpInterface(pool));

  // A matmul has no window: refused unless empty convolved dims are allowed.
  LinalgOp matmul = parse(namedText(
      "matmul", {"tensor<4x8xf32>", "tensor<8x16xf32>", "tensor<4x16xf32>"}));
  ASSERT_TRUE(matmul);
  EXPECT_FALSE(isaConvolutionOpInterface(matmul));
  EXPECT_TRUE(isaConvolutionOpInterface(matmul, true));
  // Each matmul map picks plain loops, while the image map of the convolution adds an output loop
  // and a filter loop, which no projected permutation can do.
  EXPECT_TRUE(allIndexingsAreProjectedPermutation(matmul));
  EXPECT_FALSE(allIndexingsAreProjectedPermutation(conv));
}

// Fits ops with exactly one input, because the block has one argument for it and one for the init.
const char *kYieldInput = R"(^bb0(%a: f32, %c: f32):
    "linalg.yield"(%a) : (f32) -> ())";

// Each spec is asked all four questions, so a form accepted by one recognizer is also shown to be
// refused by the others.
TEST_F(RecognizersTest, DataMovement) {
  GenericSpec copy{{"tensor<4x8xf32>", "tensor<4x8xf32>"},
                   {"(d0, d1) -> (d0, d1)", "(d0, d1) -> (d0, d1)"},
                   "pp",
                   kYieldInput};
  GenericSpec transpose = copy;
  // The init keeps the identity map over 4x8, so reading the input as (d1, d0) needs an 8x4 type.
  transpose.types = {"tensor<8x4xf32>", "tensor<4x8xf32>"};
  transpose.maps[0] = "(d0, d1) -> (d1, d0)";
  // The input lacks d1, so init dimension 1 is the one being added, which is the expected result
  // {1}.
  GenericSpec broadcast{
      {"tensor<4x5xf32>", "tensor<4x8x5xf32>"},
      {"(d0, d1, d2) -> (d0, d2)", "(d0, d1, d2) -> (d0, d1, d2)"},
      "ppp",
      kYieldInput};
  GenericSpec transposedBroadcast = broadcast;
  // Combines a missing loop with a swapped order. It is neither a pure transpose nor a pure
  // broadcast, and both recognizers refuse it.
  transposedBroadcast.types[0] = "tensor<5x4xf32>";
  transposedBroadcast.maps[0] = "(d0, d1, d2) -> (d2, d0)";
  // The maps are those of a copy, so the yielded value alone has to cause the refusal.
  GenericSpec yieldsInit = copy;
  yieldsInit.body = R"(^bb0(%a: f32, %c: f32):
    "linalg.yield"(%c) : (f32) -> ())";

  struct Case {
    const char *what;
    GenericSpec spec;
    bool copy;
    // nullopt means that the recognizer must refuse the op; a value is the exact permutation or
    // list of added dimensions it must return.
    std::optional<std::vector<int64_t>> transpose, broadcast;
  };
  std::vector<Case> cases = {
      {"copy", copy, true, std::nullopt, std::nullopt},
      {"transpose", transpose, false, std::vector<int64_t>{1, 0}, std::nullopt},
      {"broadcast", broadcast, false, std::nullopt, std::vector<int64_t>{1}},
      {"transposed broadcast", transposedBroadcast, false, std::nullopt,
       std::nullopt},
      {"yields the init", yieldsInit, false, std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    GenericOp op = parseGeneric(c.spec);
    ASSERT_TRUE(op) << c.what;
    EXPECT_EQ(isaCopyOpInterface(op), c.copy) << c.what;
    // Keeps an absent result absent, so one comparison covers both whether the op matched and what
    // it returned.
    auto asStd = [](const std::optional<SmallVector<int64_t>> &v)
        -> std::optional<std::vector<int64_t>> {
      if (!v)
        return std::nullopt;
      return std::vector<int64_t>(v->begin(), v->end());
    };
    EXPECT_EQ(asStd(isaTransposeOpInterface(op)), c.transpose) << c.what;
    EXPECT_EQ(asStd(isaBroadcastOpInterface(op)), c.broadcast) << c.what;
    EXPECT_FALSE(isaFillOpInterface(op).has_value()) << c.what;
  }
}

// Uses three dimensions because a two-dimensional swap is its own inverse. Here the inverse would
// be {1, 2, 0}, so a result in the wrong direction shows up.
TEST_F(RecognizersTest, TransposePermutationWithPermutedInit) {
  // init dim i holds input dim p[i]: init (d2, d0, d1), input (d0, d1, d2).
  GenericOp op = parseGeneric(
      {{"tensor<2x3x4xf32>", "tensor<4x2x3xf32>"},
       {"(d0, d1, d2) -> (d0, d1, d2)", "(d0, d1, d2) -> (d2, d0, d1)"},
       "ppp",
       kYieldInput});
  ASSERT_TRUE(op);
  std::optional<SmallVector<int64_t>> perm = isaTransposeOpInterface(op);
  ASSERT_TRUE(perm.has_value());
  // Init dimension 0 is indexed by d2, which is input dimension 2; dimension 1 by d0, input
  // dimension 0; dimension 2 by d1, input dimension 1.
  EXPECT_EQ(std::vector<int64_t>(perm->begin(), perm->end()),
            (std::vector<int64_t>{2, 0, 1}));
}

TEST_F(RecognizersTest, FillForms) {
  // The empty map result list fits the rank-0 f32 operand: every iteration reads the same scalar.
  GenericOp scalarInput =
      parseGeneric({{"f32", "tensor<4x8xf32>"},
                    {"(d0, d1) -> ()", "(d0, d1) -> (d0, d1)"},
                    "pp",
                    kYieldInput});
  ASSERT_TRUE(scalarInput);
  std::optional<Value> value = isaFillOpInterface(scalarInput);
  ASSERT_TRUE(value.has_value());
  // The fill value is the operand of the op, not the block argument that the body yields, so it
  // can be used outside the region.
  EXPECT_EQ(*value, scalarInput->getOperand(0));
  EXPECT_FALSE(isaCopyOpInterface(scalarInput));

  // No inputs at all, giving segment sizes 0 and 1. The body yields the function argument `%s`
  // directly.
  GenericOp outside = parseGeneric({{"tensor<4x8xf32>"},
                                    {"(d0, d1) -> (d0, d1)"},
                                    "pp",
                                    R"(^bb0(%c: f32):
    "linalg.yield"(%s) : (f32) -> ())"});
  ASSERT_TRUE(outside);
  value = isaFillOpInterface(outside);
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(isa<BlockArgument>(*value));

  // The constant is defined inside the region and is not visible outside the op, so this form is
  // not reported as a fill.
  GenericOp insideConstant = parseGeneric({{"tensor<4x8xf32>"},
                                           {"(d0, d1) -> (d0, d1)"},
                                           "pp",
                                           R"(^bb0(%c: f32):
    %k = "arith.constant"() {value = 1.0 : f32} : () -> f32
    "linalg.yield"(%k) : (f32) -> ())"});
  ASSERT_TRUE(insideConstant);
  EXPECT_FALSE(isaFillOpInterface(insideConstant).has_value());
}

// `bodyOp` has to define an f32 `%y` and may read `%a`, `%c` and `%s`. The square 4x4 shape lets a
// transposed `inMap` fit without changing the types.
GenericSpec unary(std::string bodyOp,
                  std::string inMap = "(d0, d1) -> (d0, d1)",
                  std::string iterators = "pp") {
  return {{"tensor<4x4xf32>", "tensor<4x4xf32>"},
          {std::move(inMap), "(d0, d1) -> (d0, d1)"},
          std::move(iterators),
          "^bb0(%a: f32, %c: f32):\n    " + bodyOp +
              "\n    \"linalg.yield\"(%y) : (f32) -> ()"};
}

// As in unary(), `bodyOp` defines `%y`, here of element type `type`. The second input has rank 1,
// so its map needs a single result.
GenericSpec binary(std::string bodyOp, std::string type = "f32",
                   std::string map1 = "(d0, d1) -> (d0, d1)") {
  std::string t = "tensor<4x4x" + type + ">";
  return {{t, "tensor<4x" + type + ">", t},
          {"(d0, d1) -> (d0, d1)", std::move(map1), "(d0, d1) -> (d0, d1)"},
          "pp",
          "^bb0(%a: " + type + ", %b: " + type + ", %c: " + type + "):\n    " +
              bodyOp + "\n    \"linalg.yield\"(%y) : (" + type + ") -> ()"};
}

// Unary refers to the inputs of the generic, not to the operand count of the body op: `mulf(%a,
// %a)` and a division of `%s` by `%a` both pass. The init must not be read, and the input must be.
TEST_F(RecognizersTest, ElementwiseUnary) {
  struct Case {
    const char *what;
    GenericSpec spec;
    bool accepted;
  };
  std::vector<Case> cases = {
      {"exp", unary(R"(%y = "math.exp"(%a) : (f32) -> f32)"), true},
      {"transposed input",
       unary(R"(%y = "math.exp"(%a) : (f32) -> f32)", "(d0, d1) -> (d1, d0)"),
       true},
      {"square", unary(R"(%y = "arith.mulf"(%a, %a) : (f32, f32) -> f32)"),
       true},
      {"outside scalar",
       unary(R"(%y = "arith.divf"(%s, %a) : (f32, f32) -> f32)"), true},
      {"reads the init",
       unary(R"(%y = "arith.addf"(%a, %c) : (f32, f32) -> f32)"), false},
      {"ignores the input",
       unary(R"(%y = "arith.addf"(%s, %s) : (f32, f32) -> f32)"), false},
      {"reduction loop",
       unary(R"(%y = "math.exp"(%a) : (f32) -> f32)", "(d0, d1) -> (d0, d1)",
             "pr"),
       false},
  };
  // Two body ops are not a single elementwise op.
  GenericSpec twoOps = unary(R"(%t = "math.exp"(%a) : (f32) -> f32
    %y = "math.exp"(%t) : (f32) -> f32)");
  // The text passed as the body op holds two lines, with `%t` feeding `%y`.
  cases.push_back({"two ops", twoOps, false});
  for (const Case &c : cases) {
    GenericOp op = parseGeneric(c.spec);
    ASSERT_TRUE(op) << c.what;
    EXPECT_EQ(isaElemwiseSingleUnaryOpInterface(op), c.accepted) << c.what;
    // These ops have one input, so even an accepted row must not pass as binary.
    EXPECT_FALSE(isaElemwiseSingleBinaryOpInterface(op)) << c.what;
  }
}

// Both inputs have to be read, in either order. Reading one of them twice, or pairing it with the
// init or with `%s`, is refused.
TEST_F(RecognizersTest, ElementwiseBinary) {
  struct Case {
    const char *what;
    GenericSpec spec;
    bool accepted;
  };
  std::vector<Case> cases = {
      {"addf", binary(R"(%y = "arith.addf"(%a, %b) : (f32, f32) -> f32)"),
       true},
      {"swapped", binary(R"(%y = "arith.subf"(%b, %a) : (f32, f32) -> f32)"),
       true},
      {"ori on i32",
       binary(R"(%y = "arith.ori"(%a, %b) : (i32, i32) -> i32)", "i32"), true},
      {"one input twice",
       binary(R"(%y = "arith.addf"(%a, %a) : (f32, f32) -> f32)"), false},
      {"reads the init",
       binary(R"(%y = "arith.addf"(%a, %c) : (f32, f32) -> f32)"), false},
      {"outside scalar",
       binary(R"(%y = "arith.addf"(%a, %s) : (f32, f32) -> f32)"), false},
  };
  for (const Case &c : cases) {
    // A copy, because `c` is const. The map is replaced before parsing so that it fits the rank-1
    // operand.
    GenericSpec spec = c.spec;
    // The second input is broadcast along d1 (a 4-element vector).
    spec.maps[1] = "(d0, d1) -> (d0)";
    GenericOp op = parseGeneric(spec);
    ASSERT_TRUE(op) << c.what;
    EXPECT_EQ(isaElemwiseSingleBinaryOpInterface(op), c.accepted) << c.what;
    // Holds even for the rows whose body reads only `%a`.
    EXPECT_FALSE(isaElemwiseSingleUnaryOpInterface(op)) << c.what;
  }
}

// The first two ops share body and maps and differ only in the iterator of d1, which isolates the
// effect of a reduction loop.
TEST_F(RecognizersTest, IsElementwise) {
  GenericOp parallel =
      parseGeneric(unary(R"(%y = "math.exp"(%a) : (f32) -> f32)"));
  ASSERT_TRUE(parallel);
  EXPECT_TRUE(isElementwise(parallel));
  GenericOp reduction = parseGeneric(unary(
      R"(%y = "math.exp"(%a) : (f32) -> f32)", "(d0, d1) -> (d0, d1)", "pr"));
  ASSERT_TRUE(reduction);
  EXPECT_FALSE(isElementwise(reduction));
  LinalgOp matmul = parse(namedText(
      "matmul", {"tensor<4x8xf32>", "tensor<8x16xf32>", "tensor<4x16xf32>"}));
  ASSERT_TRUE(matmul);
  EXPECT_FALSE(isElementwise(matmul));
}

// matchReduction follows the accumulator `%c` from the block argument to the yield, collecting the
// ops on the way, and returns the value being folded in.
TEST_F(RecognizersTest, MatchReduction) {
  // Reduces along d1, from 4x8 to 4, and writes the `^bb0` line itself, so the row bodies start at
  // their first op.
  auto rowReduce = [](std::string body) {
    return GenericSpec{
        {"tensor<4x8xf32>", "tensor<4x8xf32>", "tensor<4xf32>"},
        {"(d0, d1) -> (d0, d1)", "(d0, d1) -> (d0, d1)", "(d0, d1) -> (d0)"},
        "pr",
        "^bb0(%a: f32, %b: f32, %c: f32):\n" + body};
  };
  struct Case {
    const char *what;
    std::string body;
    // Expected number of ops between the accumulator and the yield. Rows that expect no match use
    // 0, so the list must also be left empty on failure.
    size_t combiners;
    /// Name of the op defining the reduced value, or "arg<k>".
    std::string reduced;
  };
  // In the chained row `%c` goes through addf with `%b`, then through maximumf with `%a`: two
  // combiners, and the reduced value is `%b`, the other operand of the first one. The refused rows
  // have no combiner, use the accumulator or a partial result twice, or pass it through an op with
  // no second operand.
  std::vector<Case> cases = {
      {"single combiner", R"(%y = "arith.addf"(%a, %c) : (f32, f32) -> f32
    "linalg.yield"(%y) : (f32) -> ())",
       1, "arg0"},
      {"mul then add", R"(%m = "arith.mulf"(%a, %b) : (f32, f32) -> f32
    %y = "arith.addf"(%c, %m) : (f32, f32) -> f32
    "linalg.yield"(%y) : (f32) -> ())",
       1, "arith.mulf"},
      {"chained", R"(%t = "arith.addf"(%c, %b) : (f32, f32) -> f32
    %y = "arith.maximumf"(%t, %a) : (f32, f32) -> f32
    "linalg.yield"(%y) : (f32) -> ())",
       2, "arg1"},
      {"accumulator yielded as is", R"("linalg.yield"(%c) : (f32) -> ())", 0,
       ""},
      {"accumulator read twice",
       R"(%t = "arith.addf"(%c, %a) : (f32, f32) -> f32
    %y = "arith.mulf"(%t, %c) : (f32, f32) -> f32
    "linalg.yield"(%y) : (f32) -> ())",
       0, ""},
      {"partial result escapes",
       R"(%t = "arith.addf"(%c, %a) : (f32, f32) -> f32
    %u = "arith.addf"(%t, %t) : (f32, f32) -> f32
    "linalg.yield"(%u) : (f32) -> ())",
       0, ""},
      {"unary step", R"(%t = "arith.negf"(%c) : (f32) -> f32
    %y = "arith.addf"(%t, %a) : (f32, f32) -> f32
    "linalg.yield"(%y) : (f32) -> ())",
       0, ""},
  };
  for (const Case &c : cases) {
    GenericOp op = parseGeneric(rowReduce(c.body));
    ASSERT_TRUE(op) << c.what;
    // Holds one argument, `%c`, because the op has a single init.
    SmallVector<BlockArgument> outs = LinalgOp(op).getRegionOutputArgs();
    SmallVector<Operation *> combiners;
    Value reduced = matchReduction(outs, 0, combiners);
    EXPECT_EQ(combiners.size(), c.combiners) << c.what;
    if (c.reduced.empty()) {
      EXPECT_FALSE(reduced) << c.what;
      continue;
    }
    ASSERT_TRUE(reduced) << c.what;
    // The block arguments are numbered %a = 0, %b = 1, %c = 2, so "arg1" stands for `%b`. A value
    // computed in the body is identified by the name of its defining op.
    if (auto arg = dyn_cast<BlockArgument>(reduced))
      EXPECT_EQ("arg" + std::to_string(arg.getArgNumber()), c.reduced)
          << c.what;
    else
      EXPECT_EQ(reduced.getDefiningOp()->getName().getStringRef().str(),
                c.reduced)
          << c.what;
    // Combiners are listed from the accumulator towards the yield, so the last one produces the
    // yielded value.
    EXPECT_EQ(combiners.back()->getResult(0),
              op->getRegion(0).front().getTerminator()->getOperand(0));
    // Position 1 is past the only init argument and has to give a null value.
    EXPECT_FALSE(matchReduction(outs, 1, combiners)) << c.what;
  }
}

} // namespace
