//===- Promotion.cpp - Promotion of subviews into local buffers -----------===//
//
// Each selected `memref.subview` operand of a structured op on buffers gets
// a full local buffer (of constant size where the subview's sizes have
// constant bounds) and a partial view of the subview's own sizes inside it.
// The op is pointed at the local buffers, the inits are copied back after
// it and the buffers are released.
//
// A promotion that fails leaves the op as it was and releases every buffer
// it allocated: when a copy back fails, the copies back already made are
// erased and the op gets its original operands again, so that no result is
// lost. Fills and copies into the local buffers stay; they only write memory
// nobody else reads.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Transforms/Promotion.h>

#include <norv/Analysis/ValueBoundsConstraintSet.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Complex/ComplexOps.h>
#include <norv/Dialect/Func/FuncOps.h>
#include <norv/Dialect/GPU/GPUOps.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/Dialect/MemRef/MemRefOps.h>
#include <norv/IR/BuiltinTypes.h>

#include <wexo/SmallSet.h>

#include <map>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The state of one promotion call, built from the options and the op.
struct LinalgOpInstancePromotionOptions {
  LinalgOpInstancePromotionOptions(LinalgOp op,
                                   const LinalgPromotionOptions &options);

  /// Operand number -> subview result, in operand order.
  std::map<int64_t, Value> promotedSubviews;
  /// The promoted operands that are copied in.
  SmallSet<int64_t, 4> copyInOperands;
  /// Full-tile flag of each promoted subview result.
  DenseMap<Value, bool> fullTileBuffers;
  bool keepOriginalSize;
  PromotionAllocationFn allocFn;
  PromotionDeallocationFn deallocFn;
  PromotionCopyFn copyInFn;
  PromotionCopyFn copyOutFn;
  std::optional<unsigned> alignment;
};

/// The default allocation: an i8 buffer of the full tile's byte size (on
/// the stack with `allocateOnStack`) viewed as a memref of the subview's
/// element type. No value for a scalable element size, a byte size that
/// overflows or an alignment that is no power of two.
std::optional<Value> allocBuffer(OpBuilder &b, memref::SubViewOp subView,
                                 ArrayRef<Value> fullSizes, DataLayout &layout,
                                 const LinalgPromotionOptions &options,
                                 std::optional<unsigned> alignment) {
  Location loc = subView.getLoc();
  Value zero = b.create<arith::ConstantIndexOp>(loc, 0);
  Value one = b.create<arith::ConstantIndexOp>(loc, 1);
  Value count = one;
  for (Value size : fullSizes)
    count = b.createOrFold<arith::MulIOp>(loc, count, size);

  Type elementType = subView.getType().getElementType();
  TypeSize elementSize = layout.getTypeSize(elementType);
  if (elementSize.isScalable())
    return std::nullopt;
  if (alignment && (*alignment == 0 || (*alignment & (*alignment - 1))))
    return std::nullopt;
  IntegerAttr alignmentAttr =
      alignment ? b.getI64IntegerAttr(*alignment) : IntegerAttr();
  Attribute memorySpace =
      options.memorySpace ? *options.memorySpace : Attribute();
  int64_t bytesPerElement = static_cast<int64_t>(elementSize.getFixedValue());

  MemRefType bufferType;
  SmallVector<Value, 1> dynamicSizes;
  if (std::optional<int64_t> elements = getConstantIntValue(count)) {
    int64_t bytes;
    if (*elements < 0 ||
        __builtin_mul_overflow(bytesPerElement, *elements, &bytes))
      return std::nullopt;
    bufferType =
        MemRefType::get({bytes}, b.getIntegerType(8), Attribute(), memorySpace);
  } else {
    bufferType = MemRefType::get({ShapedType::kDynamic}, b.getIntegerType(8),
                                 Attribute(), memorySpace);
    Value width = b.create<arith::ConstantIndexOp>(loc, bytesPerElement);
    dynamicSizes.push_back(b.createOrFold<arith::MulIOp>(loc, width, count));
  }
  Value buffer;
  if (options.allocateOnStack)
    buffer = b.create<memref::AllocaOp>(loc, bufferType, dynamicSizes,
                                        alignmentAttr);
  else
    buffer =
        b.create<memref::AllocOp>(loc, bufferType, dynamicSizes, alignmentAttr);

  SmallVector<int64_t> viewShape(fullSizes.size(), ShapedType::kDynamic);
  auto viewType =
      MemRefType::get(viewShape, elementType, Attribute(), memorySpace);
  return b.createOrFold<memref::ViewOp>(loc, viewType, buffer, zero,
                                        ValueRange(fullSizes));
}

