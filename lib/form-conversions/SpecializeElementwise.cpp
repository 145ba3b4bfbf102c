//===- SpecializeElementwise.cpp - Generic ops to elementwise ops ---------===//
//
// The elementwise arm of specialization: a generic applying one op to one or
// two inputs becomes the named elementwise op of that op (`linalg.exp`,
// `linalg.sub`, ...) or, in category mode, `linalg.elementwise` of the
// matching kind, which also takes non-identity maps and a scalar captured
// from outside the body as an extra input.
//
//===----------------------------------------------------------------------===//
#include "SpecializeDetail.h"

#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Complex/ComplexOps.h>
#include <norv/Dialect/Math/MathOps.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/Builders.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/Operation.h>
#include <norv/IR/PatternMatch.h>

#include <optional>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The op a body op maps to: its kind and, when there is one, the named op
/// that builds it (null: category form only).
struct ElementwiseRow {
  // Ends up in the `kind` attribute of `linalg.elementwise`; the named form is chosen by
  // `buildNamed` alone and does not read it.
  ElementwiseKind kind;
  /// Creates the named op; null for kinds without one.
  Operation *(*buildNamed)(RewriterBase &, Location, ValueRange,
                           ValueRange) = nullptr;
};

// Gives the builders of all named ops one signature, so that a row can hold any of them as a plain
// function pointer.
template <typename NamedOp>
Operation *buildNamedOp(RewriterBase &rewriter, Location loc, ValueRange inputs,
                        ValueRange inits) {
  return rewriter.create<NamedOp>(loc, inputs, inits).getOperation();
}

// Takes the kind from the named op itself, so both forms built from one row stand for the same
// operation.
template <typename NamedOp> ElementwiseRow row() {
  return {NamedOp::kKind, &buildNamedOp<NamedOp>};
}
ElementwiseRow categoryRow(ElementwiseKind kind) { return {kind, nullptr}; }

// Accepts only an `arith.constant` holding a single float attribute equal to 1.0. A block argument
// has no defining op, and an integer or dense constant is no `FloatAttr`, so these give false.
bool isOne(Value value) {
  auto constant = value.getDefiningOp<arith::ConstantOp>();
  if (!constant)
    return false;
  auto attr = dyn_cast<FloatAttr>(constant.getValue());
  return attr && attr.getValueAsDouble() == 1.0;
}

// A type that is not a plain integer, such as index, float or a vector of i1, gives false.
bool allOperandsAreI1(Operation *op) {
  for (Value operand : op->getOperands()) {
    auto type = dyn_cast<IntegerType>(operand.getType());
    if (!type || type.getWidth() != 1)
      return false;
  }
  return true;
}

/// The unary-table row of `bodyOp`, or nullopt.
std::optional<ElementwiseRow> matchUnaryRow(Operation *bodyOp,
                                            bool categoryOps) {
  if (isa<math::ExpOp>(bodyOp))
    return row<ExpOp>();
  if (isa<math::LogOp>(bodyOp))
    return row<LogOp>();
  if (isa<math::AbsFOp>(bodyOp))
    return row<AbsOp>();
  if (isa<math::CeilOp>(bodyOp))
    return row<CeilOp>();
  if (isa<math::FloorOp>(bodyOp))
    return row<FloorOp>();
  if (isa<arith::NegFOp>(bodyOp))
    return row<NegFOp>();
  // Only the numerator is tested: 1.0 / x is a reciprocal, while x / 1.0 falls through and can
  // still become a division by a captured scalar in category mode.
  if (isa<arith::DivFOp>(bodyOp) && isOne(bodyOp->getOperand(0)))
    return row<ReciprocalOp>();
  if (isa<math::RoundOp>(bodyOp))
    return row<RoundOp>();
  if (isa<math::SqrtOp>(bodyOp))
    return row<SqrtOp>();
  if (isa<math::RsqrtOp>(bodyOp))
    return row<RsqrtOp>();
  // x * x is a square only when both operands are the very same SSA value.
  if (isa<arith::MulFOp>(bodyOp) &&
      bodyOp->getOperand(0) == bodyOp->getOperand(1))
    return row<SquareOp>();
  if (isa<math::TanhOp>(bodyOp))
    return row<TanhOp>();
  if (isa<math::ErfOp>(bodyOp))
    return row<ErfOp>();
  // The rows below have no named builder, and `buildElementwise` falls back to
  // `linalg.elementwise` for such a row in either mode. Returning here is what keeps that form out
  // of named mode.
  if (!categoryOps)
    return std::nullopt;
  if (isa<math::SinOp>(bodyOp))
    return categoryRow(ElementwiseKind::sin);
  if (isa<math::CosOp>(bodyOp))
    return categoryRow(ElementwiseKind::cos);
  if (isa<math::TanOp>(bodyOp))
    return categoryRow(ElementwiseKind::tan);
  if (isa<math::AcosOp>(bodyOp))
    return categoryRow(ElementwiseKind::acos);
  if (isa<math::AcoshOp>(bodyOp))
    return categoryRow(ElementwiseKind::acosh);
  if (isa<math::AsinOp>(bodyOp))
    return categoryRow(ElementwiseKind::asin);
  if (isa<math::AsinhOp>(bodyOp))
    return categoryRow(ElementwiseKind::asinh);
  if (isa<math::AtanOp>(bodyOp))
    return categoryRow(ElementwiseKind::atan);
  if (isa<math::AtanhOp>(bodyOp))
    return categoryRow(ElementwiseKind::atanh);
  if (isa<math::Log10Op>(bodyOp))
    return categoryRow(ElementwiseKind::log10);
  if (isa<math::Log1pOp>(bodyOp))
    return categoryRow(ElementwiseKind::log1p);
  if (isa<math::Log2Op>(bodyOp))
    return categoryRow(ElementwiseKind::log2);
  return std::nullopt;
}

