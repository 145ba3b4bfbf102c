//===- LinalgInterfaces.h - Interfaces of the structured ops ----*- C++ -*-===//
//
// `IndexingMapOpInterface`: an op whose operands are indexed by affine maps
// from one iteration space (one map per operand, in operand order).
//
// `linalg::LinalgOp`: the interface of every structured op. A structured op
// has inputs then inits (destination style), one indexing map per operand,
// one iterator type per loop and one region with one block whose arguments
// are the elements of the operands (one per operand, in operand order; a
// scalar operand keeps its type) and which ends in `linalg.yield`. An op
// implements it by listing `LinalgOp::Trait` and defining
// `ArrayAttr getIndexingMaps()`, `SmallVector<utils::IteratorType>
// getIteratorTypesArray()` and optionally `bool hasUserDefinedMaps()`;
// everything else is derived here.
//
// `linalg::ContractionOpInterface` and `linalg::ConvolutionOpInterface`
// mark the named contraction ops and the named convolutions and poolings
// (attached when the dialect is loaded).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgEnums.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Block.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/OpFoldResult.h>
#include <norv/IR/OpInterface.h>
#include <norv/IR/Region.h>
#include <norv/Interfaces/DestinationStyleOpInterface.h>
#include <norv/Support/Wexo.h>

#include <optional>
#include <utility>

namespace norv {

class OpBuilder;

//===----------------------------------------------------------------------===//
// IndexingMapOpInterface
//===----------------------------------------------------------------------===//

class IndexingMapOpInterface;
namespace detail {
struct IndexingMapOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<IndexingMapOpInterface> {
  virtual SmallVector<AffineMap> getIndexingMapsArray(Operation *op) const = 0;
};
} // namespace detail

class IndexingMapOpInterface
    : public OpInterface<IndexingMapOpInterface,
                         detail::IndexingMapOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  template <typename ConcreteOp> struct Model : Concept {
    SmallVector<AffineMap> getIndexingMapsArray(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getIndexingMapsArray();
    }
  };

  /// One map per operand, in operand order.
  SmallVector<AffineMap> getIndexingMapsArray() {
    return getImpl()->getIndexingMapsArray(getOperation());
  }
  /// The map of `operand` (an operand of this op).
  AffineMap getMatchingIndexingMap(OpOperand *operand);
  /// The static shape of `operand` (empty for a scalar).
  SmallVector<int64_t> getStaticOperandShape(OpOperand *operand);
  /// The static extent of every loop: the size of the first operand
  /// dimension indexed by exactly that loop, ShapedType::kDynamic when that
  /// size is dynamic or no such dimension exists.
  SmallVector<int64_t> getStaticLoopRanges();
};

namespace linalg {

//===----------------------------------------------------------------------===//
// LinalgOp
//===----------------------------------------------------------------------===//

class LinalgOp;
namespace detail {
struct LinalgOpConcept : norv::detail::OpInterfaceConceptBase<LinalgOp> {
  virtual ArrayAttr getIndexingMaps(Operation *op) const = 0;
  virtual SmallVector<utils::IteratorType>
  getIteratorTypesArray(Operation *op) const = 0;
  virtual bool hasUserDefinedMaps(Operation *) const { return false; }
};
} // namespace detail

class LinalgOp : public OpInterface<LinalgOp, detail::LinalgOpConcept> {
public:
  using OpInterface::OpInterface;

  template <typename ConcreteOp> struct Model : Concept {
    ArrayAttr getIndexingMaps(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getIndexingMaps();
    }
    SmallVector<utils::IteratorType>
    getIteratorTypesArray(Operation *op) const final {
      return wexo::cast<ConcreteOp>(op).getIteratorTypesArray();
    }
    bool hasUserDefinedMaps(Operation *op) const final {
      if constexpr (requires(ConcreteOp c) { c.hasUserDefinedMaps(); })
        return wexo::cast<ConcreteOp>(op).hasUserDefinedMaps();
      return false;
    }
  };

  //===--------------------------------------------------------------------===//
  // Operands (destination style)
  //===--------------------------------------------------------------------===//

