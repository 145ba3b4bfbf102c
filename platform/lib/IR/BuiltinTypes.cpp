//===- BuiltinTypes.cpp - The builtin types of the IR --------------------===//
//
// Construction of the builtin types (with the canonical forms that make
// uniquing meaningful: identity memref layouts, default memory spaces,
// all-false scalable flags), the shaped-type queries and the strided view
// of memref layouts.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>

#include <wexo/APFloat.h>

#include <algorithm>
#include <cassert>

using namespace norv;
using namespace norv::detail;

//===----------------------------------------------------------------------===//
// Storages
//===----------------------------------------------------------------------===//

TypeListStorage *TypeListStorage::construct(StorageAllocator &alloc,
                                            KeyTy key) {
  auto *storage = new (alloc.allocate<TypeListStorage>()) TypeListStorage();
  storage->types = alloc.copyInto(key);
  return storage;
}

FunctionTypeStorage *FunctionTypeStorage::construct(StorageAllocator &alloc,
                                                    const KeyTy &key) {
  auto *storage =
      new (alloc.allocate<FunctionTypeStorage>()) FunctionTypeStorage();
  // Inputs and results are kept as two separate lists, so moving a type from one to the other
  // gives a different function type.
  storage->inputs = alloc.copyInto(std::get<0>(key));
  storage->results = alloc.copyInto(std::get<1>(key));
  return storage;
}

RankedTensorTypeStorage *
RankedTensorTypeStorage::construct(StorageAllocator &alloc, const KeyTy &key) {
  auto *storage =
      new (alloc.allocate<RankedTensorTypeStorage>()) RankedTensorTypeStorage();
  storage->shape = alloc.copyInto(std::get<0>(key));
  storage->elementType = std::get<1>(key);
  storage->encoding = std::get<2>(key);
  return storage;
}

MemRefTypeStorage *MemRefTypeStorage::construct(StorageAllocator &alloc,
                                                const KeyTy &key) {
  // MemRefType::get has already put the key into canonical form: the layout is set, and a null
  // memory space stands for the default one.
  auto *storage = new (alloc.allocate<MemRefTypeStorage>()) MemRefTypeStorage();
  storage->shape = alloc.copyInto(std::get<0>(key));
  storage->elementType = std::get<1>(key);
  storage->layout = std::get<2>(key);
  storage->memorySpace = std::get<3>(key);
  return storage;
}

VectorTypeStorage *VectorTypeStorage::construct(StorageAllocator &alloc,
                                                const KeyTy &key) {
  auto *storage = new (alloc.allocate<VectorTypeStorage>()) VectorTypeStorage();
  storage->shape = alloc.copyInto(std::get<0>(key));
  storage->elementType = std::get<1>(key);
  // There is one flag per dimension, since VectorType::get expands an omitted list before
  // uniquing.
  storage->scalableDims = alloc.copyInto(std::get<2>(key));
  return storage;
}

//===----------------------------------------------------------------------===//
// Scalar types
//===----------------------------------------------------------------------===//

IntegerType IntegerType::get(NorvContext *ctx, unsigned width) {
  assert(width > 0 && "integer types have at least one bit");
  return Base::get(ctx, width);
}

IndexType IndexType::get(NorvContext *ctx) { return Base::get(ctx); }

// The float types are exactly these four. A new one must be added here and in getFloatSemantics,
// whose last branch assumes double.
bool FloatType::classof(Type type) {
  return wexo::isa<Float16Type, BFloat16Type, Float32Type, Float64Type>(type);
}

FloatType FloatType::getF16(NorvContext *ctx) { return Float16Type::get(ctx); }
FloatType FloatType::getBF16(NorvContext *ctx) {
  return BFloat16Type::get(ctx);
}
FloatType FloatType::getF32(NorvContext *ctx) { return Float32Type::get(ctx); }
FloatType FloatType::getF64(NorvContext *ctx) { return Float64Type::get(ctx); }

