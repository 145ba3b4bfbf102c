//===- AffineMap.cpp - Uniqued affine maps and their utilities ------------===//
//
// Uniquing of maps, their construction helpers, queries and transforms, and
// the free utilities over lists of maps (inversion, concatenation,
// compression and projection of dims, reassociation maps).
//
//===----------------------------------------------------------------------===//
#include "AffineDetail.h"

#include <norv/IR/NorvContext.h>

#include <wexo/Hashing.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

using namespace norv;
using namespace norv::detail;

//===----------------------------------------------------------------------===//
// Uniquing
//===----------------------------------------------------------------------===//

AffineMap detail::getUniquedAffineMap(NorvContext *context, unsigned numDims,
                                      unsigned numSymbols,
                                      wexo::ArrayRef<AffineExpr> results) {
  // One mixing step per part: the table spreads the hash once more.
  std::uint64_t hash = wexo::detail::combineHash(
      (static_cast<std::uint64_t>(numDims) << 32) | numSymbols, results.size());
  for (AffineExpr e : results)
    hash = wexo::detail::combineHash(
        hash, reinterpret_cast<std::uintptr_t>(e.getAsOpaquePointer()));
  AffineUniquer &uniquer =
      getCachedImpl(context, context->getImpl().affineUniquer);
  auto lock = lockUniquing(context);
  if (void *existing = uniquer.maps.find(hash, [&](const void *p) {
        auto *s = static_cast<const AffineMapStorage *>(p);
        return s->numDims == numDims && s->numSymbols == numSymbols &&
               wexo::ArrayRef<AffineExpr>(s->results).equals(results);
      }))
    return AffineMap(static_cast<AffineMapStorage *>(existing));
  static_assert(std::is_trivially_destructible_v<AffineMapStorage> &&
                std::is_trivially_copyable_v<AffineExpr>);
  // One block: the storage, then its results.
  std::size_t resultsOffset =
      (sizeof(AffineMapStorage) + alignof(AffineExpr) - 1) &
      ~(alignof(AffineExpr) - 1);
  char *memory = static_cast<char *>(
      uniquer.allocate(resultsOffset + results.size() * sizeof(AffineExpr)));
  auto *resultMemory = reinterpret_cast<AffineExpr *>(memory + resultsOffset);
  std::uninitialized_copy(results.begin(), results.end(), resultMemory);
  auto *storage = new (memory) AffineMapStorage{
      context, numDims, numSymbols,
      wexo::ArrayRef<AffineExpr>(resultMemory, results.size())};
  uniquer.maps.insert(hash, storage);
  return AffineMap(storage);
}

#ifndef NDEBUG
/// True when `e` uses no dim >= numDims and no symbol >= numSymbols.
static bool fitsSpace(AffineExpr e, unsigned numDims, unsigned numSymbols) {
  bool fits = true;
  e.walk([&](AffineExpr sub) {
    if (auto d = sub.dyn_cast<AffineDimExpr>())
      fits &= d.getPosition() < numDims;
    else if (auto s = sub.dyn_cast<AffineSymbolExpr>())
      fits &= s.getPosition() < numSymbols;
  });
  return fits;
}
#endif

//===----------------------------------------------------------------------===//
// Construction
//===----------------------------------------------------------------------===//

AffineMap AffineMap::get(NorvContext *context) {
  return getUniquedAffineMap(context, 0, 0, {});
}

AffineMap AffineMap::get(unsigned dimCount, unsigned symbolCount,
                         NorvContext *context) {
  return getUniquedAffineMap(context, dimCount, symbolCount, {});
}

AffineMap AffineMap::get(unsigned dimCount, unsigned symbolCount,
                         AffineExpr result) {
  return get(dimCount, symbolCount, wexo::ArrayRef<AffineExpr>(result),
             result.getContext());
}

