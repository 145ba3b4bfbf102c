//===- ExecutorUtils.cpp - Shared helpers of the op executors -------------===//
//
// Elementwise application, shape resolution, memref allocation and checked
// access, affine map evaluation and constants.
//
//===----------------------------------------------------------------------===//

#include "ExecutorUtils.h"

#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinAttributes.h>

using namespace norv;
using namespace norv::interp;
using namespace norv::interp::exec;

// Types that are not shaped are returned unchanged, so callers can pass scalar and shaped types
// alike.
Type exec::elementTypeOf(Type type) {
  if (auto st = dyn_cast<ShapedType>(type))
    return st.getElementType();
  return type;
}

// Applies `fn` to one element of each operand at a time and binds the result. There are two
// routes: a quick one when the operands are all scalars, and a general one that repeats scalar
// operands across the elements of the shaped ones. With `poisonIn` set, a poison input gives a
// poison result without calling `fn`, so a poison divisor yields poison and not a division error.
// `fn` is not kept after the call.
LogicalResult exec::runElementwise(Interpreter &in, Operation *op,
                                   const ScalarFn &fn, bool poisonIn) {
  // Scalar operands, the common case inside loops, are read in place.
  SmallVector<const RuntimeValue *, 3> bound;
  for (Value v : op->getOperands()) {
    const RuntimeValue *value = in.lookup(v);
    // Stopping early leaves `bound` shorter than the operand list, which is what sends the op to
    // the general route below.
    if (!value || !value->isScalar())
      break;
    bound.push_back(value);
  }
  // An error already recorded in the interpreter also leads to the general route, which reports
  // failure.
  if (bound.size() == op->getNumOperands() && in.getError().empty()) {
    SmallVector<Scalar, 3> scalars;
    SmallVector<Type, 3> types;
    bool poison = false;
    for (const RuntimeValue *value : bound) {
      scalars.push_back(value->getScalar());
      types.push_back(value->getType());
      poison |= value->getScalar().poison;
    }
    Type resultType = op->getResult(0).getType();
    std::string error;
    Scalar r = poisonIn && poison ? Scalar::poisoned()
                                  : fn(scalars, types, resultType, error);
    // `error` is tested before the result is bound, so a failed op leaves no value behind.
    if (!error.empty())
      return in.fail(op, error);
    in.set(op->getResult(0), RuntimeValue::getScalar(resultType, r));
    return success();
  }
  // The general route fetches the operands as values, and the error test that follows must come
  // before they are used.
  std::vector<RuntimeValue> args = in.get(op->getOperands());
  if (!in.getError().empty())
    return failure();
  Type resultType = op->getResult(0).getType();
  Type resultElem = elementTypeOf(resultType);
  SmallVector<Type> types;
  for (const RuntimeValue &a : args)
    types.push_back(a.getElementType());
  std::string error;
  SmallVector<Scalar> elems(args.size());
  // The parameter `in` hides the interpreter of the same name inside this lambda.
  auto apply = [&](ArrayRef<Scalar> in) -> Scalar {
    if (poisonIn)
      for (const Scalar &s : in)
        if (s.poison)
          return Scalar::poisoned();
    return fn(in, types, resultElem, error);
  };
  // Ends up at the last shaped operand, which supplies the shape and the element count of the
  // result. The shaped operands are read at the same linear position, so they must agree in shape.
  const RuntimeValue *shaped = nullptr;
  for (const RuntimeValue &a : args)
    if (a.isShaped())
      shaped = &a;
  if (!shaped) {
    for (size_t i = 0; i < args.size(); ++i)
      elems[i] = args[i].getScalar();
    Scalar r = apply(elems);
    if (!error.empty())
      return in.fail(op, error);
    in.set(op->getResult(0), RuntimeValue::getScalar(resultType, r));
    return success();
  }
  int64_t n = shaped->getNumElements();
  ElementArray out(resultElem, n);
  for (int64_t e = 0; e < n; ++e) {
    for (size_t i = 0; i < args.size(); ++i)
      elems[i] =
          args[i].isShaped() ? args[i].getElement(e) : args[i].getScalar();
    // The element is stored before `error` is tested; that does no harm because `out` is dropped
    // on failure. The message names the element by its index in each dimension.
    out.set(e, apply(elems));
    if (!error.empty())
      return in.fail(op, error + " at element " +
                             formatIndices(delinearize(e, shaped->getShape())));
  }
  in.set(op->getResult(0), RuntimeValue::getShaped(
                               resultType, shaped->getShape(), std::move(out)));
  return success();
}

