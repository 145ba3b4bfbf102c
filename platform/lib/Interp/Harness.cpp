//===- Harness.cpp - Inputs, copies and comparison for norv-exec ----------===//
//
// Seeded argument generation (small exact values, so that reassociated
// float sums stay comparable), argument copies, and elementwise comparison
// of two runs' values.
//
//===----------------------------------------------------------------------===//

#include "ExecutorUtils.h"

#include <norv/IR/BuiltinAttributes.h>
#include <norv/Interp/Harness.h>

#include <algorithm>
#include <cmath>
#include <sstream>

using namespace norv;
using namespace norv::interp;
using namespace norv::interp::exec;

namespace {

/// splitmix64 over a local state.
struct Random {
  // This one word is the whole state, so a copied Random would replay the same sequence; the draw
  // functions take it by reference.
  uint64_t state;
  uint64_t next() {
    // The increment is odd, so the state passes through all 2^64 values before it repeats; the
    // shifts and multiplications below scramble it into the output.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

/// An edge value of the float or integer `type`, chosen by `pick`.
Scalar specialScalar(uint64_t pick, Type type) {
  // `pick` carries both choices: the remainder by 5 selects the value and bit 3 its sign. For pick
  // = 11, 11 % 5 = 1 selects infinity and (11 >> 3) & 1 = 1 makes it negative. NaN ignores the
  // sign.
  if (auto ft = dyn_cast<FloatType>(type)) {
    const wexo::fltSemantics &sem = ft.getFloatSemantics();
    bool negative = (pick >> 3) & 1;
    switch (pick % 5) {
    case 0:
      return fromAPFloat(wexo::APFloat::getQNaN(sem), type);
    case 1:
      return fromAPFloat(wexo::APFloat::getInf(sem, negative), type);
    case 2:
      return fromAPFloat(wexo::APFloat::getZero(sem, negative), type);
    case 3:
      return fromAPFloat(wexo::APFloat::getLargest(sem, negative), type);
    default:
      return fromAPFloat(wexo::APFloat::getSmallest(sem, negative), type);
    }
  }
  // Integers use no separate sign bit: for i8 the five cases give -128, 127, -1, 0 and 1.
  unsigned width = getScalarBitWidth(type);
  switch (pick % 5) {
  case 0:
    return fromAPInt(wexo::APInt::getSignedMinValue(width), type);
  case 1:
    return fromAPInt(wexo::APInt::getSignedMaxValue(width), type);
  case 2:
    return fromInt(-1, type);
  case 3:
    return fromInt(0, type);
  default:
    return fromInt(1, type);
  }
}

/// Draws random elements of one type: floats k / 4 for k in [-8, 8],
/// other integers in [-8, 8], i1 0 or 1, complex numbers a real then an
/// imaginary part; with `special`, about one float or integer in four is
/// an edge value instead. The 17 float values are converted to the type
/// once.
class RandomScalars {
public:
  RandomScalars(Type type, bool special) : type(type), special(special) {
    // A complex type needs the table for its element type, because the two parts are drawn
    // separately.
    Type part = type;
    if (auto ct = dyn_cast<ComplexType>(type))
      part = ct.getElementType();
    // Entry i holds (i - 8) / 4, from -2.0 to 2.0. For other types the table stays empty, which is
    // how drawPart tells the two cases apart.
    if (isa<FloatType>(part))
      for (int64_t k = -8; k <= 8; ++k)
        quarters.push_back(fromDouble(static_cast<double>(k) / 4.0, part));
  }

  Scalar draw(Random &rng) const {
    if (isa<ComplexType>(type)) {
      // Separate statements fix the order of the two draws, so a seed gives the same number each
      // time. The real draw's Scalar becomes the result, and the imaginary draw adds only its
      // bits.
      Scalar re = drawPart(rng, cast<ComplexType>(type).getElementType());
      re.imag = drawPart(rng, cast<ComplexType>(type).getElementType()).bits;
      return re;
    }
    return drawPart(rng, type);
  }

private:
  Scalar drawPart(Random &rng, Type part) const {
    // Index values are extents and positions: they stay small.
    if (special && (isa<FloatType>(part) || isa<IntegerType>(part))) {
      // The low two bits decide whether to use an edge value and the remaining bits say which one.
      // For pick = 44, 44 % 4 = 0, and 44 >> 2 = 11 selects negative infinity for a float.
      // Otherwise the ordinary value below takes a second draw.
      uint64_t pick = rng.next();
      if (pick % 4 == 0)
        return specialScalar(pick >> 2, part);
    }
    if (!quarters.empty())
      return quarters[rng.next() % 17];
    // The range -8 to 8 does not fit one bit, so i1 takes the low bit of the draw.
    if (part.isInteger(1))
      return fromInt(static_cast<int64_t>(rng.next() & 1), part);
    // The remainder is unsigned, 0 to 16; casting it before the subtraction keeps 0 - 8 from
    // wrapping around.
    return fromInt(static_cast<int64_t>(rng.next() % 17) - 8, part);
  }

  Type type;
  bool special;
  SmallVector<Scalar, 17> quarters;
};

} // namespace

FailureOr<std::vector<RuntimeValue>>
interp::makeInputs(ArrayRef<Type> argTypes, const InputOptions &options,
                   std::string &error) {
  // One generator serves all arguments in order, so changing one argument's type or shape can
  // change the values of those after it.
  Random rng{options.seed * 0xD1B54A32D192ED03ull + 7};
  // Counts the dynamic extents handed out across all arguments, not per argument. With dynamicDims
  // {4, 5}, three dynamic dimensions get 4, 5 and 5, since the last entry repeats; with an empty
  // list each gets 3.
  size_t nextDyn = 0;
  auto dynExtent = [&]() -> int64_t {
    if (options.dynamicDims.empty())
      return 3;
    int64_t v =
        options.dynamicDims[std::min(nextDyn, options.dynamicDims.size() - 1)];
    ++nextDyn;
    return v;
  };
  std::vector<RuntimeValue> out;
  for (Type type : argTypes) {
    if (type.isIntOrIndexOrFloat() || isa<ComplexType>(type)) {
      out.push_back(RuntimeValue::getScalar(
          type, RandomScalars(type, options.specialValues).draw(rng)));
      continue;
    }
    // The type is printed before the checks because both error messages below quote it.
    std::string typeText;
    wexo::raw_string_ostream typeOs(typeText);
    type.print(typeOs);
    typeOs.flush();
    auto st = dyn_cast<ShapedType>(type);
    // An unranked type has no extents to choose, so it is refused along with unshaped types.
    if (!st || !st.hasRank()) {
      error = "cannot make an argument of type " + typeText;
      return failure();
    }
    SmallVector<int64_t> shape;
    for (int64_t d : st.getShape())
      shape.push_back(ShapedType::isDynamic(d) ? dynExtent() : d);
    // For a vector, the shape just built is replaced by one that takes options.vscale into
    // account.
    if (auto vt = dyn_cast<VectorType>(type))
      shape = runtimeVectorShape(vt, options.vscale);
    // This must come before any allocation, so that an oversized shape ends in an error message
    // and not in a huge buffer.
    if (auto problem = checkShapeSize(type, shape, options.maxElements)) {
      error = "argument of type " + typeText + ": " + *problem;
      return failure();
    }
    Type et = st.getElementType();
    if (isa<BaseMemRefType>(type)) {
      RuntimeValue m = allocateMemRef(type, shape);
      // Fill the whole buffer (bytes between strided elements included) so
      // that every run starts from the same bytes.
      int64_t elemBytes = getElementByteSize(et);
      auto &bytes = m.getBuffer()->bytes;
      RandomScalars source(et, options.specialValues);
      // The loop steps over raw bytes, not over indices. With 10 bytes and 4-byte elements it
      // stores at 0 and 4 and stops at 8, leaving the last two bytes as allocated.
      for (size_t b = 0; b + elemBytes <= bytes.size(); b += elemBytes)
        m.storeAt(static_cast<int64_t>(b), source.draw(rng));
      out.push_back(m);
      continue;
    }
    // A rank-0 shape counts one element, and a zero extent gives none, so nothing is drawn.
    int64_t n = ShapedType::getNumElements(shape);
    ElementArray elems(et, n);
    RandomScalars source(et, options.specialValues);
    for (int64_t i = 0; i < n; ++i)
      elems.set(i, source.draw(rng));
    out.push_back(RuntimeValue::getShaped(type, shape, std::move(elems)));
  }
  return out;
}

FailureOr<RuntimeValue> interp::makeInputFromAttr(Attribute attr, Type type,
                                                  std::string &error,
                                                  int64_t maxElements) {
  if (isa<IntegerAttr, FloatAttr>(attr)) {
    if (!type.isIntOrIndexOrFloat()) {
      error = "a scalar input given for a non-scalar argument";
      return failure();
    }
    return RuntimeValue::getScalar(type, scalarFromAttr(attr, type));
  }
  auto dense = dyn_cast<DenseElementsAttr>(attr);
  if (!dense) {
    error = "inputs must be dense elements, integer or float attributes";
    return failure();
  }
  // The attribute's shape is static and supplies the concrete extents wherever the argument's type
  // has dynamic ones.
  ShapedType attrType = dense.getType();
  auto st = dyn_cast<ShapedType>(type);
  if (!st || st.getElementType() != attrType.getElementType() ||
      st.getRank() != attrType.getRank()) {
    error = "an input does not match its argument's element type or rank";
    return failure();
  }
  // A dynamic dimension accepts whatever extent the attribute has: ?x4 takes a 3x4 input but
  // refuses 3x5.
  for (int64_t i = 0; i < st.getRank(); ++i)
    if (!st.isDynamicDim(i) && st.getDimSize(i) != attrType.getDimSize(i)) {
      error = "an input's shape does not match its argument";
      return failure();
    }
  // Checked before the attribute is expanded, because a splat stores a single element however
  // large its shape is.
  if (auto problem = checkShapeSize(type, attrType.getShape(), maxElements)) {
    error = *problem;
    return failure();
  }
  RuntimeValue t = valueFromAttr(dense, attrType);
  if (!t) {
    error = "an input has an unsupported element type";
    return failure();
  }
  // The value was built with the attribute's static type, while the argument's type may have
  // dynamic extents, so it is retyped.
  if (!isa<BaseMemRefType>(type))
    return t.withType(type);
  RuntimeValue m = allocateMemRef(type, attrType.getShape());
  // `idx` and `k` advance together: `k` counts the dense elements in row-major order while `idx`
  // is mapped to a byte address through the buffer's own layout. The loop stores before it tests
  // for a next index, hence the guard for empty shapes.
  SmallVector<int64_t> idx(m.getRank(), 0);
  int64_t k = 0;
  if (m.getNumElements() > 0)
    do
      m.storeAt(m.getByteAddress(idx), t.getElement(k++));
    while (nextIndex(idx, m.getShape()));
  return m;
}

// Gives memrefs new buffers, so a run that writes to its arguments in place leaves the originals
// unchanged. Two views of buffer A and one of buffer B yield two new buffers, not three.
std::vector<RuntimeValue> interp::deepCopy(ArrayRef<RuntimeValue> values) {
  std::vector<RuntimeValue> out;
  // Views of one buffer stay views of one (new) buffer.
  std::vector<std::pair<Buffer *, std::shared_ptr<Buffer>>> copies;
  for (const RuntimeValue &v : values) {
    if (!v.isMemRef()) {
      out.push_back(v);
      continue;
    }
    // Sharing is detected by the address of the original buffer, which stays valid during the loop
    // because `values` keeps the buffers alive.
    std::shared_ptr<Buffer> copy;
    for (auto &[orig, c] : copies)
      if (orig == v.getBuffer().get())
        copy = c;
    if (!copy) {
      copy = std::make_shared<Buffer>(*v.getBuffer());
      copies.emplace_back(v.getBuffer().get(), copy);
    }
    // The base, offset and strides carry over unchanged because the copy holds the same bytes at
    // the same positions.
    out.push_back(RuntimeValue::getMemRef(v.getType(), copy, v.getByteBase(),
                                          v.getOffset(), v.getShape(),
                                          v.getStrides()));
  }
  return out;
}

static bool floatsClose(const wexo::APFloat &a, const wexo::APFloat &b,
                        const Tolerance &tol) {
  // Two NaNs agree whatever their payloads, and a NaN never agrees with a number.
  if (a.isNaN() || b.isNaN())
    return a.isNaN() && b.isNaN();
  // Infinities need their own test: subtracting equal ones gives NaN, which would fail the
  // tolerance check below. The bitwise comparison also tells the signs apart.
  if (a.isInfinity() || b.isInfinity())
    return a.bitwiseIsEqual(b);
  double x = a.convertToDouble(), y = b.convertToDouble();
  // The allowance scales with `b` alone, so the order of the arguments matters. With atol 0.5,
  // rtol 0.01 and b = 100 it is 1.5. With both tolerances zero the values must be equal, where +0
  // and -0 still agree.
  return std::fabs(x - y) <= tol.atol + tol.rtol * std::fabs(y);
}

static bool scalarsAgree(const Scalar &a, const Scalar &b, Type type,
                         const Tolerance &tol) {
  // Poison is settled before the bits are looked at: two poison elements agree whatever bits they
  // hold.
  if (a.poison || b.poison)
    return a.poison == b.poison;
  if (isa<ComplexType>(type))
    return floatsClose(toAPFloat(a.bits, type), toAPFloat(b.bits, type), tol) &&
           floatsClose(toAPFloat(a.imag, type), toAPFloat(b.imag, type), tol);
  if (isa<FloatType>(type))
    return floatsClose(toAPFloat(a, type), toAPFloat(b, type), tol);
  // Integers and index values must match exactly; the tolerance does not apply to them.
  return a.bits == b.bits;
}

namespace {
/// How far apart the differing elements of two shaped values are, so that
/// a tolerance question can be told from a real fault.
struct DifferenceStats {
  // Counts each pair added, including those that contribute nothing to the maxima below.
  size_t count = 0;
  /// Over the pairs where both values are numbers (not poison, not NaN).
  std::optional<double> maxAbs;
  // Set together with maxAbs, which is why describe tests only that one before reading both.
  std::optional<double> maxRel;

