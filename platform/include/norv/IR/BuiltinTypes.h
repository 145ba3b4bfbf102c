//===- BuiltinTypes.h - The builtin types of the IR ----------------------===//
//
// The types every context knows: signless integers of any width, index,
// the four float types, complex, none, function and tuple types, and the
// shaped types (ranked and unranked tensors and memrefs, vectors) with their
// common views `ShapedType`, `TensorType` and `BaseMemRefType`. A dynamic
// extent of a shaped type is `ShapedType::kDynamic` (the minimum int64).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Attributes.h>
#include <norv/IR/Types.h>

#include <wexo/ArrayRef.h>
#include <wexo/LogicalResult.h>
#include <wexo/SmallVector.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>

namespace wexo {
struct fltSemantics;
} // namespace wexo

namespace norv {
class AffineMap;
class Value;
class MemRefLayoutAttrInterface;

//===----------------------------------------------------------------------===//
// Storages of the builtin types
//===----------------------------------------------------------------------===//

namespace detail {
struct IntegerTypeStorage : public TypeStorage {
  using KeyTy = unsigned;
  explicit IntegerTypeStorage(unsigned width) : width(width) {}
  bool operator==(unsigned key) const { return key == width; }
  unsigned width;
};

struct ComplexTypeStorage : public TypeStorage {
  using KeyTy = Type;
  explicit ComplexTypeStorage(Type elementType) : elementType(elementType) {}
  bool operator==(Type key) const { return key == elementType; }
  Type elementType;
};

struct TypeListStorage : public TypeStorage {
  using KeyTy = wexo::ArrayRef<Type>;
  static TypeListStorage *construct(StorageAllocator &alloc, KeyTy key);
  bool operator==(KeyTy key) const { return key.equals(types); }
  wexo::ArrayRef<Type> types;
};

struct FunctionTypeStorage : public TypeStorage {
  using KeyTy = std::tuple<wexo::ArrayRef<Type>, wexo::ArrayRef<Type>>;
  static FunctionTypeStorage *construct(StorageAllocator &alloc,
                                        const KeyTy &key);
  bool operator==(const KeyTy &key) const {
    return std::get<0>(key).equals(inputs) && std::get<1>(key).equals(results);
  }
  wexo::ArrayRef<Type> inputs;
  wexo::ArrayRef<Type> results;
};

/// The part common to all shaped types: the element type and, when ranked,
/// the shape.
struct ShapedTypeStorage : public TypeStorage {
  Type elementType;
  wexo::ArrayRef<int64_t> shape;
  bool ranked = true;
};

struct RankedTensorTypeStorage : public ShapedTypeStorage {
  using KeyTy = std::tuple<wexo::ArrayRef<int64_t>, Type, Attribute>;
  static RankedTensorTypeStorage *construct(StorageAllocator &alloc,
                                            const KeyTy &key);
  bool operator==(const KeyTy &key) const {
    return std::get<0>(key).equals(shape) && std::get<1>(key) == elementType &&
           std::get<2>(key) == encoding;
  }
  Attribute encoding;
};

struct UnrankedTensorTypeStorage : public ShapedTypeStorage {
  using KeyTy = Type;
  explicit UnrankedTensorTypeStorage(Type elem) {
    elementType = elem;
    ranked = false;
  }
  bool operator==(Type key) const { return key == elementType; }
};

struct MemRefTypeStorage : public ShapedTypeStorage {
  using KeyTy = std::tuple<wexo::ArrayRef<int64_t>, Type, Attribute, Attribute>;
  static MemRefTypeStorage *construct(StorageAllocator &alloc,
                                      const KeyTy &key);
  bool operator==(const KeyTy &key) const {
    return std::get<0>(key).equals(shape) && std::get<1>(key) == elementType &&
           std::get<2>(key) == layout && std::get<3>(key) == memorySpace;
  }
  Attribute layout;
  Attribute memorySpace;
};

struct UnrankedMemRefTypeStorage : public ShapedTypeStorage {
  using KeyTy = std::tuple<Type, Attribute>;
  explicit UnrankedMemRefTypeStorage(const KeyTy &key) {
    elementType = std::get<0>(key);
    memorySpace = std::get<1>(key);
    ranked = false;
  }
  bool operator==(const KeyTy &key) const {
    return std::get<0>(key) == elementType && std::get<1>(key) == memorySpace;
  }
  Attribute memorySpace;
};

struct VectorTypeStorage : public ShapedTypeStorage {
  using KeyTy = std::tuple<wexo::ArrayRef<int64_t>, Type, wexo::ArrayRef<bool>>;
  static VectorTypeStorage *construct(StorageAllocator &alloc,
                                      const KeyTy &key);
  bool operator==(const KeyTy &key) const {
    return std::get<0>(key).equals(shape) && std::get<1>(key) == elementType &&
           std::get<2>(key).equals(scalableDims);
  }
  wexo::ArrayRef<bool> scalableDims;
};
} // namespace detail

//===----------------------------------------------------------------------===//
// Scalar types
//===----------------------------------------------------------------------===//

/// A signless integer type `iN` of any width N >= 1.
class IntegerType
    : public TypeBase<IntegerType, Type, detail::IntegerTypeStorage> {
public:
  using Base::Base;
  /// The integer type of `width` bits.
  static IntegerType get(NorvContext *ctx, unsigned width);
  unsigned getWidth() const { return getImpl()->width; }
  /// All integer types are signless.
  bool isSignless() const { return true; }
};

/// The `index` type: a target-sized integer used for sizes and indices.
class IndexType : public TypeBase<IndexType, Type, detail::TypeStorage> {
public:
  using Base::Base;
  static IndexType get(NorvContext *ctx);
  /// The bit width used for index values held in attributes.
  static constexpr unsigned kInternalStorageBitWidth = 64;
};

/// The view of all float types (f16, bf16, f32, f64).
class FloatType : public Type {
public:
  using Type::Type;
  NORV_WRAPPER_CAST_CONSTRUCTOR(FloatType, Type, ::norv::Type)
  static bool classof(Type type);

