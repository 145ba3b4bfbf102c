//===- CheckFile.cpp - Reading directives from a check file ---------------===//
//
// A prefix counts only at the start of a word, so `XCHECK:` is not a `CHECK:`
// directive. Longer prefixes are tried first, so that `CHECK-A` wins over
// `CHECK` when both are active. A suffix that is not a directive kind
// (`CHECK-FOO:`) is not a directive: it may be another run's prefix.
//
//===----------------------------------------------------------------------===//
#include "CheckFile.h"

#include <algorithm>
#include <iostream>

using namespace norv::check;

namespace {
// `-` and `_` count as word characters, so `MY-CHECK:` and `MY_CHECK:` are not read as `CHECK:`.
bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-';
}

/// A directive found on a line: its kind, repeat count, spelling, and where
/// its pattern starts.
struct Found {
  DirectiveKind kind;
  // How many copies readDirectives appends: 1, except for the `COUNT-N` form.
  unsigned count;
  std::string spelling;
  // 0-based offset just past the colon; equals the line length when nothing follows.
  size_t patternStart;
};

/// Reads the kind after `PREFIX` at `pos` (`:` or `-KIND:`).
std::optional<Found> readKind(std::string_view line, size_t pos,
                              const std::string &prefix) {
  // The caller has already compared the prefix at `pos`, so `after` is at most the line length.
  size_t after = pos + prefix.size();
  if (after < line.size() && line[after] == ':')
    return Found{DirectiveKind::Check, 1, prefix, after + 1};
  if (after >= line.size() || line[after] != '-')
    return std::nullopt;
  // The first colon after the dash may lie far along the line. In `CHECK-foo bar: x` the suffix
  // becomes `foo bar`, which the exact comparisons below turn down.
  size_t colon = line.find(':', after);
  if (colon == std::string_view::npos)
    return std::nullopt;
  std::string_view suffix = line.substr(after + 1, colon - after - 1);
  std::string spelling = prefix + "-" + std::string(suffix);
  static constexpr std::pair<std::string_view, DirectiveKind> kinds[] = {
      {"NEXT", DirectiveKind::Next}, {"SAME", DirectiveKind::Same},
      {"NOT", DirectiveKind::Not},   {"LABEL", DirectiveKind::Label},
      {"DAG", DirectiveKind::Dag},   {"EMPTY", DirectiveKind::Empty}};
  for (auto [name, kind] : kinds)
    if (suffix == name)
      return Found{kind, 1, spelling, colon + 1};
  std::string_view countTag = "COUNT-";
  if (suffix.substr(0, countTag.size()) == countTag) {
    std::string_view digits = suffix.substr(countTag.size());
    // std::stoul throws on an empty string and on overflow; one to six digits rule out both and
    // keep the value at 999999 or less. A count of 0 passes here and is reported by
    // readDirectives.
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return Found{DirectiveKind::Check,
                 static_cast<unsigned>(std::stoul(std::string(digits))),
                 spelling, colon + 1};
  }
  return std::nullopt;
}

/// Finds the first directive on `line` for any of `prefixes` (longest first).
std::optional<Found> findDirective(std::string_view line,
                                   const std::vector<std::string> &prefixes) {
  for (size_t pos = 0; pos < line.size(); ++pos) {
    if (pos > 0 && isWordChar(line[pos - 1]))
      continue;
    for (const std::string &prefix : prefixes) {
      if (line.substr(pos, prefix.size()) != prefix)
        continue;
      // A failed read does not end the search, as a shorter prefix or a later position may still
      // match. In `CHECK-FOO: CHECK: x` the second `CHECK` is the one found.
      if (std::optional<Found> found = readKind(line, pos, prefix))
        return found;
    }
  }
  return std::nullopt;
}
} // namespace

bool norv::check::readDirectives(std::string_view text,
                                 std::string_view fileName,
                                 const std::vector<std::string> &prefixes,
                                 std::vector<Directive> &out) {
  std::vector<std::string> sorted = prefixes;
  // With both `CHECK` and `CHECK-NEXT` as prefixes, `CHECK-NEXT:` is therefore a plain directive
  // of the longer prefix. Prefixes of equal length keep the caller's order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const std::string &a, const std::string &b) {
                     return a.size() > b.size();
                   });

  bool ok = true;
  // Set once a directive other than NOT has been accepted, giving NEXT, SAME and EMPTY something
  // to follow.
  bool seenPositive = false;
  unsigned lineNo = 0;
  size_t start = 0;
  // `<=` gives the text after the last newline its own turn, even when it is empty. At the end
  // `start` becomes text.size() + 1, which stops the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    ++lineNo;
    start = end + 1;

    std::optional<Found> found = findDirective(line, sorted);
    if (!found)
      continue;
    // Reports and marks failure but does not leave the loop, so one run shows the errors of
    // several directives.
    auto error = [&](const std::string &message) {
      std::cerr << fileName << ":" << lineNo << ":" << found->patternStart + 1
                << ": error: " << found->spelling << ": " << message << "\n"
                << line << "\n";
      ok = false;
    };
    Directive d;
    d.kind = found->kind;
    d.spelling = found->spelling;
    d.line = lineNo;
    // For `CHECK: foo` patternStart is 6 and the pattern begins at offset 7, so the stored column
    // is 8, while an error above prints column 7.
    size_t patternColumn = line.find_first_not_of(" \t", found->patternStart);
    if (patternColumn == std::string_view::npos)
      patternColumn = found->patternStart;
    d.column = static_cast<unsigned>(patternColumn + 1);
    d.lineText = std::string(line);
    std::string_view patternText = line.substr(found->patternStart);
    // EMPTY never reaches parse, which would reject its missing pattern as an error.
    if (d.kind == DirectiveKind::Empty) {
      if (patternText.find_first_not_of(" \t") != std::string_view::npos)
        error("takes no pattern");
    } else if (std::optional<std::string> message =
                   d.pattern.parse(patternText)) {
      error(*message);
      // The directive is dropped before it can set seenPositive, so it does not count as an
      // earlier match for the ones after it.
      continue;
    }
    bool needsPrevious = d.kind == DirectiveKind::Next ||
                         d.kind == DirectiveKind::Same ||
                         d.kind == DirectiveKind::Empty;
    // This error and the next do not skip the directive; the caller learns of them through the
    // false result.
    if (needsPrevious && !seenPositive)
      error("has no earlier match to follow");
    if (found->count == 0)
      error("count must be at least 1");
    if (d.kind != DirectiveKind::Not)
      seenPositive = true;
    for (unsigned i = 0; i < found->count; ++i)
      out.push_back(d);
  }
  return ok;
}
