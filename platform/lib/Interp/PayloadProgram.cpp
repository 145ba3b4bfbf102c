//===- PayloadProgram.cpp - Structured-op bodies compiled to scalar code --===//
//
// Float arithmetic runs on the host's float/double: with IEEE round to
// nearest it gives the bits the software floats give for every result that
// is not a NaN. A NaN result (whose payload the host chooses its own way)
// is recomputed in software, so payloads come out as the executors make
// them. Min/max, negation, comparisons and integer ops have one exact
// answer and run natively throughout. The arithmetic of each opcode is
// written once, as a kernel on bit patterns, and serves both the point by
// point run (which adds poison) and the run over rows of lanes.
//
//===----------------------------------------------------------------------===//

#include "ExecutorUtils.h"
#include "PayloadProgram.h"

#include <norv/Dialect/Arith/ArithOps.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

using namespace norv;
using namespace norv::interp;
using namespace norv::interp::exec;
using wexo::APFloat;

using Opcode = PayloadProgram::Opcode;
using Instr = PayloadProgram::Instr;

namespace {

// Width 8 gives 0xff. Widths of 64 and up are split off because shifting a 64-bit value by 64 is
// undefined.
uint64_t widthMask(unsigned width) {
  return width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
}

// Moves the sign bit of the narrow value to bit 63 and shifts it back arithmetically: 0xff at
// width 8 becomes -1 and 0x7f stays 127. Bits above the width are shifted out, so they need not be
// clear.
int64_t signExtend(uint64_t bits, unsigned width) {
  if (width >= 64)
    return static_cast<int64_t>(bits);
  unsigned shift = 64 - width;
  return static_cast<int64_t>(bits << shift) >> shift;
}

// An f32 lives in the low half of a 64-bit register; the cast drops the upper half.
float asF32(uint64_t bits) {
  return std::bit_cast<float>(static_cast<uint32_t>(bits));
}
double asF64(uint64_t bits) { return std::bit_cast<double>(bits); }
// The 32-bit pattern is unsigned, so it widens with zeros and the upper half of an f32 register
// stays clear.
uint64_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }
uint64_t bitsOf(double d) { return std::bit_cast<uint64_t>(d); }

/// The host type of f32 (`Wide` clear) or f64 (`Wide` set) operands.
template <bool Wide> using HostFloat = std::conditional_t<Wide, double, float>;
template <bool Wide> HostFloat<Wide> asHost(uint64_t bits) {
  if constexpr (Wide)
    return asF64(bits);
  else
    return asF32(bits);
}

/// The float width of `type` (32 or 64), else 0.
unsigned nativeFloatWidth(Type type) {
  // Zero means unsupported, so callers can test the width as a condition. Other float formats such
  // as f16, and vectors, get 0 and make the compiler turn the body down.
  if (type.isF32())
    return 32;
  if (type.isF64())
    return 64;
  return 0;
}

/// The width of an integer/index `type` of at most 64 bits, else 0.
unsigned nativeIntWidth(Type type) {
  // An index counts as a 64-bit integer. i128 gives 0, and so does the zero-width i0, which keeps
  // every accepted width between 1 and 64 as the shifts above need.
  if (type.isIndex())
    return 64;
  if (auto it = dyn_cast<IntegerType>(type))
    return it.getWidth() <= 64 ? it.getWidth() : 0;
  return 0;
}

/// The software result of a float binary op, for NaN results.
uint64_t softBinary(Opcode opcode, uint64_t a, uint64_t b, Type type) {
  // Reached only from floatBinary, which is used for the four arithmetic opcodes, so the default
  // case is DivF.
  APFloat x = toAPFloat(a, type), y = toAPFloat(b, type);
  switch (opcode) {
  case Opcode::AddF:
    return fromAPFloat(x + y, type).bits;
  case Opcode::SubF:
    return fromAPFloat(x - y, type).bits;
  case Opcode::MulF:
    return fromAPFloat(x * y, type).bits;
  default:
    return fromAPFloat(x / y, type).bits;
  }
}

/// `fn` on the host's float (f32) or double (f64); a NaN result is
/// recomputed in software for its payload.
template <bool Wide, typename Fn>
inline uint64_t floatBinary(const Instr &I, uint64_t a, uint64_t b, Fn fn) {
  // Testing the result is enough: a NaN operand makes it NaN, and so does a case like infinity
  // minus infinity. All other results take the host bits directly.
  HostFloat<Wide> v = fn(asHost<Wide>(a), asHost<Wide>(b));
  if (std::isnan(v)) [[unlikely]]
    return softBinary(I.opcode, a, b, I.floatType);
  return bitsOf(v);
}

