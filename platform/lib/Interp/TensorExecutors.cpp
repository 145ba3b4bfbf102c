//===- TensorExecutors.cpp - Executors of the tensor dialect --------------===//
//
// Tensors are immutable: every op builds a new element array. tensor.empty
// holds poison, so reading an element never written shows as poison in the
// result. Reshapes keep the row-major order; slices are bounds-checked.
//
//===----------------------------------------------------------------------===//

#include "ExecutorUtils.h"

#include <norv/Dialect/Tensor/TensorOps.h>

using namespace norv;
using namespace norv::interp;
using namespace norv::interp::exec;

namespace {

Type indexTypeOf(Operation *op) { return IndexType::get(op->getContext()); }

RuntimeValue indexValue(Operation *op, int64_t v) {
  return RuntimeValue::getScalar(indexTypeOf(op), fromInt(v, indexTypeOf(op)));
}

// Tells whether idx names an element, which has to be settled before linearize turns it into an
// offset. A differing rank counts as outside, and the empty index of a rank-0 tensor counts as
// inside.
bool inShape(ArrayRef<int64_t> idx, ArrayRef<int64_t> shape) {
  if (idx.size() != shape.size())
    return false;
  for (size_t i = 0; i < idx.size(); ++i)
    if (idx[i] < 0 || idx[i] >= shape[i])
      return false;
  return true;
}

LogicalResult runExtract(Interpreter &in, Operation *op) {
  RuntimeValue t = in.get(op->getOperand(0));
  // Operand 0 is the tensor and the rest are its indices, one per dimension.
  SmallVector<int64_t> idx = in.getInts(op->getOperands().drop_front());
  if (!inShape(idx, t.getShape()))
    return in.fail(op, "index " + formatIndices(idx) + " is out of bounds");
  in.set(op->getResult(0),
         RuntimeValue::getScalar(op->getResult(0).getType(),
                                 t.getElement(linearize(idx, t.getShape()))));
  return success();
}

LogicalResult runInsert(Interpreter &in, Operation *op) {
  RuntimeValue v = in.get(op->getOperand(0));
  RuntimeValue t = in.get(op->getOperand(1));
  // The operands are the scalar, the destination tensor and then the indices, hence two are
  // dropped here where runExtract drops one.
  SmallVector<int64_t> idx = in.getInts(op->getOperands().drop_front(2));
  if (!inShape(idx, t.getShape()))
    return in.fail(op, "index " + formatIndices(idx) + " is out of bounds");
  // The write goes to a local array, so the destination value keeps its old element and other ops
  // that use it see no change.
  ElementArray elems = t.getElementArray();
  elems.set(linearize(idx, t.getShape()), v.getScalar());
  in.set(op->getResult(0),
         RuntimeValue::getShaped(op->getResult(0).getType(), t.getShape(),
                                 std::move(elems)));
  return success();
}

// Visits the result in row-major order, copying from the source where the position falls on it and
// running the op's region for the value elsewhere.
LogicalResult runPad(Interpreter &in, Operation *op) {
  tensor::PadOp pad(op);
  RuntimeValue src = in.get(pad.getSource());
  SmallVector<int64_t> low = in.getInts(pad.getMixedLowPad());
  SmallVector<int64_t> high = in.getInts(pad.getMixedHighPad());
  SmallVector<int64_t> shape;
  for (size_t i = 0; i < low.size(); ++i) {
    if (low[i] < 0 || high[i] < 0)
      return in.fail(op, "has a negative padding");
    int64_t extent = 0;
    // Both additions are checked because the paddings can be run-time values; a wrapped extent
    // could otherwise look like a small valid one.
    if (__builtin_add_overflow(low[i], src.getShape()[i], &extent) ||
        __builtin_add_overflow(extent, high[i], &extent))
      return in.fail(op,
                     "padded extent of dimension " + Twine(i) + " overflows");
    shape.push_back(extent);
  }
  // Comes before the element array is allocated, so a result above the element limit ends in an
  // error instead of a huge allocation.
  if (auto problem = checkShapeSize(op->getResult(0).getType(), shape,
                                    in.getOptions().maxElements))
    return in.fail(op, *problem);
  int64_t n = ShapedType::getNumElements(shape);
  ElementArray out(elementTypeOf(op->getResult(0).getType()), n);
  if (n > 0) {
    SmallVector<int64_t> idx(shape.size(), 0), s(shape.size(), 0);
    // k is the row-major offset of idx. It starts at -1 and is raised at the top of the loop,
    // because the continue below jumps straight to the loop condition and would skip an increment
    // at the bottom.
    int64_t k = -1;
    do {
      ++k;
      bool inside = true;
      for (size_t i = 0; i < idx.size(); ++i) {
        // Maps the result position back to the source. With 3 source elements, low 2 and high 1,
        // the extent is 6: position 4 gives 2, which is inside, and position 1 gives -1, which is
        // padding.
        s[i] = idx[i] - low[i];
        inside &= s[i] >= 0 && s[i] < src.getShape()[i];
      }
      if (inside) {
        out.copyElement(k, src.getElementArray(), linearize(s, src.getShape()));
        continue;
      }
      std::vector<RuntimeValue> args;
      // The region gets the position in the padded result, not the one in the source.
      for (int64_t v : idx)
        args.push_back(indexValue(op, v));
      auto yielded = in.runRegion(op->getRegion(0), args);
      if (failed(yielded))
        return failure();
      out.set(k, (*yielded)[0].getScalar());
    } while (nextIndex(idx, shape));
  }
  in.set(op->getResult(0), RuntimeValue::getShaped(op->getResult(0).getType(),
                                                   shape, std::move(out)));
  return success();
}

LogicalResult runGenerate(Interpreter &in, Operation *op) {
  auto type = cast<ShapedType>(op->getResult(0).getType());
  // The operands are the sizes of the dynamic dimensions; the type supplies the static ones.
  FailureOr<SmallVector<int64_t>> resolved =
      resolveAllocatedShape(in, op, type, in.getInts(op->getOperands()));
  if (failed(resolved))
    return failure();
  SmallVector<int64_t> shape = std::move(*resolved);
  std::vector<Scalar> out;
  int64_t n = ShapedType::getNumElements(shape);
  // An empty result must skip the loop, since a do-while would run the region once for an element
  // that does not exist.
  if (n > 0) {
    SmallVector<int64_t> idx(shape.size(), 0);
    // Calls the region once per element with its index. For a 2x3 result the calls go (0, 0), (0,
    // 1), (0, 2), (1, 0) and so on, so appending each yielded value gives row-major order.
    do {
      std::vector<RuntimeValue> args;
      for (int64_t v : idx)
        args.push_back(indexValue(op, v));
      auto yielded = in.runRegion(op->getRegion(0), args);
      if (failed(yielded))
        return failure();
      out.push_back((*yielded)[0].getScalar());
    } while (nextIndex(idx, shape));
  }
  in.set(op->getResult(0),
         RuntimeValue::getShaped(type, shape, std::move(out)));
  return success();
}

/// A reshape keeping the row-major order.
LogicalResult reshapeTo(Interpreter &in, Operation *op,
                        ArrayRef<int64_t> shape) {
  RuntimeValue src = in.get(op->getOperand(0));
  // The size limit is tested before the element counts are compared, so an extent taken from
  // run-time values is vetted before it is multiplied out.
  if (auto problem = checkShapeSize(op->getResult(0).getType(), shape,
                                    in.getOptions().maxElements))
    return in.fail(op, *problem);
  // The elements are kept as they are and only the extents change, so the counts must match: 2x6
  // can become 3x4, both 12, but not 5x2.
  if (ShapedType::getNumElements(shape) != src.getNumElements())
    return in.fail(op, "reshapes " + Twine(src.getNumElements()) +
                           " elements into " +
                           Twine(ShapedType::getNumElements(shape)));
  in.set(op->getResult(0), src.withShape(op->getResult(0).getType(), shape));
  return success();
}

} // namespace

