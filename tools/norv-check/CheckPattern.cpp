//===- CheckPattern.cpp - Compiling and matching check patterns -----------===//
//
// A pattern is split into pieces. Patterns made only of literal text, white
// space and variable uses are matched by a direct scan; patterns with regular
// expressions or captures become one std::regex (ECMAScript) per match.
//
//===----------------------------------------------------------------------===//
#include "CheckPattern.h"

using namespace norv::check;

namespace {
// Newline is left out because patterns match within one line. buildRegex spells out the same set
// for Space pieces, so change both together.
bool isHorizontalSpace(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// Also decides whether `[[` may open a variable: in `[[1, 2], [3, 4]]` the digit keeps the
// brackets literal.
bool isIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

/// Escapes `text` so that a regular expression matches it literally.
std::string escapeForRegex(std::string_view text) {
  std::string out;
  for (char c : text) {
    // `-` needs no escape, since it is special only inside a bracket expression and the escaped
    // text is placed outside one.
    if (std::string_view("\\^$.|?*+()[]{}/").find(c) != std::string_view::npos)
      out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

/// Counts the capturing groups of an ECMAScript regex: unescaped `(` outside
/// a bracket expression and not followed by `?`.
unsigned countCapturingGroups(std::string_view re) {
  // For `(a)(?:b)[(]\(` the result is 1: the second group is followed by `?`, the third
  // parenthesis is in a bracket expression and the last is escaped.
  unsigned count = 0;
  bool inClass = false;
  for (size_t i = 0; i < re.size(); ++i) {
    char c = re[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (inClass) {
      if (c == ']')
        inClass = false;
      continue;
    }
    if (c == '[') {
      inClass = true;
      // A `]` right after `[` or `[^` is a member, not the end.
      if (i + 1 < re.size() && re[i + 1] == '^')
        ++i;
      if (i + 1 < re.size() && re[i + 1] == ']')
        ++i;
      continue;
    }
    if (c == '(' && !(i + 1 < re.size() && re[i + 1] == '?'))
      ++count;
  }
  return count;
}

/// Finds the `]]` that closes a capture's regex starting at `from`, skipping
/// escapes and bracket expressions. Returns npos when there is none.
size_t findCaptureEnd(std::string_view text, size_t from) {
  // Tracking bracket expressions lets `[[R:[0-9]]]` work: the first `]` closes the class and the
  // next two end the capture, leaving `[0-9]` as the regex.
  bool inClass = false;
  for (size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (inClass) {
      if (c == ']')
        inClass = false;
      continue;
    }
    if (c == '[') {
      inClass = true;
      if (i + 1 < text.size() && text[i + 1] == '^')
        ++i;
      if (i + 1 < text.size() && text[i + 1] == ']')
        ++i;
      continue;
    }
    if (c == ']' && i + 1 < text.size() && text[i + 1] == ']')
      return i;
  }
  return std::string_view::npos;
}

/// Compiles `re`, turning the library's exception into an error message.
std::optional<std::regex> compileRegex(const std::string &re,
                                       std::string &error) {
  // std::regex reports malformed expressions only by throwing; this is the
  // one place the tool lets an exception happen, and it stops here.
  try {
    return std::regex(re, std::regex::ECMAScript);
  } catch (const std::regex_error &e) {
    error = "invalid regular expression '" + re + "': " + e.what();
    return std::nullopt;
  }
}
} // namespace

std::optional<std::string> CheckPattern::parse(std::string_view text) {
  // Clears the result of an earlier parse, so the object can be reused.
  pieces.clear();
  fixedRegex.reset();
  while (!text.empty() && isHorizontalSpace(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isHorizontalSpace(text.back()))
    text.remove_suffix(1);
  if (text.empty())
    return std::string("empty pattern");

  auto appendLiteral = [&](char c) {
    // Neighbouring literal characters share one piece; any other piece in between starts a new
    // one.
    if (pieces.empty() || pieces.back().kind != PieceKind::Literal)
      pieces.push_back({PieceKind::Literal, "", ""});
    pieces.back().text.push_back(c);
  };

  size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i, 2) == "{{") {
      size_t end = text.find("}}", i + 2);
      if (end == std::string_view::npos)
        return std::string("unterminated '{{' in pattern");
      // `{{a{2}}}` ends at the last brace of the run.
      while (end + 2 < text.size() && text[end + 2] == '}')
        ++end;
      // In `{{a{2}}}` the first `}}` is at offset 5; the loop moves `end` to 6, so the regex is
      // the four characters `a{2}` and scanning resumes at 8.
      std::string re(text.substr(i + 2, end - i - 2));
      if (re.empty())
        return std::string("empty regular expression '{{}}'");
      std::string error;
      // The compiled result is discarded. Compiling each fragment alone reports a malformed one at
      // parse time and quotes only its own text, not the combined expression.
      if (!compileRegex(re, error))
        return error;
      pieces.push_back({PieceKind::Regex, re, ""});
      i = end + 2;
      continue;
    }
    if (text.substr(i, 2) == "[[" && i + 2 < text.size() &&
        isIdentStart(text[i + 2])) {
      size_t nameEnd = i + 2;
      while (nameEnd < text.size() && isIdentChar(text[nameEnd]))
        ++nameEnd;
      std::string name(text.substr(i + 2, nameEnd - i - 2));
      if (text.substr(nameEnd, 2) == "]]") {
        // Whether the variable has a value is not checked here; an undefined one is reported when
        // the pattern is matched.
        pieces.push_back({PieceKind::Use, name, ""});
        i = nameEnd + 2;
        continue;
      }
      if (nameEnd < text.size() && text[nameEnd] == ':') {
        size_t end = findCaptureEnd(text, nameEnd + 1);
        if (end == std::string_view::npos)
          return "unterminated capture '[[" + name + ":'";
        std::string re(text.substr(nameEnd + 1, end - nameEnd - 1));
        if (re.empty())
          return "empty regular expression in capture '" + name + "'";
        std::string error;
        if (!compileRegex(re, error))
          return error;
        pieces.push_back({PieceKind::Capture, re, name});
        i = end + 2;
        continue;
      }
      // Not a variable: `[[` is literal text (for example a nested array).
    }
    if (isHorizontalSpace(text[i])) {
      while (i < text.size() && isHorizontalSpace(text[i]))
        ++i;
      // A whole run becomes one piece, so the amount of white space in the pattern does not
      // matter, only that there is some.
      pieces.push_back({PieceKind::Space, "", ""});
      continue;
    }
    appendLiteral(text[i]);
    ++i;
  }

  bool usesVariables = false;
  for (const Piece &piece : pieces)
    usesVariables |= piece.kind == PieceKind::Use;
  // Without Use pieces the expression is the same for every match, and the empty table passed to
  // buildRegex is never consulted. A single use, even of a capture in this same pattern, moves
  // compilation to match.
  if (needsRegex() && !usesVariables) {
    std::string error;
    std::optional<std::string> re =
        buildRegex({}, fixedGroupNames, fixedGroupIndex, error);
    if (!re)
      return error;
    fixedRegex = compileRegex(*re, error);
    if (!fixedRegex)
      return error;
  }
  return std::nullopt;
}

// A name used twice is listed twice, and uses that refer to a capture in the same pattern are
// included.
std::vector<std::string> CheckPattern::getUsedVariables() const {
  std::vector<std::string> names;
  for (const Piece &piece : pieces)
    if (piece.kind == PieceKind::Use)
      names.push_back(piece.text);
  return names;
}

// Use pieces do not require a regex, because their values are compared as plain text.
bool CheckPattern::needsRegex() const {
  for (const Piece &piece : pieces)
    if (piece.kind == PieceKind::Regex || piece.kind == PieceKind::Capture)
      return true;
  return false;
}

// Joins the pieces into one expression. groupNames and groupIndex run in parallel: entry k gives a
// capture's name and its group number. For `{{(a|b)}} [[R:x(y)]] [[S:z]]` the regex piece takes
// group 1, R is 2, its inner group is 3 and S is 4.
std::optional<std::string> CheckPattern::buildRegex(
    const VariableTable &vars, std::vector<std::string> &groupNames,
    std::vector<unsigned> &groupIndex, std::string &error) const {
  groupNames.clear();
  groupIndex.clear();
  std::string out;
  unsigned groups = 0;
  for (const Piece &piece : pieces) {
    switch (piece.kind) {
    case PieceKind::Literal:
      out += escapeForRegex(piece.text);
      break;
    case PieceKind::Space:
      out += "[ \\t\\v\\f\\r]+";
      break;
    case PieceKind::Regex:
      // The non-capturing group confines an alternation such as `a|b` to this piece and leaves the
      // group numbers unchanged. Groups written inside the regex still have to be counted.
      out += "(?:" + piece.text + ")";
      groups += countCapturingGroups(piece.text);
      break;
    case PieceKind::Capture:
      out += "(" + piece.text + ")";
      groupNames.push_back(piece.name);
      // The capture's own parenthesis opens before those inside it, so it is numbered first.
      groupIndex.push_back(++groups);
      groups += countCapturingGroups(piece.text);
      break;
    case PieceKind::Use: {
      // A capture made earlier in this same pattern is a back-reference.
      unsigned local = 0;
      // There is no early exit, so the latest capture of a repeated name wins. 0 can mean "none"
      // because group 0 is the whole match.
      for (size_t k = 0; k < groupNames.size(); ++k)
        if (groupNames[k] == piece.text)
          local = groupIndex[k];
      if (local) {
        // The wrapper separates the group number from what follows: group 1 before a literal `0`
        // would otherwise read as `\10`.
        out += "(?:\\" + std::to_string(local) + ")";
        break;
      }
      auto it = vars.find(piece.text);
      if (it == vars.end()) {
        error = "use of undefined variable '" + piece.text + "'";
        return std::nullopt;
      }
      // The value is escaped so that characters such as `.` or `(` in captured text match only
      // themselves.
      out += escapeForRegex(it->second);
      break;
    }
    }
  }
  return out;
}

// Matches without std::regex: first turns the pieces into tokens with variable values filled in,
// then tries candidate positions from left to right. It produces no captures, as match sends
// patterns containing them elsewhere.
std::optional<PatternMatch>
CheckPattern::matchLiteral(std::string_view text, size_t from, size_t to,
                           const VariableTable &vars,
                           std::string &error) const {
  // Tokens: exact strings, and empty strings standing for a run of space.
  std::vector<std::string> tokens;
  // Parallel to `tokens`; tells a white-space token from an exact string that happens to be empty.
  std::vector<bool> isSpace;
  for (const Piece &piece : pieces) {
    if (piece.kind == PieceKind::Space) {
      tokens.emplace_back();
      isSpace.push_back(true);
      continue;
    }
    std::string value = piece.text;
    if (piece.kind == PieceKind::Use) {
      auto it = vars.find(piece.text);
      if (it == vars.end()) {
        error = "use of undefined variable '" + piece.text + "'";
        return std::nullopt;
      }
      value = it->second;
    }
    // Adjacent literals and values are joined into one token: `%[[R]],` with R set to `12` becomes
    // `%12,`, which can be searched for as a whole.
    if (tokens.empty() || isSpace.back()) {
      tokens.emplace_back();
      isSpace.push_back(false);
    }
    tokens.back() += value;
  }

  // Returns the offset just past the match when all tokens fit at `start` without going beyond
  // `to`. A space token needs at least one character and takes the entire run.
  auto matchAt = [&](size_t start) -> std::optional<size_t> {
    size_t p = start;
    for (size_t k = 0; k < tokens.size(); ++k) {
      if (isSpace[k]) {
        if (p >= to || !isHorizontalSpace(text[p]))
          return std::nullopt;
        while (p < to && isHorizontalSpace(text[p]))
          ++p;
        continue;
      }
      const std::string &tok = tokens[k];
      if (p + tok.size() > to || text.substr(p, tok.size()) != tok)
        return std::nullopt;
      p += tok.size();
    }
    return p;
  };

  for (size_t start = from; start <= to; ++start) {
    // Jumps to the next occurrence of the first token rather than trying every offset. For the
    // pattern `a c` in `a b a  c`, offset 0 fails at `b`, the search resumes at 1 and finds offset
    // 4, and the match is [4, 8).
    if (!tokens.empty() && !isSpace[0]) {
      size_t found = text.find(tokens[0], start);
      // The search covers all of `text`, so a hit may lie beyond `to`. Later starts could only
      // find the same hit or one further right, so the scan can stop.
      if (found == std::string_view::npos || found + tokens[0].size() > to)
        return std::nullopt;
      start = found;
    }
    if (std::optional<size_t> end = matchAt(start))
      return PatternMatch{start, *end, {}};
  }
  return std::nullopt;
}

std::optional<PatternMatch> CheckPattern::match(std::string_view text,
                                                size_t from, size_t to,
                                                const VariableTable &vars,
                                                std::string &error) const {
  // Such patterns take the direct scan, which also resolves their variable uses.
  if (!needsRegex())
    return matchLiteral(text, from, to, vars, error);

  // Declared at function level because `re` may point into it and must stay valid until the
  // results have been read.
  std::optional<std::regex> perMatch;
  std::vector<std::string> names;
  std::vector<unsigned> indices;
  const std::regex *re = nullptr;
  if (fixedRegex) {
    re = &*fixedRegex;
    names = fixedGroupNames;
    indices = fixedGroupIndex;
  } else {
    // `vars` can differ between calls, so a pattern with variable uses is rebuilt and recompiled
    // each time.
    std::optional<std::string> source = buildRegex(vars, names, indices, error);
    if (!source)
      return std::nullopt;
    perMatch = compileRegex(*source, error);
    if (!perMatch)
      return std::nullopt;
    re = &*perMatch;
  }

  auto flags = std::regex_constants::match_default;
  // Lets the library look at the character before `from`, so `^` does not match in the middle of a
  // line and `\b` sees the real neighbour. It must stay unset at 0, where there is no such
  // character.
  if (from > 0)
    flags |= std::regex_constants::match_prev_avail;
  // Keeps `$` from matching at `to` when the line continues past it.
  if (to < text.size())
    flags |= std::regex_constants::match_not_eol;
  // Holds iterators into `text`, not copies; the captured strings are copied out below before
  // returning.
  std::match_results<std::string_view::const_iterator> m;
  bool found = false;
  // Matching can throw on pathological expressions (complexity, stack).
  try {
    found = std::regex_search(text.begin() + from, text.begin() + to, m, *re,
                              flags);
  } catch (const std::regex_error &e) {
    error = std::string("regular expression matching failed: ") + e.what();
    return std::nullopt;
  }
  if (!found)
    return std::nullopt;
  PatternMatch result;
  // Positions are relative to where the search began, so `from` is added back: with `from` at 10,
  // a match at position 3 of length 4 gives [13, 17).
  result.begin = from + static_cast<size_t>(m.position(0));
  result.end = result.begin + static_cast<size_t>(m.length(0));
  // Captures are returned in pattern order, and the caller's variable table is left untouched. A
  // name captured twice yields two entries.
  for (size_t k = 0; k < names.size(); ++k)
    result.captures.emplace_back(names[k], m[indices[k]].str());
  return result;
}