  DestinationStyleOpInterface getDpsInterface() {
    return DestinationStyleOpInterface(getOperation());
  }
  int64_t getNumDpsInputs() { return getDpsInterface().getNumDpsInputs(); }
  int64_t getNumDpsInits() { return getDpsInterface().getNumDpsInits(); }
  SmallVector<Value> getDpsInputs() { return getDpsInterface().getDpsInputs(); }
  SmallVector<OpOperand *> getDpsInputOperands() {
    return getDpsInterface().getDpsInputOperands();
  }
  OpOperand *getDpsInputOperand(int64_t i) {
    return getDpsInterface().getDpsInputOperand(i);
  }
  SmallVector<Value> getDpsInits() { return getDpsInterface().getDpsInits(); }
  MutableArrayRef<OpOperand> getDpsInitsMutable() {
    return getImpl() ? getDpsInterface().getDpsInitsMutable()
                     : MutableArrayRef<OpOperand>();
  }
  /// Same as `getDpsInitsMutable`.
  MutableArrayRef<OpOperand> getOutputsMutable() {
    return getDpsInitsMutable();
  }
  OpOperand *getDpsInitOperand(int64_t i) {
    return getDpsInterface().getDpsInitOperand(i);
  }
  Value getDpsInit(int64_t i) { return getDpsInterface().getDpsInit(i); }
  bool isDpsInput(OpOperand *operand) {
    return getDpsInterface().isDpsInput(operand);
  }
  bool isDpsInit(OpOperand *operand) {
    return getDpsInterface().isDpsInit(operand);
  }
  /// True when `operand` is not shaped (a scalar).
  bool isScalar(OpOperand *operand) {
    return getDpsInterface().isScalar(operand);
  }
  OpResult getTiedOpResult(OpOperand *operand) {
    return getDpsInterface().getTiedOpResult(operand);
  }
  OpOperand *getTiedOpOperand(OpResult result) {
    return getDpsInterface().getTiedOpOperand(result);
  }
  /// No memref operand (ranked or unranked) and at least one tensor.
  bool hasPureTensorSemantics() {
    return getDpsInterface().hasPureTensorSemantics();
  }
  /// No tensor operand and at least one memref.
  bool hasPureBufferSemantics() {
    return getDpsInterface().hasPureBufferSemantics();
  }
  /// Exactly one input and one init.
  bool isSingleInputOutput() {
    return getNumDpsInputs() == 1 && getNumDpsInits() == 1;
  }

  //===--------------------------------------------------------------------===//
  // Indexing maps and loops
  //===--------------------------------------------------------------------===//

  /// The maps as an ArrayAttr of AffineMapAttr, one per operand.
  ArrayAttr getIndexingMaps() { return getImpl()->getIndexingMaps(*this); }
  /// The maps, one per operand, in operand order.
  SmallVector<AffineMap> getIndexingMapsArray();
  /// The map of `operand`.
  AffineMap getMatchingIndexingMap(OpOperand *operand);
  /// The map of the init tied to `result`.
  AffineMap getIndexingMapMatchingResult(OpResult result);
  /// True when the op's maps were given by the user ("indexing_maps") rather
  /// than derived from the op's definition.
  bool hasUserDefinedMaps() { return getImpl()->hasUserDefinedMaps(*this); }

  SmallVector<utils::IteratorType> getIteratorTypesArray() {
    return getImpl()->getIteratorTypesArray(*this);
  }
  unsigned getNumLoops();
  unsigned getNumParallelLoops();
  unsigned getNumReductionLoops();
  /// The positions of the parallel (reduction) loops, in increasing order.
  void getParallelDims(SmallVectorImpl<unsigned> &dims);
  void getReductionDims(SmallVectorImpl<unsigned> &dims);

  /// The concatenation of all maps (loops to all operand dims).
  AffineMap getLoopsToShapesMap();
  /// The inverse of `getLoopsToShapesMap`: for each loop, the first operand
  /// dim that is exactly that loop. Null when some loop has no such dim.
  AffineMap getShapesToLoopsMap();

  //===--------------------------------------------------------------------===//
  // Shapes
  //===--------------------------------------------------------------------===//