/// wexo::maximum/minimum/maxnum/minnum on the host type, bit for bit: NaN
/// operands are returned as they are, -0 orders below +0. Distinct ordered
/// operands, the common case, take one comparison.
template <Opcode Op, bool Wide>
inline uint64_t minMax(uint64_t sa, uint64_t sb) {
  // The two flags cover the four opcodes. For zeros, the maximum of -0 and +0 finds the sign of a
  // set and isMax true, and so picks sb, the +0; the minimum of the same pair picks sa, the -0.
  constexpr bool isMax = Op == Opcode::MaximumF || Op == Opcode::MaxNumF;
  constexpr bool nanWins = Op == Opcode::MaximumF || Op == Opcode::MinimumF;
  HostFloat<Wide> a = asHost<Wide>(sa), b = asHost<Wide>(sb);
  // Both comparisons are false when an operand is NaN, so such pairs fall through to the tests
  // below together with equal ones.
  if (a < b)
    return isMax ? sb : sa;
  if (b < a)
    return isMax ? sa : sb;
  // With a = NaN and b = 1, the maximum and minimum forms return the NaN, while the maxnum and
  // minnum forms return 1. If both are NaN, each form returns a.
  bool nanA = std::isnan(a), nanB = std::isnan(b);
  if (nanA || nanB) {
    if constexpr (nanWins)
      return nanA ? sa : sb;
    else
      return nanA ? (nanB ? sa : sb) : sa;
  }
  // Equal: only zeros of opposite signs are told apart.
  if (a == 0 && std::signbit(a) != std::signbit(b))
    return (std::signbit(a) == isMax) ? sb : sa;
  // Equal operands left at this point have the same bits, so either would do.
  return sa;
}

// f32 operands arrive widened to double. That is exact and keeps their order, so one function
// serves both widths.
bool compareFloats(arith::CmpFPredicate p, double a, double b) {
  FloatOrder order = std::isnan(a) || std::isnan(b) ? FloatOrder::Unordered
                     : a < b                        ? FloatOrder::Less
                     : a == b                       ? FloatOrder::Equal
                                                    : FloatOrder::Greater;
  return decideCmpFPredicate(p, order);
}

bool compareInts(arith::CmpIPredicate p, uint64_t a, uint64_t b,
                 unsigned width) {
  // Both orders are worked out and the predicate picks the one it needs. At width 8, 0xff against
  // 1 is less when signed (-1) and greater when unsigned (255). The unsigned comparison uses a and
  // b as they are, so callers must clear the bits above the width first.
  int64_t sa = signExtend(a, width), sb = signExtend(b, width);
  int signedOrder = sa < sb ? -1 : sa == sb ? 0 : 1;
  int unsignedOrder = a < b ? -1 : a == b ? 0 : 1;
  return decideCmpIPredicate(p, signedOrder, unsignedOrder);
}

