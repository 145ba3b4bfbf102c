//===- UniquingTable.cpp - Flat hash set of uniqued storages --------------===//
#include "UniquingTable.h"

#include <wexo/ErrorHandling.h>

#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

using namespace norv::detail;

void UniquingTable::FreeEntries::operator()(Entry *entries) const {
  std::free(entries);
}

UniquingTable::EntryArray UniquingTable::allocateEntries(std::size_t n) {
  std::size_t bytes = n * sizeof(Entry);
  void *memory;
  // A table of this size is probed at random; huge pages spare it most TLB
  // misses. Sizes are powers of two, so `bytes` is a multiple of the
  // alignment.
  constexpr std::size_t kHugePage = std::size_t(2) << 20;
  if (bytes >= kHugePage) {
    memory = std::aligned_alloc(kHugePage, bytes);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (memory)
      (void)madvise(memory, bytes, MADV_HUGEPAGE);
#endif
  } else {
    memory = std::malloc(bytes);
  }
  if (!memory)
    wexo::report_fatal_error("out of memory growing a uniquing table");
  std::memset(memory, 0, bytes);
  return EntryArray(static_cast<Entry *>(memory));
}

void UniquingTable::grow() {
  std::size_t oldCapacity = capacity();
  EntryArray old = std::move(entries);
  std::size_t newCapacity = oldCapacity ? oldCapacity * 2 : 16;
  entries = allocateEntries(newCapacity);
  mask = newCapacity - 1;
  shift = 64;
  for (std::size_t c = newCapacity; c > 1; c >>= 1)
    --shift;
  for (std::size_t i = 0; i < oldCapacity; ++i)
    if (old[i].storage)
      place(old[i].hash, old[i].storage);
}
