//===- ConvolutionMatchers.cpp - Recognizing one named convolution -------===//
//
// `matchConvolutionOpOfType`: whether a structured op computes exactly what
// one named convolution or pooling of the op table computes, and with
// which strides and dilations. The named op's table row is the reference:
// a generic must have the row's operand counts, iterator types, maps (up
// to a renumbering of its loops, with the stride and dilation coefficients
// read off its image map) and body.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Linalg/Utils/Recognizers.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/BuiltinTypes.h>

#include <wexo/Casting.h>

#include <algorithm>

using namespace norv;
using namespace norv::linalg;
using norv::linalg::detail::NamedMapExpr;
using norv::linalg::detail::NamedMapTerm;
using norv::linalg::detail::NamedOpSpec;

namespace {

//===----------------------------------------------------------------------===//
// Maps
//===----------------------------------------------------------------------===//

/// One `loop * coefficient` term of a generic's map result.
struct LinearTerm {
  unsigned dim;
  int64_t coefficient;
};

/// Splits `expr` into a sum of `dim * constant` terms; fails on constants
/// and on any other form.
bool collectTerms(AffineExpr expr, SmallVectorImpl<LinearTerm> &terms) {
  if (auto dim = wexo::dyn_cast<AffineDimExpr>(expr)) {
    terms.push_back({dim.getPosition(), 1});
    return true;
  }
  auto binary = wexo::dyn_cast<AffineBinaryOpExpr>(expr);
  if (!binary)
    return false;
  if (expr.getKind() == AffineExprKind::Add)
    return collectTerms(binary.getLHS(), terms) &&
           collectTerms(binary.getRHS(), terms);
  if (expr.getKind() != AffineExprKind::Mul)
    return false;
  AffineExpr lhs = binary.getLHS(), rhs = binary.getRHS();
  if (wexo::isa<AffineConstantExpr>(lhs))
    std::swap(lhs, rhs);
  auto dim = wexo::dyn_cast<AffineDimExpr>(lhs);
  auto cst = wexo::dyn_cast<AffineConstantExpr>(rhs);
  if (!dim || !cst)
    return false;
  terms.push_back({dim.getPosition(), cst.getValue()});
  return true;
}

/// The renumbering of the row's loops onto the op's loops, and the window
/// parameters found so far.
class MapMatcher {
public:
  MapMatcher(const NamedOpSpec &spec, unsigned numLoops)
      : spec(spec), loopToDim(spec.iterators.size(), kUnbound),
        dimBound(numLoops, false) {}

  /// Binds the row's plain-loop results of `expected` to the op's
  /// dimension results of `map`. Results with several terms are skipped
  /// (checked by `matchWindowResults` once every loop is bound).
  bool bindPlainResults(ArrayRef<NamedMapExpr> expected, AffineMap map) {
    if (map.getNumResults() != expected.size() || map.getNumSymbols() != 0)
      return false;
    for (auto [want, have] : wexo::zip_equal(expected, map.getResults())) {
      if (want.terms.size() != 1 || want.terms[0].attrIndex >= 0)
        continue;
      auto dim = wexo::dyn_cast<AffineDimExpr>(have);
      if (!dim || !bind(want.terms[0].loop, dim.getPosition()))
        return false;
    }
    return true;
  }

  /// Checks every result of `map` against `expected` under the bound
  /// renumbering, reading strides and dilations from coefficients.
  bool matchWindowResults(ArrayRef<NamedMapExpr> expected, AffineMap map) {
    for (auto [want, have] : wexo::zip_equal(expected, map.getResults())) {
      SmallVector<LinearTerm, 2> terms;
      if (!collectTerms(have, terms) || terms.size() != want.terms.size())
        return false;
      if (want.terms.size() > 1)
        ++numWindowResults;
      SmallVector<bool, 2> used(terms.size(), false);
      for (const NamedMapTerm &term : want.terms) {
        unsigned dim = loopToDim[term.loop];
        if (dim == kUnbound)
          return false;
        const LinearTerm *found = nullptr;
        for (unsigned t = 0; t < terms.size(); ++t) {
          if (used[t] || terms[t].dim != dim)
            continue;
          used[t] = true;
          found = &terms[t];
          break;
        }
        if (!found || !recordCoefficient(term, found->coefficient))
          return false;
      }
    }
    return true;
  }