AffineMap AffineMap::get(unsigned dimCount, unsigned symbolCount,
                         wexo::ArrayRef<AffineExpr> results,
                         NorvContext *context) {
#ifndef NDEBUG
  for (AffineExpr e : results)
    assert(e && fitsSpace(e, dimCount, symbolCount) &&
           "result uses a dim or symbol outside the map's space");
#endif
  return getUniquedAffineMap(context, dimCount, symbolCount, results);
}

AffineMap AffineMap::getConstantMap(int64_t val, NorvContext *context) {
  return get(0, 0, getAffineConstantExpr(val, context));
}

AffineMap AffineMap::getMultiDimIdentityMap(unsigned numDims,
                                            NorvContext *context) {
  wexo::SmallVector<AffineExpr, 8> results;
  for (unsigned i = 0; i < numDims; ++i)
    results.push_back(getAffineDimExpr(i, context));
  return get(numDims, 0, results, context);
}

AffineMap AffineMap::getMinorIdentityMap(unsigned dims, unsigned results,
                                         NorvContext *context) {
  assert(results <= dims && "more results than dims in a minor identity");
  wexo::SmallVector<AffineExpr, 8> exprs;
  for (unsigned i = dims - results; i < dims; ++i)
    exprs.push_back(getAffineDimExpr(i, context));
  return get(dims, 0, exprs, context);
}

AffineMap AffineMap::getFilteredIdentityMap(
    NorvContext *ctx, unsigned numDims,
    wexo::function_ref<bool(AffineDimExpr)> keepDimFilter) {
  wexo::SmallVector<AffineExpr, 8> exprs;
  for (unsigned i = 0; i < numDims; ++i) {
    AffineDimExpr dim(getAffineDimExpr(i, ctx));
    if (keepDimFilter(dim))
      exprs.push_back(dim);
  }
  return get(numDims, 0, exprs, ctx);
}

AffineMap AffineMap::getPermutationMap(wexo::ArrayRef<unsigned> permutation,
                                       NorvContext *context) {
  wexo::SmallVector<AffineExpr, 8> exprs;
  for (unsigned p : permutation)
    exprs.push_back(getAffineDimExpr(p, context));
  AffineMap map = get(permutation.size(), 0, exprs, context);
  assert(map.isPermutation() && "expected a permutation");
  return map;
}

AffineMap AffineMap::getPermutationMap(wexo::ArrayRef<int64_t> permutation,
                                       NorvContext *context) {
  wexo::SmallVector<unsigned, 8> unsignedPerm;
  for (int64_t p : permutation)
    unsignedPerm.push_back(static_cast<unsigned>(p));
  return getPermutationMap(wexo::ArrayRef<unsigned>(unsignedPerm), context);
}

AffineMap AffineMap::getMultiDimMapWithTargets(unsigned numDims,
                                               wexo::ArrayRef<unsigned> targets,
                                               NorvContext *context) {
  wexo::SmallVector<AffineExpr, 8> exprs;
  for (unsigned t : targets)
    exprs.push_back(getAffineDimExpr(t, context));
  return get(numDims, 0, exprs, context);
}

template <typename ExprList>
static wexo::SmallVector<AffineMap, 4>
inferFromExprListImpl(wexo::ArrayRef<ExprList> exprsList,
                      NorvContext *context) {
  unsigned numDims = 0, numSymbols = 0;
  for (const ExprList &exprs : exprsList)
    for (AffineExpr e : exprs)
      e.walk([&](AffineExpr sub) {
        if (auto d = sub.dyn_cast<AffineDimExpr>())
          numDims = std::max(numDims, d.getPosition() + 1);
        else if (auto s = sub.dyn_cast<AffineSymbolExpr>())
          numSymbols = std::max(numSymbols, s.getPosition() + 1);
      });
  wexo::SmallVector<AffineMap, 4> maps;
  for (const ExprList &exprs : exprsList)
    maps.push_back(AffineMap::get(
        numDims, numSymbols,
        wexo::ArrayRef<AffineExpr>(exprs.data(), exprs.size()), context));
  return maps;
}