/// The result bits of `I` (any opcode but Index) on operand bits `a`, `b`,
/// `c`, none of them poison. `Wide` is `I.wide`, fixed at compile time so
/// that a loop over many elements has no branch on it.
template <Opcode Op, bool Wide>
inline uint64_t kernel(const Instr &I, uint64_t a, uint64_t b, uint64_t c) {
  uint64_t mask = widthMask(I.width);
  if constexpr (Op == Opcode::AddF)
    return floatBinary<Wide>(I, a, b, [](auto x, auto y) { return x + y; });
  else if constexpr (Op == Opcode::SubF)
    return floatBinary<Wide>(I, a, b, [](auto x, auto y) { return x - y; });
  else if constexpr (Op == Opcode::MulF)
    return floatBinary<Wide>(I, a, b, [](auto x, auto y) { return x * y; });
  else if constexpr (Op == Opcode::DivF)
    return floatBinary<Wide>(I, a, b, [](auto x, auto y) { return x / y; });
  else if constexpr (Op == Opcode::MaximumF || Op == Opcode::MinimumF ||
                     Op == Opcode::MaxNumF || Op == Opcode::MinNumF)
    return minMax<Op, Wide>(a, b);
  else if constexpr (Op == Opcode::NegF)
    return Wide ? a ^ (uint64_t(1) << 63)
                : (a ^ (uint64_t(1) << 31)) & 0xffffffffu;
  else if constexpr (Op == Opcode::CmpF)
    return compareFloats(static_cast<arith::CmpFPredicate>(I.predicate),
                         asHost<Wide>(a), asHost<Wide>(b));
  else if constexpr (Op == Opcode::ExtF) {
    // ExtF and TruncF do not look at Wide: the opcode itself fixes both formats, and compileOp
    // leaves the flag alone for them.
    float x = asF32(a);
    if (std::isnan(x)) [[unlikely]]
      return fromAPFloat(toAPFloat(a, I.floatType), I.resultType).bits;
    return bitsOf(static_cast<double>(x));
  } else if constexpr (Op == Opcode::TruncF) {
    double x = asF64(a);
    // As in ExtF, a NaN goes through software so that its payload is carried over the same way the
    // executors do it.
    if (std::isnan(x)) [[unlikely]]
      return fromAPFloat(toAPFloat(a, I.floatType), I.resultType).bits;
    return bitsOf(static_cast<float>(x));
  } else if constexpr (Op == Opcode::SIToFP) {
    // For conversions from integers, I.width is the source width and Wide describes the float
    // result. The cast goes straight to that type, so the value is rounded once.
    int64_t v = signExtend(a & mask, I.width);
    return bitsOf(static_cast<HostFloat<Wide>>(v));
  } else if constexpr (Op == Opcode::UIToFP) {
    return bitsOf(static_cast<HostFloat<Wide>>(a & mask));
  } else if constexpr (Op == Opcode::CmpI) {
    return compareInts(static_cast<arith::CmpIPredicate>(I.predicate), a & mask,
                       b & mask, I.width);
  } else if constexpr (Op == Opcode::SExt || Op == Opcode::ZExt) {
    // Covers narrowing too, since the final mask cuts to the target width. Sign extending 0x80
    // from 8 to 16 bits gives 0xff80; taking 0x1ff from 32 to 8 bits gives 0xff.
    uint64_t x = a & mask;
    return (Op == Opcode::SExt ? static_cast<uint64_t>(signExtend(x, I.width))
                               : x) &
           widthMask(I.toWidth);
  } else if constexpr (Op == Opcode::Select) {
    // Used by the lane run only; the point by point run handles Select itself because it must look
    // at poison.
    return (a & 1) ? b : c;
  } else {
    // Arithmetic is done on unsigned 64-bit values, where overflow wraps instead of being
    // undefined, and is cut to the width at the end: for i8, 200 + 100 = 300 leaves 44. The signed
    // copies serve only the signed min and max.
    uint64_t x = a & mask, y = b & mask, v = 0;
    int64_t sx = signExtend(x, I.width), sy = signExtend(y, I.width);
    if constexpr (Op == Opcode::AddI)
      v = x + y;
    else if constexpr (Op == Opcode::SubI)
      v = x - y;
    else if constexpr (Op == Opcode::MulI)
      v = x * y;
    else if constexpr (Op == Opcode::AndI)
      v = x & y;
    else if constexpr (Op == Opcode::OrI)
      v = x | y;
    else if constexpr (Op == Opcode::XorI)
      v = x ^ y;
    else if constexpr (Op == Opcode::MaxSI)
      v = sx >= sy ? x : y;
    else if constexpr (Op == Opcode::MinSI)
      v = sx <= sy ? x : y;
    else if constexpr (Op == Opcode::MaxUI)
      v = x >= y ? x : y;
    else
      v = x <= y ? x : y;
    return v & mask;
  }
}

