//===- MemRefExecutors.cpp - Executors of memref and bufferization --------===//
//
// Buffers are byte arrays shared by every view made from them: subview,
// view, cast, reinterpreting reshapes (collapse/expand) all alias. Loads and
// stores are bounds-checked against the view and the buffer; use after
// dealloc is an error. Fresh allocations start as poison.
//
//===----------------------------------------------------------------------===//

#include "ExecutorUtils.h"

#include <norv/Dialect/Bufferization/BufferizationOps.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorOps.h>

using namespace norv;
using namespace norv::interp;
using namespace norv::interp::exec;

namespace {

Type indexTypeOf(Operation *op) { return IndexType::get(op->getContext()); }

// Serves memref.alloc and memref.alloca alike: it gathers the dynamic sizes, resolves the full
// shape and binds a new buffer to the result. Nothing is bound when the shape cannot be resolved.
LogicalResult runAlloc(Interpreter &in, Operation *op) {
  auto type = cast<MemRefType>(op->getResult(0).getType());
  // The dynamic sizes are the leading operands (symbol operands follow).
  SmallVector<int64_t> dyn;
  // The type says how many operands are sizes: memref<?x4x?> has two dynamic dims, so operands 0
  // and 1 are read and any later ones are left alone.
  for (unsigned i = 0; i < type.getNumDynamicDims(); ++i)
    dyn.push_back(in.getInt(op->getOperand(i)));
  FailureOr<SmallVector<int64_t>> shape =
      resolveAllocatedShape(in, op, type, dyn);
  if (failed(shape))
    return failure();
  RuntimeValue m = allocateMemRef(type, *shape, /*poisonFill=*/true);
  // The op name is the only thing that tells the two ops apart here. The flag sits on the buffer,
  // so views that share the buffer see it too.
  m.getBuffer()->isStack = op->getName().getStringRef() == "memref.alloca";
  in.set(op->getResult(0), m);
  return success();
}

/// The strides and sizes a reassociation gives: collapse groups dims
/// (requires each group to be contiguous in the view), expand splits them.
LogicalResult runCollapse(Interpreter &in, Operation *op) {
  memref::CollapseShapeOp c(op);
  RuntimeValue src = in.get(c.getSrc());
  SmallVector<int64_t> sizes, strides;
  // Each group becomes one result dim whose size is the product of its members. With shape [2, 3,
  // 4], strides [12, 4, 1] and groups {0, 1} and {2}, the result has shape [6, 4] and strides [4,
  // 1].
  for (const auto &group : c.getReassociationIndices()) {
    int64_t size = 1;
    for (int64_t d : group)
      size *= src.getShape()[d];
    // Inner dims must be contiguous with each other for the group to fold.
    for (size_t k = 0; k + 1 < group.size(); ++k) {
      int64_t d = group[k], e = group[k + 1];
      if (src.getShape()[e] != 1 && src.getShape()[d] != 1 &&
          src.getStrides()[d] != src.getStrides()[e] * src.getShape()[e])
        return in.fail(op, "collapses dimensions that are not contiguous");
    }
    // The folded dim steps like the innermost member that has more than one element. The stride of
    // a unit dim is never stepped along and may be unrelated: shape [6, 1] with strides [4, 1]
    // must give 4, not 1. This starting value stays only if all members are units or the group is
    // empty.
    int64_t stride = group.empty() ? 1 : src.getStrides()[group.back()];
    for (int64_t k = static_cast<int64_t>(group.size()) - 1; k >= 0; --k)
      if (src.getShape()[group[k]] != 1) {
        stride = src.getStrides()[group[k]];
        break;
      }
    sizes.push_back(size);
    strides.push_back(stride);
  }
  in.set(op->getResult(0),
         RuntimeValue::getMemRef(op->getResult(0).getType(), src.getBuffer(),
                                 src.getByteBase(), src.getOffset(), sizes,
                                 strides));
  return success();
}

// Splits each source dim into its group, working from the innermost member outwards: the innermost
// takes the source stride and each next one multiplies in the size just passed. A dim of size 6
// and stride 4 expanded to [2, 3] gets strides [12, 4]. The offset is kept because index zero is
// still the same element.
LogicalResult runExpand(Interpreter &in, Operation *op) {
  memref::ExpandShapeOp e(op);
  RuntimeValue src = in.get(e.getSrc());
  SmallVector<int64_t> outShape = in.getInts(e.getMixedOutputShape());
  // A rank 0 source has no groups, so these zeros remain. That is enough, as the unit dims it
  // expands to are only ever indexed with 0.
  SmallVector<int64_t> strides(outShape.size(), 0);
  auto groups = e.getReassociationIndices();
  for (size_t g = 0; g < groups.size(); ++g) {
    int64_t stride = src.getStrides()[g];
    for (int64_t k = static_cast<int64_t>(groups[g].size()) - 1; k >= 0; --k) {
      strides[groups[g][k]] = stride;
      stride *= outShape[groups[g][k]];
    }
  }
  in.set(op->getResult(0),
         RuntimeValue::getMemRef(op->getResult(0).getType(), src.getBuffer(),
                                 src.getByteBase(), src.getOffset(), outShape,
                                 strides));
  return success();
}

// Makes a view on the same buffer by moving the offset and scaling the strides; no element is
// copied. Offsets and strides count elements, while the byte base is passed on unchanged.
LogicalResult runSubView(Interpreter &in, Operation *op) {
  memref::SubViewOp sv(op);
  RuntimeValue src = in.get(sv.getSource());
  SmallVector<int64_t> offsets = in.getInts(sv.getMixedOffsets());
  SmallVector<int64_t> sizes = in.getInts(sv.getMixedSizes());
  SmallVector<int64_t> steps = in.getInts(sv.getMixedStrides());
  int64_t offset = src.getOffset();
  SmallVector<int64_t> strides;
  for (size_t i = 0; i < offsets.size(); ++i) {
    // The last index touched is what must lie inside the source: offset 2, size 3 and step 2 reach
    // index 2 + 2 * 2 = 6, which fits a dim of 8 but not one of 6. An empty dim touches nothing,
    // so its offset may equal the source size.
    if (offsets[i] < 0 || sizes[i] < 0 ||
        (sizes[i] > 0 &&
         offsets[i] + (sizes[i] - 1) * steps[i] >= src.getShape()[i]))
      return in.fail(op, "subview at offsets " + formatIndices(offsets) +
                             " sizes " + formatIndices(sizes) +
                             " leaves the source");
    // With source strides [10, 1], offsets [2, 3] and steps [1, 2], the offset grows by 2 * 10 + 3
    // * 1 = 23 and the strides become [10, 2].
    offset += offsets[i] * src.getStrides()[i];
    strides.push_back(src.getStrides()[i] * steps[i]);
  }
  auto resultType = cast<MemRefType>(op->getResult(0).getType());
  // Rank reduction drops unit dimensions (with their strides).
  SmallVector<int64_t> keptSizes = sizes, keptStrides = strides;
  // Sizes and strides must be dropped together, so the result type's shape alone is not enough: it
  // does not say which unit dims went away.
  if (static_cast<size_t>(resultType.getRank()) != sizes.size()) {
    SmallVector<int64_t> reduced = reducedShape(sizes, resultType.getShape());
    keptSizes.clear();
    keptStrides.clear();
    size_t r = 0;
    size_t excess = sizes.size() - reduced.size();
    // Walks the full sizes against the result shape, with r as the next result dim and excess as
    // the number of dims still to drop. For sizes [1, 4, 1] and result shape [4, 1], the first 1
    // meets a 4 and is dropped, the 4 is kept, and the last 1 meets a 1 and is kept.
    for (size_t i = 0; i < sizes.size(); ++i) {
      bool resultIsUnit = r < static_cast<size_t>(resultType.getRank()) &&
                          resultType.getShape()[r] == 1;
      if (excess > 0 && sizes[i] == 1 && !resultIsUnit) {
        --excess;
        continue;
      }
      keptSizes.push_back(sizes[i]);
      keptStrides.push_back(strides[i]);
      ++r;
    }
  }
  in.set(op->getResult(0),
         RuntimeValue::getMemRef(resultType, src.getBuffer(), src.getByteBase(),
                                 offset, keptSizes, keptStrides));
  return success();
}

// Reinterprets the bytes behind the source under a new element type and shape. Since the element
// size may change, the source offset cannot be carried over as a count of elements; it is folded
// into the byte base and the new offset is 0.
LogicalResult runView(Interpreter &in, Operation *op) {
  memref::ViewOp v(op);
  RuntimeValue src = in.get(v.getSource());
  int64_t shift = in.getInt(v.getByteShift());
  auto type = cast<MemRefType>(op->getResult(0).getType());
  SmallVector<int64_t> sizes = resolveShape(type, in.getInts(v.getSizes()));
  // The byte address of the source's first element, found by indexing with all zeros.
  int64_t base = src.getByteAddress(SmallVector<int64_t>(src.getRank(), 0));
  RuntimeValue m = RuntimeValue::getMemRef(type, src.getBuffer(), base + shift,
                                           0, sizes, getRowMajorStrides(sizes));
  int64_t elemBytes = getElementByteSize(type.getElementType());
  // One past the last byte the view covers: 6 elements of f32 at base 0 and shift 8 need 8 + 24 =
  // 32 bytes. The value m exists already, but it is bound to the result only once this check
  // passes.
  int64_t need = base + shift + m.getNumElements() * elemBytes;
  if (shift < 0 || need > static_cast<int64_t>(src.getBuffer()->bytes.size()))
    return in.fail(op, "view of " + Twine(m.getNumElements()) +
                           " elements at byte shift " + Twine(shift) +
                           " leaves the buffer");
  in.set(op->getResult(0), m);
  return success();
}

LogicalResult runCopy(Interpreter &in, Operation *op) {
  RuntimeValue src = in.get(op->getOperand(0));
  RuntimeValue dst = in.get(op->getOperand(1));
  if (src.getShape() != dst.getShape())
    return in.fail(op, "copies between different shapes");
  // The loop below stores before it tests for the end, so an empty copy has to leave here.
  if (src.getNumElements() == 0)
    return success();
  // The whole source is read before the first store, so two overlapping views of one buffer copy
  // correctly. The values have to come in the order in which nextIndex visits the destination, the
  // last dim running fastest.
  std::vector<Scalar> values = readAll(src);
  SmallVector<int64_t> idx(dst.getRank(), 0);
  size_t k = 0;
  do {
    if (failed(storeChecked(in, op, dst, idx, values[k++])))
      return failure();
  } while (nextIndex(idx, dst.getShape()));
  return success();
}

/// A tensor holding the current contents of a memref view.
RuntimeValue tensorFromMemRef(const RuntimeValue &m, Type tensorType) {
  int64_t n = m.getNumElements();
  ElementArray elements(elementTypeOf(tensorType), n);
  // Counting to n rather than looping on nextIndex covers an empty view, which does nothing, and a
  // rank 0 view, which loads one element. The elements are copied, so later stores to the buffer
  // do not show in the tensor.
  SmallVector<int64_t> idx(m.getRank(), 0);
  for (int64_t k = 0; k < n; ++k) {
    elements.set(k, m.loadAt(m.getByteAddress(idx)));
    nextIndex(idx, m.getShape());
  }
  return RuntimeValue::getShaped(tensorType, m.getShape(), std::move(elements));
}

/// A fresh buffer holding the elements of a tensor.
RuntimeValue memrefFromTensor(const RuntimeValue &t, Type memrefType) {
  RuntimeValue m = allocateMemRef(memrefType, t.getShape());
  SmallVector<int64_t> idx(m.getRank(), 0);
  // The do loop stores at least once, so an empty tensor returns its buffer before it.
  if (m.getNumElements() == 0)
    return m;
  int64_t k = 0;
  do
    m.storeAt(m.getByteAddress(idx), t.getElement(k++));
  while (nextIndex(idx, m.getShape()));
  return m;
}

} // namespace

