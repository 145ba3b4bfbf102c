//===- AffineExpr.cpp - Uniquing, queries and rewriting of expressions ----===//
//
// The uniqued leaves and raw binary nodes of affine expressions, the queries
// on them, and the rewrites (substitution, shifting, composition) that
// rebuild an expression through the canonical constructors.
//
//===----------------------------------------------------------------------===//
#include "AffineDetail.h"

#include <norv/IR/NorvContext.h>

#include <wexo/Hashing.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

using namespace norv;
using namespace norv::detail;

//===----------------------------------------------------------------------===//
// Uniquing
//===----------------------------------------------------------------------===//

static AffineUniquer &getUniquer(NorvContext *ctx) {
  return getCachedImpl(ctx, ctx->getImpl().affineUniquer);
}

// Operands are already uniqued, so comparing kind and the two operand pointers is enough to
// identify a node. That makes pointer equality of the results mean structural equality.
AffineExpr detail::getRawAffineBinaryOpExpr(AffineExprKind kind, AffineExpr lhs,
                                            AffineExpr rhs) {
  assert(lhs && rhs && "binary affine expression of a null operand");
  NorvContext *ctx = lhs.getContext();
  AffineUniquer &uniquer = getUniquer(ctx);
  AffineExprStorage *lhsImpl = lhs.getImpl(), *rhsImpl = rhs.getImpl();
  // One mixing step per part: the table spreads the hash once more.
  std::uint64_t hash = wexo::detail::combineHash(
      wexo::detail::combineHash(static_cast<std::uint64_t>(kind),
                                reinterpret_cast<std::uintptr_t>(lhsImpl)),
      reinterpret_cast<std::uintptr_t>(rhsImpl));
  // Lookup and insertion happen under one lock. Released in between, two threads could both miss
  // and create two nodes for the same expression.
  auto lock = lockUniquing(ctx);
  if (void *existing = uniquer.binaries.find(hash, [&](const void *p) {
        auto *s = static_cast<const AffineBinaryOpExprStorage *>(p);
        return s->kind == kind && s->lhs == lhsImpl && s->rhs == rhsImpl;
      }))
    return static_cast<AffineBinaryOpExprStorage *>(existing);
  // The deque keeps its elements in place as it grows, which lets the table and every AffineExpr
  // hold a plain pointer to this storage.
  AffineBinaryOpExprStorage &storage = uniquer.binaryPool.emplace_back();
  storage.kind = kind;
  storage.context = ctx;
  storage.lhs = lhsImpl;
  storage.rhs = rhsImpl;
  uniquer.binaries.insert(hash, &storage);
  return &storage;
}

// Low positions are first looked up in an array without taking the lock; everything else goes
// through the hash table. Dimensions and symbols share the path and are told apart by kind.
static AffineExpr getIdentifier(AffineExprKind kind, unsigned position,
                                NorvContext *ctx) {
  AffineUniquer &uniquer = getUniquer(ctx);
  std::atomic<AffineDimExprStorage *> *direct =
      position < AffineUniquer::kDirectIdentifiers
          ? &uniquer
                 .directIdentifiers[kind == AffineExprKind::SymbolId][position]
          : nullptr;
  // The acquire pairs with the release store below, so a thread that sees the pointer also sees
  // the filled-in fields. Null just means that the slow path has to be taken.
  if (direct)
    if (AffineDimExprStorage *made = direct->load(std::memory_order_acquire))
      return made;
  // The kind sits above bit 32 and the position below it, so d3 and s3 have different keys before
  // mixing.
  std::uint64_t hash = wexo::detail::mixHash(
      (static_cast<std::uint64_t>(kind) << 32) | position);
  auto lock = lockUniquing(ctx);
  // Checked again under the lock, since another thread may have created the identifier after the
  // direct slot was read as null.
  if (void *existing = uniquer.identifiers.find(hash, [&](const void *p) {
        auto *s = static_cast<const AffineDimExprStorage *>(p);
        return s->kind == kind && s->position == position;
      }))
    return static_cast<AffineDimExprStorage *>(existing);
  AffineDimExprStorage &storage = uniquer.identifierPool.emplace_back();
  storage.kind = kind;
  storage.context = ctx;
  storage.position = position;
  uniquer.identifiers.insert(hash, &storage);
  // Published last, once the fields are set. An earlier store would let readers that skip the lock
  // see a half-built identifier.
  if (direct)
    direct->store(&storage, std::memory_order_release);
  return &storage;
}

