//===- DenseMap.cpp - Bucket storage of the hash tables ------------------===//
//
// Allocation of bucket arrays and the table's sizing policy (powers of two,
// at most three quarters full), shared by every DenseMap and DenseSet.
//
//===----------------------------------------------------------------------===//
#include <wexo/DenseMap.h>
#include <wexo/ErrorHandling.h>

#include <bit>
#include <new>

using namespace wexo;

void *wexo::detail::allocateBuckets(std::size_t bytes, std::size_t align) {
  if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
    return ::operator new(bytes, std::align_val_t(align));
  return ::operator new(bytes);
}

void wexo::detail::deallocateBuckets(void *ptr, std::size_t bytes,
                                     std::size_t align) {
  (void)bytes;
  if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
    ::operator delete(ptr, std::align_val_t(align));
  else
    ::operator delete(ptr);
}

unsigned wexo::detail::bucketsForEntries(unsigned numEntries) {
  if (numEntries == 0)
    return 0;
  // Entries must stay below 3/4 of the buckets after one more insertion.
  uint64_t needed = static_cast<uint64_t>(numEntries) * 4 / 3 + 1;
  return nextBucketCount(
      static_cast<unsigned>(needed > (1u << 31) ? (1u << 31) : needed));
}

unsigned wexo::detail::nextBucketCount(unsigned atLeast) {
  if (atLeast > (1u << 31))
    report_fatal_error("DenseMap too large");
  unsigned n = std::bit_ceil(atLeast < 16 ? 16u : atLeast);
  return n;
}
