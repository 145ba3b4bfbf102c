//===- AffineUtils.cpp - Composing, folding and expanding affine maps -----===//
//
// The composition engine behind the folded builders. A map and its operand
// values are rewritten step by step:
//  1. a constant operand is substituted into the map as a constant;
//  2. an operand produced by `affine.apply` is replaced by the producer's
//     expression, the producer's operands joining the operand list (its dims
//     as new dims, its symbols as new symbols);
//  3. after every step duplicate operands are merged and unused ones
//     dropped; repeated until no operand is constant or produced by an
//     apply.
// Expressions are canonical on construction, so `(s0 - 1) + 1` becomes
// `s0` as soon as the composition is built.
//
//===----------------------------------------------------------------------===//
#include "AffineDetail.h"

#include <norv/Dialect/Affine/Utils.h>
#include <norv/Dialect/Arith/ArithOps.h>
#include <norv/Dialect/Arith/Utils.h>

using namespace norv;
using namespace norv::affine;

namespace {

/// The results being composed over their operand values (dims then
/// symbols). A null operand has been substituted and is no longer used by
/// any result. The results are kept as a plain list while the composition
/// runs, so each step rewrites expressions only and the map is uniqued once
/// at the end.
struct ComposeState {
  NorvContext *context;
  unsigned numDims;
  unsigned numSymbols;
  SmallVector<AffineExpr, 4> results;
  SmallVector<Value, 6> operands;

  ComposeState(AffineMap map, ArrayRef<Value> values)
      : context(map.getContext()), numDims(map.getNumDims()),
        numSymbols(map.getNumSymbols()),
        results(map.getResults().begin(), map.getResults().end()),
        operands(values.begin(), values.end()) {}

  NorvContext *ctx() const { return context; }
  AffineMap getMap() const {
    return AffineMap::get(numDims, numSymbols, results, context);
  }
  void setMap(AffineMap map) {
    numDims = map.getNumDims();
    numSymbols = map.getNumSymbols();
    results.assign(map.getResults().begin(), map.getResults().end());
  }
  bool sameAs(const ComposeState &other) const {
    return numDims == other.numDims && numSymbols == other.numSymbols &&
           ArrayRef<AffineExpr>(results).equals(other.results) &&
           ArrayRef<Value>(operands).equals(other.operands);
  }

  /// The expression standing for operand `i` in the results.
  AffineExpr operandExpr(unsigned i) const {
    if (i < numDims)
      return getAffineDimExpr(i, ctx());
    return getAffineSymbolExpr(i - numDims, ctx());
  }

  /// Rewrites every result with `dimRepl` and `symRepl` (a null entry keeps
  /// its dim or symbol).
  void rewriteResults(ArrayRef<AffineExpr> dimRepl,
                      ArrayRef<AffineExpr> symRepl) {
    for (AffineExpr &r : results)
      r = r.replaceDimsAndSymbols(dimRepl, symRepl);
  }

  /// Replaces operand `i` by `replacement` (an expression over the current
  /// operands) in every result.
  void substitute(unsigned i, AffineExpr replacement) {
    SmallVector<AffineExpr, 8> repl(i < numDims ? i + 1 : i + 1 - numDims);
    repl.back() = replacement;
    if (i < numDims)
      rewriteResults(repl, {});
    else
      rewriteResults({}, repl);
    operands[i] = Value();
  }

