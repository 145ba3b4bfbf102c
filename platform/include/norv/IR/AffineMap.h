//===- AffineMap.h - Uniqued affine maps ------------------------*- C++ -*-===//
//
// An affine map `(d0, ..., dn-1)[s0, ..., sm-1] -> (e0, ..., ek-1)` takes n
// dimensions and m symbols to k results, each an affine expression in
// canonical form. Maps are immutable and uniqued per context; equality is
// pointer equality and a default-constructed map is null. The free functions
// below build, query and transform maps the way structured ops use them as
// indexing maps (loop dimensions to operand dimensions).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/AffineExpr.h>

#include <wexo/ArrayRef.h>
#include <wexo/DenseMapInfo.h>
#include <wexo/FunctionRef.h>
#include <wexo/LogicalResult.h>
#include <wexo/SmallBitVector.h>
#include <wexo/SmallVector.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace norv {
class AffineMap;
} // namespace norv

namespace wexo {
template <> struct DenseMapInfo<norv::AffineMap>;
} // namespace wexo

namespace norv {

class Attribute;

namespace detail {
struct AffineMapStorage;
} // namespace detail

/// A value wrapper over uniqued, immutable map storage.
class AffineMap {
public:
  using ImplType = detail::AffineMapStorage;

  constexpr AffineMap() = default;
  explicit AffineMap(ImplType *map) : map(map) {}

  //===--------------------------------------------------------------------===//
  // Construction
  //===--------------------------------------------------------------------===//

  /// The map `() -> ()`.
  static AffineMap get(NorvContext *context);
  /// A map with the given dims and symbols and no results.
  static AffineMap get(unsigned dimCount, unsigned symbolCount,
                       NorvContext *context);
  /// A map with the single result `result`.
  static AffineMap get(unsigned dimCount, unsigned symbolCount,
                       AffineExpr result);
  /// The general form; every result must use only the given dims/symbols.
  static AffineMap get(unsigned dimCount, unsigned symbolCount,
                       wexo::ArrayRef<AffineExpr> results,
                       NorvContext *context);

  /// `() -> (val)`.
  static AffineMap getConstantMap(int64_t val, NorvContext *context);
  /// `(d0, ..., dn-1) -> (d0, ..., dn-1)`.
  static AffineMap getMultiDimIdentityMap(unsigned numDims,
                                          NorvContext *context);
  /// The identity over the last `results` of `dims` dimensions:
  /// `(d0, ..., dn-1) -> (dn-results, ..., dn-1)`; requires results <= dims.
  static AffineMap getMinorIdentityMap(unsigned dims, unsigned results,
                                       NorvContext *context);
  /// The identity over `numDims` dims keeping, in order, the dims for which
  /// `keepDimFilter` holds.
  static AffineMap
  getFilteredIdentityMap(NorvContext *ctx, unsigned numDims,
                         wexo::function_ref<bool(AffineDimExpr)> keepDimFilter);
  /// `(d0, ..., dn-1) -> (d_p[0], ..., d_p[n-1])` over n = permutation size;
  /// the permutation must be one of 0..n-1 (an empty one gives `() -> ()`).
  static AffineMap getPermutationMap(wexo::ArrayRef<unsigned> permutation,
                                     NorvContext *context);
  static AffineMap getPermutationMap(wexo::ArrayRef<int64_t> permutation,
                                     NorvContext *context);
  /// `(d0, ..., dnumDims-1) -> (d_t0, d_t1, ...)` for the given targets.
  static AffineMap getMultiDimMapWithTargets(unsigned numDims,
                                             wexo::ArrayRef<unsigned> targets,
                                             NorvContext *context);

  /// One map per expression list, all over the same space: as many dims
  /// (symbols) as one past the largest dim (symbol) position used anywhere.
  static wexo::SmallVector<AffineMap, 4>
  inferFromExprList(wexo::ArrayRef<wexo::ArrayRef<AffineExpr>> exprsList,
                    NorvContext *context);
  static wexo::SmallVector<AffineMap, 4>
  inferFromExprList(wexo::ArrayRef<wexo::SmallVector<AffineExpr>> exprsList,
                    NorvContext *context);

