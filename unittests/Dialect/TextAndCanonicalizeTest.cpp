//===- TextAndCanonicalizeTest.cpp - Text form, verifiers, canonicalize --===//
//
// The ops and attributes of the scalar dialects print back as they were
// read; malformed ops are rejected by their verifiers with a message; and
// canonicalization folds constants, erases the dead ops and keeps the ops
// with effects.
//
//===----------------------------------------------------------------------===//
#include "Fixture.h"

#include <norv/IR/Diagnostics.h>
#include <norv/IR/Verifier.h>
#include <norv/Rewrite/Canonicalization.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;
using namespace norv::test;

namespace {

// Feeds ops in the generic text form through the parser, the verifier and the greedy rewriter,
// then judges the outcome by the printed text or by the first diagnostic. Test bodies start from a
// string, which the fixture class turns into an owned module in the context inherited from the
// base fixture. That context is a member of the fixture, so it outlives the modules that the test
// bodies hold as locals. The canonicalization tests print the module again after rewriting and
// search that text for ops that must be gone or must remain.
class TextTest : public DialectFixture {
protected:
  // The result is null when the text does not parse, so callers test it before they dereference
  // it.
  OwningOpRef<ModuleOp> parse(const std::string &text) {
    return parseSourceString(text, &ctx);
  }
  /// The first error the verifier reports for `text`, or "" when it passes.
  std::string verifyError(const std::string &text) {
    // The collector has to exist before parsing starts, because errors raised by the parser are
    // collected as well as those of the verifier.
    DiagnosticCollector diags(&ctx);
    OwningOpRef<ModuleOp> m = parse(text);
    // A parse failure returns its first diagnostic too, so a case can match a message whether the
    // parser or the verifier produced it.
    if (!m)
      return diags.empty() ? "parse failed" : diags[0].str();
    if (succeeded(verify(m.get().getOperation())))
      return "";
    // Verification failed without a diagnostic. The placeholder keeps this apart from the empty
    // string, which means that the module passed.
    return diags.empty() ? "no message" : diags[0].str();
  }
};

// Reads one function that mixes ops of the scalar dialects, verifies it and expects the printer to
// give back the same characters. The second half checks address spaces, which are parsed on their
// own as an attribute and as part of a memref type.
TEST_F(TextTest, RoundTrip) {
  // The text must already be in the exact form the printer emits: values numbered %0, %1 and so on
  // in order, arguments named %arg0 onwards, function_type ahead of sym_name, and a final newline.
  // An edit that merely parses is not enough, since the comparison is on the whole string.
  const char *text =
      R"("func.func"() ({
^bb0(%arg0: i32, %arg1: f32, %arg2: index, %arg3: i1, %arg4: tensor<4xf32>):
  %0 = "arith.constant"() {value = 42 : i32} : () -> i32
  %1 = "arith.addi"(%arg0, %0) {overflowFlags = #arith.overflow<nsw,nuw>} : (i32, i32) -> i32
  %2 = "arith.addf"(%arg1, %arg1) {fastmath = #arith.fastmath<nnan,ninf>} : (f32, f32) -> f32
  %3 = "arith.mulf"(%arg1, %arg1) {fastmath = #arith.fastmath<fast>} : (f32, f32) -> f32
  %4 = "arith.cmpi"(%arg0, %1) {predicate = #arith.cmpi_predicate<slt>} : (i32, i32) -> i1
  %5 = "arith.cmpf"(%arg1, %2) {predicate = #arith.cmpf_predicate<uno>} : (f32, f32) -> i1
  %6 = "arith.select"(%4, %arg0, %1) : (i1, i32, i32) -> i32
  %7 = "arith.extsi"(%6) : (i32) -> i64
  %8 = "arith.index_cast"(%arg2) : (index) -> i32
  %9 = "arith.constant"() {value = dense<1.0> : tensor<4xf32>} : () -> tensor<4xf32>
  %10 = "arith.maximumf"(%arg4, %9) : (tensor<4xf32>, tensor<4xf32>) -> tensor<4xf32>
  %11 = "math.exp"(%10) {fastmath = #arith.fastmath<afn>} : (tensor<4xf32>) -> tensor<4xf32>
  %12 = "index.cmp"(%arg2, %arg2) {pred = #index.cmp_predicate<sge>} : (index, index) -> i1
  %13 = "index.add"(%arg2, %arg2) : (index, index) -> index
  %14 = "ub.poison"() {value = #ub.poison} : () -> f32
  %15 = "complex.create"(%arg1, %14) : (f32, f32) -> complex<f32>
  %16 = "complex.constant"() {value = [1.0 : f32, 0.0 : f32]} : () -> complex<f32>
  %17 = "complex.mul"(%15, %16) : (complex<f32>, complex<f32>) -> complex<f32>
  "cf.assert"(%arg3) {msg = "expected strictly positive tile size and divisor"} : (i1) -> ()
  "gpu.barrier"() : () -> ()
  "func.return"() : () -> ()
}) {function_type = (i32, f32, index, i1, tensor<4xf32>) -> (), sym_name = "f"} : () -> ()
)";
  OwningOpRef<ModuleOp> m = parse(text);
  ASSERT_TRUE(m);
  EXPECT_TRUE(succeeded(verify(m.get().getOperation())));
  EXPECT_EQ(print(m.get().getOperation()), text);

  Attribute space = parseAttribute("#gpu.address_space<workgroup>", &ctx);
  auto spaceAttr = wexo::dyn_cast_if_present<gpu::AddressSpaceAttr>(space);
  ASSERT_TRUE(spaceAttr);
  // Pins the numeric value of the workgroup space as well as its name, so reordering the enum
  // would fail here.
  EXPECT_EQ(uint64_t(spaceAttr.getValue()), 2u);
  EXPECT_TRUE(gpu::GPUDialect::isWorkgroupMemoryAddressSpace(space));
  auto memref = wexo::dyn_cast_if_present<MemRefType>(
      parseType("memref<4xf32, #gpu.address_space<private>>", &ctx));
  ASSERT_TRUE(memref);
  EXPECT_EQ(
      wexo::cast<gpu::AddressSpaceAttr>(memref.getMemorySpace()).getValue(),
      gpu::AddressSpace::Private);
}

// Puts one malformed op at a time into an otherwise valid function and looks for a fragment of the
// expected message.
TEST_F(TextTest, VerifierRejectsWhatOpsCannotMean) {
  struct Case {
    const char *op;
    const char *message;
  };
  // The ops use the block arguments of the wrapper below: %i is i32, %f is f32 and %t is
  // tensor<4xi32>. The cast rows break the width rule in each direction: extsi goes from 32 bits
  // down to 8, trunci from 32 up to 64, and bitcast from 32 to 16.
  const Case cases[] = {
      {R"(%r = "arith.addi"(%i, %f) : (i32, f32) -> i32)", "same type"},
      {R"(%r = "arith.addf"(%i, %i) : (i32, i32) -> i32)",
       "floating-point-like"},
      {R"(%r = "arith.addi"(%f, %f) : (f32, f32) -> f32)",
       "signless-integer-like"},
      {R"(%r = "arith.addi"(%t, %t) : (tensor<4xi32>, tensor<4xi32>) -> i32)",
       "same type"},
      {R"(%r = "arith.cmpi"(%i, %i) {predicate = #arith.cmpi_predicate<eq>} : (i32, i32) -> i32)",
       "result type must be i1"},
      {R"(%r = "arith.cmpi"(%i, %i) : (i32, i32) -> i1)", "predicate"},
      {R"(%r = "arith.constant"() {value = 1 : i64} : () -> i32)",
       "to match the result type"},
      {R"(%r = "arith.extsi"(%i) : (i32) -> i8)", "cast incompatible"},
      {R"(%r = "arith.trunci"(%i) : (i32) -> i64)", "cast incompatible"},
      {R"(%r = "arith.bitcast"(%i) : (i32) -> f16)", "cast incompatible"},
      {R"(%r = "arith.extf"(%t) : (tensor<4xi32>) -> tensor<4xf64>)",
       "cast incompatible"},
      {R"(%r = "arith.select"(%i, %i, %i) : (i32, i32, i32) -> i32)",
       "condition must be i1"},
      {R"(%r = "math.exp"(%i) : (i32) -> i32)", "floating-point-like"},
      {R"(%r = "index.add"(%i, %i) : (i32, i32) -> index)", "must be index"},
      {R"("cf.assert"(%i) {msg = "m"} : (i32) -> ())", "must be i1"},
      {R"(%r = "ub.poison"() : () -> i32)", "poison attribute"},
      {R"(%r = "complex.create"(%f, %i) : (f32, i32) -> complex<f32>)",
       "element type"},
      {R"("gpu.barrier"() {address_spaces = [1 : i64]} : () -> ())",
       "address-space"},
  };
  for (const Case &c : cases) {
    // The op is spliced in ahead of the return, so a new row may use %i, %f and %t but must not
    // define those names again.
    std::string text = std::string(R"("func.func"() ({
^bb0(%i: i32, %f: f32, %t: tensor<4xi32>):
  )") + c.op +
                       R"(
  "func.return"() : () -> ()
}) {function_type = (i32, f32, tensor<4xi32>) -> (), sym_name = "f"} : () -> ()
)";
    std::string error = verifyError(text);
    // The message is matched as a substring. If an op were wrongly accepted, verifyError would
    // return an empty string, the search would find nothing and the case would fail.
    EXPECT_NE(error.find(c.message), std::string::npos)
        << c.op << "\n  got: " << error;
  }
}

// The function returns nothing, so the whole arithmetic chain ending in %s has no user that
// matters. The division of %x by zero cannot be folded, yet it goes as well because it is unused
// and has no effects. The second assertion can go once the comparison of %x with itself under sle
// has become true.
TEST_F(TextTest, CanonicalizeFoldsAndErasesExactlyTheDeadOps) {
  OwningOpRef<ModuleOp> m = parse(R"("func.func"() ({
^bb0(%x: i32):
  %c0 = "arith.constant"() {value = 0 : i32} : () -> i32
  %c6 = "arith.constant"() {value = 6 : i32} : () -> i32
  %c7 = "arith.constant"() {value = 7 : i32} : () -> i32
  %true = "arith.constant"() {value = true} : () -> i1
  %a = "arith.addi"(%x, %c0) : (i32, i32) -> i32
  %p = "arith.muli"(%c6, %c7) : (i32, i32) -> i32
  %d = "arith.divsi"(%x, %c0) : (i32, i32) -> i32
  %unused = "arith.subi"(%x, %c7) : (i32, i32) -> i32
  %cmp = "arith.cmpi"(%x, %x) {predicate = #arith.cmpi_predicate<sle>} : (i32, i32) -> i1
  "cf.assert"(%true) {msg = "always holds"} : (i1) -> ()
  "cf.assert"(%cmp) {msg = "folds to true"} : (i1) -> ()
  "gpu.barrier"() : () -> ()
  %r = "arith.addi"(%a, %p) : (i32, i32) -> i32
  %s = "arith.addi"(%r, %d) : (i32, i32) -> i32
  "func.return"() : () -> ()
}) {function_type = (i32) -> (), sym_name = "f"} : () -> ()
)");
  ASSERT_TRUE(m);
  RewritePatternSet patterns(&ctx);
  populateAllCanonicalizationPatterns(patterns, &ctx);
  // The set is moved into its frozen form, so patterns must be added before this line and the old
  // set is not used after it.
  FrozenRewritePatternSet frozen(std::move(patterns));
  ASSERT_TRUE(succeeded(applyPatternsGreedily(m.get().getOperation(), frozen)));
  // Searching for the prefix "arith." covers the constants too, including any that folding creates
  // along the way.
  std::string out = print(m.get().getOperation());
  // Everything without effects is dead here (nothing is returned); the
  // barrier stays, both assertions of true go away.
  EXPECT_EQ(out.find("arith."), std::string::npos) << out;
  EXPECT_EQ(out.find("cf.assert"), std::string::npos) << out;
  EXPECT_NE(out.find("gpu.barrier"), std::string::npos) << out;
}

// Here the sum is returned, so what feeds it must survive in folded form. The addition of zero
// reduces %a to %x, and 6 * 7 becomes a single constant, while 7 / 0 has constant operands but no
// defined result and must stay as an op.
TEST_F(TextTest, CanonicalizeKeepsUsedFoldsAndUnfoldableOps) {
  OwningOpRef<ModuleOp> m = parse(R"("func.func"() ({
^bb0(%x: i32):
  %c0 = "arith.constant"() {value = 0 : i32} : () -> i32
  %c6 = "arith.constant"() {value = 6 : i32} : () -> i32
  %c7 = "arith.constant"() {value = 7 : i32} : () -> i32
  %a = "arith.addi"(%x, %c0) : (i32, i32) -> i32
  %p = "arith.muli"(%c6, %c7) : (i32, i32) -> i32
  %d = "arith.divsi"(%c7, %c0) : (i32, i32) -> i32
  %r = "arith.addi"(%a, %p) : (i32, i32) -> i32
  %s = "arith.addi"(%r, %d) : (i32, i32) -> i32
  "func.return"(%s) : (i32) -> ()
}) {function_type = (i32) -> i32, sym_name = "f"} : () -> ()
)");
  ASSERT_TRUE(m);
  RewritePatternSet patterns(&ctx);
  populateAllCanonicalizationPatterns(patterns, &ctx);
  FrozenRewritePatternSet frozen(std::move(patterns));
  ASSERT_TRUE(succeeded(applyPatternsGreedily(m.get().getOperation(), frozen)));
  std::string out = print(m.get().getOperation());
  // 42 is the folded product of %c6 and %c7, kept alive by the addition that uses it.
  EXPECT_NE(out.find("value = 42 : i32"), std::string::npos) << out;
  EXPECT_NE(out.find("arith.divsi"), std::string::npos) << out;
  EXPECT_EQ(out.find("arith.muli"), std::string::npos) << out;
  // The constant 6 fed nothing but the multiplication, so it dies with it. The constants 7 and 0
  // are still operands of the division, which is why their absence is not checked.
  EXPECT_EQ(out.find("value = 6 : i32"), std::string::npos) << out;
}

} // namespace