/// Calls `visit(op, wide)` with the opcode of `I` and its `wide` flag as
/// compile-time constants (std::integral_constant values).
template <typename Visit> inline void dispatch(const Instr &I, Visit &&visit) {
  // Turns the run-time flag into a type, so each opcode is instantiated once for each value of
  // wide.
  auto with = [&](auto op) {
    if (I.wide)
      visit(op, std::true_type());
    else
      visit(op, std::false_type());
  };
  using O = Opcode;
  switch (I.opcode) {
  case O::AddF:
    return with(std::integral_constant<O, O::AddF>());
  case O::SubF:
    return with(std::integral_constant<O, O::SubF>());
  case O::MulF:
    return with(std::integral_constant<O, O::MulF>());
  case O::DivF:
    return with(std::integral_constant<O, O::DivF>());
  case O::MaximumF:
    return with(std::integral_constant<O, O::MaximumF>());
  case O::MinimumF:
    return with(std::integral_constant<O, O::MinimumF>());
  case O::MaxNumF:
    return with(std::integral_constant<O, O::MaxNumF>());
  case O::MinNumF:
    return with(std::integral_constant<O, O::MinNumF>());
  case O::NegF:
    return with(std::integral_constant<O, O::NegF>());
  case O::CmpF:
    return with(std::integral_constant<O, O::CmpF>());
  case O::ExtF:
    return with(std::integral_constant<O, O::ExtF>());
  case O::TruncF:
    return with(std::integral_constant<O, O::TruncF>());
  case O::SIToFP:
    return with(std::integral_constant<O, O::SIToFP>());
  case O::UIToFP:
    return with(std::integral_constant<O, O::UIToFP>());
  case O::AddI:
    return with(std::integral_constant<O, O::AddI>());
  case O::SubI:
    return with(std::integral_constant<O, O::SubI>());
  case O::MulI:
    return with(std::integral_constant<O, O::MulI>());
  case O::AndI:
    return with(std::integral_constant<O, O::AndI>());
  case O::OrI:
    return with(std::integral_constant<O, O::OrI>());
  case O::XorI:
    return with(std::integral_constant<O, O::XorI>());
  case O::MaxSI:
    return with(std::integral_constant<O, O::MaxSI>());
  case O::MinSI:
    return with(std::integral_constant<O, O::MinSI>());
  case O::MaxUI:
    return with(std::integral_constant<O, O::MaxUI>());
  case O::MinUI:
    return with(std::integral_constant<O, O::MinUI>());
  case O::CmpI:
    return with(std::integral_constant<O, O::CmpI>());
  case O::SExt:
    return with(std::integral_constant<O, O::SExt>());
  case O::ZExt:
    return with(std::integral_constant<O, O::ZExt>());
  case O::Select:
    return with(std::integral_constant<O, O::Select>());
  case O::Index:
    // Index has no kernel, as it reads the loop position instead of registers. Nothing is visited,
    // so callers must deal with it before dispatching.
    return;
  }
}

struct FloatBinary {
  const char *name;
  Opcode opcode;
};
const FloatBinary kFloatBinaries[] = {
    {"arith.addf", Opcode::AddF},         {"arith.subf", Opcode::SubF},
    {"arith.mulf", Opcode::MulF},         {"arith.divf", Opcode::DivF},
    {"arith.maximumf", Opcode::MaximumF}, {"arith.minimumf", Opcode::MinimumF},
    {"arith.maxnumf", Opcode::MaxNumF},   {"arith.minnumf", Opcode::MinNumF},
};

struct IntBinary {
  const char *name;
  Opcode opcode;
};
// A binary op missing from these tables, such as an integer division or a shift, makes compileOp
// refuse the whole body.
const IntBinary kIntBinaries[] = {
    {"arith.addi", Opcode::AddI},   {"arith.subi", Opcode::SubI},
    {"arith.muli", Opcode::MulI},   {"arith.andi", Opcode::AndI},
    {"arith.ori", Opcode::OrI},     {"arith.xori", Opcode::XorI},
    {"arith.maxsi", Opcode::MaxSI}, {"arith.minsi", Opcode::MinSI},
    {"arith.maxui", Opcode::MaxUI}, {"arith.minui", Opcode::MinUI},
};

/// Builds the program op by op; any unsupported construct clears `ok`.
class Compiler {
public:
  Compiler(Interpreter &in, unsigned numLoops) : in(in), numLoops(numLoops) {}

  bool compile(Block &body);

  // These three are moved into the PayloadProgram once compile succeeds. Instructions are in body
  // order, so each one finds its operands already computed.
  SmallVector<Instr> code;
  // The starting value of each register. Constants and values from outside the body are filled in
  // here; block arguments and op results keep a default value until the program is given or
  // computes them.
  SmallVector<Scalar> registers;
  // The registers of the yield operands, in operand order.
  SmallVector<unsigned> yielded;

private:
  /// The register of `v`: a value of the body, or one defined outside it
  /// (read now; it must be a scalar of a supported type).
  std::optional<unsigned> slotOf(Value v);
  // Each value gets a register of its own and none is reused, so an instruction's destination
  // never overlaps its operands.
  unsigned newSlot(Value v) {
    unsigned slot = static_cast<unsigned>(registers.size());
    registers.emplace_back();
    slots[v] = slot;
    return slot;
  }
  bool compileOp(Operation &op);

