//===- ConstantFold.cpp - Folding of structured ops on constants ----------===//
//
// Folds a structured op whose inputs are all dense constants and whose body
// only moves data into one `arith.constant` holding its result. A base
// pattern does the checks, the element addressing and the attribute
// building; a derived pattern says which maps it accepts and what scalar
// computation the body performs. The only derived pattern folds copies and
// transposes of one constant.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Patterns/Fusion.h>

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Matchers.h>
#include <norv/Rewrite/RewritePattern.h>

#include <wexo/APFloat.h>
#include <wexo/APInt.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

using namespace norv;
using namespace norv::linalg;

namespace {

/// Checks a structured op for folding, addresses its elements and builds
/// the folded constant; `DerivedT` supplies `matchIndexingMaps(LinalgOp)`
/// and `getRegionComputeFn(LinalgOp)`, called without virtual dispatch.
template <typename DerivedT>
class FoldConstantBase : public OpInterfaceRewritePattern<LinalgOp> {
public:
  /// One scalar element; exactly one field is set.
  struct APIntOrFloat {
    std::optional<wexo::APInt> apInt;
    std::optional<wexo::APFloat> apFloat;
  };
  /// The scalar inputs of one element computation: one integer per input
  /// for integer elements, one float per input for float elements.
  struct APIntOrFloatArray {
    SmallVector<wexo::APInt> apInts;
    SmallVector<wexo::APFloat> apFloats;
  };
  /// Computes one output element; empty when the body is not supported.
  using ElementComputeFn =
      std::function<APIntOrFloat(const APIntOrFloatArray &)>;

  FoldConstantBase(NorvContext *context, const OperandControlFn &controlFn,
                   PatternBenefit benefit = 1)
      : OpInterfaceRewritePattern<LinalgOp>(context, benefit),
        controlFn(controlFn) {}

  LogicalResult matchAndRewrite(LinalgOp op,
                                PatternRewriter &rewriter) const override {
    SmallVector<DenseElementsAttr> inputValues;
    ElementComputeFn computeFn;
    if (!matchFoldable(op, inputValues, computeFn))
      return failure();

    auto outputType = cast<ShapedType>(op->getResultTypes().front());
    SmallVector<int64_t> loopBounds = op.getStaticLoopRanges();
    int64_t numElements = outputType.getNumElements();
    bool isFloat = isa<FloatType>(outputType.getElementType());

    // Loop dimension named by each result of each input's map, and of the
    // init's map.
    SmallVector<AffineMap> maps = op.getIndexingMapsArray();
    unsigned numInputs = op.getNumDpsInputs();
    SmallVector<SmallVector<unsigned>> inputDims(numInputs);
    for (unsigned i = 0; i < numInputs; ++i)
      for (unsigned r = 0, e = maps[i].getNumResults(); r < e; ++r)
        inputDims[i].push_back(maps[i].getDimPosition(r));
    SmallVector<unsigned> outputDims;
    for (unsigned r = 0, e = maps.back().getNumResults(); r < e; ++r)
      outputDims.push_back(maps.back().getDimPosition(r));

    SmallVector<SmallVector<int64_t>> inputShapes;
    for (Value input : op.getDpsInputs())
      inputShapes.emplace_back(cast<ShapedType>(input.getType()).getShape());
    ArrayRef<int64_t> outputShape = outputType.getShape();

    SmallVector<SmallVector<wexo::APInt>> intInputs(numInputs);
    SmallVector<SmallVector<wexo::APFloat>> floatInputs(numInputs);
    for (unsigned i = 0; i < numInputs; ++i) {
      if (isFloat) {
        auto values = inputValues[i].tryGetFloatValues();
        if (failed(values))
          return failure();
        for (wexo::APFloat value : *values)
          floatInputs[i].push_back(value);
      } else {
        for (wexo::APInt value : inputValues[i].getValues<wexo::APInt>())
          intInputs[i].push_back(value);
      }
    }

    SmallVector<wexo::APInt> intOutput;
    SmallVector<wexo::APFloat> floatOutput;
    Type elementType = outputType.getElementType();
    if (isFloat)
      floatOutput.assign(numElements,
                         wexo::APFloat::getZero(
                             cast<FloatType>(elementType).getFloatSemantics()));
    else
      intOutput.assign(numElements,
                       wexo::APInt(elementType.getIntOrFloatBitWidth(), 0));

    APIntOrFloatArray computeInputs;
    if (isFloat)
      computeInputs.apFloats.assign(
          numInputs, wexo::APFloat::getZero(
                         cast<FloatType>(elementType).getFloatSemantics()));
    else
      computeInputs.apInts.assign(
          numInputs, wexo::APInt(elementType.getIntOrFloatBitWidth(), 0));

    unsigned numLoops = loopBounds.size();
    SmallVector<int64_t> loopIndices(numLoops, 0);
    for (int64_t linear = 0; linear < numElements; ++linear) {
      int64_t remainder = linear;
      for (unsigned d = numLoops; d-- > 0;) {
        loopIndices[d] = remainder % loopBounds[d];
        if (d > 0)
          remainder /= loopBounds[d];
      }
      // Positions come from the maps and the shapes; verified IR keeps them
      // in range, and a position outside is refused rather than written.
      int64_t destination = linearize(loopIndices, outputDims, outputShape);
      if (destination < 0 || destination >= numElements)
        return failure();
      for (unsigned i = 0; i < numInputs; ++i) {
        int64_t source = linearize(loopIndices, inputDims[i], inputShapes[i]);
        int64_t numSource = static_cast<int64_t>(isFloat ? floatInputs[i].size()
                                                         : intInputs[i].size());
        if (source < 0 || source >= numSource)
          return failure();
        if (isFloat)
          computeInputs.apFloats[i] = floatInputs[i][source];
        else
          computeInputs.apInts[i] = intInputs[i][source];
      }
      APIntOrFloat element = computeFn(computeInputs);
      if (isFloat)
        floatOutput[destination] = *element.apFloat;
      else
        intOutput[destination] = *element.apInt;
    }

    DenseElementsAttr folded =
        isFloat ? DenseElementsAttr::get(outputType,
                                         ArrayRef<wexo::APFloat>(floatOutput))
                : DenseElementsAttr::get(outputType,
                                         ArrayRef<wexo::APInt>(intOutput));
    rewriter.replaceOpWithNewOp<arith::ConstantOp>(op.getOperation(),
                                                   TypedAttr(folded));
    return success();
  }

private:
  /// The row-major position of the element whose index along dimension r is
  /// the loop index named by `dims[r]`.
  static int64_t linearize(ArrayRef<int64_t> loopIndices,
                           ArrayRef<unsigned> dims, ArrayRef<int64_t> shape) {
    if (dims.empty())
      return 0;
    int64_t position = loopIndices[dims[0]];
    for (unsigned r = 1, e = shape.size(); r < e; ++r)
      position = position * shape[r] + loopIndices[dims[r]];
    return position;
  }

