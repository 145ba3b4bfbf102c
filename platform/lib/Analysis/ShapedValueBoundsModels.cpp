//===- ShapedValueBoundsModels.cpp - Value bounds of shapes ---------------===//
//
// The value-bounds models of the ops that make or read shapes: `tensor.dim`
// and `memref.dim`, the tensor and memref ops whose result extents are given
// by operands (empty tensors, allocations, slices, views, pads, casts,
// expansions, collapses), and the linalg ops (`linalg.index` and the results
// of destination-style ops), plus the registration of every model.
//
//===----------------------------------------------------------------------===//
#include <norv/Analysis/ValueBoundsConstraintSet.h>
#include <norv/Analysis/ValueBoundsOpModels.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/MemRef/MemRefDialect.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorDialect.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/Interfaces/DestinationStyleOpInterface.h>

#include <wexo/SmallBitVector.h>

using namespace norv;
using presburger::BoundType;

namespace {

// Ties one dimension of a shaped value to an expression by an equality. An equality serves upper,
// lower and exact queries alike, so one relation per dimension is enough for the models that call
// this.
void addEqual(ValueBoundsConstraintSet &cstr, Value value, int64_t dim,
              AffineExpr expr) {
  cstr.addBound(BoundType::EQ, value, dim, expr);
}

/// Result dimension `dim` of a possibly rank-reducing slice or subview is the
/// size of the `dim`-th source dimension that is not dropped.
void addSliceSize(ValueBoundsConstraintSet &cstr, Value value, int64_t dim,
                  ArrayRef<OpFoldResult> sizes,
                  const wexo::SmallBitVector &dropped) {
  // Counts the kept dimensions passed so far. With sizes [4, 1, 8] and source dimension 1 dropped,
  // result dimension 1 skips i = 1 and reaches i = 2 with `seen` at 1, so its extent is 8.
  int64_t seen = 0;
  for (int64_t i = 0, e = sizes.size(); i < e; ++i) {
    // The range check has to come before `test`, since the bit vector may be shorter than `sizes`.
    // An index past its end counts as kept.
    if (i < static_cast<int64_t>(dropped.size()) && dropped.test(i))
      continue;
    // When no kept dimension has the number `dim`, the loop runs out and no bound is stated.
    if (seen++ == dim)
      return addEqual(cstr, value, dim, cstr.getExpr(sizes[i]));
  }
}

/// Result dimension `dim` of a collapse: the product of its group's source
/// dimensions.
void addCollapsedSize(ValueBoundsConstraintSet &cstr, Value value, int64_t dim,
                      Value source, ArrayRef<ReassociationIndices> groups) {
  if (dim >= static_cast<int64_t>(groups.size()))
    return;
  // Starting from 1 gives an empty group the extent 1. For the group [1, 2] the result is the
  // product of source extents 1 and 2, which is non-linear in two columns, so the solver bounds it
  // by interval arithmetic.
  AffineExpr product = cstr.getExpr(1);
  for (int64_t src : groups[dim])
    product = product * cstr.getExpr(source, src);
  addEqual(cstr, value, dim, product);
}

/// `tensor.dim` / `memref.dim` with a constant index.
template <typename OpTy>
struct DimBounds
    : ValueBoundsOpInterface::ExternalModel<DimBounds<OpTy>, OpTy> {
  // The op's result is an index and not a shape, so the bound is stated on the value itself, with
  // no dimension.
  void populateBoundsForIndexValue(Operation *op, Value value,
                                   ValueBoundsConstraintSet &cstr) const final {
    auto dimOp = cast<OpTy>(op);
    // With an index known only at run time it is unclear which extent is read, so no relation is
    // stated.
    std::optional<int64_t> index = dimOp.getConstantIndex();
    if (!index)
      return;
    // The equality links the index to the column of the source extent. Whatever is later found for
    // that extent, from its type or its defining op, then holds for the index too.
    cstr.addBound(BoundType::EQ, value, std::nullopt,
                  cstr.getExpr(dimOp.getSource(), *index));
  }
};

/// Ops whose result extents are `getMixedSizes()` (empty tensors,
/// allocations, views).
template <typename OpTy>
struct MixedSizesBounds
    : ValueBoundsOpInterface::ExternalModel<MixedSizesBounds<OpTy>, OpTy> {
  // Each extent is either an attribute, which becomes a constant, or a value, which becomes a
  // column that the solver can follow further.
  void
  populateBoundsForShapedValueDim(Operation *op, Value value, int64_t dim,
                                  ValueBoundsConstraintSet &cstr) const final {
    SmallVector<OpFoldResult> sizes = cast<OpTy>(op).getMixedSizes();
    // A dimension beyond the listed sizes gets no bound instead of an access past the end.
    if (dim < static_cast<int64_t>(sizes.size()))
      addEqual(cstr, value, dim, cstr.getExpr(sizes[dim]));
  }
};

/// Expansions, whose result extents are `getMixedOutputShape()`.
template <typename OpTy>
struct ExpandShapeBounds
    : ValueBoundsOpInterface::ExternalModel<ExpandShapeBounds<OpTy>, OpTy> {
  void
  populateBoundsForShapedValueDim(Operation *op, Value value, int64_t dim,
                                  ValueBoundsConstraintSet &cstr) const final {
    // The output shape is read from the op and not derived from the source, so a dimension that
    // was split needs no division here.
    SmallVector<OpFoldResult> shape = cast<OpTy>(op).getMixedOutputShape();
    if (dim < static_cast<int64_t>(shape.size()))
      addEqual(cstr, value, dim, cstr.getExpr(shape[dim]));
  }
};

// Collapses of either dialect. Each reassociation group lists the source dimensions that are
// folded into the result dimension of the same number.
template <typename OpTy>
struct CollapseShapeBounds
    : ValueBoundsOpInterface::ExternalModel<CollapseShapeBounds<OpTy>, OpTy> {
  void
  populateBoundsForShapedValueDim(Operation *op, Value value, int64_t dim,
                                  ValueBoundsConstraintSet &cstr) const final {
    auto collapse = cast<OpTy>(op);
    addCollapsedSize(cstr, value, dim, collapse.getSrc(),
                     collapse.getReassociationIndices());
  }
};

/// Slices and subviews: the result extents are the (kept) slice sizes.
template <typename OpTy>
struct SliceBounds
    : ValueBoundsOpInterface::ExternalModel<SliceBounds<OpTy>, OpTy> {
  // Offsets and strides play no part: the sizes alone fix the extents, once the dropped dimensions
  // are skipped.
  void
  populateBoundsForShapedValueDim(Operation *op, Value value, int64_t dim,
                                  ValueBoundsConstraintSet &cstr) const final {
    auto slice = cast<OpTy>(op);
    addSliceSize(cstr, value, dim, slice.getMixedSizes(),
                 slice.getDroppedDims());
  }
};

/// Ops whose result has the shape of another operand: insert-slice
/// destinations, casts.
template <typename OpTy, unsigned OperandIndex>
struct SameShapeAsOperandBounds
    : ValueBoundsOpInterface::ExternalModel<
          SameShapeAsOperandBounds<OpTy, OperandIndex>, OpTy> {
  // `OperandIndex` picks the operand whose shape is copied, and is chosen where the model is
  // attached: 1 for the insert-slice destination and 0 for the source of a cast.
  void
  populateBoundsForShapedValueDim(Operation *op, Value value, int64_t dim,
                                  ValueBoundsConstraintSet &cstr) const final {
    Value operand = op->getOperand(OperandIndex);
    auto shaped = dyn_cast<ShapedType>(operand.getType());
    // An unranked operand, such as the source of a cast to a ranked type, has no dimension to
    // relate to, so nothing is stated.
    if (!shaped || !shaped.hasRank() || dim >= shaped.getRank())
      return;
    // For a cast this lets a static size known on the source side reach a result dimension whose
    // own type is dynamic.
    addEqual(cstr, value, dim, cstr.getExpr(operand, dim));
  }
};

/// `tensor.pad`: source extent + low + high.
struct PadBounds
    : ValueBoundsOpInterface::ExternalModel<PadBounds, tensor::PadOp> {
  // A source extent of 10 with low padding 1 and high padding 2 gives 10 + 1 + 2 = 13. Static
  // paddings enter as constants and dynamic ones as columns.
  void
  populateBoundsForShapedValueDim(Operation *op, Value value, int64_t dim,
                                  ValueBoundsConstraintSet &cstr) const final {
    auto pad = cast<tensor::PadOp>(op);
    SmallVector<OpFoldResult> low = pad.getMixedLowPad();
    SmallVector<OpFoldResult> high = pad.getMixedHighPad();
    if (dim >= static_cast<int64_t>(low.size()))
      return;
    addEqual(cstr, value, dim,
             cstr.getExpr(pad.getSource(), dim) + cstr.getExpr(low[dim]) +
                 cstr.getExpr(high[dim]));
  }
};

/// `tensor.generate`: the dynamic extents in order.
struct GenerateBounds
    : ValueBoundsOpInterface::ExternalModel<GenerateBounds,
                                            tensor::GenerateOp> {
  void
  populateBoundsForShapedValueDim(Operation *op, Value value, int64_t dim,
                                  ValueBoundsConstraintSet &cstr) const final {
    auto type = cast<ShapedType>(value.getType());
    // A static dimension has no entry among the dynamic extents, and the solver already takes its
    // size from the type.
    if (!type.isDynamicDim(dim))
      return;
    // The extents are listed for the dynamic dimensions only, so the position is the number of
    // dynamic dimensions before `dim`. For a shape ? x 4 x ?, dimension 2 has one dynamic
    // dimension before it and reads extent 1.
    int64_t position = 0;
    for (int64_t i = 0; i < dim; ++i)
      position += type.isDynamicDim(i) ? 1 : 0;
    OperandRange extents = cast<tensor::GenerateOp>(op).getDynamicExtents();
    if (position < static_cast<int64_t>(extents.size()))
      addEqual(cstr, value, dim, cstr.getExpr(extents[position]));
  }
};

/// Any destination-style op: result k has the shape of init k.
struct DestinationStyleBounds
    : ValueBoundsOpInterface::FallbackModel<DestinationStyleBounds> {
  // This model is attached by operation name and not for one op class, so it works through the
  // interface and generic operands.
  void
  populateBoundsForShapedValueDim(Operation *op, Value value, int64_t dim,
                                  ValueBoundsConstraintSet &cstr) const final {
    auto dps = dyn_cast<DestinationStyleOpInterface>(op);
    if (!dps)
      return;
    // An op may have several results with different shapes, so the one being asked about is found
    // first by comparing values.
    for (OpResult result : op->getResults()) {
      if (Value(result) != value)
        continue;
      // A result without a tied init has no operand to take its shape from, so it gets no bound.
      OpOperand *init = dps.getTiedOpOperand(result);
      if (!init)
        return;
      auto shaped = dyn_cast<ShapedType>(init->get().getType());
      if (!shaped || !shaped.hasRank() || dim >= shaped.getRank())
        return;
      addEqual(cstr, value, dim, cstr.getExpr(init->get(), dim));
    }
  }
};

/// `linalg.index d` inside a structured op: in [0, extent of loop d - 1],
/// the extent read from the first operand dimension that loop d indexes
/// directly.
struct IndexBounds
    : ValueBoundsOpInterface::ExternalModel<IndexBounds, linalg::IndexOp> {
  // The lower bound is stated first because it holds whether or not an enclosing structured op is
  // found. The upper bound needs the loop's extent.
  void populateBoundsForIndexValue(Operation *op, Value value,
                                   ValueBoundsConstraintSet &cstr) const final {
    cstr.addBound(BoundType::LB, value, std::nullopt, cstr.getExpr(0));
    // The parent may be null for an op that is not nested, which the `if_present` cast turns into
    // a null result.
    auto linalgOp = dyn_cast_if_present<linalg::LinalgOp>(op->getParentOp());
    if (!linalgOp)
      return;
    auto loop = static_cast<unsigned>(cast<linalg::IndexOp>(op).getDim());
    SmallVector<AffineMap> maps = linalgOp.getIndexingMapsArray();
    Operation *structured = linalgOp.getOperation();
    // The loop below pairs map i with operand i, so it needs exactly one map per operand.
    if (maps.size() != structured->getNumOperands())
      return;
    for (auto [map, operand] : zip(maps, structured->getOperands())) {
      auto shaped = dyn_cast<ShapedType>(operand.getType());
      if (!shaped || !shaped.hasRank())
        continue;
      for (auto [pos, expr] : enumerate(map.getResults())) {
        // Only a result that is a plain loop dimension ties the loop to an extent. For an access
        // such as d0 + d1 the operand's extent is not the extent of either loop.
        auto d = expr.dyn_cast<AffineDimExpr>();
        if (!d || d.getPosition() != loop)
          continue;
        // Upper bounds are inclusive here, hence the minus 1. With maps (d0, d2), (d2, d1), (d0,
        // d1), index 2 first appears at position 1 of operand 0, so the bound is that extent minus
        // 1; for an extent of 16 it is 15.
        cstr.addBound(BoundType::UB, value, std::nullopt,
                      cstr.getExpr(operand, static_cast<int64_t>(pos)) - 1);
        // One extent is enough, so later operands that index the same loop add no further bound.
        return;
      }
    }
  }
};

// The using directive makes the op names below mean the tensor ops. The memref function uses the
// same names for its own ops, and the shared templates are instantiated separately for each.
void attachTensorModels(NorvContext *ctx, tensor::TensorDialect *) {
  using namespace tensor;
  DimOp::attachInterface<DimBounds<DimOp>>(*ctx);
  EmptyOp::attachInterface<MixedSizesBounds<EmptyOp>>(*ctx);
  ExtractSliceOp::attachInterface<SliceBounds<ExtractSliceOp>>(*ctx);
  // Operand 1 is the destination, whose shape the result keeps. Operand 0 is the inserted slice
  // and would give wrong extents.
  InsertSliceOp::attachInterface<SameShapeAsOperandBounds<InsertSliceOp, 1>>(
      *ctx);
  CastOp::attachInterface<SameShapeAsOperandBounds<CastOp, 0>>(*ctx);
  PadOp::attachInterface<PadBounds>(*ctx);
  GenerateOp::attachInterface<GenerateBounds>(*ctx);
  ExpandShapeOp::attachInterface<ExpandShapeBounds<ExpandShapeOp>>(*ctx);
  CollapseShapeOp::attachInterface<CollapseShapeBounds<CollapseShapeOp>>(*ctx);
}

// Allocations and views share one model, since all three ops report their result extents through
// `getMixedSizes()`.
void attachMemRefModels(NorvContext *ctx, memref::MemRefDialect *) {
  using namespace memref;
  DimOp::attachInterface<DimBounds<DimOp>>(*ctx);
  AllocOp::attachInterface<MixedSizesBounds<AllocOp>>(*ctx);
  AllocaOp::attachInterface<MixedSizesBounds<AllocaOp>>(*ctx);
  ViewOp::attachInterface<MixedSizesBounds<ViewOp>>(*ctx);
  SubViewOp::attachInterface<SliceBounds<SubViewOp>>(*ctx);
  CastOp::attachInterface<SameShapeAsOperandBounds<CastOp, 0>>(*ctx);
  ExpandShapeOp::attachInterface<ExpandShapeBounds<ExpandShapeOp>>(*ctx);
  CollapseShapeOp::attachInterface<CollapseShapeBounds<CollapseShapeOp>>(*ctx);
}

// `linalg.index` gets its own model by class. The structured ops are found by walking the
// registered operations, so they need not be listed by name.
void attachLinalgModels(NorvContext *ctx, linalg::LinalgDialect *dialect) {
  linalg::IndexOp::attachInterface<IndexBounds>(*ctx);
  for (RegisteredOperationName name : ctx->getRegisteredOperations()) {
    // The walk covers the operations of every dialect registered in the context. The dialect test
    // comes first and keeps the fallback model away from destination-style ops of other dialects.
    if (&name.getDialect() != dialect ||
        !name.hasInterface<DestinationStyleOpInterface>())
      continue;
    name.attachInterface<DestinationStyleBounds>();
  }
}

} // namespace

// Only adds the attaching function to the registry. The models are attached when that function is
// called with a context and its dialect.
void norv::tensor::registerValueBoundsOpInterfaceExternalModels(
    DialectRegistry &registry) {
  registry.addExtension(&attachTensorModels);
}

void norv::memref::registerValueBoundsOpInterfaceExternalModels(
    DialectRegistry &registry) {
  registry.addExtension(&attachMemRefModels);
}

void norv::linalg::registerValueBoundsOpInterfaceExternalModels(
    DialectRegistry &registry) {
  registry.addExtension(&attachLinalgModels);
}

// Single entry point for the affine, arith, scf, tensor, memref and linalg models, for callers
// that do not want to choose per dialect.
void norv::registerAllValueBoundsOpInterfaceExternalModels(
    DialectRegistry &registry) {
  affine::registerValueBoundsOpInterfaceExternalModels(registry);
  arith::registerValueBoundsOpInterfaceExternalModels(registry);
  scf::registerValueBoundsOpInterfaceExternalModels(registry);
  tensor::registerValueBoundsOpInterfaceExternalModels(registry);
  memref::registerValueBoundsOpInterfaceExternalModels(registry);
  linalg::registerValueBoundsOpInterfaceExternalModels(registry);
}