AffineExpr norv::getAffineDimExpr(unsigned position, NorvContext *context) {
  return getIdentifier(AffineExprKind::DimId, position, context);
}

AffineExpr norv::getAffineSymbolExpr(unsigned position, NorvContext *context) {
  return getIdentifier(AffineExprKind::SymbolId, position, context);
}

// Constants have no direct slots, so each request takes the lock and searches the table by value.
AffineExpr norv::getAffineConstantExpr(int64_t constant, NorvContext *context) {
  AffineUniquer &uniquer = getUniquer(context);
  std::uint64_t hash = wexo::hash_value(constant);
  auto lock = lockUniquing(context);
  if (void *existing = uniquer.constants.find(hash, [&](const void *p) {
        return static_cast<const AffineConstantExprStorage *>(p)->constant ==
               constant;
      }))
    return static_cast<AffineConstantExprStorage *>(existing);
  AffineConstantExprStorage &storage = uniquer.constantPool.emplace_back();
  storage.kind = AffineExprKind::Constant;
  storage.context = context;
  storage.constant = constant;
  uniquer.constants.insert(hash, &storage);
  return &storage;
}

wexo::SmallVector<AffineExpr>
norv::getAffineConstantExprs(wexo::ArrayRef<int64_t> constants,
                             NorvContext *context) {
  wexo::SmallVector<AffineExpr> exprs;
  for (int64_t c : constants)
    exprs.push_back(getAffineConstantExpr(c, context));
  return exprs;
}

// Entry point for building by kind. It sends each binary kind to its canonical constructor, so the
// result may be a simplified expression of another kind than the one asked for.
AffineExpr norv::getAffineBinaryOpExpr(AffineExprKind kind, AffineExpr lhs,
                                       AffineExpr rhs) {
  switch (kind) {
  case AffineExprKind::Add:
    return simplifyAdd(lhs, rhs);
  case AffineExprKind::Mul:
    return simplifyMul(lhs, rhs);
  case AffineExprKind::FloorDiv:
    return simplifyFloorDiv(lhs, rhs);
  case AffineExprKind::CeilDiv:
    return simplifyCeilDiv(lhs, rhs);
  case AffineExprKind::Mod:
    return simplifyMod(lhs, rhs);
  default:
    // With assertions disabled, a leaf kind ends here with a null expression.
    assert(false && "not a binary affine expression kind");
    return AffineExpr();
  }
}

//===----------------------------------------------------------------------===//
// Accessors
//===----------------------------------------------------------------------===//

NorvContext *AffineExpr::getContext() const { return expr->context; }
AffineExprKind AffineExpr::getKind() const { return expr->kind; }

// True only for a constant node of that value. An expression that is merely equal to v for its
// inputs does not match.
bool AffineExpr::operator==(int64_t v) const {
  auto c = dyn_cast<AffineConstantExpr>();
  return c && c.getValue() == v;
}

AffineBinaryOpExpr::AffineBinaryOpExpr(AffineExpr::ImplType *ptr)
    : AffineExpr(ptr) {}
// The cast is unchecked and relies on the handle having been obtained for a binary kind. Going
// through isa, cast or dyn_cast first is what ensures this.
AffineExpr AffineBinaryOpExpr::getLHS() const {
  return static_cast<detail::AffineBinaryOpExprStorage *>(expr)->lhs;
}
AffineExpr AffineBinaryOpExpr::getRHS() const {
  return static_cast<detail::AffineBinaryOpExprStorage *>(expr)->rhs;
}

AffineDimExpr::AffineDimExpr(AffineExpr::ImplType *ptr) : AffineExpr(ptr) {}
unsigned AffineDimExpr::getPosition() const {
  return static_cast<detail::AffineDimExprStorage *>(expr)->position;
}

