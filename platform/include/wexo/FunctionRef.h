//===- FunctionRef.h - A non-owning reference to a callable --------------===//
//
// `function_ref<R(Args...)>` refers to a callable owned by the caller: two
// pointers, no allocation. It must not outlive the callable, so it is meant
// for parameters; owning callables are `std::function`.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cassert>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace wexo {

template <typename Fn> class function_ref;

template <typename Ret, typename... Params> class function_ref<Ret(Params...)> {
public:
  /// An empty reference; calling it is an error.
  function_ref() = default;
  function_ref(std::nullptr_t) {}

  /// Refers to `callable`, which must outlive this reference (a plain
  /// function or function pointer is kept by value).
  template <
      typename Callable,
      typename = std::enable_if_t<
          !std::is_same_v<std::remove_cv_t<std::remove_reference_t<Callable>>,
                          function_ref> &&
          std::is_invocable_r_v<Ret, Callable &, Params...>>>
  function_ref(Callable &&callable)
      : callback(&callFn<std::remove_reference_t<Callable>>),
        callable(erase(callable)) {
    if constexpr (std::is_pointer_v<std::remove_reference_t<Callable>> ||
                  std::is_member_pointer_v<std::remove_reference_t<Callable>>) {
      if (!callable)
        callback = nullptr;
    }
  }

  Ret operator()(Params... params) const {
    assert(callback && "calling an empty function_ref");
    return callback(callable, std::forward<Params>(params)...);
  }

  /// True unless empty.
  explicit operator bool() const { return callback != nullptr; }

private:
  template <typename T>
  static constexpr bool isFunctionPointer =
      std::is_pointer_v<T> &&std::is_function_v<std::remove_pointer_t<T>>;

  template <typename Callable>
  static Ret callFn(void *callable, Params... params) {
    if constexpr (std::is_function_v<Callable>)
      return reinterpret_cast<Callable *>(callable)(
          std::forward<Params>(params)...);
    else if constexpr (isFunctionPointer<Callable>)
      return reinterpret_cast<Callable>(callable)(
          std::forward<Params>(params)...);
    else
      return (*static_cast<Callable *>(callable))(
          std::forward<Params>(params)...);
  }

  /// What the reference keeps of `callable`: the function itself for plain
  /// functions and function pointers (so a temporary pointer may be passed),
  /// the object's address otherwise.
  template <typename C> static void *erase(C &callable) {
    using T = std::remove_cv_t<std::remove_reference_t<C>>;
    if constexpr (std::is_function_v<T>)
      return reinterpret_cast<void *>(&callable);
    else if constexpr (isFunctionPointer<T>)
      return reinterpret_cast<void *>(callable);
    else
      return const_cast<void *>(
          static_cast<const void *>(std::addressof(callable)));
  }

  Ret (*callback)(void *, Params...) = nullptr;
  void *callable = nullptr;
};

} // namespace wexo