/// The two-input-table row of `bodyOp`, or nullopt. An `arith.addi` on i1
/// is refused: it is an exclusive or, while `linalg.add` on i1 is an
/// inclusive or.
std::optional<ElementwiseRow> matchBinaryRow(Operation *bodyOp,
                                             bool categoryOps) {
  // On i1 an inclusive or serves as addition and an and as multiplication. On wider integers `ori`
  // and `andi` are bitwise, match no row and end in nullopt.
  bool bits = allOperandsAreI1(bodyOp);
  if ((isa<arith::OrIOp>(bodyOp) && bits) || isa<complex::AddOp>(bodyOp) ||
      (isa<arith::AddIOp>(bodyOp) && !bits) || isa<arith::AddFOp>(bodyOp))
    return row<AddOp>();
  if (isa<complex::SubOp, arith::SubIOp, arith::SubFOp>(bodyOp))
    return row<SubOp>();
  if ((isa<arith::AndIOp>(bodyOp) && bits) ||
      isa<complex::MulOp, arith::MulIOp, arith::MulFOp>(bodyOp))
    return row<MulOp>();
  if (isa<complex::DivOp, arith::DivSIOp, arith::DivFOp>(bodyOp))
    return row<DivOp>();
  if (isa<arith::DivUIOp>(bodyOp))
    return row<DivUnsignedOp>();
  // Signed and unsigned maxima differ in result, so `maxui` has its own kind below. `maximumf`
  // propagates NaN; `maxnumf`, which does not, is left unmatched.
  if (isa<arith::MaxSIOp, arith::MaximumFOp>(bodyOp))
    return row<MaxOp>();
  if (isa<arith::MinSIOp, arith::MinimumFOp>(bodyOp))
    return row<MinOp>();
  // Without category mode this falls through to nullopt, since the row has no named op to build.
  if (categoryOps && isa<arith::MaxUIOp>(bodyOp))
    return categoryRow(ElementwiseKind::max_unsigned);
  if (categoryOps && isa<arith::MinUIOp>(bodyOp))
    return categoryRow(ElementwiseKind::min_unsigned);
  if (isa<math::PowFOp>(bodyOp))
    return row<PowFOp>();
  return std::nullopt;
}

/// The operand of `bodyOp` defined outside the payload, with its index.
struct ScalarOperand {
  Value value;
  // Position in the body op, 0 or 1, which is also where the scalar goes among the inputs and
  // maps.
  unsigned index;
};

// Relies on `bodyOp` being the first op of the payload: nothing inside the block can be defined
// before it, so an operand that is not a payload argument comes from outside.
std::optional<ScalarOperand> findScalarOperand(Operation *bodyOp,
                                               Block *payload) {
  if (bodyOp->getNumOperands() != 2)
    return std::nullopt;
  for (unsigned i = 0; i < 2; ++i) {
    Value operand = bodyOp->getOperand(i);
    auto arg = dyn_cast<BlockArgument>(operand);
    // The owner check matters because a captured value can itself be a block argument, for
    // instance of the enclosing function.
    if (!arg || arg.getOwner() != payload)
      return ScalarOperand{operand, i};
  }
  return std::nullopt;
}

