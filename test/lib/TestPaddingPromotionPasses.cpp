//===- TestPaddingPromotionPasses.cpp - Promotion, split, padding tests ---===//
//
// Thin wrappers that reach from text the functions of subview promotion
// ("test-promote-subviews"), reduction splitting ("test-split-reduction",
// "test-split-reduction-by-scaling") and padding ("test-pad-linalg",
// "test-pad-tiling-interface"). Each acts on the structured ops of the op
// it runs on (optionally only those named by "anchor-op"), reports a failed
// call as a remark on the op and forwards match-failure notes to the host
// listener. An option value that means nothing is an error naming the
// option and fails the pass before any op is touched.
//
//===----------------------------------------------------------------------===//
#include "MatchFailureForwarder.h"
#include "TestOpSelection.h"
#include "TestPasses.h"

#include <linalg-transforms/Patterns/Tiling.h>
#include <linalg-transforms/Transforms/Padding.h>
#include <linalg-transforms/Transforms/Promotion.h>
#include <linalg-transforms/Transforms/SplitReduction.h>

#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/GPU/GPUOps.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/Parser.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Interfaces/DataLayoutInterfaces.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/FrozenRewritePatternSet.h>
#include <norv/Rewrite/GreedyPatternRewriteDriver.h>
#include <norv/Rewrite/HostRewriteListener.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

/// Reports `value` of option `name` as invalid on `op`.
LogicalResult invalidOption(Operation *op, StringRef name, int64_t value,
                            StringRef why) {
  // Emitting the error and converting it to a failed result happen in one expression, so callers
  // can return this call directly. The number need not be an option entry: the list checks pass a
  // length, so four entries in pad-sizes are reported as value 4.
  return op->emitError("invalid value " + std::to_string(value) +
                       " for option '" + name.str() + "': " + why.str());
}

/// Checks that `value` lies in [lo, hi].
LogicalResult checkRange(Operation *op, StringRef name, int64_t value,
                         int64_t lo, int64_t hi, StringRef why) {
  // Both bounds are inclusive. The error is already emitted when this fails, so a caller only has
  // to pass the failure on.
  if (value < lo || value > hi)
    return invalidOption(op, name, value, why);
  return success();
}

// Kept as a signed 64-bit number so that comparisons with option values stay signed. Values from 0
// up to this limit survive the later casts to unsigned unchanged.
constexpr int64_t kMaxUnsigned = std::numeric_limits<uint32_t>::max();

//===----------------------------------------------------------------------===//
// Promotion
//===----------------------------------------------------------------------===//

/// Wraps `fn` so that its call number `failAt` (counted from 0 over the
/// pass run) fails without creating anything; -1 never fails.
template <typename Fn, typename Failure>
Fn failingAt(Fn fn, int64_t failAt, Failure failureValue) {
  // A negative number returns the callback itself, without a wrapper or a counter.
  if (failAt < 0)
    return fn;
  // The count is shared because a callback object may be copied as it is passed around. A counter
  // captured by value would start separately in each copy, and the number would no longer refer to
  // the whole pass run.
  auto calls = std::make_shared<int64_t>(0);
  // The return type is deduced, so the failure value and the result of fn must have exactly the
  // same type. That is why callers pass a typed optional or LogicalResult and not a bare nullopt
  // or failure().
  return [fn, failAt, failureValue, calls](auto &&...args) {
    // The old count is compared and then advanced, so exactly one call fails. With failAt = 1 the
    // first call sees 0 and runs, the second sees 1 and fails, and the third sees 2 and runs.
    if ((*calls)++ == failAt)
      return failureValue;
    return fn(std::forward<decltype(args)>(args)...);
  };
}

// Builds one set of promotion options per run and uses it for each selected op. The counters
// behind the fail options therefore continue from one op to the next instead of restarting. An op
// that fails gets a remark and the loop goes on, so only a bad option fails the pass.
class TestPromoteSubviewsPass : public PassBase<TestPromoteSubviewsPass> {
public:
  TestPromoteSubviewsPass()
      : PassBase("test-promote-subviews", "TestPromoteSubviewsPass",
                 "Promote the subview operands of structured ops into new "
                 "buffers") {}

