//===- ShardOps.cpp - The shard dialect: grids, annotations, collectives -===//
#include <norv/Dialect/Shard/ShardOps.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/SymbolTable.h>

#include <wexo/raw_ostream.h>

#include <limits>

using namespace norv;
using namespace norv::shard;

// Defines the ops of the shard dialect: how they are built, how their attributes are read and when
// they are valid. Validity is checked in two steps. An op's verify() looks only at its own
// attributes and types, while verifySymbolUses() resolves the grid symbol and compares the op with
// the grid's rank and extents. The second step casts types without testing them, so it needs
// verify() to have succeeded before. The group ops share the helpers for grid lookup, axis lists
// and piece sizes, and these report their own errors, so callers just pass the failure on.
ShardDialect::ShardDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context,
              wexo::TypeID::get<ShardDialect>()) {
  addAttributes<ReductionKindAttr>();
  addOperations<GridOp, ShardOp, AllReduceOp, AllGatherOp, AllSliceOp,
                ProcessLinearIndexOp, ProcessMultiIndexOp>();
}

ShardDialect::~ShardDialect() = default;

//===----------------------------------------------------------------------===//
// Shared checks
//===----------------------------------------------------------------------===//

GridOp norv::shard::lookupGrid(Operation *from, FlatSymbolRefAttr grid,
                               SymbolTableCollection &symbolTable) {
  // A null result means that an error has already been emitted on the op, so callers return
  // failure without a second message.
  if (!grid) {
    (void)from->emitOpError("requires a 'grid' symbol reference");
    return GridOp(nullptr);
  }
  auto gridOp = symbolTable.lookupNearestSymbolFrom<GridOp>(from, grid);
  if (!gridOp) {
    InFlightDiagnostic diag = from->emitOpError();
    diag << "'@" << grid.getValue() << "' does not name a shard.grid";
  }
  return gridOp;
}

// Checks that the axes exist in the grid and are distinct. It has to run before getGroupSize,
// which indexes the shape without a bounds check and would count a repeated axis twice: axes 0, 0
// on a 2x3 grid would give 4 processes instead of 2.
LogicalResult norv::shard::verifyGridAxes(Operation *op, GridOp grid,
                                          ArrayRef<GridAxis> axes,
                                          StringRef what) {
  SmallVector<bool> seen(static_cast<size_t>(grid.getRank()), false);
  for (GridAxis axis : axes) {
    // The range test comes first because the axis is used as an index into seen right after; a
    // negative i16 would turn into a huge size_t.
    if (axis < 0 || axis >= grid.getRank())
      return op->emitOpError() << what << " names axis " << axis
                               << " of a grid of rank " << grid.getRank();
    if (seen[static_cast<size_t>(axis)])
      return op->emitOpError() << what << " names axis " << axis << " twice";
    seen[static_cast<size_t>(axis)] = true;
  }
  return success();
}

