//===- TensorOpModels.cpp - Bufferization models of tensor ops ------------===//
//
// empty becomes an allocation; extract_slice a subview; insert_slice and
// parallel_insert_slice a copy into a subview of the destination; cast,
// collapse_shape and expand_shape the memref ops of the same name (a copy
// first when the source layout does not allow the view); dim, extract and
// insert their memref forms.
//
//===----------------------------------------------------------------------===//
#include "ModelUtils.h"
#include "OpModels.h"

#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/Dialect/Tensor/TensorDialect.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/IR/Builders.h>
#include <norv/IR/DialectRegistry.h>

using namespace norv;
using namespace norv::bufferization;
using namespace norv::bufferization::model_utils;

namespace {

/// Operand `N` is only handed on (never read or written) and its buffer is
/// the result's buffer, with relation `Equivalent` or not.
template <unsigned N, bool Equivalent> struct ViewModelBase {
  // The answer is the same for every operand, so offsets and sizes of a slice count as neither
  // read nor written too.
  static bool read(OpOperand &) { return false; }
  static bool write(OpOperand &) { return false; }
  // Only operand N is tied to the result; the others, such as dynamic offsets or sizes, give an
  // empty list. The alias is definite in both variants, and `Equivalent` only selects whether the
  // two buffers may be treated as the same one.
  static AliasingValueList aliases(Operation *op, OpOperand &operand) {
    if (operand.getOperandNumber() != N)
      return {};
    return {{op->getResult(0),
             Equivalent ? BufferRelation::Equivalent : BufferRelation::Unknown,
             true}};
  }
};

// Source of new buffers: the op has no tensor operand to reuse, so it reports an allocation and
// creates one unless its result is unused.
struct EmptyOpModel
    : BufferizableOpInterface::ExternalModel<EmptyOpModel, tensor::EmptyOp> {
  bool bufferizesToAllocation(Operation *, Value) const override {
    return true;
  }
  // The contents of tensor.empty are undefined, so creating it does not count as writing data that
  // a later read could depend on.
  bool resultBufferizesToMemoryWrite(Operation *, OpResult,
                                     const AnalysisState &) const override {
    return false;
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    auto empty = cast<tensor::EmptyOp>(op);
    // Leaving before the allocation avoids creating and recording a buffer that nothing uses.
    if (op->use_empty()) {
      rewriter.eraseOp(op);
      return success();
    }
    // The cast to a ranked type holds because tensor.empty has a ranked result. The alloc needs
    // one size per dynamic dimension, which the op carries already: tensor<?x4xf32> has one.
    auto type = cast<MemRefType>(
        getAllocationType(cast<TensorType>(empty.getType()), options));
    Value alloc = rewriter
                      .create<memref::AllocOp>(op->getLoc(), type,
                                               empty.getDynamicSizes())
                      .getResult();
    // Recorded in the shared state so that the pass knows about this buffer as well as those it
    // allocates elsewhere.
    state.recordAllocation(alloc);
    replaceOpWithBufferizedValues(rewriter, op, alloc);
    return success();
  }
};

// The slice becomes a window onto the source buffer without moving any element. The relation is
// Unknown rather than Equivalent because the window may cover only part of the source.
struct ExtractSliceOpModel
    : BufferizableOpInterface::ExternalModel<ExtractSliceOpModel,
                                             tensor::ExtractSliceOp> {
  using Base = ViewModelBase<0, false>;
  bool bufferizesToMemoryRead(Operation *, OpOperand &o,
                              const AnalysisState &) const override {
    return Base::read(o);
  }
  bool bufferizesToMemoryWrite(Operation *, OpOperand &o,
                               const AnalysisState &) const override {
    return Base::write(o);
  }
  AliasingValueList getAliasingValues(Operation *op, OpOperand &o,
                                      const AnalysisState &) const override {
    return Base::aliases(op, o);
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    auto slice = cast<tensor::ExtractSliceOp>(op);
    FailureOr<Value> source =
        getBuffer(rewriter, slice.getSource(), options, state);
    if (failed(source))
      return failure();
    // A subview type is computed from a ranked shape and layout, so an unranked source buffer is
    // reported as an error.
    auto sourceType = dyn_cast<MemRefType>(source->getType());
    if (!sourceType)
      return op->emitError("expected a ranked buffer");
    SmallVector<OpFoldResult> offsets = slice.getMixedOffsets();
    SmallVector<OpFoldResult> sizes = slice.getMixedSizes();
    SmallVector<OpFoldResult> strides = slice.getMixedStrides();
    // The slice's own shape is passed in because the op may drop unit dimensions. Taking row 2 of
    // memref<8x16xf32> with offsets [2, 0], sizes [1, 16] and strides [1, 1] as tensor<16xf32>
    // gives a one-dimensional view with stride 1 and offset 2 * 16 = 32; without the shape the
    // view would be 1x16.
    MemRefType type = memref::SubViewOp::inferRankReducedResultType(
        slice.getType().getShape(), sourceType, offsets, sizes, strides);
    Value view = rewriter
                     .create<memref::SubViewOp>(op->getLoc(), type, *source,
                                                offsets, sizes, strides)
                     .getResult();
    replaceOpWithBufferizedValues(rewriter, op, view);
    return success();
  }
};

/// Copies `source` into the subset of `dest` addressed by an insertion op.
template <typename OpTy>
void copyIntoSubset(RewriterBase &rewriter, OpTy op, Value source, Value dest) {
  // Shared by the sequential and the parallel insertion. `dest` must be a ranked buffer, and the
  // caller's insertion point decides where the subview and the copy go.
  SmallVector<OpFoldResult> offsets = op.getMixedOffsets();
  SmallVector<OpFoldResult> sizes = op.getMixedSizes();
  SmallVector<OpFoldResult> strides = op.getMixedStrides();
  // The view takes the rank of the inserted source, so a tensor<16xf32> put into a row of an 8x16
  // buffer is copied between two one-dimensional buffers and not into a 1x16 view.
  MemRefType type = memref::SubViewOp::inferRankReducedResultType(
      op.getSourceType().getShape(), cast<MemRefType>(dest.getType()), offsets,
      sizes, strides);
  Value view = rewriter
                   .create<memref::SubViewOp>(op->getLoc(), type, dest, offsets,
                                              sizes, strides)
                   .getResult();
  // The copy is created even when `source` is already this very subset; nothing here compares the
  // two buffers.
  rewriter.create<memref::CopyOp>(op->getLoc(), source, view);
}

/// True when `write` writes only inside the subset that the insertion op
/// `insert` overwrites: the written value is, through equivalent buffers,
/// an extract_slice of `insert`'s destination at the same offsets, sizes
/// and strides. Reading the rest of the destination is then unaffected.
template <typename OpTy>
bool writesOnlyInsertedSubset(OpTy insert, OpOperand *write,
                              const AnalysisState &state) {
  // Only equivalent buffers are followed, since a merely aliasing value could cover other elements
  // than the slice. Leaves are left out, so a chain that ends anywhere but at an extract_slice
  // adds nothing to the set.
  TraversalConfig config;
  config.followEquivalentOnly = true;
  config.alwaysIncludeLeaves = false;
  SetVector<Value> slices = state.findValueInReverseUseDefChain(
      write,
      [](Value v) {
        return isa_and_present<tensor::ExtractSliceOp>(v.getDefiningOp());
      },
      config);
  // An empty set means that no matching slice was found, and several slices would leave it open
  // which one is written. Both count as a possible conflict.
  if (slices.size() != 1)
    return false;
  auto slice = slices.front().template getDefiningOp<tensor::ExtractSliceOp>();
  Value dest = insert.getDest();
  // The slice may have been taken from another SSA value than the insertion's destination, as long
  // as the analysis knows that both use the same buffer.
  if (slice.getSource() != dest &&
      !state.areEquivalentBufferizedValues(slice.getSource(), dest))
    return false;
  // All three lists have to match, as constants or as the same SSA values. A slice at offset 4,
  // size 8, stride 1 matches an insertion at 4, 8, 1; an insertion at offset 0 does not match,
  // because the write would then touch elements that the insertion keeps from the destination.
  return isEqualConstantIntOrValueArray(slice.getMixedOffsets(),
                                        insert.getMixedOffsets()) &&
         isEqualConstantIntOrValueArray(slice.getMixedSizes(),
                                        insert.getMixedSizes()) &&
         isEqualConstantIntOrValueArray(slice.getMixedStrides(),
                                        insert.getMixedStrides());
}

/// Reads that a write into the inserted subset cannot disturb: the
/// destination read by the insertion, when the write stays inside the
/// subset it overwrites, and the source read by the insertion itself when
/// the source is that subset of the destination (a copy onto itself).
template <typename OpTy>
bool isNotConflictingInsert(OpTy insert, OpOperand *uRead, OpOperand *uWrite,
                            const AnalysisState &state) {
  Operation *op = insert.getOperation();
  // Exceptions are only made for reads done by this insertion. For a read by any other op the
  // answer is false, which leaves the conflict standing.
  if (uRead->getOwner() != op)
    return false;
  // Operand 1 is the destination, operand 0 the source. Typical case: a slice of %t is filled in
  // place and inserted back at the same position. The fill writes the elements that the insertion
  // replaces, so the insertion's read of the rest of %t sees no change.
  if (uRead->getOperandNumber() == 1)
    return writesOnlyInsertedSubset(insert, uWrite, state);
  // Here the insertion is both reader and writer. Its source must trace back to the matching slice
  // of the destination, which is why `uRead` is passed in the place of the write.
  return uWrite->getOwner() == op && uWrite->getOperandNumber() == 1 &&
         writesOnlyInsertedSubset(insert, uRead, state);
}

// The insertion happens in the destination's buffer, which then serves as the result. The source
// is copied, so it has no alias with the result.
struct InsertSliceOpModel
    : BufferizableOpInterface::ExternalModel<InsertSliceOpModel,
                                             tensor::InsertSliceOp> {
  // The destination is read too: its elements outside the slice stay.
  bool bufferizesToMemoryRead(Operation *, OpOperand &,
                              const AnalysisState &) const override {
    return true;
  }
  bool bufferizesToMemoryWrite(Operation *, OpOperand &o,
                               const AnalysisState &) const override {
    return o.getOperandNumber() == 1;
  }
  AliasingValueList getAliasingValues(Operation *op, OpOperand &o,
                                      const AnalysisState &) const override {
    if (o.getOperandNumber() != 1)
      return {};
    return {{op->getResult(0), BufferRelation::Equivalent, true}};
  }
  // Without this exception, the usual extract, update and insert sequence on one tensor would be
  // seen as a conflict, as the insertion reads the destination after its slice was written.
  bool isNotConflicting(Operation *op, OpOperand *uRead, OpOperand *uWrite,
                        const AnalysisState &state) const override {
    return isNotConflictingInsert(cast<tensor::InsertSliceOp>(op), uRead,
                                  uWrite, state);
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    auto insert = cast<tensor::InsertSliceOp>(op);
    // The buffers come back in the order of this list, so index 0 is the source and index 1 the
    // destination.
    FailureOr<SmallVector<Value>> buffers = getBuffers(
        rewriter, {insert.getSource(), insert.getDest()}, options, state);
    if (failed(buffers))
      return failure();
    copyIntoSubset(rewriter, insert, (*buffers)[0], (*buffers)[1]);
    replaceOpWithBufferizedValues(rewriter, op, (*buffers)[1]);
    return success();
  }
};

// Same memory behaviour as insert_slice, but the op has no result: no alias is reported, and
// bufferize erases the op where the sequential form replaces it.
struct ParallelInsertSliceOpModel
    : BufferizableOpInterface::ExternalModel<ParallelInsertSliceOpModel,
                                             tensor::ParallelInsertSliceOp> {
  bool bufferizesToMemoryRead(Operation *, OpOperand &,
                              const AnalysisState &) const override {
    return true;
  }
  bool bufferizesToMemoryWrite(Operation *, OpOperand &o,
                               const AnalysisState &) const override {
    return o.getOperandNumber() == 1;
  }
  // The destination is a shared output of the loop; it has no place for
  // a copy.
  bool mustBufferizeInPlace(Operation *, OpOperand &o,
                            const AnalysisState &) const override {
    return o.getOperandNumber() == 1;
  }
  bool isNotConflicting(Operation *op, OpOperand *uRead, OpOperand *uWrite,
                        const AnalysisState &state) const override {
    return isNotConflictingInsert(cast<tensor::ParallelInsertSliceOp>(op),
                                  uRead, uWrite, state);
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    auto insert = cast<tensor::ParallelInsertSliceOp>(op);
    // The copy goes before the in_parallel terminator that holds the op.
    Operation *combining = op->getParentOp();
    // The new ops must not land beside the insertion inside the terminator's region. The insertion
    // point moves before getBuffers runs, so that ops created for the buffers also precede the
    // subview and copy using them; the guard restores the old point on every exit.
    OpBuilder::InsertionGuard guard(rewriter);
    rewriter.setInsertionPoint(combining);
    FailureOr<SmallVector<Value>> buffers = getBuffers(
        rewriter, {insert.getSource(), insert.getDest()}, options, state);
    if (failed(buffers))
      return failure();
    copyIntoSubset(rewriter, insert, (*buffers)[0], (*buffers)[1]);
    rewriter.eraseOp(op);
    return success();
  }
};

/// A memref of `tensorType`'s shape keeping `buffer`'s layout when it is
/// the identity, else a fully dynamic layout.
BaseMemRefType castTargetType(Value buffer, RankedTensorType tensorType) {
  auto type = cast<MemRefType>(buffer.getType());
  // An empty layout attribute means the identity. Only the shape information changes then: a
  // memref<4x8xf32> buffer cast for tensor<?x8xf32> gives memref<?x8xf32> in the same memory
  // space.
  if (hasIdentityLayout(type))
    return MemRefType::get(tensorType.getShape(), tensorType.getElementType(),
                           Attribute(), type.getMemorySpace());
  return getMemRefTypeWithFullyDynamicLayout(tensorType, type.getMemorySpace());
}

// The cast changes what the type says about the shape, not the elements, so the operand is
// reported as handed on. Both the result tensor and the source buffer must be ranked; otherwise
// bufferize reports an error and leaves the op in place.
struct CastOpModel
    : BufferizableOpInterface::ExternalModel<CastOpModel, tensor::CastOp> {
  using Base = ViewModelBase<0, true>;
  bool bufferizesToMemoryRead(Operation *, OpOperand &o,
                              const AnalysisState &) const override {
    return Base::read(o);
  }
  bool bufferizesToMemoryWrite(Operation *, OpOperand &o,
                               const AnalysisState &) const override {
    return Base::write(o);
  }
  AliasingValueList getAliasingValues(Operation *op, OpOperand &o,
                                      const AnalysisState &) const override {
    return Base::aliases(op, o);
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    auto resultType = dyn_cast<RankedTensorType>(op->getResult(0).getType());
    if (!resultType)
      return op->emitError("unranked tensors are not supported by "
                           "bufferization");
    FailureOr<Value> source =
        getBuffer(rewriter, op->getOperand(0), options, state);
    if (failed(source))
      return failure();
    Value buffer = *source;
    if (!isa<MemRefType>(buffer.getType()))
      return op->emitError("expected a ranked buffer");
    if (!hasIdentityLayout(buffer.getType()))
      buffer = copyIntoNewBuffer(rewriter, op->getLoc(), buffer, state);
    // From here on this variable hides the cast<> template within the function, so a later type
    // cast in this scope would not compile.
    Value cast =
        rewriter
            .create<memref::CastOp>(op->getLoc(),
                                    castTargetType(buffer, resultType), buffer)
            .getResult();
    replaceOpWithBufferizedValues(rewriter, op, cast);
    return success();
  }
};

/// collapse_shape and expand_shape: views of identity-layout buffers.
template <typename TensorOp, typename MemRefOp>
struct ReshapeOpModel
    : BufferizableOpInterface::ExternalModel<ReshapeOpModel<TensorOp, MemRefOp>,
                                             TensorOp> {
  using Base = ViewModelBase<0, true>;
  bool bufferizesToMemoryRead(Operation *, OpOperand &o,
                              const AnalysisState &) const override {
    return Base::read(o);
  }
  bool bufferizesToMemoryWrite(Operation *, OpOperand &o,
                               const AnalysisState &) const override {
    return Base::write(o);
  }
  AliasingValueList getAliasingValues(Operation *op, OpOperand &o,
                                      const AnalysisState &) const override {
    return Base::aliases(op, o);
  }
  // The view type is built with an identity layout, which is right only if the elements lie
  // densely in the buffer. Collapsing a dense 2x3 buffer gives six consecutive elements. If its
  // rows start 8 elements apart, the positions are 0, 1, 2, 8, 9, 10, which no single stride
  // describes.
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    auto reshape = cast<TensorOp>(op);
    FailureOr<Value> source =
        getBuffer(rewriter, reshape.getSrc(), options, state);
    if (failed(source))
      return failure();
    Value buffer = *source;
    if (!isa<MemRefType>(buffer.getType()))
      return op->emitError("expected a ranked buffer");
    // Strided sources may not be reshaped in place: reshape a copy.
    if (!hasIdentityLayout(buffer.getType()))
      buffer = copyIntoNewBuffer(rewriter, op->getLoc(), buffer, state);
    RankedTensorType resultType = reshape.getResultType();
    // Built after the possible copy, so the memory space is that of the buffer actually viewed.
    auto type = MemRefType::get(
        resultType.getShape(), resultType.getElementType(), Attribute(),
        cast<MemRefType>(buffer.getType()).getMemorySpace());
    Value view;
    // Expanding needs the output sizes as well, because a dynamic dimension split into two dynamic
    // ones does not determine either of them. Collapsing derives its sizes from the source. The
    // constexpr test keeps getMixedOutputShape from being instantiated for the collapse op.
    if constexpr (std::is_same_v<TensorOp, tensor::ExpandShapeOp>)
      view = rewriter
                 .create<MemRefOp>(op->getLoc(), type, buffer,
                                   reshape.getReassociationIndices(),
                                   reshape.getMixedOutputShape())
                 .getResult();
    else
      view = rewriter
                 .create<MemRefOp>(op->getLoc(), type, buffer,
                                   reshape.getReassociationIndices())
                 .getResult();
    replaceOpWithBufferizedValues(rewriter, op, view);
    return success();
  }
};

