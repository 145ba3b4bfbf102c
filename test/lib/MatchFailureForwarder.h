//===- MatchFailureForwarder.h - Match failures of direct calls -*- C++ -*-===//
//
// Test passes that call a transformation function directly (not through a
// pattern driver) attach this listener to their rewriter, so that the
// function's match-failure notes reach the driver's host listener
// (`--print-match-failures`) as if a pattern rooted at `root` had failed.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/PatternMatch.h>
#include <norv/Rewrite/HostRewriteListener.h>

namespace norv {

class MatchFailureForwarder final : public RewriterBase::Listener {
public:
  MatchFailureForwarder(HostRewriteListener *host, Operation *root)
      : host(host), root(root) {}
  void
  notifyMatchFailure(Location loc,
                     function_ref<void(Diagnostic &)> reasonCallback) override {
    if (host)
      host->notifyPatternMatchFailure(root, loc, reasonCallback);
  }

private:
  HostRewriteListener *host;
  Operation *root;
};

} // namespace norv
