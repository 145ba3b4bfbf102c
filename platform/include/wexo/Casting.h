//===- Casting.h - isa, cast and dyn_cast without RTTI -------------------===//
//
// Checked conversions within a class family, driven by one customisation
// point, `CastInfo<To, From>`, with `static bool isPossible(const From &)` and
// `static To doCast(const From &)`. The defaults cover
//  - pointers to classes: `cast<Derived>(Base *)` yields `Derived *`, tested
//    by `Derived::classof(Base *)`;
//  - wrappers over pointers (op classes over `Operation *`): `cast<AddOp>(op)`
//    yields `AddOp(op)`, tested by `AddOp::classof(op)`;
//  - value wrappers (types, attributes, values): `cast<IntegerType>(type)`
//    yields `IntegerType(type)`, tested by `IntegerType::classof(type)`.
// A cast to the source type itself or to one of its bases always succeeds.
// `isa`, `cast` and `dyn_cast` assert a non-null input; the `_if_present`
// forms accept null (a null pointer, or a wrapper that tests false).
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cassert>
#include <type_traits>

namespace wexo {

namespace detail {
template <typename T> using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

/// True if a cast from `From` to `To` is an upcast (or the identity).
template <typename To, typename From> constexpr bool isUpcast() {
  if constexpr (std::is_pointer_v<To> && std::is_pointer_v<From>)
    return std::is_base_of_v<std::remove_cv_t<std::remove_pointer_t<To>>,
                             std::remove_cv_t<std::remove_pointer_t<From>>>;
  else if constexpr (std::is_class_v<To> && std::is_class_v<From>)
    return std::is_base_of_v<To, From>;
  else
    return std::is_same_v<To, From>;
}
} // namespace detail

/// How to test and perform a conversion from `From` to `To`. Specialise it
/// (the third parameter allows enable_if) for families the defaults do not
/// fit.
template <typename To, typename From, typename Enable = void> struct CastInfo {
  static bool isPossible(const From &from) {
    if constexpr (detail::isUpcast<To, From>()) {
      (void)from;
      return true;
    } else if constexpr (std::is_pointer_v<To>) {
      static_assert(std::is_pointer_v<From>,
                    "a pointer cast needs a pointer source");
      return std::remove_cv_t<std::remove_pointer_t<To>>::classof(from);
    } else {
      return To::classof(from);
    }
  }
  static To doCast(const From &from) {
    if constexpr (std::is_pointer_v<To>)
      return static_cast<To>(from);
    else
      return To(from);
  }
};

namespace detail {
/// The type `cast<To>(from)` produces: `To *` (keeping const) for a pointer
/// source when `To` is not itself built from that pointer; `To` otherwise.
template <typename To, typename From, typename = void> struct CastTarget {
  using type = To;
};
template <typename To, typename From>
struct CastTarget<To, From *,
                  std::enable_if_t<!std::is_pointer_v<To> &&
                                   !std::is_constructible_v<To, From *>>> {
  using type = std::conditional_t<std::is_const_v<From>, const To *, To *>;
};
template <typename To, typename From>
using CastTargetT = typename CastTarget<To, Bare<From>>::type;

template <typename From> bool isPresent(const From &from) {
  if constexpr (std::is_pointer_v<From>)
    return from != nullptr;
  else if constexpr (std::is_constructible_v<bool, const From &>)
    return static_cast<bool>(from);
  else
    return true;
}
} // namespace detail

/// True if `from` is one of the types `To...`; `from` must not be null.
template <typename To, typename... Rest, typename From>
bool isa(const From &from) {
  assert(detail::isPresent(from) && "isa<> on a null value");
  if constexpr (sizeof...(Rest) == 0) {
    using Target = detail::CastTargetT<To, From>;
    return CastInfo<Target, detail::Bare<From>>::isPossible(from);
  } else {
    return isa<To>(from) || isa<Rest...>(from);
  }
}

/// `from` converted to `To`; `from` must be non-null and of that type.
template <typename To, typename From>
detail::CastTargetT<To, From> cast(const From &from) {
  using Target = detail::CastTargetT<To, From>;
  using Info = CastInfo<Target, detail::Bare<From>>;
  assert(detail::isPresent(from) && "cast<> on a null value");
  assert(Info::isPossible(from) && "cast<> to an incompatible type");
  return Info::doCast(from);
}

/// `from` converted to `To` if it is of that type, else null (a null
/// pointer or a default-constructed wrapper); `from` must not be null.
template <typename To, typename From>
detail::CastTargetT<To, From> dyn_cast(const From &from) {
  using Target = detail::CastTargetT<To, From>;
  using Info = CastInfo<Target, detail::Bare<From>>;
  assert(detail::isPresent(from) && "dyn_cast<> on a null value");
  return Info::isPossible(from) ? Info::doCast(from) : Target();
}

/// As isa, but false for a null input.
template <typename... To, typename From>
bool isa_and_present(const From &from) {
  return detail::isPresent(from) && isa<To...>(from);
}
/// As cast, but a null input gives null.
template <typename To, typename From>
detail::CastTargetT<To, From> cast_if_present(const From &from) {
  using Target = detail::CastTargetT<To, From>;
  return detail::isPresent(from) ? cast<To>(from) : Target();
}
/// As dyn_cast, but a null input gives null.
template <typename To, typename From>
detail::CastTargetT<To, From> dyn_cast_if_present(const From &from) {
  using Target = detail::CastTargetT<To, From>;
  return detail::isPresent(from) ? dyn_cast<To>(from) : Target();
}

/// Older spellings of the `_if_present` forms.
template <typename... To, typename From>
bool isa_and_nonnull(const From &from) {
  return isa_and_present<To...>(from);
}
template <typename To, typename From>
detail::CastTargetT<To, From> cast_or_null(const From &from) {
  return cast_if_present<To>(from);
}
template <typename To, typename From>
detail::CastTargetT<To, From> dyn_cast_or_null(const From &from) {
  return dyn_cast_if_present<To>(from);
}

} // namespace wexo
