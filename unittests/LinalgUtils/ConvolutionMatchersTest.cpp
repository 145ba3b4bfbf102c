//===- ConvolutionMatchersTest.cpp - Recognizing one named convolution ----===//
//
// `matchConvolutionOpOfType` over the 47 convolution and pooling classes:
// every named op and its generic form match their own class first (in the
// order specialization tries them) with the right strides and dilations,
// and generic near-misses are refused.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/InitAllDialects.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace norv;
using namespace norv::linalg;

namespace {

/// One class of the list, in the order specialization tries them.
struct ConvClass {
  // Serves both as the op name written into the parsed text and as the label in failure messages.
  StringRef name;
  // Held by reference, so the spec that `getSpec()` returns has to outlive the list. The test
  // reads operand ranks, the family and the window dims from it.
  const linalg::detail::NamedOpSpec &spec;
  // Hides the op class behind one signature, so that all classes fit in a single vector. An empty
  // optional means the op is not of this class.
  std::function<std::optional<DilationsAndStrides>(LinalgOp)> match;
};

// Turns a compile-time op class into a runtime row. The lambda needs no captures because `OpTy` is
// fixed by the template argument.
template <typename OpTy> ConvClass entry() {
  return {OpTy::getOperationName(), OpTy::getSpec(),
          [](LinalgOp op) { return matchConvolutionOpOfType<OpTy>(op); }};
}

// The position in this list is the expected answer of the first test: `firstMatch` returns the
// lowest matching index, and it must equal the index of the class the op was built from.
// Reordering entries can therefore change results when two classes accept the same op, and adding
// one also means changing the count that the test asserts.
std::vector<ConvClass> allClasses() {
  return {entry<Conv1DOp>(),
          entry<Conv1DNwcWcfOp>(),
          entry<Conv1DNcwFcwOp>(),
          entry<Conv2DOp>(),
          entry<Conv2DNhwcHwcfOp>(),
          entry<Conv2DNhwcHwcfQOp>(),
          entry<Conv2DNhwcFhwcOp>(),
          entry<Conv2DNhwcFhwcQOp>(),
          entry<Conv2DNchwFchwOp>(),
          entry<Conv2DNchwFchwQOp>(),
          entry<Conv2DNgchwFgchwOp>(),
          entry<Conv2DNgchwGfchwOp>(),
          entry<Conv2DNgchwGfchwQOp>(),
          entry<Conv2DNhwgcGfhwcOp>(),
          entry<Conv2DNhwgcGfhwcQOp>(),
          entry<Conv3DOp>(),
          entry<Conv3DNdhwcDhwcfOp>(),
          entry<Conv3DNdhwcDhwcfQOp>(),
          entry<Conv3DNcdhwFcdhwOp>(),
          entry<DepthwiseConv1DNcwCwOp>(),
          entry<DepthwiseConv1DNwcWcOp>(),
          entry<DepthwiseConv1DNwcWcmOp>(),
          entry<DepthwiseConv2DNchwChwOp>(),
          entry<DepthwiseConv2DNhwcHwcOp>(),
          entry<DepthwiseConv2DNhwcHwcQOp>(),
          entry<DepthwiseConv2DNhwcHwcmOp>(),
          entry<DepthwiseConv2DNhwcHwcmQOp>(),
          entry<DepthwiseConv3DNdhwcDhwcOp>(),
          entry<DepthwiseConv3DNcdhwCdhwOp>(),
          entry<DepthwiseConv3DNdhwcDhwcmOp>(),
          entry<PoolingNhwcMaxOp>(),
          entry<PoolingNhwcMinOp>(),
          entry<PoolingNhwcSumOp>(),
          entry<PoolingNhwcMaxUnsignedOp>(),
          entry<PoolingNhwcMinUnsignedOp>(),
          entry<PoolingNchwSumOp>(),
          entry<PoolingNchwMaxOp>(),
          entry<PoolingNwcSumOp>(),
          entry<PoolingNcwSumOp>(),
          entry<PoolingNwcMaxOp>(),
          entry<PoolingNwcMaxUnsignedOp>(),
          entry<PoolingNcwMaxOp>(),
          entry<PoolingNwcMinOp>(),
          entry<PoolingNwcMinUnsignedOp>(),
          entry<PoolingNdhwcSumOp>(),
          entry<PoolingNdhwcMaxOp>(),
          entry<PoolingNdhwcMinOp>()};
}

// Joins numbers for a dense attribute: {2, 3} gives "2, 3", and an empty list gives an empty
// string.
std::string listText(const std::vector<int64_t> &values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i)
    text += (i ? ", " : "") + std::to_string(values[i]);
  return text;
}