// Static dimensions come from the type, and dynamic ones take the next entry of `dynamicSizes` in
// order: ?x4x? with sizes 2 and 3 gives 2x4x3. A dynamic dimension without an entry becomes 0, and
// surplus entries are ignored.
SmallVector<int64_t> exec::resolveShape(ShapedType type,
                                        ArrayRef<int64_t> dynamicSizes) {
  SmallVector<int64_t> shape;
  size_t next = 0;
  for (int64_t d : type.getShape()) {
    if (ShapedType::isDynamic(d))
      shape.push_back(next < dynamicSizes.size() ? dynamicSizes[next++] : 0);
    else
      shape.push_back(d);
  }
  return shape;
}

// Adds the size limit from the interpreter's options to resolveShape. Callers should use it before
// allocating, so that an excessive shape ends as an error of the op instead of a huge allocation.
FailureOr<SmallVector<int64_t>>
exec::resolveAllocatedShape(Interpreter &in, Operation *op, ShapedType type,
                            ArrayRef<int64_t> dynamicSizes) {
  SmallVector<int64_t> shape = resolveShape(type, dynamicSizes);
  if (auto problem = checkShapeSize(type, shape, in.getOptions().maxElements)) {
    (void)in.fail(op, *problem);
    return failure();
  }
  return shape;
}

// Multiplies the scalable dimensions by `vscale`: vector<[4]x2xf32> with vscale 2 has the shape
// 8x2. A dimension without an entry in the flag list counts as fixed.
SmallVector<int64_t> exec::runtimeVectorShape(VectorType type, int64_t vscale) {
  SmallVector<int64_t> shape;
  ArrayRef<bool> scalable = type.getScalableDims();
  for (int64_t i = 0, e = type.getRank(); i < e; ++i) {
    bool isScalable = i < static_cast<int64_t>(scalable.size()) && scalable[i];
    shape.push_back(type.getDimSize(i) * (isScalable ? vscale : 1));
  }
  return shape;
}

// The product starts at 1, so an empty shape gives one element, and a dimension of 0 gives none.
RuntimeValue exec::makeFilled(Type type, ArrayRef<int64_t> shape, Scalar fill) {
  int64_t n = 1;
  for (int64_t d : shape)
    n *= d;
  return RuntimeValue::getShaped(
      type, shape, ElementArray::filled(elementTypeOf(type), n, fill));
}

// Creates a fresh buffer large enough for the type's layout, with its bytes zeroed. Data and
// poison have the same length: poison is tracked per byte here, unlike the bit per element in
// ElementArray.
RuntimeValue exec::allocateMemRef(Type type, ArrayRef<int64_t> sizes,
                                  bool poisonFill) {
  SmallVector<int64_t, 4> strides = getRowMajorStrides(sizes);
  int64_t offset = 0;
  if (auto mt = dyn_cast<MemRefType>(type)) {
    auto [layoutStrides, layoutOffset] = mt.getStridesAndOffset();
    // A layout from the type is used only if its offset and strides are all known and there is one
    // stride per size. Otherwise the row-major strides computed above stay in force with offset 0.
    bool staticLayout = !ShapedType::isDynamic(layoutOffset) &&
                        layoutStrides.size() == sizes.size();
    for (int64_t s : layoutStrides)
      staticLayout &= !ShapedType::isDynamic(s);
    if (staticLayout) {
      strides.assign(layoutStrides.begin(), layoutStrides.end());
      offset = layoutOffset;
    }
  }
  // Finds the highest linear position that an index can reach. For sizes 2x3, strides 4 and 1 and
  // offset 5 it is 5 + 1 * 4 + 2 * 1 = 11, so 12 elements are needed, more than the 6 that are
  // addressed, because the gaps count as well.
  int64_t maxLinear = offset;
  bool empty = false;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] == 0)
      empty = true;
    else if (strides[i] > 0)
      maxLinear += (sizes[i] - 1) * strides[i];
  }
  int64_t elemBytes = getElementByteSize(elementTypeOf(type));
  // A size of 0 means that no element is addressed, so just the part before the offset is
  // allocated.
  int64_t numBytes = empty ? offset * elemBytes : (maxLinear + 1) * elemBytes;
  auto buffer = std::make_shared<Buffer>();
  buffer->bytes.assign(static_cast<size_t>(numBytes), 0);
  buffer->poison.assign(static_cast<size_t>(numBytes), poisonFill ? 1 : 0);
  return RuntimeValue::getMemRef(type, std::move(buffer), 0, offset, sizes,
                                 strides);
}