  ListOption<int64_t> operands{*this, "operands",
                               "Operand numbers to promote (empty: all)",
                               OptionRange{0, kMaxUnsigned}};
  ListOption<int64_t> fullTiles{*this, "full-tiles",
                                "Per operand: 1 uses the zero-filled full "
                                "buffer instead of the partial view",
                                OptionRange{0, 1}};
  Option<bool> fullTileDefault{*this, "full-tile-default",
                               "Full-tile flag of operands beyond full-tiles",
                               false};
  Option<bool> keepOriginalSize{*this, "keep-original-size",
                                "Size buffers by the subview's own sizes",
                                false};
  // Has no OptionRange because a range cannot express "power of two"; buildOptions makes the
  // check.
  Option<int64_t> alignment{*this, "alignment",
                            "Alignment of the default allocation (0: none)", 0};
  Option<int64_t> memorySpace{*this, "memory-space",
                              "Integer memory space of the default "
                              "allocation (-1: none)",
                              -1, OptionRange{-1, kMaxUnsigned}};
  Option<bool> useAlloca{*this, "use-alloca",
                         "Allocate on the stack, release nothing", false};
  Option<std::string> gpu{
      *this, "gpu", "none, workgroup or private: the GPU callbacks", "none",
      OptionChoices{"none", "workgroup", "private"}};
  Option<bool> plainAlloc{*this, "plain-alloc",
                          "Allocate with a memref.alloc of the full sizes "
                          "(released by the default deallocation)",
                          false};
  Option<int64_t> failAlloc{*this, "fail-alloc",
                            "This call of the allocation fails (-1: none)", -1,
                            OptionRange{-1, INT64_MAX}};
  Option<int64_t> failCopyIn{*this, "fail-copy-in",
                             "This call of the copy in fails (-1: none)", -1,
                             OptionRange{-1, INT64_MAX}};
  Option<int64_t> failCopyOut{*this, "fail-copy-out",
                              "This call of the copy back fails (-1: none)", -1,
                              OptionRange{-1, INT64_MAX}};
  Option<std::string> anchorOp{*this, "anchor-op", "Only ops of this name", ""};

