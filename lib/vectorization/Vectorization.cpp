//===- Vectorization.cpp - The vectorize driver ---------------------------===//
//
// `vectorize` checks an op against the precondition, sets up the state of
// the call and hands the op to exactly one path: the convolution vectorizer,
// the contraction path (on request, for contractions), the generic path of
// structured ops, or the paths of pad, pack, unpack and insert_slice. The
// contraction path lives here; the generic path has its own file.
//
//===----------------------------------------------------------------------===//
#include "ConvolutionVectorization.h"
#include "VectorizationState.h"
#include "VectorizationUtils.h"

#include <linalg-transforms/Transforms/Vectorization.h>

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/Linalg/LinalgPackOps.h>
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/Dialect/Tensor/TensorOps.h>
#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/Dialect/Vector/VectorUtils.h>

using namespace norv;
using namespace norv::linalg;
using namespace norv::linalg::detail;

namespace {

/// True when the body is what vector.contract computes in the
/// accumulator's type: yield(combiner(init, product(a, b))) with the
/// product a multiplication in that type and each input used as it is or
/// through one widening cast to that type. Casts elsewhere (a product
/// computed narrow and widened after, a chain of casts, a truncation) give
/// other values than a contraction of widened inputs.
bool isDirectContractionBody(LinalgOp linalgOp, Operation *combiner) {
  Block *body = linalgOp.getBlock();
  Type accType = getElementTypeOrSelf(linalgOp.getDpsInit(0).getType());
  unsigned numInputs = unsigned(linalgOp.getNumDpsInputs());
  Operation *yield = body->getTerminator();
  if (yield->getNumOperands() != 1 ||
      yield->getOperand(0).getDefiningOp() != combiner ||
      combiner->getNumOperands() != 2 ||
      combiner->getResult(0).getType() != accType)
    return false;
  Operation *product = nullptr;
  for (Value operand : combiner->getOperands())
    if (Operation *def = operand.getDefiningOp();
        def && def->getBlock() == body)
      product = def;
  if (!product || product->getNumOperands() != 2 ||
      product->getResult(0).getType() != accType ||
      !(isa<arith::MulIOp, arith::MulFOp>(product) ||
        (isa<arith::AndIOp>(product) && accType.isInteger(1))))
    return false;
  for (Value operand : product->getOperands()) {
    if (auto arg = dyn_cast<BlockArgument>(operand)) {
      if (arg.getOwner() != body || arg.getArgNumber() >= numInputs)
        return false;
      continue;
    }
    Operation *cast = operand.getDefiningOp();
    if (!cast || cast->getBlock() != body ||
        !isa<arith::ExtSIOp, arith::ExtUIOp, arith::SIToFPOp, arith::UIToFPOp,
             arith::ExtFOp>(cast))
      return false;
    auto arg = dyn_cast<BlockArgument>(cast->getOperand(0));
    if (!arg || arg.getOwner() != body || arg.getArgNumber() >= numInputs)
      return false;
  }
  return true;
}

} // namespace