  /// Appends the operands of a producer map `producer` and returns the
  /// producer's result `resultIdx` rewritten over the grown operand list.
  /// A producer standing for a symbol must only bring symbols (a dim in a
  /// symbol's place could multiply another dim): `asSymbols` appends its
  /// dims as symbols too.
  AffineExpr appendProducer(AffineMap producer, ValueRange producerOperands,
                            unsigned resultIdx, bool asSymbols = false) {
    unsigned nd = numDims, ns = numSymbols;
    unsigned pd = producer.getNumDims(), ps = producer.getNumSymbols();
    unsigned newDims = asSymbols ? 0 : pd;
    unsigned newSyms = asSymbols ? pd + ps : ps;
    SmallVector<AffineExpr, 8> dimRepl, symRepl;
    for (unsigned k = 0; k < pd; ++k)
      dimRepl.push_back(asSymbols ? getAffineSymbolExpr(ns + k, ctx())
                                  : getAffineDimExpr(nd + k, ctx()));
    for (unsigned k = 0; k < ps; ++k)
      symRepl.push_back(
          getAffineSymbolExpr(ns + (asSymbols ? pd : 0) + k, ctx()));
    AffineExpr expr =
        producer.getResult(resultIdx).replaceDimsAndSymbols(dimRepl, symRepl);
    // Grow the space: new dims after the old dims, new symbols last. The
    // results keep their positions.
    numDims += newDims;
    numSymbols += newSyms;
    SmallVector<Value, 6> grown(operands.begin(), operands.begin() + nd);
    if (!asSymbols)
      for (unsigned k = 0; k < pd; ++k)
        grown.push_back(producerOperands[k]);
    for (unsigned k = 0; k < ns; ++k)
      grown.push_back(operands[nd + k]);
    for (unsigned k = asSymbols ? 0 : pd; k < pd + ps; ++k)
      grown.push_back(producerOperands[k]);
    operands = std::move(grown);
    return expr;
  }

  /// Merges repeated operands, folds constant ones and drops the unused
  /// (and substituted) ones.
  void canonicalize() {
    for (unsigned i = 0; i < operands.size(); ++i) {
      if (!operands[i])
        continue;
      if (std::optional<int64_t> c = getConstantIntValue(operands[i])) {
        substitute(i, getAffineConstantExpr(*c, ctx()));
        continue;
      }
      for (unsigned j = 0; j < i; ++j) {
        if (operands[j] != operands[i])
          continue;
        // A value that is both a dim and a symbol stays a symbol: a dim in
        // a symbol's place could multiply another dim.
        bool dimAndSymbol = j < numDims && i >= numDims;
        if (dimAndSymbol) {
          substitute(j, operandExpr(i));
        } else {
          substitute(i, operandExpr(j));
        }
        break;
      }
    }
    // Drop what no result uses; the used ones close up in order.
    unsigned nd = numDims, ns = numSymbols;
    SmallVector<bool, 8> usedDims(nd, false), usedSyms(ns, false);
    for (AffineExpr r : results)
      r.walk([&](AffineExpr e) {
        if (auto d = e.dyn_cast<AffineDimExpr>())
          usedDims[d.getPosition()] = true;
        else if (auto s = e.dyn_cast<AffineSymbolExpr>())
          usedSyms[s.getPosition()] = true;
      });
    // Unused positions occur nowhere, so they need no replacement; a used
    // one needs one only when it moves.
    SmallVector<AffineExpr, 8> dimRepl(nd), symRepl(ns);
    SmallVector<Value, 6> kept;
    bool moved = false;
    auto closeUp = [&](ArrayRef<bool> used, SmallVectorImpl<AffineExpr> &repl,
                       unsigned first, bool isDim) {
      unsigned next = 0;
      for (unsigned p = 0; p < used.size(); ++p) {
        if (!used[p])
          continue;
        if (next != p) {
          repl[p] = isDim ? getAffineDimExpr(next, ctx())
                          : getAffineSymbolExpr(next, ctx());
          moved = true;
        }
        ++next;
        kept.push_back(operands[first + p]);
      }
      return next;
    };
    unsigned newDims = closeUp(usedDims, dimRepl, 0, /*isDim=*/true);
    unsigned newSyms = closeUp(usedSyms, symRepl, nd, /*isDim=*/false);
    if (moved)
      rewriteResults(dimRepl, symRepl);
    numDims = newDims;
    numSymbols = newSyms;
    operands = std::move(kept);
  }

