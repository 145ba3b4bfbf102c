//===- ViewLikeInterface.h - Views and offset/size/stride ops ---*- C++ -*-===//
//
// Two interfaces of ops that look at a part of a shaped value:
//  - `ViewLikeOpInterface`: the op's result is a new view of the memory (or
//    value) of one operand, its view source (subviews, casts, reshapes);
//  - `OffsetSizeAndStrideOpInterface`: the op addresses a hyper-rectangle of
//    a shaped value with one offset, size and stride per dimension, each
//    either static (an entry of a DenseI64ArrayAttr) or dynamic (an operand,
//    with `ShapedType::kDynamic` in the static list).
// Plus the helpers that convert between mixed lists, ranges and the split
// static/dynamic form.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Builders.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/IR/OpInterface.h>
#include <norv/Support/Wexo.h>

#include <wexo/FunctionRef.h>

#include <tuple>

namespace norv {

//===----------------------------------------------------------------------===//
// ViewLikeOpInterface
//===----------------------------------------------------------------------===//

class ViewLikeOpInterface;
namespace detail {
struct ViewLikeOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<ViewLikeOpInterface> {
  virtual Value getViewSource(Operation *op) const = 0;
  /// The view; by default the op's first result.
  virtual Value getViewDest(Operation *op) const;
};
} // namespace detail

/// An op whose result views (aliases) the memory of its view source. An op
/// implements it by listing `ViewLikeOpInterface::Trait` and defining
/// `Value getViewSource()` (and optionally `Value getViewDest()`).
class ViewLikeOpInterface
    : public OpInterface<ViewLikeOpInterface,
                         detail::ViewLikeOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  template <typename ConcreteOp> struct Model : Concept {
    Value getViewSource(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getViewSource();
    }
    Value getViewDest(Operation *op) const final {
      if constexpr (requires(ConcreteOp c) { c.getViewDest(); })
        return wexo::cast<ConcreteOp>(op).getViewDest();
      else
        return Concept::getViewDest(op);
    }
  };

  /// The value that is viewed.
  Value getViewSource() { return getImpl()->getViewSource(getOperation()); }
  /// The new view.
  Value getViewDest() { return getImpl()->getViewDest(getOperation()); }
};

//===----------------------------------------------------------------------===//
// Mixed static/dynamic lists
//===----------------------------------------------------------------------===//

/// Splits `mixed` into `staticValues` (the constant of each integer
/// attribute, `ShapedType::kDynamic` for each value) and `dynamicValues`
/// (the values, in order). Both outputs are cleared first. Attributes of i64
/// and index type are both accepted.
void dispatchIndexOpFoldResults(ArrayRef<OpFoldResult> mixed,
                                SmallVectorImpl<Value> &dynamicValues,
                                SmallVectorImpl<int64_t> &staticValues);

/// The mixed list of `staticValues` (index attributes) with each dynamic
/// entry taken in order from `dynamicValues`.
SmallVector<OpFoldResult> getMixedValues(ArrayRef<int64_t> staticValues,
                                         ValueRange dynamicValues,
                                         NorvContext *context);

/// The constant of an integer attribute entry or of a value defined by a
/// constant-like op; nullopt otherwise. (Does not depend on any dialect.)
std::optional<int64_t> getConstantIndexOrInt(OpFoldResult ofr);

/// Materializes `ofr` as an index value: a Value is returned as is, an
/// integer attribute becomes an `arith.constant` of index type at `b`'s
/// insertion point (the arith dialect must be loaded).
Value materializeIndexValue(OpBuilder &b, Location loc, OpFoldResult ofr);

/// Each value as a value entry of a mixed list (constants are not folded).
SmallVector<OpFoldResult> getValueEntries(ValueRange values);

/// The static list of `mixed`: the constant of each integer attribute entry,
/// `ShapedType::kDynamic` for each value entry (even a constant one).
SmallVector<int64_t> getStaticEntries(ArrayRef<OpFoldResult> mixed);

/// Replaces the value entries defined by constants with index attributes;
/// true when some entry changed.
bool foldConstantEntries(SmallVectorImpl<OpFoldResult> &entries);

//===----------------------------------------------------------------------===//
// OffsetSizeAndStrideOpInterface
//===----------------------------------------------------------------------===//