/// A function holding `body` with arguments `types`, named %x0, %x1, ...
std::string funcText(const std::vector<std::string> &types,
                     const std::string &body) {
  // `args` declares the block arguments with names and `list` repeats only their types for the
  // function type. Both are filled in the same loop because the entry block has to agree with the
  // signature.
  std::string args, list;
  for (size_t i = 0; i < types.size(); ++i) {
    args += (i ? ", " : "") + std::string("%x") + std::to_string(i) + ": " +
            types[i];
    list += (i ? ", " : "") + types[i];
  }
  // The return is appended here, so `body` must not end in a terminator of its own. For one type T
  // the header reads "^bb0(%x0: T):" and the function type "(T) -> ()".
  return "\"func.func\"() ({\n^bb0(" + args + "):\n" + body +
         "\n  \"func.return\"() : () -> ()\n}) {function_type = (" + list +
         ") -> (), sym_name = \"f\"} : () -> ()\n";
}

// Supplies a context with the dialects loaded, and the steps the tests share: parse text to a
// structured op, rebuild it as a generic, and look up its class.
class ConvolutionMatchersTest : public ::testing::Test {
protected:
  ConvolutionMatchersTest() {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    context.appendDialectRegistry(registry);
    // Loads the dialects up front, since `generalize` creates ops through a builder and not only
    // through the parser.
    context.loadAllAvailableDialects();
  }

  /// Parses `text` and returns its first structured op.
  LinalgOp parse(const std::string &text) {
    // The module is stored before it is checked, which keeps it alive after this call. The
    // returned op is only a handle into it.
    modules.push_back(parseSourceString(text, &context));
    if (!modules.back()) {
      // A fatal gtest assertion cannot be used in a function that returns a value. The failure is
      // recorded here and a null op returned, which callers test with `ASSERT_TRUE`.
      ADD_FAILURE() << "parse failed:\n" << text;
      return LinalgOp();
    }
    LinalgOp found;
    modules.back()->getOperation()->walk([&](Operation *op) {
      // The walk is not interrupted, so the `!found` test is what keeps the first op and ignores
      // later ones.
      if (!found && isa<LinalgOp>(op))
        found = cast<LinalgOp>(op);
    });
    return found;
  }

  /// The `linalg.generic` computing what `named` computes: same operands,
  /// maps, iterator types and (cloned) body, created next to it.
  GenericOp generalize(LinalgOp named) {
    OpBuilder b(&context);
    // Inserting right before the named op puts the generic in the same block, where the operands
    // they share are already defined.
    b.setInsertionPoint(named.getOperation());
    SmallVector<Type> resultTypes(named->getResultTypes().begin(),
                                  named->getResultTypes().end());
    // No body builder is passed, so the region starts without a block and the cloned one below
    // becomes the whole body.
    auto generic = b.create<GenericOp>(
        named->getLoc(), resultTypes, named.getDpsInputs(), named.getDpsInits(),
        named.getIndexingMapsArray(), named.getIteratorTypesArray());
    Region &region = generic->getRegion(0);
    // Cloning, as opposed to moving, leaves the named op's body in place. The caller still matches
    // the named op after this.
    b.cloneRegionBefore(named->getRegion(0), region, region.end());
    return generic;
  }

