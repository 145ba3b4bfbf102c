//===- PayloadProgram.h - Structured-op bodies compiled to scalar code ----===//
//
// Private to the interpreter library. The body of a structured op whose ops
// are all simple scalar ops (integer and f32/f64 arithmetic, comparisons,
// select, casts, constants, linalg.index) is compiled once per op execution
// into a straight-line program over a register file of scalars, one slot
// per value. Running it per iteration point needs no value map and no
// executor calls; it computes exactly what the executors compute, poison
// included. Points without poison can also run many at a time, each
// instruction over a row of lanes. A body with any other op does not compile
// and runs through the executors.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Interp/Interpreter.h>

#include <optional>
#include <vector>

namespace norv {
namespace interp {
namespace exec {

class PayloadProgram {
public:
  /// Compiles `body` (a single block ending in linalg.yield) of a structured
  /// op with `numLoops` loops; values defined outside the body are read
  /// from `in` now. None when some op, type or outside value is not
  /// supported.
  static std::optional<PayloadProgram> compile(Interpreter &in, Block &body,
                                               unsigned numLoops);

  /// Registers to run on: block argument i is register i, and the
  /// constants and outside values are already in place.
  SmallVector<Scalar> makeRegisters() const { return initial; }
  /// The register holding each yielded value.
  ArrayRef<unsigned> getYielded() const { return yielded; }
  /// Runs the program on `regs` at the iteration point `point`.
  void run(Scalar *regs, ArrayRef<int64_t> point) const;

  /// Lanes to run many points at once on: register r holds `laneCount`
  /// element bits from `lanes[r * laneCount]`, the constants and outside
  /// values already broadcast.
  std::vector<uint64_t> makeLanes(size_t laneCount) const;
  /// True when a constant or outside value is poison (the lanes carry no
  /// poison, so such a program runs point by point).
  bool hasPoisonedRegisters() const;
  /// Runs the program on the first `n` lanes of `lanes` (see makeLanes),
  /// none of them poison. Lane k is the point `point` with loop `laneLoop`
  /// at `firstLane + k`.
  void runLanes(uint64_t *lanes, size_t laneCount, size_t n,
                ArrayRef<int64_t> point, unsigned laneLoop,
                int64_t firstLane) const;

  enum class Opcode : uint8_t {
    // Floats (f32 when `wide` is clear, f64 when set).
    AddF,
    SubF,
    MulF,
    DivF,
    MaximumF,
    MinimumF,
    MaxNumF,
    MinNumF,
    NegF,
    CmpF,
    ExtF,   // f32 -> f64
    TruncF, // f64 -> f32
    SIToFP,
    UIToFP,
    // Integers of `width` bits.
    AddI,
    SubI,
    MulI,
    AndI,
    OrI,
    XorI,
    MaxSI,
    MinSI,
    MaxUI,
    MinUI,
    CmpI,
    SExt,   // sign-extend or truncate from `width` to `toWidth`
    ZExt,   // zero-extend or truncate from `width` to `toWidth`
    Select, // not poisoned by its unpicked operand
    Index,  // linalg.index of loop `a`
  };

  struct Instr {
    Opcode opcode;
    /// The comparison predicate of CmpF/CmpI.
    uint8_t predicate = 0;
    /// f64 (rather than f32) operands, or the f64 result of an int->float.
    bool wide = false;
    /// Number of register operands (their poison poisons the result).
    uint8_t numOperands = 0;
    /// Integer width of the operands, and of the result for casts.
    unsigned width = 64, toWidth = 64;
    unsigned dst = 0, a = 0, b = 0, c = 0;
    /// The loop read by Index.
    unsigned loop = 0;
    /// The float type of the operands and the result type of float casts,
    /// for results computed in software.
    Type floatType, resultType;
  };

private:
  SmallVector<Instr> code;
  SmallVector<Scalar> initial;
  SmallVector<unsigned> yielded;
};

} // namespace exec
} // namespace interp
} // namespace norv