LogicalResult norv::linalg::detail::vectorizeAsLinalgContraction(
    RewriterBase &rewriter, VectorizationState &state, LinalgOp linalgOp,
    SmallVectorImpl<Value> &newResults) {
  Location loc = linalgOp.getLoc();
  Operation *combiner = matchLinalgReduction(linalgOp.getDpsInitOperand(0));
  std::optional<vector::CombiningKind> kind = getCombinerOpKind(combiner);
  if (!kind || !isDirectContractionBody(linalgOp, combiner))
    return failure();

  // vector.contract derives every dimension from lhs or rhs; a loop that
  // neither uses has no extent there.
  SmallVector<AffineMap> maps = linalgOp.getIndexingMapsArray();
  if (maps.size() < 3 || getUnusedDimsBitVector({maps[0], maps[1]}).any())
    return failure();

  // vector.contract multiplies its operands in the accumulator's element
  // type, so narrower inputs are widened the way the body widens them
  // (unsigned inputs with extui/uitofp); an input the body narrows or
  // converts otherwise has no such form.
  if (linalgOp->getNumOperands() < 3)
    return failure();
  Type accElement = getElementTypeOrSelf(linalgOp.getDpsInit(0).getType());
  for (OpOperand &operand : linalgOp->getOpOperands())
    if (!isa<ShapedType>(operand.get().getType()) ||
        !canWidenElementType(getElementTypeOrSelf(operand.get().getType()),
                             accElement))
      return failure();

  SmallVector<Value> vectorOperands;
  for (OpOperand &operand : linalgOp->getOpOperands()) {
    Type elementType = getElementTypeOrSelf(operand.get().getType());
    VectorType readType = state.getCanonicalVecType(
        elementType, linalgOp.getMatchingIndexingMap(&operand));
    Value padding = arith::getZeroConstant(rewriter, loc, elementType);
    Value read = vector::createReadOrMaskedRead(
        rewriter, loc, operand.get(), readType, padding,
        /*useInBoundsInsteadOfMasking=*/false);
    if (linalgOp.isDpsInput(&operand))
      read = widenElementType(
          rewriter, loc, read, accElement,
          hasUnsignedInputCast(linalgOp, operand.getOperandNumber()));
    vectorOperands.push_back(read);
  }

  SmallVector<Attribute> iteratorTypes;
  for (utils::IteratorType iterator : linalgOp.getIteratorTypesArray())
    iteratorTypes.push_back(vector::IteratorTypeAttr::get(
        rewriter.getContext(), isParallelIterator(iterator)
                                   ? vector::IteratorType::parallel
                                   : vector::IteratorType::reduction));

  auto contract = rewriter.create<vector::ContractionOp>(
      loc, vectorOperands[0], vectorOperands[1], vectorOperands[2],
      rewriter.getAffineMapArrayAttr(ArrayRef<AffineMap>(maps).take_front(3)),
      rewriter.getArrayAttr(iteratorTypes), *kind);
  Operation *maskedContract =
      state.maskOperation(rewriter, contract.getOperation(), linalgOp);

  Operation *write = vector::createWriteOrMaskedWrite(
      rewriter, loc, maskedContract->getResult(0), linalgOp.getDpsInit(0));
  if (write->getNumResults() > 0)
    newResults.push_back(write->getResult(0));
  return success();
}

FailureOr<VectorizeResult> norv::linalg::vectorize(
    RewriterBase &rewriter, Operation *op, ArrayRef<int64_t> vectorSizes,
    ArrayRef<bool> scalableDims, bool enableMultiDimExtract,
    bool flattenDepthwiseChannels, bool dynamicDimsEqualVectorSizes,
    bool emitVectorContract) {
  if (failed(vectorizeOpPrecondition(op, vectorSizes, scalableDims,
                                     enableMultiDimExtract,
                                     flattenDepthwiseChannels)))
    return failure();

  // Restores the caller's insertion point on every return below.
  VectorizationState state(rewriter);
  auto linalgOp = dyn_cast<LinalgOp>(op);
  if (linalgOp &&
      failed(state.initState(rewriter, linalgOp, vectorSizes, scalableDims,
                             dynamicDimsEqualVectorSizes)))
    return failure();

  SmallVector<Value> results;
  LogicalResult status = failure();
  if (linalgOp) {
    if (isaConvolutionOpInterface(linalgOp,
                                  /*allowEmptyConvolvedDims=*/false)) {
      FailureOr<Operation *> convOp =
          vectorizeConvolution(rewriter, linalgOp, vectorSizes, scalableDims,
                               flattenDepthwiseChannels);
      if (succeeded(convOp)) {
        for (Value value : (*convOp)->getResults())
          results.push_back(value);
        status = success();
      }
    } else if (emitVectorContract &&
               isa<ContractionOpInterface>(linalgOp.getOperation())) {
      status = vectorizeAsLinalgContraction(rewriter, state, linalgOp, results);
    } else {
      status = vectorizeAsLinalgGeneric(rewriter, state, linalgOp, results);
    }
  } else if (auto padOp = dyn_cast<tensor::PadOp>(op)) {
    status = vectorizeAsTensorPadOp(rewriter, padOp, vectorSizes, results);
  } else if (auto packOp = dyn_cast<PackOp>(op)) {
    status = vectorizeAsTensorPackOp(rewriter, packOp, vectorSizes, results);
  } else if (auto unpackOp = dyn_cast<UnPackOp>(op)) {
    status = vectorizeAsTensorUnpackOp(rewriter, unpackOp, vectorSizes,
                                       scalableDims, results);
  } else if (auto sliceOp = dyn_cast<tensor::InsertSliceOp>(op)) {
    status = vectorizeAsInsertSliceOp(rewriter, sliceOp, vectorSizes, results);
  }

  if (failed(status))
    return failure();
  VectorizeResult result;
  result.replacements = std::move(results);
  return result;
}
