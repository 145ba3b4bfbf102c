//===- MathExecutors.cpp - Executors of the math dialect ------------------===//
//
// The rounding functions (ceil, floor, round, absf) are exact on the
// value's own format. The transcendental functions are evaluated with the
// host library in the value's width (float for f32 and narrower, double for
// f64) and rounded to the result type.
//
//===----------------------------------------------------------------------===//

#include "ExecutorUtils.h"

#include <cmath>

using namespace norv;
using namespace norv::interp;
using namespace norv::interp::exec;
using wexo::APFloat;

namespace {

// One math op with its host implementations, one for each width. Plain function pointers suffice
// because the lambdas in the table capture nothing.
struct HostUnary {
  const char *name;
  double (*f64)(double);
  float (*f32)(float);
};

// The argument type picks the std overload: x is a float in the second lambda, so for sqrt the
// call is std::sqrt(float), and the result is not computed in double and then rounded a second
// time.
#define NORV_HOST(NAME, FN)                                                    \
  {                                                                            \
    NAME, [](double x) { return std::FN(x); },                                 \
        [](float x) { return std::FN(x); }                                     \
  }

// The table lives as long as the program, which the executors rely on: they keep pointers to its
// entries. rsqrt has no std function, so it is written out and rounds twice, once in the square
// root and once in the division; an input of 4 gives 1 / 2 = 0.5.
const HostUnary kHostUnary[] = {
    NORV_HOST("math.sqrt", sqrt),
    NORV_HOST("math.exp", exp),
    NORV_HOST("math.log", log),
    NORV_HOST("math.log10", log10),
    NORV_HOST("math.log1p", log1p),
    NORV_HOST("math.log2", log2),
    NORV_HOST("math.tanh", tanh),
    NORV_HOST("math.erf", erf),
    NORV_HOST("math.sin", sin),
    NORV_HOST("math.cos", cos),
    NORV_HOST("math.tan", tan),
    NORV_HOST("math.acos", acos),
    NORV_HOST("math.acosh", acosh),
    NORV_HOST("math.asin", asin),
    NORV_HOST("math.asinh", asinh),
    NORV_HOST("math.atan", atan),
    NORV_HOST("math.atanh", atanh),
    {"math.rsqrt", [](double x) { return 1.0 / std::sqrt(x); },
     [](float x) { return 1.0f / std::sqrt(x); }},
};
#undef NORV_HOST

// The operand type picks the host function and the result type matters only for the last
// conversion. An f16 operand is widened to single, passed to h.f32, and the float result is then
// brought to the result type.
Scalar hostApply(const HostUnary &h, const Scalar &s, Type from, Type to) {
  APFloat x = toAPFloat(s, from);
  if (cast<FloatType>(from).getWidth() == 64)
    return fromAPFloat(APFloat(h.f64(x.convertToDouble())), to);
  bool loses = false;
  APFloat xf = x;
  // Widening f16 to single is exact and an f32 value is already in that format, so loses is not
  // read afterwards.
  xf.convert(APFloat::IEEEsingle(), APFloat::rmNearestTiesToEven, &loses);
  return fromAPFloat(APFloat(h.f32(xf.convertToFloat())), to);
}

// The ops built on this differ only in rm: for ceil, floor and round, 2.5 gives 3, 2 and 3, while
// -2.5 gives -2, -3 and -3, since a tie in round goes away from zero.
Scalar roundWith(const Scalar &s, Type from, Type to, wexo::RoundingMode rm) {
  APFloat x = toAPFloat(s, from);
  x.roundToIntegral(rm);
  return fromAPFloat(x, to);
}

} // namespace

void interp::registerMathExecutors(ExecutorRegistry &registry) {
  for (const HostUnary &h : kHostUnary) {
    // This points into the static table, not at a local, so it is still valid when the executor
    // runs after this function has returned.
    const HostUnary *entry = &h;
    registry.add(h.name, [entry](Interpreter &in, Operation *op) {
      return runElementwise(
          in, op,
          [entry](ArrayRef<Scalar> v, ArrayRef<Type> t, Type rt,
                  std::string &) { return hostApply(*entry, v[0], t[0], rt); });
    });
  }
  struct RoundEntry {
    const char *name;
    wexo::RoundingMode rm;
  };
  for (RoundEntry e :
       {RoundEntry{"math.ceil", APFloat::rmTowardPositive},
        RoundEntry{"math.floor", APFloat::rmTowardNegative},
        RoundEntry{"math.round", APFloat::rmNearestTiesToAway}}) {
    // Copied into the closures by value because e ends with its loop iteration, long before the
    // executor is called.
    wexo::RoundingMode rm = e.rm;
    registry.add(e.name, [rm](Interpreter &in, Operation *op) {
      return runElementwise(
          in, op,
          [rm](ArrayRef<Scalar> v, ArrayRef<Type> t, Type rt, std::string &) {
            return roundWith(v[0], t[0], rt, rm);
          });
    });
  }
  registry.add("math.absf", [](Interpreter &in, Operation *op) {
    return runElementwise(
        in, op,
        [](ArrayRef<Scalar> v, ArrayRef<Type> t, Type rt, std::string &) {
          return fromAPFloat(wexo::abs(toAPFloat(v[0], t[0])), rt);
        });
  });
  registry.add("math.powf", [](Interpreter &in, Operation *op) {
    return runElementwise(
        in, op,
        [](ArrayRef<Scalar> v, ArrayRef<Type> t, Type rt, std::string &) {
          // A double holds every f16 and f32 value exactly, so the trip through double and back to
          // float changes no such operand. The result width then picks the pow overload.
          double a = toAPFloat(v[0], t[0]).convertToDouble();
          double b = toAPFloat(v[1], t[1]).convertToDouble();
          if (cast<FloatType>(rt).getWidth() == 64)
            return fromDouble(std::pow(a, b), rt);
          return fromAPFloat(
              APFloat(std::pow(static_cast<float>(a), static_cast<float>(b))),
              rt);
        });
  });
}