void interp::registerTensorExecutors(ExecutorRegistry &registry) {
  registry.add("tensor.empty", [](Interpreter &in, Operation *op) {
    auto type = cast<ShapedType>(op->getResult(0).getType());
    FailureOr<SmallVector<int64_t>> shape =
        resolveAllocatedShape(in, op, type, in.getInts(op->getOperands()));
    if (failed(shape))
      return failure();
    in.set(op->getResult(0), makeFilled(type, *shape, Scalar::poisoned()));
    return success();
  });
  registry.add("tensor.extract", runExtract);
  registry.add("tensor.insert", runInsert);
  registry.add("tensor.dim", [](Interpreter &in, Operation *op) {
    RuntimeValue t = in.get(op->getOperand(0));
    int64_t d = in.getInt(op->getOperand(1));
    // The dimension is a run-time operand, so its range is tested before it indexes the shape.
    if (d < 0 || d >= t.getRank())
      return in.fail(op, "dimension " + Twine(d) + " is out of range");
    in.set(op->getResult(0), indexValue(op, t.getShape()[d]));
    return success();
  });
  registry.add("tensor.cast", [](Interpreter &in, Operation *op) {
    RuntimeValue t = in.get(op->getOperand(0));
    auto to = cast<ShapedType>(op->getResult(0).getType());
    // The run-time shape is compared with the static extents of the target, while dynamic ones
    // accept any size. A value of shape 3 casts to tensor<?xf32> but not to tensor<4xf32>. An
    // unranked target accepts every shape.
    if (to.hasRank()) {
      if (to.getRank() != t.getRank())
        return in.fail(op, "casts a tensor of rank " + Twine(t.getRank()) +
                               " to rank " + Twine(to.getRank()));
      for (int64_t i = 0; i < to.getRank(); ++i)
        if (!to.isDynamicDim(i) && to.getDimSize(i) != t.getShape()[i])
          return in.fail(op, "casts dimension " + Twine(i) + " of size " +
                                 Twine(t.getShape()[i]) + " to " +
                                 Twine(to.getDimSize(i)));
    }
    in.set(op->getResult(0), t.withType(to));
    return success();
  });
  registry.add("tensor.extract_slice", [](Interpreter &in, Operation *op) {
    tensor::ExtractSliceOp s(op);
    // The result type is passed along because the op may drop unit dimensions, which offsets,
    // sizes and strides alone do not tell.
    auto r = extractSlice(
        in, op, in.get(s.getSource()), in.getInts(s.getMixedOffsets()),
        in.getInts(s.getMixedSizes()), in.getInts(s.getMixedStrides()),
        op->getResult(0).getType());
    if (failed(r))
      return failure();
    in.set(op->getResult(0), *r);
    return success();
  });
  registry.add("tensor.insert_slice", [](Interpreter &in, Operation *op) {
    tensor::InsertSliceOp s(op);
    auto r = insertSlice(in, op, in.get(s.getSource()), in.get(s.getDest()),
                         in.getInts(s.getMixedOffsets()),
                         in.getInts(s.getMixedSizes()),
                         in.getInts(s.getMixedStrides()));
    if (failed(r))
      return failure();
    // insertSlice is not given the result type, so the value takes it on here.
    in.set(op->getResult(0), r->withType(op->getResult(0).getType()));
    return success();
  });
  registry.add("tensor.pad", runPad);
  registry.add("tensor.generate", runGenerate);
  registry.add("tensor.from_elements", [](Interpreter &in, Operation *op) {
    auto type = cast<ShapedType>(op->getResult(0).getType());
    std::vector<Scalar> elems;
    // Operands come in row-major order: for a 2x2 result, the third one is element (1, 0).
    for (Value v : op->getOperands())
      elems.push_back(in.get(v).getScalar());
    in.set(op->getResult(0),
           RuntimeValue::getShaped(type, type.getShape(), std::move(elems)));
    return success();
  });
  registry.add("tensor.collapse_shape", [](Interpreter &in, Operation *op) {
    tensor::CollapseShapeOp c(op);
    RuntimeValue src = in.get(c.getSrc());
    SmallVector<int64_t> shape;
    // Each group of source dimensions folds into one, using run-time extents, so dynamic
    // dimensions need no special case. A 2x3x4 source with groups [0, 1] and [2] becomes 6x4. With
    // no groups the shape is rank 0, which holds one element.
    for (const auto &group : c.getReassociationIndices()) {
      int64_t size = 1;
      for (int64_t d : group)
        size *= src.getShape()[d];
      shape.push_back(size);
    }
    return reshapeTo(in, op, shape);
  });
  registry.add("tensor.expand_shape", [](Interpreter &in, Operation *op) {
    tensor::ExpandShapeOp e(op);
    // The output extents may be run-time values; reshapeTo rejects them if their product differs
    // from the source's element count.
    return reshapeTo(in, op, in.getInts(e.getMixedOutputShape()));
  });
  // Standalone, a parallel_insert_slice has no effect: scf.forall applies
  // the ones in its terminator.
  registry.add("tensor.parallel_insert_slice",
               [](Interpreter &, Operation *) { return success(); });
}