AffineSymbolExpr::AffineSymbolExpr(AffineExpr::ImplType *ptr)
    : AffineExpr(ptr) {}
// Symbols use the same storage type as dimensions, hence the cast to the dimension storage.
unsigned AffineSymbolExpr::getPosition() const {
  return static_cast<detail::AffineDimExprStorage *>(expr)->position;
}

AffineConstantExpr::AffineConstantExpr(AffineExpr::ImplType *ptr)
    : AffineExpr(ptr) {}
int64_t AffineConstantExpr::getValue() const {
  return static_cast<detail::AffineConstantExprStorage *>(expr)->constant;
}

//===----------------------------------------------------------------------===//
// Queries
//===----------------------------------------------------------------------===//

void AffineExpr::walk(wexo::function_ref<void(AffineExpr)> callback) const {
  // Operands come before the node itself, left before right. A sub-expression used twice is
  // visited twice, even though it is stored once.
  if (auto bin = dyn_cast<AffineBinaryOpExpr>()) {
    bin.getLHS().walk(callback);
    bin.getRHS().walk(callback);
  }
  callback(*this);
}

// Holds when no dimension occurs: s0 * 4 + 1 qualifies, s0 + d0 does not.
bool AffineExpr::isSymbolicOrConstant() const {
  switch (getKind()) {
  case AffineExprKind::Constant:
  case AffineExprKind::SymbolId:
    return true;
  case AffineExprKind::DimId:
    return false;
  default: {
    auto bin = cast<AffineBinaryOpExpr>();
    return bin.getLHS().isSymbolicOrConstant() &&
           bin.getRHS().isSymbolicOrConstant();
  }
  }
}

// Checks that the expression is linear in its identifiers apart from division and modulo by
// constants. Thus d0 * 4 + s0 passes, while d0 * s0 and d0 mod s0 fail.
bool AffineExpr::isPureAffine() const {
  switch (getKind()) {
  case AffineExprKind::Constant:
  case AffineExprKind::SymbolId:
  case AffineExprKind::DimId:
    return true;
  case AffineExprKind::Add: {
    auto bin = cast<AffineBinaryOpExpr>();
    return bin.getLHS().isPureAffine() && bin.getRHS().isPureAffine();
  }
  // The constant is accepted on either side, because raw nodes are not guaranteed to have it on
  // the right.
  case AffineExprKind::Mul: {
    auto bin = cast<AffineBinaryOpExpr>();
    return bin.getLHS().isPureAffine() && bin.getRHS().isPureAffine() &&
           (bin.getLHS().isa<AffineConstantExpr>() ||
            bin.getRHS().isa<AffineConstantExpr>());
  }
  // Floor division, ceil division and modulo remain. Here the constant must be the right operand,
  // the divisor.
  default: {
    auto bin = cast<AffineBinaryOpExpr>();
    return bin.getLHS().isPureAffine() &&
           bin.getRHS().isa<AffineConstantExpr>();
  }
  }
}

static int64_t gcd64(int64_t a, int64_t b) {
  // Magnitudes are formed in unsigned arithmetic, because negating INT64_MIN as a signed value
  // would overflow.
  uint64_t x = a < 0 ? 0 - static_cast<uint64_t>(a) : a;
  uint64_t y = b < 0 ? 0 - static_cast<uint64_t>(b) : b;
  // Euclid's algorithm: for 12 and 18 the pairs run (12, 18), (18, 12), (12, 6), (6, 0), giving 6.
  // When one input is 0 the result is the magnitude of the other.
  while (y) {
    uint64_t t = x % y;
    x = y;
    y = t;
  }
  return static_cast<int64_t>(x);
}