  /// The index of the first class of the list matching `op`, or -1.
  static int firstMatch(const std::vector<ConvClass> &classes, LinalgOp op) {
    // Stops at the first hit, so a later class that also accepts the op is not reported. The -1
    // can never equal an expected index.
    for (size_t i = 0; i < classes.size(); ++i)
      if (classes[i].match(op))
        return static_cast<int>(i);
    return -1;
  }

  // Declared before `modules` on purpose: members are destroyed in reverse order, so the modules
  // are gone before the context their IR belongs to.
  NorvContext context;
  std::vector<OwningOpRef<ModuleOp>> modules;
};

// Every named op and its generic form are recognized as their own class
// before any other, with the named op's strides and dilations; ops built
// without window attributes report unit ones per convolved dimension.
TEST_F(ConvolutionMatchersTest, NamedAndGenericFormsMatchTheirOwnClassFirst) {
  std::vector<ConvClass> classes = allClasses();
  // Catches a class added to or dropped from the list, which the loop by itself would not notice.
  ASSERT_EQ(classes.size(), 47u);
  for (size_t i = 0; i < classes.size(); ++i) {
    const ConvClass &c = classes[i];
    bool quantized = c.spec.family == NamedOpFamily::QuantizedContraction;
    // Quantized contractions and unsigned poolings are built on i8 inputs with an i32 init; the
    // other families use f32 throughout.
    bool integer = quantized ||
                   c.spec.family == NamedOpFamily::PoolingMaxUnsigned ||
                   c.spec.family == NamedOpFamily::PoolingMinUnsigned;
    std::vector<std::string> types;
    for (size_t k = 0; k < c.spec.operandExprs.size(); ++k) {
      size_t rank = c.spec.operandExprs[k].size();
      // The init is the last entry of `operandExprs`, the inputs come before it.
      bool isInit = k + 1 == c.spec.operandExprs.size();
      std::string elem = !integer ? "f32" : (isInit ? "i32" : "i8");
      // An operand without index expressions is a scalar, so it gets a plain i32 in place of a
      // tensor type.
      if (rank == 0) {
        types.push_back("i32");
        continue;
      }
      // Every dim is dynamic, so the verifier has no static extents to hold against the strides
      // and dilations chosen below. Rank 4 gives "?x?x?x?x", and the element type follows the last
      // x.
      std::string shape;
      for (size_t d = 0; d < rank; ++d)
        shape += "?x";
      types.push_back("tensor<" + shape + elem + ">");
    }
    std::vector<int64_t> strides, dilations;
    std::string attrs;
    // With three window dims the strides are 2, 3, 4 and the dilations 5, 6, 7. No value repeats,
    // so mixing up two dims, or a stride with a dilation, shows up as a mismatch.
    for (unsigned d = 0; d < c.spec.numWindowDims; ++d) {
      strides.push_back(2 + d);
      dilations.push_back(5 + d);
    }
    if (c.spec.numWindowDims) {
      std::string n = std::to_string(c.spec.numWindowDims);
      attrs = "{dilations = dense<[" + listText(dilations) + "]> : tensor<" +
              n + "xi64>, strides = dense<[" + listText(strides) +
              "]> : tensor<" + n + "xi64>}";
    } else {
      // Ops without window attributes still have convolved dims. They are counted from the image
      // operand, where such a dim is a sum of two loops: an index list like (d0 + d2, d1 + d3)
      // gives 2, hence strides {1, 1}.
      size_t windowed = 0;
      for (const linalg::detail::NamedMapExpr &e : c.spec.operandExprs[0])
        windowed += e.terms.size() > 1;
      strides.assign(windowed, 1);
      dilations.assign(windowed, 1);
    }
    // The names have to follow the %x0, %x1 scheme that `funcText` uses for the block arguments.
    std::string operands;
    for (size_t k = 0; k < types.size(); ++k)
      operands += (k ? ", " : "") + std::string("%x") + std::to_string(k);
    std::string typeList;
    for (size_t k = 0; k < types.size(); ++k)
      typeList += (k ? ", " : "") + types[k];
    // The result type is that of the last operand, because a structured op on tensors returns its
    // updated init.
    std::string body = "  %r = \"" + c.name.str() + "\"(" + operands + ") " +
                       attrs + " : (" + typeList + ") -> " + types.back();
    LinalgOp named = parse(funcText(types, body));
    ASSERT_TRUE(named) << c.name.str();
    GenericOp generic = generalize(named);

    // Both forms go through the same checks, so a matcher that relied on the op name alone would
    // fail on the generic.
    for (LinalgOp op : {named, LinalgOp(generic.getOperation())}) {
      std::string what =
          c.name.str() + (op == named ? " (named)" : " (generic)");
      // Asks for the first match in the whole list, which is stricter than asking class `c` alone:
      // an earlier class accepting this op is an error too.
      EXPECT_EQ(firstMatch(classes, op), static_cast<int>(i)) << what;
      std::optional<DilationsAndStrides> match = c.match(op);
      ASSERT_TRUE(match.has_value()) << what;
      EXPECT_EQ(
          std::vector<int64_t>(match->strides.begin(), match->strides.end()),
          strides)
          << what;
      EXPECT_EQ(std::vector<int64_t>(match->dilations.begin(),
                                     match->dilations.end()),
                dilations)
          << what;
    }
  }
}