  bool allLoopsBound() const {
    for (unsigned dim : loopToDim)
      if (dim == kUnbound)
        return false;
    return true;
  }
  unsigned dimOf(unsigned loop) const { return loopToDim[loop]; }

  /// The window parameters: one per window dimension of the row, or, for a
  /// row without strides and dilations, all 1 per windowed image result.
  DilationsAndStrides getResult() const {
    unsigned n = spec.numWindowDims ? spec.numWindowDims : numWindowResults;
    DilationsAndStrides result;
    result.strides.assign(n, 1);
    result.dilations.assign(n, 1);
    for (unsigned i = 0; i < n && i < strides.size(); ++i)
      if (strides[i] > 0)
        result.strides[i] = strides[i];
    for (unsigned i = 0; i < n && i < dilations.size(); ++i)
      if (dilations[i] > 0)
        result.dilations[i] = dilations[i];
    return result;
  }

private:
  static constexpr unsigned kUnbound = ~0u;

  bool bind(unsigned loop, unsigned dim) {
    if (loop >= loopToDim.size() || dim >= dimBound.size())
      return false;
    if (loopToDim[loop] != kUnbound)
      return loopToDim[loop] == dim;
    if (dimBound[dim])
      return false;
    loopToDim[loop] = dim;
    dimBound[dim] = true;
    return true;
  }

  bool recordCoefficient(const NamedMapTerm &term, int64_t value) {
    if (value < 1)
      return false;
    if (term.attrIndex < 0)
      return value == 1;
    SmallVector<int64_t> &list = term.isDilation ? dilations : strides;
    auto index = static_cast<unsigned>(term.attrIndex);
    if (list.size() <= index)
      list.resize(index + 1, 0);
    if (list[index] != 0 && list[index] != value)
      return false;
    list[index] = value;
    return true;
  }

  const NamedOpSpec &spec;
  SmallVector<unsigned> loopToDim;
  SmallVector<bool> dimBound;
  SmallVector<int64_t> strides, dilations;
  unsigned numWindowResults = 0;
};

//===----------------------------------------------------------------------===//
// Bodies
//===----------------------------------------------------------------------===//

enum class CastSign { Signed, Unsigned };

/// Follows `value` through the conversions the named op may apply to an
/// operand converted with `sign` and returns their source, recording the
/// conversions in `ops`; null when a conversion of the other signedness is
/// met. Booleans always convert as unsigned values, so a zero-extension of
/// an i1 is also a signed conversion.
Value stripCasts(Value value, CastSign sign,
                 SmallVectorImpl<Operation *> &ops) {
  while (Operation *def = value.getDefiningOp()) {
    bool neutral =
        wexo::isa<arith::ExtFOp, arith::TruncFOp, arith::TruncIOp>(def);
    bool isSigned = wexo::isa<arith::ExtSIOp, arith::SIToFPOp, arith::FPToSIOp,
                              arith::IndexCastOp>(def);
    bool isUnsigned = wexo::isa<arith::ExtUIOp, arith::UIToFPOp,
                                arith::FPToUIOp, arith::IndexCastUIOp>(def);
    if (!neutral && !isSigned && !isUnsigned)
      return value;
    Value source = def->getOperand(0);
    bool allowed = neutral || (isSigned && sign == CastSign::Signed) ||
                   (isUnsigned && sign == CastSign::Unsigned) ||
                   (isUnsigned && source.getType().isInteger(1));
    if (!allowed)
      return {};
    ops.push_back(def);
    value = source;
  }
  return value;
}

/// The op defining `value` when it is a `T` in `block`.
template <typename... Ts> Operation *definedBy(Value value, Block &block) {
  Operation *def = value.getDefiningOp();
  if (!def || def->getBlock() != &block || !wexo::isa<Ts...>(def))
    return nullptr;
  return def;
}

/// Matches the body of one row's family on the block of a generic.
class BodyMatcher {
public:
  explicit BodyMatcher(Block &block) : block(block) {}