// Returns a reference to the shared description of the format. FloatAttr::get compares these by
// address to decide whether a value needs converting.
const wexo::fltSemantics &FloatType::getFloatSemantics() const {
  if (wexo::isa<Float16Type>(*this))
    return wexo::APFloat::IEEEhalf();
  if (wexo::isa<BFloat16Type>(*this))
    return wexo::APFloat::BFloat();
  if (wexo::isa<Float32Type>(*this))
    return wexo::APFloat::IEEEsingle();
  assert(wexo::isa<Float64Type>(*this) && "unknown float type");
  return wexo::APFloat::IEEEdouble();
}

unsigned FloatType::getWidth() const {
  return wexo::APFloat::getSizeInBits(getFloatSemantics());
}

// The precision counts the implicit leading bit: 11 for f16, 8 for bf16, 24 for f32 and 53 for
// f64.
unsigned FloatType::getFPMantissaWidth() const {
  return wexo::APFloat::semanticsPrecision(getFloatSemantics());
}

ComplexType ComplexType::get(Type elementType) {
  assert(elementType.isIntOrFloat() && "complex of a non-scalar type");
  return Base::get(elementType.getContext(), elementType);
}

FunctionType FunctionType::get(NorvContext *ctx, wexo::ArrayRef<Type> inputs,
                               wexo::ArrayRef<Type> results) {
  return Base::get(ctx, FunctionTypeStorage::KeyTy(inputs, results));
}

// Takes only the context from this type; both lists are replaced.
FunctionType FunctionType::clone(wexo::ArrayRef<Type> inputs,
                                 wexo::ArrayRef<Type> results) const {
  return get(getContext(), inputs, results);
}

TupleType TupleType::get(NorvContext *ctx, wexo::ArrayRef<Type> types) {
  return Base::get(ctx, types);
}

//===----------------------------------------------------------------------===//
// ShapedType
//===----------------------------------------------------------------------===//

bool ShapedType::classof(Type type) {
  return wexo::isa<RankedTensorType, UnrankedTensorType, MemRefType,
                   UnrankedMemRefType, VectorType>(type);
}

// A shape of rank 0 is static, as none_of holds for an empty range.
bool ShapedType::isStaticShape(wexo::ArrayRef<int64_t> shape) {
  return std::none_of(shape.begin(), shape.end(),
                      [](int64_t d) { return isDynamic(d); });
}

// Multiplies the static extents and ignores dynamic ones, so ?x4 gives 4 and a shape of rank 0
// gives 1. A negative extent or an overflowing product gives no value.
std::optional<int64_t>
ShapedType::tryGetNumElements(wexo::ArrayRef<int64_t> shape) {
  // The product of the non-zero extents must fit even when a zero extent
  // empties the type, so that the element count of every part of the shape
  // (strides, reshape groups, slices) fits as well.
  int64_t count = 1;
  // A zero is remembered instead of multiplied in, because it would hide an overflow in the other
  // extents. Extents 2^40, 2^40 and 0 give no value, while 2x0x3 gives 0.
  bool empty = false;
  for (int64_t d : shape) {
    // The dynamic marker is skipped before the sign test and the product, so it is never treated
    // as an extent.
    if (isDynamic(d))
      continue;
    if (d == 0) {
      empty = true;
      continue;
    }
    if (d < 0 || __builtin_mul_overflow(count, d, &count))
      return std::nullopt;
  }
  return empty ? 0 : count;
}

// When the count does not fit, or an extent is negative, the result is the largest int64_t instead
// of a wrapped number. Callers that must tell this case apart should use tryGetNumElements.
int64_t ShapedType::getNumElements(wexo::ArrayRef<int64_t> shape) {
  assert(isStaticShape(shape) && "element count of a dynamic shape");
  return tryGetNumElements(shape).value_or(std::numeric_limits<int64_t>::max());
}

int64_t ShapedType::getNumElements() const {
  assert(hasStaticShape() && "element count of a type without static shape");
  return getNumElements(getShape());
}

int64_t ShapedType::getNumDynamicDims() const {
  wexo::ArrayRef<int64_t> shape = getShape();
  return std::count_if(shape.begin(), shape.end(),
                       [](int64_t d) { return isDynamic(d); });
}