namespace {

/// Checks the "grid_axes" of a group op and returns its grid.
GridOp verifyGroup(Operation *op, FlatSymbolRefAttr grid,
                   ArrayRef<GridAxis> axes, SymbolTableCollection &table) {
  GridOp gridOp = lookupGrid(op, grid, table);
  // The null test must stay on the left, since verifyGridAxes asks the grid for its rank.
  if (!gridOp || failed(verifyGridAxes(op, gridOp, axes, "grid_axes")))
    return GridOp(nullptr);
  return gridOp;
}

// The part of the group check that needs no symbol lookup. A missing 'grid_axes' is accepted, but
// one of another attribute type is an error, so it cannot be mistaken for a missing list.
LogicalResult verifyGroupAttrs(Operation *op) {
  if (!op->getAttrOfType<FlatSymbolRefAttr>("grid"))
    return op->emitOpError("requires a 'grid' symbol reference");
  if (op->getAttr("grid_axes") &&
      !op->getAttrOfType<DenseI16ArrayAttr>("grid_axes"))
    return op->emitOpError("requires 'grid_axes' to be an array<i16>");
  return success();
}

/// Checks that the operand and result are ranked tensors of one element
/// type and rank and that `axis` is one of their dimensions.
LogicalResult verifyReshapingCollective(Operation *op, int64_t axis,
                                        StringRef axisName) {
  auto in = dyn_cast<RankedTensorType>(op->getOperand(0).getType());
  auto out = dyn_cast<RankedTensorType>(op->getResult(0).getType());
  if (!in || !out)
    return op->emitOpError("operates on ranked tensors");
  if (in.getElementType() != out.getElementType() ||
      in.getRank() != out.getRank())
    return op->emitOpError(
        "requires the result to have the operand's element type and rank");
  // This also catches a missing axis attribute, which getAxisAttr reports as -1.
  if (axis < 0 || axis >= in.getRank())
    return op->emitOpError()
           << axisName << " " << axis
           << " is not a dimension of a tensor of rank " << in.getRank();
  // Only the untouched dimensions are compared here. How the extents along the axis relate depends
  // on the group size, which verifyPieces checks once the grid is known. With axis 0, 4x8 to 8x8
  // passes this loop, while 4x8 to 8x4 fails at dimension 1.
  for (int64_t d = 0; d < in.getRank(); ++d)
    if (d != axis && in.getDimSize(d) != out.getDimSize(d))
      return op->emitOpError()
             << "changes dimension " << d << ", which is not the " << axisName;
  return success();
}

// Yields -1 when the attribute is absent or not an integer. No dimension has that number, so the
// verifiers need no separate test for presence.
int64_t getAxisAttr(Operation *op, StringRef name) {
  auto attr = op->getAttrOfType<IntegerAttr>(name);
  return attr ? attr.getInt() : -1;
}

} // namespace

//===----------------------------------------------------------------------===//
// GridOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> GridOp::getAttributeNames() {
  // The array is static because the returned ArrayRef only points at it and must stay valid after
  // the call. The same holds for the other ops' name lists.
  static const StringRef names[] = {"shape", "sym_name"};
  return names;
}

// Stores the values as given; extents and their product are checked in verify().
void GridOp::build(OpBuilder &builder, OperationState &state, StringRef name,
                   ArrayRef<int64_t> shape) {
  state.addAttribute("sym_name", builder.getStringAttr(name));
  state.addAttribute("shape", builder.getDenseI64ArrayAttr(shape));
}

LogicalResult GridOp::verify() {
  // Both attribute checks must precede getShape(), which dereferences the attribute without a null
  // test.
  if (!getOperation()->getAttrOfType<StringAttr>("sym_name"))
    return emitOpError("requires a 'sym_name' string attribute");
  if (!getOperation()->getAttrOfType<DenseI64ArrayAttr>("shape"))
    return emitOpError("requires a 'shape' array<i64> attribute");
  ArrayRef<int64_t> shape = getShape();
  if (shape.empty())
    return emitOpError("requires at least one grid axis");
  // Axes are named by i16 values in the ops' attributes, so a grid with more axes than that would
  // have some that no op could refer to.
  if (shape.size() > static_cast<size_t>(std::numeric_limits<GridAxis>::max()))
    return emitOpError("has more axes than an i16 can name");
  int64_t count = 1;
  // Establishes that every extent is at least 1 and that their product fits an i64. Two axes of
  // extent 2^32 are refused, because the product would be 2^64. Functions that multiply extents
  // later rely on this and do not check again.
  for (int64_t extent : shape) {
    if (extent < 1)
      return emitOpError() << "has an axis of extent " << extent
                           << "; extents are at least 1";
    if (__builtin_mul_overflow(count, extent, &count))
      return emitOpError("has more processes than an i64 can count");
  }
  return success();
}

StringRef GridOp::getSymName() {
  return getOperation()->getAttrOfType<StringAttr>("sym_name").getValue();
}

ArrayRef<int64_t> GridOp::getShape() {
  return getOperation()->getAttrOfType<DenseI64ArrayAttr>("shape").asArrayRef();
}

// The product of all extents, 6 for a grid of shape 2x3. It cannot overflow on a verified grid.
int64_t GridOp::getNumProcesses() {
  int64_t count = 1;
  for (int64_t extent : getShape())
    count *= extent;
  return count;
}