  bool matches(NamedOpFamily family) {
    if (block.getNumArguments() == 0 || block.empty())
      return false;
    Operation *yield = &block.back();
    if (!wexo::isa<YieldOp>(yield) || yield->getNumOperands() != 1)
      return false;
    Value result = yield->getOperand(0);
    Type elemType = result.getType();
    // Boolean arithmetic of the named ops is or/and, which consumers of the
    // match treat as additions; booleans are not matched.
    if (elemType.isInteger(1) || !(elemType.isIntOrFloat()))
      return false;
    bool isFloat = wexo::isa<FloatType>(elemType);
    bool ok = false;
    switch (family) {
    case NamedOpFamily::Contraction:
      ok = matchContraction(result, isFloat, /*quantized=*/false);
      break;
    case NamedOpFamily::QuantizedContraction:
      ok = matchContraction(result, isFloat, /*quantized=*/true);
      break;
    case NamedOpFamily::PoolingSum:
      ok = isFloat ? matchPooling<arith::AddFOp>(result, CastSign::Signed)
                   : matchPooling<arith::AddIOp>(result, CastSign::Signed);
      break;
    case NamedOpFamily::PoolingMax:
      ok = isFloat ? matchPooling<arith::MaximumFOp>(result, CastSign::Signed)
                   : matchPooling<arith::MaxSIOp>(result, CastSign::Signed);
      break;
    case NamedOpFamily::PoolingMin:
      ok = isFloat ? matchPooling<arith::MinimumFOp>(result, CastSign::Signed)
                   : matchPooling<arith::MinSIOp>(result, CastSign::Signed);
      break;
    case NamedOpFamily::PoolingMaxUnsigned:
      ok = isFloat ? matchPooling<arith::MaximumFOp>(result, CastSign::Unsigned)
                   : matchPooling<arith::MaxUIOp>(result, CastSign::Unsigned);
      break;
    case NamedOpFamily::PoolingMinUnsigned:
      ok = isFloat ? matchPooling<arith::MinimumFOp>(result, CastSign::Unsigned)
                   : matchPooling<arith::MinUIOp>(result, CastSign::Unsigned);
      break;
    case NamedOpFamily::FillRandom:
      return false;
    }
    if (!ok)
      return false;
    // Nothing but the matched chain (and the terminator) may be in the body.
    std::sort(matched.begin(), matched.end());
    size_t numMatched = static_cast<size_t>(
        std::unique(matched.begin(), matched.end()) - matched.begin());
    return numMatched + 1 == block.getOperations().size();
  }

private:
  BlockArgument arg(unsigned i) { return block.getArgument(i); }
  BlockArgument init() {
    return block.getArgument(block.getNumArguments() - 1);
  }

  /// True when `value` is (after casts of `sign`) block argument `i`.
  bool isArg(Value value, unsigned i, CastSign sign) {
    if (i + 1 >= block.getNumArguments())
      return false;
    Value source = stripCasts(value, sign, matched);
    return source && source == arg(i);
  }

  /// The operands of a two-operand op `op` as (init, other), either order.
  std::optional<Value> otherThanInit(Operation *op) {
    if (op->getNumOperands() != 2)
      return std::nullopt;
    if (op->getOperand(0) == init())
      return op->getOperand(1);
    if (op->getOperand(1) == init())
      return op->getOperand(0);
    return std::nullopt;
  }

  /// yield(add(init, mul(cast(in0), cast(in1)))), either operand order of
  /// the add and the mul; quantized: the mul's operands are
  /// sub(cast(in0), cast(in2)) and sub(cast(in1), cast(in3)).
  bool matchContraction(Value result, bool isFloat, bool quantized) {
    Operation *add = isFloat ? definedBy<arith::AddFOp>(result, block)
                             : definedBy<arith::AddIOp>(result, block);
    if (!add)
      return false;
    matched.push_back(add);
    std::optional<Value> product = otherThanInit(add);
    if (!product)
      return false;
    Operation *mul = isFloat ? definedBy<arith::MulFOp>(*product, block)
                             : definedBy<arith::MulIOp>(*product, block);
    if (!mul)
      return false;
    matched.push_back(mul);
    Value lhs = mul->getOperand(0), rhs = mul->getOperand(1);
    auto factor = [&](Value value, unsigned input, unsigned zeroPoint) {
      if (!quantized)
        return isArg(value, input, CastSign::Signed);
      Operation *sub = isFloat ? definedBy<arith::SubFOp>(value, block)
                               : definedBy<arith::SubIOp>(value, block);
      if (!sub)
        return false;
      matched.push_back(sub);
      return isArg(sub->getOperand(0), input, CastSign::Signed) &&
             isArg(sub->getOperand(1), zeroPoint, CastSign::Signed);
    };
    size_t mark = matched.size();
    if (factor(lhs, 0, 2) && factor(rhs, 1, 3))
      return true;
    matched.resize(mark);
    return factor(lhs, 1, 3) && factor(rhs, 0, 2);
  }

