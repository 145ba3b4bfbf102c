//===- HostRewriteListener.h - A listener every driver reports to -*- C++ -*-=//
//
// A host (a tool, a test) can attach one rewrite listener to a context. Every
// pattern driver running on IR of that context forwards each notification it
// receives to that listener as well as to the listener of its own
// configuration, so the host hears the rewrites and match failures of
// patterns run deep inside passes that configure no listener.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/PatternMatch.h>

namespace norv {

class NorvContext;

/// The host listener of `context`, or null.
RewriterBase::Listener *getHostRewriteListener(NorvContext *context);

/// Makes `listener` (may be null) the host listener of `context` and
/// returns the previous one.
RewriterBase::Listener *setHostRewriteListener(NorvContext *context,
                                               RewriterBase::Listener *listener);

/// Installs a host listener for the lifetime of the object and restores the
/// previous one afterwards.
class ScopedHostRewriteListener {
public:
  ScopedHostRewriteListener(NorvContext *context,
                            RewriterBase::Listener *listener)
      : context(context),
        previous(setHostRewriteListener(context, listener)) {}
  ~ScopedHostRewriteListener() { setHostRewriteListener(context, previous); }
  ScopedHostRewriteListener(const ScopedHostRewriteListener &) = delete;
  ScopedHostRewriteListener &
  operator=(const ScopedHostRewriteListener &) = delete;

private:
  NorvContext *context;
  RewriterBase::Listener *previous;
};

} // namespace norv
