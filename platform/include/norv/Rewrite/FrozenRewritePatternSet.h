//===- FrozenRewritePatternSet.h - Pattern sets ready for drivers -*- C++ -*-=//
//
// Freezing a RewritePatternSet takes its patterns (optionally dropping some
// by debug name or label) and indexes them by root: per op name, per
// interface, and the any-op patterns. Each group keeps the patterns sorted by
// benefit, highest first, ties in insertion order. A frozen set is read-only
// and cheap to copy (copies share the patterns), so several drivers may use
// it at the same time.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Rewrite/RewritePattern.h>
#include <norv/Support/Wexo.h>

#include <memory>
#include <string>
#include <vector>

namespace norv {

class FrozenRewritePatternSet {
public:
  /// An empty set.
  FrozenRewritePatternSet();
  /// Freezes `patterns`. A pattern whose debug name or one of whose labels
  /// is in `disabledPatterns` is dropped; when `enabledPatterns` is not
  /// empty, only patterns named (or labelled) there are kept.
  FrozenRewritePatternSet(RewritePatternSet &&patterns,
                          ArrayRef<std::string> disabledPatterns = {},
                          ArrayRef<std::string> enabledPatterns = {});
  FrozenRewritePatternSet(const FrozenRewritePatternSet &) = default;
  FrozenRewritePatternSet(FrozenRewritePatternSet &&) = default;
  FrozenRewritePatternSet &operator=(const FrozenRewritePatternSet &) = default;
  FrozenRewritePatternSet &operator=(FrozenRewritePatternSet &&) = default;
  ~FrozenRewritePatternSet();

  /// All kept patterns, in insertion order.
  ArrayRef<const RewritePattern *> getAllPatterns() const;
  size_t size() const { return getAllPatterns().size(); }
  bool empty() const { return getAllPatterns().empty(); }

  /// Patterns rooted at op name `name`, by benefit.
  ArrayRef<const RewritePattern *> getOpPatterns(OperationName name) const;
  /// Any-op patterns, by benefit.
  ArrayRef<const RewritePattern *> getAnyOpPatterns() const;
  /// The interfaces that interface-rooted patterns use, in order of first
  /// use, and the patterns of one of them, by benefit.
  ArrayRef<wexo::TypeID> getRootInterfaces() const;
  ArrayRef<const RewritePattern *>
  getInterfacePatterns(wexo::TypeID interfaceID) const;

  /// Every pattern that may match an op named `name` (op-name, interface
  /// and any-op roots together), highest benefit first, ties in insertion
  /// order. Drivers cache this per op name.
  void collectPatternsFor(OperationName name,
                          SmallVectorImpl<const RewritePattern *> &out) const;

private:
  struct Impl;
  std::shared_ptr<const Impl> impl;
};

} // namespace norv