  //===--------------------------------------------------------------------===//
  // Queries
  //===--------------------------------------------------------------------===//

  NorvContext *getContext() const;
  explicit operator bool() const { return map != nullptr; }
  bool operator==(AffineMap other) const { return map == other.map; }
  bool operator!=(AffineMap other) const { return map != other.map; }

  unsigned getNumDims() const;
  unsigned getNumSymbols() const;
  unsigned getNumResults() const;
  /// Dims plus symbols.
  unsigned getNumInputs() const;
  wexo::ArrayRef<AffineExpr> getResults() const;
  AffineExpr getResult(unsigned idx) const;
  /// The position of result `idx`, which must be a plain dimension.
  unsigned getDimPosition(unsigned idx) const;
  /// The index of the first result equal to `input`, if any.
  std::optional<unsigned> getResultPosition(AffineExpr input) const;

  /// Result i is d_i for every i and there are as many results as dims
  /// (symbols may exist).
  bool isIdentity() const;
  /// Result i is s_i and there are as many results as symbols.
  bool isSymbolIdentity() const;
  /// The map equals `getMinorIdentityMap(numDims, numResults)` (no symbols).
  bool isMinorIdentity() const;
  /// No dims, no symbols, no results.
  bool isEmpty() const;
  /// Exactly one result, and it is a constant.
  bool isSingleConstant() const;
  /// Every result is a constant (true for a map without results).
  bool isConstant() const;
  /// The value of the single constant result.
  int64_t getSingleConstantResult() const;
  /// The values of the constant results, in order; requires `isConstant()`.
  wexo::SmallVector<int64_t> getConstantResults() const;
  /// Number of results that are the constant 0.
  unsigned getNumOfZeroResults() const;

  /// Some result uses dimension `position` (symbol `position`).
  bool isFunctionOfDim(unsigned position) const;
  bool isFunctionOfSymbol(unsigned position) const;

  /// No symbols, at most as many results as dims, every result a distinct
  /// plain dimension or, when `allowZeroInResults`, the constant 0.
  bool isProjectedPermutation(bool allowZeroInResults = false) const;
  /// A projected permutation with as many results as dims.
  bool isPermutation() const;

  /// Calls `callback` on every sub-expression of every result, post-order.
  void walkExprs(wexo::function_ref<void(AffineExpr)> callback) const;

  //===--------------------------------------------------------------------===//
  // Transforms (each returns a new map; this one is unchanged)
  //===--------------------------------------------------------------------===//

  /// Replaces dim i / symbol j by the given expressions in every result; the
  /// new map has `numResultDims` dims and `numResultSyms` symbols.
  AffineMap replaceDimsAndSymbols(wexo::ArrayRef<AffineExpr> dimReplacements,
                                  wexo::ArrayRef<AffineExpr> symReplacements,
                                  unsigned numResultDims,
                                  unsigned numResultSyms) const;
  /// Replaces the sub-expression `expr` by `replacement` in every result.
  AffineMap replace(AffineExpr expr, AffineExpr replacement,
                    unsigned numResultDims, unsigned numResultSyms) const;
  /// Replaces every key of `map` by its value; the new map's space is
  /// inferred from the results (at least this map's dims and symbols when
  /// they are still used).
  AffineMap replace(const wexo::DenseMap<AffineExpr, AffineExpr> &map) const;
  AffineMap replace(const wexo::DenseMap<AffineExpr, AffineExpr> &map,
                    unsigned numResultDims, unsigned numResultSyms) const;

  /// Renumbers dims (symbols) >= `offset` by `shift` and adds `shift` dims
  /// (symbols).
  AffineMap shiftDims(unsigned shift, unsigned offset = 0) const;
  AffineMap shiftSymbols(unsigned shift, unsigned offset = 0) const;

  /// Removes the results at the given positions.
  AffineMap dropResult(int64_t pos) const;
  AffineMap dropResults(wexo::ArrayRef<int64_t> positions) const;
  AffineMap dropResults(const wexo::SmallBitVector &positions) const;
  /// Removes the results that are the constant 0.
  AffineMap dropZeroResults() const;
  /// Inserts `expr` as result `pos` (0 <= pos <= numResults).
  AffineMap insertResult(AffineExpr expr, unsigned pos) const;