// A dimension is part of the buffer's description, not of its elements. Reporting no read means
// that a write to the source never conflicts with a later dim.
struct DimOpModel
    : BufferizableOpInterface::ExternalModel<DimOpModel, tensor::DimOp> {
  bool bufferizesToMemoryRead(Operation *, OpOperand &,
                              const AnalysisState &) const override {
    return false;
  }
  bool bufferizesToMemoryWrite(Operation *, OpOperand &,
                               const AnalysisState &) const override {
    return false;
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    auto dim = cast<tensor::DimOp>(op);
    // The buffer is used without a check for a ranked type, unlike in the view models above.
    FailureOr<Value> source =
        getBuffer(rewriter, dim.getSource(), options, state);
    if (failed(source))
      return failure();
    Value size =
        rewriter.create<memref::DimOp>(op->getLoc(), *source, dim.getIndex())
            .getResult();
    // The replacement is an index, not a buffer; the same helper takes scalar values as well.
    replaceOpWithBufferizedValues(rewriter, op, size);
    return success();
  }
};

// Reads one element, so an earlier value must still be in the buffer when the load runs. The
// scalar result shares no memory with the tensor, hence no alias is declared.
struct ExtractOpModel
    : BufferizableOpInterface::ExternalModel<ExtractOpModel,
                                             tensor::ExtractOp> {
  bool bufferizesToMemoryRead(Operation *, OpOperand &,
                              const AnalysisState &) const override {
    return true;
  }
  bool bufferizesToMemoryWrite(Operation *, OpOperand &,
                               const AnalysisState &) const override {
    return false;
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    auto extract = cast<tensor::ExtractOp>(op);
    FailureOr<Value> source =
        getBuffer(rewriter, extract.getTensor(), options, state);
    if (failed(source))
      return failure();
    Value element =
        rewriter
            .create<memref::LoadOp>(op->getLoc(), *source, extract.getIndices())
            .getResult();
    replaceOpWithBufferizedValues(rewriter, op, element);
    return success();
  }
};

