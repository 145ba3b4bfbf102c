//===- ScalarExecutors.cpp - Executors of complex, index, ub and cf -------===//
//
// The small scalar dialects: complex arithmetic (parts rounded to the part
// type), index arithmetic on 64-bit values, ub.poison, and cf.assert, which
// fails the run with its message.
//
//===----------------------------------------------------------------------===//

#include "ExecutorUtils.h"

#include <norv/Dialect/ControlFlow/ControlFlowOps.h>
#include <norv/Dialect/Index/IndexOps.h>
#include <norv/IR/BuiltinAttributes.h>

using namespace norv;
using namespace norv::interp;
using namespace norv::interp::exec;
using wexo::APFloat;
using wexo::APInt;

namespace {

// A complex Scalar keeps the real part in bits and the imaginary part in imag. Both parts are
// encoded with the same type, and only the bits of the second encoding are kept.
Scalar makeComplex(const APFloat &re, const APFloat &im, Type type) {
  Scalar s = fromAPFloat(re, type);
  s.imag = fromAPFloat(im, type).bits;
  return s;
}

// Applies one operation to each pair of elements, reading the operands as a + bi and c + di. The
// kind character picks the formula, and any character other than '+', '-' and '*' divides.
LogicalResult runComplexBinary(Interpreter &in, Operation *op, char kind) {
  return runElementwise(
      in, op,
      [kind](ArrayRef<Scalar> v, ArrayRef<Type> t, Type rt, std::string &) {
        APFloat a = toAPFloat(v[0].bits, t[0]), b = toAPFloat(v[0].imag, t[0]);
        APFloat c = toAPFloat(v[1].bits, t[1]), d = toAPFloat(v[1].imag, t[1]);
        switch (kind) {
        case '+':
          return makeComplex(a + c, b + d, rt);
        case '-':
          return makeComplex(a - c, b - d, rt);
        case '*':
          // Follows (a + bi)(c + di): for 1 + 2i times 3 + 4i the parts are 3 - 8 = -5 and 4 + 6 =
          // 10.
          return makeComplex(a * c - b * d, a * d + b * c, rt);
        default: {
          // Multiplies through by the conjugate of the divisor, which leaves the real denominator
          // c * c + d * d. For (1 + 2i) / (3 + 4i) it is 25, and the parts are 11 / 25 = 0.44 and
          // (6 - 4) / 25 = 0.08.
          APFloat den = c * c + d * d;
          return makeComplex((a * c + b * d) / den, (b * c - a * d) / den, rt);
        }
        }
      });
}

bool cmpIndex(index::IndexCmpPredicate p, const APInt &a, const APInt &b) {
  using P = index::IndexCmpPredicate;
  // Signedness comes from the predicate, as APInt itself carries none. With a holding -1 and b
  // holding 1, SLT is true but ULT is false, since all bits set is the largest unsigned value.
  switch (p) {
  case P::EQ:
    return a == b;
  case P::NE:
    return a != b;
  case P::SLT:
    return a.slt(b);
  case P::SLE:
    return a.sle(b);
  case P::SGT:
    return a.sgt(b);
  case P::SGE:
    return a.sge(b);
  case P::ULT:
    return a.ult(b);
  case P::ULE:
    return a.ule(b);
  case P::UGT:
    return a.ugt(b);
  case P::UGE:
    return a.uge(b);
  }
  // Reached just for a value that is no listed enumerator; each case above returns.
  return false;
}

} // namespace

void interp::registerComplexExecutors(ExecutorRegistry &registry) {
  registry.add("complex.add", [](Interpreter &in, Operation *op) {
    return runComplexBinary(in, op, '+');
  });
  registry.add("complex.sub", [](Interpreter &in, Operation *op) {
    return runComplexBinary(in, op, '-');
  });
  registry.add("complex.mul", [](Interpreter &in, Operation *op) {
    return runComplexBinary(in, op, '*');
  });
  registry.add("complex.div", [](Interpreter &in, Operation *op) {
    return runComplexBinary(in, op, '/');
  });
  registry.add("complex.create", [](Interpreter &in, Operation *op) {
    return runElementwise(
        in, op, [](ArrayRef<Scalar> v, ArrayRef<Type>, Type, std::string &) {
          // The first operand supplies the real part and the second, itself a real number, has its
          // value in bits, which moves to imag.
          Scalar s = v[0];
          s.imag = v[1].bits;
          return s;
        });
  });
  registry.add("complex.re", [](Interpreter &in, Operation *op) {
    return runElementwise(
        in, op, [](ArrayRef<Scalar> v, ArrayRef<Type>, Type, std::string &) {
          // Starting from a fresh Scalar keeps the operand's imaginary bits out of the real
          // result.
          Scalar s;
          s.bits = v[0].bits;
          return s;
        });
  });
  registry.add("complex.im", [](Interpreter &in, Operation *op) {
    return runElementwise(
        in, op, [](ArrayRef<Scalar> v, ArrayRef<Type>, Type, std::string &) {
          Scalar s;
          // A real number is read from bits, so the imaginary part has to move there from imag.
          s.bits = v[0].imag;
          return s;
        });
  });
  registry.add("complex.constant", [](Interpreter &in, Operation *op) {
    auto parts = op->getAttrOfType<ArrayAttr>("value");
    Type type = op->getResult(0).getType();
    // Both parts are indexed below, so an attribute that is absent or has another length is turned
    // away first.
    if (!parts || parts.size() != 2)
      return in.fail(op, "has no [re, im] value");
    Scalar s = scalarFromAttr(parts[0], type);
    s.imag = scalarFromAttr(parts[1], type).bits;
    in.set(op->getResult(0), RuntimeValue::getScalar(type, s));
    return success();
  });
}