  void runOnOperation() override {
    FailureOr<LinalgPromotionOptions> options = buildOptions(getOperation());
    if (failed(options))
      return signalPassFailure();
    for (LinalgOp op :
         collectStructuredOps(getOperation(), anchorOp.getValue())) {
      // The precondition is tested first, so the two remarks tell a rejected op from one whose
      // promotion failed midway.
      if (failed(promoteSubviewsPrecondition(op, *options))) {
        (void)op->emitRemark("promotion precondition failed");
        continue;
      }
      // A fresh builder for each op places the new buffers and copies relative to that op,
      // starting just before it.
      OpBuilder b(op);
      if (failed(promoteSubViews(b, op, *options)))
        (void)op->emitRemark("promotion failed");
    }
  }

private:
  // Turns the pass options into callbacks and settings. The order of the steps matters: gpu
  // installs a set of callbacks, plain-alloc may then replace the allocation, and the fail options
  // come last because they wrap whatever callback is in place by then.
  FailureOr<LinalgPromotionOptions> buildOptions(Operation *root) {
    LinalgPromotionOptions options;
    if (!operands.empty())
      options.setPromotedOperands(operands.vec());
    // The 0/1 integers become booleans by position. With full-tiles=1,0 operand 0 uses the full
    // buffer, operand 1 the partial view, and operand 2 onwards falls back to full-tile-default.
    SmallVector<bool> flags;
    for (int64_t flag : fullTiles)
      flags.push_back(flag == 1);
    if (!fullTiles.empty())
      options.setFullTileFlags(flags);
    options.fullTileDefault = fullTileDefault;
    options.keepOriginalSize = keepOriginalSize;
    if (alignment != 0) {
      // A power of two shares no bit with its predecessor: 16 & 15 is 0 and passes, while 24 & 23
      // is 16 and is rejected. Zero never gets here, and the upper bound keeps the cast below from
      // truncating.
      if (alignment < 0 || alignment > kMaxUnsigned ||
          (alignment & (alignment - 1)))
        return invalidOption(root, "alignment", alignment,
                             "expected a power of two below 2^32, or 0");
      options.alignment = static_cast<unsigned>(alignment.getValue());
    }
    // Memory space 0 is set as an explicit attribute, which differs from -1, where the option is
    // left unset.
    if (memorySpace != -1)
      options.memorySpace =
          Builder(root->getContext()).getI64IntegerAttr(memorySpace.getValue());
    options.allocateOnStack = useAlloca;

    StringRef kind = gpu.getValue();
    // Allocation, release and copies are installed together, since a buffer from one GPU callback
    // has to be released by its counterpart. One copy function serves both directions because it
    // takes source and destination as arguments.
    if (kind == "workgroup") {
      options.allocFn = allocateWorkgroupMemory;
      options.deallocFn = deallocateWorkgroupMemory;
      options.copyInFn = copyToWorkgroupMemory;
      options.copyOutFn = copyToWorkgroupMemory;
    } else if (kind == "private") {
      options.allocFn = allocateGPUPrivateMemory;
      options.deallocFn = deallocateGPUPrivateMemory;
      options.copyInFn = copyToGPUPrivateMemory;
      options.copyOutFn = copyToGPUPrivateMemory;
    }

    // Replaces the allocation callback alone. Combined with gpu=workgroup, the workgroup release
    // and copy callbacks stay installed.
    if (plainAlloc)
      options.allocFn = PromotionAllocationFn(
          [](OpBuilder &b, memref::SubViewOp subView, ArrayRef<Value> sizes,
             DataLayout &) -> std::optional<Value> {
            // Every dimension is made dynamic, even if its size is a constant, so each shape entry
            // has exactly one size operand. Sizes 4 and n give a memref<?x?> with both values as
            // operands.
            SmallVector<int64_t> shape;
            SmallVector<Value> dynamicSizes;
            for (Value size : sizes) {
              shape.push_back(ShapedType::kDynamic);
              dynamicSizes.push_back(size);
            }
            auto type =
                MemRefType::get(shape, subView.getType().getElementType());
            return b
                .create<memref::AllocOp>(subView.getLoc(), type, dynamicSizes)
                .getResult();
          });
    // The wrapper needs a real allocation for the calls that do not fail. If neither gpu nor
    // plain-alloc supplied one, a fallback allocates with fully dynamic sizes, as plain-alloc
    // does. This fallback reads neither the alignment nor the memory space set above.
    if (failAlloc >= 0) {
      PromotionAllocationFn inner =
          options.allocFn
              ? *options.allocFn
              : PromotionAllocationFn([](OpBuilder &b,
                                         memref::SubViewOp subView,
                                         ArrayRef<Value> sizes,
                                         DataLayout &) -> std::optional<Value> {
                  SmallVector<int64_t> shape(sizes.size(),
                                             ShapedType::kDynamic);
                  auto type = MemRefType::get(
                      shape, subView.getType().getElementType());
                  return b
                      .create<memref::AllocOp>(subView.getLoc(), type,
                                               ValueRange(sizes))
                      .getResult();
                });
      options.allocFn =
          failingAt(inner, failAlloc, std::optional<Value>(std::nullopt));
    }
    // Used only as the inner function of a failing wrapper when no GPU copy is installed. Without
    // the fail options the copy callbacks stay unset and the promotion uses its own default.
    PromotionCopyFn linalgCopy = [](OpBuilder &b, Value src, Value dst) {
      b.create<CopyOp>(src.getLoc(), src, dst);
      return success();
    };
    // Copies in and copies back are counted separately. With fail-copy-in=0 and fail-copy-out=1,
    // the first copy in and the second copy back fail, however the two kinds interleave.
    if (failCopyIn >= 0)
      options.copyInFn =
          failingAt(options.copyInFn ? *options.copyInFn : linalgCopy,
                    failCopyIn, LogicalResult(failure()));
    if (failCopyOut >= 0)
      options.copyOutFn =
          failingAt(options.copyOutFn ? *options.copyOutFn : linalgCopy,
                    failCopyOut, LogicalResult(failure()));
    return options;
  }
};

