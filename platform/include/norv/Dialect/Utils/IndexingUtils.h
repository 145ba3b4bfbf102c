//===- IndexingUtils.h - Permutation vectors --------------------*- C++ -*-===//
//
// Permutations written as vectors of positions: `perm[i] = j` means that
// position i of the result takes element j of the source (for a loop
// interchange: new loop i is old loop j). These helpers test, invert,
// build and apply such vectors.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Support/Wexo.h>

#include <cassert>
#include <cstdint>

namespace norv {

/// True when `perm` holds each of 0 .. size-1 exactly once (the empty
/// vector included).
bool isPermutationVector(ArrayRef<int64_t> perm);

/// True when `perm[i] == i` for every i (the empty vector included).
bool isIdentityPermutation(ArrayRef<int64_t> perm);

/// The inverse permutation: `result[perm[i]] = i`. `perm` must be a
/// permutation vector.
SmallVector<int64_t> invertPermutationVector(ArrayRef<int64_t> perm);

/// The permutation of `permSize` positions that puts `positions[i]` at
/// `desiredPositions[i]` and fills the remaining slots with the remaining
/// positions in increasing order. Both lists have the same length, hold
/// distinct entries below `permSize`.
SmallVector<int64_t>
computePermutationVector(int64_t permSize, ArrayRef<int64_t> positions,
                         ArrayRef<int64_t> desiredPositions);

/// `[in[perm[0]], in[perm[1]], ...]`; `perm` must have the length of `in`
/// and be a permutation vector.
template <typename T>
SmallVector<T> applyPermutation(ArrayRef<T> in, ArrayRef<int64_t> perm) {
  assert(in.size() == perm.size() && "permutation of another size");
  SmallVector<T> out;
  out.reserve(in.size());
  for (int64_t p : perm)
    out.push_back(in[p]);
  return out;
}

/// Permutes `inVec` in place: afterwards `inVec[i]` is the old
/// `inVec[perm[i]]`.
template <typename T>
void applyPermutationToVector(SmallVectorImpl<T> &inVec,
                              ArrayRef<int64_t> perm) {
  SmallVector<T> permuted = applyPermutation(ArrayRef<T>(inVec), perm);
  inVec.assign(permuted.begin(), permuted.end());
}

} // namespace norv
