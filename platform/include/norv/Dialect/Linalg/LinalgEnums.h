//===- LinalgEnums.h - Enums and enum attributes of linalg ------*- C++ -*-===//
//
// The enumerations the structured ops are described with, and the
// attributes that hold them in IR:
//  - `utils::IteratorType`: the kind of one loop of a structured op
//    (`#linalg.iterator_type<parallel>`);
//  - `ElementwiseKind`: the computation of `linalg.elementwise`
//    (`#linalg.elementwise_kind<add>`);
//  - `TypeFn`: how a named op converts its inputs to the init's element type
//    (`#linalg.type_fn<cast_unsigned>`);
//  - `WinogradConv2DFmr`: the F(m, r) variant of a Winograd transform.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Utils/StructuredOpsUtils.h>
#include <norv/IR/EnumAttr.h>
#include <norv/Support/Wexo.h>

#include <cstdint>
#include <utility>

namespace norv {

namespace linalg {

/// `#linalg.iterator_type<parallel|reduction>`.
class IteratorTypeAttr
    : public EnumAttr<IteratorTypeAttr, utils::IteratorTypeEnum> {
public:
  using Base::Base;
};

/// True for a parallel loop.
inline bool isParallelIterator(utils::IteratorType t) {
  return t == utils::IteratorType::parallel;
}
/// True for a reduction loop.
inline bool isReductionIterator(utils::IteratorType t) {
  return t == utils::IteratorType::reduction;
}

/// The computation of `linalg.elementwise`. Values 0..24 are unary,
/// 25..34 binary, 35 (`select`) ternary.
enum class ElementwiseKind : uint32_t {
  exp = 0,
  log = 1,
  abs = 2,
  ceil = 3,
  floor = 4,
  negf = 5,
  reciprocal = 6,
  round = 7,
  sqrt = 8,
  rsqrt = 9,
  square = 10,
  tanh = 11,
  erf = 12,
  sin = 13,
  cos = 14,
  tan = 15,
  acos = 16,
  acosh = 17,
  asin = 18,
  asinh = 19,
  atan = 20,
  atanh = 21,
  log10 = 22,
  log1p = 23,
  log2 = 24,
  add = 25,
  sub = 26,
  mul = 27,
  div = 28,
  div_unsigned = 29,
  max = 30,
  min = 31,
  max_unsigned = 32,
  min_unsigned = 33,
  powf = 34,
  select = 35
};

struct ElementwiseKindEnum {
  using EnumType = ElementwiseKind;
  static constexpr const char *dialect = "linalg";
  static constexpr const char *mnemonic = "elementwise_kind";
  static constexpr EnumCase<ElementwiseKind> cases[] = {
      {ElementwiseKind::exp, "exp"},
      {ElementwiseKind::log, "log"},
      {ElementwiseKind::abs, "abs"},
      {ElementwiseKind::ceil, "ceil"},
      {ElementwiseKind::floor, "floor"},
      {ElementwiseKind::negf, "negf"},
      {ElementwiseKind::reciprocal, "reciprocal"},
      {ElementwiseKind::round, "round"},
      {ElementwiseKind::sqrt, "sqrt"},
      {ElementwiseKind::rsqrt, "rsqrt"},
      {ElementwiseKind::square, "square"},
      {ElementwiseKind::tanh, "tanh"},
      {ElementwiseKind::erf, "erf"},
      {ElementwiseKind::sin, "sin"},
      {ElementwiseKind::cos, "cos"},
      {ElementwiseKind::tan, "tan"},
      {ElementwiseKind::acos, "acos"},
      {ElementwiseKind::acosh, "acosh"},
      {ElementwiseKind::asin, "asin"},
      {ElementwiseKind::asinh, "asinh"},
      {ElementwiseKind::atan, "atan"},
      {ElementwiseKind::atanh, "atanh"},
      {ElementwiseKind::log10, "log10"},
      {ElementwiseKind::log1p, "log1p"},
      {ElementwiseKind::log2, "log2"},
      {ElementwiseKind::add, "add"},
      {ElementwiseKind::sub, "sub"},
      {ElementwiseKind::mul, "mul"},
      {ElementwiseKind::div, "div"},
      {ElementwiseKind::div_unsigned, "div_unsigned"},
      {ElementwiseKind::max, "max"},
      {ElementwiseKind::min, "min"},
      {ElementwiseKind::max_unsigned, "max_unsigned"},
      {ElementwiseKind::min_unsigned, "min_unsigned"},
      {ElementwiseKind::powf, "powf"},
      {ElementwiseKind::select, "select"}};
};
NORV_ENUM_FREE_FUNCTIONS(ElementwiseKind, ElementwiseKindEnum)

/// `#linalg.elementwise_kind<...>`.
class ElementwiseKindAttr
    : public EnumAttr<ElementwiseKindAttr, ElementwiseKindEnum> {
public:
  using Base::Base;
};

/// The number of inputs an elementwise computation of `kind` takes (1, 2
/// or 3).
inline unsigned getElementwiseArity(ElementwiseKind kind) {
  auto v = static_cast<uint32_t>(kind);
  return v <= 24 ? 1 : (v <= 34 ? 2 : 3);
}

/// How an input is converted to the init's element type. An absent "cast"
/// attribute means `cast_signed`.
enum class TypeFn : uint32_t { cast_signed = 0, cast_unsigned = 1 };

struct TypeFnEnum {
  using EnumType = TypeFn;
  static constexpr const char *dialect = "linalg";
  static constexpr const char *mnemonic = "type_fn";
  static constexpr EnumCase<TypeFn> cases[] = {
      {TypeFn::cast_signed, "cast_signed"},
      {TypeFn::cast_unsigned, "cast_unsigned"}};
};
NORV_ENUM_FREE_FUNCTIONS(TypeFn, TypeFnEnum)

/// `#linalg.type_fn<cast_signed|cast_unsigned>`.
class TypeFnAttr : public EnumAttr<TypeFnAttr, TypeFnEnum> {
public:
  using Base::Base;
};

/// The F(m, r) variants of the Winograd convolution transforms.
enum class WinogradConv2DFmr : uint32_t { F2x3 = 0, F4x3 = 1, F2x5 = 2 };

struct WinogradConv2DFmrEnum {
  using EnumType = WinogradConv2DFmr;
  static constexpr const char *dialect = "linalg";
  static constexpr const char *mnemonic = "winograd_conv2d_fmr";
  static constexpr EnumCase<WinogradConv2DFmr> cases[] = {
      {WinogradConv2DFmr::F2x3, "F2x3"},
      {WinogradConv2DFmr::F4x3, "F4x3"},
      {WinogradConv2DFmr::F2x5, "F2x5"}};
};
NORV_ENUM_FREE_FUNCTIONS(WinogradConv2DFmr, WinogradConv2DFmrEnum)

/// `#linalg.winograd_conv2d_fmr<F2x3|F4x3|F2x5>`.
class WinogradConv2DFmrAttr
    : public EnumAttr<WinogradConv2DFmrAttr, WinogradConv2DFmrEnum> {
public:
  using Base::Base;
};

/// The (m, r) pair of a Winograd variant: output tile m, filter size r.
inline std::pair<int64_t, int64_t>
getFmrFromWinogradConv2DFmr(WinogradConv2DFmr fmr) {
  switch (fmr) {
  case WinogradConv2DFmr::F2x3:
    return {2, 3};
  case WinogradConv2DFmr::F4x3:
    return {4, 3};
  case WinogradConv2DFmr::F2x5:
    return {2, 5};
  }
  return {0, 0};
}

} // namespace linalg
} // namespace norv
