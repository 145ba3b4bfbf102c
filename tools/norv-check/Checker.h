//===- Checker.h - Matching an input against check directives ---*- C++ -*-===//
//
// Runs the directives of a check file over an input text. CHECK-LABEL lines
// are matched first and cut the input into blocks; the other directives are
// matched within their block. A failure ends its block, the other blocks are
// still checked, and every failure is reported to stderr.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "CheckFile.h"

#include <string>
#include <vector>

namespace norv::check {

/// Returns true when `input` (named `inputName` in messages) satisfies every
/// directive of `directives`, read from `checkFileName`. Prints each failure
/// with the directive, its line and the input near where it was looked for.
bool runChecks(const std::vector<Directive> &directives,
               const std::string &checkFileName, std::string input,
               const std::string &inputName);

} // namespace norv::check