// Binds each memref op name to its executor. Ops that fail give up before setting a result, so no
// half-made value is left behind.
void interp::registerMemRefExecutors(ExecutorRegistry &registry) {
  registry.add("memref.alloc", runAlloc);
  registry.add("memref.alloca", runAlloc);
  registry.add("memref.dealloc", [](Interpreter &in, Operation *op) {
    RuntimeValue m = in.get(op->getOperand(0));
    if (!m.isMemRef())
      return failure();
    if (m.getBuffer()->freed)
      return in.fail(op, "frees a buffer twice");
    // Only a mark on the shared buffer, not a release of its bytes: other views of the buffer
    // still refer to it and must be able to find out that it was freed.
    m.getBuffer()->freed = true;
    return success();
  });
  registry.add("memref.load", [](Interpreter &in, Operation *op) {
    memref::LoadOp load(op);
    auto v = loadChecked(in, op, in.get(load.getMemref()),
                         in.getInts(load.getIndices()));
    if (failed(v))
      return failure();
    in.set(op->getResult(0),
           RuntimeValue::getScalar(op->getResult(0).getType(), *v));
    return success();
  });
  registry.add("memref.store", [](Interpreter &in, Operation *op) {
    memref::StoreOp store(op);
    return storeChecked(in, op, in.get(store.getMemref()),
                        in.getInts(store.getIndices()),
                        in.get(store.getValueToStore()).getScalar());
  });
  registry.add("memref.dim", [](Interpreter &in, Operation *op) {
    RuntimeValue m = in.get(op->getOperand(0));
    // The dimension is an operand and may be computed at run time, so its range is checked here; a
    // rank 0 memref has no valid dimension.
    int64_t d = in.getInt(op->getOperand(1));
    if (d < 0 || d >= m.getRank())
      return in.fail(op, "dimension " + Twine(d) + " is out of range");
    in.set(op->getResult(0),
           RuntimeValue::getScalar(indexTypeOf(op),
                                   fromInt(m.getShape()[d], indexTypeOf(op))));
    return success();
  });
  // Both ops registered with this change only the type the value carries.
  auto castLike = [](Interpreter &in, Operation *op) {
    RuntimeValue m = in.get(op->getOperand(0));
    in.set(op->getResult(0), m.withType(op->getResult(0).getType()));
    return success();
  };
  registry.add("memref.cast", castLike);
  registry.add("memref.assume_alignment", castLike);
  registry.add("memref.subview", runSubView);
  registry.add("memref.view", runView);
  registry.add("memref.copy", runCopy);
  registry.add("memref.collapse_shape", runCollapse);
  registry.add("memref.expand_shape", runExpand);
}