// Counts the dynamic dimensions before index, which is the position of this dimension among the
// dynamic ones: in ?x4x?, index 2 gives 1. The dimension at index is not itself checked to be
// dynamic.
unsigned ShapedType::getDynamicDimIndex(unsigned index) const {
  assert(index < getShape().size() && "dimension out of range");
  wexo::ArrayRef<int64_t> shape = getShape();
  return std::count_if(shape.begin(), shape.begin() + index,
                       [](int64_t d) { return isDynamic(d); });
}

// Keeps the kind of the type and what belongs to it, such as the encoding or the memory space.
// Because a shape is given, unranked tensors and memrefs become ranked ones.
ShapedType ShapedType::clone(wexo::ArrayRef<int64_t> shape,
                             Type elementType) const {
  if (auto tensor = wexo::dyn_cast<RankedTensorType>(*this))
    return RankedTensorType::get(shape, elementType, tensor.getEncoding());
  if (wexo::isa<UnrankedTensorType>(*this))
    return RankedTensorType::get(shape, elementType);
  if (auto vector = wexo::dyn_cast<VectorType>(*this)) {
    wexo::ArrayRef<bool> scalable;
    // The flags belong to individual dimensions, so they carry over only when the rank is
    // unchanged. Otherwise the empty list makes every dimension fixed.
    if (shape.size() == vector.getShape().size())
      scalable = vector.getScalableDims();
    return VectorType::get(shape, elementType, scalable);
  }
  if (auto memref = wexo::dyn_cast<MemRefType>(*this)) {
    Attribute layout;
    // An identity layout is left null so that MemRefType::get builds the identity for the new
    // rank. Other layouts are kept if the rank is the same and dropped if it differs, since their
    // dims would no longer match the shape.
    if (!memref.getLayout().isIdentity() &&
        shape.size() == memref.getShape().size())
      layout = memref.getLayout();
    return MemRefType::get(shape, elementType, layout, memref.getMemorySpace());
  }
  auto memref = wexo::cast<UnrankedMemRefType>(*this);
  return MemRefType::get(shape, elementType, Attribute(),
                         memref.getMemorySpace());
}

ShapedType ShapedType::clone(wexo::ArrayRef<int64_t> shape) const {
  return clone(shape, getElementType());
}

// Unranked types are handled first because they have no shape to pass on, and the shape overload
// would turn them ranked.
ShapedType ShapedType::clone(Type elementType) const {
  if (wexo::isa<UnrankedTensorType>(*this))
    return UnrankedTensorType::get(elementType);
  if (auto memref = wexo::dyn_cast<UnrankedMemRefType>(*this))
    return UnrankedMemRefType::get(elementType, memref.getMemorySpace());
  // Passes the layout attribute on unchanged, where the shape overload would replace an identity
  // layout with a newly built map.
  if (auto memref = wexo::dyn_cast<MemRefType>(*this))
    return MemRefType::get(memref.getShape(), elementType, memref.getLayout(),
                           memref.getMemorySpace());
  return clone(getShape(), elementType);
}

//===----------------------------------------------------------------------===//
// Tensors
//===----------------------------------------------------------------------===//

bool TensorType::classof(Type type) {
  return wexo::isa<RankedTensorType, UnrankedTensorType>(type);
}

// Lists what is refused, so other types are allowed; vectors, for example, can be tensor elements.
bool TensorType::isValidElementType(Type type) {
  return !wexo::isa<TensorType, BaseMemRefType, FunctionType, NoneType,
                    TupleType>(type);
}

RankedTensorType RankedTensorType::get(wexo::ArrayRef<int64_t> shape,
                                       Type elementType, Attribute encoding) {
  assert(TensorType::isValidElementType(elementType) &&
         "invalid tensor element type");
  // An extent of zero is valid for tensors, unlike for vectors, and a dynamic one is recognised by
  // its marker.
  assert(std::all_of(shape.begin(), shape.end(),
                     [](int64_t d) { return d >= 0 || isDynamic(d); }) &&
         "negative tensor extent");
  return Base::get(elementType.getContext(), RankedTensorTypeStorage::KeyTy(
                                                 shape, elementType, encoding));
}

