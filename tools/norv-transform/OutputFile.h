//===- OutputFile.h - The driver's output, written as it is printed -*- C++
//-*-===//
//
// The printed IR goes to the output file (or standard output) while it is
// printed, through a bounded buffer, instead of being gathered whole in
// memory first. The file is opened at the first write that reaches it or
// when the output is finished, so a run that prints nothing and fails
// leaves no file behind. A failure to open or to write is remembered and
// reported once, when the output is finished, with the same wording the
// tools use for whole-file writes; later writes are dropped. Outputs that
// fit the buffer reach the file only when it is finished, after every
// diagnostic.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/raw_ostream.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace norv::driver {

class OutputFile final : public wexo::raw_ostream {
public:
  /// Output to `path`; "-" is standard output.
  explicit OutputFile(std::string path);
  ~OutputFile() override;

  /// The last character written, or '\n' when nothing was written. Flushes
  /// the stream's own buffer into the held text (not to the output).
  char lastChar() {
    flush();
    return last;
  }

  /// Opens the output if nothing opened it yet, writes what is buffered,
  /// flushes and closes it. Returns false with the first failure in
  /// `error`.
  bool finish(std::string &error);

private:
  void write_impl(const char *data, std::size_t size) override;
  uint64_t current_pos() const override { return pos; }
  std::size_t preferred_buffer_size() const override { return 64 * 1024; }

  /// Opens the output once; a failure is remembered.
  void open();
  /// Passes the buffered text to the output.
  void drain();
  /// Remembers the first failure, with the system's reason.
  void fail();

  /// Bytes held before they go to the output (the stream's own buffer
  /// passes its text on in smaller pieces).
  static constexpr std::size_t kBufferSize = 1 << 20;

  std::string path;
  std::FILE *file = nullptr;
  bool opened = false;
  std::string pending;
  uint64_t pos = 0;
  char last = '\n';
  std::string firstError;
};

} // namespace norv::driver