// Stores the scalar directly into the destination's buffer and hands that buffer on as the result.
struct InsertOpModel
    : BufferizableOpInterface::ExternalModel<InsertOpModel, tensor::InsertOp> {
  // Operand 0 is the scalar and the operands after 1 are indices, so only the destination touches
  // memory. It counts as read because the other elements carry over: inserting at index 2 of 8
  // elements keeps seven old ones.
  bool bufferizesToMemoryRead(Operation *, OpOperand &o,
                              const AnalysisState &) const override {
    return o.getOperandNumber() == 1;
  }
  bool bufferizesToMemoryWrite(Operation *, OpOperand &o,
                               const AnalysisState &) const override {
    return o.getOperandNumber() == 1;
  }
  AliasingValueList getAliasingValues(Operation *op, OpOperand &o,
                                      const AnalysisState &) const override {
    if (o.getOperandNumber() != 1)
      return {};
    return {{op->getResult(0), BufferRelation::Equivalent, true}};
  }
  LogicalResult bufferize(Operation *op, RewriterBase &rewriter,
                          const BufferizationOptions &options,
                          BufferizationState &state) const override {
    auto insert = cast<tensor::InsertOp>(op);
    FailureOr<Value> dest =
        getBuffer(rewriter, insert.getDest(), options, state);
    if (failed(dest))
      return failure();
    // The store comes before the op is replaced, so users of the result find the new element in
    // the buffer.
    rewriter.create<memref::StoreOp>(op->getLoc(), insert.getScalar(), *dest,
                                     insert.getIndices());
    replaceOpWithBufferizedValues(rewriter, op, *dest);
    return success();
  }
};