// Counts the processes that differ only in their position along the given axes: on a 2x3 grid,
// axis 1 gives 3, both axes give 6 and an empty list gives 1. The axes must be in range and
// distinct, as verifyGridAxes ensures; the product is then at most the number of processes and
// cannot overflow.
int64_t GridOp::getGroupSize(ArrayRef<GridAxis> axes) {
  int64_t count = 1;
  for (GridAxis axis : axes)
    count *= getShape()[static_cast<size_t>(axis)];
  return count;
}

//===----------------------------------------------------------------------===//
// ShardOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ShardOp::getAttributeNames() {
  static const StringRef names[] = {"annotate_for_users", "grid", "split_axes"};
  return names;
}

// The result keeps the type of the input, since an annotation describes the whole tensor and not a
// piece. Entry d of splitAxes lists the grid axes that cut dimension d.
void ShardOp::build(OpBuilder &builder, OperationState &state, Value input,
                    FlatSymbolRefAttr grid,
                    ArrayRef<SmallVector<GridAxis>> splitAxes,
                    bool annotateForUsers) {
  state.addOperands(input);
  state.addTypes(input.getType());
  state.addAttribute("grid", grid);
  SmallVector<Attribute> lists;
  for (const SmallVector<GridAxis> &axes : splitAxes)
    lists.push_back(DenseI16ArrayAttr::get(builder.getContext(), axes));
  state.addAttribute("split_axes", builder.getArrayAttr(lists));
  // The flag is stored by presence alone: false adds no attribute at all, matching how
  // getAnnotateForUsers reads it.
  if (annotateForUsers)
    state.addAttribute("annotate_for_users", builder.getUnitAttr());
}

LogicalResult ShardOp::verify() {
  auto type = dyn_cast<RankedTensorType>(getSrc().getType());
  if (!type)
    return emitOpError("annotates ranked tensors only");
  if (getResult().getType() != type)
    return emitOpError("requires the result to have the operand's type");
  if (!getGridAttr())
    return emitOpError("requires a 'grid' symbol reference");
  ArrayAttr lists = getSplitAxesAttr();
  if (!lists)
    return emitOpError("requires a 'split_axes' array attribute");
  // Fewer entries than dimensions are allowed, but each entry needs a dimension to apply to.
  if (static_cast<int64_t>(lists.size()) > type.getRank())
    return emitOpError() << "has " << lists.size()
                         << " split_axes entries for a tensor of rank "
                         << type.getRank();
  // Lets verifySymbolUses cast the entries without testing them again.
  for (Attribute entry : lists)
    if (!isa<DenseI16ArrayAttr>(entry))
      return emitOpError("requires every split_axes entry to be an array<i16>");
  return success();
}

LogicalResult ShardOp::verifySymbolUses(SymbolTableCollection &symbolTable) {
  GridOp grid = lookupGrid(getOperation(), getGridAttr(), symbolTable);
  if (!grid)
    return failure();
  auto type = cast<RankedTensorType>(getSrc().getType());
  // Collects the axes of all dimensions seen so far, because one grid axis may cut only one
  // dimension. For split_axes [[0], [0]] the list is 0, 0 at dimension 1, and verifyGridAxes
  // reports axis 0 as named twice.
  SmallVector<GridAxis> all;
  ArrayAttr lists = getSplitAxesAttr();
  for (size_t d = 0; d < lists.size(); ++d) {
    ArrayRef<GridAxis> axes = cast<DenseI16ArrayAttr>(lists[d]).asArrayRef();
    all.append(axes.begin(), axes.end());
    if (failed(verifyGridAxes(getOperation(), grid, all, "split_axes")))
      return failure();
    int64_t extent = type.getDimSize(static_cast<int64_t>(d));
    int64_t pieces = grid.getGroupSize(axes);
    // Pieces must be equal in size. On a 2x3 grid, splitting over axes 0 and 1 makes 6 pieces, so
    // extent 12 passes and 8 is refused. A dynamic extent cannot be tested here.
    if (!ShapedType::isDynamic(extent) && extent % pieces != 0)
      return emitOpError() << "splits dimension " << d << " of extent "
                           << extent << " into " << pieces
                           << " pieces, which does not divide it";
  }
  return success();
}

FlatSymbolRefAttr ShardOp::getGridAttr() {
  return getOperation()->getAttrOfType<FlatSymbolRefAttr>("grid");
}