// Works bottom-up and gives a divisor that can be read off the structure. It is conservative: (d0
// * 4) mod 8 reports 1 although its values are multiples of 4.
int64_t AffineExpr::getLargestKnownDivisor() const {
  switch (getKind()) {
  case AffineExprKind::Constant: {
    int64_t v = cast<AffineConstantExpr>().getValue();
    return v < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(v)) : v;
  }
  case AffineExprKind::DimId:
  case AffineExprKind::SymbolId:
  case AffineExprKind::FloorDiv:
  case AffineExprKind::CeilDiv:
  case AffineExprKind::Mod:
    return 1;
  case AffineExprKind::Mul: {
    // The divisors of the factors multiply, so d0 * 4 gives 1 * 4 = 4.
    auto bin = cast<AffineBinaryOpExpr>();
    uint64_t product =
        static_cast<uint64_t>(bin.getLHS().getLargestKnownDivisor()) *
        static_cast<uint64_t>(bin.getRHS().getLargestKnownDivisor());
    return static_cast<int64_t>(product);
  }
  case AffineExprKind::Add: {
    // A sum is divisible by what both terms share: d0 * 4 + 6 gives gcd(4, 6) = 2. A constant 0
    // term has divisor 0 and leaves the other side's divisor unchanged.
    auto bin = cast<AffineBinaryOpExpr>();
    return gcd64(bin.getLHS().getLargestKnownDivisor(),
                 bin.getRHS().getLargestKnownDivisor());
  }
  }
  return 1;
}

// True is a proof, while false means that divisibility could not be shown. For d0 * 8 and factor
// 4, 8 % 4 is 0 and the answer is true.
bool AffineExpr::isMultipleOf(int64_t factor) const {
  // Handled apart because a remainder by 0 is undefined. The only multiple of 0 is 0 itself.
  if (factor == 0)
    return *this == 0;
  int64_t divisor = getLargestKnownDivisor();
  // The constant 0 reports divisor 0, and 0 is a multiple of every factor.
  if (divisor == 0)
    return true;
  return divisor % factor == 0;
}

// Tests for occurrence in the tree as it stands. The walk has no early exit, so matches are
// accumulated.
bool AffineExpr::isFunctionOfDim(unsigned position) const {
  bool found = false;
  walk([&](AffineExpr e) {
    if (auto dim = e.dyn_cast<AffineDimExpr>())
      found |= dim.getPosition() == position;
  });
  return found;
}

bool AffineExpr::isFunctionOfSymbol(unsigned position) const {
  bool found = false;
  walk([&](AffineExpr e) {
    if (auto sym = e.dyn_cast<AffineSymbolExpr>())
      found |= sym.getPosition() == position;
  });
  return found;
}

//===----------------------------------------------------------------------===//
// Rewriting
//===----------------------------------------------------------------------===//

AffineExpr AffineExpr::replaceDimsAndSymbols(
    wexo::ArrayRef<AffineExpr> dimReplacements,
    wexo::ArrayRef<AffineExpr> symReplacements) const {
  switch (getKind()) {
  case AffineExprKind::Constant:
    return *this;
  case AffineExprKind::DimId: {
    unsigned pos = cast<AffineDimExpr>().getPosition();
    // A position beyond the list, or a null entry, keeps the identifier. Callers can therefore
    // replace selected dimensions by leaving the others null.
    return pos < dimReplacements.size() && dimReplacements[pos]
               ? dimReplacements[pos]
               : *this;
  }
  case AffineExprKind::SymbolId: {
    unsigned pos = cast<AffineSymbolExpr>().getPosition();
    return pos < symReplacements.size() && symReplacements[pos]
               ? symReplacements[pos]
               : *this;
  }
  default: {
    auto bin = cast<AffineBinaryOpExpr>();
    // Replacements are inserted as they are and not searched again, so all substitutions act at
    // once: mapping d0 to d1 and d1 to d0 swaps the two.
    AffineExpr lhs =
        bin.getLHS().replaceDimsAndSymbols(dimReplacements, symReplacements);
    AffineExpr rhs =
        bin.getRHS().replaceDimsAndSymbols(dimReplacements, symReplacements);
    // Uniquing makes this a cheap pointer comparison. Returning the same node skips the canonical
    // constructor, so an untouched expression keeps its exact form.
    if (lhs == bin.getLHS() && rhs == bin.getRHS())
      return *this;
    return getAffineBinaryOpExpr(getKind(), lhs, rhs);
  }
  }
}

