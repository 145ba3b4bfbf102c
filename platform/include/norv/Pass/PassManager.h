//===- PassManager.h - Running a sequence of passes -------------*- C++ -*-===//
//
// A PassManager owns an ordered list of passes and runs them on one op.
// Before the first pass it loads the dialects every pass depends on and
// calls each pass's `initialize`; after each pass it verifies the op (unless
// disabled). It stops at the first pass that fails or cannot be scheduled on
// the op, or at the first failed verification.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Pass/Pass.h>
#include <norv/Rewrite/HostRewriteListener.h>
#include <norv/Support/Wexo.h>

#include <memory>
#include <vector>

namespace norv {

class NorvContext;
class Operation;

class PassManager {
public:
  explicit PassManager(NorvContext *context) : context(context) {}
  PassManager(PassManager &&) = default;
  PassManager &operator=(PassManager &&) = default;

  NorvContext *getContext() const { return context; }

  /// Appends `pass`.
  void addPass(std::unique_ptr<Pass> pass) {
    passes.push_back(std::move(pass));
  }
  size_t size() const { return passes.size(); }
  bool empty() const { return passes.empty(); }
  /// The passes, in run order.
  ArrayRef<std::unique_ptr<Pass>> getPasses() const { return passes; }
  void clear() { passes.clear(); }

  /// Turns verification after each pass on (default) or off.
  void enableVerifier(bool enabled = true) { verifyPasses = enabled; }
  bool isVerifierEnabled() const { return verifyPasses; }

  /// A listener that hears every rewrite and match failure of the pattern
  /// drivers the passes run (installed as the context's host listener for
  /// the duration of `run`).
  void setHostRewriteListener(HostRewriteListener *listener) {
    hostListener = listener;
  }

  /// Runs the passes on `op`. Fails when a pass cannot be scheduled on it
  /// (with an error on `op`), signals failure, or leaves IR that does not
  /// verify.
  LogicalResult run(Operation *op);

  /// A copy of this manager: each pass cloned with its option values.
  PassManager clone() const;

  /// Prints the pipeline as text `arg1{opt=v},arg2`.
  void printAsTextualPipeline(wexo::raw_ostream &os) const;

private:
  NorvContext *context;
  std::vector<std::unique_ptr<Pass>> passes;
  bool verifyPasses = true;
  HostRewriteListener *hostListener = nullptr;
};

} // namespace norv