ArrayAttr ShardOp::getSplitAxesAttr() {
  return getOperation()->getAttrOfType<ArrayAttr>("split_axes");
}

// Only the presence of the attribute counts; its value is not looked at.
bool ShardOp::getAnnotateForUsers() {
  return static_cast<bool>(getOperation()->getAttr("annotate_for_users"));
}

//===----------------------------------------------------------------------===//
// AllReduceOp
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> AllReduceOp::getAttributeNames() {
  static const StringRef names[] = {"grid", "grid_axes", "reduction"};
  return names;
}

// Reducing combines elements across processes and leaves the shape alone, so the result takes the
// type of the input.
void AllReduceOp::build(OpBuilder &builder, OperationState &state, Value input,
                        StringRef grid, ArrayRef<GridAxis> gridAxes,
                        ReductionKind kind) {
  state.addOperands(input);
  state.addTypes(input.getType());
  state.addAttribute("grid",
                     FlatSymbolRefAttr::get(builder.getContext(), grid));
  state.addAttribute("grid_axes",
                     DenseI16ArrayAttr::get(builder.getContext(), gridAxes));
  state.addAttribute("reduction",
                     ReductionKindAttr::get(builder.getContext(), kind));
}

LogicalResult AllReduceOp::verify() {
  if (failed(verifyGroupAttrs(getOperation())))
    return failure();
  auto type = dyn_cast<RankedTensorType>(getInput().getType());
  if (!type)
    return emitOpError("operates on ranked tensors");
  if (getResult().getType() != type)
    return emitOpError("requires the result to have the operand's type");
  // Read directly instead of through getReduction(), which would dereference a missing attribute.
  auto kindAttr = getOperation()->getAttrOfType<ReductionKindAttr>("reduction");
  if (!kindAttr)
    return emitOpError("requires a 'reduction' kind");
  Type element = type.getElementType();
  // The element type decides which kinds make sense: arithmetic kinds take any number, averages
  // need floats and bitwise kinds need integers or index values. An f32 tensor can be summed but
  // not combined with BitwiseAnd.
  switch (kindAttr.getValue()) {
  case ReductionKind::Sum:
  case ReductionKind::Max:
  case ReductionKind::Min:
  case ReductionKind::Product:
    if (!element.isIntOrIndexOrFloat())
      return emitOpError("reduces integers, index values or floats");
    return success();
  case ReductionKind::Average:
    if (!isa<FloatType>(element))
      return emitOpError("averages floats only");
    return success();
  case ReductionKind::BitwiseAnd:
  case ReductionKind::BitwiseOr:
  case ReductionKind::BitwiseXor:
    if (!element.isIntOrIndex())
      return emitOpError("combines integers bitwise only");
    return success();
  // Rejected for every element type, because nothing in the op says how two elements are to be
  // combined.
  case ReductionKind::Generic:
    return emitOpError("has the generic reduction kind, which names no "
                       "combiner");
  }
  // Every case above returns, so only a value that matches none of them gets here.
  return emitOpError("has an unknown reduction kind");
}

LogicalResult
AllReduceOp::verifySymbolUses(SymbolTableCollection &symbolTable) {
  // A null grid turns into failure; verifyGroup has already emitted the error.
  return success(static_cast<bool>(
      verifyGroup(getOperation(), getGridAttr(), getGridAxes(), symbolTable)));
}

// Needs the 'reduction' attribute to be present, which verify() guarantees.
ReductionKind AllReduceOp::getReduction() {
  return getOperation()
      ->getAttrOfType<ReductionKindAttr>("reduction")
      .getValue();
}

//===----------------------------------------------------------------------===//
// AllGatherOp, AllSliceOp
//===----------------------------------------------------------------------===//

