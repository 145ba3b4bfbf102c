//===- ArithExecutors.cpp - Executors of the arith dialect ----------------===//
//
// Integer ops with exact wrap-around (and poison for nsw/nuw overflow and
// oversized shifts), float ops with the rounding of their type, comparisons,
// select, casts and constants. Division by zero and signed division overflow
// are errors: the program has undefined behaviour there.
//
//===----------------------------------------------------------------------===//

#include "ExecutorUtils.h"

#include <norv/Dialect/Arith/ArithOps.h>

using namespace norv;
using namespace norv::interp;
using namespace norv::interp::exec;
using wexo::APFloat;
using wexo::APInt;

namespace {

using IntBinFn = APInt (*)(const APInt &, const APInt &, bool &poison,
                           std::string &error);
using FloatBinFn = APFloat (*)(const APFloat &, const APFloat &);

// Pairs an op name with the function that computes one element of it. Such a function has two ways
// to refuse: it sets `poison`, which the registered executor turns into a poison scalar, or it
// fills `error`, which makes runElementwise fail the whole op. In both cases the integer it
// returns never reaches the result.
struct IntBinEntry {
  const char *name;
  IntBinFn fn;
};
// Float functions have no poison or error parameter, so an entry must produce a value for each
// pair of inputs.
struct FloatBinEntry {
  const char *name;
  FloatBinFn fn;
};

// Returns false and fills `error` when the division is undefined. The callers must test the result
// before they divide, and then return `a` as a filler value, because runElementwise drops the
// element once `error` is not empty.
bool divCheck(const APInt &a, const APInt &b, bool isSigned,
              std::string &error) {
  if (b.isZero()) {
    error = "divides by zero";
    return false;
  }
  // The smallest signed value has no positive counterpart: in i8, -128 / -1 would be 128, but the
  // range ends at 127. Width 1 is exempt, so there -1 / -1 goes on to the division.
  if (isSigned && a.isMinSignedValue() && b.isAllOnes() &&
      a.getBitWidth() > 1) {
    error = "overflows in signed division";
    return false;
  }
  return true;
}

// Rounds the quotient toward negative infinity. sdivrem truncates toward zero and gives the
// remainder the sign of the dividend, so a nonzero remainder whose sign differs from the divisor's
// means that the exact quotient is negative and was rounded up. For -7 / 2 it gives q = -3 and r =
// -1, and the correction makes -4. The caller must have passed divCheck first.
APInt floorDivS(const APInt &a, const APInt &b) {
  APInt q(a.getBitWidth(), 0), r(a.getBitWidth(), 0);
  APInt::sdivrem(a, b, q, r);
  if (!r.isZero() && (r.isNegative() != b.isNegative()))
    q -= 1;
  return q;
}

// Mirror image of floorDivS: a nonzero remainder with the sign of the divisor means that the exact
// quotient is positive and was cut down. 7 / 2 gives q = 3, r = 1 and becomes 4, while -7 / 2
// gives q = -3, r = -1 and stays at -3, which is already the ceiling.
APInt ceilDivS(const APInt &a, const APInt &b) {
  APInt q(a.getBitWidth(), 0), r(a.getBitWidth(), 0);
  APInt::sdivrem(a, b, q, r);
  if (!r.isZero() && (r.isNegative() == b.isNegative()))
    q += 1;
  return q;
}

// Drives the registration loop in registerArithExecutors: adding a row is enough to register
// another two-operand integer op. The nsw/nuw flags are not seen by these functions, which wrap;
// the registered executor tests them afterwards with overflows(), which matches on the same name
// strings. Renaming a row there without the other would silently drop its overflow check.
const IntBinEntry kIntBinOps[] =
    {
        {"arith.addi", [](const APInt &a, const APInt &b, bool &,
                          std::string &) { return a + b; }},
        {"arith.subi", [](const APInt &a, const APInt &b, bool &,
                          std::string &) { return a - b; }},
        {"arith.muli", [](const APInt &a, const APInt &b, bool &,
                          std::string &) { return a * b; }},
        {"arith.divsi",
         [](const APInt &a, const APInt &b, bool &, std::string &e) {
           // divCheck runs first in the condition, so sdiv is not reached with a zero divisor or
           // with the overflowing pair.
           return divCheck(a, b, true, e) ? a.sdiv(b) : a;
         }},
        {"arith.divui",
         [](const APInt &a, const APInt &b, bool &, std::string &e) {
           return divCheck(a, b, false, e) ? a.udiv(b) : a;
         }},
        {"arith.remsi",
         [](const APInt &a, const APInt &b, bool &, std::string &e) {
           // The remainder shares the signed check of the division, so the smallest value % -1 is
           // reported as an error too, although its mathematical remainder is 0.
           return divCheck(a, b, true, e) ? a.srem(b) : a;
         }},
        {"arith.remui",
         [](const APInt &a, const APInt &b, bool &, std::string &e) {
           // The unsigned form needs the zero test alone; passing false for `isSigned` turns the
           // overflow test off.
           return divCheck(a, b, false, e) ? a.urem(b) : a;
         }},
        {"arith.ceildivsi",
         [](const APInt &a, const APInt &b, bool &, std::string &e) {
           return divCheck(a, b, true, e) ? ceilDivS(a, b) : a;
         }},
        {"arith.ceildivui",
         [](const APInt &a, const APInt &b, bool &, std::string &e) {
           if (!divCheck(a, b, false, e))
             return a;
           // Rounds up after dividing instead of computing (a + b - 1) / b, whose sum could wrap
           // at the width of the type. In i8, 255 / 2 gives q = 127 with remainder 1, hence 128,
           // whereas 255 + 1 would have wrapped to 0.
           APInt q = a.udiv(b);
           return a.urem(b).isZero() ? q : q + 1;
         }},
        {"arith.floordivsi",
         [](const APInt &a, const APInt &b, bool &, std::string &e) {
           return divCheck(a, b, true, e) ? floorDivS(a, b) : a;
         }},
        {"arith.andi", [](const APInt &a, const APInt &b, bool &,
                          std::string &) { return a & b; }},
        {"arith.ori", [](const APInt &a, const APInt &b, bool &,
                         std::string &) { return a | b; }},
        {"arith.xori", [](const APInt &a, const APInt &b, bool &,
                          std::string &) { return a ^ b; }},
        {"arith.maxsi", [](const APInt &a, const APInt &b, bool &,
                           std::string &) { return a.sge(b) ? a : b; }},
        {"arith.maxui", [](const APInt &a, const APInt &b, bool &,
                           std::string &) { return a.uge(b) ? a : b; }},
        {"arith.minsi", [](const APInt &a, const APInt &b, bool &,
                           std::string &) { return a.sle(b) ? a : b; }},
        {"arith.minui", [](const APInt &a, const APInt &b, bool &,
                           std::string &) { return a.ule(b) ? a : b; }},
        {"arith.shli",
         [](const APInt &a, const APInt &b, bool &p, std::string &) {
           // The amount is compared as unsigned, so one with its top bit set counts as huge rather
           // than negative. An amount equal to the width is already too large: in i8, 7 is the
           // last valid one and 8 gives poison.
           if (b.uge(a.getBitWidth()))
             p = true;
           // The amount is narrowed to `unsigned` only after the range test, so no high bits can
           // be lost here. With poison set, `a` is just a filler value.
           return p ? a : a.shl(static_cast<unsigned>(b.getZExtValue()));
         }},
        {"arith.shrsi",
         [](const APInt &a, const APInt &b, bool &p, std::string &) {
           if (b.uge(a.getBitWidth()))
             p = true;
           // Arithmetic shift: the vacated high bits copy the sign bit, so in i8 -8 shifted by 1
           // gives -4.
           return p ? a : a.ashr(static_cast<unsigned>(b.getZExtValue()));
         }},
        {"arith.shrui",
         [](const APInt &a, const APInt &b, bool &p, std::string &) {
           if (b.uge(a.getBitWidth()))
             p = true;
           // Logical shift: zeros come in from the top, so the i8 pattern of -8, which is 248
           // unsigned, shifted by 1 gives 124.
           return p ? a : a.lshr(static_cast<unsigned>(b.getZExtValue()));
         }},
};

// Rows are registered by a second loop that has no error path, so a float division by zero is not
// rejected the way the integer one is; its result comes from APFloat.
const FloatBinEntry kFloatBinOps[] = {
    {"arith.addf", [](const APFloat &a, const APFloat &b) { return a + b; }},
    {"arith.subf", [](const APFloat &a, const APFloat &b) { return a - b; }},
    {"arith.mulf", [](const APFloat &a, const APFloat &b) { return a * b; }},
    {"arith.divf", [](const APFloat &a, const APFloat &b) { return a / b; }},
    {"arith.remf",
     [](const APFloat &a, const APFloat &b) {
       // `mod` works in place and the operands are const, hence the copy.
       APFloat r = a;
       r.mod(b);
       return r;
     }},
    {"arith.maximumf",
     [](const APFloat &a, const APFloat &b) { return wexo::maximum(a, b); }},
    {"arith.minimumf",
     [](const APFloat &a, const APFloat &b) { return wexo::minimum(a, b); }},
    {"arith.maxnumf",
     [](const APFloat &a, const APFloat &b) { return wexo::maxnum(a, b); }},
    {"arith.minnumf",
     [](const APFloat &a, const APFloat &b) { return wexo::minnum(a, b); }},
};

/// Poison for nsw/nuw overflow of add/sub/mul/shl.
bool overflows(StringRef name, const APInt &a, const APInt &b, bool nsw,
               bool nuw) {
  // Signed and unsigned overflow are tracked apart because one can occur without the other. In i8,
  // 100 + 100 = 200 passes 127 but not 255, so it sets `so` alone; 200 + 100 = 300 passes 255, yet
  // read as signed it is -56 + 100 = 44, so it sets `uo` alone. The wrapped values are thrown
  // away, since the table function has computed them already. A name that matches no branch leaves
  // both flags false.
  bool so = false, uo = false;
  if (name == "arith.addi") {
    (void)a.sadd_ov(b, so);
    (void)a.uadd_ov(b, uo);
  } else if (name == "arith.subi") {
    (void)a.ssub_ov(b, so);
    (void)a.usub_ov(b, uo);
  } else if (name == "arith.muli") {
    (void)a.smul_ov(b, so);
    (void)a.umul_ov(b, uo);
  } else if (name == "arith.shli" && b.ult(a.getBitWidth())) {
    // Oversized amounts skip this branch; the table function for the shift has marked them as
    // poison before this is called.
    unsigned amt = static_cast<unsigned>(b.getZExtValue());
    (void)a.sshl_ov(amt, so);
    (void)a.ushl_ov(amt, uo);
  }
  // An overflow counts only if the op carries the flag for that kind; without flags the wrapped
  // result stands.
  return (nsw && so) || (nuw && uo);
}

// Three-way result in the form decideCmpIPredicate expects: -1, 0 or 1. `less` is tested first, so
// the two arguments must not both be true.
int order(bool less, bool equal) { return less ? -1 : equal ? 0 : 1; }

// Computes both the signed and the unsigned order, and leaves it to the predicate to pick one. For
// the i8 patterns 0xFF and 0x01 the signed order is -1 (-1 < 1) and the unsigned order is 1 (255 >
// 1).
bool cmpI(arith::CmpIPredicate p, const APInt &a, const APInt &b) {
  bool equal = a == b;
  return decideCmpIPredicate(p, order(a.slt(b), equal), order(a.ult(b), equal));
}

// Maps the four outcomes of an APFloat comparison to FloatOrder. Unordered, which arises when an
// operand is NaN, must stay a case of its own, because the ordered and unordered predicates differ
// exactly there.
bool cmpF(arith::CmpFPredicate p, const APFloat &a, const APFloat &b) {
  switch (a.compare(b)) {
  case APFloat::cmpUnordered:
    return decideCmpFPredicate(p, FloatOrder::Unordered);
  case APFloat::cmpLessThan:
    return decideCmpFPredicate(p, FloatOrder::Less);
  case APFloat::cmpEqual:
    return decideCmpFPredicate(p, FloatOrder::Equal);
  case APFloat::cmpGreaterThan:
    return decideCmpFPredicate(p, FloatOrder::Greater);
  }
  // Reached only if compare returns something outside the four cases above.
  return false;
}

Scalar boolScalar(bool b) {
  Scalar s;
  s.bits = b ? 1 : 0;
  return s;
}

/// Float -> integer conversion; out-of-range (or NaN) values are poison.
Scalar fpToInt(const Scalar &in, Type from, Type to, bool isSigned) {
  // Conversion works on the decoded float, not on the raw bits. Rounding toward zero makes 2.7
  // become 2 and -2.7 become -2.
  APFloat f = toAPFloat(in, from);
  unsigned width = getScalarBitWidth(to);
  APInt result(width, 0);
  bool exact = false;
  APFloat::opStatus st = f.convertToInteger(result, width, isSigned,
                                            APFloat::rmTowardZero, &exact);
  if (st & APFloat::opInvalidOp)
    return Scalar::poisoned();
  return fromAPInt(result, to);
}

// One executor body serves the whole cast family; `name` selects the conversion for each element.
// The lambda holds `name` as a StringRef, which is fine because runElementwise calls it before
// returning and the caller's string outlives that call.
LogicalResult runCast(Interpreter &in, Operation *op, StringRef name) {
  return runElementwise(
      in, op,
      [name](ArrayRef<Scalar> v, ArrayRef<Type> t, Type to,
             std::string &) -> Scalar {
        Type from = t[0];
        unsigned fw = getScalarBitWidth(from), tw = getScalarBitWidth(to);
        // The input is read as an integer up front, even for float sources; the float branches
        // ignore `x` and decode `v[0]` again with its own type.
        APInt x = toAPInt(v[0], from);
        // Sign extension and truncation share one call, since index_cast can go either way
        // depending on the width of the other type. An i8 holding 0xFF becomes -1 as a 64-bit
        // index, where the unsigned branch below would give 255.
        if (name == "arith.extsi" || name == "arith.index_cast")
          return fromAPInt(x.sextOrTrunc(tw), to);
        if (name == "arith.extui" || name == "arith.trunci" ||
            name == "arith.index_castui")
          return fromAPInt(x.zextOrTrunc(tw), to);
        if (name == "arith.extf" || name == "arith.truncf")
          return fromAPFloat(toAPFloat(v[0], from), to);
        if (name == "arith.sitofp" || name == "arith.uitofp") {
          // The target's semantics must be set before converting, because they decide how many
          // digits survive. The integer is then rounded once, to the nearest value with ties to
          // even, and the flag tells whether its top bit is a sign.
          APFloat f(cast<FloatType>(to).getFloatSemantics());
          f.convertFromAPInt(x, name == "arith.sitofp",
                             APFloat::rmNearestTiesToEven);
          return fromAPFloat(f, to);
        }
        if (name == "arith.fptosi")
          return fpToInt(v[0], from, to, true);
        if (name == "arith.fptoui")
          return fpToInt(v[0], from, to, false);
        // arith.bitcast: same width, same bits.
        (void)fw;
        return fromAPInt(x, to);
      });
}

} // namespace