//===----------------------------------------------------------------------===//
// Split reductions
//===----------------------------------------------------------------------===//

/// The options both split passes share.
template <typename Derived>
class SplitReductionPassBase : public PassBase<Derived> {
public:
  using PassBase<Derived>::PassBase;

  // Option is qualified with Pass because the base class depends on Derived, and unqualified
  // lookup does not search a dependent base.
  Pass::Option<int64_t> ratio{*this, "ratio", "Split ratio (split factor)", 2};
  Pass::Option<int64_t> index{
      *this, "index", "Position of the new dimension in the intermediate", 0,
      OptionRange{0, kMaxUnsigned}};
  Pass::Option<bool> innerParallel{*this, "inner-parallel",
                                   "Place the new parallel loop inside", false};
  Pass::Option<bool> useAlloc{
      *this, "use-alloc", "Create the intermediate with alloc_tensor", false};
  Pass::Option<std::string> anchorOp{*this, "anchor-op",
                                     "Only ops of this name", ""};

protected:
  /// The control callback, or failure after an error for a bad option.
  FailureOr<SplitReductionControlFn> getControl() {
    // The option range of index keeps it within 32 bits, so the cast preserves its value.
    SplitReductionOptions options{
        ratio, static_cast<unsigned>(index.getValue()), innerParallel};
    // The options are captured by value and the op argument is ignored, so each op gets the same
    // answer and the callback does not refer back to the pass object.
    return SplitReductionControlFn([options](LinalgOp) { return options; });
  }
};

// Offers two routes to the same transformation: a greedy pattern run over the whole op, or one
// direct call for each op collected beforehand.
class TestSplitReductionPass
    : public SplitReductionPassBase<TestSplitReductionPass> {
public:
  TestSplitReductionPass()
      : SplitReductionPassBase("test-split-reduction", "TestSplitReductionPass",
                               "Split the reduction of structured ops") {}

  Option<bool> usePattern{*this, "use-pattern",
                          "Run the split-reduction pattern greedily instead "
                          "of calling the function once per op",
                          false};

  void runOnOperation() override {
    FailureOr<SplitReductionControlFn> control = getControl();
    if (failed(control))
      return signalPassFailure();
    if (usePattern) {
      RewritePatternSet patterns(getContext());
      // The pattern gets the same control callback and use-alloc setting as the direct call. The
      // anchor-op filter is applied only in the loop below, and this route emits no remarks.
      populateSplitReductionPattern(patterns, *control, useAlloc);
      (void)applyPatternsGreedily(getOperation(),
                                  FrozenRewritePatternSet(std::move(patterns)));
      return;
    }
    for (LinalgOp op :
         collectStructuredOps(getOperation(), anchorOp.getValue())) {
      // Declared before the rewriter, which keeps a pointer to it: locals are destroyed in reverse
      // order, so the listener outlives its user. It is created per op because it is bound to the
      // op being processed.
      MatchFailureForwarder forwarder(getHostRewriteListener(getContext()), op);
      IRRewriter rewriter(getContext(), &forwarder);
      // Holds on to the operation that was selected, so that the remark lands there. This relies
      // on a failed split leaving that operation in place.
      Operation *original = op.getOperation();
      if (failed(splitReduction(rewriter, op, *control, useAlloc)))
        (void)original->emitRemark("split reduction failed");
    }
  }
};

// Follows the per-op route of TestSplitReductionPass with the same shared options, but calls the
// index-scaling variant and has no pattern mode.
class TestSplitReductionByScalingPass
    : public SplitReductionPassBase<TestSplitReductionByScalingPass> {
public:
  TestSplitReductionByScalingPass()
      : SplitReductionPassBase("test-split-reduction-by-scaling",
                               "TestSplitReductionByScalingPass",
                               "Split the first reduction loop of structured "
                               "ops by scaling its index") {}

  void runOnOperation() override {
    FailureOr<SplitReductionControlFn> control = getControl();
    if (failed(control))
      return signalPassFailure();
    for (LinalgOp op :
         collectStructuredOps(getOperation(), anchorOp.getValue())) {
      MatchFailureForwarder forwarder(getHostRewriteListener(getContext()), op);
      IRRewriter rewriter(getContext(), &forwarder);
      Operation *original = op.getOperation();
      if (failed(splitReductionByScaling(rewriter, op, *control, useAlloc)))
        (void)original->emitRemark("split reduction failed");
    }
  }
};

