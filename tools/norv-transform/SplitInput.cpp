//===- SplitInput.cpp - Cutting an input file into cases ------------------===//
#include "SplitInput.h"

using namespace norv::driver;

namespace {
bool isSeparator(std::string_view line) {
  size_t b = line.find_first_not_of(" \t\r");
  if (b == std::string_view::npos)
    return false;
  size_t e = line.find_last_not_of(" \t\r");
  return line.substr(b, e - b + 1) == kSplitMarker;
}
} // namespace

std::vector<InputChunk> norv::driver::splitInput(std::string_view text,
                                                 bool split) {
  std::vector<InputChunk> chunks;
  if (!split) {
    chunks.push_back({text, 1});
    return chunks;
  }
  // A case runs from the line after a separator (or the start) to the
  // line before the next separator (or the end).
  unsigned lineNo = 0;
  size_t start = 0, chunkStart = 0;
  unsigned chunkLine = 1;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(start, end - start);
    ++lineNo;
    if (isSeparator(line.substr(0, line.find('\n')))) {
      chunks.push_back(
          {text.substr(chunkStart, start - chunkStart), chunkLine});
      chunkStart = end;
      chunkLine = lineNo + 1;
    }
    start = end;
  }
  chunks.push_back({text.substr(chunkStart), chunkLine});
  return chunks;
}