  /// One composition step over the operands; true when something changed.
  bool composeOnce(bool composeAffineMin) {
    for (unsigned i = 0; i < operands.size(); ++i) {
      Value v = operands[i];
      if (!v)
        continue;
      if (std::optional<int64_t> c = getConstantIntValue(v)) {
        substitute(i, getAffineConstantExpr(*c, ctx()));
        return true;
      }
      if (auto apply = v.getDefiningOp<AffineApplyOp>()) {
        // A symbol's producer adds no dims, so position i stays valid.
        AffineExpr expr =
            appendProducer(apply.getMap(), apply->getOperands(), 0,
                           /*asSymbols=*/i >= numDims);
        substitute(i, expr);
        return true;
      }
      if (composeAffineMin) {
        if (auto minOp = v.getDefiningOp<AffineMinOp>()) {
          if (tryComposeMin(i, minOp))
            return true;
        }
      }
    }
    return false;
  }

  /// Composes the min producing operand `i` when every result of the min
  /// gives the same map.
  bool tryComposeMin(unsigned i, AffineMinOp minOp) {
    AffineMap minMap = minOp.getMap();
    std::optional<ComposeState> first;
    for (unsigned r = 0; r < minMap.getNumResults(); ++r) {
      ComposeState trial = *this;
      AffineExpr expr = trial.appendProducer(minMap, minOp->getOperands(), r,
                                             /*asSymbols=*/i >= numDims);
      trial.substitute(i, expr);
      trial.canonicalize();
      if (!first) {
        first = std::move(trial);
        continue;
      }
      if (!trial.sameAs(*first))
        return false;
    }
    if (!first)
      return false;
    *this = std::move(*first);
    return true;
  }
};

/// Substitutes attribute operands into `map` and returns the state with the
/// value operands (null for the substituted ones).
ComposeState makeState(AffineMap map, ArrayRef<OpFoldResult> operands) {
  assert(operands.size() == map.getNumInputs() &&
         "one operand per dim and symbol");
  SmallVector<Value, 6> values;
  for (OpFoldResult ofr : operands)
    values.push_back(ofr.dyn_cast<Value>());
  ComposeState state(map, values);
  for (unsigned i = 0; i < operands.size(); ++i) {
    if (state.operands[i])
      continue;
    std::optional<int64_t> c = getConstantIntValue(operands[i]);
    assert(c && "attribute operands must be integers");
    state.substitute(i, getAffineConstantExpr(c ? *c : 0, map.getContext()));
  }
  return state;
}

void composeFully(ComposeState &state, bool composeAffineMin) {
  // Each step removes one producer from the operand list; the bound only
  // guards against graph regions with cyclic definitions. Merging repeated
  // operands and dropping unused ones after every step keeps the map as
  // small as the distinct values it reads: producers shared along several
  // paths are composed once, not once per path.
  state.canonicalize();
  for (unsigned steps = 0; steps < 4096; ++steps) {
    if (!state.composeOnce(composeAffineMin))
      break;
    state.canonicalize();
  }
}

/// The map built from expression `expr` with as many dims as `numOperands`
/// leaves room for after its symbols: dims are the positions below the
/// first symbol, which is the largest dim position used plus one.
AffineMap mapOfExpr(AffineExpr expr, size_t numOperands) {
  unsigned maxDim = 0, maxSym = 0;
  bool anySym = false;
  expr.walk([&](AffineExpr e) {
    if (auto d = e.dyn_cast<AffineDimExpr>())
      maxDim = std::max(maxDim, d.getPosition() + 1);
    else if (auto s = e.dyn_cast<AffineSymbolExpr>()) {
      maxSym = std::max(maxSym, s.getPosition() + 1);
      anySym = true;
    }
  });
  unsigned n = static_cast<unsigned>(numOperands);
  unsigned numDims = anySym ? (n >= maxSym ? n - maxSym : 0) : n;
  numDims = std::max(numDims, maxDim);
  unsigned numSyms = n > numDims ? n - numDims : 0;
  return AffineMap::get(numDims, numSyms, expr);
}

/// The value or attribute of a composed single-result state: a constant,
/// a bare operand, or null when an op is needed.
OpFoldResult foldComposed(Builder &b, const ComposeState &state) {
  AffineExpr expr = state.results.front();
  if (auto c = expr.dyn_cast<AffineConstantExpr>())
    return b.getIndexAttr(c.getValue());
  if (auto d = expr.dyn_cast<AffineDimExpr>())
    return state.operands[d.getPosition()];
  if (auto s = expr.dyn_cast<AffineSymbolExpr>())
    return state.operands[state.numDims + s.getPosition()];
  return OpFoldResult();
}

/// The result of a map that only forwards one operand, when composing would
/// leave that operand as it is: a constant (as an index attribute) or a
/// value no composition step rewrites. Null when the general path is needed.
OpFoldResult foldBareOperand(Builder &b, AffineMap map,
                             ArrayRef<OpFoldResult> operands,
                             bool composeAffineMin) {
  AffineExpr expr = map.getResult(0);
  unsigned pos;
  if (auto d = expr.dyn_cast<AffineDimExpr>())
    pos = d.getPosition();
  else if (auto s = expr.dyn_cast<AffineSymbolExpr>())
    pos = map.getNumDims() + s.getPosition();
  else
    return OpFoldResult();
  OpFoldResult operand = operands[pos];
  if (std::optional<int64_t> c = getConstantIntValue(operand))
    return b.getIndexAttr(*c);
  auto value = operand.dyn_cast<Value>();
  if (!value || value.getDefiningOp<AffineApplyOp>() ||
      (composeAffineMin && value.getDefiningOp<AffineMinOp>()))
    return OpFoldResult();
  return value;
}

template <typename OpTy>
OpFoldResult makeComposedFoldedMinMax(OpBuilder &b, Location loc, AffineMap map,
                                      ArrayRef<OpFoldResult> operands,
                                      bool isMin) {
  ComposeState state = makeState(map, operands);
  composeFully(state, /*composeAffineMin=*/false);
  state.setMap(affine::detail::simplifyMinMaxResults(state.getMap(), isMin));
  state.canonicalize();
  if (state.results.size() == 1) {
    if (OpFoldResult folded = foldComposed(b, state))
      return folded;
    return b
        .create<AffineApplyOp>(loc, state.getMap(), ValueRange(state.operands))
        .getResult();
  }
  return b.create<OpTy>(loc, state.getMap(), ValueRange(state.operands))
      .getResult();
}

} // namespace