wexo::SmallVector<AffineMap, 4> AffineMap::inferFromExprList(
    wexo::ArrayRef<wexo::ArrayRef<AffineExpr>> exprsList,
    NorvContext *context) {
  return inferFromExprListImpl(exprsList, context);
}

wexo::SmallVector<AffineMap, 4> AffineMap::inferFromExprList(
    wexo::ArrayRef<wexo::SmallVector<AffineExpr>> exprsList,
    NorvContext *context) {
  return inferFromExprListImpl(exprsList, context);
}

//===----------------------------------------------------------------------===//
// Queries
//===----------------------------------------------------------------------===//

NorvContext *AffineMap::getContext() const { return map->context; }
unsigned AffineMap::getNumDims() const { return map->numDims; }
unsigned AffineMap::getNumSymbols() const { return map->numSymbols; }
unsigned AffineMap::getNumResults() const { return map->results.size(); }
unsigned AffineMap::getNumInputs() const {
  return map->numDims + map->numSymbols;
}
wexo::ArrayRef<AffineExpr> AffineMap::getResults() const {
  return map->results;
}
AffineExpr AffineMap::getResult(unsigned idx) const {
  assert(idx < map->results.size() && "result index out of range");
  return map->results[idx];
}

unsigned AffineMap::getDimPosition(unsigned idx) const {
  return getResult(idx).cast<AffineDimExpr>().getPosition();
}

std::optional<unsigned> AffineMap::getResultPosition(AffineExpr input) const {
  for (unsigned i = 0, e = getNumResults(); i < e; ++i)
    if (getResult(i) == input)
      return i;
  return std::nullopt;
}

bool AffineMap::isIdentity() const {
  if (getNumDims() != getNumResults())
    return false;
  for (unsigned i = 0, e = getNumResults(); i < e; ++i) {
    auto dim = getResult(i).dyn_cast<AffineDimExpr>();
    if (!dim || dim.getPosition() != i)
      return false;
  }
  return true;
}

bool AffineMap::isSymbolIdentity() const {
  if (getNumSymbols() != getNumResults())
    return false;
  for (unsigned i = 0, e = getNumResults(); i < e; ++i) {
    auto sym = getResult(i).dyn_cast<AffineSymbolExpr>();
    if (!sym || sym.getPosition() != i)
      return false;
  }
  return true;
}

bool AffineMap::isMinorIdentity() const {
  return getNumDims() >= getNumResults() &&
         *this ==
             getMinorIdentityMap(getNumDims(), getNumResults(), getContext());
}

bool AffineMap::isEmpty() const {
  return getNumDims() == 0 && getNumSymbols() == 0 && getNumResults() == 0;
}

bool AffineMap::isSingleConstant() const {
  return getNumResults() == 1 && getResult(0).isa<AffineConstantExpr>();
}

bool AffineMap::isConstant() const {
  for (AffineExpr e : getResults())
    if (!e.isa<AffineConstantExpr>())
      return false;
  return true;
}

int64_t AffineMap::getSingleConstantResult() const {
  assert(isSingleConstant() && "expected a single constant result");
  return getResult(0).cast<AffineConstantExpr>().getValue();
}

wexo::SmallVector<int64_t> AffineMap::getConstantResults() const {
  assert(isConstant() && "expected only constant results");
  wexo::SmallVector<int64_t> values;
  for (AffineExpr e : getResults())
    values.push_back(e.cast<AffineConstantExpr>().getValue());
  return values;
}

unsigned AffineMap::getNumOfZeroResults() const {
  unsigned count = 0;
  for (AffineExpr e : getResults())
    count += e == 0;
  return count;
}

bool AffineMap::isFunctionOfDim(unsigned position) const {
  for (AffineExpr e : getResults())
    if (e.isFunctionOfDim(position))
      return true;
  return false;
}

