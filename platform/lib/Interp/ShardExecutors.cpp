//===- ShardExecutors.cpp - Executors of the shard dialect ----------------===//
//
// `shard.shard` is the identity. The process indices and the collectives
// need a grid run (GridSimulation.h): all_reduce and all_gather meet their
// group there; all_slice keeps the process's own piece without meeting.
//
//===----------------------------------------------------------------------===//
#include "ExecutorUtils.h"

#include <norv/Dialect/Shard/ShardOps.h>
#include <norv/Interp/GridSimulation.h>

using namespace norv;
using namespace norv::interp;
using norv::shard::GridAxis;
using norv::shard::ReductionKind;

namespace {

/// The process running `op`, or null after recording an error.
ProcessContext *getProcess(Interpreter &in, Operation *op) {
  // A context may be present without a run, so both pointers are tested. Callers need only check
  // for null and return failure, as the error is recorded here.
  ProcessContext *process = in.getOptions().process;
  if (!process || !process->run) {
    (void)in.fail(op, "runs only in a grid simulation (a partitioned "
                      "function)");
    return nullptr;
  }
  return process;
}

/// The grid shape of the run `op` belongs to, checked against its axes.
FailureOr<SmallVector<int64_t>> getCheckedGridShape(Interpreter &in,
                                                    Operation *op,
                                                    ProcessContext &process,
                                                    ArrayRef<GridAxis> axes) {
  // The op refers to its grid by symbol, looked up outward from the op itself. The shape is thus
  // the declared one, and it still has to be matched with the simulated process.
  auto grid = SymbolTable::lookupNearestSymbolFrom<shard::GridOp>(
      op, op->getAttrOfType<FlatSymbolRefAttr>("grid"));
  if (!grid)
    return in.fail(op, "names no shard.grid");
  SmallVector<int64_t> shape(grid.getShape().begin(), grid.getShape().end());
  // The ranks are compared first because std::equal reads as many coordinates as the shape has
  // extents. Each coordinate must then lie below its extent: on a 2x4 grid, (1, 3) passes and (2,
  // 0) does not.
  if (static_cast<int64_t>(shape.size()) !=
          static_cast<int64_t>(process.coords.size()) ||
      !std::equal(shape.begin(), shape.end(), process.coords.begin(),
                  [](int64_t extent, int64_t coord) { return coord < extent; }))
    return in.fail(op, "runs on another grid than the simulated one");
  // Once this has passed, callers index the returned shape by any of these axes without another
  // check.
  for (GridAxis axis : axes)
    if (axis < 0 || static_cast<size_t>(axis) >= shape.size())
      return in.fail(op, "names a missing grid axis");
  return shape;
}

// An absent attribute reads as an empty list. The returned view points into storage that the
// context owns, so it outlives the local attribute handle.
ArrayRef<GridAxis> getAxes(Operation *op) {
  auto axes = op->getAttrOfType<DenseI16ArrayAttr>("grid_axes");
  return axes ? axes.asArrayRef() : ArrayRef<GridAxis>();
}

RuntimeValue indexValue(Operation *op, int64_t v) {
  Type index = IndexType::get(op->getContext());
  return RuntimeValue::getScalar(index, fromInt(v, index));
}

/// The vector combiner that combines elements of `type` as `kind` does
/// (integers compare as signed, floats propagate NaN); Average sums.
vector::CombiningKind getCombiner(ReductionKind kind, Type type) {
  // Float and integer elements need different combiners just for Max and Min; the other kinds map
  // to one combiner whatever the element type.
  bool isFloat = isa<FloatType>(type);
  switch (kind) {
  case ReductionKind::Product:
    return vector::CombiningKind::Mul;
  case ReductionKind::Max:
    return isFloat ? vector::CombiningKind::MaximumFloat
                   : vector::CombiningKind::MaxSigned;
  case ReductionKind::Min:
    return isFloat ? vector::CombiningKind::MinimumFloat
                   : vector::CombiningKind::MinSigned;
  case ReductionKind::BitwiseAnd:
    return vector::CombiningKind::BitAnd;
  case ReductionKind::BitwiseOr:
    return vector::CombiningKind::BitOr;
  case ReductionKind::BitwiseXor:
    return vector::CombiningKind::BitXor;
  // Sum and Average both land here. Generic would as well, which is why runAllReduce turns it away
  // before asking for a combiner.
  default:
    return vector::CombiningKind::Add;
  }
}

// Trades the input with the process's group, then folds the exchanged tensors element by element
// in the order of the returned list. The result is built locally, with no second exchange.
LogicalResult runAllReduce(Interpreter &in, Operation *op) {
  shard::AllReduceOp reduce(op);
  RuntimeValue input = in.get(reduce.getInput());
  auto values = exchangeWithGroup(in, op, reduce.getGridAxes(), input);
  if (failed(values))
    return failure();
  ReductionKind kind = reduce.getReduction();
  if (kind == ReductionKind::Generic)
    return in.fail(op, "has no combiner for the generic reduction kind");
  Type element = input.getElementType();
  vector::CombiningKind combiner = getCombiner(kind, element);
  // The fold starts from the first exchanged value and not from input, so index 0 is skipped in
  // the loop below.
  std::vector<Scalar> elements = values->front().getElements();
  for (size_t v = 1; v < values->size(); ++v) {
    if ((*values)[v].getShape() != input.getShape())
      return in.fail(op, "receives tensors of different shapes");
    for (size_t e = 0; e < elements.size(); ++e)
      elements[e] = exec::combineElements(combiner, elements[e],
                                          (*values)[v].getElement(e), element);
  }
  if (kind == ReductionKind::Average) {
    // The divisor is the number of exchanged values, encoded in the element type because APFloat
    // operands must share one format. Elements holding 2 and 6 in a group of two were summed to 8
    // and become 4.
    wexo::APFloat count = toAPFloat(
        fromDouble(static_cast<double>(values->size()), element), element);
    for (Scalar &e : elements)
      if (!e.poison)
        e = fromAPFloat(toAPFloat(e, element) / count, element);
  }
  in.set(op->getResult(0),
         RuntimeValue::getShaped(op->getResult(0).getType(), input.getShape(),
                                 std::move(elements)));
  return success();
}

LogicalResult runAllGather(Interpreter &in, Operation *op) {
  shard::AllGatherOp gather(op);
  RuntimeValue input = in.get(gather.getInput());
  int64_t axis = gather.getGatherAxis();
  // The axis indexes the shape further down, so a bad one is refused before the process enters the
  // exchange.
  if (axis < 0 || axis >= input.getRank())
    return in.fail(op, "gathers along a missing dimension");
  auto values = exchangeWithGroup(in, op, gather.getGridAxes(), input);
  if (failed(values))
    return failure();
  SmallVector<int64_t> shape(input.getShape().begin(), input.getShape().end());
  int64_t pieceExtent = shape[static_cast<size_t>(axis)];
  // Only the gather axis grows, by the number of exchanged pieces; the pieces are laid along it in
  // the order of the returned list.
  shape[static_cast<size_t>(axis)] *= static_cast<int64_t>(values->size());
  // One pieceExtent serves to locate elements in all pieces, which holds only if their shapes
  // agree with the input's.
  for (const RuntimeValue &value : *values)
    if (value.getShape() != input.getShape())
      return in.fail(op, "receives pieces of different shapes");
  std::vector<Scalar> elements;
  int64_t count = 1;
  for (int64_t extent : shape)
    count *= extent;
  elements.reserve(static_cast<size_t>(count));
  // With a zero extent there is nothing to read, yet the do-while would run once, and a zero
  // pieceExtent would be a divisor.
  if (count > 0) {
    SmallVector<int64_t> index(shape.size(), 0);
    do {
      SmallVector<int64_t> local = index;
      // Splits the result position into a piece and a place within it. With three pieces of extent
      // 2 the result has extent 6, and position 5 is 5 / 2 = piece 2, place 5 % 2 = 1.
      int64_t piece = local[static_cast<size_t>(axis)] / pieceExtent;
      local[static_cast<size_t>(axis)] %= pieceExtent;
      const RuntimeValue &source = (*values)[static_cast<size_t>(piece)];
      elements.push_back(
          source.getElement(linearize(local, source.getShape())));
    } while (nextIndex(index, shape));
  }
  in.set(op->getResult(0), RuntimeValue::getShaped(op->getResult(0).getType(),
                                                   shape, std::move(elements)));
  return success();
}

LogicalResult runAllSlice(Interpreter &in, Operation *op) {
  shard::AllSliceOp slice(op);
  ProcessContext *process = getProcess(in, op);
  if (!process)
    return failure();
  auto gridShape = getCheckedGridShape(in, op, *process, slice.getGridAxes());
  if (failed(gridShape))
    return failure();
  RuntimeValue input = in.get(slice.getInput());
  int64_t axis = slice.getSliceAxis();
  if (axis < 0 || axis >= input.getRank())
    return in.fail(op, "slices along a missing dimension");
  // One piece for each combination of coordinates along the named axes; with no axes the single
  // piece is the whole input.
  int64_t pieces = 1;
  for (GridAxis a : slice.getGridAxes())
    pieces *= (*gridShape)[static_cast<size_t>(a)];
  SmallVector<int64_t> shape(input.getShape().begin(), input.getShape().end());
  // Without this check the integer division would drop the elements left over at the end of the
  // dimension.
  if (shape[static_cast<size_t>(axis)] % pieces != 0)
    return in.fail(op, "cuts a dimension that does not split evenly");
  shape[static_cast<size_t>(axis)] /= pieces;
  // The process's index along the named axes picks the piece. On a 2x4 grid sliced over axis 1, a
  // dimension of 8 is cut into 4 pieces of 2, and the process at (1, 3) starts at 3 * 2 = 6.
  int64_t offset =
      getLinearIndexOnAxes(*gridShape, process->coords, slice.getGridAxes()) *
      shape[static_cast<size_t>(axis)];
  std::vector<Scalar> elements;
  int64_t count = 1;
  for (int64_t extent : shape)
    count *= extent;
  if (count > 0) {
    SmallVector<int64_t> index(shape.size(), 0);
    // Walks the piece in row-major order and shifts only the sliced axis to reach the matching
    // element of the input.
    do {
      SmallVector<int64_t> source = index;
      source[static_cast<size_t>(axis)] += offset;
      elements.push_back(input.getElement(linearize(source, input.getShape())));
    } while (nextIndex(index, shape));
  }
  in.set(op->getResult(0), RuntimeValue::getShaped(op->getResult(0).getType(),
                                                   shape, std::move(elements)));
  return success();
}

LogicalResult runProcessLinearIndex(Interpreter &in, Operation *op) {
  ProcessContext *process = getProcess(in, op);
  if (!process)
    return failure();
  // Coordinates and grid shape are all this needs, so the process does not wait for its group.
  auto gridShape = getCheckedGridShape(in, op, *process, getAxes(op));
  if (failed(gridShape))
    return failure();
  in.set(op->getResult(0),
         indexValue(op, getLinearIndexOnAxes(*gridShape, process->coords,
                                             getAxes(op))));
  return success();
}

LogicalResult runProcessMultiIndex(Interpreter &in, Operation *op) {
  ProcessContext *process = getProcess(in, op);
  if (!process)
    return failure();
  // The shape itself is not used. The call makes sure that the grid exists and that the
  // coordinates fit it; no axes are passed for checking.
  if (failed(getCheckedGridShape(in, op, *process, {})))
    return failure();
  // Coordinate i becomes result i, so the counts must agree before the loop indexes coords. At (1,
  // 3) on a 2x4 grid the results are 1 and 3.
  if (op->getNumResults() != process->coords.size())
    return in.fail(op, "returns another number of indices than the grid has "
                       "axes");
  for (unsigned i = 0; i < op->getNumResults(); ++i)
    in.set(op->getResult(i), indexValue(op, process->coords[i]));
  return success();
}

} // namespace

void norv::interp::registerShardExecutors(ExecutorRegistry &registry) {
  registry.add("shard.shard", [](Interpreter &in, Operation *op) {
    in.set(op->getResult(0), in.get(op->getOperand(0)));
    return success();
  });
  registry.add("shard.all_reduce", runAllReduce);
  registry.add("shard.all_gather", runAllGather);
  registry.add("shard.all_slice", runAllSlice);
  registry.add("shard.process_linear_index", runProcessLinearIndex);
  registry.add("shard.process_multi_index", runProcessMultiIndex);
}