  /// Shorthands for the four float types of `ctx`.
  static FloatType getF16(NorvContext *ctx);
  static FloatType getBF16(NorvContext *ctx);
  static FloatType getF32(NorvContext *ctx);
  static FloatType getF64(NorvContext *ctx);

  /// The width in bits (16, 16, 32, 64).
  unsigned getWidth() const;
  /// The number of mantissa bits, including the implicit one.
  unsigned getFPMantissaWidth() const;
  /// The arithmetic semantics of the type.
  const wexo::fltSemantics &getFloatSemantics() const;
};

/// The IEEE half-precision type `f16`.
class Float16Type
    : public TypeBase<Float16Type, FloatType, detail::TypeStorage> {
public:
  using Base::Base;
  static Float16Type get(NorvContext *ctx) { return Base::get(ctx); }
};
/// The brain-float type `bf16` (8 exponent bits, 8 mantissa bits).
class BFloat16Type
    : public TypeBase<BFloat16Type, FloatType, detail::TypeStorage> {
public:
  using Base::Base;
  static BFloat16Type get(NorvContext *ctx) { return Base::get(ctx); }
};
/// The IEEE single-precision type `f32`.
class Float32Type
    : public TypeBase<Float32Type, FloatType, detail::TypeStorage> {
public:
  using Base::Base;
  static Float32Type get(NorvContext *ctx) { return Base::get(ctx); }
};
/// The IEEE double-precision type `f64`.
class Float64Type
    : public TypeBase<Float64Type, FloatType, detail::TypeStorage> {
public:
  using Base::Base;
  static Float64Type get(NorvContext *ctx) { return Base::get(ctx); }
};

/// `complex<T>` of an integer or float element type.
class ComplexType
    : public TypeBase<ComplexType, Type, detail::ComplexTypeStorage> {
public:
  using Base::Base;
  /// The complex type of `elementType` (an integer or float type).
  static ComplexType get(Type elementType);
  Type getElementType() const { return getImpl()->elementType; }
};

/// The `none` type.
class NoneType : public TypeBase<NoneType, Type, detail::TypeStorage> {
public:
  using Base::Base;
  static NoneType get(NorvContext *ctx) { return Base::get(ctx); }
};

/// A function type `(inputs) -> (results)`.
class FunctionType
    : public TypeBase<FunctionType, Type, detail::FunctionTypeStorage> {
public:
  using Base::Base;
  static FunctionType get(NorvContext *ctx, wexo::ArrayRef<Type> inputs,
                          wexo::ArrayRef<Type> results);
  /// Accepts any ranges of types (such as `TypeRange`).
  template <typename InputsT, typename ResultsT>
  requires(!std::is_convertible_v<InputsT, wexo::ArrayRef<Type>> ||
           !std::is_convertible_v<ResultsT,
                                  wexo::ArrayRef<Type>>) static FunctionType
      get(NorvContext *ctx, InputsT &&inputs, ResultsT &&results) {
    wexo::SmallVector<Type, 4> in, out;
    for (Type t : inputs)
      in.push_back(t);
    for (Type t : results)
      out.push_back(t);
    return get(ctx, wexo::ArrayRef<Type>(in), wexo::ArrayRef<Type>(out));
  }

  wexo::ArrayRef<Type> getInputs() const { return getImpl()->inputs; }
  wexo::ArrayRef<Type> getResults() const { return getImpl()->results; }
  unsigned getNumInputs() const { return getInputs().size(); }
  unsigned getNumResults() const { return getResults().size(); }
  Type getInput(unsigned i) const { return getInputs()[i]; }
  Type getResult(unsigned i) const { return getResults()[i]; }
  /// The function type with the same context and new inputs and results.
  FunctionType clone(wexo::ArrayRef<Type> inputs,
                     wexo::ArrayRef<Type> results) const;
};

/// A tuple type `tuple<T...>`.
class TupleType : public TypeBase<TupleType, Type, detail::TypeListStorage> {
public:
  using Base::Base;
  static TupleType get(NorvContext *ctx, wexo::ArrayRef<Type> types = {});
  wexo::ArrayRef<Type> getTypes() const { return getImpl()->types; }
  size_t size() const { return getTypes().size(); }
  Type getType(unsigned i) const { return getTypes()[i]; }
};

//===----------------------------------------------------------------------===//
// Shaped types
//===----------------------------------------------------------------------===//

/// The common view of tensors, memrefs and vectors: an element type and,
/// when ranked, a shape whose entries are extents or `kDynamic`.
class ShapedType : public Type {
public:
  using Type::Type;
  NORV_WRAPPER_CAST_CONSTRUCTOR(ShapedType, Type, ::norv::Type)
  using ImplType = detail::ShapedTypeStorage;
  static bool classof(Type type);

