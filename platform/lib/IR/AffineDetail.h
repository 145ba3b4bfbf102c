//===- AffineDetail.h - Storage and uniquing of affine objects --*- C++ -*-===//
//
// Private to the affine sources: the immutable storage behind AffineExpr and
// AffineMap, and the per-context table that uniques them. Raw constructors
// here unique a node exactly as given; the canonical simplification that the
// public constructors apply lives in AffineSimplify.cpp.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>

#include <cstdint>
#include <deque>
#include <unordered_map>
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

struct AffineMapStorage {
  NorvContext *context;
  unsigned numDims;
  unsigned numSymbols;
  std::vector<AffineExpr> results;
};

/// The context-owned uniquing tables. Guarded by the context's uniquing
/// mutex; storage lives in deques so that addresses stay stable.
struct AffineUniquer {
  struct BinaryKey {
    AffineExprKind kind;
    AffineExprStorage *lhs;
    AffineExprStorage *rhs;
    bool operator==(const BinaryKey &o) const {
      return kind == o.kind && lhs == o.lhs && rhs == o.rhs;
    }
  };
  struct BinaryKeyHash {
    std::size_t operator()(const BinaryKey &k) const;
  };

  std::unordered_map<BinaryKey, AffineBinaryOpExprStorage *, BinaryKeyHash>
      binaries;
  std::unordered_map<unsigned, AffineDimExprStorage *> dims;
  std::unordered_map<unsigned, AffineDimExprStorage *> symbols;
  std::unordered_map<int64_t, AffineConstantExprStorage *> constants;
  /// Maps by hash of (dims, symbols, results); collisions share a bucket.
  std::unordered_multimap<std::size_t, AffineMapStorage *> maps;

  std::deque<AffineBinaryOpExprStorage> binaryPool;
  std::deque<AffineDimExprStorage> identifierPool;
  std::deque<AffineConstantExprStorage> constantPool;
  std::deque<AffineMapStorage> mapPool;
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
