//===- AffineDetail.h - Storage and uniquing of affine objects --*- C++ -*-===//
//
// Private to the affine sources: the immutable storage behind AffineExpr and
// AffineMap, and the per-context table that uniques them. Raw constructors
// here unique a node exactly as given; the canonical simplification that the
// public constructors apply lives in AffineSimplify.cpp.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "NorvContextImpl.h"

#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace norv {
namespace detail {

struct AffineExprStorage {
  AffineExprKind kind;
  NorvContext *context;
};

struct AffineBinaryOpExprStorage : AffineExprStorage {
  AffineExprStorage *lhs;
  AffineExprStorage *rhs;
};

/// Storage of both dimension and symbol identifiers.
struct AffineDimExprStorage : AffineExprStorage {
  unsigned position;
};

struct AffineConstantExprStorage : AffineExprStorage {
  int64_t constant;
};

/// A map; its results live right behind it in the uniquer's arena.
struct AffineMapStorage {
  NorvContext *context;
  unsigned numDims;
  unsigned numSymbols;
  wexo::ArrayRef<AffineExpr> results;
};

/// The context-owned uniquing tables, one flat hash table per kind of node.
/// Guarded by the context's uniquing mutex; expression storage lives in
/// deques so that addresses stay stable, maps (with their results) in an
/// arena.
struct AffineUniquer {
  /// Returns `size` bytes aligned for any storage here, owned by the
  /// uniquer. Everything allocated is trivially destructible.
  void *allocate(std::size_t size) {
    constexpr std::size_t kAlign = alignof(std::max_align_t);
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size > kChunkSize / 4) {
      blocks.emplace_back(new std::max_align_t[size / kAlign]);
      return blocks.back().get();
    }
    if (!chunk || chunkUsed + size > kChunkSize) {
      blocks.emplace_back(new std::max_align_t[kChunkSize / kAlign]);
      chunk = reinterpret_cast<char *>(blocks.back().get());
      chunkUsed = 0;
    }
    void *result = chunk + chunkUsed;
    chunkUsed += size;
    return result;
  }

  UniquingTable binaries;
  /// Dimension and symbol identifiers (the kind is part of the key).
  UniquingTable identifiers;
  /// The first dimension and symbol identifiers, which nearly every map
  /// uses, by position: [0] dimensions, [1] symbols. Null until made;
  /// written under the uniquing mutex and read without it.
  static constexpr unsigned kDirectIdentifiers = 16;
  std::atomic<AffineDimExprStorage *> directIdentifiers[2][kDirectIdentifiers] =
      {};
  UniquingTable constants;
  UniquingTable maps;

  std::deque<AffineBinaryOpExprStorage> binaryPool;
  std::deque<AffineDimExprStorage> identifierPool;
  std::deque<AffineConstantExprStorage> constantPool;

private:
  static constexpr std::size_t kChunkSize = 16 * 1024;
  std::vector<std::unique_ptr<std::max_align_t[]>> blocks;
  char *chunk = nullptr;
  std::size_t chunkUsed = 0;
};

/// Uniques the binary node (kind, lhs, rhs) without any simplification.
AffineExpr getRawAffineBinaryOpExpr(AffineExprKind kind, AffineExpr lhs,
                                    AffineExpr rhs);

/// Uniques a map without checking or simplifying its results.
AffineMap getUniquedAffineMap(NorvContext *context, unsigned numDims,
                              unsigned numSymbols,
                              wexo::ArrayRef<AffineExpr> results);

/// The canonical constructors of AffineSimplify.cpp.
AffineExpr simplifyAdd(AffineExpr lhs, AffineExpr rhs);
AffineExpr simplifyMul(AffineExpr lhs, AffineExpr rhs);
AffineExpr simplifyFloorDiv(AffineExpr lhs, AffineExpr rhs);
AffineExpr simplifyCeilDiv(AffineExpr lhs, AffineExpr rhs);
AffineExpr simplifyMod(AffineExpr lhs, AffineExpr rhs);

/// Floor/ceil division and floor modulo of constants; none when the divisor
/// is 0 or the quotient overflows.
std::optional<int64_t> foldFloorDiv(int64_t lhs, int64_t rhs);
std::optional<int64_t> foldCeilDiv(int64_t lhs, int64_t rhs);
std::optional<int64_t> foldMod(int64_t lhs, int64_t rhs);

} // namespace detail
} // namespace norv