  /// `this` after `map`: the dims of `this` are replaced by the results of
  /// `map` (which must have as many results as `this` has dims). The result
  /// has `map`'s dims, and `map`'s symbols followed by `this`'s symbols.
  AffineMap compose(AffineMap map) const;
  /// Evaluates the map on constant dims then symbols; every result must fold.
  wexo::SmallVector<int64_t, 4> compose(wexo::ArrayRef<int64_t> values) const;
  /// Folds the map over operands (dims then symbols) whose values are known:
  /// the returned map has the known operands substituted and simplified
  /// (same dims and symbols). When every result folds and `results` is
  /// given, the constants are appended to it.
  AffineMap
  partialConstantFold(wexo::ArrayRef<std::optional<int64_t>> operandConstants,
                      wexo::SmallVectorImpl<int64_t> *results = nullptr) const;
  /// All results evaluated over constant operands (dims then symbols), or
  /// none when some result does not fold (e.g. a division by zero).
  std::optional<wexo::SmallVector<int64_t, 4>>
  constantFold(wexo::ArrayRef<int64_t> operandConstants) const;
  /// The attribute form: every operand (dims then symbols) must be an
  /// IntegerAttr; on success appends one index-typed IntegerAttr per result.
  /// Fails, appending nothing, when an operand is missing or not an integer
  /// or when some result does not fold.
  wexo::LogicalResult
  constantFold(wexo::ArrayRef<Attribute> operandConstants,
               wexo::SmallVectorImpl<Attribute> &results) const;

  /// The map with only the results at `resultPos`, in that order.
  AffineMap getSubMap(wexo::ArrayRef<unsigned> resultPos) const;
  /// The results [start, start + length).
  AffineMap getSliceMap(unsigned start, unsigned length) const;
  /// The first (last) `numResults` results; all of them when there are
  /// fewer, the null map when `numResults` is 0.
  AffineMap getMajorSubMap(unsigned numResults) const;
  AffineMap getMinorSubMap(unsigned numResults) const;

  /// Prints `(d0, d1)[s0] -> (d0 + s0, d1 floordiv 2)`; the `[...]` part only
  /// when there are symbols. A null map prints `<<NULL AFFINE MAP>>`.
  void print(wexo::raw_ostream &os) const;
  void dump() const;