//===----------------------------------------------------------------------===//
// Map and operand canonicalization
//===----------------------------------------------------------------------===//

void affine::canonicalizeMapAndOperands(AffineMap *map,
                                        SmallVectorImpl<Value> *operands) {
  ComposeState state(*map, *operands);
  state.canonicalize();
  *map = state.getMap();
  operands->clear();
  for (Value v : state.operands)
    operands->push_back(v);
}

void affine::fullyComposeAffineMapAndOperands(AffineMap *map,
                                              SmallVectorImpl<Value> *operands,
                                              bool composeAffineMin) {
  ComposeState state(*map, *operands);
  composeFully(state, composeAffineMin);
  *map = state.getMap();
  operands->clear();
  for (Value v : state.operands)
    operands->push_back(v);
}

//===----------------------------------------------------------------------===//
// Composed builders
//===----------------------------------------------------------------------===//

AffineApplyOp affine::makeComposedAffineApply(OpBuilder &b, Location loc,
                                              AffineMap map,
                                              ArrayRef<OpFoldResult> operands,
                                              bool composeAffineMin) {
  assert(map.getNumResults() == 1 && "expected a single-result map");
  ComposeState state = makeState(map, operands);
  composeFully(state, composeAffineMin);
  return b.create<AffineApplyOp>(loc, state.getMap(),
                                 ValueRange(state.operands));
}

AffineApplyOp affine::makeComposedAffineApply(OpBuilder &b, Location loc,
                                              AffineExpr expr,
                                              ArrayRef<OpFoldResult> operands,
                                              bool composeAffineMin) {
  return makeComposedAffineApply(b, loc, mapOfExpr(expr, operands.size()),
                                 operands, composeAffineMin);
}