void interp::registerBufferizationExecutors(ExecutorRegistry &registry) {
  // Takes a snapshot: the tensor has its own elements and does not follow the buffer.
  registry.add("bufferization.to_tensor", [](Interpreter &in, Operation *op) {
    in.set(op->getResult(0), tensorFromMemRef(in.get(op->getOperand(0)),
                                              op->getResult(0).getType()));
    return success();
  });
  // Copies into a new buffer, so stores through the result leave the tensor operand unchanged.
  registry.add("bufferization.to_buffer", [](Interpreter &in, Operation *op) {
    in.set(op->getResult(0), memrefFromTensor(in.get(op->getOperand(0)),
                                              op->getResult(0).getType()));
    return success();
  });
  registry.add(
      "bufferization.alloc_tensor", [](Interpreter &in, Operation *op) {
        bufferization::AllocTensorOp a(op);
        Type type = op->getResult(0).getType();
        // With a copy operand the shape and contents both come from that tensor, and the dynamic
        // sizes are not read. Without one the shape is resolved from the sizes and all elements
        // start as poison.
        if (Value copy = a.getCopy()) {
          in.set(op->getResult(0), in.get(copy).withType(type));
          return success();
        }
        FailureOr<SmallVector<int64_t>> shape = resolveAllocatedShape(
            in, op, cast<ShapedType>(type), in.getInts(a.getDynamicSizes()));
        if (failed(shape))
          return failure();
        in.set(op->getResult(0), makeFilled(type, *shape, Scalar::poisoned()));
        return success();
      });
  registry.add("bufferization.materialize_in_destination", [](Interpreter &in,
                                                              Operation *op) {
    RuntimeValue src = in.get(op->getOperand(0));
    RuntimeValue dst = in.get(op->getOperand(1));
    // A memref destination is written in place and the executor returns without touching a result,
    // since the op has one only for a tensor destination.
    if (dst.isMemRef()) {
      SmallVector<int64_t> idx(dst.getRank(), 0);
      if (dst.getNumElements() == 0)
        return success();
      int64_t k = 0;
      do {
        if (failed(storeChecked(in, op, dst, idx, src.getElement(k++))))
          return failure();
      } while (nextIndex(idx, dst.getShape()));
      return success();
    }
    // The source replaces the destination tensor as a whole, so the old contents of dst are not
    // needed; the source is just rebound under the result type.
    in.set(op->getResult(0), src.withType(op->getResult(0).getType()));
    return success();
  });
}
