//===- ElementwiseOpFusion.cpp - Fusion of elementwise generic ops --------===//
//
// Producer-consumer fusion of elementwise `linalg.generic` ops on tensors:
// the fusability test, the producer results the fused op keeps, the fusion
// itself, and the patterns that fuse, fold fills and scalar constants into
// generic ops and drop init dependencies.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/Fusion.h>
#include <linalg-transforms/Transforms/Fusion.h>

#include <norv/Dialect/Affine/AffineOps.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/LoopIndexOps.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/SparseTensor/SparseTensor.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Tensor/Utils.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/IRMapping.h>
#include <norv/IR/Matchers.h>
#include <norv/Rewrite/RewritePattern.h>

#include <wexo/BitVector.h>

using namespace norv;
using namespace norv::linalg;

//===----------------------------------------------------------------------===//
// Maps between the producer, consumer and fused iteration spaces
//===----------------------------------------------------------------------===//

namespace {
/// The map from the fused op's loops to the indices of `producerOperand`:
/// the operand's producer map, through the inverse of the producer result
/// map back to tensor indices, through the consumer's map of the fused
/// operand.
AffineMap getFusedCoordinateMap(GenericOp producer, OpOperand *producerOperand,
                                AffineMap producerResultMap,
                                AffineMap consumerIndexMap) {
  AffineMap operandMap = producer.getMatchingIndexingMap(producerOperand);
  AffineMap tensorToOperand =
      operandMap.compose(inversePermutation(producerResultMap));
  return tensorToOperand.compose(consumerIndexMap);
}

/// True when `operand` appears in `ignored` (by identity).
bool isIgnored(ArrayRef<OpOperand *> ignored, OpOperand *operand) {
  for (OpOperand *candidate : ignored)
    if (candidate == operand)
      return true;
  return false;
}

/// True when the maps of the operands of `producer` and `consumer` not in
/// `ignored` still determine the loop bounds.
bool canDropOperandsOfPair(GenericOp producer, GenericOp consumer,
                           ArrayRef<OpOperand *> ignored) {
  SmallVector<AffineMap> maps;
  for (GenericOp op : {producer, consumer}) {
    SmallVector<AffineMap> opMaps = op.getIndexingMapsArray();
    for (OpOperand &operand : op->getOpOperands())
      if (!isIgnored(ignored, &operand))
        maps.push_back(opMaps[operand.getOperandNumber()]);
  }
  if (maps.empty())
    return producer.getNumLoops() == 0 && consumer.getNumLoops() == 0;
  return static_cast<bool>(inversePermutation(concatAffineMaps(maps)));
}

/// Sets the bit of every loop that a plain dimension result of `map` names.
void markCoveredLoops(AffineMap map, wexo::BitVector &covered) {
  for (AffineExpr expr : map.getResults())
    if (auto dim = dyn_cast<AffineDimExpr>(expr))
      covered.set(dim.getPosition());
}
} // namespace

//===----------------------------------------------------------------------===//
// Fusability test and preserved results
//===----------------------------------------------------------------------===//

bool norv::linalg::areElementwiseOpsFusable(OpOperand *fusedOperand) {
  if (!fusedOperand)
    return false;
  auto producer = fusedOperand->get().getDefiningOp<GenericOp>();
  auto consumer = dyn_cast<GenericOp>(fusedOperand->getOwner());
  if (!producer || !consumer)
    return false;
  if (!producer.hasPureTensorSemantics())
    return false;
  if (!isa<RankedTensorType>(fusedOperand->get().getType()))
    return false;
  if (producer.getNumParallelLoops() != producer.getNumLoops())
    return false;
  if (!consumer.isDpsInput(fusedOperand))
    return false;

  AffineMap consumerIndexMap = consumer.getMatchingIndexingMap(fusedOperand);
  if (consumerIndexMap.getNumResults() != producer.getNumLoops())
    return false;
  AffineMap producerResultMap = producer.getIndexingMapMatchingResult(
      cast<OpResult>(fusedOperand->get()));
  if (!producerResultMap.isPermutation())
    return false;

  if (consumer.getNumReductionLoops() == 0)
    return true;

  // A reducing consumer keeps its loop bounds only if every loop is still
  // indexed by some operand of the fused op.
  wexo::BitVector covered(consumer.getNumLoops(), false);
  SmallVector<AffineMap> consumerMaps = consumer.getIndexingMapsArray();
  for (OpOperand &operand : consumer->getOpOperands()) {
    if (operand.get() == fusedOperand->get())
      continue;
    markCoveredLoops(consumerMaps[operand.getOperandNumber()], covered);
  }
  for (OpOperand *input : producer.getDpsInputOperands())
    markCoveredLoops(getFusedCoordinateMap(producer, input, producerResultMap,
                                           consumerIndexMap),
                     covered);
  return covered.all();
}