OpFoldResult
affine::makeComposedFoldedAffineApply(OpBuilder &b, Location loc, AffineMap map,
                                      ArrayRef<OpFoldResult> operands,
                                      bool composeAffineMin) {
  assert(map.getNumResults() == 1 && "expected a single-result map");
  if (OpFoldResult bare = foldBareOperand(b, map, operands, composeAffineMin))
    return bare;
  ComposeState state = makeState(map, operands);
  composeFully(state, composeAffineMin);
  if (OpFoldResult folded = foldComposed(b, state))
    return folded;
  return b
      .create<AffineApplyOp>(loc, state.getMap(), ValueRange(state.operands))
      .getResult();
}

OpFoldResult affine::makeComposedFoldedAffineApply(
    OpBuilder &b, Location loc, AffineExpr expr,
    ArrayRef<OpFoldResult> operands, bool composeAffineMin) {
  return makeComposedFoldedAffineApply(b, loc, mapOfExpr(expr, operands.size()),
                                       operands, composeAffineMin);
}

SmallVector<OpFoldResult> affine::makeComposedFoldedMultiResultAffineApply(
    OpBuilder &b, Location loc, AffineMap map, ArrayRef<OpFoldResult> operands,
    bool composeAffineMin) {
  SmallVector<OpFoldResult> results;
  for (unsigned i = 0, e = map.getNumResults(); i < e; ++i)
    results.push_back(makeComposedFoldedAffineApply(
        b, loc, map.getSubMap({i}), operands, composeAffineMin));
  return results;
}

AffineMinOp affine::makeComposedAffineMin(OpBuilder &b, Location loc,
                                          AffineMap map,
                                          ArrayRef<OpFoldResult> operands) {
  ComposeState state = makeState(map, operands);
  composeFully(state, false);
  return b.create<AffineMinOp>(loc, state.getMap(), ValueRange(state.operands));
}

AffineMaxOp affine::makeComposedAffineMax(OpBuilder &b, Location loc,
                                          AffineMap map,
                                          ArrayRef<OpFoldResult> operands) {
  ComposeState state = makeState(map, operands);
  composeFully(state, false);
  return b.create<AffineMaxOp>(loc, state.getMap(), ValueRange(state.operands));
}

OpFoldResult
affine::makeComposedFoldedAffineMin(OpBuilder &b, Location loc, AffineMap map,
                                    ArrayRef<OpFoldResult> operands) {
  return makeComposedFoldedMinMax<AffineMinOp>(b, loc, map, operands, true);
}

OpFoldResult
affine::makeComposedFoldedAffineMax(OpBuilder &b, Location loc, AffineMap map,
                                    ArrayRef<OpFoldResult> operands) {
  return makeComposedFoldedMinMax<AffineMaxOp>(b, loc, map, operands, false);
}

//===----------------------------------------------------------------------===//
// Expansion into arith ops
//===----------------------------------------------------------------------===//