/// A generic 2-D NHWC/HWCF convolution (loops n, oh, ow, f, kh, kw, c) with
/// the image map `image`, iterators `iters` and body `body`.
std::string conv2DText(const std::string &image, const std::string &body,
                       const std::string &iters = "pppprrr",
                       const std::string &elem = "f32",
                       const std::string &outElem = "f32") {
  std::string iterList;
  // One letter per loop: 'p' is parallel and any other letter a reduction. The string needs seven
  // letters to fit the seven dims of the maps.
  for (size_t i = 0; i < iters.size(); ++i)
    iterList += std::string(i ? ", " : "") + "#linalg.iterator_type<" +
                (iters[i] == 'p' ? "parallel" : "reduction") + ">";
  std::string in = "tensor<?x?x?x?x" + elem + ">";
  std::string filter = "tensor<?x?x?x?x" + elem + ">";
  std::string out = "tensor<?x?x?x?x" + outElem + ">";
  // Only the image map is variable. The filter map (d4, d5, d6, d3) and the output map (d0, d1,
  // d2, d3) are fixed, so a case can break the window or the body without touching the layout of
  // the other operands.
  std::string text =
      "  %r = \"linalg.generic\"(%x0, %x1, %x2) ({\n" + body +
      "\n  }) {indexing_maps = [affine_map<(d0, d1, d2, d3, d4, d5, d6) -> " +
      image +
      ">, affine_map<(d0, d1, d2, d3, d4, d5, d6) -> (d4, d5, d6, d3)>, "
      "affine_map<(d0, d1, d2, d3, d4, d5, d6) -> (d0, d1, d2, d3)>], "
      "iterator_types = [" +
      iterList + "], operandSegmentSizes = array<i32: 2, 1>} : (" + in + ", " +
      filter + ", " + out + ") -> " + out;
  return funcText({in, filter, out}, text);
}

// The third block argument is the accumulator, being the element of the init. The types are
// spelled out as f32, so cases with other element types bring their own body.
const char *kMulAdd = R"(^bb0(%a: f32, %b: f32, %c: f32):
    %m = "arith.mulf"(%a, %b) : (f32, f32) -> f32
    %s = "arith.addf"(%c, %m) : (f32, f32) -> f32
    "linalg.yield"(%s) : (f32) -> ())";
