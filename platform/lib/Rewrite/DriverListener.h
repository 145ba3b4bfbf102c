//===- DriverListener.h - Forwarding of driver notifications ----*- C++ -*-===//
//
// Every driver hears the rewriter's notifications through its own listener
// and passes each on to the listeners outside it: the listener of its
// configuration and the context's host listener. `ForwardTargets` holds
// those (without duplicates) and forwards one event to each.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/HostRewriteListener.h>

namespace norv::rewrite_detail {

class ForwardTargets {
public:
  ForwardTargets(NorvContext *context, RewriterBase::Listener *configured)
      : host(getHostRewriteListener(context)) {
    add(configured);
    if (host != configured)
      add(host);
    else
      host = nullptr;
  }

  /// The op whose patterns are being tried (for the host's match-failure
  /// reports); drivers set it around each pattern call.
  void setCurrentRoot(Operation *op) { currentRoot = op; }

  void inserted(Operation *op, OpBuilder::InsertPoint previous) const {
    for (unsigned i = 0; i < size; ++i)
      targets[i]->notifyOperationInserted(op, previous);
  }
  void blockInserted(Block *block, Region *previous,
                     Region::iterator previousIt) const {
    for (unsigned i = 0; i < size; ++i)
      targets[i]->notifyBlockInserted(block, previous, previousIt);
  }
  void modified(Operation *op) const {
    for (unsigned i = 0; i < size; ++i)
      targets[i]->notifyOperationModified(op);
  }
  void replaced(Operation *op, ValueRange values) const {
    for (unsigned i = 0; i < size; ++i)
      targets[i]->notifyOperationReplaced(op, values);
  }
  void replaced(Operation *op, Operation *replacement) const {
    for (unsigned i = 0; i < size; ++i)
      targets[i]->notifyOperationReplaced(op, replacement);
  }
  void erased(Operation *op) const {
    for (unsigned i = 0; i < size; ++i)
      targets[i]->notifyOperationErased(op);
  }
  void blockErased(Block *block) const {
    for (unsigned i = 0; i < size; ++i)
      targets[i]->notifyBlockErased(block);
  }
  void matchFailure(Location loc,
                    function_ref<void(Diagnostic &)> reason) const {
    for (unsigned i = 0; i < size; ++i) {
      if (targets[i] == host)
        host->notifyPatternMatchFailure(currentRoot, loc, reason);
      else
        targets[i]->notifyMatchFailure(loc, reason);
    }
  }

private:
  void add(RewriterBase::Listener *listener) {
    if (!listener)
      return;
    for (unsigned i = 0; i < size; ++i)
      if (targets[i] == listener)
        return;
    targets[size++] = listener;
  }

  RewriterBase::Listener *targets[2] = {nullptr, nullptr};
  unsigned size = 0;
  HostRewriteListener *host;
  Operation *currentRoot = nullptr;
};

/// A listener that only forwards (for drivers with nothing of their own to
/// track on some event).
class ForwardingDriverListener : public RewriterBase::Listener {
public:
  explicit ForwardingDriverListener(const ForwardTargets &targets)
      : targets(targets) {}

  void notifyOperationInserted(Operation *op,
                               OpBuilder::InsertPoint previous) override {
    targets.inserted(op, previous);
  }
  void notifyBlockInserted(Block *block, Region *previous,
                           Region::iterator previousIt) override {
    targets.blockInserted(block, previous, previousIt);
  }
  void notifyOperationModified(Operation *op) override { targets.modified(op); }
  void notifyOperationReplaced(Operation *op, ValueRange values) override {
    targets.replaced(op, values);
  }
  void notifyOperationReplaced(Operation *op, Operation *replacement) override {
    targets.replaced(op, replacement);
  }
  void notifyOperationErased(Operation *op) override { targets.erased(op); }
  void notifyBlockErased(Block *block) override { targets.blockErased(block); }
  void notifyMatchFailure(Location loc,
                          function_ref<void(Diagnostic &)> reason) override {
    targets.matchFailure(loc, reason);
  }

  ForwardTargets targets;
};

} // namespace norv::rewrite_detail