// Fills the registry with one closure per op name. The closures outlive this function, so they
// capture copies of what they need instead of references to the loop variables.
void interp::registerArithExecutors(ExecutorRegistry &registry) {
  for (const IntBinEntry &e : kIntBinOps) {
    IntBinFn fn = e.fn;
    std::string name = e.name;
    registry.add(e.name, [fn, name](Interpreter &in, Operation *op) {
      bool nsw = false, nuw = false;
      // The flags are read once per execution of the op and not per element. An op without the
      // attribute keeps both false, which skips the overflow check below.
      if (auto flags = op->getAttrOfType<arith::IntegerOverflowFlagsAttr>(
              "overflowFlags")) {
        auto bits = static_cast<uint64_t>(flags.getValue());
        nsw = bits & uint64_t(arith::IntegerOverflowFlags::nsw);
        nuw = bits & uint64_t(arith::IntegerOverflowFlags::nuw);
      }
      return runElementwise(
          in, op,
          [&](ArrayRef<Scalar> v, ArrayRef<Type> t, Type rt,
              std::string &error) -> Scalar {
            // Each operand is decoded with its own type, as a shift or division needs the exact
            // width.
            APInt a = toAPInt(v[0], t[0]), b = toAPInt(v[1], t[1]);
            bool poison = false;
            APInt r = fn(a, b, poison, error);
            // `poison` comes from the table function (oversized shifts), the second half from the
            // flags. Testing nsw and nuw first spares plain ops the string comparisons in
            // overflows().
            if (poison || ((nsw || nuw) && overflows(name, a, b, nsw, nuw)))
              return Scalar::poisoned();
            return fromAPInt(r, rt);
          });
    });
  }
  for (const FloatBinEntry &e : kFloatBinOps) {
    FloatBinFn fn = e.fn;
    registry.add(e.name, [fn](Interpreter &in, Operation *op) {
      return runElementwise(
          in, op,
          [&](ArrayRef<Scalar> v, ArrayRef<Type> t, Type rt,
              std::string &) -> Scalar {
            return fromAPFloat(fn(toAPFloat(v[0], t[0]), toAPFloat(v[1], t[1])),
                               rt);
          });
    });
  }
  registry.add("arith.negf", [](Interpreter &in, Operation *op) {
    return runElementwise(
        in, op,
        [](ArrayRef<Scalar> v, ArrayRef<Type> t, Type rt, std::string &) {
          return fromAPFloat(-toAPFloat(v[0], t[0]), rt);
        });
  });
  registry.add("arith.cmpi", [](Interpreter &in, Operation *op) {
    // The predicate belongs to the op, so it is fetched once and captured by value for the
    // elements.
    arith::CmpIPredicate pred = arith::CmpIOp(op).getPredicate();
    return runElementwise(
        in, op,
        [pred](ArrayRef<Scalar> v, ArrayRef<Type> t, Type, std::string &) {
          return boolScalar(
              cmpI(pred, toAPInt(v[0], t[0]), toAPInt(v[1], t[1])));
        });
  });
  registry.add("arith.cmpf", [](Interpreter &in, Operation *op) {
    arith::CmpFPredicate pred = arith::CmpFOp(op).getPredicate();
    return runElementwise(
        in, op,
        [pred](ArrayRef<Scalar> v, ArrayRef<Type> t, Type, std::string &) {
          return boolScalar(
              cmpF(pred, toAPFloat(v[0], t[0]), toAPFloat(v[1], t[1])));
        });
  });
  registry.add("arith.select", [](Interpreter &in, Operation *op) {
    // A scalar condition may choose between whole tensors or vectors, which the elementwise path
    // cannot pass through as one value, so it is handled before that path.
    RuntimeValue cond = in.get(op->getOperand(0));
    if (cond.isScalar()) {
      // A scalar condition picks a whole value; poison poisons everything.
      RuntimeValue pick =
          in.get(op->getOperand((cond.getScalar().bits & 1) ? 1 : 2));
      if (cond.getScalar().poison) {
        // The picked value serves only as a source for the shape here: it holds the run-time
        // sizes, which the result type may leave dynamic.
        Type rt = op->getResult(0).getType();
        if (pick.isShaped())
          pick = makeFilled(rt, pick.getShape(), Scalar::poisoned());
        else
          pick = RuntimeValue::getScalar(rt, Scalar::poisoned());
      }
      in.set(op->getResult(0), pick);
      return success();
    }
    // Poison filtering is switched off because a poison element in the arm that is not chosen must
    // not spoil the result. The lambda therefore tests the condition itself, and poison in the
    // chosen arm travels along with the copied scalar.
    return runElementwise(
        in, op,
        [](ArrayRef<Scalar> v, ArrayRef<Type>, Type, std::string &) {
          if (v[0].poison)
            return Scalar::poisoned();
          return (v[0].bits & 1) ? v[1] : v[2];
        },
        /*poisonIn=*/false);
  });
  for (const char *name :
       {"arith.extsi", "arith.extui", "arith.trunci", "arith.extf",
        "arith.truncf", "arith.sitofp", "arith.uitofp", "arith.fptosi",
        "arith.fptoui", "arith.index_cast", "arith.index_castui",
        "arith.bitcast"}) {
    // An owned copy of the name goes into the closure, and runCast receives a view of it.
    std::string n = name;
    registry.add(name, [n](Interpreter &in, Operation *op) {
      return runCast(in, op, n);
    });
  }
  registry.add("arith.constant", [](Interpreter &in, Operation *op) {
    Attribute value = op->getAttr("value");
    RuntimeValue v = valueFromAttr(value, op->getResult(0).getType());
    if (!v)
      return in.fail(op, "has a constant value the interpreter cannot read");
    // A splat of a scalable vector fills the run-time shape.
    auto vt = dyn_cast<VectorType>(v.getType());
    // The element count is tested because getElement(0) needs an element to read. With vscale 2, a
    // constant of type vector<[4]xi32> ends up with 8 elements.
    if (vt && vt.isScalable() && v.getNumElements() > 0)
      v = makeFilled(vt, runtimeVectorShape(vt, in.getOptions().vscale),
                     v.getElement(0));
    in.set(op->getResult(0), v);
    return success();
  });
}
