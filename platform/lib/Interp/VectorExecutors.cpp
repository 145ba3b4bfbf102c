//===- VectorExecutors.cpp - Executors of the vector dialect --------------===//
//
// Runs every op of the vector dialect on RuntimeValue vectors (row-major
// elements, poison per element; scalable dimensions are multiplied by the
// run's vscale). Transfers follow their permutation map (a constant-0
// result broadcasts), their in_bounds flags and their mask exactly: a lane
// that leaves the base on a dimension not flagged in bounds reads the
// padding or is not written, a masked-off lane likewise, and a lane that
// leaves the base anywhere else is an error (the flag was a false promise).
// Maskable ops have one executor taking an optional outer mask, so that
// vector.mask runs its body op with the mask applied.
//
//===----------------------------------------------------------------------===//

#include "ExecutorUtils.h"

#include <norv/Dialect/Vector/VectorOps.h>
#include <norv/IR/AffineExpr.h>
#include <norv/IR/AffineMap.h>
#include <norv/IR/BuiltinAttributes.h>

#include <algorithm>

using namespace norv;
using namespace norv::interp;
using namespace norv::interp::exec;
using vector::CombiningKind;

namespace {

//===----------------------------------------------------------------------===//
// Shapes, elements and arithmetic
//===----------------------------------------------------------------------===//

/// The run-time shape of a vector type (scalable dims times vscale).
SmallVector<int64_t> runtimeShape(Interpreter &in, VectorType type) {
  // Each scalable dimension is multiplied out, so with vscale 2 a vector<2x[4]xf32> gets the shape
  // 2x8. The executors size their results from this rather than from the static type.
  return runtimeVectorShape(type, in.getOptions().vscale);
}

// An empty shape gives 1, which is what makes rank-0 vectors and scalars count as one element. An
// extent of 0 gives 0, so the lane loops below run no iterations.
int64_t product(ArrayRef<int64_t> shape) {
  int64_t n = 1;
  for (int64_t d : shape)
    n *= d;
  return n;
}

/// The elements of a scalar (one) or a shaped value.
std::vector<Scalar> elementsOf(const RuntimeValue &v) {
  // A scalar becomes a one-element list, so callers can index accumulators, broadcast sources and
  // inserted values without caring whether they were vectors.
  if (v.isScalar())
    return {v.getScalar()};
  return v.getElements();
}

/// A value of `type`: a vector of `shape` holding `elems`, or the scalar
/// `elems[0]` when `type` is not a vector.
RuntimeValue makeResult(Type type, ArrayRef<int64_t> shape,
                        std::vector<Scalar> elems) {
  // A rank-0 vector is still a VectorType and takes this path with an empty shape. Only a result
  // that is truly scalar falls through, and an empty `elems` then gives poison instead of reading
  // past the end.
  if (isa<VectorType>(type))
    return RuntimeValue::getShaped(type, shape, std::move(elems));
  return RuntimeValue::getScalar(type,
                                 elems.empty() ? Scalar::poisoned() : elems[0]);
}

// Widths of 64 and more are handled apart because shifting a 64-bit value by 64 is undefined.
// Width 8 gives 0xFF.
uint64_t widthMask(unsigned width) {
  return width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
}

int64_t signExtend(uint64_t bits, unsigned width) {
  // Width 0 would make the shift below negative and width 64 needs no extension, so both return
  // the bits as they are.
  if (width >= 64 || width == 0)
    return static_cast<int64_t>(bits);
  uint64_t sign = uint64_t(1) << (width - 1);
  bits &= widthMask(width);
  // Flipping the sign bit and subtracting it again copies it upwards without a branch. For width 8
  // and bits 0xF0: 0xF0 ^ 0x80 = 0x70, and 0x70 - 0x80 = -16.
  return static_cast<int64_t>((bits ^ sign) - sign);
}

// Integer results in this file are built here so that the bits above `width` are zero. This is
// also where wrapping happens: 300 at width 8 is stored as 44.
Scalar intScalar(uint64_t bits, unsigned width) {
  Scalar s;
  s.bits = bits & widthMask(width);
  return s;
}

constexpr auto kRound = wexo::APFloat::rmNearestTiesToEven;

/// a * b in `type` (integers wrap).
Scalar multiply(const Scalar &a, const Scalar &b, Type type) {
  if (a.poison || b.poison)
    return Scalar::poisoned();
  if (isa<FloatType>(type)) {
    wexo::APFloat x = toAPFloat(a, type);
    x.multiply(toAPFloat(b, type), kRound);
    return fromAPFloat(x, type);
  }
  // The low `w` bits of a product are the same for signed and unsigned operands, so no sign
  // extension is needed. In i8, 200 * 2 = 400 is stored as 144.
  unsigned w = getScalarBitWidth(type);
  return intScalar(a.bits * b.bits, w);
}

/// kind(a, b) in `type`; poison in gives poison out.
Scalar combine(CombiningKind kind, const Scalar &a, const Scalar &b,
               Type type) {
  // Poison is tested before the kind is looked at, so it wins even where the other operand would
  // decide the result, such as a bitwise and with 0.
  if (a.poison || b.poison)
    return Scalar::poisoned();
  if (isa<FloatType>(type)) {
    wexo::APFloat x = toAPFloat(a, type), y = toAPFloat(b, type);
    switch (kind) {
    case CombiningKind::Add:
      x.add(y, kRound);
      return fromAPFloat(x, type);
    case CombiningKind::Mul:
      x.multiply(y, kRound);
      return fromAPFloat(x, type);
    // The two num forms return the other operand when one is NaN, while minimum and maximum
    // further down pass the NaN on. The four cases can't be merged.
    case CombiningKind::MinNumFloat:
      return fromAPFloat(wexo::minnum(x, y), type);
    case CombiningKind::MaxNumFloat:
      return fromAPFloat(wexo::maxnum(x, y), type);
    case CombiningKind::MinimumFloat:
      return fromAPFloat(wexo::minimum(x, y), type);
    case CombiningKind::MaximumFloat:
      return fromAPFloat(wexo::maximum(x, y), type);
    // The integer-only kinds, such as the bitwise ones, have no meaning on floats and give poison.
    // The integer switch below does the same for the float-only kinds.
    default:
      return Scalar::poisoned();
    }
  }
  unsigned w = getScalarBitWidth(type);
  uint64_t ua = a.bits & widthMask(w), ub = b.bits & widthMask(w);
  // Both views of the operands are prepared because the order depends on the sign. For the i8
  // values 0xFF and 0x01 the unsigned maximum is 0xFF, but the signed maximum is 1, as 0xFF reads
  // as -1.
  int64_t sa = signExtend(ua, w), sb = signExtend(ub, w);
  switch (kind) {
  case CombiningKind::Add:
    return intScalar(ua + ub, w);
  case CombiningKind::Mul:
    return intScalar(ua * ub, w);
  case CombiningKind::MinUnsigned:
    return intScalar(std::min(ua, ub), w);
  case CombiningKind::MaxUnsigned:
    return intScalar(std::max(ua, ub), w);
  case CombiningKind::MinSigned:
    return intScalar(static_cast<uint64_t>(std::min(sa, sb)), w);
  case CombiningKind::MaxSigned:
    return intScalar(static_cast<uint64_t>(std::max(sa, sb)), w);
  case CombiningKind::BitAnd:
    return intScalar(ua & ub, w);
  case CombiningKind::BitOr:
    return intScalar(ua | ub, w);
  case CombiningKind::BitXor:
    return intScalar(ua ^ ub, w);
  default:
    return Scalar::poisoned();
  }
}

/// The element x with kind(x, y) == y for every y (what a masked-off lane
/// contributes).
Scalar neutralElement(CombiningKind kind, Type type) {
  // runReduction takes this as its result when no lane contributes and the op has no accumulator.
  // While any lane is on, it starts from that lane's element instead, so the value here is never
  // mixed in.
  if (auto ft = dyn_cast<FloatType>(type)) {
    const auto &sem = ft.getFloatSemantics();
    switch (kind) {
    case CombiningKind::Mul:
      return fromAPFloat(wexo::APFloat::getOne(sem), type);
    case CombiningKind::MinNumFloat:
    case CombiningKind::MinimumFloat:
      return fromAPFloat(wexo::APFloat::getInf(sem), type);
    case CombiningKind::MaxNumFloat:
    case CombiningKind::MaximumFloat:
      return fromAPFloat(wexo::APFloat::getInf(sem, /*negative=*/true), type);
    default:
      // Addition needs negative zero: -0.0 + y gives back y even for y = -0.0, whereas +0.0 + -0.0
      // would give +0.0 and lose the sign.
      return fromAPFloat(wexo::APFloat::getZero(sem, /*negative=*/true), type);
    }
  }
  unsigned w = getScalarBitWidth(type);
  uint64_t all = widthMask(w);
  // The sign bit alone is the smallest signed value and the one just below it in bits is the
  // largest. At width 8 these are 0x80 (-128), neutral for MaxSigned, and 0x7F (127), neutral for
  // MinSigned.
  uint64_t signBit = uint64_t(1) << (w - 1);
  switch (kind) {
  case CombiningKind::Mul:
    return intScalar(1, w);
  case CombiningKind::BitAnd:
  case CombiningKind::MinUnsigned:
    return intScalar(all, w);
  case CombiningKind::MinSigned:
    return intScalar(signBit - 1, w);
  case CombiningKind::MaxSigned:
    return intScalar(signBit, w);
  default:
    // Zero is neutral for Add, BitOr, BitXor and MaxUnsigned alike.
    return intScalar(0, w);
  }
}

/// `s` of type `from` as a value of `to` (integers sign-extend or
/// truncate, floats convert); used where contraction operands are narrower
/// than the accumulator.
Scalar convertElement(const Scalar &s, Type from, Type to) {
  // Poison is returned before any conversion, so the poison flag survives even when the types
  // differ.
  if (from == to || s.poison)
    return s;
  if (isa<FloatType>(from) && isa<FloatType>(to))
    return fromAPFloat(toAPFloat(s, from), to);
  if (isa<FloatType>(to)) {
    // The integer is widened to 64 signed bits first, so one conversion serves every source width
    // up to 64. An i8 holding 0xFE becomes -2.0.
    wexo::APFloat f(cast<FloatType>(to).getFloatSemantics());
    f.convertFromAPInt(wexo::APInt(64, static_cast<uint64_t>(signExtend(
                                           s.bits, getScalarBitWidth(from)))),
                       /*isSigned=*/true, kRound);
    return fromAPFloat(f, to);
  }
  // Extending to 64 bits and then masking to the target width covers both directions. i8 0xFE to
  // i32 gives 0xFFFFFFFE, and i32 0x1234 to i8 gives 0x34.
  return intScalar(
      static_cast<uint64_t>(signExtend(s.bits, getScalarBitWidth(from))),
      getScalarBitWidth(to));
}

// The reducing executors test this first because combine and multiply take every non-float type to
// be an integer with a bit width.
bool isSupportedElement(Type type) {
  return isa<FloatType>(type) || type.isIntOrIndex();
}

/// Reads mask element `flat` of `mask`: 1 on, 0 off, -1 poison.
int maskLane(const RuntimeValue &mask, int64_t flat) {
  const Scalar &s = mask.getElement(flat);
  // Poison is checked before the bit, since a poison element's bits carry no meaning.
  if (s.poison)
    return -1;
  return (s.bits & 1) ? 1 : 0;
}

/// Combines the lane `flat` of an op's own mask and of an outer mask (both
/// optional, of one shape): 1 on, 0 off, -1 poison.
int laneState(const RuntimeValue *own, const RuntimeValue *outer,
              int64_t flat) {
  int state = 1;
  for (const RuntimeValue *m : {own, outer}) {
    if (!m)
      continue;
    int lane = maskLane(*m, flat);
    // Off wins over poison whichever mask comes first. If one mask is poison and the other off,
    // the lane is off, because it would be off whatever value the poison took. With neither mask
    // present the lane is on.
    if (lane == 0)
      return 0;
    if (lane < 0)
      state = -1;
  }
  return state;
}

//===----------------------------------------------------------------------===//
// Maskable ops: one executor each, with an optional mask from vector.mask
//===----------------------------------------------------------------------===//

/// The mask and pass-through a vector.mask applies to the op it holds.
struct OuterMask {
  // Null means that no vector.mask surrounds the op. Both pointers refer to values owned by
  // runMask's frame, so an executor must not keep them after it returns.
  const RuntimeValue *mask = nullptr;
  // Set only together with `mask`, so code that finds a pass-through may read the mask without
  // testing it.
  const RuntimeValue *passthru = nullptr;
};

using MaskableExecutor = LogicalResult (*)(Interpreter &, Operation *,
                                           const OuterMask &);

/// How one transfer walks its base.
struct TransferWalk {
  // Parallel to `baseDimOf` and `inBounds`: entry j of each describes vector dimension j.
  SmallVector<int64_t> vectorShape;
  /// The base dimension each vector dimension walks (-1: broadcast).
  SmallVector<int64_t> baseDimOf;
  // The promise per vector dimension that no lane leaves the base there. It selects between an
  // error and a quiet skip in locateLane.
  SmallVector<bool> inBounds;
  /// The walking vector dimensions ordered by base dimension (the mask's
  /// dimensions).
  SmallVector<int64_t> maskDims;
  // Run-time extents taken from the base value, not from its type, so dynamic dimensions are
  // already resolved.
  SmallVector<int64_t> baseShape;
  // The base position of lane 0, one entry per base dimension. Nothing requires it to lie inside
  // the base; that is tested lane by lane.
  SmallVector<int64_t> indices;
};

template <typename XferOp>
FailureOr<TransferWalk> analyseTransfer(Interpreter &in, XferOp xfer,
                                        const RuntimeValue &base) {
  TransferWalk walk;
  Operation *op = xfer.getOperation();
  walk.vectorShape = runtimeShape(in, xfer.getVectorType());
  walk.baseShape.assign(base.getShape().begin(), base.getShape().end());
  walk.indices = in.getInts(xfer.getIndices());
  walk.inBounds = xfer.getInBoundsValues();
  AffineMap map = xfer.getPermutationMap();
  // These checks are what let the later code index `baseDimOf`, `indices` and `baseShape` without
  // range tests. The map needs one result per vector dimension and one input per base dimension.
  if (!map || map.getNumResults() != walk.vectorShape.size() ||
      map.getNumDims() != walk.baseShape.size() ||
      walk.indices.size() != walk.baseShape.size()) {
    (void)in.fail(op, "has a permutation map that does not fit its types");
    return failure();
  }
  // Pairs of base dimension and vector dimension. Base dimension comes first so that the plain
  // pair sort below orders by it.
  SmallVector<std::pair<int64_t, int64_t>> walking;
  for (unsigned j = 0; j < map.getNumResults(); ++j) {
    AffineExpr e = map.getResult(j);
    if (auto d = dyn_cast<AffineDimExpr>(e)) {
      walk.baseDimOf.push_back(d.getPosition());
      walking.push_back({d.getPosition(), j});
    } else if (auto c = dyn_cast<AffineConstantExpr>(e);
               c && c.getValue() == 0) {
      // The lane's index along this vector dimension is not added to any base index, so all lanes
      // along it read the same base element.
      walk.baseDimOf.push_back(-1);
    } else {
      (void)in.fail(op, "has a permutation map result that is neither a "
                        "dimension nor the constant 0");
      return failure();
    }
  }
  // The mask follows the order of the base dimensions, not of the vector's. With the map (d0, d1)
  // -> (d1, d0) the pairs are (1,0) and (0,1). Sorted they give maskDims = [1, 0].
  std::sort(walking.begin(), walking.end());
  for (auto [dim, j] : walking)
    walk.maskDims.push_back(j);
  return walk;
}

/// The flat mask position of vector lane `lane`.
int64_t maskPosition(const TransferWalk &walk, ArrayRef<int64_t> lane,
                     const RuntimeValue *mask) {
  // Without a mask the position is not used. When every vector dimension is broadcast the mask has
  // no dimension left to vary over, so all lanes share its element 0.
  if (!mask || walk.maskDims.empty())
    return 0;
  SmallVector<int64_t> idx;
  // Reorders the lane's index into the mask's layout and drops the broadcast dimensions. For a 4x2
  // vector with maskDims [1, 0] and a 2x4 mask, lane [3, 1] becomes mask index [1, 3], which is
  // flat position 1 * 4 + 3 = 7.
  for (int64_t j : walk.maskDims)
    idx.push_back(lane[j]);
  return linearize(idx, mask->getShape());
}

enum class LaneAccess { Access, Skip, Error };

/// Where lane `lane` touches the base (`baseIdx`), and whether it does:
/// Skip when it leaves the base on a dimension not flagged in bounds,
/// Error (with `why`) when it leaves it anywhere else.
LaneAccess locateLane(const TransferWalk &walk, ArrayRef<int64_t> lane,
                      SmallVectorImpl<int64_t> &baseIdx, std::string &why) {
  // The buffer is overwritten in full on each call, so callers can reuse one across lanes. It also
  // stays filled in for Skip and Error.
  baseIdx.assign(walk.indices.begin(), walk.indices.end());
  for (size_t j = 0; j < lane.size(); ++j)
    if (walk.baseDimOf[j] >= 0)
      baseIdx[walk.baseDimOf[j]] += lane[j];
  auto outside = [&](int64_t k) {
    return baseIdx[k] < 0 || baseIdx[k] >= walk.baseShape[k];
  };
  // Skips are looked for before errors, so a lane that leaves the base on an unflagged dimension
  // is skipped even if it leaves on a flagged one too. With a base of 4, index 2 and 4 lanes,
  // lanes 0 and 1 touch elements 2 and 3, while lanes 2 and 3 are skipped if unflagged.
  for (size_t j = 0; j < lane.size(); ++j)
    if (walk.baseDimOf[j] >= 0 && !walk.inBounds[j] &&
        outside(walk.baseDimOf[j]))
      return LaneAccess::Skip;
  for (size_t k = 0; k < baseIdx.size(); ++k) {
    if (!outside(static_cast<int64_t>(k)))
      continue;
    why = "lane " + formatIndices(lane) + " accesses base element " +
          formatIndices(baseIdx) + " outside the base of shape " +
          formatIndices(walk.baseShape);
    // Finds which vector dimension walks the offending base dimension. It must be flagged in
    // bounds, since an unflagged one would already have returned Skip above.
    for (size_t j = 0; j < lane.size(); ++j)
      if (walk.baseDimOf[j] == static_cast<int64_t>(k)) {
        why += ", but vector dimension " + std::to_string(j) +
               " is marked in bounds";
        return LaneAccess::Error;
      }
    // Reached when the starting index itself is outside along a base dimension that no vector
    // dimension walks. No in_bounds flag covers that case, so it is an error for each lane that
    // gets this far.
    why += " on a dimension the vector does not walk";
    return LaneAccess::Error;
  }
  return LaneAccess::Access;
}

FailureOr<Scalar> readBase(Interpreter &in, Operation *op,
                           const RuntimeValue &base, ArrayRef<int64_t> idx) {
  // Memory goes through the checked load, which can fail. Other bases are values held by the
  // interpreter and are read directly, so `idx` must already be in range.
  if (base.isMemRef())
    return loadChecked(in, op, base, idx);
  return base.getElement(linearize(idx, base.getShape()));
}

LogicalResult runTransferRead(Interpreter &in, Operation *op,
                              const OuterMask &outer) {
  auto xfer = cast<vector::TransferReadOp>(op);
  RuntimeValue base = in.get(xfer.getBase());
  RuntimeValue padding = in.get(xfer.getPadding());
  RuntimeValue ownMask;
  if (Value m = xfer.getMask())
    ownMask = in.get(m);
  // Failed lookups are recorded in the interpreter rather than returned, so one test after the
  // whole batch of reads is enough. It has to come before the values are used. The other executors
  // follow the same pattern.
  if (!in.getError().empty())
    return failure();
  if (!padding.isScalar())
    return in.fail(op, "needs a scalar padding value");
  auto walk = analyseTransfer(in, xfer, base);
  if (failed(walk))
    return failure();
  int64_t n = product(walk->vectorShape);
  std::vector<Scalar> out(static_cast<size_t>(n));
  SmallVector<int64_t> lane(walk->vectorShape.size(), 0), baseIdx;
  // An op without its own mask passes null, which laneState treats as on for every lane.
  const RuntimeValue *own = ownMask ? &ownMask : nullptr;
  for (int64_t flat = 0; flat < n; ++flat) {
    // The index advances at the top of the loop, so the `continue` paths below can't skip the step
    // and let `lane` drift away from `flat`. The first lane is the all-zero index already in
    // place.
    if (flat)
      nextIndex(lane, walk->vectorShape);
    int state = laneState(own, outer.mask,
                          maskPosition(*walk, lane, own ? own : outer.mask));
    // A masked-off lane gets the padding before its position is even computed, so it can't raise
    // an out-of-bounds error whatever the in_bounds flags say.
    if (state == 0) {
      out[flat] = padding.getScalar();
      continue;
    }
    std::string why;
    switch (locateLane(*walk, lane, baseIdx, why)) {
    case LaneAccess::Skip:
      out[flat] = padding.getScalar();
      continue;
    case LaneAccess::Error:
      return in.fail(op, why);
    case LaneAccess::Access:
      break;
    }
    auto elem = readBase(in, op, base, baseIdx);
    if (failed(elem))
      return failure();
    // A lane whose mask is poison still goes through the bounds test and the load, so it can fail
    // like a lane that is on. Only the value it yields is replaced by poison.
    out[flat] = state < 0 ? Scalar::poisoned() : *elem;
  }
  in.set(xfer.getResult(),
         RuntimeValue::getShaped(xfer.getType(), walk->vectorShape,
                                 std::move(out)));
  return success();
}

LogicalResult runTransferWrite(Interpreter &in, Operation *op,
                               const OuterMask &outer) {
  auto xfer = cast<vector::TransferWriteOp>(op);
  RuntimeValue vec = in.get(xfer.getVector());
  RuntimeValue base = in.get(xfer.getBase());
  RuntimeValue ownMask;
  if (Value m = xfer.getMask())
    ownMask = in.get(m);
  if (!in.getError().empty())
    return failure();
  auto walk = analyseTransfer(in, xfer, base);
  if (failed(walk))
    return failure();
  // Several lanes would target the same base element through a broadcast dimension, leaving the
  // result dependent on lane order. This is refused before anything is written.
  for (int64_t b : walk->baseDimOf)
    if (b < 0)
      return in.fail(op, "cannot write through a broadcast dimension");
  // A tensor is a value, so the write goes to a copy of its elements that becomes the op's result.
  // For a memref this stays empty and the lanes are stored straight into memory.
  std::vector<Scalar> tensorElems;
  if (!base.isMemRef())
    tensorElems = base.getElements();
  int64_t n = product(walk->vectorShape);
  SmallVector<int64_t> lane(walk->vectorShape.size(), 0), baseIdx;
  const RuntimeValue *own = ownMask ? &ownMask : nullptr;
  for (int64_t flat = 0; flat < n; ++flat) {
    if (flat)
      nextIndex(lane, walk->vectorShape);
    int state = laneState(own, outer.mask,
                          maskPosition(*walk, lane, own ? own : outer.mask));
    if (state == 0)
      continue;
    std::string why;
    LaneAccess access = locateLane(*walk, lane, baseIdx, why);
    if (access == LaneAccess::Skip)
      continue;
    if (access == LaneAccess::Error)
      return in.fail(op, why);
    // A poison mask lane may or may not write, so it stores poison over the old element instead of
    // leaving that untouched.
    Scalar value = state < 0 ? Scalar::poisoned() : vec.getElement(flat);
    if (base.isMemRef()) {
      // Stores take effect at once. If a later lane fails, the lanes before it have already
      // changed the memory.
      if (failed(storeChecked(in, op, base, baseIdx, value)))
        return failure();
    } else {
      tensorElems[linearize(baseIdx, base.getShape())] = value;
    }
  }
  // Only the tensor form has a result, so moving `tensorElems` here never hands out the empty list
  // of the memref form.
  if (Value result = xfer.getResult())
    in.set(result, RuntimeValue::getShaped(result.getType(), base.getShape(),
                                           std::move(tensorElems)));
  return success();
}

LogicalResult runGather(Interpreter &in, Operation *op,
                        const OuterMask &outer) {
  auto gather = cast<vector::GatherOp>(op);
  RuntimeValue base = in.get(gather.getBase());
  RuntimeValue offsets = in.get(gather.getIndexVec());
  RuntimeValue mask = in.get(gather.getMask());
  RuntimeValue passThru = in.get(gather.getPassThru());
  SmallVector<int64_t> indices = in.getInts(gather.getIndices());
  if (!in.getError().empty())
    return failure();
  SmallVector<int64_t> shape = runtimeShape(in, gather.getVectorType());
  ArrayRef<int64_t> baseShape = base.getShape();
  // The base position of the lanes, row-major, checked: the indices are
  // run-time values.
  int64_t start = 0;
  bool startWraps = false;
  // Row-major linearisation, one dimension at a time. For a 4x8 base and indices [1, 2]: 0 * 4 + 1
  // = 1, then 1 * 8 + 2 = 10. The builtins only record an overflow here. It becomes an error
  // further down, once a lane really reads.
  for (size_t d = 0; d < indices.size() && d < baseShape.size(); ++d)
    startWraps |= __builtin_mul_overflow(start, baseShape[d], &start) ||
                  __builtin_add_overflow(start, indices[d], &start);
  int64_t baseCount = product(baseShape);
  Type offsetType = offsets.getElementType();
  int64_t n = product(shape);
  std::vector<Scalar> out(static_cast<size_t>(n));
  for (int64_t flat = 0; flat < n; ++flat) {
    int state = laneState(&mask, outer.mask, flat);
    if (state == 0) {
      // Two pass-throughs can apply. The one from vector.mask is used where the outer mask is off,
      // and the gather's own where only its own mask is off or the outer one gave none.
      out[flat] = (outer.passthru && maskLane(*outer.mask, flat) == 0)
                      ? outer.passthru->getElement(flat)
                      : passThru.getElement(flat);
      continue;
    }
    const Scalar &off = offsets.getElement(flat);
    // No base access happens for a poison offset or a poison mask lane, so unlike a transfer such
    // a lane can't fail.
    if (off.poison || state < 0) {
      out[flat] = Scalar::poisoned();
      continue;
    }
    int64_t pos;
    // Only the final position has to be in range. Negative offsets are fine: from start 10 an
    // offset of -3 reads position 7.
    if (startWraps ||
        __builtin_add_overflow(start, toInt(off, offsetType), &pos))
      return in.fail(op, "lane " + formatIndices(delinearize(flat, shape)) +
                             " reads a linear position past the index range");
    if (pos < 0 || pos >= baseCount)
      return in.fail(op, "lane " + formatIndices(delinearize(flat, shape)) +
                             " reads linear position " + Twine(pos) +
                             " outside the base of " + Twine(baseCount) +
                             " elements");
    // The position is turned back into one index per base dimension, because offsets run over the
    // flattened base. In a 4x8 base, start 10 plus offset 5 is 15, which is element [1, 7] even
    // though the column started at 2.
    auto elem = readBase(in, op, base, delinearize(pos, baseShape));
    if (failed(elem))
      return failure();
    out[flat] = *elem;
  }
  in.set(gather.getResult(),
         RuntimeValue::getShaped(gather.getType(), shape, std::move(out)));
  return success();
}

/// The extents of the contraction's iteration space read off the operands'
/// run-time shapes; fails unless every map is a projected permutation.
FailureOr<SmallVector<int64_t>>
contractionBounds(Interpreter &in, Operation *op, ArrayRef<AffineMap> maps,
                  ArrayRef<RuntimeValue> operands,
                  SmallVectorImpl<SmallVector<int64_t>> &positions) {
  unsigned numDims = maps.empty() ? 0 : maps[0].getNumDims();
  // -1 marks a dimension that no operand has given an extent yet. Any left at the end has an
  // unknown size and makes the contraction fail.
  SmallVector<int64_t> bounds(numDims, -1);
  for (size_t m = 0; m < maps.size(); ++m) {
    SmallVector<int64_t> pos;
    // A scalar operand, such as the accumulator of a dot product, counts as rank 0 and so needs a
    // map without results.
    ArrayRef<int64_t> shape =
        operands[m].isScalar() ? ArrayRef<int64_t>() : operands[m].getShape();
    if (maps[m].getNumResults() != shape.size()) {
      (void)in.fail(op, "indexing map " + Twine(m) +
                            " does not fit its operand's rank");
      return failure();
    }
    for (unsigned r = 0; r < maps[m].getNumResults(); ++r) {
      auto d = dyn_cast<AffineDimExpr>(maps[m].getResult(r));
      if (!d) {
        (void)in.fail(op, "indexing map " + Twine(m) +
                              " is not a projected permutation");
        return failure();
      }
      pos.push_back(d.getPosition());
      // Example with dimensions (i, j, k), a 2x3 left operand mapped to (i, k), a 3x4 right one to
      // (k, j) and a 2x4 accumulator to (i, j): the bounds become [2, 4, 3] and the positions [0,
      // 2], [2, 1] and [0, 1].
      bounds[d.getPosition()] = shape[r];
    }
    positions.push_back(pos);
  }
  for (int64_t b : bounds)
    if (b < 0) {
      (void)in.fail(op, "has an iteration dimension no operand spans");
      return failure();
    }
  return bounds;
}

LogicalResult runContract(Interpreter &in, Operation *op,
                          const OuterMask &outer) {
  auto contract = cast<vector::ContractionOp>(op);
  std::vector<RuntimeValue> operands = in.get(op->getOperands());
  if (!in.getError().empty())
    return failure();
  SmallVector<AffineMap> maps = contract.getIndexingMapsArray();
  if (maps.size() != 3)
    return in.fail(op, "needs three indexing maps");
  SmallVector<SmallVector<int64_t>> positions;
  auto bounds = contractionBounds(in, op, maps, operands, positions);
  if (failed(bounds))
    return failure();
  Type accType = elementTypeOf(contract.getAccType());
  Type lhsType = operands[0].getElementType();
  Type rhsType = operands[1].getElementType();
  if (!isSupportedElement(accType))
    return in.fail(op, "has an element type the interpreter cannot combine");
  CombiningKind kind = contract.getKind();
  // The result is built up in this copy of the accumulator, so its initial values take part in the
  // combination and the operand itself is unchanged.
  std::vector<Scalar> acc = elementsOf(operands[2]);
  ArrayRef<int64_t> accShape =
      operands[2].isScalar() ? ArrayRef<int64_t>() : operands[2].getShape();
  int64_t points = product(*bounds);
  SmallVector<int64_t> point(bounds->size(), 0), idx;
  // Picks the coordinates of the current point that operand `m` uses. The shared buffer is
  // returned by copy, so one call doesn't disturb the result of another.
  auto project = [&](unsigned m) {
    idx.clear();
    for (int64_t d : positions[m])
      idx.push_back(point[d]);
    return idx;
  };
  for (int64_t flat = 0; flat < points; ++flat) {
    if (flat)
      nextIndex(point, *bounds);
    // The mask covers the iteration space, not an operand. `flat` counts the points in row-major
    // order of the map dimensions and so is the mask position too.
    int state = laneState(nullptr, outer.mask, flat);
    if (state == 0)
      continue;
    // Operands are widened before the multiplication, not after. For i8 inputs and an i32
    // accumulator, 100 * 100 gives 10000, where an i8 product would have wrapped to 16.
    Scalar a = convertElement(
        operands[0].getElement(linearize(project(0), operands[0].getShape())),
        lhsType, accType);
    Scalar b = convertElement(
        operands[1].getElement(linearize(project(1), operands[1].getShape())),
        rhsType, accType);
    // With a scalar accumulator both lists are empty and the position is 0, its only element.
    // Points that differ only in reduced dimensions land on the same position and pile up there.
    int64_t at = linearize(project(2), accShape);
    // A poison mask lane contributes poison, which combine passes on, so that accumulator element
    // is poison from here on.
    Scalar prod = state < 0 ? Scalar::poisoned() : multiply(a, b, accType);
    acc[at] = combine(kind, acc[at], prod, accType);
  }
  in.set(op->getResult(0),
         makeResult(op->getResult(0).getType(), accShape, std::move(acc)));
  return success();
}

LogicalResult runMultiReduction(Interpreter &in, Operation *op,
                                const OuterMask &outer) {
  auto red = cast<vector::MultiDimReductionOp>(op);
  RuntimeValue source = in.get(red.getSource());
  RuntimeValue accValue = in.get(red.getAcc());
  if (!in.getError().empty())
    return failure();
  Type et = source.getElementType();
  if (!isSupportedElement(et))
    return in.fail(op, "has an element type the interpreter cannot combine");
  SmallVector<bool> reduced = red.getReductionMask();
  std::vector<Scalar> acc = elementsOf(accValue);
  SmallVector<int64_t> accShape;
  // The accumulator's shape is what remains of the source after the reduced dimensions are
  // dropped. It is empty when all are reduced, and makeResult then yields a scalar if the result
  // type is one.
  for (size_t d = 0; d < reduced.size(); ++d)
    if (!reduced[d])
      accShape.push_back(source.getShape()[d]);
  int64_t n = source.getNumElements();
  SmallVector<int64_t> idx(source.getRank(), 0), kept;
  for (int64_t flat = 0; flat < n; ++flat) {
    if (flat)
      nextIndex(idx, source.getShape());
    int state = laneState(nullptr, outer.mask, flat);
    if (state == 0)
      continue;
    kept.clear();
    for (size_t d = 0; d < reduced.size(); ++d)
      if (!reduced[d])
        kept.push_back(idx[d]);
    // Source elements that agree in the kept dimensions share a slot. For a 2x3 source reduced
    // along dimension 1, element [1, 2] keeps [1] and is combined into slot 1.
    int64_t at = linearize(kept, accShape);
    Scalar e = state < 0 ? Scalar::poisoned() : source.getElement(flat);
    acc[at] = combine(red.getKind(), acc[at], e, et);
  }
  in.set(op->getResult(0),
         makeResult(op->getResult(0).getType(), accShape, std::move(acc)));
  return success();
}

LogicalResult runReduction(Interpreter &in, Operation *op,
                           const OuterMask &outer) {
  auto red = cast<vector::ReductionOp>(op);
  RuntimeValue source = in.get(red.getVector());
  RuntimeValue accValue;
  if (Value acc = red.getAcc())
    accValue = in.get(acc);
  if (!in.getError().empty())
    return failure();
  Type et = source.getElementType();
  if (!isSupportedElement(et))
    return in.fail(op, "has an element type the interpreter cannot combine");
  // Empty until there is something to start from, either the accumulator or the first lane that is
  // on. Starting from a real element avoids folding in a neutral one.
  std::optional<Scalar> result;
  if (accValue)
    result = accValue.getScalar();
  for (int64_t flat = 0, n = source.getNumElements(); flat < n; ++flat) {
    int state = laneState(nullptr, outer.mask, flat);
    if (state == 0)
      continue;
    Scalar e = state < 0 ? Scalar::poisoned() : source.getElement(flat);
    // Lanes are folded strictly from first to last, with the running value on the left. For float
    // Add and Mul the order affects the rounding, so it must stay fixed.
    result = result ? combine(red.getKind(), *result, e, et) : e;
  }
  // Reached only without an accumulator when the source is empty or every lane is masked off.
  if (!result)
    result = neutralElement(red.getKind(), et);
  in.set(op->getResult(0),
         RuntimeValue::getScalar(op->getResult(0).getType(), *result));
  return success();
}

/// The maskable executors by op name.
MaskableExecutor lookupMaskable(StringRef name) {
  // Ops that can run inside vector.mask. A new maskable op needs an entry here as well as in
  // registerVectorExecutors, because the registry version drops the mask.
  static const std::pair<const char *, MaskableExecutor> table[] = {
      {"vector.transfer_read", runTransferRead},
      {"vector.transfer_write", runTransferWrite},
      {"vector.gather", runGather},
      {"vector.contract", runContract},
      {"vector.multi_reduction", runMultiReduction},
      {"vector.reduction", runReduction},
  };
  for (const auto &[opName, fn] : table)
    if (name == opName)
      return fn;
  // Null tells runMask that the op has no masked form. It reports an error then, since running the
  // op without its mask would give wrong lanes.
  return nullptr;
}

LogicalResult runMask(Interpreter &in, Operation *op) {
  auto maskOp = cast<vector::MaskOp>(op);
  RuntimeValue mask = in.get(maskOp.getMask());
  RuntimeValue passthru;
  if (Value p = maskOp.getPassthru())
    passthru = in.get(p);
  if (!in.getError().empty())
    return failure();
  Block *body = maskOp.getMaskBlock();
  if (!body)
    return in.fail(op, "has no body");
  // Holds pointers to the two locals above, which live until the body has run.
  OuterMask outer{&mask, passthru ? &passthru : nullptr};
  Operation *masked = maskOp.getMaskableOp();
  for (Operation &inner : *body) {
    // The last op is the terminator. It is not run; its operands are read after the loop to form
    // the results of the mask op.
    if (&inner == &body->back())
      break;
    // Other ops in the body run the ordinary way, unmasked. They go through the interpreter in
    // order, so values that the masked op or the yield uses are ready in time.
    if (&inner != masked) {
      if (failed(in.run(&inner)))
        return failure();
      continue;
    }
    MaskableExecutor fn = lookupMaskable(inner.getName().getStringRef());
    if (!fn)
      return in.fail(op, "cannot run '" + inner.getName().getStringRef() +
                             "' under a mask");
    if (failed(fn(in, &inner, outer)))
      return failure();
  }
  // This also covers a body with nothing but the yield, where the yielded values simply pass
  // through. The lookups can fail, hence the error test that follows.
  in.setResults(op, in.get(body->back().getOperands()));
  return in.getError().empty() ? success() : failure();
}

//===----------------------------------------------------------------------===//
// Masks, shapes and data movement
//===----------------------------------------------------------------------===//

/// A mask of `type` whose lane is set when every index is below `sizes`.
RuntimeValue makeMask(Interpreter &in, VectorType type,
                      ArrayRef<int64_t> sizes) {
  SmallVector<int64_t> shape = runtimeShape(in, type);
  int64_t n = product(shape);
  std::vector<Scalar> out(static_cast<size_t>(n));
  SmallVector<int64_t> idx(shape.size(), 0);
  for (int64_t flat = 0; flat < n; ++flat) {
    if (flat)
      nextIndex(idx, shape);
    bool on = true;
    // A size of 0 or less turns every lane off and a size beyond the dimension leaves it fully on,
    // so sizes need no clamping. For a 3x4 mask with sizes [2, 3], the lanes with row below 2 and
    // column below 3 are on. `sizes` must have an entry per dimension.
    for (size_t d = 0; d < idx.size(); ++d)
      on &= idx[d] < sizes[d];
    out[flat].bits = on ? 1 : 0;
  }
  return RuntimeValue::getShaped(type, shape, std::move(out));
}

LogicalResult runCreateMask(Interpreter &in, Operation *op) {
  auto create = cast<vector::CreateMaskOp>(op);
  SmallVector<int64_t> sizes;
  bool poison = false;
  for (Value v : op->getOperands())
    sizes.push_back(in.getInt(v, &poison));
  if (!in.getError().empty())
    return failure();
  RuntimeValue mask = makeMask(in, create.getVectorType(), sizes);
  // A poison size leaves the boundary between on and off unknown, so the whole mask just built is
  // replaced by poison of the same shape.
  if (poison)
    mask = makeFilled(mask.getType(), mask.getShape(), Scalar::poisoned());
  in.set(create.getResult(), mask);
  return success();
}

LogicalResult runConstantMask(Interpreter &in, Operation *op) {
  auto cst = cast<vector::ConstantMaskOp>(op);
  VectorType type = cst.getVectorType();
  SmallVector<int64_t> sizes(cst.getMaskDimSizes().begin(),
                             cst.getMaskDimSizes().end());
  ArrayRef<bool> scalable = type.getScalableDims();
  // Sizes along scalable dimensions are given per unit of vscale, like the extents. With vscale 2,
  // a size of 4 on a [4] dimension becomes 8 and so still covers the whole dimension.
  for (size_t d = 0; d < sizes.size() && d < scalable.size(); ++d)
    if (scalable[d])
      sizes[d] *= in.getOptions().vscale;
  in.set(cst.getResult(), makeMask(in, type, sizes));
  return success();
}

LogicalResult runBroadcast(Interpreter &in, Operation *op) {
  auto bc = cast<vector::BroadcastOp>(op);
  RuntimeValue source = in.get(bc.getSource());
  if (!in.getError().empty())
    return failure();
  SmallVector<int64_t> shape = runtimeShape(in, bc.getResultVectorType());
  std::vector<Scalar> src = elementsOf(source);
  SmallVector<int64_t> srcShape;
  if (!source.isScalar())
    srcShape.assign(source.getShape().begin(), source.getShape().end());
  // The source lines up with the trailing dimensions of the result, and `lead` counts the new ones
  // in front. The source rank must not exceed the result rank, or this unsigned difference would
  // wrap.
  size_t lead = shape.size() - srcShape.size();
  int64_t n = product(shape);
  std::vector<Scalar> out(static_cast<size_t>(n));
  SmallVector<int64_t> idx(shape.size(), 0), from(srcShape.size(), 0);
  for (int64_t flat = 0; flat < n; ++flat) {
    if (flat)
      nextIndex(idx, shape);
    // Source dimensions of extent 1 are stretched by always reading index 0. For a 1x3 source and
    // a 2x5x3 result, `lead` is 1 and result element [1, 4, 2] reads source element [0, 2]. A
    // scalar source skips this loop and reads its one element.
    for (size_t d = 0; d < srcShape.size(); ++d)
      from[d] = srcShape[d] == 1 ? 0 : idx[lead + d];
    out[flat] = src[linearize(from, srcShape)];
  }
  in.set(bc.getResult(),
         RuntimeValue::getShaped(bc.getType(), shape, std::move(out)));
  return success();
}

LogicalResult runTranspose(Interpreter &in, Operation *op) {
  auto tr = cast<vector::TransposeOp>(op);
  RuntimeValue source = in.get(tr.getVector());
  if (!in.getError().empty())
    return failure();
  ArrayRef<int64_t> perm = tr.getPermutation();
  SmallVector<int64_t> shape;
  // Result dimension i is source dimension perm[i]. A 2x3x4 source with permutation [2, 0, 1]
  // gives a 4x2x3 result.
  for (int64_t p : perm)
    shape.push_back(source.getShape()[p]);
  int64_t n = product(shape);
  std::vector<Scalar> out(static_cast<size_t>(n));
  SmallVector<int64_t> idx(shape.size(), 0), from(shape.size(), 0);
  for (int64_t flat = 0; flat < n; ++flat) {
    if (flat)
      nextIndex(idx, shape);
    // The loop runs over result elements, so the index has to be mapped back to the source. With
    // permutation [2, 0, 1], result index [3, 1, 2] fills from[2] = 3, from[0] = 1 and from[1] =
    // 2, which reads source element [1, 2, 3].
    for (size_t i = 0; i < perm.size(); ++i)
      from[perm[i]] = idx[i];
    out[flat] = source.getElement(linearize(from, source.getShape()));
  }
  in.set(tr.getResult(),
         RuntimeValue::getShaped(tr.getType(), shape, std::move(out)));
  return success();
}

LogicalResult runShapeCast(Interpreter &in, Operation *op) {
  auto sc = cast<vector::ShapeCastOp>(op);
  RuntimeValue source = in.get(sc.getSource());
  if (!in.getError().empty())
    return failure();
  SmallVector<int64_t> shape = runtimeShape(in, sc.getResultVectorType());
  // Compared on run-time counts, after vscale is applied. Row-major order is unchanged by a
  // reshape, so once the counts agree the element list can be reused as it stands.
  if (product(shape) != source.getNumElements())
    return in.fail(op, "changes the number of elements");
  in.set(sc.getResult(),
         RuntimeValue::getShaped(sc.getType(), shape, source.getElements()));
  return success();
}

/// The positions of an extract/insert; `valid` is cleared when one is
/// poison or outside its dimension (the result is then poison).
template <typename PosOp>
SmallVector<int64_t> readPositions(Interpreter &in, PosOp posOp,
                                   ArrayRef<int64_t> shape, bool &valid) {
  SmallVector<int64_t> pos;
  OperandRange dynamic = posOp.getDynamicPosition();
  unsigned next = 0;
  valid = true;
  for (int64_t p : posOp.getStaticPosition()) {
    // The static list marks run-time entries with a sentinel, and the operands fill those in
    // order. A static list of [2, dynamic] with the operand 5 gives [2, 5].
    if (ShapedType::isDynamic(p)) {
      bool poison = false;
      p = next < dynamic.size() ? in.getInt(dynamic[next++], &poison) : 0;
      valid &= !poison;
    }
    pos.push_back(p);
  }
  // Static and run-time positions are checked alike. The rank test comes first so that `shape[d]`
  // is not read when there are more positions than dimensions.
  for (size_t d = 0; d < pos.size(); ++d)
    valid &= d < shape.size() && pos[d] >= 0 && pos[d] < shape[d];
  return pos;
}

/// The flat start and element count of the sub-vector at `pos` (leading
/// positions) of a vector of `shape`.
std::pair<int64_t, int64_t> subVectorRange(ArrayRef<int64_t> shape,
                                           ArrayRef<int64_t> pos) {
  // Needs no more positions than dimensions, each in range, so callers use it only once
  // readPositions has left `valid` set. For shape 2x3x4 and position [1, 2], the count is 4 and
  // the start is (1 * 3 + 2) * 4 = 20.
  int64_t count = product(shape.drop_front(pos.size()));
  int64_t start = 0;
  for (size_t d = 0; d < pos.size(); ++d)
    start = start * shape[d] + pos[d];
  return {start * count, count};
}

LogicalResult runExtract(Interpreter &in, Operation *op) {
  auto ex = cast<vector::ExtractOp>(op);
  RuntimeValue source = in.get(ex.getVector());
  if (!in.getError().empty())
    return failure();
  bool valid = true;
  SmallVector<int64_t> pos = readPositions(in, ex, source.getShape(), valid);
  // Tested a second time because readPositions looks up the run-time positions, which can fail
  // after the first test.
  if (!in.getError().empty())
    return failure();
  Type resultType = op->getResult(0).getType();
  // The min keeps drop_front legal when there are too many positions. That case is already invalid
  // and only needs some shape for the poison result.
  SmallVector<int64_t> shape(source.getShape().drop_front(
      std::min(pos.size(), source.getShape().size())));
  std::vector<Scalar> out;
  if (!valid) {
    // A bad position is not an error: the op completes with a poison result of the usual size, and
    // a failure can arise only where that value is used.
    out.assign(static_cast<size_t>(product(shape)), Scalar::poisoned());
  } else {
    auto [start, count] = subVectorRange(source.getShape(), pos);
    for (int64_t k = start; k < start + count; ++k)
      out.push_back(source.getElement(k));
  }
  in.set(op->getResult(0), makeResult(resultType, shape, std::move(out)));
  return success();
}

LogicalResult runInsert(Interpreter &in, Operation *op) {
  auto ins = cast<vector::InsertOp>(op);
  RuntimeValue value = in.get(ins.getValueToStore());
  RuntimeValue dest = in.get(ins.getDest());
  if (!in.getError().empty())
    return failure();
  bool valid = true;
  SmallVector<int64_t> pos = readPositions(in, ins, dest.getShape(), valid);
  if (!in.getError().empty())
    return failure();
  std::vector<Scalar> out = dest.getElements();
  if (!valid) {
    // The whole result turns poison, not just the sub-vector, since it is unknown which elements a
    // bad position would have replaced.
    out.assign(out.size(), Scalar::poisoned());
  } else {
    auto [start, count] = subVectorRange(dest.getShape(), pos);
    std::vector<Scalar> src = elementsOf(value);
    // Guards the copy below, which takes its length from the source and would otherwise overwrite
    // neighbouring elements or run past the end.
    if (static_cast<int64_t>(src.size()) != count)
      return in.fail(op, "inserts " + Twine(src.size()) +
                             " elements where the position holds " +
                             Twine(count));
    std::copy(src.begin(), src.end(), out.begin() + start);
  }
  in.set(ins.getResult(), RuntimeValue::getShaped(
                              ins.getType(), dest.getShape(), std::move(out)));
  return success();
}

LogicalResult runExtractStridedSlice(Interpreter &in, Operation *op) {
  auto ex = cast<vector::ExtractStridedSliceOp>(op);
  RuntimeValue source = in.get(ex.getVector());
  if (!in.getError().empty())
    return failure();
  // The sizes come from the result type rather than from the op's attribute, so they cover every
  // dimension and have vscale applied.
  SmallVector<int64_t> sizes = runtimeShape(in, ex.getType());
  SmallVector<int64_t> offsets(ex.getOffsets().begin(), ex.getOffsets().end());
  SmallVector<int64_t> strides(ex.getStrides().begin(), ex.getStrides().end());
  // Offsets and strides may name only the leading dimensions; the rest are taken whole. For a 4x8
  // source with offset [1] and a 2x8 result, the offsets become [1, 0] and the missing stride
  // becomes 1.
  offsets.resize(sizes.size(), 0);
  strides.resize(sizes.size(), 1);
  auto result =
      extractSlice(in, op, source, offsets, sizes, strides, ex.getType());
  if (failed(result))
    return failure();
  in.set(ex.getResult(), *result);
  return success();
}

LogicalResult runInsertStridedSlice(Interpreter &in, Operation *op) {
  auto ins = cast<vector::InsertStridedSliceOp>(op);
  RuntimeValue value = in.get(ins.getValueToStore());
  RuntimeValue dest = in.get(ins.getDest());
  if (!in.getError().empty())
    return failure();
  // The value may have a lower rank than the destination. Each missing leading dimension is
  // treated as a slice of size 1 and stride 1, placed by its offset. A 2x4 value going into 3x5x6
  // gets the sizes [1, 2, 4]. The value's rank must not be the larger.
  size_t lead = dest.getShape().size() - value.getShape().size();
  SmallVector<int64_t> sizes(lead, 1), strides(lead, 1);
  sizes.append(value.getShape().begin(), value.getShape().end());
  strides.append(ins.getStrides().begin(), ins.getStrides().end());
  strides.resize(sizes.size(), 1);
  SmallVector<int64_t> offsets(ins.getOffsets().begin(),
                               ins.getOffsets().end());
  offsets.resize(sizes.size(), 0);
  auto result = insertSlice(in, op, value, dest, offsets, sizes, strides);
  if (failed(result))
    return failure();
  in.set(ins.getResult(), *result);
  return success();
}

LogicalResult runShuffle(Interpreter &in, Operation *op) {
  auto sh = cast<vector::ShuffleOp>(op);
  RuntimeValue v1 = in.get(sh.getV1());
  RuntimeValue v2 = in.get(sh.getV2());
  if (!in.getError().empty())
    return failure();
  // A shuffle moves whole slices along the first dimension, called rows here. A rank-0 vector
  // counts as one row of one element.
  auto rowsOf = [](const RuntimeValue &v) {
    return v.getRank() == 0 ? int64_t(1) : v.getShape()[0];
  };
  int64_t n1 = rowsOf(v1), n2 = rowsOf(v2);
  // Taken from the first vector and used for both, which relies on their trailing dimensions being
  // the same.
  int64_t rowSize = v1.getRank() == 0 ? 1 : v1.getNumElements() / n1;
  SmallVector<int64_t> shape = runtimeShape(in, sh.getType());
  std::vector<Scalar> out;
  for (int64_t m : sh.getMask()) {
    // A mask entry that selects no row, including a negative one, yields a full poison row, so the
    // output keeps its size.
    if (m < 0 || m >= n1 + n2) {
      out.insert(out.end(), static_cast<size_t>(rowSize), Scalar::poisoned());
      continue;
    }
    const RuntimeValue &from = m < n1 ? v1 : v2;
    // Mask entries number the rows of both vectors in sequence. With 2 rows in the first and 3 in
    // the second, entry 3 is row 1 of the second.
    int64_t row = m < n1 ? m : m - n1;
    for (int64_t k = row * rowSize; k < (row + 1) * rowSize; ++k)
      out.push_back(from.getElement(k));
  }
  in.set(sh.getResult(),
         RuntimeValue::getShaped(sh.getType(), shape, std::move(out)));
  return success();
}

LogicalResult runStep(Interpreter &in, Operation *op) {
  auto step = cast<vector::StepOp>(op);
  SmallVector<int64_t> shape = runtimeShape(in, step.getType());
  Type et = step.getType().getElementType();
  std::vector<Scalar> out;
  // Lane i holds i, counted over the run-time length, so with vscale 2 a [4] vector holds 0 to 7.
  for (int64_t i = 0, n = product(shape); i < n; ++i)
    out.push_back(fromInt(i, et));
  in.set(step.getResult(),
         RuntimeValue::getShaped(step.getType(), shape, std::move(out)));
  return success();
}

LogicalResult runOuterProduct(Interpreter &in, Operation *op) {
  auto outer = cast<vector::OuterProductOp>(op);
  RuntimeValue lhs = in.get(outer.getLhs());
  RuntimeValue rhs = in.get(outer.getRhs());
  RuntimeValue acc;
  if (Value a = outer.getAcc())
    acc = in.get(a);
  if (!in.getError().empty())
    return failure();
  Type et = lhs.getElementType();
  if (!isSupportedElement(et))
    return in.fail(op, "has an element type the interpreter cannot combine");
  // The right operand may be a scalar. It then counts as one element, and the loops below scale
  // the left vector by it.
  std::vector<Scalar> r = elementsOf(rhs);
  int64_t m = lhs.getNumElements(), n = static_cast<int64_t>(r.size());
  SmallVector<int64_t> shape = runtimeShape(in, outer.getResultVectorType());
  std::vector<Scalar> out(static_cast<size_t>(m * n));
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = 0; j < n; ++j) {
      Scalar prod = multiply(lhs.getElement(i), r[j], et);
      // Row i comes from the left element and column j from the right. With 3 columns, element [1,
      // 2] is at 1 * 3 + 2 = 5, and the accumulator uses the same layout. Without an accumulator
      // the bare product is the result.
      out[i * n + j] =
          acc ? combine(outer.getKind(), prod, acc.getElement(i * n + j), et)
              : prod;
    }
  in.set(outer.getResult(),
         RuntimeValue::getShaped(outer.getType(), shape, std::move(out)));
  return success();
}

