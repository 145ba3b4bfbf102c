//===- CheckPattern.h - One compiled check pattern --------------*- C++ -*-===//
//
// A check pattern is the text after a directive: literal text in which a run
// of white space matches any run of white space, `{{regex}}` regular
// expressions, `[[NAME:regex]]` captures and `[[NAME]]` uses of a capture.
// Patterns match within one line of the input.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace norv::check {

/// Values of the captures made so far, by name.
using VariableTable = std::map<std::string, std::string>;

/// Where a pattern matched inside the searched text, and what it captured.
struct PatternMatch {
  size_t begin = 0;
  size_t end = 0;
  std::vector<std::pair<std::string, std::string>> captures;
};

class CheckPattern {
public:
  /// Compiles `text`. Returns an error message when the pattern is malformed
  /// (an unterminated `{{` or `[[`, a bad variable name, an invalid regular
  /// expression, or an empty pattern); the pattern is then unusable.
  std::optional<std::string> parse(std::string_view text);

  /// Finds the leftmost match in `text[from, to)`, where `text` is one input
  /// line (so `^`, `$` and `\b` see the line's real boundaries). Variable uses
  /// take their values from `vars`; a use of an undefined variable sets
  /// `error` and returns no match.
  std::optional<PatternMatch> match(std::string_view text, size_t from,
                                    size_t to, const VariableTable &vars,
                                    std::string &error) const;

  /// The variables this pattern uses (not those it defines), in order.
  std::vector<std::string> getUsedVariables() const;

private:
  enum class PieceKind { Literal, Space, Regex, Capture, Use };
  struct Piece {
    PieceKind kind;
    std::string text; // literal text, regex, or variable name
    std::string name; // variable name of a capture
  };

  bool needsRegex() const;
  std::optional<std::string> buildRegex(const VariableTable &vars,
                                        std::vector<std::string> &groupNames,
                                        std::vector<unsigned> &groupIndex,
                                        std::string &error) const;
  std::optional<PatternMatch> matchLiteral(std::string_view text, size_t from,
                                           size_t to, const VariableTable &vars,
                                           std::string &error) const;

  std::vector<Piece> pieces;
  // Patterns whose regex does not depend on variable values are compiled
  // once, at parse time.
  std::optional<std::regex> fixedRegex;
  std::vector<std::string> fixedGroupNames;
  std::vector<unsigned> fixedGroupIndex;
};

} // namespace norv::check