  Interpreter &in;
  unsigned numLoops;
  DenseMap<Value, unsigned> slots;
};

std::optional<unsigned> Compiler::slotOf(Value v) {
  auto it = slots.find(v);
  if (it != slots.end())
    return it->second;
  // Not a value of the body, so it must already be bound in the interpreter. Its current scalar is
  // stored in the program, which therefore holds for that binding only; a program compiled earlier
  // does not see a later one.
  const RuntimeValue *outside = in.lookup(v);
  if (!outside || !outside->isScalar())
    return std::nullopt;
  Type type = outside->getType();
  if (!nativeFloatWidth(type) && !nativeIntWidth(type))
    return std::nullopt;
  unsigned slot = newSlot(v);
  registers[slot] = outside->getScalar();
  return slot;
}

bool Compiler::compileOp(Operation &op) {
  StringRef name = op.getName().getStringRef();
  // Every instruction writes exactly one register and has no nested code, so other ops cannot be
  // expressed.
  if (op.getNumRegions() != 0 || op.getNumResults() != 1)
    return false;
  Type resultType = op.getResult(0).getType();
  SmallVector<unsigned, 3> operands;
  // Operands are resolved before the op is looked at, which also brings in any outside values it
  // uses. A failure later on leaves these registers behind, but compile then gives up on the body
  // as a whole.
  for (Value v : op.getOperands()) {
    auto slot = slotOf(v);
    if (!slot)
      return false;
    operands.push_back(*slot);
  }
  Instr instr;
  instr.numOperands = static_cast<uint8_t>(operands.size());
  if (operands.size() > 0)
    instr.a = operands[0];
  if (operands.size() > 1)
    instr.b = operands[1];
  if (operands.size() > 2)
    instr.c = operands[2];
  // Gives the result its register and appends the instruction as filled in so far, so all fields
  // must be set before the call.
  auto emit = [&](Opcode opcode) {
    instr.opcode = opcode;
    instr.dst = newSlot(op.getResult(0));
    code.push_back(instr);
    return true;
  };
  auto sameTypes = [&](Type type) {
    for (Value v : op.getOperands())
      if (v.getType() != type)
        return false;
    return true;
  };

  if (name == "arith.constant") {
    Attribute value = op.getAttr("value");
    if (!value || !isa<IntegerAttr, FloatAttr>(value) ||
        (!nativeFloatWidth(resultType) && !nativeIntWidth(resultType)))
      return false;
    // A constant costs no instruction: its value is simply the starting content of its register,
    // which no instruction overwrites.
    unsigned slot = newSlot(op.getResult(0));
    registers[slot] = scalarFromAttr(value, resultType);
    return true;
  }
  if (name == "linalg.index") {
    auto dim = op.getAttrOfType<IntegerAttr>("dim");
    unsigned width = nativeIntWidth(resultType);
    // The dim is used to index the iteration point without a further check at run time, so it must
    // name one of the loops.
    if (!dim || dim.getInt() < 0 || dim.getInt() >= numLoops || !width)
      return false;
    instr.loop = static_cast<unsigned>(dim.getInt());
    instr.toWidth = width;
    return emit(Opcode::Index);
  }

  unsigned floatWidth = nativeFloatWidth(resultType);
  unsigned intWidth = nativeIntWidth(resultType);
  for (const FloatBinary &e : kFloatBinaries)
    if (name == e.name) {
      // The scalar type check on the result also rules out vectors, and sameTypes then holds the
      // operands to it. The type is kept in the instruction for the software path on NaN results.
      if (!floatWidth || operands.size() != 2 || !sameTypes(resultType))
        return false;
      instr.wide = floatWidth == 64;
      instr.floatType = resultType;
      return emit(e.opcode);
    }
  if (name == "arith.negf") {
    if (!floatWidth || operands.size() != 1 || !sameTypes(resultType))
      return false;
    instr.wide = floatWidth == 64;
    return emit(Opcode::NegF);
  }
  for (const IntBinary &e : kIntBinaries)
    if (name == e.name) {
      if (!intWidth || operands.size() != 2 || !sameTypes(resultType))
        return false;
      // Overflow flags make results poison on overflow: the executors know
      // the rules.
      if (auto flags = op.getAttrOfType<arith::IntegerOverflowFlagsAttr>(
              "overflowFlags"))
        if (static_cast<uint64_t>(flags.getValue()) != 0)
          return false;
      instr.width = instr.toWidth = intWidth;
      return emit(e.opcode);
    }
  if (name == "arith.cmpf") {
    if (operands.size() != 2 || !resultType.isInteger(1))
      return false;
    // The result is i1, so the operand type is what gives the width. Checking the result for i1
    // also keeps vector comparisons out.
    Type type = op.getOperand(0).getType();
    unsigned width = nativeFloatWidth(type);
    if (!width || !sameTypes(type))
      return false;
    instr.wide = width == 64;
    instr.predicate = static_cast<uint8_t>(arith::CmpFOp(&op).getPredicate());
    return emit(Opcode::CmpF);
  }
  if (name == "arith.cmpi") {
    if (operands.size() != 2 || !resultType.isInteger(1))
      return false;
    Type type = op.getOperand(0).getType();
    unsigned width = nativeIntWidth(type);
    if (!width || !sameTypes(type))
      return false;
    instr.width = width;
    instr.predicate = static_cast<uint8_t>(arith::CmpIOp(&op).getPredicate());
    return emit(Opcode::CmpI);
  }
  if (name == "arith.select") {
    // Both choices must have the result type, as the chosen register is copied without conversion.
    if (operands.size() != 3 || !op.getOperand(0).getType().isInteger(1) ||
        op.getOperand(1).getType() != resultType ||
        op.getOperand(2).getType() != resultType || (!floatWidth && !intWidth))
      return false;
    // The condition's poison is handled by the instruction itself.
    instr.numOperands = 0;
    return emit(Opcode::Select);
  }
  // Only conversions with a single operand remain, so any other op is refused here or at the end.
  if (operands.size() != 1)
    return false;
  Type from = op.getOperand(0).getType();
  unsigned fromInt = nativeIntWidth(from), fromFloat = nativeFloatWidth(from);
  if (name == "arith.extsi" || name == "arith.index_cast" ||
      name == "arith.extui" || name == "arith.trunci" ||
      name == "arith.index_castui") {
    if (!fromInt || !intWidth)
      return false;
    // Casts that widen and casts that narrow share two opcodes: both widths are stored and the
    // kernel masks to toWidth. For trunci the choice of extension has no effect, because the added
    // bits are cut off.
    instr.width = fromInt;
    instr.toWidth = intWidth;
    bool sext = name == "arith.extsi" || name == "arith.index_cast";
    return emit(sext ? Opcode::SExt : Opcode::ZExt);
  }
  if (name == "arith.extf" || name == "arith.truncf") {
    // Both types are needed only to convert a NaN in software. Just the pairs f32 to f64 and f64
    // to f32 are accepted.
    instr.floatType = from;
    instr.resultType = resultType;
    if (fromFloat == 32 && floatWidth == 64)
      return emit(Opcode::ExtF);
    if (fromFloat == 64 && floatWidth == 32)
      return emit(Opcode::TruncF);
    return false;
  }
  if (name == "arith.sitofp" || name == "arith.uitofp") {
    if (!fromInt || !floatWidth)
      return false;
    instr.width = fromInt;
    instr.wide = floatWidth == 64;
    return emit(name == "arith.sitofp" ? Opcode::SIToFP : Opcode::UIToFP);
  }
  return false;
}