LogicalResult runFMA(Interpreter &in, Operation *op) {
  return runElementwise(
      in, op,
      [](ArrayRef<Scalar> xs, ArrayRef<Type>, Type type, std::string &error) {
        // Setting `error` is how the callback reports failure; the scalar returned with it is only
        // a placeholder.
        if (!isa<FloatType>(type)) {
          error = "needs float elements";
          return Scalar();
        }
        wexo::APFloat r = toAPFloat(xs[0], type);
        // Computes xs[0] * xs[1] + xs[2] with a single rounding at the end. A separate multiply
        // and add would round twice and could differ in the last bit.
        r.fusedMultiplyAdd(toAPFloat(xs[1], type), toAPFloat(xs[2], type),
                           kRound);
        return fromAPFloat(r, type);
      });
}

// Adapts a maskable executor to the two-argument form the registry takes. The default OuterMask
// has two null pointers, so only the op's own mask, if it has one, still applies.
template <MaskableExecutor fn>
LogicalResult runUnmasked(Interpreter &in, Operation *op) {
  return fn(in, op, OuterMask());
}

} // namespace

// Gives executors outside this file the same combining rules, including poison and rounding, while
// `combine` itself stays local.
Scalar norv::interp::exec::combineElements(vector::CombiningKind kind,
                                           const Scalar &a, const Scalar &b,
                                           Type type) {
  return combine(kind, a, b, type);
}

