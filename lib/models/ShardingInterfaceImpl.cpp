//===- ShardingInterfaceImpl.cpp - Sharding models of the linalg ops ------===//
//
// One external model template, instantiated per structured op class, gives
// the sharding machinery an op's loops, indexing maps and reduction kind,
// and partitions the op. An op whose reduction loops are split over grid
// axes computes partial results on every process: the lead process of each
// reduction group starts from the real init, the others from the
// combiner's neutral element, and an all-reduce of each result over the
// reduction axes combines them.
//
//===----------------------------------------------------------------------===//
#include "../StructuredOpList.h"

#include <linalg-transforms/Registration.h>

#include <norv/Dialect/Affine/AffineDialect.h>
#include <norv/Dialect/Arith/ArithDialect.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/Dialect/SCF/SCFDialect.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/Shard/ShardingInterface.h>
#include <norv/Dialect/Tensor/TensorDialect.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>

#include <algorithm>

using namespace norv;
using namespace norv::linalg;
using norv::shard::GridAxis;
using norv::shard::ReductionKind;
using norv::shard::Sharding;
using norv::shard::ShardingArray;
using norv::shard::ShardingOption;

namespace {

/// The combiners of the reduction into init 0, or nothing when the body
/// does not reduce into it.
SmallVector<Operation *> matchInitReduction(LinalgOp op) {
  SmallVector<Operation *> combiners;
  SmallVector<BlockArgument> outputs = op.getRegionOutputArgs();
  if (outputs.empty() || !matchReduction(outputs, 0, combiners))
    combiners.clear();
  return combiners;
}

/// The one combiner op of the reduction into init 0, or null.
Operation *getSingleCombiner(LinalgOp op) {
  SmallVector<Operation *> combiners = matchInitReduction(op);
  return combiners.size() == 1 ? combiners.front() : nullptr;
}

/// The collective kind that combines partial results of the reduction into
/// init 0; generic when it has no single known combiner. Signed and unsigned
/// forms give the same kind.
ReductionKind getReductionKindOfLinalgOp(LinalgOp op) {
  Operation *combiner = getSingleCombiner(op);
  if (!combiner)
    return ReductionKind::Generic;
  if (isa<arith::AddFOp, arith::AddIOp>(combiner))
    return ReductionKind::Sum;
  if (isa<arith::MulFOp, arith::MulIOp>(combiner))
    return ReductionKind::Product;
  if (isa<arith::MaximumFOp, arith::MaxUIOp, arith::MaxSIOp>(combiner))
    return ReductionKind::Max;
  if (isa<arith::MinimumFOp, arith::MinUIOp, arith::MinSIOp>(combiner))
    return ReductionKind::Min;
  if (isa<arith::OrIOp>(combiner))
    return ReductionKind::BitwiseOr;
  if (isa<arith::XOrIOp>(combiner))
    return ReductionKind::BitwiseXor;
  if (isa<arith::AndIOp>(combiner))
    return ReductionKind::BitwiseAnd;
  return ReductionKind::Generic;
}

/// Emits the reason why a sharded reduction cannot be partitioned.
LogicalResult refuse(LinalgOp op, const Twine &reason) {
  return op->emitOpError() << "cannot partition a reduction split over grid "
                              "axes: "
                           << reason;
}

LogicalResult partitionLinalgOpWithShardedReduction(
    LinalgOp op, ArrayRef<Value> partitionedOperands,
    ArrayRef<Sharding> operandShardings, ArrayRef<Sharding> resultShardings,
    ArrayRef<utils::IteratorType> loopIteratorTypes,
    ArrayRef<SmallVector<GridAxis>> gridAxisAssignmentForLoopIterators,
    IRMapping &partitionMap, SymbolTableCollection &symbolTable,
    ImplicitLocOpBuilder &builder) {
  // The grid: named by the first operand sharding that names one, else by
  // the first such result sharding.
  FlatSymbolRefAttr gridRef;
  for (const Sharding &sharding : operandShardings)
    if (!gridRef && sharding.grid)
      gridRef = sharding.grid;
  for (const Sharding &sharding : resultShardings)
    if (!gridRef && sharding.grid)
      gridRef = sharding.grid;
  if (!gridRef)
    return refuse(op, "no sharding names a grid");
  auto grid = symbolTable.lookupNearestSymbolFrom<shard::GridOp>(
      op.getOperation(), gridRef.getAttr());
  if (!grid)
    return refuse(op, "'@" + gridRef.getValue() + "' is not a shard.grid");
  if (op.getNumDpsInits() != 1)
    return refuse(op, "the op has " + Twine(op.getNumDpsInits()) +
                          " inits; only a single init is combined");
  Operation *combiner = getSingleCombiner(op);
  if (!combiner)
    return refuse(op, "the init is not reduced by a single combiner");
  ReductionKind kind = getReductionKindOfLinalgOp(op);
  if (kind == ReductionKind::Generic)
    return refuse(op, "'" + combiner->getName().getStringRef() +
                          "' has no collective reduction kind");
  // The all-reduce compares integers as signed values.
  if (isa<arith::MaxUIOp, arith::MinUIOp>(combiner))
    return refuse(op, "'" + combiner->getName().getStringRef() +
                          "' compares unsigned values");
  std::optional<TypedAttr> neutral = arith::getNeutralElement(combiner);
  if (!neutral || !*neutral)
    return refuse(op, "'" + combiner->getName().getStringRef() +
                          "' has no neutral element");
  OpOperand *init = op.getDpsInitOperand(0);
  unsigned initNumber = init->getOperandNumber();
  if (initNumber >= partitionedOperands.size() ||
      !partitionedOperands[initNumber])
    return refuse(op, "the init has no partitioned value");
  Value partitionedInit = partitionedOperands[initNumber];
  auto initType = dyn_cast<RankedTensorType>(partitionedInit.getType());
  if (!initType)
    return refuse(op, "the init is not a ranked tensor");

  // A split reduction loop that also indexes the init would make the
  // all-reduce combine different elements.
  AffineMap initMap = op.getMatchingIndexingMap(init);
  for (size_t l = 0; l < loopIteratorTypes.size(); ++l)
    if (loopIteratorTypes[l] == utils::IteratorType::reduction &&
        !gridAxisAssignmentForLoopIterators[l].empty() &&
        initMap.isFunctionOfDim(static_cast<unsigned>(l)))
      return refuse(op, "reduction loop " + Twine(l) +
                            " is split and also indexes the init");
  SmallVector<GridAxis> reductionAxes = shard::getReductionGridAxes(
      loopIteratorTypes, gridAxisAssignmentForLoopIterators);

  // The lead process of each reduction group keeps the init; the others
  // start from the neutral element.
  Value linearIndex = shard::createProcessLinearIndex(grid.getSymName(),
                                                      reductionAxes, builder);
  Value zero = builder.create<arith::ConstantIndexOp>(0);
  Value isLead = builder.create<arith::CmpIOp>(arith::CmpIPredicate::eq,
                                               linearIndex, zero);
  Location loc = op->getLoc();
  auto ifOp = builder.create<scf::IfOp>(
      TypeRange{initType}, isLead,
      [&](OpBuilder &b, Location) {
        b.create<scf::YieldOp>(loc, ValueRange{partitionedInit});
      },
      [&](OpBuilder &b, Location) {
        SmallVector<OpFoldResult> sizes =
            tensor::getMixedSizes(b, loc, partitionedInit);
        Value empty = b.create<tensor::EmptyOp>(loc, sizes, neutral->getType());
        Value constant = b.create<arith::ConstantOp>(loc, *neutral);
        Value filled =
            b.create<FillOp>(loc, constant, empty).getOperation()->getResult(0);
        b.create<scf::YieldOp>(loc, ValueRange{filled});
      });

  SmallVector<Value> operands(partitionedOperands.begin(),
                              partitionedOperands.end());
  operands[initNumber] = ifOp.getOperation()->getResult(0);
  IRMapping internal;
  shard::partitionTriviallyShardableOperation(*op.getOperation(), operands,
                                              operandShardings, resultShardings,
                                              internal, symbolTable, builder);
  // The all-reduces go on the grid the reduction axes belong to, also when
  // a result sharding names none.
  for (OpResult result : op->getResults()) {
    Value partial = internal.lookupOrNull(Value(result));
    if (!partial)
      return op->emitOpError() << "lost result #" << result.getResultNumber()
                               << " while partitioning";
    Value reduced = builder
                        .create<shard::AllReduceOp>(partial, grid.getSymName(),
                                                    reductionAxes, kind)
                        .getResult();
    partitionMap.map(Value(result), reduced);
  }
  return success();
}

/// The sharding model of structured op class `OpTy`.
template <typename OpTy>
struct StructuredOpShardingInterface
    : shard::ShardingInterface::ExternalModel<
          StructuredOpShardingInterface<OpTy>, OpTy> {
  SmallVector<utils::IteratorType>
  getLoopIteratorTypes(Operation *op) const override {
    return cast<LinalgOp>(op).getIteratorTypesArray();
  }

  SmallVector<ReductionKind>
  getReductionLoopIteratorKinds(Operation *op) const override {
    LinalgOp linalgOp = cast<LinalgOp>(op);
    SmallVector<ReductionKind> kinds;
    for (utils::IteratorType type : linalgOp.getIteratorTypesArray())
      if (type == utils::IteratorType::reduction)
        kinds.push_back(getReductionKindOfLinalgOp(linalgOp));
    return kinds;
  }

  SmallVector<AffineMap> getIndexingMaps(Operation *op) const override {
    LinalgOp linalgOp = cast<LinalgOp>(op);
    SmallVector<AffineMap> maps = linalgOp.getIndexingMapsArray();
    for (OpOperand &init : linalgOp.getDpsInitsMutable())
      maps.push_back(linalgOp.getMatchingIndexingMap(&init));
    return maps;
  }

  FailureOr<ShardingOption>
  getShardingOption(Operation *op, ArrayRef<Sharding> operandShardings,
                    ArrayRef<Sharding> resultShardings) const override {
    return shard::detail::defaultGetShardingOption(op, operandShardings,
                                                   resultShardings);
  }

  FailureOr<SmallVector<Sharding>>
  getShardingAnnotations(Operation *op,
                         const ShardingOption &option) const override {
    return shard::detail::defaultGetShardingAnnotations(op, option);
  }

  LogicalResult
  addShardingAnnotations(Operation *op, OpBuilder &b,
                         const ShardingOption &option) const override {
    return shard::detail::defaultAddShardingAnnotations(op, b, option);
  }

  LogicalResult partition(Operation *op, ArrayRef<Value> partitionedOperands,
                          ArrayRef<Sharding> operandShardings,
                          ArrayRef<Sharding> resultShardings,
                          IRMapping &partitionMap,
                          SymbolTableCollection &symbolTable,
                          OpBuilder &builder) const override {
    LinalgOp linalgOp = cast<LinalgOp>(op);
    SmallVector<AffineMap> maps = getIndexingMaps(op);
    for (AffineMap map : maps)
      if (!map.isProjectedPermutation())
        return op->emitOpError(
            "supports indexing maps that are only projected permutation.");
    SmallVector<utils::IteratorType> iterators =
        linalgOp.getIteratorTypesArray();
    ShardingArray assignment = shard::getGridAxisAssignmentForLoopIterators(
        operandShardings, resultShardings, iterators, maps);
    // A piece's body would see its local loop indices, not the whole ones.
    if (linalgOp.hasIndexSemantics() &&
        std::any_of(
            assignment.begin(), assignment.end(),
            [](const SmallVector<GridAxis> &axes) { return !axes.empty(); }))
      return op->emitOpError("reads its loop indices with linalg.index, so "
                             "its loops cannot be split over grid axes");
    if (shard::isAtLeastOneReductionIteratorSharded(iterators, assignment)) {
      ImplicitLocOpBuilder implicit(op->getLoc(), builder);
      LogicalResult result = partitionLinalgOpWithShardedReduction(
          linalgOp, partitionedOperands, operandShardings, resultShardings,
          iterators, assignment, partitionMap, symbolTable, implicit);
      builder.restoreInsertionPoint(implicit.saveInsertionPoint());
      return result;
    }
    shard::partitionTriviallyShardableOperation(
        *op, partitionedOperands, operandShardings, resultShardings,
        partitionMap, symbolTable, builder);
    return success();
  }
};

template <typename OpTy> void registerOne(NorvContext *ctx) {
  OpTy::template attachInterface<StructuredOpShardingInterface<OpTy>>(*ctx);
}

template <typename... OpTys> void registerAll(NorvContext *ctx) {
  (registerOne<OpTys>(ctx), ...);
}

void attachShardingModels(NorvContext *ctx, LinalgDialect *) {
  // The partitioned forms use affine, arith, scf and tensor ops.
  DialectRegistry local;
  local.insert<affine::AffineDialect, arith::ArithDialect, scf::SCFDialect,
               tensor::TensorDialect>();
  ctx->appendDialectRegistry(local);
  for (StringRef name : local.getDialectNames())
    ctx->getOrLoadDialect(name);
  registerOne<GenericOp>(ctx);
  registerAll<NORV_LINALG_STRUCTURED_OPS>(ctx);
}

} // namespace

void norv::linalg::registerShardingInterfaceExternalModels(
    DialectRegistry &registry) {
  registry.addExtension(&attachShardingModels);
}