UnrankedTensorType UnrankedTensorType::get(Type elementType) {
  assert(TensorType::isValidElementType(elementType) &&
         "invalid tensor element type");
  return Base::get(elementType.getContext(), elementType);
}

//===----------------------------------------------------------------------===//
// Memrefs
//===----------------------------------------------------------------------===//

namespace {
/// The canonical memory space: an integer 0 is the default space (null).
Attribute canonicalMemorySpace(Attribute memorySpace) {
  // Without this, a memref in space 0 and one with no space given would be two distinct types. The
  // cast accepts a null attribute, and spaces that are not integers pass through unchanged.
  if (auto intSpace = wexo::dyn_cast_if_present<IntegerAttr>(memorySpace))
    if (intSpace.getValue().isZero())
      return Attribute();
  return memorySpace;
}
} // namespace

bool BaseMemRefType::classof(Type type) {
  return wexo::isa<MemRefType, UnrankedMemRefType>(type);
}

// Differs from tensors in one point: a ranked memref may be the element of a memref, while an
// unranked one may not.
bool BaseMemRefType::isValidElementType(Type type) {
  return !wexo::isa<TensorType, UnrankedMemRefType, FunctionType, NoneType,
                    TupleType>(type);
}

// Ranked and unranked memrefs use different storages, so the call is forwarded to the concrete
// type.
Attribute BaseMemRefType::getMemorySpace() const {
  if (auto ranked = wexo::dyn_cast<MemRefType>(*this))
    return ranked.getMemorySpace();
  return wexo::cast<UnrankedMemRefType>(*this).getMemorySpace();
}

// A null space reads as 0, the counterpart of canonicalMemorySpace turning an integer 0 into null.
// A space that is set must be an integer attribute.
unsigned BaseMemRefType::getMemorySpaceAsInt() const {
  Attribute space = getMemorySpace();
  if (!space)
    return 0;
  auto intSpace = wexo::dyn_cast<IntegerAttr>(space);
  assert(intSpace && "memory space is not an integer");
  return static_cast<unsigned>(intSpace.getInt());
}

MemRefType MemRefType::get(wexo::ArrayRef<int64_t> shape, Type elementType,
                           Attribute layout, Attribute memorySpace) {
  assert(BaseMemRefType::isValidElementType(elementType) &&
         "invalid memref element type");
  NorvContext *ctx = elementType.getContext();
  // The identity map is filled in before uniquing, so leaving out the layout and passing the
  // identity map give the same type. For shape 2x3 this is (d0, d1) -> (d0, d1).
  if (!layout)
    layout = AffineMapAttr::get(
        AffineMap::getMultiDimIdentityMap(shape.size(), ctx));
  assert(wexo::isa<MemRefLayoutAttrInterface>(layout) &&
         "memref layout must be an affine map or a strided layout");
  return Base::get(ctx,
                   MemRefTypeStorage::KeyTy(shape, elementType, layout,
                                            canonicalMemorySpace(memorySpace)));
}

MemRefType MemRefType::get(wexo::ArrayRef<int64_t> shape, Type elementType,
                           AffineMap map, Attribute memorySpace) {
  // A null map leaves the layout null, and the overload above then supplies the identity.
  Attribute layout;
  if (map)
    layout = AffineMapAttr::get(map);
  return get(shape, elementType, layout, memorySpace);
}

// Rewraps the stored attribute without a check; get has already asserted that it is one of the
// layout kinds.
MemRefLayoutAttrInterface MemRefType::getLayout() const {
  return MemRefLayoutAttrInterface(getImpl()->layout.getImpl());
}

wexo::LogicalResult
MemRefType::getStridesAndOffset(wexo::SmallVectorImpl<int64_t> &strides,
                                int64_t &offset) const {
  return getLayout().getStridesAndOffset(getShape(), strides, offset);
}