  ImplType *getImpl() const { return map; }
  const void *getAsOpaquePointer() const { return map; }
  static AffineMap getFromOpaquePointer(const void *pointer) {
    return AffineMap(
        const_cast<ImplType *>(static_cast<const ImplType *>(pointer)));
  }

private:
  ImplType *map = nullptr;
};

/// Hash of the uniqued storage (stable within a run, never used for order).
inline std::size_t hash_value(AffineMap map) {
  return std::hash<const void *>()(map.getAsOpaquePointer());
}

wexo::raw_ostream &operator<<(wexo::raw_ostream &os, AffineMap map);

//===----------------------------------------------------------------------===//
// Free map utilities
//===----------------------------------------------------------------------===//

/// The map with every result re-simplified (results are canonical on
/// construction, so this returns an equal map).
AffineMap simplifyAffineMap(AffineMap map);

/// The inverse of a map without symbols: for each dim i of `map`, the first
/// result that is exactly d_i gives the inverse's result i (d_<result
/// index>). The null map when some dim has no such result. The inverse of an
/// empty map is itself.
AffineMap inversePermutation(AffineMap map);

/// For a projected permutation (zero results allowed): the map from the
/// results of `map` back to its dims, giving the constant 0 for every dim
/// that no result names (a broadcast dimension).
AffineMap inverseAndBroadcastProjectedPermutation(AffineMap map);

/// All results of `maps`, in order, over the largest dim and symbol counts
/// among them. The null map for an empty list.
AffineMap concatAffineMaps(wexo::ArrayRef<AffineMap> maps);

/// Removes the dims set in `unusedDims`, renumbering the others in order; a
/// removed dim still used by a result becomes the constant 0.
AffineMap compressDims(AffineMap map, const wexo::SmallBitVector &unusedDims);
/// Removes the dims no result uses.
AffineMap compressUnusedDims(AffineMap map);
/// Removes the dims that no map of `maps` uses, from all of them alike.
wexo::SmallVector<AffineMap> compressUnusedDims(wexo::ArrayRef<AffineMap> maps);
/// The symbol counterparts of `compressDims`/`compressUnusedDims`.
AffineMap compressSymbols(AffineMap map,
                          const wexo::SmallBitVector &unusedSymbols);
AffineMap compressUnusedSymbols(AffineMap map);
wexo::SmallVector<AffineMap>
compressUnusedSymbols(wexo::ArrayRef<AffineMap> maps);

/// One bit per dim (of the largest dim count among `maps`), set when no map
/// uses that dim. Empty for an empty list.
wexo::SmallBitVector getUnusedDimsBitVector(wexo::ArrayRef<AffineMap> maps);
wexo::SmallBitVector getUnusedSymbolsBitVector(wexo::ArrayRef<AffineMap> maps);

/// Projects out the dims set in `projectedDimensions`: they become the
/// constant 0 in the results. With `compressDimsFlag` they are also removed
/// and the remaining dims renumbered in order; otherwise the dim count stays.
AffineMap projectDims(AffineMap map,
                      const wexo::SmallBitVector &projectedDimensions,
                      bool compressDimsFlag = false);
AffineMap projectSymbols(AffineMap map,
                         const wexo::SmallBitVector &projectedSymbols,
                         bool compressSymbolsFlag = false);

/// Groups of dims (as indices) and of expressions of a reassociation.
using ReassociationIndices = wexo::SmallVector<int64_t, 2>;
using ReassociationExprs = wexo::SmallVector<AffineExpr, 2>;

/// Each group of indices as dim expressions of `context`.
wexo::SmallVector<ReassociationExprs, 2> convertReassociationIndicesToExprs(
    NorvContext *context, wexo::ArrayRef<ReassociationIndices> reassociation);

/// One map per group, all without symbols, over one more dim than the
/// largest dim position used by any group.
wexo::SmallVector<AffineMap, 4>
getSymbolLessAffineMaps(wexo::ArrayRef<ReassociationExprs> reassociation);

/// Applies a projected permutation (zero results allowed) to `source`: for
/// each result in order, the entry of the dim it names; a constant result
/// gives a value-initialized entry (0 for integers, false for bool, null
/// for wrappers). `source` has one entry per dim of `map`.
template <typename T>
wexo::SmallVector<T> applyPermutationMap(AffineMap map,
                                         wexo::ArrayRef<T> source) {
  assert(map.isProjectedPermutation(/*allowZeroInResults=*/true) &&
         "expected a projected permutation");
  assert(map.getNumInputs() == source.size() && "one entry per dim");
  wexo::SmallVector<T> result;
  result.reserve(map.getNumResults());
  for (AffineExpr expr : map.getResults()) {
    if (auto dim = expr.dyn_cast<AffineDimExpr>())
      result.push_back(source[dim.getPosition()]);
    else
      result.push_back(T{});
  }
  return result;
}
template <typename T>
wexo::SmallVector<T>
applyPermutationMap(AffineMap map, const wexo::SmallVectorImpl<T> &source) {
  return applyPermutationMap(map, wexo::ArrayRef<T>(source));
}

} // namespace norv

namespace wexo {
/// Affine maps hash and compare by their uniqued storage.
template <> struct DenseMapInfo<norv::AffineMap> {
  static norv::AffineMap getEmptyKey() {
    return norv::AffineMap::getFromOpaquePointer(
        reinterpret_cast<const void *>(static_cast<uintptr_t>(-1) << 12));
  }
  static norv::AffineMap getTombstoneKey() {
    return norv::AffineMap::getFromOpaquePointer(
        reinterpret_cast<const void *>(static_cast<uintptr_t>(-2) << 12));
  }
  static unsigned getHashValue(norv::AffineMap map) {
    uintptr_t bits = reinterpret_cast<uintptr_t>(map.getAsOpaquePointer());
    return static_cast<unsigned>((bits >> 4) ^ (bits >> 9));
  }
  static bool isEqual(norv::AffineMap a, norv::AffineMap b) { return a == b; }
};
} // namespace wexo
