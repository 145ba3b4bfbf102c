//===- ErrorHandling.h - The fatal-error routine -------------------------===//
//
// The only way the code base stops a process: `report_fatal_error` prints a
// message and aborts. Recoverable errors are LogicalResult/FailureOr and
// diagnostics instead.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/Twine.h>

namespace wexo {

/// Prints "fatal error: " followed by `message` and a newline to standard
/// error (after flushing standard output) and aborts. `genCrashDiag` is
/// accepted for call-site compatibility and has no effect.
[[noreturn]] void report_fatal_error(const Twine &message,
                                     bool genCrashDiag = true);

namespace detail {
/// Backs `wexo_unreachable`: prints the message and location, then aborts.
[[noreturn]] void unreachableInternal(const char *message, const char *file,
                                      unsigned line);
} // namespace detail

} // namespace wexo

/// Marks a point the program can never reach; reaching it aborts with
/// `message` and the source location.
#define wexo_unreachable(message)                                              \
  ::wexo::detail::unreachableInternal(message, __FILE__, __LINE__)
