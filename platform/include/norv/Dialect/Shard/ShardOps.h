//===- ShardOps.h - The shard dialect: grids, annotations, collectives ----===//
//
// The "shard" dialect distributes tensor computations over a grid of
// processes:
//  - `shard.grid` names a static grid of processes (a symbol, "shape");
//  - `shard.shard` annotates a tensor with the grid axes each of its
//    dimensions is split over ("split_axes", one axis list per dimension,
//    trailing dimensions unsplit); with "annotate_for_users" it states what
//    the users receive, without it how the value is produced;
//  - the collectives `shard.all_reduce`, `shard.all_gather` and
//    `shard.all_slice` combine, concatenate or cut tensors across the
//    processes that differ only in their coordinates on "grid_axes";
//  - `shard.process_linear_index` and `shard.process_multi_index` give the
//    running process's position in the grid.
// Groups and pieces are ordered by the row-major linear index of a process's
// coordinates on the listed axes, the first listed axis outermost.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/EnumAttr.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/SymbolInterfaces.h>
#include <norv/Support/Wexo.h>

#include <cstdint>

namespace norv::shard {

/// One axis of a grid.
using GridAxis = int16_t;

class ShardDialect : public Dialect {
public:
  explicit ShardDialect(NorvContext *context);
  ~ShardDialect() override;
  static StringRef getDialectNamespace() { return "shard"; }
};

/// How a collective reduction combines the values of a group.
enum class ReductionKind : uint32_t {
  Sum = 1,
  Max = 2,
  Min = 3,
  Product = 4,
  Average = 5,
  BitwiseAnd = 6,
  BitwiseOr = 7,
  BitwiseXor = 8,
  Generic = 100,
};

struct ReductionKindEnum {
  using EnumType = ReductionKind;
  static constexpr const char *dialect = "shard";
  static constexpr const char *mnemonic = "reduction";
  static constexpr EnumCase<ReductionKind> cases[] = {
      {ReductionKind::Sum, "sum"},         {ReductionKind::Max, "max"},
      {ReductionKind::Min, "min"},         {ReductionKind::Product, "product"},
      {ReductionKind::Average, "average"}, {ReductionKind::BitwiseAnd, "and"},
      {ReductionKind::BitwiseOr, "or"},    {ReductionKind::BitwiseXor, "xor"},
      {ReductionKind::Generic, "generic"}};
};

class ReductionKindAttr
    : public EnumAttr<ReductionKindAttr, ReductionKindEnum> {
public:
  using Base::Base;
};
NORV_ENUM_FREE_FUNCTIONS(ReductionKind, ReductionKindEnum)

//===----------------------------------------------------------------------===//
// GridOp
//===----------------------------------------------------------------------===//

/// `"shard.grid"() {sym_name = "g", shape = array<i64: 2, 4>}`: a grid of
/// 2x4 processes. Every extent is at least 1.
class GridOp : public Op<GridOp, OpTrait::ZeroOperands, OpTrait::ZeroResults,
                         OpTrait::ZeroRegions> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "shard.grid"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &builder, OperationState &state, StringRef name,
                    ArrayRef<int64_t> shape);
  LogicalResult verify();

  StringRef getSymName();
  ArrayRef<int64_t> getShape();
  int64_t getRank() { return static_cast<int64_t>(getShape().size()); }
  /// The number of processes of the grid.
  int64_t getNumProcesses();
  /// The number of processes of a group over `axes` (the product of their
  /// extents; 1 for no axes).
  int64_t getGroupSize(ArrayRef<GridAxis> axes);
};

/// The grid `grid` names, seen from `from` through `symbolTable`; emits an
/// error on `from` and returns null when it names no `shard.grid`.
GridOp lookupGrid(Operation *from, FlatSymbolRefAttr grid,
                  SymbolTableCollection &symbolTable);
/// Checks that every axis of `axes` is an axis of `grid` and that none is
/// listed twice; emits an error on `op` naming `what` otherwise.
LogicalResult verifyGridAxes(Operation *op, GridOp grid,
                             ArrayRef<GridAxis> axes, StringRef what);

//===----------------------------------------------------------------------===//
// ShardOp
//===----------------------------------------------------------------------===//

/// `%r = "shard.shard"(%t) {grid = @g, split_axes = [array<i16: 0>,
/// array<i16>]}`: %t (a ranked tensor) with dimension 0 split over grid
/// axis 0. The result has the operand's type; run unpartitioned it is the
/// operand itself.
class ShardOp : public Op<ShardOp, OpTrait::OneOperand, OpTrait::OneResult,
                          OpTrait::ZeroRegions, SymbolUserOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "shard.shard"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &builder, OperationState &state, Value input,
                    FlatSymbolRefAttr grid,
                    ArrayRef<SmallVector<GridAxis>> splitAxes,
                    bool annotateForUsers = false);
  LogicalResult verify();
  LogicalResult verifySymbolUses(SymbolTableCollection &symbolTable);

  Value getSrc() { return getOperand(); }
  FlatSymbolRefAttr getGridAttr();
  ArrayAttr getSplitAxesAttr();
  bool getAnnotateForUsers();
};

//===----------------------------------------------------------------------===//
// Collectives
//===----------------------------------------------------------------------===//

