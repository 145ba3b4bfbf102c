//===- HostRewriteListener.h - A listener every driver reports to -*- C++ -*-=//
//
// A host (a tool, a test) can attach one rewrite listener to a context. Every
// pattern driver running on IR of that context forwards each notification it
// receives to that listener as well as to the listener of its own
// configuration, so the host hears the rewrites and match failures of
// patterns run deep inside passes that configure no listener. Match failures
// reach the host listener together with the op the failing pattern was
// matching.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/PatternMatch.h>

namespace norv {

class NorvContext;
class Operation;

/// A rewrite listener that also learns the root op of match failures.
class HostRewriteListener : public RewriterBase::Listener {
public:
  /// A pattern matching `root` (null when not known) did not apply; the
  /// default forwards to `notifyMatchFailure`.
  virtual void
  notifyPatternMatchFailure(Operation *root, Location loc,
                            function_ref<void(Diagnostic &)> reasonCallback) {
    (void)root;
    notifyMatchFailure(loc, reasonCallback);
  }
};

/// The host listener of `context`, or null.
HostRewriteListener *getHostRewriteListener(NorvContext *context);

/// Makes `listener` (may be null) the host listener of `context` and
/// returns the previous one.
HostRewriteListener *setHostRewriteListener(NorvContext *context,
                                            HostRewriteListener *listener);

/// Installs a host listener for the lifetime of the object and restores the
/// previous one afterwards.
class ScopedHostRewriteListener {
public:
  ScopedHostRewriteListener(NorvContext *context, HostRewriteListener *listener)
      : context(context), previous(setHostRewriteListener(context, listener)) {}
  ~ScopedHostRewriteListener() { setHostRewriteListener(context, previous); }
  ScopedHostRewriteListener(const ScopedHostRewriteListener &) = delete;
  ScopedHostRewriteListener &
  operator=(const ScopedHostRewriteListener &) = delete;

private:
  NorvContext *context;
  HostRewriteListener *previous;
};

} // namespace norv