SmallDenseSet<int> norv::linalg::getPreservedProducerResults(
    GenericOp producer, GenericOp consumer, OpOperand *fusedOperand) {
  SmallDenseSet<int> preserved;
  SmallVector<OpOperand *> ignored = {fusedOperand};
  MutableArrayRef<OpOperand> producerInits = producer.getDpsInitsMutable();
  for (auto [index, result] : wexo::enumerate(producer->getResults())) {
    OpOperand *init = &producerInits[index];
    ignored.push_back(init);
    bool keep = producer.payloadUsesValueFromOperand(init) ||
                !canDropOperandsOfPair(producer, consumer, ignored);
    if (!keep)
      for (OpOperand &use : result.getUses())
        if (use.getOwner() != consumer.getOperation()) {
          keep = true;
          break;
        }
    if (keep) {
      preserved.insert(static_cast<int>(index));
      ignored.pop_back();
    }
  }
  return preserved;
}

//===----------------------------------------------------------------------===//
// Fusion
//===----------------------------------------------------------------------===//

namespace {
/// The producer result indices of `preserved`, ascending.
SmallVector<int> sortedIndices(const SmallDenseSet<int> &preserved,
                               unsigned numResults) {
  SmallVector<int> sorted;
  for (unsigned i = 0; i < numResults; ++i)
    if (preserved.contains(static_cast<int>(i)))
      sorted.push_back(static_cast<int>(i));
  return sorted;
}

/// Creates, at the builder's insertion point, one index op per fused loop
/// and, for each index op of the producer body in order, the affine.apply
/// that turns the fused indices into that producer loop; maps each old index
/// op to its affine.apply. Does nothing when the producer reads no index.
void remapProducerIndices(RewriterBase &rewriter, Block *producerBody,
                          GenericOp producer, GenericOp consumer,
                          AffineMap consumerToProducerLoopsMap,
                          IRMapping &mapper, SmallVectorImpl<IndexOp> &old) {
  collectLoopIndexOps(*producerBody, old);
  if (old.empty())
    return;
  SmallVector<Value> fusedIndices;
  for (unsigned dim = 0, e = consumer.getNumLoops(); dim < e; ++dim)
    fusedIndices.push_back(
        rewriter.create<IndexOp>(producer.getLoc(), dim)->getResult(0));
  for (IndexOp indexOp : old) {
    AffineMap subMap = consumerToProducerLoopsMap.getSubMap(
        {static_cast<unsigned>(indexOp.getDim())});
    Value applied = rewriter
                        .create<affine::AffineApplyOp>(producer.getLoc(),
                                                       subMap, fusedIndices)
                        ->getResult(0);
    mapper.map(indexOp->getResult(0), applied);
  }
}

/// Where the fused op's body comes from.
struct FusionParts {
  GenericOp producer, consumer;
  OpOperand *fusedOperand;
  ArrayRef<int> preservedResults;
  AffineMap consumerToProducerLoopsMap;
};

/// Clones the consumer's body (but its terminator) to the end of the
/// builder's block with `mapper` (whose entry for the fused block argument
/// is set here) and ends the block with the joint yield of the preserved
/// producer values and the consumer's values.
void appendConsumerBody(RewriterBase &rewriter, GenericOp fusedOp,
                        const FusionParts &parts, ArrayRef<Value> producerYield,
                        IRMapping &mapper) {
  GenericOp consumer = parts.consumer;
  Block *consumerBlock = consumer.getBlock();
  unsigned resultNumber =
      cast<OpResult>(parts.fusedOperand->get()).getResultNumber();
  mapper.map(consumerBlock->getArgument(parts.fusedOperand->getOperandNumber()),
             producerYield[resultNumber]);
  for (Operation &op : consumerBlock->without_terminator())
    rewriter.clone(op, mapper);
  SmallVector<Value> yielded;
  for (int index : parts.preservedResults)
    yielded.push_back(producerYield[index]);
  for (Value value : consumerBlock->getTerminator()->getOperands())
    yielded.push_back(mapper.lookupOrDefault(value));
  rewriter.create<YieldOp>(fusedOp.getLoc(), yielded);
}

/// Fills the fused op's new block: index remapping, block arguments in
/// operand order, clones of the producer's and the consumer's bodies and
/// the joint yield. The producer and the consumer are left as they are.
void cloneFusedBody(RewriterBase &rewriter, GenericOp fusedOp,
                    const FusionParts &parts) {
  OpBuilder::InsertionGuard guard(rewriter);
  GenericOp producer = parts.producer, consumer = parts.consumer;
  Block *producerBlock = producer.getBlock();
  Block *consumerBlock = consumer.getBlock();
  Block *fusedBlock =
      rewriter.createBlock(&fusedOp->getRegion(0), fusedOp->getRegion(0).end());
  IRMapping mapper;
  SmallVector<IndexOp> oldIndexOps;
  remapProducerIndices(rewriter, producerBlock, producer, consumer,
                       parts.consumerToProducerLoopsMap, mapper, oldIndexOps);

  auto addArgumentFor = [&](BlockArgument old) {
    mapper.map(old, fusedBlock->addArgument(old.getType(), old.getLoc()));
  };
  unsigned fusedPosition = parts.fusedOperand->getOperandNumber();
  unsigned numConsumerInputs = consumer.getNumDpsInputs();
  unsigned numProducerInputs = producer.getNumDpsInputs();
  for (unsigned i = 0; i < fusedPosition; ++i)
    addArgumentFor(consumerBlock->getArgument(i));
  for (unsigned i = 0; i < numProducerInputs; ++i)
    addArgumentFor(producerBlock->getArgument(i));
  for (unsigned i = fusedPosition + 1; i < numConsumerInputs; ++i)
    addArgumentFor(consumerBlock->getArgument(i));
  for (int index : parts.preservedResults)
    addArgumentFor(producerBlock->getArgument(numProducerInputs + index));
  for (unsigned i = numConsumerInputs, e = consumerBlock->getNumArguments();
       i < e; ++i)
    addArgumentFor(consumerBlock->getArgument(i));

  // Index ops nested in payload ops (an scf.if, say) are copied with them;
  // their copies give way to the remapped indices afterwards.
  SmallVector<std::pair<IndexOp, Value>> nestedIndexOps;
  for (IndexOp indexOp : oldIndexOps)
    if (indexOp->getBlock() != producerBlock)
      nestedIndexOps.push_back(
          {indexOp, mapper.lookupOrNull(indexOp->getResult(0))});
  for (Operation &op : producerBlock->without_terminator())
    if (!isa<IndexOp>(&op))
      rewriter.clone(op, mapper);
  for (auto [indexOp, remapped] : nestedIndexOps) {
    Value copy = mapper.lookupOrNull(indexOp->getResult(0));
    rewriter.replaceAllUsesWith(copy, remapped);
    rewriter.eraseOp(copy.getDefiningOp());
  }

  SmallVector<Value> producerYield;
  for (Value value : producerBlock->getTerminator()->getOperands())
    producerYield.push_back(mapper.lookupOrDefault(value));
  appendConsumerBody(rewriter, fusedOp, parts, producerYield, mapper);
}

/// Builds the same body as `cloneFusedBody` by moving the producer's block
/// into the fused op instead of copying it, which keeps fusing a long chain
/// linear. Leaves the producer with an empty region: only for a producer
/// whose one use is the fused operand, erased right after.
void moveProducerBodyIntoFusedOp(RewriterBase &rewriter, GenericOp fusedOp,
                                 const FusionParts &parts) {
  OpBuilder::InsertionGuard guard(rewriter);
  GenericOp producer = parts.producer, consumer = parts.consumer;
  Block *consumerBlock = consumer.getBlock();
  Region &fusedRegion = fusedOp->getRegion(0);
  rewriter.inlineRegionBefore(producer->getRegion(0), fusedRegion,
                              fusedRegion.end());
  Block *block = &fusedRegion.front();

  // When the fused loops are the producer's loops in the same order, the
  // producer's index ops stay valid where they are; otherwise they move to
  // the front as fresh index ops and affine.applys, in the order a cloned
  // body has them. Skipping the search keeps fusing a long chain linear.
  IRMapping mapper;
  SmallVector<IndexOp> oldIndexOps;
  rewriter.setInsertionPointToStart(block);
  if (!parts.consumerToProducerLoopsMap.isIdentity())
    remapProducerIndices(rewriter, block, producer, consumer,
                         parts.consumerToProducerLoopsMap, mapper, oldIndexOps);
  for (IndexOp indexOp : oldIndexOps) {
    rewriter.replaceAllUsesWith(indexOp->getResult(0),
                                mapper.lookupOrNull(indexOp->getResult(0)));
    rewriter.eraseOp(indexOp);
  }

  // Arguments: drop the inits of dropped results (the body does not read
  // them), then add the consumer's arguments around the producer's.
  unsigned numProducerInputs = producer.getNumDpsInputs();
  unsigned numProducerInits = producer.getNumDpsInits();
  SmallVector<bool> keepInit(numProducerInits, false);
  for (int index : parts.preservedResults)
    keepInit[index] = true;
  for (unsigned i = numProducerInits; i-- > 0;)
    if (!keepInit[i])
      block->eraseArgument(numProducerInputs + i);
  unsigned fusedPosition = parts.fusedOperand->getOperandNumber();
  unsigned numConsumerInputs = consumer.getNumDpsInputs();
  for (unsigned i = 0; i < fusedPosition; ++i) {
    BlockArgument old = consumerBlock->getArgument(i);
    mapper.map(old, block->insertArgument(i, old.getType(), old.getLoc()));
  }
  unsigned position = fusedPosition + numProducerInputs;
  for (unsigned i = fusedPosition + 1; i < numConsumerInputs; ++i) {
    BlockArgument old = consumerBlock->getArgument(i);
    mapper.map(old,
               block->insertArgument(position++, old.getType(), old.getLoc()));
  }
  for (unsigned i = numConsumerInputs, e = consumerBlock->getNumArguments();
       i < e; ++i) {
    BlockArgument old = consumerBlock->getArgument(i);
    mapper.map(old, block->addArgument(old.getType(), old.getLoc()));
  }

  Operation *producerTerminator = block->getTerminator();
  SmallVector<Value> producerYield(producerTerminator->getOperands());
  rewriter.eraseOp(producerTerminator);
  rewriter.setInsertionPointToEnd(block);
  appendConsumerBody(rewriter, fusedOp, parts, producerYield, mapper);
}

/// The fusion; with `reuseProducerBody` the producer's block is moved into
/// the fused op (see `moveProducerBodyIntoFusedOp`).
FailureOr<ElementwiseFusionResult>
fuseElementwiseOpsImpl(RewriterBase &rewriter, OpOperand *fusedOperand,
                       bool reuseProducerBody) {
  auto producerResult = cast<OpResult>(fusedOperand->get());
  auto producer = cast<GenericOp>(producerResult.getOwner());
  auto consumer = cast<GenericOp>(fusedOperand->getOwner());

  SmallDenseSet<int> preservedSet =
      getPreservedProducerResults(producer, consumer, fusedOperand);
  SmallVector<int> preserved =
      sortedIndices(preservedSet, producer->getNumResults());

  AffineMap consumerIndexMap = consumer.getMatchingIndexingMap(fusedOperand);
  AffineMap producerResultMap =
      producer.getIndexingMapMatchingResult(producerResult);

  // Operands, maps and result types of the fused op, in operand order.
  SmallVector<Value> fusedInputs, fusedInits;
  SmallVector<AffineMap> fusedMaps;
  SmallVector<Type> fusedResultTypes;
  SmallVector<OpOperand *> consumerInputs = consumer.getDpsInputOperands();
  auto fusedOperandIt =
      std::find(consumerInputs.begin(), consumerInputs.end(), fusedOperand);
  for (auto it = consumerInputs.begin(); it != fusedOperandIt; ++it) {
    fusedInputs.push_back((*it)->get());
    fusedMaps.push_back(consumer.getMatchingIndexingMap(*it));
  }
  for (OpOperand *input : producer.getDpsInputOperands()) {
    fusedInputs.push_back(input->get());
    fusedMaps.push_back(getFusedCoordinateMap(
        producer, input, producerResultMap, consumerIndexMap));
  }
  for (auto it = std::next(fusedOperandIt); it != consumerInputs.end(); ++it) {
    fusedInputs.push_back((*it)->get());
    fusedMaps.push_back(consumer.getMatchingIndexingMap(*it));
  }
  MutableArrayRef<OpOperand> producerInits = producer.getDpsInitsMutable();
  for (int index : preserved) {
    OpOperand *init = &producerInits[index];
    fusedInits.push_back(init->get());
    fusedMaps.push_back(getFusedCoordinateMap(producer, init, producerResultMap,
                                              consumerIndexMap));
    fusedResultTypes.push_back(init->get().getType());
  }
  for (OpOperand &init : consumer.getDpsInitsMutable()) {
    fusedInits.push_back(init.get());
    fusedMaps.push_back(consumer.getMatchingIndexingMap(&init));
    if (!isa<MemRefType>(init.get().getType()))
      fusedResultTypes.push_back(init.get().getType());
  }

  auto fusedOp = GenericOp::create(
      rewriter, consumer.getLoc(), TypeRange(fusedResultTypes),
      ValueRange(fusedInputs), ValueRange(fusedInits),
      rewriter.getAffineMapArrayAttr(fusedMaps), consumer.getIteratorTypes(),
      /*doc=*/StringAttr(), /*libraryCall=*/StringAttr());

  if (!inversePermutation(concatAffineMaps(fusedMaps))) {
    Location loc = fusedOp.getLoc();
    rewriter.eraseOp(fusedOp);
    return rewriter.notifyMatchFailure(
        loc, "fused op failed loop bound computation check");
  }

  AffineMap consumerToProducerLoopsMap =
      inversePermutation(producerResultMap).compose(consumerIndexMap);
  FusionParts parts{producer, consumer, fusedOperand, preserved,
                    consumerToProducerLoopsMap};
  if (reuseProducerBody)
    moveProducerBodyIntoFusedOp(rewriter, fusedOp, parts);
  else
    cloneFusedBody(rewriter, fusedOp, parts);

  ElementwiseFusionResult result;
  result.fusedOp = fusedOp.getOperation();
  unsigned next = 0;
  for (int index : preserved)
    result.replacements[producer->getResult(index)] =
        fusedOp->getResult(next++);
  for (Value consumerResult : consumer->getResults())
    result.replacements[consumerResult] = fusedOp->getResult(next++);
  return result;
}
} // namespace