// The factor on an output loop is the stride and the factor on a window loop the dilation. This
// map therefore means strides {2, 2} and dilations {1, 3}, the bare d4 counting as factor 1.
const char *kStridedImage = "(d0, d1 * 2 + d4, d2 * 2 + d5 * 3, d6)";

// Strides and dilations are read from the image map whichever way its terms
// are written; generics that compute something else are refused.
TEST_F(ConvolutionMatchersTest, GenericConv2DAcceptsAndRejects) {
  struct Case {
    const char *what;
    std::string text;
    bool accepted;
    // The defaults let a refused case stop after `accepted`; its windows are never compared.
    std::vector<int64_t> strides = {}, dilations = {};
  };
  // The accepted cases vary what does not change the result: the order of terms in the map and the
  // operand order of the commutative add and multiply. The refused ones alter the meaning.
  // Multiplying in i8 before widening can wrap, for instance 100 * 2, which an i32 product would
  // hold. In the zero stride case d1 is absent from the image map, so moving along the output
  // would not move the window.
  std::vector<Case> cases = {
      {"stride 2, dilation 1",
       conv2DText("(d0, d1 * 2 + d4, d2 * 2 + d5, d6)", kMulAdd),
       true,
       {2, 2},
       {1, 1}},
      {"strides and dilations, filter term first",
       conv2DText("(d0, d4 + d1 * 2, d5 * 3 + d2 * 2, d6)", kMulAdd),
       true,
       {2, 2},
       {1, 3}},
      {"accumulator second, factors swapped",
       conv2DText(kStridedImage, R"(^bb0(%a: f32, %b: f32, %c: f32):
    %m = "arith.mulf"(%b, %a) : (f32, f32) -> f32
    %s = "arith.addf"(%m, %c) : (f32, f32) -> f32
    "linalg.yield"(%s) : (f32) -> ())"),
       true,
       {2, 2},
       {1, 3}},
      {"signed widening of both factors",
       conv2DText(kStridedImage, R"(^bb0(%a: i8, %b: i8, %c: i32):
    %ea = "arith.extsi"(%a) : (i8) -> i32
    %eb = "arith.extsi"(%b) : (i8) -> i32
    %m = "arith.muli"(%ea, %eb) : (i32, i32) -> i32
    %s = "arith.addi"(%c, %m) : (i32, i32) -> i32
    "linalg.yield"(%s) : (i32) -> ())",
                  "pppprrr", "i8", "i32"),
       true,
       {2, 2},
       {1, 3}},
      {"unsigned widening (the named op widens signed)",
       conv2DText(kStridedImage, R"(^bb0(%a: i8, %b: i8, %c: i32):
    %ea = "arith.extui"(%a) : (i8) -> i32
    %eb = "arith.extsi"(%b) : (i8) -> i32
    %m = "arith.muli"(%ea, %eb) : (i32, i32) -> i32
    %s = "arith.addi"(%c, %m) : (i32, i32) -> i32
    "linalg.yield"(%s) : (i32) -> ())",
                  "pppprrr", "i8", "i32"),
       false},
      {"product in the narrow type, widened afterwards",
       conv2DText(kStridedImage, R"(^bb0(%a: i8, %b: i8, %c: i32):
    %m = "arith.muli"(%a, %b) : (i8, i8) -> i8
    %e = "arith.extsi"(%m) : (i8) -> i32
    %s = "arith.addi"(%c, %e) : (i32, i32) -> i32
    "linalg.yield"(%s) : (i32) -> ())",
                  "pppprrr", "i8", "i32"),
       false},
      {"an extra op in the body",
       conv2DText(kStridedImage, R"(^bb0(%a: f32, %b: f32, %c: f32):
    %m = "arith.mulf"(%a, %b) : (f32, f32) -> f32
    %x = "arith.negf"(%a) : (f32) -> f32
    %s = "arith.addf"(%c, %m) : (f32, f32) -> f32
    "linalg.yield"(%s) : (f32) -> ())"),
       false},
      {"subtract instead of add",
       conv2DText(kStridedImage, R"(^bb0(%a: f32, %b: f32, %c: f32):
    %m = "arith.mulf"(%a, %b) : (f32, f32) -> f32
    %s = "arith.subf"(%c, %m) : (f32, f32) -> f32
    "linalg.yield"(%s) : (f32) -> ())"),
       false},
      {"channel loop marked parallel",
       conv2DText(kStridedImage, kMulAdd, "ppppprr"), false},
      {"constant offset in the image map",
       conv2DText("(d0, d1 * 2 + d4 + 1, d2 * 2 + d5, d6)", kMulAdd), false},
      {"zero stride", conv2DText("(d0, d4, d2 * 2 + d5, d6)", kMulAdd), false},
      {"window loop in the wrong image dimension",
       conv2DText("(d0, d1 * 2 + d5, d2 * 2 + d4, d6)", kMulAdd), false},
  };
  for (const Case &c : cases) {
    LinalgOp op = parse(c.text);
    ASSERT_TRUE(op) << c.what;
    std::optional<DilationsAndStrides> match =
        matchConvolutionOpOfType<Conv2DNhwcHwcfOp>(op);
    EXPECT_EQ(match.has_value(), c.accepted) << c.what;
    // The yes/no query and the matcher that returns windows must give the same verdict on each
    // case.
    EXPECT_EQ(isaConvolutionOpOfType<Conv2DNhwcHwcfOp>(op), c.accepted)
        << c.what;
    // Without a match there is nothing to dereference, and a wrong verdict has already been
    // reported above.
    if (!match || !c.accepted)
      continue;
    EXPECT_EQ(
        std::vector<int64_t>(match->strides.begin(), match->strides.end()),
        c.strides)
        << c.what;
    EXPECT_EQ(
        std::vector<int64_t>(match->dilations.begin(), match->dilations.end()),
        c.dilations)
        << c.what;
  }
}