void norv::interp::registerVectorExecutors(ExecutorRegistry &registry) {
  // The six maskable ops are registered in their unmasked form. Inside vector.mask, runMask calls
  // the same functions through lookupMaskable instead of through these entries.
  registry.add("vector.transfer_read", runUnmasked<runTransferRead>);
  registry.add("vector.transfer_write", runUnmasked<runTransferWrite>);
  registry.add("vector.gather", runUnmasked<runGather>);
  registry.add("vector.contract", runUnmasked<runContract>);
  registry.add("vector.multi_reduction", runUnmasked<runMultiReduction>);
  registry.add("vector.reduction", runUnmasked<runReduction>);
  registry.add("vector.mask", runMask);
  // Only vector.mask holds a yield, and it reads the operands itself.
  registry.add("vector.yield",
               [](Interpreter &, Operation *) { return success(); });
  registry.add("vector.create_mask", runCreateMask);
  registry.add("vector.constant_mask", runConstantMask);
  registry.add("vector.broadcast", runBroadcast);
  registry.add("vector.transpose", runTranspose);
  registry.add("vector.shape_cast", runShapeCast);
  registry.add("vector.extract", runExtract);
  registry.add("vector.insert", runInsert);
  registry.add("vector.extract_strided_slice", runExtractStridedSlice);
  registry.add("vector.insert_strided_slice", runInsertStridedSlice);
  registry.add("vector.shuffle", runShuffle);
  registry.add("vector.step", runStep);
  registry.add("vector.outerproduct", runOuterProduct);
  registry.add("vector.fma", runFMA);
}