AffineExpr
AffineExpr::replaceDims(wexo::ArrayRef<AffineExpr> dimReplacements) const {
  return replaceDimsAndSymbols(dimReplacements, {});
}

AffineExpr
AffineExpr::replaceSymbols(wexo::ArrayRef<AffineExpr> symReplacements) const {
  return replaceDimsAndSymbols({}, symReplacements);
}

/// Rebuilds `e` with every sub-expression for which `lookup` gives a
/// non-null replacement swapped for it, outermost matches first.
template <typename Lookup>
static AffineExpr replaceWith(AffineExpr e, const Lookup &lookup) {
  // Asked before descending, so a match on a whole expression wins over matches inside it. The
  // replacement is not searched again, which also ends the recursion when it contains the pattern.
  if (AffineExpr replacement = lookup(e))
    return replacement;
  auto bin = e.dyn_cast<AffineBinaryOpExpr>();
  if (!bin)
    return e;
  AffineExpr lhs = replaceWith(bin.getLHS(), lookup);
  AffineExpr rhs = replaceWith(bin.getRHS(), lookup);
  // As in replaceDimsAndSymbols, an unchanged node is returned without being rebuilt.
  if (lhs == bin.getLHS() && rhs == bin.getRHS())
    return e;
  return getAffineBinaryOpExpr(e.getKind(), lhs, rhs);
}

// Matching is by identity of the uniqued node. Replacing d0 + d1 does not find it inside (d0 + s0)
// + d1, where no such node exists.
AffineExpr AffineExpr::replace(AffineExpr expr, AffineExpr replacement) const {
  return replaceWith(*this, [&](AffineExpr e) {
    return e == expr ? replacement : AffineExpr();
  });
}

AffineExpr
AffineExpr::replace(const wexo::DenseMap<AffineExpr, AffineExpr> &map) const {
  return replaceWith(*this, [&](AffineExpr e) {
    // A null value in the map acts like a missing key, and the search goes on into the operands.
    auto it = map.find(e);
    return it == map.end() ? AffineExpr() : it->second;
  });
}

// Moves dimensions from offset up to numDims by shift and keeps the lower ones. With numDims 3,
// shift 2 and offset 1, d0 stays, d1 becomes d3 and d2 becomes d4. Dimensions at or above numDims
// get no replacement and stay as they are.
AffineExpr AffineExpr::shiftDims(unsigned numDims, unsigned shift,
                                 unsigned offset) const {
  wexo::SmallVector<AffineExpr, 8> dims;
  for (unsigned i = 0; i < numDims; ++i)
    dims.push_back(getAffineDimExpr(i < offset ? i : i + shift, getContext()));
  return replaceDimsAndSymbols(dims, {});
}

// The symbol counterpart of shiftDims, with the same bounds. Dimensions are untouched because
// their replacement list is empty.
AffineExpr AffineExpr::shiftSymbols(unsigned numSymbols, unsigned shift,
                                    unsigned offset) const {
  wexo::SmallVector<AffineExpr, 8> syms;
  for (unsigned i = 0; i < numSymbols; ++i)
    syms.push_back(
        getAffineSymbolExpr(i < offset ? i : i + shift, getContext()));
  return replaceDimsAndSymbols({}, syms);
}

// Substitutes the map's results for the dimensions of this expression. The map's symbols keep
// their numbers and this expression's symbols are moved behind them, so the two sets do not
// collide: d0 + s0 composed with (d0)[s0] -> (d0 + s0) uses s0 for the map and s1 for the outer
// symbol.
AffineExpr AffineExpr::compose(AffineMap map) const {
  // An expression does not record how many symbols it has, so the count is taken as the highest
  // position used plus one.
  unsigned numSymbols = 0;
  walk([&](AffineExpr e) {
    if (auto sym = e.dyn_cast<AffineSymbolExpr>())
      numSymbols = std::max(numSymbols, sym.getPosition() + 1);
  });
  wexo::SmallVector<AffineExpr, 8> syms;
  for (unsigned i = 0; i < numSymbols; ++i)
    syms.push_back(getAffineSymbolExpr(map.getNumSymbols() + i, getContext()));
  // Both lists are applied in a single pass. In two passes, the symbols brought in by the map's
  // results would be renumbered as well.
  return replaceDimsAndSymbols(map.getResults(), syms);
}