//===----------------------------------------------------------------------===//
// Padding
//===----------------------------------------------------------------------===//

/// Parses the ';'-separated attributes of option `name`; an entry "none"
/// stands for a null attribute.
FailureOr<SmallVector<Attribute>>
parsePadValues(Operation *root, StringRef name, StringRef text) {
  // The position in this list is the operand number. The text "0.0 : f32; none" yields the float
  // attribute for operand 0 and a null attribute for operand 1.
  SmallVector<Attribute> values;
  // Blank text returns an empty list here, before the parser could see a blank entry and report it
  // as invalid.
  if (text.trim().empty())
    return values;
  SmallVector<StringRef> entries;
  text.split(entries, ';');
  for (StringRef entry : entries) {
    entry = entry.trim();
    if (entry == "none") {
      // The null entry is stored and not skipped, because dropping it would shift the later
      // attributes to the wrong operands.
      values.push_back(Attribute());
      continue;
    }
    // The parser returns a null attribute on failure. That must become an error here, since a null
    // in the list would otherwise read as "none".
    Attribute attr = parseAttribute(entry, root->getContext());
    if (!attr) {
      (void)root->emitError("invalid value '" + entry.str() + "' for option '" +
                            name.str() + "': expected an attribute");
      return failure();
    }
    values.push_back(attr);
  }
  return values;
}

/// A size of an option: -1 is the first index argument of the function
/// enclosing `op` (null when there is none), anything else a constant.
OpFoldResult getSize(Builder &b, Operation *op, int64_t size) {
  // The result can be null, so callers test it before storing it among the pad sizes.
  if (size == -1)
    return getIndexArgument(op);
  return b.getIndexAttr(size);
}

// Checks the options once, then pads each selected op. The sizes in pad-sizes are resolved per op
// and not in buildOptions, because -1 stands for an argument of whichever function encloses the
// op.
class TestPadLinalgPass : public PassBase<TestPadLinalgPass> {
public:
  TestPadLinalgPass()
      : PassBase("test-pad-linalg", "TestPadLinalgPass",
                 "Pad the tensor operands of structured ops") {}

  ListOption<int64_t> padDims{*this, "pad-dims", "Loop dimensions to pad",
                              OptionRange{0, kMaxUnsigned}};
  ListOption<int64_t> padMultiples{
      *this, "pad-multiples",
      "Factor per entry of pad-dims (empty: no rounding)", kPositive};
  // For example, 0,1,8,1,0,-1 pads dimension 1 of operand 0 to 8 and dimension 0 of operand 1 to
  // the index argument. No OptionRange is given because the three positions allow different
  // values; buildOptions checks them.
  ListOption<int64_t> padSizes{
      *this, "pad-sizes",
      "Triples (operand, operand dimension, size); a size of -1 is the first "
      "index argument of the enclosing function"};
  Option<std::string> padValues{
      *this, "pad-values",
      "Padding attribute per operand, separated by ';' (empty: zeros)", ""};
  ListOption<int64_t> noFold{*this, "nofold",
                             "Per operand: 1 creates the pad with nofold",
                             OptionRange{0, 1}};
  ListOption<int64_t> hoistCounts{*this, "hoist-counts",
                                  "Per operand: loops to hoist the pad out of",
                                  kNonNegative};
  Option<int64_t> copyBack{*this, "copy-back",
                           "0 none, 1 materialize_in_destination, 2 "
                           "linalg.copy (other 8-bit values act as 1)",
                           1, OptionRange{0, 255}};
  Option<bool> hoist{*this, "hoist",
                     "Call padAndHoistLinalgOp instead of rewriteAsPaddedOp",
                     false};
  Option<std::string> anchorOp{*this, "anchor-op", "Only ops of this name", ""};

