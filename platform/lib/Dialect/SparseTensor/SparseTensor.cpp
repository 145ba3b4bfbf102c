//===- SparseTensor.cpp - The sparse_tensor encoding stand-in -------------===//
//
// The encoding attribute (storage, printing, parsing) and the queries of
// sparse types.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/SparseTensor/SparseTensor.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>

#include <wexo/Hashing.h>
#include <wexo/raw_ostream.h>

using namespace norv;
using namespace norv::sparse_tensor;

// Builds the uniqued storage in the allocator's memory. The levels are copied there because the
// key is a view of the caller's array, which may be gone before the attribute is.
sparse_tensor::detail::SparseTensorEncodingAttrStorage *
sparse_tensor::detail::SparseTensorEncodingAttrStorage::construct(
    norv::detail::StorageAllocator &alloc, KeyTy key) {
  auto *storage = new (alloc.allocate<SparseTensorEncodingAttrStorage>())
      SparseTensorEncodingAttrStorage();
  storage->levels = alloc.copyInto(key);
  return storage;
}

wexo::hash_code
sparse_tensor::detail::SparseTensorEncodingAttrStorage::hashKey(KeyTy key) {
  // The size seeds the hash and the levels are mixed in by position, so dense, compressed and
  // compressed, dense are told apart.
  wexo::hash_code hash = wexo::hash_value(key.size());
  for (LevelType level : key)
    hash = wexo::hash_combine(hash, static_cast<int>(level));
  return hash;
}

SparseTensorEncodingAttr
SparseTensorEncodingAttr::get(NorvContext *ctx, ArrayRef<LevelType> levels) {
  return Base::get(ctx, levels);
}

// An empty level list also counts as all dense.
bool SparseTensorEncodingAttr::isAllDense() const {
  for (LevelType level : getLvlTypes())
    if (level != LevelType::Dense)
      return false;
  return true;
}

namespace {
// These spellings are the ones parseParameters accepts, so a new level type has to be added in
// both places.
StringRef levelName(LevelType level) {
  switch (level) {
  case LevelType::Dense:
    return "dense";
  case LevelType::Compressed:
    return "compressed";
  case LevelType::Singleton:
    return "singleton";
  }
  // Reached only for a value outside the enumerators handled above.
  return "dense";
}
} // namespace

void SparseTensorEncodingAttr::printParameters(wexo::raw_ostream &os) const {
  bool first = true;
  for (LevelType level : getLvlTypes()) {
    if (!first)
      os << ", ";
    first = false;
    os << levelName(level);
  }
}

// Parses a comma-separated list such as "dense, compressed", ignoring spaces around names. An
// unknown name or an empty body gives a null attribute.
Attribute SparseTensorEncodingAttr::parseParameters(NorvContext *ctx,
                                                    StringRef body) {
  SmallVector<LevelType> levels;
  StringRef rest = body.trim();
  while (!rest.empty()) {
    // Without a comma the tail is empty and the loop ends after this name. A trailing comma is
    // therefore accepted, while an empty name before a comma is rejected below.
    auto [head, tail] = rest.split(',');
    StringRef name = head.trim();
    if (name == "dense")
      levels.push_back(LevelType::Dense);
    else if (name == "compressed")
      levels.push_back(LevelType::Compressed);
    else if (name == "singleton")
      levels.push_back(LevelType::Singleton);
    else
      return Attribute();
    rest = tail.trim();
  }
  if (levels.empty())
    return Attribute();
  return get(ctx, levels);
}

SparseTensorDialect::SparseTensorDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context,
              wexo::TypeID::get<SparseTensorDialect>()) {
  addAttributes<SparseTensorEncodingAttr>();
}

SparseTensorDialect::~SparseTensorDialect() = default;

// Null, unranked and non-tensor types give a null encoding, as does a ranked tensor whose encoding
// is of another kind.
SparseTensorEncodingAttr sparse_tensor::getSparseTensorEncoding(Type type) {
  auto ranked = wexo::dyn_cast_if_present<RankedTensorType>(type);
  if (!ranked)
    return SparseTensorEncodingAttr();
  return wexo::dyn_cast_if_present<SparseTensorEncodingAttr>(
      ranked.getEncoding());
}

// Presence of the encoding is what counts, so a type whose levels are all dense is still reported
// as sparse.
bool sparse_tensor::hasAnySparseType(TypeRange types) {
  for (Type type : types)
    if (getSparseTensorEncoding(type))
      return true;
  return false;
}

bool sparse_tensor::hasAnySparseOperandOrResult(Operation *op) {
  return hasAnySparseType(op->getOperandTypes()) ||
         hasAnySparseType(op->getResultTypes());
}