namespace {
// Common builder of the gather and slice ops, which differ only in the name of their axis
// attribute. The caller computes resultType, and a wrong extent is not noticed until the verifiers
// run.
void buildReshapingCollective(OpBuilder &builder, OperationState &state,
                              Type resultType, Value input,
                              FlatSymbolRefAttr grid,
                              ArrayRef<GridAxis> gridAxes, StringRef axisName,
                              int64_t axis) {
  state.addOperands(input);
  state.addTypes(resultType);
  state.addAttribute("grid", grid);
  state.addAttribute("grid_axes",
                     DenseI16ArrayAttr::get(builder.getContext(), gridAxes));
  state.addAttribute(axisName, builder.getI64IntegerAttr(axis));
}

/// Checks that dimension `axis` of `big` is `pieces` times that of `small`.
LogicalResult verifyPieces(Operation *op, GridOp grid, ArrayRef<GridAxis> axes,
                           int64_t axis, RankedTensorType small,
                           RankedTensorType big) {
  int64_t pieces = grid.getGroupSize(axes);
  int64_t smallExtent = small.getDimSize(axis);
  int64_t bigExtent = big.getDimSize(axis);
  // With unknown extents there is no product to compare, so the check only asks that both sides
  // are dynamic.
  if (ShapedType::isDynamic(smallExtent) || ShapedType::isDynamic(bigExtent)) {
    if (ShapedType::isDynamic(smallExtent) != ShapedType::isDynamic(bigExtent))
      return op->emitOpError("requires both extents of dimension ")
             << axis << " to be static or both dynamic";
    return success();
  }
  int64_t product;
  // An overflow counts as a mismatch, and the short circuit keeps the wrapped product from being
  // compared. With 2 processes, a piece of extent 4 needs a whole extent of 8.
  if (__builtin_mul_overflow(smallExtent, pieces, &product) ||
      product != bigExtent)
    return op->emitOpError()
           << "requires dimension " << axis << " of the whole tensor to be "
           << pieces << " times that of a piece, but they are " << bigExtent
           << " and " << smallExtent;
  return success();
}
} // namespace

ArrayRef<StringRef> AllGatherOp::getAttributeNames() {
  static const StringRef names[] = {"gather_axis", "grid", "grid_axes"};
  return names;
}

void AllGatherOp::build(OpBuilder &builder, OperationState &state,
                        Type resultType, Value input, FlatSymbolRefAttr grid,
                        ArrayRef<GridAxis> gridAxes, int64_t gatherAxis) {
  buildReshapingCollective(builder, state, resultType, input, grid, gridAxes,
                           "gather_axis", gatherAxis);
}

// Compares operand and result without the grid; the extents along the gather axis are left to
// verifySymbolUses.
LogicalResult AllGatherOp::verify() {
  if (failed(verifyGroupAttrs(getOperation())))
    return failure();
  return verifyReshapingCollective(getOperation(), getGatherAxis(),
                                   "gather_axis");
}

LogicalResult
AllGatherOp::verifySymbolUses(SymbolTableCollection &symbolTable) {
  GridOp grid =
      verifyGroup(getOperation(), getGridAttr(), getGridAxes(), symbolTable);
  if (!grid)
    return failure();
  // For a gather the operand is the piece and the result is the whole tensor, so they are passed
  // in that order.
  return verifyPieces(getOperation(), grid, getGridAxes(), getGatherAxis(),
                      cast<RankedTensorType>(getInput().getType()),
                      cast<RankedTensorType>(getResult().getType()));
}

int64_t AllGatherOp::getGatherAxis() {
  return getAxisAttr(getOperation(), "gather_axis");
}

ArrayRef<StringRef> AllSliceOp::getAttributeNames() {
  static const StringRef names[] = {"grid", "grid_axes", "slice_axis"};
  return names;
}

void AllSliceOp::build(OpBuilder &builder, OperationState &state,
                       Type resultType, Value input, FlatSymbolRefAttr grid,
                       ArrayRef<GridAxis> gridAxes, int64_t sliceAxis) {
  buildReshapingCollective(builder, state, resultType, input, grid, gridAxes,
                           "slice_axis", sliceAxis);
}

LogicalResult AllSliceOp::verify() {
  if (failed(verifyGroupAttrs(getOperation())))
    return failure();
  return verifyReshapingCollective(getOperation(), getSliceAxis(),
                                   "slice_axis");
}