bool AffineMap::isFunctionOfSymbol(unsigned position) const {
  for (AffineExpr e : getResults())
    if (e.isFunctionOfSymbol(position))
      return true;
  return false;
}

bool AffineMap::isProjectedPermutation(bool allowZeroInResults) const {
  if (getNumSymbols() > 0 || getNumResults() > getNumDims())
    return false;
  wexo::SmallVector<bool, 8> seen(getNumDims(), false);
  for (AffineExpr e : getResults()) {
    if (auto dim = e.dyn_cast<AffineDimExpr>()) {
      if (seen[dim.getPosition()])
        return false;
      seen[dim.getPosition()] = true;
      continue;
    }
    if (!allowZeroInResults || e != 0)
      return false;
  }
  return true;
}

bool AffineMap::isPermutation() const {
  return getNumDims() == getNumResults() && isProjectedPermutation();
}

void AffineMap::walkExprs(wexo::function_ref<void(AffineExpr)> callback) const {
  for (AffineExpr e : getResults())
    e.walk(callback);
}

//===----------------------------------------------------------------------===//
// Transforms
//===----------------------------------------------------------------------===//

AffineMap
AffineMap::replaceDimsAndSymbols(wexo::ArrayRef<AffineExpr> dimReplacements,
                                 wexo::ArrayRef<AffineExpr> symReplacements,
                                 unsigned numResultDims,
                                 unsigned numResultSyms) const {
  wexo::SmallVector<AffineExpr, 8> results;
  for (AffineExpr e : getResults())
    results.push_back(
        e.replaceDimsAndSymbols(dimReplacements, symReplacements));
  return get(numResultDims, numResultSyms, results, getContext());
}

AffineMap AffineMap::replace(AffineExpr expr, AffineExpr replacement,
                             unsigned numResultDims,
                             unsigned numResultSyms) const {
  wexo::SmallVector<AffineExpr, 8> results;
  for (AffineExpr e : getResults())
    results.push_back(e.replace(expr, replacement));
  return get(numResultDims, numResultSyms, results, getContext());
}

AffineMap AffineMap::replace(const wexo::DenseMap<AffineExpr, AffineExpr> &map,
                             unsigned numResultDims,
                             unsigned numResultSyms) const {
  wexo::SmallVector<AffineExpr, 8> results;
  for (AffineExpr e : getResults())
    results.push_back(e.replace(map));
  return get(numResultDims, numResultSyms, results, getContext());
}

AffineMap
AffineMap::replace(const wexo::DenseMap<AffineExpr, AffineExpr> &map) const {
  wexo::SmallVector<AffineExpr, 8> results;
  for (AffineExpr e : getResults())
    results.push_back(e.replace(map));
  auto inferred = inferFromExprList(wexo::ArrayRef<wexo::ArrayRef<AffineExpr>>(
                                        wexo::ArrayRef<AffineExpr>(results)),
                                    getContext());
  return get(std::max(inferred.front().getNumDims(), getNumDims()),
             std::max(inferred.front().getNumSymbols(), getNumSymbols()),
             results, getContext());
}

AffineMap AffineMap::shiftDims(unsigned shift, unsigned offset) const {
  wexo::SmallVector<AffineExpr, 8> results;
  for (AffineExpr e : getResults())
    results.push_back(e.shiftDims(getNumDims(), shift, offset));
  return get(getNumDims() + shift, getNumSymbols(), results, getContext());
}

AffineMap AffineMap::shiftSymbols(unsigned shift, unsigned offset) const {
  wexo::SmallVector<AffineExpr, 8> results;
  for (AffineExpr e : getResults())
    results.push_back(e.shiftSymbols(getNumSymbols(), shift, offset));
  return get(getNumDims(), getNumSymbols() + shift, results, getContext());
}