bool Compiler::compile(Block &body) {
  // The yield is required as the last op because its operands are the results of the program.
  if (body.empty() || body.back().getName().getStringRef() != "linalg.yield")
    return false;
  // Arguments are numbered before anything else, so argument i is register i and a caller can
  // write the inputs without a lookup.
  for (BlockArgument arg : body.getArguments()) {
    Type type = arg.getType();
    if (!nativeFloatWidth(type) && !nativeIntWidth(type))
      return false;
    newSlot(arg);
  }
  for (Operation &op : body) {
    if (&op == &body.back())
      break;
    if (!compileOp(op))
      return false;
  }
  // A yielded value may be an op result, an argument or a value from outside the body; slotOf
  // handles them all, and the same register may appear twice.
  for (Value v : body.back().getOperands()) {
    auto slot = slotOf(v);
    if (!slot)
      return false;
    yielded.push_back(*slot);
  }
  return true;
}

} // namespace

// Gives no program if any part of the body is unsupported; there is no partly compiled result, so
// the caller needs another way to run such a body. Values from outside are captured at this
// moment.
std::optional<PayloadProgram>
PayloadProgram::compile(Interpreter &in, Block &body, unsigned numLoops) {
  Compiler compiler(in, numLoops);
  if (!compiler.compile(body))
    return std::nullopt;
  PayloadProgram program;
  program.code = std::move(compiler.code);
  program.initial = std::move(compiler.registers);
  program.yielded = std::move(compiler.yielded);
  return program;
}

