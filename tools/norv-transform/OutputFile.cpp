//===- OutputFile.cpp - The driver's output, written as it is printed -----===//
#include "../common/FileIO.h"
#include "OutputFile.h"

#include <utility>

using namespace norv::driver;

// Text moves in two steps: the stream's own buffer hands pieces to write_impl(), which holds them
// until kBufferSize is reached and drain() writes them out. finish() must be the last call,
// because `opened` stays set and the file is not opened again. The destructor has no drain() of
// its own, so text still held then is dropped.
OutputFile::OutputFile(std::string path) : path(std::move(path)) {}

OutputFile::~OutputFile() {
  flush();
  if (file && file != stdout)
    std::fclose(file);
}

void OutputFile::write_impl(const char *data, std::size_t size) {
  if (size == 0)
    return;
  // Updated before the error check, so the position and last character keep following the print
  // after a failure.
  pos += size;
  last = data[size - 1];
  if (!firstError.empty())
    return;
  if (pending.capacity() < kBufferSize)
    pending.reserve(kBufferSize);
  pending.append(data, size);
  if (pending.size() >= kBufferSize)
    drain();
}

void OutputFile::open() {
  if (opened)
    return;
  opened = true;
  file = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
  if (!file)
    fail();
}

void OutputFile::fail() {
  if (!firstError.empty())
    return;
  firstError = path == "-" ? "cannot write to standard output: "
                           : "cannot write '" + path + "': ";
  firstError += tools::lastSystemError();
  pending.clear();
  pending.shrink_to_fit();
}

void OutputFile::drain() {
  open();
  if (!firstError.empty())
    return;
  if (std::fwrite(pending.data(), 1, pending.size(), file) != pending.size())
    return fail();
  pending.clear();
}

bool OutputFile::finish(std::string &error) {
  flush();
  drain();
  if (file && firstError.empty() && std::fflush(file) != 0)
    fail();
  if (file && file != stdout && std::fclose(file) != 0)
    fail();
  if (file == stdout && std::ferror(stdout))
    fail();
  file = nullptr;
  error = firstError;
  return firstError.empty();
}
