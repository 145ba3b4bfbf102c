//===- raw_ostream.h - Fast, simple output streams -----------------------===//
//
// `raw_ostream` is the output interface of the whole code base: a small
// buffer in front of a virtual sink, with `<<` for strings, characters,
// integers, doubles and pointers. Sinks: a std::string, a small vector of
// chars, a file descriptor (`outs()`, `errs()`, files) and nothing.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <wexo/StringRef.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace wexo {

template <typename T> class SmallVectorImpl;

class raw_ostream {
public:
  /// A stream; unbuffered streams pass every write straight to the sink.
  explicit raw_ostream(bool unbuffered = false) : unbuffered(unbuffered) {}
  raw_ostream(const raw_ostream &) = delete;
  raw_ostream &operator=(const raw_ostream &) = delete;
  /// Flushes; subclasses must flush in their own destructor as well.
  virtual ~raw_ostream();

  raw_ostream &operator<<(char c) {
    if (bufCur < bufEnd) {
      *bufCur++ = c;
      return *this;
    }
    return write(&c, 1);
  }
  raw_ostream &operator<<(StringRef s) { return write(s.data(), s.size()); }
  raw_ostream &operator<<(std::string_view s) {
    return write(s.data(), s.size());
  }
  raw_ostream &operator<<(const char *s) {
    return s ? write(s, std::strlen(s)) : *this;
  }
  raw_ostream &operator<<(const std::string &s) {
    return write(s.data(), s.size());
  }
  raw_ostream &operator<<(int v) { return writeSigned(v); }
  raw_ostream &operator<<(long v) { return writeSigned(v); }
  raw_ostream &operator<<(long long v) { return writeSigned(v); }
  raw_ostream &operator<<(unsigned v) { return writeUnsigned(v); }
  raw_ostream &operator<<(unsigned long v) { return writeUnsigned(v); }
  raw_ostream &operator<<(unsigned long long v) { return writeUnsigned(v); }
  /// The shortest decimal form that reads back as the same double.
  raw_ostream &operator<<(double v);
  /// The address in hex ("0x..."); addresses differ between runs, so they
  /// must never reach compared output.
  raw_ostream &operator<<(const void *ptr);

  /// Writes `size` bytes.
  raw_ostream &write(const char *data, std::size_t size) {
    if (static_cast<std::size_t>(bufEnd - bufCur) >= size) {
      if (size)
        std::memcpy(bufCur, data, size);
      bufCur += size;
      return *this;
    }
    return writeSlow(data, size);
  }
  /// Writes `numSpaces` spaces.
  raw_ostream &indent(unsigned numSpaces);
  /// Writes `value` in lower-case hex without prefix.
  raw_ostream &write_hex(unsigned long long value);
  /// Writes `s` with `\\`, `"`, and non-printable characters escaped (as
  /// `\n`, `\t`, `\"`, `\\` or `\xx` hex).
  raw_ostream &write_escaped(StringRef s, bool useHexEscapes = false);

  /// Passes the buffered bytes to the sink.
  void flush() {
    if (bufCur != bufStart)
      flushBuffer();
  }
  /// Number of bytes written so far.
  uint64_t tell() const { return current_pos() + (bufCur - bufStart); }

protected:
  /// Writes bytes to the sink.
  virtual void write_impl(const char *data, std::size_t size) = 0;
  /// Bytes already passed to the sink.
  virtual uint64_t current_pos() const = 0;
  /// Preferred buffer size of a buffered stream.
  virtual std::size_t preferred_buffer_size() const { return 4096; }
  /// Releases the buffer and passes every later write straight to the sink.
  void SetUnbuffered();

private:
  raw_ostream &writeSlow(const char *data, std::size_t size);
  raw_ostream &writeSigned(long long v);
  raw_ostream &writeUnsigned(unsigned long long v);
  void flushBuffer();

  char *bufStart = nullptr;
  char *bufCur = nullptr;
  char *bufEnd = nullptr;
  bool unbuffered;
};

/// A stream that appends to a std::string it does not own. Unbuffered: the
/// string is up to date after every write.
class raw_string_ostream : public raw_ostream {
public:
  explicit raw_string_ostream(std::string &out)
      : raw_ostream(/*unbuffered=*/true), out(out) {}
  ~raw_string_ostream() override;

  /// The string written to.
  std::string &str() { return out; }

private:
  void write_impl(const char *data, std::size_t size) override;
  uint64_t current_pos() const override { return out.size(); }

  std::string &out;
};

/// A stream that appends to a SmallVector of chars. Unbuffered.
class raw_svector_ostream : public raw_ostream {
public:
  explicit raw_svector_ostream(SmallVectorImpl<char> &out);
  ~raw_svector_ostream() override;

  /// The text written so far.
  StringRef str() const;

private:
  void write_impl(const char *data, std::size_t size) override;
  uint64_t current_pos() const override;

  SmallVectorImpl<char> &out;
};

/// A stream that discards everything.
class raw_null_ostream : public raw_ostream {
public:
  raw_null_ostream() : raw_ostream(/*unbuffered=*/true) {}
  ~raw_null_ostream() override;

private:
  void write_impl(const char *, std::size_t size) override { pos += size; }
  uint64_t current_pos() const override { return pos; }

  uint64_t pos = 0;
};

/// A stream writing to a file descriptor.
class raw_fd_ostream : public raw_ostream {
public:
  /// Opens (creates or truncates) `path` for writing; "-" is standard
  /// output. On failure `ec` is set and writes are dropped.
  raw_fd_ostream(StringRef path, std::error_code &ec);
  /// Writes to `fd`, closing it on destruction if `shouldClose`.
  raw_fd_ostream(int fd, bool shouldClose, bool unbuffered = false);
  ~raw_fd_ostream() override;

  /// Flushes and closes the descriptor.
  void close();
  /// True if a write or the open failed.
  bool has_error() const { return static_cast<bool>(ec); }
  std::error_code error() const { return ec; }
  void clear_error() { ec = std::error_code(); }

private:
  void write_impl(const char *data, std::size_t size) override;
  uint64_t current_pos() const override { return pos; }

  int fd = -1;
  bool shouldClose = false;
  uint64_t pos = 0;
  std::error_code ec;
};

/// Standard output (buffered; flushed at exit).
raw_ostream &outs();
/// Standard error (unbuffered).
raw_ostream &errs();
/// A stream that discards everything.
raw_ostream &nulls();

/// Streams `numSpaces` spaces: `os << indent(4)`.
struct indent {
  explicit indent(unsigned numSpaces) : numSpaces(numSpaces) {}
  unsigned numSpaces;
};
inline raw_ostream &operator<<(raw_ostream &os, indent in) {
  return os.indent(in.numSpaces);
}

} // namespace wexo