  /// yield(R(init, cast(in0))), either operand order; the window (in1) is
  /// not read.
  template <typename CombinerOp>
  bool matchPooling(Value result, CastSign sign) {
    Operation *combiner = definedBy<CombinerOp>(result, block);
    if (!combiner)
      return false;
    matched.push_back(combiner);
    std::optional<Value> other = otherThanInit(combiner);
    return other && isArg(*other, 0, sign) && arg(1).use_empty();
  }

  Block &block;
  SmallVector<Operation *> matched;
};

/// Whether `spec` describes a convolution or pooling (an op with an image
/// map whose results combine loops).
bool isWindowedRow(const NamedOpSpec &spec) {
  if (spec.operandExprs.empty())
    return false;
  for (const NamedMapExpr &expr : spec.operandExprs.front())
    if (expr.terms.size() > 1)
      return true;
  return false;
}

} // namespace

std::optional<DilationsAndStrides>
linalg::detail::matchConvolutionOpOfSpec(LinalgOp op, StringRef opName,
                                         const NamedOpSpec &spec) {
  if (!op || !isWindowedRow(spec))
    return std::nullopt;

  // The named op itself: its attributes (all 1 when absent).
  if (op->getName().getStringRef() == opName) {
    DilationsAndStrides result;
    if (spec.numWindowDims) {
      result.strides = getNamedOpWindowAttr(op, spec, "strides");
      result.dilations = getNamedOpWindowAttr(op, spec, "dilations");
      return result;
    }
    // Built without attributes: unit strides and dilations, one per
    // windowed image dimension.
    size_t numWindowed = 0;
    for (const NamedMapExpr &expr : spec.operandExprs.front())
      numWindowed += expr.terms.size() > 1 ? 1 : 0;
    result.strides.assign(numWindowed, 1);
    result.dilations.assign(numWindowed, 1);
    return result;
  }

  auto generic = wexo::dyn_cast<GenericOp>(op.getOperation());
  if (!generic)
    return std::nullopt;
  unsigned numInputs = spec.getNumInputs();
  if (op.getNumDpsInputs() != static_cast<int64_t>(numInputs) ||
      op.getNumDpsInits() != 1 || op.getNumLoops() != spec.iterators.size())
    return std::nullopt;

  // Bind the row's loops through every map but the image's, then check the
  // image map and the iterator types under that renumbering.
  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  MapMatcher matcher(spec, op.getNumLoops());
  for (unsigned k = 1; k < maps.size(); ++k)
    if (!matcher.bindPlainResults(spec.operandExprs[k], maps[k]))
      return std::nullopt;
  if (!matcher.allLoopsBound())
    return std::nullopt;
  for (unsigned k = 0; k < maps.size(); ++k) {
    if (maps[k].getNumResults() != spec.operandExprs[k].size() ||
        maps[k].getNumSymbols() != 0 ||
        !matcher.matchWindowResults(spec.operandExprs[k], maps[k]))
      return std::nullopt;
  }
  SmallVector<utils::IteratorType> iterators = op.getIteratorTypesArray();
  for (unsigned loop = 0; loop < spec.iterators.size(); ++loop)
    if (iterators[matcher.dimOf(loop)] != spec.iterators[loop])
      return std::nullopt;

  // Scalar zero points of the quantized forms are not shaped.
  for (unsigned k = 0; k < numInputs; ++k) {
    bool shaped = wexo::isa<ShapedType>(op->getOperand(k).getType());
    if (shaped == spec.operandExprs[k].empty())
      return std::nullopt;
  }

  if (!BodyMatcher(*op.getBlock()).matches(spec.family))
    return std::nullopt;
  DilationsAndStrides result = matcher.getResult();
  if (!spec.numWindowDims) {
    // Built without attributes: only unit strides and dilations compute
    // the same thing.
    for (int64_t v : result.strides)
      if (v != 1)
        return std::nullopt;
    for (int64_t v : result.dilations)
      if (v != 1)
        return std::nullopt;
  }
  return result;
}
