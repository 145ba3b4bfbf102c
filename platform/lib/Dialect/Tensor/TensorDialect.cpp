//===- TensorDialect.cpp - The tensor dialect -----------------------------===//
//
// Registers the tensor ops, materializes folded constants and attaches the
// subset interfaces to the slice ops.
//
//===----------------------------------------------------------------------===//
#include "TensorDetail.h"

#include <norv/Dialect/Affine/AffineDialect.h>
#include <norv/Dialect/Arith/ArithDialect.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Tensor/TensorDialect.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/NorvContext.h>
#include <norv/Interfaces/SubsetOpInterface.h>

using namespace norv;
using namespace norv::tensor;

namespace {
/// The subset of an extract_slice: the hyper-rectangle it reads.
struct ExtractSliceSubset
    : SubsetOpInterface::ExternalModel<ExtractSliceSubset, ExtractSliceOp> {
  // Reads the region through the op's offset, size and stride interface, so static and dynamic
  // entries are both covered, and no failure is ever returned.
  FailureOr<HyperrectangularSlice>
  getAccessedHyperrectangularSlice(Operation *op) const override {
    return HyperrectangularSlice(OffsetSizeAndStrideOpInterface(op));
  }
};

// The extraction side of extract_slice: names the operand that the region above is read from.
struct ExtractSliceExtraction
    : SubsetExtractionOpInterface::ExternalModel<ExtractSliceExtraction,
                                                 ExtractSliceOp> {
  OpOperand &getSourceOperand(Operation *op) const override {
    // The source tensor comes first, ahead of the dynamic offsets, sizes and strides.
    return op->getOpOperand(0);
  }
};

/// The subset of an insert_slice or parallel_insert_slice.
template <typename OpTy>
struct InsertSliceSubset
    : SubsetOpInterface::ExternalModel<InsertSliceSubset<OpTy>, OpTy> {
  FailureOr<HyperrectangularSlice>
  getAccessedHyperrectangularSlice(Operation *op) const override {
    return HyperrectangularSlice(OffsetSizeAndStrideOpInterface(op));
  }
};

// The insertion side, shared by both insert ops. It relies on their common operand order, source
// then destination; only the way to the updated tensor differs.
template <typename OpTy>
struct InsertSliceInsertion
    : SubsetInsertionOpInterface::ExternalModel<InsertSliceInsertion<OpTy>,
                                                OpTy> {
  OpOperand &getSourceOperand(Operation *op) const override {
    return op->getOpOperand(0);
  }
  OpOperand &getDestinationOperand(Operation *op) const override {
    return op->getOpOperand(1);
  }
  // An insert_slice returns the updated tensor as its own result. A parallel_insert_slice writes
  // on behalf of the enclosing loop, so the updated tensor is the loop result tied to its
  // destination.
  Value getUpdatedDestination(Operation *op) const override {
    if constexpr (std::is_same_v<OpTy, InsertSliceOp>)
      return op->getResult(0);
    else
      return wexo::cast<ParallelInsertSliceOp>(op).getTiedLoopResult();
  }
  // Reads from the destination the same region that the insertion overwrites. The source type is
  // passed as the result type so that dropped unit dimensions stay dropped: inserting a
  // tensor<4xf32> with sizes [1, 4] gives back a tensor<4xf32>, not a tensor<1x4xf32>.
  Value buildSubsetExtraction(Operation *op, OpBuilder &builder,
                              Location loc) const override {
    auto slice = wexo::cast<OpTy>(op);
    return builder
        .create<ExtractSliceOp>(loc, slice.getSourceType(), slice.getDest(),
                                slice.getMixedOffsets(), slice.getMixedSizes(),
                                slice.getMixedStrides())
        .getResult();
  }
  // Lists the SSA values that buildSubsetExtraction uses, which must be available wherever the
  // extraction is built. Static entries are attributes and need no value: offsets [%i, 0], sizes
  // [4, %n] and strides [1, 1] give the destination, %i and %n.
  SmallVector<Value>
  getValuesNeededToBuildSubsetExtraction(Operation *op) const override {
    auto slice = wexo::cast<OpTy>(op);
    SmallVector<Value> values = {slice.getDest()};
    for (Value v : slice.getOffsets())
      values.push_back(v);
    for (Value v : slice.getSizes())
      values.push_back(v);
    for (Value v : slice.getStrides())
      values.push_back(v);
    return values;
  }
};
} // namespace

TensorDialect::TensorDialect(NorvContext *context)
    : Dialect(getDialectNamespace(), context,
              wexo::TypeID::get<TensorDialect>()) {
  // Builders and folders of tensor ops create index constants and affine
  // applies.
  context->loadDialect<arith::ArithDialect>();
  context->loadDialect<affine::AffineDialect>();
  addOperations<CastOp, CollapseShapeOp, DimOp, EmptyOp, ExpandShapeOp,
                ExtractOp, ExtractSliceOp, FromElementsOp, GenerateOp, InsertOp,
                InsertSliceOp, PadOp, ParallelInsertSliceOp, YieldOp>();
  // Interfaces are attached only after addOperations, since an op has to be registered before a
  // model can be attached to it.
  ExtractSliceOp::attachInterface<ExtractSliceSubset>(*context);
  ExtractSliceOp::attachInterface<ExtractSliceExtraction>(*context);
  InsertSliceOp::attachInterface<InsertSliceSubset<InsertSliceOp>>(*context);
  InsertSliceOp::attachInterface<InsertSliceInsertion<InsertSliceOp>>(*context);
  ParallelInsertSliceOp::attachInterface<
      InsertSliceSubset<ParallelInsertSliceOp>>(*context);
  ParallelInsertSliceOp::attachInterface<
      InsertSliceInsertion<ParallelInsertSliceOp>>(*context);
}

TensorDialect::~TensorDialect() = default;

// Returns null when the value cannot be expressed as an arith constant of this type, which tells
// the caller that nothing was created.
Operation *TensorDialect::materializeConstant(OpBuilder &builder,
                                              Attribute value, Type type,
                                              Location loc) {
  if (!arith::ConstantOp::isBuildableWith(value, type))
    return nullptr;
  // Creating the constant needs arith loaded in this context; the constructor above loads it.
  if (!getContext()->getLoadedDialect<arith::ArithDialect>())
    return nullptr;
  // The cast to TypedAttr does not tolerate other attributes, so it has to stay behind the
  // isBuildableWith check.
  return builder
      .create<arith::ConstantOp>(loc, type, wexo::cast<TypedAttr>(value))
      .getOperation();
}

// Tests for the interface rather than one concrete op, so any terminator that implements it
// counts. `op` must not be null.
bool tensor::detail::isParallelCombiningOp(Operation *op) {
  return wexo::isa<ParallelCombiningOpInterface>(op);
}