FailureOr<ElementwiseFusionResult>
norv::linalg::fuseElementwiseOps(RewriterBase &rewriter,
                                 OpOperand *fusedOperand) {
  return fuseElementwiseOpsImpl(rewriter, fusedOperand,
                                /*reuseProducerBody=*/false);
}

//===----------------------------------------------------------------------===//
// Patterns
//===----------------------------------------------------------------------===//

namespace {
/// Fuses a producer generic into the consumer through the first input whose
/// producer passes the fusability test and the control function.
struct FuseElementwiseOps : public OpRewritePattern<GenericOp> {
  FuseElementwiseOps(NorvContext *context, OperandControlFn controlFn)
      : OpRewritePattern<GenericOp>(context), controlFn(std::move(controlFn)) {}

  LogicalResult matchAndRewrite(GenericOp consumer,
                                PatternRewriter &rewriter) const override {
    for (OpOperand &operand : consumer->getOpOperands()) {
      if (!areElementwiseOpsFusable(&operand) || !controlFn(&operand))
        continue;
      Operation *producer = operand.get().getDefiningOp();
      // A producer whose one use is this operand dies with the consumer: its
      // body moves into the fused op instead of being copied, and it is
      // erased here rather than left for the driver.
      bool producerDies = producer->getNumUses() == 1;
      FailureOr<ElementwiseFusionResult> fused =
          fuseElementwiseOpsImpl(rewriter, &operand, producerDies);
      if (failed(fused))
        return rewriter.notifyMatchFailure(consumer, "fusion failed");

      // Uses of producer results stay on the producer; everything else
      // moves to the fused op. Entries are visited in a fixed order.
      SmallVector<Value> oldValues;
      for (Value result : producer->getResults())
        if (fused->replacements.count(result))
          oldValues.push_back(result);
      for (Value result : consumer->getResults())
        oldValues.push_back(result);
      for (Value oldValue : oldValues) {
        Value newValue = fused->replacements.lookup(oldValue);
        rewriter.replaceUsesWithIf(oldValue, newValue, [&](OpOperand &use) {
          return use.get().getDefiningOp() != producer;
        });
      }
      rewriter.eraseOp(consumer);
      if (producerDies)
        rewriter.eraseOp(producer);
      return success();
    }
    return failure();
  }

private:
  OperandControlFn controlFn;
};

/// Makes the body read the scalar of a `linalg.fill` input instead of the
/// input's elements.
struct FoldFillWithGenericOp : public OpRewritePattern<GenericOp> {
  using OpRewritePattern<GenericOp>::OpRewritePattern;