/// The accessors and symbol checks shared by the ops that work on a group of
/// processes ("grid", "grid_axes").
template <typename ConcreteOp>
class GridGroupOpBase
    : public Op<ConcreteOp, OpTrait::OneOperand, OpTrait::OneResult,
                OpTrait::ZeroRegions, SymbolUserOpInterface::Trait> {
public:
  using Op<ConcreteOp, OpTrait::OneOperand, OpTrait::OneResult,
           OpTrait::ZeroRegions, SymbolUserOpInterface::Trait>::Op;
  FlatSymbolRefAttr getGridAttr() {
    return this->getOperation()->template getAttrOfType<FlatSymbolRefAttr>(
        "grid");
  }
  ArrayRef<GridAxis> getGridAxes() {
    auto axes = this->getOperation()->template getAttrOfType<DenseI16ArrayAttr>(
        "grid_axes");
    return axes ? axes.asArrayRef() : ArrayRef<GridAxis>();
  }
  Value getInput() { return this->getOperation()->getOperand(0); }
};

/// `%r = "shard.all_reduce"(%t) {grid = @g, grid_axes = array<i16: 0>,
/// reduction = #shard.reduction<sum>}`: every process of a group gets the
/// elementwise combination of the group's tensors (max and min compare
/// integers as signed, floats propagate NaN).
class AllReduceOp : public GridGroupOpBase<AllReduceOp> {
public:
  using GridGroupOpBase::GridGroupOpBase;
  static StringRef getOperationName() { return "shard.all_reduce"; }
  static ArrayRef<StringRef> getAttributeNames();
  /// An all-reduce of `input` on the grid named `grid` (which may be "").
  static void build(OpBuilder &builder, OperationState &state, Value input,
                    StringRef grid, ArrayRef<GridAxis> gridAxes,
                    ReductionKind kind);
  LogicalResult verify();
  LogicalResult verifySymbolUses(SymbolTableCollection &symbolTable);
  ReductionKind getReduction();
};

/// `%r = "shard.all_gather"(%t) {grid = @g, grid_axes = array<i16: 1>,
/// gather_axis = 0 : i64}`: the group's tensors concatenated along
/// dimension "gather_axis", in group order.
class AllGatherOp : public GridGroupOpBase<AllGatherOp> {
public:
  using GridGroupOpBase::GridGroupOpBase;
  static StringRef getOperationName() { return "shard.all_gather"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &builder, OperationState &state, Type resultType,
                    Value input, FlatSymbolRefAttr grid,
                    ArrayRef<GridAxis> gridAxes, int64_t gatherAxis);
  LogicalResult verify();
  LogicalResult verifySymbolUses(SymbolTableCollection &symbolTable);
  int64_t getGatherAxis();
};

/// `%r = "shard.all_slice"(%t) {grid = @g, grid_axes = array<i16: 1>,
/// slice_axis = 0 : i64}`: the process's piece of %t, cut along dimension
/// "slice_axis" into as many pieces as the group has processes. The inverse
/// of all_gather; it needs no communication.
class AllSliceOp : public GridGroupOpBase<AllSliceOp> {
public:
  using GridGroupOpBase::GridGroupOpBase;
  static StringRef getOperationName() { return "shard.all_slice"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &builder, OperationState &state, Type resultType,
                    Value input, FlatSymbolRefAttr grid,
                    ArrayRef<GridAxis> gridAxes, int64_t sliceAxis);
  LogicalResult verify();
  LogicalResult verifySymbolUses(SymbolTableCollection &symbolTable);
  int64_t getSliceAxis();
};

//===----------------------------------------------------------------------===//
// Process indices
//===----------------------------------------------------------------------===//

/// `%i = "shard.process_linear_index"() {grid = @g, grid_axes = array<i16:
/// 0, 1>} : () -> index`: the running process's linear index on the listed
/// axes (0 for none).
class ProcessLinearIndexOp
    : public Op<ProcessLinearIndexOp, OpTrait::ZeroOperands, OpTrait::OneResult,
                OpTrait::ZeroRegions, SymbolUserOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "shard.process_linear_index"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &builder, OperationState &state, StringRef grid,
                    ArrayRef<GridAxis> gridAxes);
  LogicalResult verify();
  LogicalResult verifySymbolUses(SymbolTableCollection &symbolTable);
  FlatSymbolRefAttr getGridAttr();
  ArrayRef<GridAxis> getGridAxes();
};

/// `%i:2 = "shard.process_multi_index"() {grid = @g} : () -> (index,
/// index)`: the running process's coordinate on every grid axis.
class ProcessMultiIndexOp
    : public Op<ProcessMultiIndexOp, OpTrait::ZeroOperands,
                OpTrait::VariadicResults, OpTrait::ZeroRegions,
                SymbolUserOpInterface::Trait> {
public:
  using Op::Op;
  static StringRef getOperationName() { return "shard.process_multi_index"; }
  static ArrayRef<StringRef> getAttributeNames();
  static void build(OpBuilder &builder, OperationState &state, GridOp grid);
  LogicalResult verify();
  LogicalResult verifySymbolUses(SymbolTableCollection &symbolTable);
  FlatSymbolRefAttr getGridAttr();
};

} // namespace norv::shard
