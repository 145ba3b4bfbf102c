//===- ErrorHandling.cpp - The fatal-error routine -----------------------===//
//
// Prints the message straight to file descriptor 2 (no buffering that an
// abort could lose) and aborts.
//
//===----------------------------------------------------------------------===//
#include <wexo/ErrorHandling.h>
#include <wexo/SmallVector.h>
#include <wexo/raw_ostream.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace wexo;

namespace {
// write may accept only part of the text, so the loop advances by what was taken until nothing is
// left. An error or a zero result ends it quietly.
void writeAllToStderr(const std::string &text) {
  const char *data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(2, data, left);
    if (written <= 0)
      return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}
} // namespace

void wexo::report_fatal_error(const Twine &message, bool genCrashDiag) {
  (void)genCrashDiag;
  // abort runs no destructors or exit handlers, so output still buffered in outs() would be lost
  // without this flush.
  outs().flush();
  std::string text = "fatal error: " + message.str() + "\n";
  writeAllToStderr(text);
  std::abort();
}

// Null message or file is left out, and line is printed only along with file, as in "unreachable
// executed: bad kind at a.cpp:12".
void wexo::detail::unreachableInternal(const char *message, const char *file,
                                       unsigned line) {
  outs().flush();
  std::string text = "unreachable executed";
  if (message)
    text += std::string(": ") + message;
  if (file)
    text += std::string(" at ") + file + ":" + std::to_string(line);
  writeAllToStderr(text + "\n");
  std::abort();
}