// For callers that know the layout is strided, as this is only asserted. Use isStrided or the
// overload returning a result when it is not known.
std::pair<wexo::SmallVector<int64_t>, int64_t>
MemRefType::getStridesAndOffset() const {
  wexo::SmallVector<int64_t> strides;
  int64_t offset = 0;
  wexo::LogicalResult result = getStridesAndOffset(strides, offset);
  assert(wexo::succeeded(result) && "layout is not strided");
  (void)result;
  return {strides, offset};
}

// Computes the strides just to see whether it succeeds, and discards them.
bool MemRefType::isStrided() const {
  wexo::SmallVector<int64_t> strides;
  int64_t offset;
  return wexo::succeeded(getStridesAndOffset(strides, offset));
}

bool MemRefType::isLastDimUnitStride() const {
  wexo::SmallVector<int64_t> strides;
  int64_t offset;
  if (wexo::failed(getStridesAndOffset(strides, offset)))
    return false;
  // Rank 0 counts as unit stride. A dynamic last stride does not, because the marker differs from
  // 1.
  return strides.empty() || strides.back() == 1;
}

// Tells whether the innermost n dimensions are laid out without gaps. Shape 4x3x2 with strides
// {12, 2, 1} expects 1, then 2, then 6 from the inside out, so n = 2 holds and n = 3 fails because
// the outer stride is 12. With n = 0 the loop does not run, but a layout that is not strided still
// gives false.
bool MemRefType::areTrailingDimsContiguous(int64_t n) const {
  wexo::SmallVector<int64_t> strides;
  int64_t offset;
  if (wexo::failed(getStridesAndOffset(strides, offset)))
    return false;
  wexo::ArrayRef<int64_t> shape = getShape();
  int64_t rank = static_cast<int64_t>(shape.size());
  assert(n >= 0 && n <= rank && "more trailing dims than the rank");
  // Walking outward from the innermost dimension, each stride must be the
  // product of the inner extents (a unit extent never breaks contiguity).
  int64_t expected = 1;
  for (int64_t i = rank - 1; i >= rank - n; --i) {
    if (shape[i] != 1 && strides[i] != expected)
      return false;
    if (ShapedType::isDynamic(shape[i]) || ShapedType::isDynamic(expected)) {
      expected = ShapedType::kDynamic;
      continue;
    }
    expected *= shape[i];
  }
  return true;
}

UnrankedMemRefType UnrankedMemRefType::get(Type elementType,
                                           Attribute memorySpace) {
  assert(BaseMemRefType::isValidElementType(elementType) &&
         "invalid memref element type");
  // The memory space gets the same canonical form as for ranked memrefs, so the two can be
  // compared directly.
  return Base::get(elementType.getContext(),
                   UnrankedMemRefTypeStorage::KeyTy(
                       elementType, canonicalMemorySpace(memorySpace)));
}

//===----------------------------------------------------------------------===//
// Vectors
//===----------------------------------------------------------------------===//

bool VectorType::isValidElementType(Type type) {
  // Index is accepted as an element as well as integers and floats.
  return type.isIntOrIndexOrFloat();
}

// Vectors have no dynamic extents and no zero extents. A size known only at run time is expressed
// by a scalable flag on a dimension.
VectorType VectorType::get(wexo::ArrayRef<int64_t> shape, Type elementType,
                           wexo::ArrayRef<bool> scalableDims) {
  assert(isValidElementType(elementType) && "invalid vector element type");
  assert(std::all_of(shape.begin(), shape.end(),
                     [](int64_t d) { return d > 0; }) &&
         "vector extents must be static and positive");
  assert((scalableDims.empty() || scalableDims.size() == shape.size()) &&
         "one scalable flag per dimension");
  // An omitted flag list is expanded to all false before uniquing, so it gives the same type as an
  // explicit list of false flags. With a list given, its length must match the rank.
  wexo::SmallVector<bool, 4> flags(shape.size(), false);
  for (size_t i = 0; i < scalableDims.size(); ++i)
    flags[i] = scalableDims[i];
  return Base::get(elementType.getContext(),
                   VectorTypeStorage::KeyTy(shape, elementType,
                                            wexo::ArrayRef<bool>(flags)));
}

