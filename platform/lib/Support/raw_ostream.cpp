//===- raw_ostream.cpp - Output streams ----------------------------------===//
//
// The buffer logic of raw_ostream, number formatting, and the string,
// vector, null and file-descriptor sinks with the standard streams.
//
//===----------------------------------------------------------------------===//
#include <wexo/SmallVector.h>
#include <wexo/raw_ostream.h>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

using namespace wexo;

//===----------------------------------------------------------------------===//
// raw_ostream
//===----------------------------------------------------------------------===//

raw_ostream::~raw_ostream() { delete[] bufStart; }

// The length is taken before `bufCur` is reset; the bytes themselves stay in place for the sink to
// read.
void raw_ostream::flushBuffer() {
  std::size_t n = static_cast<std::size_t>(bufCur - bufStart);
  bufCur = bufStart;
  write_impl(bufStart, n);
}

void raw_ostream::SetUnbuffered() {
  // Pending bytes must reach the sink before the buffer holding them is deleted. The null pointers
  // then leave the destructor nothing to free.
  flush();
  delete[] bufStart;
  bufStart = bufCur = bufEnd = nullptr;
  unbuffered = true;
}

raw_ostream &raw_ostream::writeSlow(const char *data, std::size_t size) {
  if (unbuffered) {
    write_impl(data, size);
    return *this;
  }
  // The buffer is allocated on the first write that gets here, so a stream that is never written
  // to needs none.
  if (!bufStart) {
    std::size_t bufSize = preferred_buffer_size();
    bufStart = new char[bufSize];
    bufCur = bufStart;
    bufEnd = bufStart + bufSize;
  }
  // Earlier bytes go out first to keep the output in order. A piece as large as the whole buffer
  // then bypasses it: with 4096 bytes of buffer, 4096 go straight to the sink and 4095 are copied.
  flush();
  if (size >= static_cast<std::size_t>(bufEnd - bufStart)) {
    write_impl(data, size);
    return *this;
  }
  std::memcpy(bufCur, data, size);
  bufCur += size;
  return *this;
}

raw_ostream &raw_ostream::writeSigned(long long v) {
  // The longest value, -9223372036854775808, takes 20 characters. to_chars adds no terminator, so
  // the length comes from the returned end pointer.
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof(buf), v);
  return write(buf, static_cast<std::size_t>(result.ptr - buf));
}

raw_ostream &raw_ostream::writeUnsigned(unsigned long long v) {
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof(buf), v);
  return write(buf, static_cast<std::size_t>(result.ptr - buf));
}

// to_chars without a precision gives the shortest text that reads back as the same double,
// independent of the locale: 0.1 prints as "0.1".
raw_ostream &raw_ostream::operator<<(double v) {
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof(buf), v);
  return write(buf, static_cast<std::size_t>(result.ptr - buf));
}

raw_ostream &raw_ostream::operator<<(const void *ptr) {
  *this << "0x";
  return write_hex(reinterpret_cast<std::uintptr_t>(ptr));
}

// Prints lower-case digits with no prefix or padding, so 255 gives "ff".
raw_ostream &raw_ostream::write_hex(unsigned long long value) {
  char buf[20];
  auto result = std::to_chars(buf, buf + sizeof(buf), value, 16);
  return write(buf, static_cast<std::size_t>(result.ptr - buf));
}

raw_ostream &raw_ostream::indent(unsigned numSpaces) {
  static const char spaces[] = "                                "
                               "                                ";
  // The terminating NUL of the array is left out of the chunk.
  constexpr unsigned chunk = sizeof(spaces) - 1;
  while (numSpaces > chunk) {
    write(spaces, chunk);
    numSpaces -= chunk;
  }
  return write(spaces, numSpaces);
}