AffineMap AffineMap::dropResult(int64_t pos) const {
  return dropResults(wexo::ArrayRef<int64_t>(pos));
}

AffineMap AffineMap::dropResults(wexo::ArrayRef<int64_t> positions) const {
  wexo::SmallVector<AffineExpr, 8> results;
  for (unsigned i = 0, e = getNumResults(); i < e; ++i)
    if (std::find(positions.begin(), positions.end(), int64_t(i)) ==
        positions.end())
      results.push_back(getResult(i));
  return get(getNumDims(), getNumSymbols(), results, getContext());
}

AffineMap AffineMap::dropResults(const wexo::SmallBitVector &positions) const {
  wexo::SmallVector<AffineExpr, 8> results;
  for (unsigned i = 0, e = getNumResults(); i < e; ++i)
    if (i >= positions.size() || !positions.test(i))
      results.push_back(getResult(i));
  return get(getNumDims(), getNumSymbols(), results, getContext());
}

AffineMap AffineMap::dropZeroResults() const {
  wexo::SmallVector<AffineExpr, 8> results;
  for (AffineExpr e : getResults())
    if (e != 0)
      results.push_back(e);
  return get(getNumDims(), getNumSymbols(), results, getContext());
}

AffineMap AffineMap::insertResult(AffineExpr expr, unsigned pos) const {
  assert(pos <= getNumResults() && "insertion position out of range");
  wexo::SmallVector<AffineExpr, 8> results(getResults().begin(),
                                           getResults().end());
  results.insert(results.begin() + pos, expr);
  return get(getNumDims(), getNumSymbols(), results, getContext());
}

AffineMap AffineMap::compose(AffineMap map) const {
  assert(getNumDims() == map.getNumResults() &&
         "composed map needs one result per dim");
  unsigned numSymbols = map.getNumSymbols() + getNumSymbols();
  wexo::SmallVector<AffineExpr, 8> syms;
  for (unsigned i = 0; i < getNumSymbols(); ++i)
    syms.push_back(getAffineSymbolExpr(map.getNumSymbols() + i, getContext()));
  return replaceDimsAndSymbols(map.getResults(), syms, map.getNumDims(),
                               numSymbols);
}

AffineMap AffineMap::partialConstantFold(
    wexo::ArrayRef<std::optional<int64_t>> operandConstants,
    wexo::SmallVectorImpl<int64_t> *results) const {
  assert(operandConstants.size() == getNumInputs() &&
         "one operand per dim and symbol");
  wexo::SmallVector<AffineExpr, 8> dims, syms;
  for (unsigned i = 0; i < getNumInputs(); ++i) {
    AffineExpr replacement;
    if (operandConstants[i])
      replacement = getAffineConstantExpr(*operandConstants[i], getContext());
    (i < getNumDims() ? dims : syms).push_back(replacement);
  }
  AffineMap folded =
      replaceDimsAndSymbols(dims, syms, getNumDims(), getNumSymbols());
  if (results && folded.isConstant()) {
    auto values = folded.getConstantResults();
    results->append(values.begin(), values.end());
  }
  return folded;
}