  void add(const Scalar &x, const Scalar &y, Type type) {
    ++count;
    // A complex pair is counted but not measured, since its two parts have no single difference
    // here.
    if (x.poison || y.poison || isa<ComplexType>(type))
      return;
    double u, v;
    if (isa<FloatType>(type)) {
      u = toAPFloat(x, type).convertToDouble();
      v = toAPFloat(y, type).convertToDouble();
    } else {
      // Large 64-bit integers may be rounded here. That affects only the reported size of the
      // difference, as scalarsAgree has already compared the exact bits.
      u = static_cast<double>(toInt(x, type));
      v = static_cast<double>(toInt(y, type));
    }
    if (std::isnan(u) || std::isnan(v))
      return;
    // For u = 3 and v = 2 the absolute difference is 1 and the relative one 0.5; a nonzero u
    // against v = 0 counts as infinitely far in relative terms.
    double abs = std::fabs(u - v);
    // Relative to the element of the second value (the reference run).
    double rel = v == 0 ? (abs == 0 ? 0 : INFINITY) : abs / std::fabs(v);
    if (std::isnan(abs))
      return;
    maxAbs = std::max(maxAbs.value_or(0), abs);
    // A finite u against an infinite v makes the ratio infinity over infinity, a NaN, which is
    // counted as 0.
    maxRel = std::max(maxRel.value_or(0), std::isnan(rel) ? 0 : rel);
  }