  /// The value of a dynamic extent (or offset, or stride).
  static constexpr int64_t kDynamic = std::numeric_limits<int64_t>::min();
  static constexpr bool isDynamic(int64_t value) { return value == kDynamic; }
  static constexpr bool isStatic(int64_t value) { return value != kDynamic; }
  /// True if no entry of `shape` is dynamic.
  static bool isStaticShape(wexo::ArrayRef<int64_t> shape);
  /// The product of the extents of a static `shape` (1 for rank 0),
  /// saturated at INT64_MAX when it does not fit; see tryGetNumElements.
  static int64_t getNumElements(wexo::ArrayRef<int64_t> shape);
  /// The product of the static extents of `shape` (dynamic ones skipped),
  /// or nullopt when the product of its non-zero static extents does not
  /// fit in int64_t (so that no part of the shape overflows either).
  static std::optional<int64_t>
  tryGetNumElements(wexo::ArrayRef<int64_t> shape);

  Type getElementType() const { return getShapedImpl()->elementType; }
  /// The bit width of an integer or float element type.
  unsigned getElementTypeBitWidth() const {
    return getElementType().getIntOrFloatBitWidth();
  }
  bool hasRank() const { return getShapedImpl()->ranked; }
  /// The rank of a ranked type.
  int64_t getRank() const {
    assert(hasRank() && "rank of an unranked type");
    return static_cast<int64_t>(getShapedImpl()->shape.size());
  }
  /// The shape of a ranked type (empty for unranked types).
  wexo::ArrayRef<int64_t> getShape() const { return getShapedImpl()->shape; }
  /// True if the type is ranked and no extent is dynamic.
  bool hasStaticShape() const { return hasRank() && isStaticShape(getShape()); }
  /// True if the type has a static shape equal to `shape`.
  bool hasStaticShape(wexo::ArrayRef<int64_t> shape) const {
    return hasStaticShape() && getShape().equals(shape);
  }
  /// The number of elements of a type with a static shape.
  int64_t getNumElements() const;
  bool isDynamicDim(unsigned idx) const { return isDynamic(getShape()[idx]); }
  int64_t getDimSize(unsigned idx) const { return getShape()[idx]; }
  /// The number of dynamic extents.
  int64_t getNumDynamicDims() const;
  /// The number of dynamic extents before `index`: the position of the
  /// extent among the dynamic sizes of an op.
  unsigned getDynamicDimIndex(unsigned index) const;