raw_ostream &raw_ostream::write_escaped(StringRef s, bool useHexEscapes) {
  static const char hexDigits[] = "0123456789abcdef";
  for (char c : s) {
    // Plain char may be signed; the unsigned copy keeps bytes from 0x80 up out of the printable
    // range and makes the shift below index `hexDigits` correctly.
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
    case '\\':
      *this << '\\' << '\\';
      continue;
    case '"':
      *this << '\\' << '"';
      continue;
    case '\n':
      if (!useHexEscapes) {
        *this << '\\' << 'n';
        continue;
      }
      // Leaving the switch, unlike `continue`, goes on to the hex form, so a newline with
      // `useHexEscapes` becomes "\0a".
      break;
    case '\t':
      if (!useHexEscapes) {
        *this << '\\' << 't';
        continue;
      }
      break;
    default:
      break;
    }
    if (u >= 0x20 && u < 0x7f) {
      *this << c;
      continue;
    }
    *this << '\\' << hexDigits[u >> 4] << hexDigits[u & 15];
  }
  return *this;
}

//===----------------------------------------------------------------------===//
// Sinks
//===----------------------------------------------------------------------===//

raw_string_ostream::~raw_string_ostream() { flush(); }

void raw_string_ostream::write_impl(const char *data, std::size_t size) {
  out.append(data, size);
}

// Being unbuffered, the stream passes each write directly to the vector, so `str` and
// `current_pos` need no flush.
raw_svector_ostream::raw_svector_ostream(SmallVectorImpl<char> &out)
    : raw_ostream(/*unbuffered=*/true), out(out) {}

raw_svector_ostream::~raw_svector_ostream() { flush(); }

StringRef raw_svector_ostream::str() const {
  return StringRef(out.data(), out.size());
}

void raw_svector_ostream::write_impl(const char *data, std::size_t size) {
  out.append(data, data + size);
}

uint64_t raw_svector_ostream::current_pos() const { return out.size(); }

raw_null_ostream::~raw_null_ostream() { flush(); }

raw_fd_ostream::raw_fd_ostream(StringRef path, std::error_code &ec) {
  if (path == "-") {
    fd = 1;
    shouldClose = false;
    ec = std::error_code();
    return;
  }
  std::string pathStr = path.str();
  // An existing file is emptied on opening. If opening fails, `fd` stays negative and later writes
  // are discarded.
  fd = ::open(pathStr.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) {
    ec = std::error_code(errno, std::generic_category());
    this->ec = ec;
    return;
  }
  shouldClose = true;
  ec = std::error_code();
}

raw_fd_ostream::raw_fd_ostream(int fd, bool shouldClose, bool unbuffered)
    : raw_ostream(unbuffered), fd(fd), shouldClose(shouldClose) {}

// Flushing has to happen here, while `write_impl` of this class can still be called and the
// descriptor is open. After `close` the negative `fd` skips all of this.
raw_fd_ostream::~raw_fd_ostream() {
  if (fd >= 0) {
    flush();
    if (shouldClose)
      ::close(fd);
  }
}

void raw_fd_ostream::close() {
  if (fd < 0)
    return;
  flush();
  if (shouldClose && ::close(fd) != 0)
    ec = std::error_code(errno, std::generic_category());
  // Marks the stream closed even when the descriptor is left open for its owner, so a second call
  // does nothing.
  fd = -1;
}

void raw_fd_ostream::write_impl(const char *data, std::size_t size) {
  // The position advances by the full size even if the bytes are later dropped.
  pos += size;
  if (fd < 0)
    return;
  // A write may accept only part of the data: if 60 of 100 bytes are taken, the loop goes on with
  // the remaining 40. Interrupted or would-block calls are retried; another error is stored in
  // `ec` and ends the attempt.
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      ec = std::error_code(errno, std::generic_category());
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

raw_ostream &wexo::outs() {
  static raw_fd_ostream stream(1, /*shouldClose=*/false);
  return stream;
}

raw_ostream &wexo::errs() {
  // Unbuffered, so messages appear at once, even if the program then stops abnormally.
  static raw_fd_ostream stream(2, /*shouldClose=*/false, /*unbuffered=*/true);
  return stream;
}

raw_ostream &wexo::nulls() {
  static raw_null_ostream stream;
  return stream;
}