/// The default deallocation: releases the heap buffer behind the view the
/// default allocation made, or a heap buffer given directly. Creates nothing
/// for stack buffers; fails for buffers it does not know.
LogicalResult deallocBuffer(OpBuilder &b, Value fullBuffer,
                            const LinalgPromotionOptions &options) {
  if (options.allocateOnStack)
    return success();
  Value source = fullBuffer;
  if (auto view = fullBuffer.getDefiningOp<memref::ViewOp>())
    source = view.getSource();
  if (source.getDefiningOp<memref::AllocaOp>())
    return success();
  if (!source.getDefiningOp<memref::AllocOp>())
    return failure();
  b.create<memref::DeallocOp>(source.getLoc(), source);
  return success();
}

LinalgOpInstancePromotionOptions::LinalgOpInstancePromotionOptions(
    LinalgOp op, const LinalgPromotionOptions &options)
    : keepOriginalSize(options.keepOriginalSize), alignment(options.alignment) {
  wexo::SmallBitVector fullTileFlags =
      options.fullTileFlags ? *options.fullTileFlags : wexo::SmallBitVector();
  unsigned numOperands = op->getNumOperands();
  unsigned known = fullTileFlags.size();
  if (known < numOperands) {
    fullTileFlags.resize(numOperands);
    for (unsigned i = known; i < numOperands; ++i)
      if (options.fullTileDefault)
        fullTileFlags.set(i);
  }
  bool isGeneric = isa<GenericOp>(op.getOperation());
  for (OpOperand &operand : op->getOpOperands()) {
    int64_t number = operand.getOperandNumber();
    if (options.promotedOperands &&
        !options.promotedOperands->count(static_cast<unsigned>(number)))
      continue;
    auto subView = operand.get().getDefiningOp<memref::SubViewOp>();
    if (!subView)
      continue;
    promotedSubviews[number] = operand.get();
    if (!isGeneric || op.payloadUsesValueFromOperand(&operand))
      copyInOperands.insert(number);
    fullTileBuffers[operand.get()] = fullTileFlags.test(number);
  }

  allocFn = options.allocFn
                ? *options.allocFn
                : [options](OpBuilder &b, memref::SubViewOp subView,
                            ArrayRef<Value> sizes, DataLayout &layout) {
                    return allocBuffer(b, subView, sizes, layout, options,
                                       options.alignment);
                  };
  deallocFn = options.deallocFn ? *options.deallocFn
                                : [options](OpBuilder &b, Value buffer) {
                                    return deallocBuffer(b, buffer, options);
                                  };
  Location loc = op->getLoc();
  PromotionCopyFn copy = [loc](OpBuilder &b, Value src, Value dst) {
    b.create<CopyOp>(loc, src, dst);
    return success();
  };
  copyInFn = options.copyInFn ? *options.copyInFn : copy;
  copyOutFn = options.copyOutFn ? *options.copyOutFn : copy;
}