namespace {
Value constantIndex(OpBuilder &b, Location loc, int64_t value) {
  return b.create<arith::ConstantIndexOp>(loc, value).getResult();
}

/// The floor remainder `lhs mod rhs`: the truncated remainder, moved into
/// the sign of `rhs` when it is non-zero and of the other sign.
Value buildFloorMod(OpBuilder &b, Location loc, Value lhs, Value rhs) {
  Value rem = b.createOrFold<arith::RemSIOp>(loc, lhs, rhs);
  Value zero = constantIndex(b, loc, 0);
  Value remPlusRhs = b.createOrFold<arith::AddIOp>(loc, rem, rhs);
  std::optional<int64_t> rhsConst = getConstantIntValue(rhs);
  if (rhsConst && *rhsConst > 0) {
    Value isNeg = b.createOrFold<arith::CmpIOp>(loc, arith::CmpIPredicate::slt,
                                                rem, zero);
    return b.createOrFold<arith::SelectOp>(loc, isNeg, remPlusRhs, rem);
  }
  Value remNeg =
      b.createOrFold<arith::CmpIOp>(loc, arith::CmpIPredicate::slt, rem, zero);
  Value rhsNeg =
      b.createOrFold<arith::CmpIOp>(loc, arith::CmpIPredicate::slt, rhs, zero);
  Value remNonZero =
      b.createOrFold<arith::CmpIOp>(loc, arith::CmpIPredicate::ne, rem, zero);
  Value signsDiffer = b.createOrFold<arith::XOrIOp>(loc, remNeg, rhsNeg);
  Value fix = b.createOrFold<arith::AndIOp>(loc, signsDiffer, remNonZero);
  return b.createOrFold<arith::SelectOp>(loc, fix, remPlusRhs, rem);
}

Value expand(OpBuilder &b, Location loc, AffineExpr expr, ValueRange dims,
             ValueRange syms) {
  switch (expr.getKind()) {
  case AffineExprKind::Constant:
    return constantIndex(b, loc, expr.cast<AffineConstantExpr>().getValue());
  case AffineExprKind::DimId: {
    unsigned pos = expr.cast<AffineDimExpr>().getPosition();
    return pos < dims.size() ? dims[pos] : Value();
  }
  case AffineExprKind::SymbolId: {
    unsigned pos = expr.cast<AffineSymbolExpr>().getPosition();
    return pos < syms.size() ? syms[pos] : Value();
  }
  default:
    break;
  }
  auto bin = expr.cast<AffineBinaryOpExpr>();
  Value lhs = expand(b, loc, bin.getLHS(), dims, syms);
  Value rhs = expand(b, loc, bin.getRHS(), dims, syms);
  if (!lhs || !rhs)
    return Value();
  switch (expr.getKind()) {
  case AffineExprKind::Add:
    return b.createOrFold<arith::AddIOp>(loc, lhs, rhs);
  case AffineExprKind::Mul:
    return b.createOrFold<arith::MulIOp>(loc, lhs, rhs);
  case AffineExprKind::FloorDiv:
    return b.createOrFold<arith::FloorDivSIOp>(loc, lhs, rhs);
  case AffineExprKind::CeilDiv:
    return b.createOrFold<arith::CeilDivSIOp>(loc, lhs, rhs);
  case AffineExprKind::Mod:
    return buildFloorMod(b, loc, lhs, rhs);
  default:
    return Value();
  }
}
} // namespace

Value affine::expandAffineExpr(OpBuilder &builder, Location loc,
                               AffineExpr expr, ValueRange dimValues,
                               ValueRange symbolValues) {
  return expand(builder, loc, expr, dimValues, symbolValues);
}

std::optional<SmallVector<Value, 8>>
affine::expandAffineMap(OpBuilder &builder, Location loc, AffineMap map,
                        ValueRange operands) {
  if (operands.size() != map.getNumInputs())
    return std::nullopt;
  ValueRange dims = operands.take_front(map.getNumDims());
  ValueRange syms = operands.drop_front(map.getNumDims());
  SmallVector<Value, 8> results;
  for (AffineExpr expr : map.getResults()) {
    Value v = expand(builder, loc, expr, dims, syms);
    if (!v)
      return std::nullopt;
    results.push_back(v);
  }
  return results;
}

DivModValue affine::getDivMod(OpBuilder &b, Location loc, Value lhs,
                              Value rhs) {
  AffineExpr d0 = b.getAffineDimExpr(0), s0 = b.getAffineSymbolExpr(0);
  DivModValue result;
  result.quotient = getValueOrCreateConstantIndexOp(
      b, loc,
      makeComposedFoldedAffineApply(
          b, loc, AffineMap::get(1, 1, d0.floorDiv(s0)), {lhs, rhs}));
  result.remainder = getValueOrCreateConstantIndexOp(
      b, loc,
      makeComposedFoldedAffineApply(b, loc, AffineMap::get(1, 1, d0 % s0),
                                    {lhs, rhs}));
  return result;
}