class OffsetSizeAndStrideOpInterface;
namespace detail {
struct OffsetSizeAndStrideOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<OffsetSizeAndStrideOpInterface> {
  virtual ArrayRef<int64_t> getStaticOffsets(Operation *op) const = 0;
  virtual ArrayRef<int64_t> getStaticSizes(Operation *op) const = 0;
  virtual ArrayRef<int64_t> getStaticStrides(Operation *op) const = 0;
  virtual OperandRange getOffsets(Operation *op) const = 0;
  virtual OperandRange getSizes(Operation *op) const = 0;
  virtual OperandRange getStrides(Operation *op) const = 0;
};
} // namespace detail

/// An op that addresses a strided hyper-rectangle of a shaped value (slices,
/// subviews). An op implements it by listing the trait and defining
/// `getStaticOffsets/Sizes/Strides()` (ArrayRef<int64_t>) and
/// `getOffsets/Sizes/Strides()` (OperandRange of the dynamic entries).
class OffsetSizeAndStrideOpInterface
    : public OpInterface<OffsetSizeAndStrideOpInterface,
                         detail::OffsetSizeAndStrideOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  template <typename ConcreteOp> struct Model : Concept {
    ArrayRef<int64_t> getStaticOffsets(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getStaticOffsets();
    }
    ArrayRef<int64_t> getStaticSizes(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getStaticSizes();
    }
    ArrayRef<int64_t> getStaticStrides(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getStaticStrides();
    }
    OperandRange getOffsets(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getOffsets();
    }
    OperandRange getSizes(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getSizes();
    }
    OperandRange getStrides(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getStrides();
    }
  };

  ArrayRef<int64_t> getStaticOffsets() {
    return getImpl()->getStaticOffsets(getOperation());
  }
  ArrayRef<int64_t> getStaticSizes() {
    return getImpl()->getStaticSizes(getOperation());
  }
  ArrayRef<int64_t> getStaticStrides() {
    return getImpl()->getStaticStrides(getOperation());
  }
  OperandRange getOffsets() { return getImpl()->getOffsets(getOperation()); }
  OperandRange getSizes() { return getImpl()->getSizes(getOperation()); }
  OperandRange getStrides() { return getImpl()->getStrides(getOperation()); }

  /// One entry per dimension: an index attribute when static, else the
  /// operand.
  SmallVector<OpFoldResult> getMixedOffsets();
  SmallVector<OpFoldResult> getMixedSizes();
  SmallVector<OpFoldResult> getMixedStrides();

  /// True when entry `idx` is an operand.
  bool isDynamicOffset(unsigned idx) {
    return ShapedType::isDynamic(getStaticOffsets()[idx]);
  }
  bool isDynamicSize(unsigned idx) {
    return ShapedType::isDynamic(getStaticSizes()[idx]);
  }
  bool isDynamicStride(unsigned idx) {
    return ShapedType::isDynamic(getStaticStrides()[idx]);
  }
  /// The operand of dynamic entry `idx`.
  Value getDynamicOffset(unsigned idx);
  Value getDynamicSize(unsigned idx);
  Value getDynamicStride(unsigned idx);

  /// One Range per dimension, creating index constants for static entries.
  SmallVector<Range> getOrCreateRanges(OpBuilder &b, Location loc);

  /// True when both ops address the same offsets, sizes and strides, entries
  /// compared with `cmp` (by default: same value or equal constants).
  bool
  isSameAs(OffsetSizeAndStrideOpInterface other,
           wexo::function_ref<bool(OpFoldResult, OpFoldResult)> cmp = nullptr);

  /// Checks that the static lists have `rank` entries each and that each
  /// list has one operand per dynamic entry.
  static LogicalResult verifyInterface(Operation *op);
};

/// The last index a static slice reaches, offset + (size - 1) * stride, or
/// nullopt when that does not fit in int64_t. `size` must be positive.
std::optional<int64_t> getLastSliceIndex(int64_t offset, int64_t size,
                                         int64_t stride);

/// One Range per dimension of `op`, creating index constants at `b`'s
/// insertion point for static entries.
SmallVector<Range> getOrCreateRanges(OffsetSizeAndStrideOpInterface op,
                                     OpBuilder &b, Location loc);

/// The offsets, sizes and strides of `ranges` as three mixed lists.
std::tuple<SmallVector<OpFoldResult>, SmallVector<OpFoldResult>,
           SmallVector<OpFoldResult>>
getOffsetsSizesAndStrides(ArrayRef<Range> ranges);

} // namespace norv
