//===- ExpectedDiagnostics.cpp - Checking diagnostics against comments ----===//
//
// Expectations are only read from comments: an `expected-KIND` must follow a
// `//` on its line. Diagnostics are matched in the order they were produced,
// each to the first unmatched expectation that fits it.
//
//===----------------------------------------------------------------------===//
#include "ExpectedDiagnostics.h"

#include <iostream>
#include <optional>

using namespace norv::driver;

// Compares the diagnostics of one case with the expectations written in its comments.
// readExpectations() scans the text line by line, using the two helpers to read the severity and
// the line offset, and stores what it finds; addDiagnostic() only records; finish() pairs the two
// lists and prints what is left over. finish() must run after both lists are complete, since a
// matched expectation keeps its mark and cannot take a second diagnostic. The file name given to
// readExpectations() is compared with that of each diagnostic by exact text, so both sides must
// spell it alike.
std::string_view norv::driver::getExpectedKindName(ExpectedKind kind) {
  switch (kind) {
  case ExpectedKind::Error:
    return "error";
  case ExpectedKind::Warning:
    return "warning";
  case ExpectedKind::Remark:
    return "remark";
  case ExpectedKind::Note:
    return "note";
  }
  return "error";
}

namespace {
// Moves `pos` past the severity word on a match and leaves it alone otherwise, so the caller can
// go on searching from there.
std::optional<ExpectedKind> readKindWord(std::string_view text, size_t &pos) {
  static constexpr std::pair<std::string_view, ExpectedKind> kinds[] = {
      {"error", ExpectedKind::Error},
      {"warning", ExpectedKind::Warning},
      {"remark", ExpectedKind::Remark},
      {"note", ExpectedKind::Note}};
  for (auto [word, kind] : kinds) {
    if (text.substr(pos, word.size()) != word)
      continue;
    size_t after = pos + word.size();
    // The word must end here: `expected-errors` is passed over without a message. The end of the
    // line also counts as an end, so a bare `expected-error` is recognized and then reported for
    // its missing text.
    if (after < text.size() && text[after] != '@' && text[after] != ' ' &&
        text[after] != '\t' && text[after] != '{')
      continue;
    pos = after;
    return kind;
  }
  return std::nullopt;
}

/// Reads `@+N`, `@-N`, `@N`, `@above`, `@below` at `pos` (if there is one)
/// into the target line; false when malformed.
bool readLineSpec(std::string_view text, size_t &pos, unsigned commentLine,
                  long &target) {
  target = commentLine;
  if (pos >= text.size() || text[pos] != '@')
    return true;
  ++pos;
  auto word = [&](std::string_view w) {
    if (text.substr(pos, w.size()) != w)
      return false;
    pos += w.size();
    return true;
  };
  if (word("above")) {
    target = static_cast<long>(commentLine) - 1;
    return true;
  }
  if (word("below")) {
    target = static_cast<long>(commentLine) + 1;
    return true;
  }
  int sign = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
    sign = text[pos++] == '+' ? 1 : -1;
  size_t digits = pos;
  long value = 0;
  // At most nine digits are read, so the value fits even a 32-bit long. A tenth digit stays in the
  // text and fails the caller's test for `{{`.
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' &&
         pos - digits < 9)
    value = value * 10 + (text[pos++] - '0');
  if (pos == digits)
    return false;
  target = sign == 0 ? value : static_cast<long>(commentLine) + sign * value;
  return true;
}
} // namespace

bool DiagnosticVerifier::readExpectations(std::string_view text,
                                          unsigned firstLine,
                                          std::string_view file) {
  fileName = std::string(file);
  bool ok = true;
  unsigned lineNo = firstLine;
  // lineNo advances in the loop header so that lines left by `continue` still count. After a last
  // line without a newline, start is size + 1, which ends the loop.
  for (size_t start = 0; start < text.size(); ++lineNo) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    start = end + 1;

    size_t comment = line.find("//");
    if (comment == std::string_view::npos)
      continue;
    // One comment may hold several expectations. Each search resumes at `pos`, so a malformed one
    // does not hide those after it.
    for (size_t pos = line.find("expected-", comment);
         pos != std::string_view::npos; pos = line.find("expected-", pos)) {
      size_t column = pos + 1;
      pos += 9;
      std::optional<ExpectedKind> kind = readKindWord(line, pos);
      if (!kind)
        continue;
      auto fail = [&](const std::string &message) {
        std::cerr << fileName << ":" << lineNo << ":" << column
                  << ": error: " << message << "\n";
        ok = false;
      };
      long target = lineNo;
      while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
      if (!readLineSpec(line, pos, lineNo, target)) {
        fail("malformed line offset after 'expected-" +
             std::string(getExpectedKindName(*kind)) + "'");
        continue;
      }
      if (target < 1) {
        fail("expected diagnostic refers to a line before the file's start");
        continue;
      }
      while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
      size_t close = line.find("}}", pos);
      if (line.substr(pos, 2) != "{{" || close == std::string_view::npos ||
          close < pos + 2) {
        fail("expected '{{text}}' after 'expected-" +
             std::string(getExpectedKindName(*kind)) + "'");
        continue;
      }
      // `{{expected '}'}}` ends at the last brace of the run.
      while (close + 2 < line.size() && line[close + 2] == '}')
        ++close;
      // For `{{a}}}` with pos 0, the first `}}` is at 3 and the loop above moves close to 4, so
      // two characters from index 2 give `a}`.
      expectations.push_back(
          {*kind, static_cast<unsigned>(target), lineNo,
           static_cast<unsigned>(column),
           std::string(line.substr(pos + 2, close - pos - 2)), false});
      pos = close + 2;
    }
  }
  return ok;
}

void DiagnosticVerifier::addDiagnostic(ExpectedKind kind, std::string file,
                                       unsigned line, unsigned column,
                                       std::string message) {
  produced.push_back({kind, std::move(file), line, column, std::move(message)});
}

bool DiagnosticVerifier::finish() {
  bool ok = true;
  for (const Produced &d : produced) {
    Expectation *partner = nullptr;
    if (d.line != 0 && d.file == fileName) {
      for (Expectation &e : expectations) {
        // The first fit is final: with `bad` and then `bad type` expected on one line, the message
        // `bad type` takes `bad`, and the other stays free for a later diagnostic.
        if (!e.matched && e.kind == d.kind && e.line == d.line &&
            d.message.find(e.text) != std::string::npos) {
          partner = &e;
          break;
        }
      }
    }
    if (partner) {
      partner->matched = true;
      continue;
    }
    ok = false;
    if (d.line == 0)
      std::cerr << fileName << ": error: unexpected "
                << getExpectedKindName(d.kind)
                << " at a location without a file line: " << d.message << "\n";
    else
      std::cerr << d.file << ":" << d.line << ":" << d.column
                << ": error: unexpected " << getExpectedKindName(d.kind) << ": "
                << d.message << "\n";
  }
  for (const Expectation &e : expectations) {
    if (e.matched)
      continue;
    ok = false;
    std::cerr << fileName << ":" << e.sourceLine << ":" << e.column
              << ": error: expected " << getExpectedKindName(e.kind) << " \""
              << e.text << "\" was not produced";
    // The message is placed at the comment, so the target line is added when an offset makes the
    // two differ.
    if (e.line != e.sourceLine)
      std::cerr << " (expected at line " << e.line << ")";
    std::cerr << "\n";
  }
  return ok;
}