  LogicalResult matchAndRewrite(GenericOp genericOp,
                                PatternRewriter &rewriter) const override {
    if (!genericOp.hasPureTensorSemantics())
      return failure();
    bool changed = false;
    for (OpOperand *input : genericOp.getDpsInputOperands()) {
      BlockArgument arg = genericOp.getMatchingBlockArgument(input);
      if (arg.use_empty())
        continue;
      auto fill = input->get().getDefiningOp<FillOp>();
      if (!fill)
        continue;
      Type elementType =
          cast<RankedTensorType>(fill->getResult(0).getType()).getElementType();
      // The value converts as the fill's own body converts it.
      Value scalar = convertScalarAsStructuredOp(
          rewriter, fill.getLoc(), fill->getOperand(0), elementType,
          /*isUnsignedCast=*/false);
      rewriter.replaceAllUsesWith(arg, scalar);
      changed = true;
    }
    return success(changed);
  }
};

/// The scalar attribute of a constant that a generic input may be replaced
/// by: a splat of integers or floats, or an integer or float scalar.
TypedAttr getScalarConstant(Value value) {
  if (!value.getDefiningOp())
    return {};
  DenseElementsAttr dense;
  if (matchPattern(value, m_Constant(&dense)) && dense.isSplat() &&
      dense.getElementType().isIntOrFloat())
    return dense.getSplatValue<TypedAttr>();
  IntegerAttr integer;
  if (matchPattern(value, m_Constant(&integer)))
    return integer;
  FloatAttr floating;
  if (matchPattern(value, m_Constant(&floating)))
    return floating;
  return {};
}

/// Drops one input that is a scalar or splat constant and reads an
/// `arith.constant` in the body instead.
struct FoldScalarOrSplatConstant : public OpRewritePattern<GenericOp> {
  using OpRewritePattern<GenericOp>::OpRewritePattern;