/// A generic 1-D window op over loops (w, kw) with image map `image`, the
/// given element type and body.
std::string conv1DText(const std::string &image, const std::string &elem,
                       const std::string &body) {
  // Image, filter and output share one type here, which is why a body for this helper must use
  // `elem` for all three block arguments. `kMulAdd` fits only when `elem` is f32.
  std::string t = "tensor<?x" + elem + ">";
  return funcText(
      {t, t, t},
      "  %r = \"linalg.generic\"(%x0, %x1, %x2) ({\n" + body +
          "\n  }) {indexing_maps = [affine_map<(d0, d1) -> (" + image +
          ")>, affine_map<(d0, d1) -> (d1)>, affine_map<(d0, d1) -> (d0)>], "
          "iterator_types = [#linalg.iterator_type<parallel>, "
          "#linalg.iterator_type<reduction>], operandSegmentSizes = "
          "array<i32: 2, 1>} : (" +
          t + ", " + t + ", " + t + ") -> " + t);
}

// The plain 1-D convolution is built without attributes, so only unit
// windows match it; boolean or-of-and bodies and poolings that read the
// window are refused.
TEST_F(ConvolutionMatchersTest, PlainConvolutionAndPoolingNearMisses) {
  LinalgOp unit = parse(conv1DText("d0 + d1", "f32", kMulAdd));
  ASSERT_TRUE(unit);
  std::optional<DilationsAndStrides> match =
      matchConvolutionOpOfType<Conv1DOp>(unit);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->strides.size(), 1u);
  EXPECT_EQ(match->strides[0], 1);
  EXPECT_EQ(match->dilations[0], 1);

  // The only difference from the accepted op is the factor 2 on d0. `Conv1DOp` has no attribute to
  // hold that stride, so accepting it would lose the stride.
  LinalgOp strided = parse(conv1DText("d0 * 2 + d1", "f32", kMulAdd));
  EXPECT_FALSE(isaConvolutionOpOfType<Conv1DOp>(strided));

  // The maps are those of the accepted unit convolution, so the refusal has to come from the i1
  // and/or body.
  LinalgOp orOfAnds = parse(conv1DText("d0 + d1", "i1",
                                       R"(^bb0(%a: i1, %b: i1, %c: i1):
    %m = "arith.andi"(%a, %b) : (i1, i1) -> i1
    %s = "arith.ori"(%c, %m) : (i1, i1) -> i1
    "linalg.yield"(%s) : (i1) -> ())"));
  EXPECT_FALSE(isaConvolutionOpOfType<Conv1DOp>(orOfAnds));

  // 1-D poolings over (n, ow, c, kw): the window operand gives only the
  // shape; reading it, or a NaN-ignoring max, is something else.
  auto pooling = [&](const std::string &body) {
    // Image and output are rank 3, while the window operand is rank 1 and indexed by d3 alone. The
    // image map uses d1 * 2 + d3, which is stride 2 and dilation 1.
    std::string t3 = "tensor<?x?x?xf32>", t1 = "tensor<?xf32>";
    return parse(funcText(
        {t3, t1, t3},
        "  %r = \"linalg.generic\"(%x0, %x1, %x2) ({\n" + body +
            "\n  }) {indexing_maps = [affine_map<(d0, d1, d2, d3) -> (d0, d1 "
            "* 2 + d3, d2)>, affine_map<(d0, d1, d2, d3) -> (d3)>, "
            "affine_map<(d0, d1, d2, d3) -> (d0, d1, d2)>], iterator_types = "
            "[#linalg.iterator_type<parallel>, "
            "#linalg.iterator_type<parallel>, "
            "#linalg.iterator_type<parallel>, #linalg.iterator_type<reduction>]"
            ", operandSegmentSizes = array<i32: 2, 1>} : (" +
            t3 + ", " + t1 + ", " + t3 + ") -> " + t3));
  };
  // %b, the window element, is left unused, as a pooling requires.
  LinalgOp maxPool = pooling(R"(^bb0(%a: f32, %b: f32, %c: f32):
    %s = "arith.maximumf"(%c, %a) : (f32, f32) -> f32
    "linalg.yield"(%s) : (f32) -> ())");
  ASSERT_TRUE(maxPool);
  std::optional<DilationsAndStrides> pool =
      matchConvolutionOpOfType<PoolingNwcMaxOp>(maxPool);
  ASSERT_TRUE(pool.has_value());
  EXPECT_EQ(pool->strides[0], 2);
  // The maps stay the same for these two queries, so it is the maximum in the body that must rule
  // out min and sum.
  EXPECT_FALSE(isaConvolutionOpOfType<PoolingNwcMinOp>(maxPool));
  EXPECT_FALSE(isaConvolutionOpOfType<PoolingNwcSumOp>(maxPool));

  // The maps and the accumulation are still those of a max pooling, but the window values now
  // influence the result.
  LinalgOp readsWindow = pooling(R"(^bb0(%a: f32, %b: f32, %c: f32):
    %m = "arith.maximumf"(%a, %b) : (f32, f32) -> f32
    %s = "arith.maximumf"(%c, %m) : (f32, f32) -> f32
    "linalg.yield"(%s) : (f32) -> ())");
  EXPECT_FALSE(isaConvolutionOpOfType<PoolingNwcMaxOp>(readsWindow));
  // `maximumf` propagates a NaN while `maxnumf` returns the other operand, so the two differ on
  // NaN input and must not be exchanged.
  LinalgOp maxnum = pooling(R"(^bb0(%a: f32, %b: f32, %c: f32):
    %s = "arith.maxnumf"(%c, %a) : (f32, f32) -> f32
    "linalg.yield"(%s) : (f32) -> ())");
  EXPECT_FALSE(isaConvolutionOpOfType<PoolingNwcMaxOp>(maxnum));
}

} // namespace