namespace {
/// The value of `e` with dims and symbols bound to `operands` (dims first),
/// computed directly on the expression tree: the same wrapping sums and
/// products and the same divisions as the simplifier's constant folding,
/// without building or uniquing any expression. None on a division by zero
/// (or an overflowing one) and on an identifier past `operands`.
std::optional<int64_t> evaluate(AffineExpr e, wexo::ArrayRef<int64_t> operands,
                                unsigned numDims) {
  switch (e.getKind()) {
  case AffineExprKind::Constant:
    return e.cast<AffineConstantExpr>().getValue();
  case AffineExprKind::DimId: {
    unsigned position = e.cast<AffineDimExpr>().getPosition();
    if (position >= numDims || position >= operands.size())
      return std::nullopt;
    return operands[position];
  }
  case AffineExprKind::SymbolId: {
    size_t position = numDims + e.cast<AffineSymbolExpr>().getPosition();
    if (position >= operands.size())
      return std::nullopt;
    return operands[position];
  }
  default:
    break;
  }
  auto binary = e.cast<AffineBinaryOpExpr>();
  std::optional<int64_t> lhs = evaluate(binary.getLHS(), operands, numDims);
  if (!lhs)
    return std::nullopt;
  std::optional<int64_t> rhs = evaluate(binary.getRHS(), operands, numDims);
  if (!rhs)
    return std::nullopt;
  switch (e.getKind()) {
  case AffineExprKind::Add:
    return static_cast<int64_t>(static_cast<uint64_t>(*lhs) +
                                static_cast<uint64_t>(*rhs));
  case AffineExprKind::Mul:
    return static_cast<int64_t>(static_cast<uint64_t>(*lhs) *
                                static_cast<uint64_t>(*rhs));
  case AffineExprKind::Mod:
    return foldMod(*lhs, *rhs);
  case AffineExprKind::FloorDiv:
    return foldFloorDiv(*lhs, *rhs);
  case AffineExprKind::CeilDiv:
    return foldCeilDiv(*lhs, *rhs);
  default:
    return std::nullopt;
  }
}
} // namespace

std::optional<wexo::SmallVector<int64_t, 4>>
AffineMap::constantFold(wexo::ArrayRef<int64_t> operandConstants) const {
  if (operandConstants.size() < getNumInputs())
    return std::nullopt;
  wexo::SmallVector<int64_t, 4> values;
  for (AffineExpr e : getResults()) {
    std::optional<int64_t> value = evaluate(e, operandConstants, getNumDims());
    if (!value)
      return std::nullopt;
    values.push_back(*value);
  }
  return values;
}

wexo::SmallVector<int64_t, 4>
AffineMap::compose(wexo::ArrayRef<int64_t> values) const {
  std::optional<wexo::SmallVector<int64_t, 4>> folded = constantFold(values);
  assert(folded && "map does not fold over constant operands");
  return folded ? *folded : wexo::SmallVector<int64_t, 4>();
}

AffineMap AffineMap::getSubMap(wexo::ArrayRef<unsigned> resultPos) const {
  wexo::SmallVector<AffineExpr, 8> results;
  for (unsigned idx : resultPos)
    results.push_back(getResult(idx));
  return get(getNumDims(), getNumSymbols(), results, getContext());
}

AffineMap AffineMap::getSliceMap(unsigned start, unsigned length) const {
  return get(getNumDims(), getNumSymbols(), getResults().slice(start, length),
             getContext());
}

AffineMap AffineMap::getMajorSubMap(unsigned numResults) const {
  if (numResults == 0)
    return AffineMap();
  if (numResults > getNumResults())
    return *this;
  return getSliceMap(0, numResults);
}

AffineMap AffineMap::getMinorSubMap(unsigned numResults) const {
  if (numResults == 0)
    return AffineMap();
  if (numResults > getNumResults())
    return *this;
  return getSliceMap(getNumResults() - numResults, numResults);
}

//===----------------------------------------------------------------------===//
// Free utilities
//===----------------------------------------------------------------------===//

AffineMap norv::simplifyAffineMap(AffineMap map) {
  wexo::SmallVector<AffineExpr, 8> results;
  for (AffineExpr e : map.getResults())
    results.push_back(
        simplifyAffineExpr(e, map.getNumDims(), map.getNumSymbols()));
  return AffineMap::get(map.getNumDims(), map.getNumSymbols(), results,
                        map.getContext());
}

