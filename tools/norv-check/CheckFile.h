//===- CheckFile.h - The directives of a check file -------------*- C++ -*-===//
//
// Reading the check lines out of a file: every line holding `PREFIX:` or
// `PREFIX-KIND:` for one of the active prefixes is one directive, in file
// order. `PREFIX-COUNT-N:` is read as N plain directives.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "CheckPattern.h"

#include <string>
#include <string_view>
#include <vector>

namespace norv::check {

enum class DirectiveKind { Check, Next, Same, Not, Label, Dag, Empty };

/// One check line: what it demands, its pattern, and where it was written.
struct Directive {
  DirectiveKind kind = DirectiveKind::Check;
  /// The directive as written, e.g. "CHECK-NEXT" (for messages).
  std::string spelling;
  /// 1-based line and column of the pattern in the check file.
  unsigned line = 0;
  unsigned column = 0;
  /// The whole check-file line (for messages).
  std::string lineText;
  CheckPattern pattern;
};

/// Appends the directives of `text` (the contents of the check file
/// `fileName`) for the given prefixes to `out`. On a malformed directive
/// returns false after printing `FILE:LINE:COL: error: MESSAGE` to stderr.
bool readDirectives(std::string_view text, std::string_view fileName,
                    const std::vector<std::string> &prefixes,
                    std::vector<Directive> &out);

} // namespace norv::check
