//===- LogicalResult.h - Success/failure results without exceptions ------===//
//
// The result vocabulary of everything that can fail: `LogicalResult` says
// whether an operation succeeded, `FailureOr<T>` carries a value on success,
// and `ParseResult` is a `LogicalResult` that tests true on failure, which
// keeps chains of parser calls short.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>

namespace wexo {

/// The outcome of an operation that can fail. It deliberately has no
/// conversion to bool: callers test it with `succeeded`/`failed`.
class [[nodiscard]] LogicalResult {
public:
  /// A successful result when `isSuccess` is true, a failure otherwise.
  static constexpr LogicalResult success(bool isSuccess = true) {
    return LogicalResult(isSuccess);
  }
  /// A failed result when `isFailure` is true, a success otherwise.
  static constexpr LogicalResult failure(bool isFailure = true) {
    return LogicalResult(!isFailure);
  }

  constexpr bool succeeded() const { return isSuccess; }
  constexpr bool failed() const { return !isSuccess; }

  constexpr bool operator==(const LogicalResult &other) const = default;

private:
  constexpr explicit LogicalResult(bool isSuccess) : isSuccess(isSuccess) {}

  bool isSuccess;
};

/// A successful result when `isSuccess` is true, a failure otherwise.
constexpr LogicalResult success(bool isSuccess = true) {
  return LogicalResult::success(isSuccess);
}
/// A failed result when `isFailure` is true, a success otherwise.
constexpr LogicalResult failure(bool isFailure = true) {
  return LogicalResult::failure(isFailure);
}
/// True if `result` is a success.
constexpr bool succeeded(LogicalResult result) { return result.succeeded(); }
/// True if `result` is a failure.
constexpr bool failed(LogicalResult result) { return result.failed(); }

/// A value of type `T` on success, nothing on failure. Built from a `T` (a
/// success) or from `failure()`; converts to `LogicalResult`, so `failed(x)`
/// and `succeeded(x)` work on it directly.
template <typename T> class [[nodiscard]] FailureOr : public std::optional<T> {
public:
  /// A failure.
  FailureOr() : FailureOr(failure()) {}
  /// A failure; `result` must be a failure.
  FailureOr(LogicalResult result) {
    assert(result.failed() && "a success needs a value");
    (void)result;
  }
  /// A success holding `value`.
  template <typename U, typename = std::enable_if_t<
                            std::is_constructible_v<T, U &&> &&
                            !std::is_same_v<std::decay_t<U>, LogicalResult> &&
                            !std::is_same_v<std::decay_t<U>, FailureOr<T>>>>
  FailureOr(U &&value) : std::optional<T>(std::forward<U>(value)) {}
  /// Converts a result of a compatible type.
  template <typename U,
            typename = std::enable_if_t<std::is_constructible_v<T, U> &&
                                        !std::is_same_v<T, U>>>
  FailureOr(const FailureOr<U> &other)
      : std::optional<T>(other ? std::optional<T>(T(*other))
                               : std::optional<T>()) {}

  /// Success when a value is held.
  operator LogicalResult() const { return success(this->has_value()); }
};

/// A `LogicalResult` that converts to true on failure, so that parser code
/// can write `if (parser.parseX() || parser.parseY()) return failure();`.
class [[nodiscard]] ParseResult : public LogicalResult {
public:
  ParseResult(LogicalResult result = success()) : LogicalResult(result) {}

  /// True on failure.
  explicit operator bool() const { return failed(); }
};

} // namespace wexo
