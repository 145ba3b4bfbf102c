//===- FileIO.h - Reading and writing whole files for the tools -*- C++ -*-===//
//
// The tools read their inputs whole and write their outputs whole. Every
// failure counts: a path that cannot be opened, a read error (a directory
// given as a file), a short write, and the final flush and close (a full
// device). Each function returns false with a message naming the path and
// the system's reason. Standard library only, so norv-check can use it.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace norv::tools {

/// The reason of the last failed call, as the system words it.
inline std::string lastSystemError() { return std::strerror(errno); }

/// Reads all of `path` ("-": standard input) into `text`.
inline bool readWholeFile(const std::string &path, std::string &text,
                          std::string &error) {
  bool isStdin = path == "-";
  std::FILE *file = isStdin ? stdin : std::fopen(path.c_str(), "rb");
  std::string name = isStdin ? "<stdin>" : path;
  if (!file) {
    error = "cannot read '" + name + "': " + lastSystemError();
    return false;
  }
  text.clear();
  char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
    text.append(buffer, got);
  bool ok = !std::ferror(file);
  if (!ok)
    error = "cannot read '" + name + "': " + lastSystemError();
  if (!isStdin)
    std::fclose(file);
  return ok;
}

/// Flushes standard output (after writes through stdio or std::cout) and
/// checks that everything written reached it.
inline bool flushStandardOutput(std::string &error) {
  std::fflush(stdout);
  if (std::ferror(stdout)) {
    error = "cannot write to standard output: " + lastSystemError();
    return false;
  }
  return true;
}

/// Writes `text` to `path` ("-": standard output), flushing and closing it.
inline bool writeWholeFile(const std::string &path, const std::string &text,
                           std::string &error) {
  if (path == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return flushStandardOutput(error);
  }
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = "cannot write '" + path + "': " + lastSystemError();
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  ok &= std::fflush(file) == 0;
  if (!ok)
    error = "cannot write '" + path + "': " + lastSystemError();
  if (std::fclose(file) != 0 && ok) {
    error = "cannot write '" + path + "': " + lastSystemError();
    ok = false;
  }
  return ok;
}

} // namespace norv::tools