bool VectorType::isScalable() const {
  wexo::ArrayRef<bool> flags = getScalableDims();
  return std::any_of(flags.begin(), flags.end(), [](bool b) { return b; });
}

unsigned VectorType::getNumScalableDims() const {
  wexo::ArrayRef<bool> flags = getScalableDims();
  return std::count(flags.begin(), flags.end(), true);
}

// Nothing is inherited from this type: an empty flag list gives fixed dimensions, even if this
// vector is scalable.
VectorType VectorType::cloneWith(wexo::ArrayRef<int64_t> shape,
                                 Type elementType,
                                 wexo::ArrayRef<bool> scalableDims) const {
  return get(shape, elementType, scalableDims);
}

//===----------------------------------------------------------------------===//
// Free functions
//===----------------------------------------------------------------------===//

Type norv::getElementTypeOrSelf(Type type) {
  // Removes one level only, so a tensor of vectors gives the vector type. A null type is accepted
  // and returned as it is.
  if (auto shaped = wexo::dyn_cast_if_present<ShapedType>(type))
    return shaped.getElementType();
  return type;
}

Type norv::getElementTypeOrSelf(Attribute attr) {
  // Uses the element type of the attribute's own type. A null attribute, or one that carries no
  // type, gives a null type.
  if (auto typed = wexo::dyn_cast_if_present<TypedAttr>(attr))
    return getElementTypeOrSelf(typed.getType());
  return Type();
}

wexo::LogicalResult norv::getStridesAndOffset(
    MemRefType type, wexo::SmallVectorImpl<int64_t> &strides, int64_t &offset) {
  return type.getStridesAndOffset(strides, offset);
}

bool norv::isStrided(MemRefType type) { return type.isStrided(); }

bool norv::isLastMemrefDimUnitStride(MemRefType type) {
  return type.isLastDimUnitStride();
}

// Each stride is the product of the extents further in: 2x3x4 gives {12, 4, 1}. A dynamic extent
// makes every stride outside it dynamic, so 2x?x4 gives {?, 4, 1}. The outermost extent affects no
// stride, so ?x3 gives {3, 1}.
wexo::SmallVector<int64_t>
norv::computeRowMajorStrides(wexo::ArrayRef<int64_t> shape) {
  wexo::SmallVector<int64_t> strides(shape.size(), 1);
  int64_t running = 1;
  // The index is signed so that the loop can end below zero; for rank 0 it starts at -1 and does
  // not run.
  for (int64_t i = static_cast<int64_t>(shape.size()) - 1; i >= 0; --i) {
    strides[i] = running;
    // Tested before multiplying, as the marker is not a number to calculate with. Once the product
    // is dynamic it stays so.
    if (ShapedType::isDynamic(running) || ShapedType::isDynamic(shape[i]))
      running = ShapedType::kDynamic;
    else
      running *= shape[i];
  }
  return strides;
}

// Builds offset + d0 * stride0 + d1 * stride1 and so on as a map with one result, with a symbol
// for each dynamic value. A dynamic offset takes s0 and dynamic strides follow in dimension order:
// a dynamic offset with strides {?, 1} gives s0 + d0 * s1 + d1. With no strides the result is just
// the offset.
AffineMap norv::makeStridedLinearLayoutMap(wexo::ArrayRef<int64_t> strides,
                                           int64_t offset, NorvContext *ctx) {
  unsigned numSymbols = 0;
  // The counter advances only in the branch that is taken, so symbols are numbered without gaps
  // and the final value is the symbol count the map needs.
  AffineExpr expr = ShapedType::isDynamic(offset)
                        ? getAffineSymbolExpr(numSymbols++, ctx)
                        : getAffineConstantExpr(offset, ctx);
  for (unsigned dim = 0; dim < strides.size(); ++dim) {
    int64_t stride = strides[dim];
    AffineExpr strideExpr = ShapedType::isDynamic(stride)
                                ? getAffineSymbolExpr(numSymbols++, ctx)
                                : getAffineConstantExpr(stride, ctx);
    expr = expr + getAffineDimExpr(dim, ctx) * strideExpr;
  }
  return AffineMap::get(strides.size(), numSymbols, expr);
}