// Gives the form "[1, 0]" used in error messages; an empty list gives "[]".
std::string exec::formatIndices(ArrayRef<int64_t> indices) {
  std::string s = "[";
  for (size_t i = 0; i < indices.size(); ++i) {
    if (i)
      s += ", ";
    s += std::to_string(indices[i]);
  }
  return s + "]";
}

// Gives "2x3" for two dimensions; rank 0 has no sizes to print and becomes "scalar".
static std::string shapeString(ArrayRef<int64_t> shape) {
  std::string s;
  for (size_t i = 0; i < shape.size(); ++i)
    s += (i ? "x" : "") + std::to_string(shape[i]);
  return s.empty() ? "scalar" : s;
}

// The checks build on each other: a value must be a memref before its buffer is looked at, the
// buffer must still be live, and the indices must be in bounds before they are turned into a byte
// address. A violation is recorded on the op and returned as failure.
FailureOr<Scalar> exec::loadChecked(Interpreter &in, Operation *op,
                                    const RuntimeValue &memref,
                                    ArrayRef<int64_t> indices) {
  if (!memref.isMemRef()) {
    (void)in.fail(op, "expects a memref operand");
    return failure();
  }
  if (memref.getBuffer()->freed) {
    (void)in.fail(op, "reads a deallocated buffer");
    return failure();
  }
  if (!memref.inBounds(indices)) {
    (void)in.fail(op, "out-of-bounds access at " + formatIndices(indices) +
                          " of a memref of shape " +
                          shapeString(memref.getShape()));
    return failure();
  }
  return memref.loadAt(memref.getByteAddress(indices));
}

// Same checks in the same order as loadChecked. `memref` is const, yet the store changes the
// buffer it refers to.
LogicalResult exec::storeChecked(Interpreter &in, Operation *op,
                                 const RuntimeValue &memref,
                                 ArrayRef<int64_t> indices,
                                 const Scalar &value) {
  if (!memref.isMemRef())
    return in.fail(op, "expects a memref operand");
  if (memref.getBuffer()->freed)
    return in.fail(op, "writes a deallocated buffer");
  if (!memref.inBounds(indices))
    return in.fail(op, "out-of-bounds access at " + formatIndices(indices) +
                           " of a memref of shape " +
                           shapeString(memref.getShape()));
  memref.storeAt(memref.getByteAddress(indices), value);
  return success();
}

FailureOr<SmallVector<int64_t>> exec::evalMap(Interpreter &in, Operation *op,
                                              AffineMap map,
                                              ArrayRef<int64_t> operands) {
  // `operands` is one flat list of dimensions and symbols, so its length must equal the sum of
  // both counts before the map is folded.
  if (operands.size() != map.getNumDims() + map.getNumSymbols()) {
    (void)in.fail(op, "affine map expects " +
                          Twine(map.getNumDims() + map.getNumSymbols()) +
                          " operands, got " + Twine(operands.size()));
    return failure();
  }
  // With the operand count already verified, an empty result is reported as a division by zero
  // inside the map.
  auto results = map.constantFold(operands);
  if (!results) {
    (void)in.fail(op, "affine map evaluation divides by zero");
    return failure();
  }
  return SmallVector<int64_t>(results->begin(), results->end());
}

// Attributes other than integers and floats give poison instead of an error. valueFromAttr filters
// by kind first, so its callers get an empty value in that case.
Scalar exec::scalarFromAttr(Attribute attr, Type type) {
  if (auto ia = dyn_cast<IntegerAttr>(attr))
    return fromAPInt(ia.getValue(), type);
  if (auto fa = dyn_cast<FloatAttr>(attr))
    return fromAPFloat(fa.getValue(), type);
  return Scalar::poisoned();
}

