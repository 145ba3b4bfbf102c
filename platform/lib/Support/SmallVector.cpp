//===- SmallVector.cpp - Growth of small vectors -------------------------===//
//
// The non-template growth routines shared by every SmallVector: capacity
// policy, allocation, and the byte-moving growth of trivially copyable
// elements.
//
//===----------------------------------------------------------------------===//
#include <wexo/ErrorHandling.h>
#include <wexo/SmallVector.h>

#include <cstdlib>
#include <cstring>

using namespace wexo;
using namespace wexo::detail;

namespace {
/// The capacity to grow to: double the current one, at least `minSize`.
std::size_t newCapacityFor(std::size_t currentCapacity, std::size_t minSize) {
  if (minSize > SmallVectorBase::max_size())
    report_fatal_error("SmallVector capacity overflow");
  std::size_t doubled = 2 * currentCapacity + 1;
  std::size_t capacity = doubled < minSize ? minSize : doubled;
  return capacity > SmallVectorBase::max_size() ? SmallVectorBase::max_size()
                                                : capacity;
}

void *checkedMalloc(std::size_t bytes) {
  void *result = std::malloc(bytes ? bytes : 1);
  if (!result)
    report_fatal_error("out of memory");
  return result;
}
} // namespace

void *SmallVectorBase::mallocForGrow(std::size_t currentCapacity,
                                     std::size_t minSize, std::size_t elemSize,
                                     std::size_t &newCapacity) {
  newCapacity = newCapacityFor(currentCapacity, minSize);
  return checkedMalloc(newCapacity * elemSize);
}

void SmallVectorBase::growTrivial(void *firstEl, std::size_t minSize,
                                  std::size_t elemSize) {
  std::size_t newCapacity = newCapacityFor(capacityX, minSize);
  void *newElts;
  if (beginX == firstEl) {
    newElts = checkedMalloc(newCapacity * elemSize);
    if (sizeX)
      std::memcpy(newElts, beginX, sizeX * elemSize);
  } else {
    newElts = std::realloc(beginX, newCapacity * elemSize);
    if (!newElts)
      report_fatal_error("out of memory");
  }
  beginX = newElts;
  capacityX = static_cast<uint32_t>(newCapacity);
}