LogicalResult AllSliceOp::verifySymbolUses(SymbolTableCollection &symbolTable) {
  GridOp grid =
      verifyGroup(getOperation(), getGridAttr(), getGridAxes(), symbolTable);
  if (!grid)
    return failure();
  // The reverse of a gather: here the result is the piece and the operand is the whole tensor.
  // Swapping the two would accept slices that enlarge the dimension.
  return verifyPieces(getOperation(), grid, getGridAxes(), getSliceAxis(),
                      cast<RankedTensorType>(getResult().getType()),
                      cast<RankedTensorType>(getInput().getType()));
}

int64_t AllSliceOp::getSliceAxis() {
  return getAxisAttr(getOperation(), "slice_axis");
}

//===----------------------------------------------------------------------===//
// Process indices
//===----------------------------------------------------------------------===//

ArrayRef<StringRef> ProcessLinearIndexOp::getAttributeNames() {
  static const StringRef names[] = {"grid", "grid_axes"};
  return names;
}

// Takes no operands, since the index depends only on the grid and on the process that runs the op.
void ProcessLinearIndexOp::build(OpBuilder &builder, OperationState &state,
                                 StringRef grid, ArrayRef<GridAxis> gridAxes) {
  state.addTypes(builder.getIndexType());
  state.addAttribute("grid",
                     FlatSymbolRefAttr::get(builder.getContext(), grid));
  state.addAttribute("grid_axes",
                     DenseI16ArrayAttr::get(builder.getContext(), gridAxes));
}

LogicalResult ProcessLinearIndexOp::verify() {
  if (failed(verifyGroupAttrs(getOperation())))
    return failure();
  if (!getResult().getType().isIndex())
    return emitOpError("returns an index");
  return success();
}

LogicalResult
ProcessLinearIndexOp::verifySymbolUses(SymbolTableCollection &symbolTable) {
  return success(static_cast<bool>(
      verifyGroup(getOperation(), getGridAttr(), getGridAxes(), symbolTable)));
}

FlatSymbolRefAttr ProcessLinearIndexOp::getGridAttr() {
  return getOperation()->getAttrOfType<FlatSymbolRefAttr>("grid");
}

// A missing list reads as an empty one, which the axis check accepts. This is the counterpart of
// verifyGroupAttrs treating 'grid_axes' as optional.
ArrayRef<GridAxis> ProcessLinearIndexOp::getGridAxes() {
  auto axes = getOperation()->getAttrOfType<DenseI16ArrayAttr>("grid_axes");
  return axes ? axes.asArrayRef() : ArrayRef<GridAxis>();
}

ArrayRef<StringRef> ProcessMultiIndexOp::getAttributeNames() {
  static const StringRef names[] = {"grid"};
  return names;
}

// Takes the resolved grid and not just its name, because the number of results equals the grid's
// rank: a 2x3 grid gives two index results.
void ProcessMultiIndexOp::build(OpBuilder &builder, OperationState &state,
                                GridOp grid) {
  for (int64_t i = 0; i < grid.getRank(); ++i)
    state.addTypes(builder.getIndexType());
  state.addAttribute(
      "grid", FlatSymbolRefAttr::get(builder.getContext(), grid.getSymName()));
}

LogicalResult ProcessMultiIndexOp::verify() {
  if (!getGridAttr())
    return emitOpError("requires a 'grid' symbol reference");
  // Only the types can be checked at this point, as the expected number of results is known once
  // the grid has been looked up.
  for (Value result : getOperation()->getResults())
    if (!result.getType().isIndex())
      return emitOpError("returns index values");
  return success();
}

LogicalResult
ProcessMultiIndexOp::verifySymbolUses(SymbolTableCollection &symbolTable) {
  GridOp grid = lookupGrid(getOperation(), getGridAttr(), symbolTable);
  if (!grid)
    return failure();
  // Ties the number of results to the grid, so an op made for a 2x3 grid is refused if its symbol
  // names a grid with three axes.
  if (static_cast<int64_t>(getOperation()->getNumResults()) != grid.getRank())
    return emitOpError() << "returns " << getOperation()->getNumResults()
                         << " indices for a grid of rank " << grid.getRank();
  return success();
}

FlatSymbolRefAttr ProcessMultiIndexOp::getGridAttr() {
  return getOperation()->getAttrOfType<FlatSymbolRefAttr>("grid");
}