// Runs the code once for one iteration point. The caller provides a register for each entry of
// initial, with the constants, outside values and arguments already in place, since no instruction
// loads them.
void PayloadProgram::run(Scalar *regs, ArrayRef<int64_t> point) const {
  for (const Instr &I : code) {
    Scalar &dst = regs[I.dst];
    const Scalar &a = regs[I.a];
    if (I.opcode == Opcode::Index) {
      Scalar r;
      r.bits = static_cast<uint64_t>(point[I.loop]) & widthMask(I.toWidth);
      dst = r;
      continue;
    }
    // The chosen scalar is copied whole, so its own poison comes along; a poisoned condition
    // poisons the result whatever the choices hold.
    if (I.opcode == Opcode::Select) {
      // Not poisoned by the operand it does not pick.
      dst = a.poison ? Scalar::poisoned()
                     : ((a.bits & 1) ? regs[I.b] : regs[I.c]);
      continue;
    }
    const Scalar &b = regs[I.b];
    // The operand count matters because a unary op leaves b unset, and poison in whatever register
    // that names must not spread to the result.
    if ((I.numOperands >= 1 && a.poison) || (I.numOperands >= 2 && b.poison)) {
      dst = Scalar::poisoned();
      continue;
    }
    Scalar r;
    dispatch(I, [&](auto op, auto wide) {
      r.bits = kernel<decltype(op)::value, decltype(wide)::value>(
          I, a.bits, b.bits, regs[I.c].bits);
    });
    dst = r;
  }
}

// Lays out one row of laneCount values for each register: with 8 lanes, register 2 takes entries
// 16 to 23. Each row starts filled with the register's initial bits, so constants and outside
// values are ready in every lane. Poison flags have no place in this layout.
std::vector<uint64_t> PayloadProgram::makeLanes(size_t laneCount) const {
  std::vector<uint64_t> lanes(initial.size() * laneCount);
  for (size_t r = 0; r < initial.size(); ++r)
    std::fill_n(lanes.begin() + static_cast<std::ptrdiff_t>(r * laneCount),
                laneCount, initial[r].bits);
  return lanes;
}

// Tells whether a constant or a captured value is poison. The lanes hold bits only, so this has to
// be false, and the inputs free of poison, for runLanes to agree with run.
bool PayloadProgram::hasPoisonedRegisters() const {
  return any_of(initial, [](const Scalar &s) { return s.poison; });
}

// Runs the code on the first n lanes, where n must not exceed laneCount. Rows are laneCount apart
// even when n is smaller, as for a short last stretch of a loop, so the layout from makeLanes
// still fits.
void PayloadProgram::runLanes(uint64_t *lanes, size_t laneCount, size_t n,
                              ArrayRef<int64_t> point, unsigned laneLoop,
                              int64_t firstLane) const {
  for (const Instr &I : code) {
    uint64_t *dst = lanes + I.dst * laneCount;
    const uint64_t *a = lanes + I.a * laneCount;
    const uint64_t *b = lanes + I.b * laneCount;
    const uint64_t *c = lanes + I.c * laneCount;
    if (I.opcode == Opcode::Index) {
      uint64_t mask = widthMask(I.toWidth);
      // Lanes are successive positions of loop laneLoop: with firstLane 16, lane 3 has index 19.
      // Every other loop has one position for the whole row, taken from point.
      for (size_t k = 0; k < n; ++k)
        dst[k] = static_cast<uint64_t>(I.loop == laneLoop
                                           ? firstLane + static_cast<int64_t>(k)
                                           : point[I.loop]) &
                 mask;
      continue;
    }
    // The opcode is decided once for each instruction and the loop runs inside the visit, so the
    // elements go through a fixed kernel. Finishing a full row before the next instruction works
    // because no instruction reads a neighbouring lane.
    dispatch(I, [&](auto op, auto wide) {
      for (size_t k = 0; k < n; ++k)
        dst[k] = kernel<decltype(op)::value, decltype(wide)::value>(I, a[k],
                                                                    b[k], c[k]);
    });
  }
}