// Connects each model to its op; a model left out here is never consulted. The two reshape ops
// share a template, and each line must pair the tensor op with the memref op of the same
// direction.
void attachTensorModels(NorvContext *ctx, tensor::TensorDialect *) {
  tensor::EmptyOp::attachInterface<EmptyOpModel>(*ctx);
  tensor::ExtractSliceOp::attachInterface<ExtractSliceOpModel>(*ctx);
  tensor::InsertSliceOp::attachInterface<InsertSliceOpModel>(*ctx);
  tensor::ParallelInsertSliceOp::attachInterface<ParallelInsertSliceOpModel>(
      *ctx);
  tensor::CastOp::attachInterface<CastOpModel>(*ctx);
  tensor::CollapseShapeOp::attachInterface<
      ReshapeOpModel<tensor::CollapseShapeOp, memref::CollapseShapeOp>>(*ctx);
  tensor::ExpandShapeOp::attachInterface<
      ReshapeOpModel<tensor::ExpandShapeOp, memref::ExpandShapeOp>>(*ctx);
  tensor::DimOp::attachInterface<DimOpModel>(*ctx);
  tensor::ExtractOp::attachInterface<ExtractOpModel>(*ctx);
  tensor::InsertOp::attachInterface<InsertOpModel>(*ctx);
}
} // namespace

// Only hands the attach function to the registry, which supplies the context; no model is attached
// by this call itself.
void bufferization::registerTensorOpModels(DialectRegistry &registry) {
  registry.addExtension(&attachTensorModels);
}