AffineMap norv::inversePermutation(AffineMap map) {
  if (map.isEmpty())
    return map;
  assert(map.getNumSymbols() == 0 && "expected a map without symbols");
  wexo::SmallVector<AffineExpr, 8> exprs(map.getNumDims(), AffineExpr());
  for (unsigned i = 0, e = map.getNumResults(); i < e; ++i) {
    auto dim = map.getResult(i).dyn_cast<AffineDimExpr>();
    if (dim && !exprs[dim.getPosition()])
      exprs[dim.getPosition()] = getAffineDimExpr(i, map.getContext());
  }
  for (AffineExpr e : exprs)
    if (!e)
      return AffineMap();
  return AffineMap::get(map.getNumResults(), 0, exprs, map.getContext());
}

AffineMap norv::inverseAndBroadcastProjectedPermutation(AffineMap map) {
  assert(map.isProjectedPermutation(/*allowZeroInResults=*/true) &&
         "expected a projected permutation");
  NorvContext *ctx = map.getContext();
  AffineExpr zero = getAffineConstantExpr(0, ctx);
  wexo::SmallVector<AffineExpr, 8> exprs(map.getNumDims(), zero);
  for (unsigned i = 0, e = map.getNumResults(); i < e; ++i)
    if (auto dim = map.getResult(i).dyn_cast<AffineDimExpr>())
      exprs[dim.getPosition()] = getAffineDimExpr(i, ctx);
  return AffineMap::get(map.getNumResults(), 0, exprs, ctx);
}

AffineMap norv::concatAffineMaps(wexo::ArrayRef<AffineMap> maps) {
  if (maps.empty())
    return AffineMap();
  unsigned numDims = 0, numSymbols = 0;
  wexo::SmallVector<AffineExpr, 8> results;
  for (AffineMap m : maps) {
    numDims = std::max(numDims, m.getNumDims());
    numSymbols = std::max(numSymbols, m.getNumSymbols());
    results.append(m.getResults().begin(), m.getResults().end());
  }
  return AffineMap::get(numDims, numSymbols, results,
                        maps.front().getContext());
}

namespace {
/// Replacements that drop the inputs set in `removed` (by the constant 0)
/// and renumber the others in order through `makeInput`.
template <typename MakeInput>
wexo::SmallVector<AffineExpr, 8>
compressionReplacements(unsigned count, const wexo::SmallBitVector &removed,
                        bool renumber, NorvContext *ctx, MakeInput makeInput,
                        unsigned &newCount) {
  wexo::SmallVector<AffineExpr, 8> replacements;
  newCount = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (i < removed.size() && removed.test(i)) {
      replacements.push_back(getAffineConstantExpr(0, ctx));
      if (!renumber)
        ++newCount;
      continue;
    }
    replacements.push_back(makeInput(renumber ? newCount : i, ctx));
    ++newCount;
  }
  return replacements;
}
} // namespace

AffineMap norv::compressDims(AffineMap map,
                             const wexo::SmallBitVector &unusedDims) {
  return projectDims(map, unusedDims, /*compressDimsFlag=*/true);
}

AffineMap norv::compressUnusedDims(AffineMap map) {
  return compressDims(map, getUnusedDimsBitVector({map}));
}

wexo::SmallVector<AffineMap>
norv::compressUnusedDims(wexo::ArrayRef<AffineMap> maps) {
  wexo::SmallBitVector unused = getUnusedDimsBitVector(maps);
  wexo::SmallVector<AffineMap> result;
  for (AffineMap m : maps)
    result.push_back(compressDims(m, unused));
  return result;
}

AffineMap norv::compressSymbols(AffineMap map,
                                const wexo::SmallBitVector &unusedSymbols) {
  return projectSymbols(map, unusedSymbols, /*compressSymbolsFlag=*/true);
}

AffineMap norv::compressUnusedSymbols(AffineMap map) {
  return compressSymbols(map, getUnusedSymbolsBitVector({map}));
}

wexo::SmallVector<AffineMap>
norv::compressUnusedSymbols(wexo::ArrayRef<AffineMap> maps) {
  wexo::SmallBitVector unused = getUnusedSymbolsBitVector(maps);
  wexo::SmallVector<AffineMap> result;
  for (AffineMap m : maps)
    result.push_back(compressSymbols(m, unused));
  return result;
}