/// The zero a full tile of `elementType` is filled with, or failure for a
/// type that has none here.
FailureOr<Value> createFillValue(OpBuilder &b, Location loc, Type elementType) {
  if (isa<FloatType>(elementType))
    return b.create<arith::ConstantOp>(loc, b.getFloatAttr(elementType, 0.0))
        .getResult();
  if (isa<IntegerType, IndexType>(elementType))
    return b.create<arith::ConstantOp>(loc, b.getIntegerAttr(elementType, 0))
        .getResult();
  if (auto complexType = dyn_cast<ComplexType>(elementType)) {
    Type partType = complexType.getElementType();
    Attribute zero = isa<FloatType>(partType)
                         ? Attribute(b.getFloatAttr(partType, 0.0))
                         : Attribute(b.getIntegerAttr(partType, 0));
    Value part = b.create<arith::ConstantOp>(loc, cast<TypedAttr>(zero));
    return b.create<complex::CreateOp>(loc, complexType, part, part)
        .getResult();
  }
  return failure();
}

/// Whether zero-filled padding of the promoted operands can change what the
/// op computes: an input read along a reduction loop adds padded elements
/// to the reduction, which only a sum of products ignores.
bool fullTilesChangeReduction(LinalgOp op,
                              const LinalgOpInstancePromotionOptions &state) {
  if (isaContractionOpInterface(op))
    return false;
  SmallVector<utils::IteratorType> iterators = op.getIteratorTypesArray();
  for (auto [number, value] : state.promotedSubviews) {
    if (!state.fullTileBuffers.lookup(value) || number >= op.getNumDpsInputs())
      continue;
    AffineMap map = op.getMatchingIndexingMap(&op->getOpOperand(number));
    for (unsigned dim = 0; dim < iterators.size(); ++dim)
      if (iterators[dim] == utils::IteratorType::reduction &&
          map.isFunctionOfDim(dim))
        return true;
  }
  return false;
}

/// Whether the op keeps its loop ranges when it runs on the full buffers:
/// a full buffer larger than its subview stretches the loops that index it,
/// which every other buffer operand must then follow by being a full buffer
/// too. Subviews of static sizes get buffers of exactly those sizes.
bool fullTilesKeepLoopRanges(LinalgOp op,
                             const LinalgOpInstancePromotionOptions &state) {
  bool stretched = false;
  bool allFull = true;
  for (OpOperand &operand : op->getOpOperands()) {
    auto type = dyn_cast<MemRefType>(operand.get().getType());
    if (!type)
      continue;
    auto it = state.promotedSubviews.find(operand.getOperandNumber());
    bool full = it != state.promotedSubviews.end() &&
                state.fullTileBuffers.lookup(it->second);
    allFull &= full;
    stretched |=
        full && (state.keepOriginalSize ? false : !type.hasStaticShape());
  }
  return !stretched || allFull;
}

} // namespace

LogicalResult
norv::linalg::promoteSubviewsPrecondition(Operation *op,
                                          LinalgPromotionOptions options) {
  auto linalgOp = dyn_cast<LinalgOp>(op);
  if (!linalgOp || !linalgOp.hasPureBufferSemantics())
    return failure();
  for (OpOperand &operand : op->getOpOperands()) {
    if (!operand.get().getDefiningOp<memref::SubViewOp>())
      continue;
    if (!options.promotedOperands ||
        options.promotedOperands->count(operand.getOperandNumber()))
      return success();
  }
  return failure();
}