void interp::registerIndexExecutors(ExecutorRegistry &registry) {
  struct Entry {
    const char *name;
    // The function returns a plain APInt and cannot report an error, so the table suits ops with a
    // result for every operand pair. Sums, differences and products wrap at the operand width:
    // read as signed 64-bit, 2^63 - 1 plus 1 gives -2^63.
    APInt (*fn)(const APInt &, const APInt &);
  };
  static const Entry kOps[] = {
      {"index.add", [](const APInt &a, const APInt &b) { return a + b; }},
      {"index.sub", [](const APInt &a, const APInt &b) { return a - b; }},
      {"index.mul", [](const APInt &a, const APInt &b) { return a * b; }},
      {"index.mins",
       [](const APInt &a, const APInt &b) { return a.sle(b) ? a : b; }},
      {"index.maxs",
       [](const APInt &a, const APInt &b) { return a.sge(b) ? a : b; }},
  };
  for (const Entry &e : kOps) {
    // Copied to a local because a lambda can capture a variable but not a member of e by name; the
    // pointer then lives on in the registered executor.
    auto fn = e.fn;
    registry.add(e.name, [fn](Interpreter &in, Operation *op) {
      return runElementwise(
          in, op,
          [fn](ArrayRef<Scalar> v, ArrayRef<Type> t, Type rt, std::string &) {
            return fromAPInt(fn(toAPInt(v[0], t[0]), toAPInt(v[1], t[1])), rt);
          });
    });
  }
  registry.add("index.cmp", [](Interpreter &in, Operation *op) {
    index::IndexCmpPredicate pred = index::CmpOp(op).getPred();
    return runElementwise(
        in, op,
        [pred](ArrayRef<Scalar> v, ArrayRef<Type> t, Type, std::string &) {
          Scalar s;
          // The bool lands in bits as 0 or 1, the low-bit form that cf.assert tests.
          s.bits = cmpIndex(pred, toAPInt(v[0], t[0]), toAPInt(v[1], t[1]));
          return s;
        });
  });
  // One executor serves both constant ops: the result type tells scalarFromAttr how to encode the
  // attribute.
  auto constant = [](Interpreter &in, Operation *op) {
    Type type = op->getResult(0).getType();
    in.set(op->getResult(0),
           RuntimeValue::getScalar(type,
                                   scalarFromAttr(op->getAttr("value"), type)));
    return success();
  };
  registry.add("index.constant", constant);
  registry.add("index.bool.constant", constant);
}

void interp::registerControlFlowExecutors(ExecutorRegistry &registry) {
  registry.add("cf.assert", [](Interpreter &in, Operation *op) {
    RuntimeValue cond = in.get(op->getOperand(0));
    if (!cond.isScalar())
      return failure();
    // Checked before the bit test, since the bits of a poison value say nothing about the
    // condition.
    if (cond.getScalar().poison)
      return in.fail(op, "condition is poison");
    if (!(cond.getScalar().bits & 1)) {
      auto msg = op->getAttrOfType<StringAttr>("msg");
      return in.fail(op, "assertion failed: " +
                             (msg ? msg.getValue() : StringRef("")));
    }
    return success();
  });
  registry.add("ub.poison", [](Interpreter &in, Operation *op) {
    Type type = op->getResult(0).getType();
    if (auto st = dyn_cast<ShapedType>(type)) {
      // Poison is stored per element, so the element count must be known here, and the op has no
      // operands that could supply a dynamic extent.
      if (!st.hasStaticShape() || isa<BaseMemRefType>(type))
        return in.fail(op, "poison of this type is not supported");
      SmallVector<int64_t> shape(st.getShape().begin(), st.getShape().end());
      // Scalable dimensions do not count as dynamic, so such vectors pass the test above and get
      // their real extents here: vector<[4]xf32> has 8 elements when vscale is 2.
      if (auto vt = dyn_cast<VectorType>(type))
        shape = runtimeVectorShape(vt, in.getOptions().vscale);
      in.set(op->getResult(0), makeFilled(type, shape, Scalar::poisoned()));
      return success();
    }
    in.set(op->getResult(0), RuntimeValue::getScalar(type, Scalar::poisoned()));
    return success();
  });
}
