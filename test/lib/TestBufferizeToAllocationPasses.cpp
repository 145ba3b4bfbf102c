//===- TestBufferizeToAllocationPasses.cpp - Test pass of new buffers -----===//
//
// "test-bufferize-to-allocation" calls bufferizeToAllocation on every op
// marked with the unit attribute "test.bufferize", in walk order; the first
// op marked "test.alloc_here" (if any) is the insertion point. With
// "typed", a pad, a vector.mask or an alloc_tensor goes to its own form
// (which honours the insertion point) instead of the general one. A refused
// op gets the remark "not bufferized into an allocation".
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"

#include <linalg-transforms/Transforms/BufferizeToAllocation.h>

#include <norv/Dialect/Bufferization/BufferizationOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/PatternMatch.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>

#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

// Drives the allocation rewrite from markers in the IR, so that tests can choose the ops, the
// options and the insertion point. A run first turns the textual options into an options struct
// and stops with an error on an unknown name, before anything is rewritten. It then gathers the
// marked ops and hands them one by one to a helper that picks the overload to call. A refused op
// only earns a remark and does not fail the pass, so the remaining ops are still tried.
class TestBufferizeToAllocationPass
    : public PassBase<TestBufferizeToAllocationPass> {
public:
  TestBufferizeToAllocationPass()
      : PassBase("test-bufferize-to-allocation",
                 "TestBufferizeToAllocationPass",
                 "Bufferize the marked ops into new allocations") {}

  // Both op names are plain strings that are checked when the pass runs, not when the option is
  // parsed.
  Option<std::string> allocOp{
      *this, "alloc-op", "'memref.alloc' or 'memref.alloca'", "memref.alloc"};
  Option<std::string> memcpyOp{
      *this, "memcpy-op",
      "'bufferization.materialize_in_destination', 'memref.copy' or "
      "'linalg.copy'",
      "bufferization.materialize_in_destination"};
  Option<int64_t> memorySpace{*this, "memory-space",
                              "Memory space of the buffers (0: default)", 0};
  Option<bool> destinationOnly{*this, "bufferize-destination-only",
                               "Only allocate and rewire the destination",
                               false};
  Option<bool> emitDealloc{*this, "emit-dealloc",
                           "Free heap buffers at the end of their block",
                           false};
  Option<bool> typed{*this, "typed",
                     "Call the pad, mask and alloc_tensor forms directly",
                     false};

  void runOnOperation() override {
    BufferizeToAllocationOptions options;
    // The name "memref.alloc" assigns nothing and so keeps the default kind of the options struct;
    // the copy op below treats its own default name the same way.
    if (allocOp.getValue() == "memref.alloca")
      options.allocationKind =
          BufferizeToAllocationOptions::AllocationKind::StackAlloca;
    else if (allocOp.getValue() != "memref.alloc")
      return fail("unknown alloc-op '" + allocOp.getValue() + "'");
    if (memcpyOp.getValue() == "memref.copy")
      options.copyKind = BufferizeToAllocationOptions::CopyKind::ViaMemrefCopy;
    else if (memcpyOp.getValue() == "linalg.copy")
      options.copyKind = BufferizeToAllocationOptions::CopyKind::ViaLinalgCopy;
    else if (memcpyOp.getValue() != "bufferization.materialize_in_destination")
      return fail("unknown memcpy-op '" + memcpyOp.getValue() + "'");
    options.destinationOnly = destinationOnly;
    options.insertDealloc = emitDealloc;
    // Stays a null attribute for memory space 0; any other number becomes a 64-bit integer
    // attribute.
    Attribute space;
    if (memorySpace != 0)
      space = IntegerAttr::get(IntegerType::get(getContext(), 64),
                               static_cast<int64_t>(memorySpace));

    // The targets are collected before any rewriting, so the walk never runs over IR that is being
    // changed.
    SmallVector<Operation *> targets;
    Operation *insertionPoint = nullptr;
    getOperation()->walk([&](Operation *op) {
      if (op->hasAttr("test.bufferize"))
        targets.push_back(op);
      // Only the first marked op in walk order counts, and it serves all targets. It stays null
      // when no op is marked.
      if (!insertionPoint && op->hasAttr("test.alloc_here"))
        insertionPoint = op;
    });
    for (Operation *op : targets) {
      // A new rewriter for each target keeps an insertion point set for one op from carrying over
      // to the next.
      IRRewriter rewriter(getContext());
      if (!bufferizeOne(rewriter, options, op, space, insertionPoint))
        (void)op->emitRemark("not bufferized into an allocation");
    }
  }

private:
  // Reports on the op the pass runs on and marks the pass as failed. It does not stop the run by
  // itself, which is why callers write `return fail(...)`.
  void fail(const std::string &message) {
    (void)getOperation()->emitError(message);
    signalPassFailure();
  }

  // Returns what the chosen overload returns; the caller takes a null value as a refusal.
  Value bufferizeOne(RewriterBase &rewriter,
                     const BufferizeToAllocationOptions &options, Operation *op,
                     Attribute space, Operation *insertionPoint) {
    // The overload is chosen by the static type of the argument, so each cast is needed to reach
    // the form for that op.
    if (typed) {
      if (auto pad = dyn_cast<tensor::PadOp>(op))
        return bufferizeToAllocation(rewriter, options, pad, space,
                                     insertionPoint);
      if (auto mask = dyn_cast<vector::MaskOp>(op))
        return bufferizeToAllocation(rewriter, options, mask, space,
                                     insertionPoint);
      if (auto alloc = dyn_cast<bufferization::AllocTensorOp>(op))
        return bufferizeToAllocation(rewriter, options, alloc, space,
                                     insertionPoint);
    }
    // Also reached with `typed` set when the op is none of the three kinds above. This form takes
    // the plain operation.
    return bufferizeToAllocation(rewriter, options, op, space, insertionPoint);
  }
};

} // namespace

void norv::registerTestBufferizeToAllocationPasses(PassRegistry &registry) {
  registry.registerPass<TestBufferizeToAllocationPass>();
}