FailureOr<PromotionInfo> norv::linalg::promoteSubviewAsNewBuffer(
    OpBuilder &b, Location loc, memref::SubViewOp subView,
    bool keepOriginalSize, const PromotionAllocationFn &allocFn,
    DataLayout &layout) {
  if (!allocFn)
    return failure();
  SmallVector<Range> ranges = subView.getOrCreateRanges(b, loc);
  wexo::SmallBitVector droppedDims = subView.getDroppedDims();
  SmallVector<Value> fullSizes;
  SmallVector<OpFoldResult> partialSizes;
  int64_t resultDim = 0;
  for (auto [index, range] : wexo::enumerate(ranges)) {
    if (droppedDims.test(index))
      continue;
    OpFoldResult size = range.size;
    Value fullSize;
    if (isa<Attribute>(size) || keepOriginalSize) {
      fullSize = getValueOrCreateConstantIndexOp(b, loc, size);
    } else {
      FailureOr<int64_t> bound = ValueBoundsConstraintSet::computeConstantBound(
          presburger::BoundType::UB, {size}, /*stopCondition=*/nullptr,
          /*closedUB=*/true);
      fullSize = succeeded(bound)
                     ? Value(b.create<arith::ConstantIndexOp>(loc, *bound))
                     : cast<Value>(size);
    }
    fullSizes.push_back(fullSize);
    partialSizes.push_back(
        b.createOrFold<memref::DimOp>(loc, subView.getResult(), resultDim++));
  }

  std::optional<Value> fullBuffer = allocFn(b, subView, fullSizes, layout);
  if (!fullBuffer || !*fullBuffer)
    return failure();
  auto bufferType = dyn_cast<MemRefType>(fullBuffer->getType());
  if (!bufferType ||
      bufferType.getRank() != static_cast<int64_t>(fullSizes.size()))
    return failure();
  SmallVector<OpFoldResult> zeros(fullSizes.size(), b.getIndexAttr(0));
  SmallVector<OpFoldResult> ones(fullSizes.size(), b.getIndexAttr(1));
  Value partialView = b.createOrFold<memref::SubViewOp>(loc, *fullBuffer, zeros,
                                                        partialSizes, ones);
  return PromotionInfo{*fullBuffer, partialView};
}

FailureOr<LinalgOp>
norv::linalg::promoteSubViews(OpBuilder &builder, LinalgOp op,
                              const LinalgPromotionOptions &options) {
  LinalgOpInstancePromotionOptions state(op, options);
  DataLayout layout = DataLayout::closest(op);
  OpBuilder b(builder.getContext(), builder.getListener());
  b.restoreInsertionPoint(builder.saveInsertionPoint());
  Location loc = op->getLoc();

  if (state.promotedSubviews.empty() || fullTilesChangeReduction(op, state) ||
      !fullTilesKeepLoopRanges(op, state))
    return failure();

  std::map<int64_t, PromotionInfo> promotionInfo;
  auto releaseBuffers = [&]() {
    OpBuilder::InsertionGuard guard(b);
    b.setInsertionPointAfter(op);
    for (auto &[number, info] : promotionInfo)
      (void)state.deallocFn(b, info.fullBuffer);
  };

  for (auto [number, value] : state.promotedSubviews) {
    auto subView = value.getDefiningOp<memref::SubViewOp>();
    FailureOr<PromotionInfo> info = promoteSubviewAsNewBuffer(
        b, loc, subView, state.keepOriginalSize, state.allocFn, layout);
    if (failed(info)) {
      releaseBuffers();
      return failure();
    }
    promotionInfo[number] = *info;
    if (!state.fullTileBuffers.lookup(value))
      continue;
    FailureOr<Value> zero =
        createFillValue(b, loc, subView.getType().getElementType());
    if (failed(zero)) {
      releaseBuffers();
      return failure();
    }
    b.create<FillOp>(loc, *zero, info->fullBuffer);
  }

  for (auto &[number, info] : promotionInfo) {
    if (!state.copyInOperands.count(number))
      continue;
    if (failed(state.copyInFn(b, state.promotedSubviews[number],
                              info.partialView))) {
      releaseBuffers();
      return failure();
    }
  }

  SmallVector<Value> originalOperands(op->getOperands());
  SmallVector<Value> newOperands;
  SmallVector<std::pair<Value, Value>> writeBacks;
  for (OpOperand &operand : op->getOpOperands()) {
    int64_t number = operand.getOperandNumber();
    auto it = promotionInfo.find(number);
    if (it == promotionInfo.end()) {
      newOperands.push_back(operand.get());
      continue;
    }
    bool full = state.fullTileBuffers.lookup(operand.get());
    newOperands.push_back(full ? it->second.fullBuffer
                               : it->second.partialView);
    if (number >= op.getNumDpsInputs())
      writeBacks.push_back({operand.get(), it->second.partialView});
  }
  op->setOperands(newOperands);

  OpBuilder::InsertionGuard guard(b);
  b.setInsertionPointAfter(op);
  Block *block = op->getBlock();
  for (auto [subView, partialView] : writeBacks) {
    if (succeeded(state.copyOutFn(b, partialView, subView)))
      continue;
    // Undo the copies back made so far (they sit between the op and the
    // insertion point) and give the op its operands back.
    Block::iterator end = b.getInsertionPoint();
    SmallVector<Operation *> created;
    for (Block::iterator it = std::next(Block::iterator(op)); it != end; ++it)
      created.push_back(&*it);
    for (Operation *copy : wexo::reverse(created))
      if (copy->use_empty() && copy->getBlock() == block)
        copy->erase();
    op->setOperands(originalOperands);
    releaseBuffers();
    return failure();
  }
  for (auto &[number, info] : promotionInfo)
    (void)state.deallocFn(b, info.fullBuffer);
  return op;
}