  /// The shape of `operand` (empty for a scalar).
  ArrayRef<int64_t> getShape(OpOperand *operand);
  /// The rank of `operand` (0 for a scalar).
  int64_t getRank(OpOperand *operand);
  /// All operand shapes, concatenated in operand order.
  SmallVector<int64_t> getStaticShape();
  /// The static extent of each loop (ShapedType::kDynamic when unknown).
  SmallVector<int64_t> getStaticLoopRanges();
  /// True when some shaped operand has a dynamic dimension.
  bool hasDynamicShape();
  /// One OpFoldResult per operand dimension, all operands concatenated:
  /// static sizes as index attributes, dynamic ones as `tensor.dim` /
  /// `memref.dim` ops created at the builder's insertion point.
  SmallVector<OpFoldResult> createFlatListOfOperandDims(OpBuilder &b,
                                                        Location loc);
  /// One range per loop (offset 0, stride 1, size from the first operand
  /// dimension indexed by the loop), built at the insertion point. Loops
  /// without such a dimension get size 0 (the caller checks
  /// `getShapesToLoopsMap` first).
  SmallVector<Range> createLoopRanges(OpBuilder &b, Location loc);
  /// The first (operand value, dim) indexed exactly by loop `dimPos`.
  std::optional<std::pair<Value, unsigned>>
  mapIterationSpaceDimToOperandDim(unsigned dimPos);
  /// Every (operand value, dim) indexed exactly by loop `dimPos`.
  void mapIterationSpaceDimToAllOperandDims(
      unsigned dimPos, SmallVectorImpl<std::pair<Value, unsigned>> &result);

  //===--------------------------------------------------------------------===//
  // Body
  //===--------------------------------------------------------------------===//

  Block *getBlock() { return &getOperation()->getRegion(0).front(); }
  /// The block arguments of the inputs / of the inits.
  SmallVector<BlockArgument> getRegionInputArgs();
  SmallVector<BlockArgument> getRegionOutputArgs();
  /// The block argument of `operand` (same number as the operand).
  BlockArgument getMatchingBlockArgument(OpOperand *operand);
  /// The operand of block argument `arg`.
  OpOperand *getMatchingOpOperand(BlockArgument arg);
  /// The value yielded for the init `operand`.
  Value getMatchingYieldValue(OpOperand *operand);
  /// True when the body reads the element of `operand`.
  bool payloadUsesValueFromOperand(OpOperand *operand);
  /// True when the body has a top-level `linalg.index`.
  bool hasIndexSemantics();

  /// Checks the structural rules of a structured op (maps, iterator types,
  /// block arguments, yield, results); used by every op's verifier.
  static LogicalResult verifyStructuredOp(Operation *op);
  /// Checks that the static operand dims a loop indexes through a plain
  /// dimension of the maps all give it the same extent.
  static LogicalResult verifyLoopExtents(Operation *op);
};

//===----------------------------------------------------------------------===//
// ContractionOpInterface, ConvolutionOpInterface
//===----------------------------------------------------------------------===//

class ContractionOpInterface;
class ConvolutionOpInterface;
namespace detail {
struct ContractionOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<ContractionOpInterface> {};
struct ConvolutionOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<ConvolutionOpInterface> {};
} // namespace detail

/// Marks the named ops that compute out += lhs * rhs over projected
/// permutation maps with at least one reduction loop: the matmul, matvec,
/// vecmat, dot and mmt4d families (batch and transposed forms included)
/// and `linalg.contract`. The quantized matmuls are not among them.
class ContractionOpInterface
    : public OpInterface<ContractionOpInterface,
                         detail::ContractionOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;
  template <typename ConcreteOp> struct Model : Concept {};

  /// The two multiplied inputs.
  Value getLhs() { return getOperation()->getOperand(0); }
  Value getRhs() { return getOperation()->getOperand(1); }
};

/// Marks the named convolution and pooling ops: the ops whose input is read
/// through a sum of an output loop and a window loop.
class ConvolutionOpInterface
    : public OpInterface<ConvolutionOpInterface,
                         detail::ConvolutionOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;
  template <typename ConcreteOp> struct Model : Concept {};

  /// The input read through the window, and the filter (or the window
  /// operand of a pooling, which only gives its shape).
  Value getImage() { return getOperation()->getOperand(0); }
  Value getFilter() { return getOperation()->getOperand(1); }
};

namespace detail {
/// True when dropping `droppedOperands` from `op` leaves maps that still
/// determine every loop bound (with no maps left: only with zero loops).
bool canOpOperandsBeDroppedImpl(LinalgOp op,
                                ArrayRef<OpOperand *> droppedOperands);
} // namespace detail

} // namespace linalg
} // namespace norv