  /// The same kind of type with `shape` (ranked) and the element type of
  /// this one, or `elementType`. A memref keeps its layout only when it is
  /// the identity and its memory space always; a vector keeps its scalable
  /// flags when the rank is unchanged.
  ShapedType clone(wexo::ArrayRef<int64_t> shape) const;
  ShapedType clone(wexo::ArrayRef<int64_t> shape, Type elementType) const;
  /// The same kind and shape with another element type.
  ShapedType clone(Type elementType) const;

protected:
  const detail::ShapedTypeStorage *getShapedImpl() const {
    return static_cast<const detail::ShapedTypeStorage *>(impl);
  }
};

/// The view of ranked and unranked tensors.
class TensorType : public ShapedType {
public:
  using ShapedType::ShapedType;
  NORV_WRAPPER_CAST_CONSTRUCTOR(TensorType, ShapedType, ::norv::Type)
  static bool classof(Type type);
  /// Integers, index, floats, complex, vectors and dialect types may be
  /// tensor elements; tensors, memrefs, function and none types may not.
  static bool isValidElementType(Type type);
};

/// The view of ranked and unranked memrefs.
class BaseMemRefType : public ShapedType {
public:
  using ShapedType::ShapedType;
  NORV_WRAPPER_CAST_CONSTRUCTOR(BaseMemRefType, ShapedType, ::norv::Type)
  static bool classof(Type type);
  /// Integers, index, floats, complex, vectors, memrefs and dialect types
  /// may be memref elements.
  static bool isValidElementType(Type type);
  /// The memory space; null for the default space.
  Attribute getMemorySpace() const;
  /// The memory space as an integer: 0 for the default space, the value of
  /// an integer memory space; asserts on other memory spaces.
  unsigned getMemorySpaceAsInt() const;
};

/// `tensor<SHAPExT[, encoding]>`.
class RankedTensorType : public TypeBase<RankedTensorType, TensorType,
                                         detail::RankedTensorTypeStorage> {
public:
  using Base::Base;
  /// The ranked tensor of `shape` and `elementType`, with an optional
  /// encoding attribute.
  static RankedTensorType get(wexo::ArrayRef<int64_t> shape, Type elementType,
                              Attribute encoding = {});
  Attribute getEncoding() const { return getImpl()->encoding; }
};

/// `tensor<*xT>`.
class UnrankedTensorType : public TypeBase<UnrankedTensorType, TensorType,
                                           detail::UnrankedTensorTypeStorage> {
public:
  using Base::Base;
  static UnrankedTensorType get(Type elementType);
};

/// `memref<SHAPExT[, layout][, memory space]>`. The layout is never null:
/// without one the memref has the identity affine-map layout. An integer
/// memory space 0 is the default space and is stored as null.
class MemRefType
    : public TypeBase<MemRefType, BaseMemRefType, detail::MemRefTypeStorage> {
public:
  using Base::Base;
  /// The memref of `shape` and `elementType` with `layout` (an
  /// `AffineMapAttr` or `StridedLayoutAttr`; null for the identity) and
  /// `memorySpace` (null for the default).
  static MemRefType get(wexo::ArrayRef<int64_t> shape, Type elementType,
                        Attribute layout = {}, Attribute memorySpace = {});
  /// The memref with an affine-map layout (null map for the identity).
  static MemRefType get(wexo::ArrayRef<int64_t> shape, Type elementType,
                        AffineMap map, Attribute memorySpace = {});

  /// The layout attribute.
  MemRefLayoutAttrInterface getLayout() const;
  /// The memory space; null for the default.
  Attribute getMemorySpace() const { return getImpl()->memorySpace; }
  unsigned getMemorySpaceAsInt() const {
    return BaseMemRefType::getMemorySpaceAsInt();
  }

  /// Computes the strides (one per dimension) and the offset of the layout.
  /// Identity layouts give the row-major strides of the shape (dynamic from
  /// the first dynamic extent on) and offset 0; strided layouts give their
  /// own; affine-map layouts are decomposed when their single result is a
  /// sum of dims times strides plus an offset. Fails otherwise.
  wexo::LogicalResult
  getStridesAndOffset(wexo::SmallVectorImpl<int64_t> &strides,
                      int64_t &offset) const;
  /// As above; asserts that the layout is strided.
  std::pair<wexo::SmallVector<int64_t>, int64_t> getStridesAndOffset() const;
  /// True if the layout can be expressed as strides and an offset.
  bool isStrided() const;
  /// True if the innermost stride is 1 (a rank-0 memref counts as such).
  bool isLastDimUnitStride() const;
  /// True if the innermost `n` dimensions are laid out contiguously.
  bool areTrailingDimsContiguous(int64_t n) const;
};

/// `memref<*xT[, memory space]>`.
class UnrankedMemRefType : public TypeBase<UnrankedMemRefType, BaseMemRefType,
                                           detail::UnrankedMemRefTypeStorage> {
public:
  using Base::Base;
  static UnrankedMemRefType get(Type elementType, Attribute memorySpace = {});
  Attribute getMemorySpace() const { return getImpl()->memorySpace; }
};

/// `vector<SHAPExT>` with a scalable flag per dimension (`[n]` in text).
/// Rank 0 is allowed; extents are static and positive.
class VectorType
    : public TypeBase<VectorType, ShapedType, detail::VectorTypeStorage> {
public:
  using Base::Base;
  /// The vector of `shape` and `elementType`; `scalableDims` is empty (no
  /// scalable dimension) or has one flag per dimension.
  static VectorType get(wexo::ArrayRef<int64_t> shape, Type elementType,
                        wexo::ArrayRef<bool> scalableDims = {});
  /// Integers, index and floats are valid vector elements.
  static bool isValidElementType(Type type);

  /// One flag per dimension; true for a scalable dimension.
  wexo::ArrayRef<bool> getScalableDims() const {
    return getImpl()->scalableDims;
  }
  /// True if some dimension is scalable.
  bool isScalable() const;
  /// The number of scalable dimensions.
  unsigned getNumScalableDims() const;
  /// The vector with another shape (and the given scalable flags, or none).
  VectorType cloneWith(wexo::ArrayRef<int64_t> shape, Type elementType,
                       wexo::ArrayRef<bool> scalableDims = {}) const;
};

//===----------------------------------------------------------------------===//
// Free functions
//===----------------------------------------------------------------------===//

/// The element type of a shaped type, else `type` itself.
Type getElementTypeOrSelf(Type type);
/// The element type of the value's type, or that type.
Type getElementTypeOrSelf(Value value);
/// The element type of a typed attribute's type, or that type; null for
/// untyped attributes.
Type getElementTypeOrSelf(Attribute attr);

/// Free form of `MemRefType::getStridesAndOffset`.
wexo::LogicalResult getStridesAndOffset(MemRefType type,
                                        wexo::SmallVectorImpl<int64_t> &strides,
                                        int64_t &offset);
/// True if the memref's layout is strided.
bool isStrided(MemRefType type);
/// True if the memref's innermost stride is 1.
bool isLastMemrefDimUnitStride(MemRefType type);

/// The affine map `(d0, ...)[s0, ...] -> (offset + sum(di * stride_i))` of a
/// strided layout: each dynamic stride and a dynamic offset become a symbol
/// (the offset first).
AffineMap makeStridedLinearLayoutMap(wexo::ArrayRef<int64_t> strides,
                                     int64_t offset, NorvContext *ctx);

/// The row-major strides of `shape` (innermost 1); dynamic from the first
/// dynamic extent outward.
wexo::SmallVector<int64_t>
computeRowMajorStrides(wexo::ArrayRef<int64_t> shape);

} // namespace norv