  // `total` includes the elements that agree. The two maxima are tracked independently, so they
  // may come from different elements.
  std::string describe(size_t total) const {
    std::ostringstream os;
    os << count << " of " << total << " elements differ";
    if (maxAbs)
      os << ", largest absolute difference " << *maxAbs
         << ", largest relative difference " << *maxRel;
    return os.str();
  }
};
} // namespace

std::optional<std::string> interp::compareValues(const RuntimeValue &a,
                                                 const RuntimeValue &b,
                                                 const Tolerance &tol) {
  // An empty optional means the values agree. Kind, element type and shape are compared first, so
  // the later steps may assume that both sides have the same structure.
  if (a.getKind() != b.getKind())
    return std::string("values of different kinds");
  Type et = a.getElementType();
  if (et != b.getElementType())
    return std::string("different element types");
  if (a.isScalar()) {
    if (!scalarsAgree(a.getScalar(), b.getScalar(), et, tol))
      return printScalar(a.getScalar(), et) + " vs " +
             printScalar(b.getScalar(), et);
    return std::nullopt;
  }
  if (a.getShape() != b.getShape())
    return std::string("different shapes");
  // Equal shapes give both lists the same length and order, which lets the loop below index `eb`
  // by the size of `ea`.
  std::vector<Scalar> ea = a.isMemRef() ? readAll(a) : a.getElements();
  std::vector<Scalar> eb = b.isMemRef() ? readAll(b) : b.getElements();
  std::optional<size_t> first;
  DifferenceStats stats;
  // The loop goes on after the first difference so that the statistics cover the whole value.
  for (size_t i = 0; i < ea.size(); ++i) {
    if (scalarsAgree(ea[i], eb[i], et, tol))
      continue;
    if (!first)
      first = i;
    stats.add(ea[i], eb[i], et);
  }
  if (!first)
    return std::nullopt;
  // The flat position is turned back into indices: element 6 of a 3x4 value is at row 1, column 2.
  return "element " +
         formatIndices(
             delinearize(static_cast<int64_t>(*first), a.getShape())) +
         ": " + printScalar(ea[*first], et) + " vs " +
         printScalar(eb[*first], et) + "; " + stats.describe(ea.size());
}

// Callers must test whether the optional holds a value: for a poison scalar it does, although
// there is no index to name.
std::optional<std::string> interp::findFirstPoison(const RuntimeValue &value) {
  if (value.isScalar())
    return value.getScalar().poison ? std::optional<std::string>("")
                                    : std::nullopt;
  if (!value.isShaped() && !value.isMemRef())
    return std::nullopt;
  std::vector<Scalar> elems =
      value.isMemRef() ? readAll(value) : value.getElements();
  // Scans in row-major order, so the element reported is the first in that order.
  for (size_t i = 0; i < elems.size(); ++i)
    if (elems[i].poison)
      return "element " + formatIndices(delinearize(static_cast<int64_t>(i),
                                                    value.getShape()));
  return std::nullopt;
}