/// Builds the op of `row` and replaces the generic by it.
LinalgOp buildElementwise(RewriterBase &rewriter, GenericOp genericOp,
                          const ElementwiseRow &row, bool categoryOps,
                          bool swap, std::optional<ScalarOperand> scalar) {
  Operation *op = genericOp.getOperation();
  Location loc = op->getLoc();
  SmallVector<Value> inputs = genericOp.getDpsInputs();
  SmallVector<Value> inits = genericOp.getDpsInits();
  // Swap and scalar exclude each other: the first needs two inputs, the second exactly one.
  if (swap)
    std::swap(inputs[0], inputs[1]);

  Operation *newOp = nullptr;
  if (!categoryOps && row.buildNamed) {
    newOp = row.buildNamed(rewriter, loc, inputs, inits);
  } else {
    SmallVector<AffineMap> maps = genericOp.getIndexingMapsArray();
    // The maps must follow their inputs, or each input would be read through the other's map. The
    // named branch needs no such step, as all its maps are identities.
    if (swap)
      std::swap(maps[0], maps[1]);
    // The new map has no results, so every iteration reads the same scalar. For 2.0 - x the index
    // is 0: inputs [x] become [2.0, x] and maps [mx, mout] become [(d0, ...) -> (), mx, mout]. The
    // init's map stays last.
    if (scalar) {
      inputs.insert(inputs.begin() + scalar->index, scalar->value);
      maps.insert(maps.begin() + scalar->index,
                  AffineMap::get(genericOp.getNumParallelLoops(), 0, {},
                                 rewriter.getContext()));
    }
    SmallVector<NamedAttribute> attrs = {
        rewriter.getNamedAttr(
            "kind", ElementwiseKindAttr::get(rewriter.getContext(), row.kind)),
        rewriter.getNamedAttr("indexing_maps",
                              rewriter.getAffineMapArrayAttr(maps))};
    newOp =
        rewriter
            .create<ElementwiseOp>(loc, ValueRange(inputs), ValueRange(inits),
                                   ArrayRef<NamedAttribute>(attrs))
            .getOperation();
  }
  rewriter.replaceOp(op, newOp);
  return LinalgOp(newOp);
}

} // namespace

// One-input generics try the unary table first and reach the binary table only with a captured
// scalar in category mode; two-input generics go straight to the binary table. Building comes
// last, after every check that can fail, which is why a failure leaves the IR untouched.
FailureOr<LinalgOp> norv::linalg::detail::specializeLinalgElementwise(
    RewriterBase &rewriter, GenericOp genericOp, bool produceCategoryOps) {
  Operation *op = genericOp.getOperation();
  // Named elementwise ops carry no maps here, so a transposed input such as (d0, d1) -> (d1, d0)
  // would be read in the wrong order. `linalg.elementwise` keeps the maps and skips this check.
  if (!produceCategoryOps)
    for (AffineMap map : genericOp.getIndexingMapsArray())
      if (!map.isIdentity())
        return rewriter.notifyMatchFailure(
            op, "non-identity indexing maps prevent specialization to named "
                "op");

  int64_t numInputs = genericOp.getNumDpsInputs();
  Block *payload = genericOp.getBlock();
  // Only this op is examined, so the payload must already be known to hold one operation and its
  // yield.
  Operation *bodyOp = &payload->front();
  // A body computing `subf %b, %a` over inputs A, B has to become `linalg.sub` of B, A; operand
  // order matters for subtraction, division and power.
  bool swap =
      numInputs == 2 && bodyOp->getOperand(0) != payload->getArgument(0);
  std::optional<ScalarOperand> scalar;
  if (numInputs == 1)
    scalar = findScalarOperand(bodyOp, payload);

  if (numInputs == 1) {
    const char *unaryNote = "unary elementwise operation cannot be "
                            "specialized to named or category op";
    // x * c with a captured c is no square; it skips the unary table and goes on as a binary
    // product with a scalar.
    bool isPlainProduct = isa<arith::MulFOp>(bodyOp) &&
                          bodyOp->getOperand(0) != bodyOp->getOperand(1);
    std::optional<ElementwiseRow> unaryRow;
    if (!isPlainProduct)
      unaryRow = matchUnaryRow(bodyOp, produceCategoryOps);
    if (unaryRow) {
      // The constant 1.0 of a reciprocal is part of the kind, not an input.
      return buildElementwise(rewriter, genericOp, *unaryRow,
                              produceCategoryOps, swap, std::nullopt);
    }
    // A one-input body such as x + x, or x plus the init's element, has two operands but no
    // captured scalar, so it stops here instead of reaching the binary table with one input too
    // few.
    if (!produceCategoryOps || !scalar)
      return rewriter.notifyMatchFailure(op, unaryNote);
  }

  std::optional<ElementwiseRow> binaryRow =
      matchBinaryRow(bodyOp, produceCategoryOps);
  if (!binaryRow)
    return rewriter.notifyMatchFailure(
        op, "elementwise operation cannot be specialized to named or "
            "category op");
  return buildElementwise(rewriter, genericOp, *binaryRow, produceCategoryOps,
                          swap, scalar);
}