  void runOnOperation() override {
    Operation *root = getOperation();
    FailureOr<LinalgPaddingOptions> options = buildOptions(root);
    if (failed(options))
      return signalPassFailure();
    for (LinalgOp op : collectStructuredOps(root, anchorOp.getValue())) {
      MatchFailureForwarder forwarder(getHostRewriteListener(getContext()), op);
      IRRewriter rewriter(getContext(), &forwarder);
      // Each op works on its own copy, so an index argument resolved for one function does not
      // leak into an op of another function.
      LinalgPaddingOptions opOptions = *options;
      for (size_t i = 0; i + 2 < padSizes.size(); i += 3) {
        OpFoldResult size = getSize(rewriter, op, padSizes[i + 2]);
        if (!size) {
          (void)op->emitRemark("no index argument for a pad size");
          return;
        }
        // The key is the pair of operand and dimension, so a later triple with the same pair
        // overwrites the earlier one. The casts rely on the range checks in buildOptions.
        opOptions.padSizes[{static_cast<unsigned>(padSizes[i]),
                            static_cast<unsigned>(padSizes[i + 1])}] = size;
      }
      Operation *original = op.getOperation();
      // The hoisting route is left to finish the rewrite by itself: this branch does not call
      // replaceOp, unlike the one below.
      if (hoist) {
        if (failed(padAndHoistLinalgOp(rewriter, op, opOptions)))
          (void)original->emitRemark("padding failed");
        continue;
      }
      // Output arguments of rewriteAsPaddedOp. Only the replacements are used afterwards; the
      // other two are required by the signature.
      LinalgOp paddedOp;
      SmallVector<Value, 6> replacements;
      SmallVector<tensor::PadOp, 6> padOps;
      if (failed(rewriteAsPaddedOp(rewriter, op, opOptions, paddedOp,
                                   replacements, padOps))) {
        (void)original->emitRemark("padding failed");
        continue;
      }
      // rewriteAsPaddedOp builds the padded version but leaves the swap to its caller. The
      // replacements must match the results of op one for one.
      rewriter.replaceOp(op, replacements);
    }
  }

private:
  FailureOr<LinalgPaddingOptions> buildOptions(Operation *root) {
    LinalgPaddingOptions options;
    options.padDims.assign(padDims.begin(), padDims.end());
    if (!padMultiples.empty()) {
      // Fewer factors than dimensions is an error: pad-dims=0,2 with pad-multiples=4 reports the
      // length 1. Extra factors are accepted, and an empty list leaves the setting unset, which
      // means no rounding.
      if (padMultiples.size() < padDims.size())
        return invalidOption(root, "pad-multiples", padMultiples.size(),
                             "expected one factor per entry of pad-dims");
      options.padMultiples =
          SmallVector<int64_t>(padMultiples.begin(), padMultiples.end());
    }
    // Must come before the loop below, which reads entries i + 1 and i + 2 without a bounds check
    // of its own.
    if (padSizes.size() % 3 != 0)
      return invalidOption(root, "pad-sizes", padSizes.size(),
                           "expected (operand, dimension, size) triples");
    for (size_t i = 0; i < padSizes.size(); i += 3) {
      // The first two positions must fit in unsigned, and -1 is accepted only as a size. The
      // checks short-circuit, so only the first bad entry of a triple is reported.
      if (failed(checkRange(root, "pad-sizes", padSizes[i], 0, kMaxUnsigned,
                            "expected an operand number")) ||
          failed(checkRange(root, "pad-sizes", padSizes[i + 1], 0, kMaxUnsigned,
                            "expected an operand dimension")) ||
          failed(checkRange(root, "pad-sizes", padSizes[i + 2], -1,
                            std::numeric_limits<int64_t>::max(),
                            "expected a size, or -1 for an index argument")))
        return failure();
    }
    FailureOr<SmallVector<Attribute>> values =
        parsePadValues(root, "pad-values", padValues.getValue());
    if (failed(values))
      return failure();
    options.padValues = std::move(*values);
    for (int64_t flag : noFold)
      options.noFold.push_back(flag == 1);
    options.hoistCounts.assign(hoistCounts.begin(), hoistCounts.end());
    // The option's range limits the number to 0 through 255 before the cast; values without a
    // named kind are passed on as they are.
    options.copyBack = static_cast<CopyBackKind>(copyBack.getValue());
    return options;
  }
};