  LogicalResult matchAndRewrite(GenericOp genericOp,
                                PatternRewriter &rewriter) const override {
    if (!genericOp.hasPureTensorSemantics())
      return failure();
    SmallVector<OpOperand *> inputs = genericOp.getDpsInputOperands();
    for (OpOperand *input : inputs) {
      TypedAttr scalar = getScalarConstant(input->get());
      if (!scalar)
        continue;

      SmallVector<AffineMap> maps;
      SmallVector<Value> newInputs;
      SmallVector<Location> locs = {genericOp.getLoc()};
      for (OpOperand *other : inputs) {
        if (other == input)
          continue;
        maps.push_back(genericOp.getMatchingIndexingMap(other));
        newInputs.push_back(other->get());
        locs.push_back(other->get().getLoc());
      }
      for (OpOperand &init : genericOp.getDpsInitsMutable())
        maps.push_back(genericOp.getMatchingIndexingMap(&init));
      if (!inversePermutation(concatAffineMaps(maps)))
        return rewriter.notifyMatchFailure(
            genericOp, "fused op loop bound computation failed");

      Value constant = rewriter
                           .create<arith::ConstantOp>(
                               input->get().getDefiningOp()->getLoc(), scalar)
                           ->getResult(0);
      auto fusedOp = GenericOp::create(
          rewriter, rewriter.getFusedLoc(locs),
          TypeRange(genericOp->getResultTypes()), ValueRange(newInputs),
          ValueRange(genericOp.getDpsInits()),
          rewriter.getAffineMapArrayAttr(maps), genericOp.getIteratorTypes(),
          /*doc=*/StringAttr(), /*libraryCall=*/StringAttr());

      IRMapping mapping;
      mapping.map(genericOp.getMatchingBlockArgument(input), constant);
      Region &region = genericOp->getRegion(0);
      Region &fusedRegion = fusedOp->getRegion(0);
      rewriter.cloneRegionBefore(region, fusedRegion, fusedRegion.begin(),
                                 mapping);
      rewriter.replaceOp(genericOp, fusedOp->getResults());
      return success();
    }
    return failure();
  }
};

/// Replaces each init whose value the body never reads by a fresh empty
/// tensor, so the op no longer depends on the init's producer.
struct RemoveOutsDependency : public OpRewritePattern<GenericOp> {
  using OpRewritePattern<GenericOp>::OpRewritePattern;

