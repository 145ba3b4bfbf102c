//===- Matchers.h - Matching constants and op trees -----------------------===//
//
// `matchPattern(value, matcher)` and `matchPattern(attr, matcher)` test a
// value (through its defining op) or an attribute against a small matcher
// object. A constant is the result of a constant-like op (one with
// `OpTrait::ConstantLike`) whose fold yields an attribute; integer and float
// matchers also look through splat dense attributes.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/Operation.h>
#include <norv/IR/Value.h>
#include <norv/Support/Wexo.h>

#include <wexo/APFloat.h>
#include <wexo/APInt.h>

#include <tuple>
#include <utility>

namespace norv {

namespace detail {

/// The attribute a constant-like `op` folds to, or null.
Attribute getConstantFoldedAttr(Operation *op);

/// The integer behind an IntegerAttr or an int/index splat dense attribute.
bool getIntOrSplatInt(Attribute attr, wexo::APInt &value);
/// The float behind a FloatAttr or a float splat dense attribute.
bool getFloatOrSplatFloat(Attribute attr, wexo::APFloat &value);

/// Binds the folded attribute of a constant-like op, if it is an `AttrT`.
template <typename AttrT> struct ConstantOpBinder {
  AttrT *bindValue;
  bool match(Operation *op) const {
    Attribute attr = getConstantFoldedAttr(op);
    if (!attr)
      return false;
    auto typed = dyn_cast<AttrT>(attr);
    if (!typed)
      return false;
    if (bindValue)
      *bindValue = typed;
    return true;
  }
};

/// Matches a constant-like op without binding anything.
struct ConstantOpMatcher {
  bool match(Operation *op) const {
    return static_cast<bool>(getConstantFoldedAttr(op));
  }
};

/// Binds an integer constant (scalar or splat).
struct ConstantIntBinder {
  wexo::APInt *bindValue;
  bool match(Attribute attr) const {
    wexo::APInt value;
    if (!getIntOrSplatInt(attr, value))
      return false;
    if (bindValue)
      *bindValue = value;
    return true;
  }
  bool match(Operation *op) const {
    Attribute attr = getConstantFoldedAttr(op);
    return attr && match(attr);
  }
};

/// Binds a float constant (scalar or splat).
struct ConstantFloatBinder {
  wexo::APFloat *bindValue;
  bool match(Attribute attr) const;
  bool match(Operation *op) const {
    Attribute attr = getConstantFoldedAttr(op);
    return attr && match(attr);
  }
};

/// Matches an integer constant (scalar or splat) satisfying a predicate on
/// its value.
template <typename Pred> struct ConstantIntPredicateMatcher {
  Pred pred;
  bool match(Attribute attr) const {
    wexo::APInt value;
    return getIntOrSplatInt(attr, value) && pred(value);
  }
  bool match(Operation *op) const {
    Attribute attr = getConstantFoldedAttr(op);
    return attr && match(attr);
  }
};

/// Matches a float constant (scalar or splat) satisfying a predicate.
template <typename Pred> struct ConstantFloatPredicateMatcher {
  Pred pred;
  bool match(Attribute attr) const {
    wexo::APFloat value(0.0);
    return getFloatOrSplatFloat(attr, value) && pred(value);
  }
  bool match(Operation *op) const {
    Attribute attr = getConstantFoldedAttr(op);
    return attr && match(attr);
  }
};

/// Matches any value.
struct AnyValueMatcher {
  bool match(Value) const { return true; }
};

/// Matches one specific value.
struct SpecificValueMatcher {
  Value value;
  bool match(Value other) const { return other == value; }
};

/// Applies `matcher` to an operand value: value matchers see the value, op
/// matchers see its defining op (block arguments never match those).
template <typename MatcherT>
bool matchOperand(const MatcherT &matcher, Value value) {
  if constexpr (requires { matcher.match(value); }) {
    return matcher.match(value);
  } else {
    Operation *def = value ? value.getDefiningOp() : nullptr;
    return def && matcher.match(def);
  }
}

/// Matches an `OpT` whose operands match `operandMatchers` one by one (an op
/// with a different number of operands does not match).
template <typename OpT, typename... OperandMatchers> struct OpMatcher {
  std::tuple<OperandMatchers...> operandMatchers;

  bool match(Operation *op) const {
    if (!isa<OpT>(op))
      return false;
    if constexpr (sizeof...(OperandMatchers) == 0) {
      return true;
    } else {
      if (op->getNumOperands() != sizeof...(OperandMatchers))
        return false;
      return matchAll(op, std::index_sequence_for<OperandMatchers...>{});
    }
  }

private:
  template <size_t... Is>
  bool matchAll(Operation *op, std::index_sequence<Is...>) const {
    return (matchOperand(std::get<Is>(operandMatchers), op->getOperand(Is)) &&
            ...);
  }
};

bool isZeroAPFloat(const wexo::APFloat &value);
bool isPosZeroAPFloat(const wexo::APFloat &value);
bool isNegZeroAPFloat(const wexo::APFloat &value);
bool isOneAPFloat(const wexo::APFloat &value);

struct IsZeroInt {
  bool operator()(const wexo::APInt &value) const { return value.isZero(); }
};
struct IsOneInt {
  bool operator()(const wexo::APInt &value) const { return value.isOne(); }
};
struct IsNonZeroInt {
  bool operator()(const wexo::APInt &value) const { return !value.isZero(); }
};
struct IsAnyZeroFloat {
  bool operator()(const wexo::APFloat &v) const { return isZeroAPFloat(v); }
};
struct IsPosZeroFloat {
  bool operator()(const wexo::APFloat &v) const { return isPosZeroAPFloat(v); }
};
struct IsNegZeroFloat {
  bool operator()(const wexo::APFloat &v) const { return isNegZeroAPFloat(v); }
};
struct IsOneFloat {
  bool operator()(const wexo::APFloat &v) const { return isOneAPFloat(v); }
};

} // namespace detail

/// Matches `value` against `pattern`: value matchers see the value, op
/// matchers its defining op (a block argument matches no op matcher).
template <typename Pattern>
bool matchPattern(Value value, const Pattern &pattern) {
  return detail::matchOperand(pattern, value);
}

/// Matches `op` against an op matcher.
template <typename Pattern>
bool matchPattern(Operation *op, const Pattern &pattern) {
  return op && pattern.match(op);
}

/// Matches an attribute against an attribute matcher (`m_ConstantInt`,
/// `m_Zero`, ...). A null attribute never matches.
template <typename Pattern>
requires requires(const Pattern &p, Attribute a) { p.match(a); }
bool matchPattern(Attribute attr, const Pattern &pattern) {
  return attr && pattern.match(attr);
}

/// Matches a constant-like op, binding its folded attribute.
inline detail::ConstantOpMatcher m_Constant() { return {}; }
inline detail::ConstantOpBinder<Attribute> m_Constant(Attribute *bindValue) {
  return {bindValue};
}
template <typename AttrT>
detail::ConstantOpBinder<AttrT> m_Constant(AttrT *bindValue) {
  return {bindValue};
}

/// Matches an integer (or index) constant, scalar or splat.
inline detail::ConstantIntBinder
m_ConstantInt(wexo::APInt *bindValue = nullptr) {
  return {bindValue};
}
/// Matches a float constant, scalar or splat.
inline detail::ConstantFloatBinder
m_ConstantFloat(wexo::APFloat *bindValue = nullptr) {
  return {bindValue};
}

/// Integer constants 0, 1 and non-zero (scalar or splat).
inline detail::ConstantIntPredicateMatcher<detail::IsZeroInt> m_Zero() {
  return {};
}
inline detail::ConstantIntPredicateMatcher<detail::IsOneInt> m_One() {
  return {};
}
inline detail::ConstantIntPredicateMatcher<detail::IsNonZeroInt> m_NonZero() {
  return {};
}

/// Float constants +-0.0, +0.0, -0.0 and 1.0 (scalar or splat).
inline detail::ConstantFloatPredicateMatcher<detail::IsAnyZeroFloat>
m_AnyZeroFloat() {
  return {};
}
inline detail::ConstantFloatPredicateMatcher<detail::IsPosZeroFloat>
m_PosZeroFloat() {
  return {};
}
inline detail::ConstantFloatPredicateMatcher<detail::IsNegZeroFloat>
m_NegZeroFloat() {
  return {};
}
inline detail::ConstantFloatPredicateMatcher<detail::IsOneFloat> m_OneFloat() {
  return {};
}

/// Any value; one specific value.
inline detail::AnyValueMatcher m_Any() { return {}; }
inline detail::SpecificValueMatcher m_Val(Value value) { return {value}; }

/// An `OpT` whose operands match `operandMatchers` in order.
template <typename OpT, typename... OperandMatchers>
detail::OpMatcher<OpT, OperandMatchers...>
m_Op(OperandMatchers... operandMatchers) {
  return {std::make_tuple(operandMatchers...)};
}

} // namespace norv