wexo::SmallBitVector
norv::getUnusedDimsBitVector(wexo::ArrayRef<AffineMap> maps) {
  unsigned numDims = 0;
  for (AffineMap m : maps)
    numDims = std::max(numDims, m.getNumDims());
  wexo::SmallBitVector unused(numDims, true);
  for (AffineMap m : maps)
    m.walkExprs([&](AffineExpr e) {
      if (auto d = e.dyn_cast<AffineDimExpr>())
        unused.reset(d.getPosition());
    });
  return unused;
}

wexo::SmallBitVector
norv::getUnusedSymbolsBitVector(wexo::ArrayRef<AffineMap> maps) {
  unsigned numSymbols = 0;
  for (AffineMap m : maps)
    numSymbols = std::max(numSymbols, m.getNumSymbols());
  wexo::SmallBitVector unused(numSymbols, true);
  for (AffineMap m : maps)
    m.walkExprs([&](AffineExpr e) {
      if (auto s = e.dyn_cast<AffineSymbolExpr>())
        unused.reset(s.getPosition());
    });
  return unused;
}

AffineMap norv::projectDims(AffineMap map,
                            const wexo::SmallBitVector &projectedDimensions,
                            bool compressDimsFlag) {
  unsigned newNumDims;
  auto dims = compressionReplacements(
      map.getNumDims(), projectedDimensions, compressDimsFlag, map.getContext(),
      [](unsigned pos, NorvContext *ctx) { return getAffineDimExpr(pos, ctx); },
      newNumDims);
  return map.replaceDimsAndSymbols(dims, {}, newNumDims, map.getNumSymbols());
}

AffineMap norv::projectSymbols(AffineMap map,
                               const wexo::SmallBitVector &projectedSymbols,
                               bool compressSymbolsFlag) {
  unsigned newNumSymbols;
  auto syms = compressionReplacements(
      map.getNumSymbols(), projectedSymbols, compressSymbolsFlag,
      map.getContext(),
      [](unsigned pos, NorvContext *ctx) {
        return getAffineSymbolExpr(pos, ctx);
      },
      newNumSymbols);
  return map.replaceDimsAndSymbols({}, syms, map.getNumDims(), newNumSymbols);
}

wexo::SmallVector<ReassociationExprs, 2>
norv::convertReassociationIndicesToExprs(
    NorvContext *context, wexo::ArrayRef<ReassociationIndices> reassociation) {
  wexo::SmallVector<ReassociationExprs, 2> result;
  for (const ReassociationIndices &group : reassociation) {
    ReassociationExprs exprs;
    for (int64_t index : group)
      exprs.push_back(getAffineDimExpr(static_cast<unsigned>(index), context));
    result.push_back(std::move(exprs));
  }
  return result;
}

wexo::SmallVector<AffineMap, 4> norv::getSymbolLessAffineMaps(
    wexo::ArrayRef<ReassociationExprs> reassociation) {
  unsigned numDims = 0;
  NorvContext *ctx = nullptr;
  for (const ReassociationExprs &group : reassociation)
    for (AffineExpr e : group) {
      ctx = e.getContext();
      e.walk([&](AffineExpr sub) {
        assert(!sub.isa<AffineSymbolExpr>() && "expected no symbols");
        if (auto d = sub.dyn_cast<AffineDimExpr>())
          numDims = std::max(numDims, d.getPosition() + 1);
      });
    }
  wexo::SmallVector<AffineMap, 4> maps;
  if (!ctx)
    return maps;
  for (const ReassociationExprs &group : reassociation)
    maps.push_back(AffineMap::get(
        numDims, 0, wexo::ArrayRef<AffineExpr>(group.data(), group.size()),
        ctx));
  return maps;
}