//===----------------------------------------------------------------------===//
// Operators
//===----------------------------------------------------------------------===//

AffineExpr AffineExpr::operator+(int64_t v) const {
  return simplifyAdd(*this, getAffineConstantExpr(v, getContext()));
}
AffineExpr AffineExpr::operator+(AffineExpr other) const {
  return simplifyAdd(*this, other);
}
// There is no subtraction or negation kind, so both are expressed through a product with -1 and a
// sum.
AffineExpr AffineExpr::operator-() const { return *this * int64_t(-1); }
AffineExpr AffineExpr::operator-(int64_t v) const {
  // Negated in unsigned arithmetic, which wraps for INT64_MIN instead of overflowing a signed
  // value.
  return *this + static_cast<int64_t>(0 - static_cast<uint64_t>(v));
}
AffineExpr AffineExpr::operator-(AffineExpr other) const {
  return *this + (-other);
}
AffineExpr AffineExpr::operator*(int64_t v) const {
  return simplifyMul(*this, getAffineConstantExpr(v, getContext()));
}
AffineExpr AffineExpr::operator*(AffineExpr other) const {
  return simplifyMul(*this, other);
}
AffineExpr AffineExpr::floorDiv(int64_t v) const {
  return simplifyFloorDiv(*this, getAffineConstantExpr(v, getContext()));
}
AffineExpr AffineExpr::floorDiv(AffineExpr other) const {
  return simplifyFloorDiv(*this, other);
}
AffineExpr AffineExpr::ceilDiv(int64_t v) const {
  return simplifyCeilDiv(*this, getAffineConstantExpr(v, getContext()));
}
AffineExpr AffineExpr::ceilDiv(AffineExpr other) const {
  return simplifyCeilDiv(*this, other);
}
AffineExpr AffineExpr::operator%(int64_t v) const {
  return simplifyMod(*this, getAffineConstantExpr(v, getContext()));
}
AffineExpr AffineExpr::operator%(AffineExpr other) const {
  return simplifyMod(*this, other);
}

//===----------------------------------------------------------------------===//
// Utilities
//===----------------------------------------------------------------------===//

AffineExpr norv::simplifyAffineExpr(AffineExpr expr, unsigned numDims,
                                    unsigned numSymbols) {
  // Rebuilds the tree from the leaves up, so each canonical constructor receives operands that are
  // already simplified. This also brings nodes made raw into canonical form.
  auto bin = expr.dyn_cast<AffineBinaryOpExpr>();
  if (!bin)
    return expr;
  return getAffineBinaryOpExpr(
      expr.getKind(), simplifyAffineExpr(bin.getLHS(), numDims, numSymbols),
      simplifyAffineExpr(bin.getRHS(), numDims, numSymbols));
}

// Splits a linear index into one coordinate per stride, with strides given from the outermost in.
// Index 23 with strides 12, 4, 1 gives 23 / 12 = 1 with 11 left, 11 / 4 = 2 with 3 left, then 3 /
// 1 = 3.
wexo::SmallVector<AffineExpr>
norv::delinearize(AffineExpr linearIndex, wexo::ArrayRef<int64_t> strides) {
  wexo::SmallVector<AffineExpr> results;
  for (int64_t stride : strides) {
    results.push_back(linearIndex.floorDiv(stride));
    // The next coordinate is taken from the remainder, so the quotient has to be recorded first.
    // What remains after the last stride is not returned.
    linearIndex = linearIndex % stride;
  }
  return results;
}

// The same scheme for strides that are expressions, for example symbols standing for sizes known
// at run time.
wexo::SmallVector<AffineExpr>
norv::delinearize(AffineExpr linearIndex, wexo::ArrayRef<AffineExpr> strides) {
  wexo::SmallVector<AffineExpr> results;
  for (AffineExpr stride : strides) {
    results.push_back(linearIndex.floorDiv(stride));
    linearIndex = linearIndex % stride;
  }
  return results;
}
