//===- HostRewriteListener.cpp - A listener every driver reports to -------===//
//
// The host listener lives in a context-owned slot, so each context has its
// own and none outlives its context.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/NorvContext.h>
#include <norv/Rewrite/HostRewriteListener.h>

#include <atomic>

using namespace norv;

namespace {
struct HostListenerSlot {
  std::atomic<HostRewriteListener *> listener{nullptr};
};
} // namespace

HostRewriteListener *norv::getHostRewriteListener(NorvContext *context) {
  if (!context)
    return nullptr;
  return context->getOrCreateImpl<HostListenerSlot>().listener.load();
}

HostRewriteListener *
norv::setHostRewriteListener(NorvContext *context,
                             HostRewriteListener *listener) {
  return context->getOrCreateImpl<HostListenerSlot>().listener.exchange(
      listener);
}
