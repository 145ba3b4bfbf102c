//===- SplitInput.h - Cutting an input file into cases ----------*- C++ -*-===//
//
// With --split-input-file an input holds independent cases separated by a
// line `// -----`. Each case keeps the line number it starts at, so that
// diagnostics and locations refer to the original file.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norv::driver {

/// One case of the input (a view into the whole input's text) and the
/// 1-based line of the file it starts on.
struct InputChunk {
  std::string_view text;
  unsigned firstLine = 1;
};

/// The line that separates cases in the input and in the output.
inline constexpr std::string_view kSplitMarker = "// -----";

/// Cuts `text` at every separator line (`// -----`, white space around it
/// allowed); with `split` false returns the whole text as one chunk.
std::vector<InputChunk> splitInput(std::string_view text, bool split);

} // namespace norv::driver
