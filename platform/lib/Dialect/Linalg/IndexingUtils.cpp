//===- IndexingUtils.cpp - Permutation vectors ----------------------------===//
//
// Linear-time tests and constructions over permutation vectors.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Utils/IndexingUtils.h>

#include <vector>

namespace norv {

// Checks, inverts and completes permutation vectors in linear time, with a seen or placed bitmap
// in place of sorting. A vector of n entries that are all in [0, n) without repeats must hold each
// value once, so the first bad entry settles the check; an empty vector passes. Inversion relies
// on that property because it uses the entries as indices.
bool isPermutationVector(ArrayRef<int64_t> perm) {
  int64_t n = static_cast<int64_t>(perm.size());
  std::vector<bool> seen(perm.size(), false);
  for (int64_t p : perm) {
    if (p < 0 || p >= n || seen[p])
      return false;
    seen[p] = true;
  }
  return true;
}

bool isIdentityPermutation(ArrayRef<int64_t> perm) {
  for (size_t i = 0; i < perm.size(); ++i)
    if (perm[i] != static_cast<int64_t>(i))
      return false;
  return true;
}

SmallVector<int64_t> invertPermutationVector(ArrayRef<int64_t> perm) {
  assert(isPermutationVector(perm) && "expected a permutation vector");
  SmallVector<int64_t> inverse(perm.size(), 0);
  for (size_t i = 0; i < perm.size(); ++i)
    inverse[perm[i]] = static_cast<int64_t>(i);
  return inverse;
}

// Pins positions[i] at slot desiredPositions[i], then gives the free slots the unplaced values in
// ascending order. With permSize 4, positions {2} and desired {0}, the result is [2, 0, 1, 3].
// Positions must be distinct and below permSize.
SmallVector<int64_t>
computePermutationVector(int64_t permSize, ArrayRef<int64_t> positions,
                         ArrayRef<int64_t> desiredPositions) {
  assert(positions.size() == desiredPositions.size() &&
         "one desired position per position");
  SmallVector<int64_t> perm(permSize, -1);
  std::vector<bool> placed(permSize, false);
  for (size_t i = 0; i < positions.size(); ++i) {
    assert(perm[desiredPositions[i]] == -1 && "desired position used twice");
    perm[desiredPositions[i]] = positions[i];
    placed[positions[i]] = true;
  }
  int64_t next = 0;
  for (int64_t &slot : perm) {
    if (slot != -1)
      continue;
    // `next` never moves back, so the whole fill stays linear.
    while (placed[next])
      ++next;
    slot = next++;
  }
  return perm;
}

} // namespace norv