  LogicalResult matchAndRewrite(GenericOp op,
                                PatternRewriter &rewriter) const override {
    rewriter.startOpModification(op);
    bool changed = false;
    for (OpOperand &init : op.getDpsInitsMutable()) {
      if (!op.getMatchingBlockArgument(&init).use_empty())
        continue;
      auto type = dyn_cast<RankedTensorType>(init.get().getType());
      if (!type)
        continue;
      if (sparse_tensor::getSparseTensorEncoding(type))
        continue;
      if (init.get().getDefiningOp<tensor::EmptyOp>())
        continue;
      SmallVector<OpFoldResult> sizes =
          tensor::getMixedSizes(rewriter, op.getLoc(), init.get());
      Value empty = rewriter
                        .create<tensor::EmptyOp>(op.getLoc(), sizes,
                                                 type.getElementType())
                        ->getResult(0);
      op->setOperand(init.getOperandNumber(), empty);
      changed = true;
    }
    if (!changed) {
      rewriter.cancelOpModification(op);
      return failure();
    }
    rewriter.finalizeOpModification(op);
    return success();
  }
};
} // namespace

void norv::linalg::populateElementwiseOpsFusionPatterns(
    RewritePatternSet &patterns, const OperandControlFn &controlFn) {
  NorvContext *context = patterns.getContext();
  patterns.add<FuseElementwiseOps>(context, controlFn);
  patterns.add<FoldFillWithGenericOp, FoldScalarOrSplatConstant,
               RemoveOutsDependency>(context);
  populateEraseUnusedOperandsAndResultsPatterns(patterns);
}