// Pads through the tiling interface, so sizes are given per loop and not per operand dimension.
// The padding attributes are parsed once, while the sizes are resolved again for each op, as -1
// depends on the enclosing function.
class TestPadTilingInterfacePass : public PassBase<TestPadTilingInterfacePass> {
public:
  TestPadTilingInterfacePass()
      : PassBase("test-pad-tiling-interface", "TestPadTilingInterfacePass",
                 "Pad the ranked-tensor operands of tileable ops from "
                 "padding sizes per loop") {}

  // All entries share one meaning and one range here, so the option checks them itself and no
  // later validation is needed.
  ListOption<int64_t> padSizes{
      *this, "pad-sizes",
      "Per loop: padded size, or factor with pad-to-multiple (0: the loop's "
      "own size); -1 is the first index argument of the enclosing function",
      OptionRange{-1, INT64_MAX}};
  Option<bool> padToMultiple{*this, "pad-to-multiple",
                             "The sizes are factors to round up to", false};
  Option<std::string> padValues{
      *this, "pad-values",
      "Padding attribute per operand, separated by ';' (empty: zeros)", ""};
  Option<std::string> anchorOp{*this, "anchor-op", "Only ops of this name", ""};

  void runOnOperation() override {
    Operation *root = getOperation();
    FailureOr<SmallVector<Attribute>> values =
        parsePadValues(root, "pad-values", padValues.getValue());
    if (failed(values))
      return signalPassFailure();
    for (LinalgOp op : collectStructuredOps(root, anchorOp.getValue())) {
      // A structured op without the interface gives a null result; it gets a remark and the
      // remaining ops are still tried.
      auto tileable = dyn_cast<TilingInterface>(op.getOperation());
      if (!tileable) {
        (void)op->emitRemark("no tiling model");
        continue;
      }
      IRRewriter rewriter(getContext());
      // The rewriter starts without a position. Setting it just before op puts the new ops where
      // the operands of op are available and ahead of the users of its results.
      rewriter.setInsertionPoint(op);
      PadTilingInterfaceOptions options;
      // The parsed attributes are reused for the next op, so they must not be moved from here.
      options.setPaddingValues(*values).setPadToMultipleOf(padToMultiple);
      // Entries are appended in loop order. Without pad-to-multiple, 8,0,-1 pads loop 0 to 8,
      // keeps loop 1 at its own size and pads loop 2 to the index argument.
      for (int64_t size : padSizes) {
        OpFoldResult ofr = getSize(rewriter, op, size);
        if (!ofr) {
          (void)op->emitRemark("no index argument for a pad size");
          return;
        }
        options.padSizes.push_back(ofr);
      }
      // The TilingInterface argument selects a different overload from the one TestPadLinalgPass
      // calls. The last argument is the function that derives the padded operand shapes from the
      // indexing maps.
      FailureOr<PadTilingInterfaceResult> result =
          rewriteAsPaddedOp(rewriter, tileable, options,
                            computeIndexingMapOpInterfacePaddedShape);
      if (failed(result)) {
        (void)op->emitRemark("padding failed");
        continue;
      }
      // As in TestPadLinalgPass, the original op is replaced here and only after success, so a
      // failed op keeps its results in use.
      rewriter.replaceOp(op, result->replacements);
    }
  }
};

} // namespace

// Gives other source files access to the passes, whose classes are local to this one; a pass
// without a line here cannot be requested by name.
void norv::registerTestPaddingPromotionPasses(PassRegistry &registry) {
  registry.registerPass<TestPromoteSubviewsPass>();
  registry.registerPass<TestSplitReductionPass>();
  registry.registerPass<TestSplitReductionByScalingPass>();
  registry.registerPass<TestPadLinalgPass>();
  registry.registerPass<TestPadTilingInterfacePass>();
}