// An empty RuntimeValue means that the attribute cannot be read. Callers must test for it, as the
// executor of arith.constant does before it fails the op.
RuntimeValue exec::valueFromAttr(Attribute attr, Type type) {
  if (auto dense = dyn_cast<DenseElementsAttr>(attr)) {
    auto st = dyn_cast<ShapedType>(type);
    if (!st || !st.hasStaticShape())
      return RuntimeValue();
    Type et = st.getElementType();
    int64_t n = st.getNumElements();
    std::vector<Scalar> elems(static_cast<size_t>(n));
    bool isFloat = isa<FloatType>(et);
    // Rejected before the loop, as the loop treats whatever is not a float as an integer; a
    // complex element type thus ends here.
    if (!isFloat && !et.isIntOrIndex())
      return RuntimeValue();
    for (int64_t i = 0; i < n; ++i)
      elems[i] = isFloat ? fromAPFloat(dense.getFloatElement(i), et)
                         : fromAPInt(dense.getIntElement(i), et);
    return RuntimeValue::getShaped(type, st.getShape(), std::move(elems));
  }
  if (isa<IntegerAttr, FloatAttr>(attr))
    return RuntimeValue::getScalar(type, scalarFromAttr(attr, type));
  return RuntimeValue();
}

//===----------------------------------------------------------------------===//
// Slices
//===----------------------------------------------------------------------===//

SmallVector<int64_t> exec::reducedShape(ArrayRef<int64_t> sizes,
                                        ArrayRef<int64_t> resultShape) {
  // Drop unit dimensions while there are more sizes than result dimensions,
  // keeping a unit dimension where the result has one.
  SmallVector<int64_t> out;
  // Number of dimensions that have to go; 0 if the result has at least as many as the slice.
  size_t excess =
      sizes.size() > resultShape.size() ? sizes.size() - resultShape.size() : 0;
  size_t r = 0;
  for (int64_t s : sizes) {
    // `r` is the result dimension to be matched next. For sizes 1x4x1 and result 4x1, the first 1
    // faces a 4 and is dropped, and the last 1 faces a 1 and is kept. Dropping unit dimensions
    // blindly from either end would not get both right.
    bool resultIsUnit = r < resultShape.size() && resultShape[r] == 1;
    if (excess > 0 && s == 1 && !resultIsUnit) {
      --excess;
      continue;
    }
    out.push_back(s);
    ++r;
  }
  return out;
}

// Only the first and last position in each dimension are tested, because the ones between lie
// between them, for negative strides too. In a dimension of 10, offset 1, size 3 and stride 4 end
// at 1 + 2 * 4 = 9 and fit; size 4 would end at 13. `sizes` and `strides` must have as many
// entries as `offsets`.
static bool sliceFits(ArrayRef<int64_t> shape, ArrayRef<int64_t> offsets,
                      ArrayRef<int64_t> sizes, ArrayRef<int64_t> strides) {
  if (offsets.size() != shape.size())
    return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // An empty dimension touches nothing, so its offset is not tested; this admits an empty slice
    // that starts at the very end.
    if (sizes[i] == 0)
      continue;
    int64_t last = offsets[i] + (sizes[i] - 1) * strides[i];
    if (offsets[i] < 0 || offsets[i] >= shape[i] || last < 0 ||
        last >= shape[i])
      return false;
  }
  return true;
}

FailureOr<RuntimeValue>
exec::extractSlice(Interpreter &in, Operation *op, const RuntimeValue &source,
                   ArrayRef<int64_t> offsets, ArrayRef<int64_t> sizes,
                   ArrayRef<int64_t> strides, Type resultType) {
  if (!sliceFits(source.getShape(), offsets, sizes, strides)) {
    (void)in.fail(op, "slice at offsets " + formatIndices(offsets) + " sizes " +
                          formatIndices(sizes) + " strides " +
                          formatIndices(strides) + " leaves the source");
    return failure();
  }
  int64_t n = 1;
  for (int64_t s : sizes)
    n *= s;
  ElementArray out(elementTypeOf(resultType), n);
  // The loop below copies before it tests for the end, so it must not be entered for an empty
  // slice.
  if (n > 0) {
    SmallVector<int64_t> idx(sizes.size(), 0), src(sizes.size(), 0);
    int64_t k = 0;
    do {
      // Maps a position in the slice to one in the source: with offset 1 and stride 4, index 2
      // reads position 9. The results are written in sequence through `k`, so the order in which
      // nextIndex steps defines the layout of `out`.
      for (size_t i = 0; i < idx.size(); ++i)
        src[i] = offsets[i] + idx[i] * strides[i];
      out.copyElement(k++, source.getElementArray(),
                      linearize(src, source.getShape()));
    } while (nextIndex(idx, sizes));
  }
  // The elements are already in order, so dropping unit dimensions changes the shape alone and
  // moves no data.
  SmallVector<int64_t> shape(sizes.begin(), sizes.end());
  if (auto st = dyn_cast<ShapedType>(resultType))
    if (st.hasRank() && static_cast<size_t>(st.getRank()) != sizes.size())
      shape = reducedShape(sizes, st.getShape());
  return RuntimeValue::getShaped(resultType, shape, std::move(out));
}

