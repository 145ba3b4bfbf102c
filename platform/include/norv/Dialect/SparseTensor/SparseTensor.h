//===- SparseTensor.h - The sparse_tensor encoding stand-in -----*- C++ -*-===//
//
// A minimal "sparse_tensor" dialect: only the tensor encoding attribute
// `#sparse_tensor.encoding<LEVEL, LEVEL, ...>` (each level `dense`,
// `compressed` or `singleton`) and the queries that tell sparse tensors
// apart. No ops.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Attributes.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/OperationSupport.h>
#include <norv/IR/Types.h>
#include <norv/Support/Wexo.h>

#include <string>

namespace wexo {
class raw_ostream;
} // namespace wexo

namespace norv::sparse_tensor {

/// How one storage level is stored.
enum class LevelType { Dense, Compressed, Singleton };

namespace detail {
struct SparseTensorEncodingAttrStorage : public norv::detail::AttributeStorage {
  using KeyTy = ArrayRef<LevelType>;
  static SparseTensorEncodingAttrStorage *
  construct(norv::detail::StorageAllocator &alloc, KeyTy key);
  bool operator==(KeyTy key) const { return key.equals(levels); }
  static wexo::hash_code hashKey(KeyTy key);
  ArrayRef<LevelType> levels;
};
} // namespace detail

/// The encoding of a sparse tensor: one level type per dimension.
class SparseTensorEncodingAttr
    : public AttrBase<SparseTensorEncodingAttr, Attribute,
                      detail::SparseTensorEncodingAttrStorage> {
public:
  using Base::Base;
  static StringRef getDialectNamespace() { return "sparse_tensor"; }
  static StringRef getMnemonic() { return "encoding"; }
  static SparseTensorEncodingAttr get(NorvContext *ctx,
                                      ArrayRef<LevelType> levels);
  ArrayRef<LevelType> getLvlTypes() const { return getImpl()->levels; }
  unsigned getLvlRank() const { return getLvlTypes().size(); }
  /// True when every level is dense.
  bool isAllDense() const;

  void printParameters(wexo::raw_ostream &os) const;
  static Attribute parseParameters(NorvContext *ctx, StringRef body);
};

class SparseTensorDialect : public Dialect {
public:
  explicit SparseTensorDialect(NorvContext *context);
  ~SparseTensorDialect() override;
  static StringRef getDialectNamespace() { return "sparse_tensor"; }
};

/// The sparse encoding of a ranked tensor type, or null.
SparseTensorEncodingAttr getSparseTensorEncoding(Type type);
/// True when some type of `types` is a tensor with a sparse encoding.
bool hasAnySparseType(TypeRange types);
/// True when `op` has a sparse operand or result.
bool hasAnySparseOperandOrResult(Operation *op);

} // namespace norv::sparse_tensor