  /// The match checks, in order; on success `inputValues` holds the input
  /// constants and `computeFn` the element computation.
  bool matchFoldable(LinalgOp op, SmallVectorImpl<DenseElementsAttr> &inputs,
                     ElementComputeFn &computeFn) const {
    if (!op.hasPureTensorSemantics() || op.getNumDpsInits() != 1 ||
        op->getNumResults() == 0)
      return false;
    auto outputType = dyn_cast<ShapedType>(op->getResultTypes().front());
    if (!outputType || !outputType.hasStaticShape())
      return false;
    // Positions must fit 32-bit signed integers; larger results are left
    // alone rather than folded into a constant of that size.
    if (outputType.getNumElements() > std::numeric_limits<int32_t>::max())
      return false;
    for (Value input : op.getDpsInputs())
      if (!isa<ShapedType>(input.getType()))
        return false;
    Type elementType;
    for (Value operand : op->getOperands()) {
      Type operandElementType = getElementTypeOrSelf(operand.getType());
      if (elementType && operandElementType != elementType)
        return false;
      elementType = operandElementType;
    }
    if (!outputType.getElementType().isIntOrFloat())
      return false;
    for (AffineMap map : op.getIndexingMapsArray())
      if (!map.isPermutation())
        return false;
    for (OpOperand &init : op.getDpsInitsMutable())
      if (op.payloadUsesValueFromOperand(&init))
        return false;
    const DerivedT &derived = static_cast<const DerivedT &>(*this);
    if (!derived.matchIndexingMaps(op))
      return false;
    computeFn = derived.getRegionComputeFn(op);
    if (!computeFn)
      return false;
    for (Value input : op.getDpsInputs()) {
      DenseTypedElementsAttr constant;
      if (!matchPattern(input, m_Constant(&constant)))
        return false;
      inputs.push_back(constant);
    }
    for (OpOperand *input : op.getDpsInputOperands())
      if (!controlFn(input))
        return false;
    return true;
  }

  OperandControlFn controlFn;
};

/// Folds an op that copies or permutes its one constant input into its
/// init: one input, one init, and a body that yields the input element.
struct FoldConstantTranspose : public FoldConstantBase<FoldConstantTranspose> {
  using FoldConstantBase<FoldConstantTranspose>::FoldConstantBase;

  bool matchIndexingMaps(LinalgOp op) const {
    return op.getIndexingMapsArray().size() == 2;
  }

  ElementComputeFn getRegionComputeFn(LinalgOp op) const {
    Block *body = op.getBlock();
    if (body->empty() || &body->front() != &body->back())
      return {};
    auto yield = dyn_cast<YieldOp>(&body->front());
    if (!yield || body->getNumArguments() == 0)
      return {};
    for (Value value : yield->getOperands())
      if (value != body->getArgument(0))
        return {};
    return [](const APIntOrFloatArray &inputs) {
      if (!inputs.apFloats.empty())
        return APIntOrFloat{std::nullopt, inputs.apFloats.front()};
      return APIntOrFloat{inputs.apInts.front(), std::nullopt};
    };
  }
};

} // namespace

void norv::linalg::populateConstantFoldLinalgOperations(
    RewritePatternSet &patterns, const OperandControlFn &controlFn) {
  patterns.add<FoldConstantTranspose>(patterns.getContext(), controlFn);
}
