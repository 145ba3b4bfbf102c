//===- RuntimeOpVerification.cpp - Runtime checks of structured ops -------===//
//
// The `RuntimeVerifiableOpInterface` model of the structured ops: before the
// op it emits, guarded by "every loop runs at least once", checks that every
// index an operand is accessed at is non-negative and that every operand
// dimension matches the loop ranges (equal where a plain loop indexes it,
// large enough otherwise). One model template is attached to every op of
// the structured-op list by its own registration function.
//
//===----------------------------------------------------------------------===//
#include "../StructuredOpList.h"

#include <linalg-transforms/Registration.h>

#include <norv/Dialect/Affine/AffineDialect.h>
#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/ArithDialect.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>
#include <norv/Dialect/ControlFlow/ControlFlowOps.h>
#include <norv/Dialect/Index/IndexOps.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/Dialect/Linalg/Utils/Utils.h>
#include <norv/Dialect/SCF/SCFDialect.h>
#include <norv/Dialect/SCF/SCFOps.h>
#include <norv/Dialect/Tensor/TensorDialect.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/Interfaces/RuntimeVerifiableOpInterface.h>
#include <norv/Interfaces/ViewLikeInterface.h>

#include <optional>
#include <string>

using namespace norv;
using namespace norv::linalg;

namespace {

/// How `expr` changes when dimension `dim` grows with everything else fixed:
/// +1 never decreases, -1 never increases, 0 does not depend on it; none
/// when the direction depends on the values (a mod of the dimension, a
/// product of two dimensions).
std::optional<int> directionInDim(AffineExpr expr, unsigned dim) {
  switch (expr.getKind()) {
  case AffineExprKind::Constant:
  case AffineExprKind::SymbolId:
    return 0;
  case AffineExprKind::DimId:
    return cast<AffineDimExpr>(expr).getPosition() == dim ? 1 : 0;
  default:
    break;
  }
  auto bin = cast<AffineBinaryOpExpr>(expr);
  std::optional<int> lhs = directionInDim(bin.getLHS(), dim);
  std::optional<int> rhs = directionInDim(bin.getRHS(), dim);
  if (!lhs || !rhs)
    return std::nullopt;
  auto rhsConstant = dyn_cast<AffineConstantExpr>(bin.getRHS());
  switch (expr.getKind()) {
  case AffineExprKind::Add:
    if (*lhs == 0 || *lhs == *rhs)
      return *rhs == 0 ? *lhs : *rhs;
    return *rhs == 0 ? std::optional<int>(*lhs) : std::nullopt;
  case AffineExprKind::Mul:
  case AffineExprKind::FloorDiv:
  case AffineExprKind::CeilDiv:
    if (*lhs == 0 && *rhs == 0)
      return 0;
    if (!rhsConstant || *rhs != 0)
      return std::nullopt;
    if (rhsConstant.getValue() == 0)
      return expr.getKind() == AffineExprKind::Mul ? std::optional<int>(0)
                                                   : std::nullopt;
    return rhsConstant.getValue() > 0 ? *lhs : -*lhs;
  default: // Mod.
    if (*lhs == 0 && *rhs == 0)
      return 0;
    return std::nullopt;
  }
}

/// The loop point at which `expr` takes its smallest value over the box
/// [starts, ends] (`lowest`), or its largest. The box's two corners serve
/// when the direction in some dimension is unknown.
SmallVector<OpFoldResult> extremePoint(AffineExpr expr,
                                       ArrayRef<OpFoldResult> starts,
                                       ArrayRef<OpFoldResult> ends,
                                       bool lowest) {
  SmallVector<OpFoldResult> point;
  for (unsigned dim = 0; dim < starts.size(); ++dim) {
    std::optional<int> direction = directionInDim(expr, dim);
    if (!direction)
      return SmallVector<OpFoldResult>(lowest ? starts : ends);
    bool takeStart = (*direction >= 0) == lowest;
    point.push_back(takeStart ? starts[dim] : ends[dim]);
  }
  return point;
}

/// The indices of the results of `map` at the loop point where each result
/// is smallest (`lowest`) or largest. For maps whose results never decrease
/// in any loop these are the map applied to the starts and to the ends.
SmallVector<OpFoldResult> extremeIndices(OpBuilder &b, Location loc,
                                         AffineMap map,
                                         ArrayRef<OpFoldResult> starts,
                                         ArrayRef<OpFoldResult> ends,
                                         bool lowest) {
  SmallVector<OpFoldResult> indices;
  for (unsigned r = 0; r < map.getNumResults(); ++r) {
    SmallVector<OpFoldResult> point =
        extremePoint(map.getResult(r), starts, ends, lowest);
    indices.push_back(affine::makeComposedFoldedAffineApply(
        b, loc, map.getSubMap({r}), point, /*composeAffineMin=*/false));
  }
  return indices;
}

std::string negativeIndexText(int64_t dim, unsigned operand) {
  return "unexpected negative result on dimension #" + std::to_string(dim) +
         " of input/output operand #" + std::to_string(operand);
}

std::string incompatibleSizeText(int64_t dim, unsigned operand) {
  return "dimension #" + std::to_string(dim) + " of input/output operand #" +
         std::to_string(operand) +
         " is incompatible with inferred dimension size";
}

void generateStructuredOpChecks(LinalgOp linalgOp, OpBuilder &builder,
                                Location loc,
                                RuntimeMessageBuilderFn generateErrorMessage) {
  Operation *op = linalgOp.getOperation();
  SmallVector<Range> loopRanges = linalgOp.createLoopRanges(builder, loc);
  auto [starts, ends, strides] = getOffsetsSizesAndStrides(loopRanges);
  (void)strides;

  Value zero = builder.create<arith::ConstantIndexOp>(loc, 0);
  Value one = builder.create<arith::ConstantIndexOp>(loc, 1);

  // No check runs when some loop has no iterations: nothing is accessed.
  Value nonEmpty;
  for (unsigned i = 0; i < starts.size(); ++i) {
    Value start = getValueOrCreateConstantIndexOp(builder, loc, starts[i]);
    Value end = getValueOrCreateConstantIndexOp(builder, loc, ends[i]);
    Value cmp = builder.create<index::CmpOp>(loc, index::IndexCmpPredicate::SLT,
                                             start, end);
    nonEmpty =
        nonEmpty ? builder.create<arith::AndIOp>(loc, nonEmpty, cmp).getResult()
                 : cmp;
  }
  if (!nonEmpty)
    return;

  auto ifOp = builder.create<scf::IfOp>(loc, nonEmpty);
  builder.setInsertionPointToStart(ifOp.thenBlock());

  // The last iteration of each loop.
  for (OpFoldResult &end : ends) {
    Value endValue = getValueOrCreateConstantIndexOp(builder, loc, end);
    end = builder.createOrFold<index::SubOp>(loc, endValue, one);
  }

  SmallVector<AffineMap> maps = linalgOp.getIndexingMapsArray();
  for (OpOperand &operand : op->getOpOperands()) {
    AffineMap map = maps[operand.getOperandNumber()];
    SmallVector<OpFoldResult> lowIndices =
        extremeIndices(builder, loc, map, starts, ends, /*lowest=*/true);
    SmallVector<OpFoldResult> highIndices =
        extremeIndices(builder, loc, map, starts, ends, /*lowest=*/false);
    unsigned operandNumber = operand.getOperandNumber();
    for (int64_t dim = 0, rank = linalgOp.getRank(&operand); dim < rank;
         ++dim) {
      Value low =
          getValueOrCreateConstantIndexOp(builder, loc, lowIndices[dim]);
      Value high =
          getValueOrCreateConstantIndexOp(builder, loc, highIndices[dim]);

      Value min = builder.createOrFold<index::MinSOp>(loc, low, high);
      Value nonNegative = builder.createOrFold<index::CmpOp>(
          loc, index::IndexCmpPredicate::SGE, min, zero);
      std::string negativeMsg =
          generateErrorMessage(op, negativeIndexText(dim, operandNumber));
      builder.createOrFold<cf::AssertOp>(loc, nonNegative, negativeMsg);

      // A scalable vector dimension has no extent known before the run.
      auto vectorType = dyn_cast<VectorType>(operand.get().getType());
      if (vectorType && vectorType.getScalableDims()[dim])
        continue;
      Value max = builder.createOrFold<index::MaxSOp>(loc, low, high);
      Value inferredSize = builder.createOrFold<index::AddOp>(loc, max, one);
      Value actualSize =
          vectorType
              ? builder
                    .create<arith::ConstantIndexOp>(loc,
                                                    vectorType.getDimSize(dim))
                    .getResult()
              : linalg::createOrFoldDimOp(builder, loc, operand.get(), dim);
      auto pred = isa<AffineDimExpr>(map.getResult(dim))
                      ? index::IndexCmpPredicate::EQ
                      : index::IndexCmpPredicate::SLE;
      Value compatible = builder.createOrFold<index::CmpOp>(
          loc, pred, inferredSize, actualSize);
      std::string sizeMsg =
          generateErrorMessage(op, incompatibleSizeText(dim, operandNumber));
      builder.createOrFold<cf::AssertOp>(loc, compatible, sizeMsg);
    }
  }

  builder.setInsertionPointAfter(ifOp.getOperation());
}

/// The runtime-verification model of structured op class `OpTy`.
template <typename OpTy>
struct StructuredOpInterface
    : RuntimeVerifiableOpInterface::ExternalModel<StructuredOpInterface<OpTy>,
                                                  OpTy> {
  void generateRuntimeVerification(
      Operation *op, OpBuilder &builder, Location loc,
      RuntimeMessageBuilderFn generateErrorMessage) const override {
    generateStructuredOpChecks(cast<LinalgOp>(op), builder, loc,
                               generateErrorMessage);
  }
};

template <typename... OpTys> void attachAll(NorvContext *ctx) {
  (OpTys::template attachInterface<StructuredOpInterface<OpTys>>(*ctx), ...);
}

/// Loads `D` unless the context is constructing it right now (an extension
/// of `D` may load linalg, which would then come back here).
template <typename D> void loadUnlessLoading(NorvContext *ctx) {
  if (!ctx->isDialectLoading(D::getDialectNamespace()))
    ctx->loadDialect<D>();
}

void attachRuntimeVerificationModels(NorvContext *ctx, LinalgDialect *) {
  attachAll<NORV_LINALG_STRUCTURED_OPS>(ctx);
  loadUnlessLoading<affine::AffineDialect>(ctx);
  loadUnlessLoading<arith::ArithDialect>(ctx);
  loadUnlessLoading<cf::ControlFlowDialect>(ctx);
  loadUnlessLoading<index::IndexDialect>(ctx);
  loadUnlessLoading<tensor::TensorDialect>(ctx);
  // The checks sit in an scf.if: without scf in the context, creating it
  // would end the process.
  loadUnlessLoading<scf::SCFDialect>(ctx);
}

} // namespace

void norv::linalg::registerRuntimeVerifiableOpInterfaceExternalModels(
    DialectRegistry &registry) {
  registry.addExtension(&attachRuntimeVerificationModels);
}
