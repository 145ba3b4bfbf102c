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
  chunks.push_back({"", 1});
  if (!split) {
    chunks.back().text = std::string(text);
    return chunks;
  }
  unsigned lineNo = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(start, end - start);
    ++lineNo;
    start = end;
    if (isSeparator(line.substr(0, line.find('\n')))) {
      chunks.push_back({"", lineNo + 1});
      continue;
    }
    chunks.back().text += line;
  }
  return chunks;
}