FailureOr<RuntimeValue>
exec::insertSlice(Interpreter &in, Operation *op, const RuntimeValue &source,
                  const RuntimeValue &dest, ArrayRef<int64_t> offsets,
                  ArrayRef<int64_t> sizes, ArrayRef<int64_t> strides) {
  if (!sliceFits(dest.getShape(), offsets, sizes, strides)) {
    (void)in.fail(op, "slice at offsets " + formatIndices(offsets) + " sizes " +
                          formatIndices(sizes) + " strides " +
                          formatIndices(strides) + " leaves the destination");
    return failure();
  }
  int64_t n = 1;
  for (int64_t s : sizes)
    n *= s;
  // Element counts are compared and not shapes, so a source that lacks the unit dimensions of the
  // slice is accepted: a source of 4 fits sizes 1x4.
  if (source.getNumElements() != n) {
    (void)in.fail(op, "source has " + Twine(source.getNumElements()) +
                          " elements but the slice has " + Twine(n));
    return failure();
  }
  // Works on a copy, so `dest` keeps its old contents and the result is a new value with the type
  // and shape of `dest`.
  ElementArray out = dest.getElementArray();
  if (n > 0) {
    SmallVector<int64_t> idx(sizes.size(), 0), dst(sizes.size(), 0);
    int64_t k = 0;
    do {
      for (size_t i = 0; i < idx.size(); ++i)
        dst[i] = offsets[i] + idx[i] * strides[i];
      // The reverse of extractSlice: the source is read in sequence and the destination position
      // is computed. Elements outside the slice keep the values copied from `dest`.
      out.copyElement(linearize(dst, dest.getShape()), source.getElementArray(),
                      k++);
    } while (nextIndex(idx, sizes));
  }
  return RuntimeValue::getShaped(dest.getType(), dest.getShape(),
                                 std::move(out));
}

// Exactly one of the four flags is true for a valid order. The predicates starting with O are
// false when the operands are unordered, and those starting with U are true.
bool exec::decideCmpFPredicate(arith::CmpFPredicate predicate,
                               FloatOrder order) {
  using P = arith::CmpFPredicate;
  bool uno = order == FloatOrder::Unordered, lt = order == FloatOrder::Less,
       eq = order == FloatOrder::Equal, gt = order == FloatOrder::Greater;
  switch (predicate) {
  case P::AlwaysFalse:
    return false;
  case P::OEQ:
    return eq;
  case P::OGT:
    return gt;
  case P::OGE:
    return gt || eq;
  case P::OLT:
    return lt;
  case P::OLE:
    return lt || eq;
  // Written as lt || gt and not as !eq, so that it is false for NaN; UNE below uses !eq and is
  // true for NaN.
  case P::ONE:
    return lt || gt;
  case P::ORD:
    return !uno;
  case P::UEQ:
    return uno || eq;
  case P::UGT:
    return uno || gt;
  case P::UGE:
    return uno || gt || eq;
  case P::ULT:
    return uno || lt;
  case P::ULE:
    return uno || lt || eq;
  case P::UNE:
    return !eq;
  case P::UNO:
    return uno;
  case P::AlwaysTrue:
    return true;
  }
  return false;
}

// Takes both orders as three-way results, computed by the caller, and reads the one the predicate
// asks for.
bool exec::decideCmpIPredicate(arith::CmpIPredicate predicate, int signedOrder,
                               int unsignedOrder) {
  using P = arith::CmpIPredicate;
  switch (predicate) {
  // Equality does not depend on signedness: both orders are 0 together, so either could be tested.
  case P::eq:
    return signedOrder == 0;
  case P::ne:
    return signedOrder != 0;
  case P::slt:
    return signedOrder < 0;
  case P::sle:
    return signedOrder <= 0;
  case P::sgt:
    return signedOrder > 0;
  case P::sge:
    return signedOrder >= 0;
  case P::ult:
    return unsignedOrder < 0;
  case P::ule:
    return unsignedOrder <= 0;
  case P::ugt:
    return unsignedOrder > 0;
  case P::uge:
    return unsignedOrder >= 0;
  }
  return false;
}