//===----------------------------------------------------------------------===//
// GPU memory callbacks
//===----------------------------------------------------------------------===//

namespace {

std::optional<Value> allocateSubviewGPUMemoryInAddressSpace(
    OpBuilder &builder, memref::SubViewOp subview, ArrayRef<Value> sizeBounds,
    gpu::AddressSpace addressSpace) {
  auto funcOp = subview->getParentOfType<func::FuncOp>();
  if (!funcOp)
    return std::nullopt;
  SmallVector<int64_t> shape;
  for (Value bound : sizeBounds) {
    std::optional<int64_t> value = getConstantIntValue(bound);
    if (!value || *value < 0)
      return std::nullopt;
    shape.push_back(*value);
  }
  if (addressSpace != gpu::AddressSpace::Workgroup &&
      addressSpace != gpu::AddressSpace::Private)
    return std::nullopt;
  OpBuilder::InsertionGuard guard(builder);
  builder.setInsertionPointToStart(&funcOp.getBody().front());
  auto type = MemRefType::get(
      shape, subview.getType().getElementType(), Attribute(),
      gpu::AddressSpaceAttr::get(builder.getContext(), addressSpace));
  if (addressSpace == gpu::AddressSpace::Workgroup)
    return builder.create<memref::AllocOp>(funcOp.getLoc(), type).getResult();
  return builder.create<memref::AllocaOp>(funcOp.getLoc(), type).getResult();
}

} // namespace

std::optional<Value> norv::linalg::allocateWorkgroupMemory(
    OpBuilder &builder, memref::SubViewOp subview, ArrayRef<Value> sizeBounds,
    DataLayout &) {
  return allocateSubviewGPUMemoryInAddressSpace(builder, subview, sizeBounds,
                                                gpu::AddressSpace::Workgroup);
}

std::optional<Value> norv::linalg::allocateGPUPrivateMemory(
    OpBuilder &builder, memref::SubViewOp subview, ArrayRef<Value> sizeBounds,
    DataLayout &) {
  return allocateSubviewGPUMemoryInAddressSpace(builder, subview, sizeBounds,
                                                gpu::AddressSpace::Private);
}

LogicalResult norv::linalg::deallocateWorkgroupMemory(OpBuilder &, Value) {
  return success();
}

LogicalResult norv::linalg::deallocateGPUPrivateMemory(OpBuilder &, Value) {
  return success();
}

LogicalResult norv::linalg::copyToWorkgroupMemory(OpBuilder &b, Value src,
                                                  Value dst) {
  b.create<gpu::BarrierOp>(src.getLoc());
  Operation *copy = b.create<memref::CopyOp>(src.getLoc(), src, dst);
  b.create<gpu::BarrierOp>(copy->getLoc());
  return success();
}

LogicalResult norv::linalg::copyToGPUPrivateMemory(OpBuilder &b, Value src,
                                                   Value dst) {
  b.create<memref::CopyOp>(src.getLoc(), src, dst);
  return success();
}
