//===- Hashing.cpp - Deterministic hashing of byte strings ---------------===//
//
// A 64-bit hash of a byte string that reads eight bytes per step and mixes
// them with the integer finaliser. The result depends only on the bytes.
//
//===----------------------------------------------------------------------===//
#include <wexo/Hashing.h>

#include <cstring>

using namespace wexo;

hash_code wexo::detail::hashBytes(const void *data, std::size_t size) {
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  std::uint64_t h = 0x84222325cbf29ce4ULL ^ (size * 0x9e3779b97f4a7c15ULL);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    h = mixHash(h ^ word) + 0x9e3779b97f4a7c15ULL;
  }
  std::uint64_t tail = 0;
  for (std::size_t shift = 0; i < size; ++i, shift += 8)
    tail |= static_cast<std::uint64_t>(bytes[i]) << shift;
  return static_cast<hash_code>(mixHash(h ^ tail));
}
