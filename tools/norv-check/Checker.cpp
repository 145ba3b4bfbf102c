//===- Checker.cpp - Matching an input against check directives -----------===//
//
// Positions are byte offsets into the whole input; a pattern is matched line
// by line between two offsets. The state of a block is the end of the last
// match, and the CHECK-NOT directives waiting for the next positive match
// that bounds the range they must not match in.
//
//===----------------------------------------------------------------------===//
#include "Checker.h"

#include <algorithm>
#include <iostream>

using namespace norv::check;

namespace {
// Matches check directives against an input kept as one buffer plus a table of line ranges. Labels
// are located first, in order, and the stretches between them become blocks that are walked with a
// moving position. Searches go through find, which returns buffer offsets, and commit stores the
// captures of accepted matches in a variable table that later searches read. Negative directives
// queue up until a match or the block end fixes their range, and checkNots then judges and empties
// the queue.
struct Line {
  size_t begin;
  size_t end; // one past the last character, before the newline
};

class Checker {
public:
  // Both names are kept as references, so the caller's strings must outlive the checker; the input
  // text is owned.
  Checker(const std::string &checkFileName, std::string input,
          const std::string &inputName)
      : checkFileName(checkFileName), buffer(std::move(input)),
        inputName(inputName) {
    // Treat CRLF input like LF input.
    buffer.erase(std::remove(buffer.begin(), buffer.end(), '\r'), buffer.end());
    // Builds the line table: "a\nb\n" gives {0,1} and {2,3}. A final newline opens no extra line,
    // and an empty input leaves the table empty, which the methods that index it have to allow
    // for.
    size_t start = 0;
    while (start < buffer.size()) {
      size_t nl = buffer.find('\n', start);
      size_t end = nl == std::string::npos ? buffer.size() : nl;
      lines.push_back({start, end});
      start = end + 1;
    }
  }

  bool run(const std::vector<Directive> &directives);

private:
  using MatchOrError = std::optional<PatternMatch>;

  size_t lineOf(size_t offset) const;
  MatchOrError find(const Directive &d, size_t from, size_t to, bool &hadError);
  bool runBlock(const std::vector<Directive> &directives, size_t first,
                size_t last, size_t begin, size_t end, bool hasPrevious);
  bool checkNots(std::vector<const Directive *> &pending, size_t from,
                 size_t to);
  bool matchDagGroup(const std::vector<Directive> &directives, size_t first,
                     size_t last, size_t &pos, size_t end,
                     std::vector<const Directive *> &pending);
  void commit(const PatternMatch &m);

  void reportDirective(const Directive &d, const std::string &message);
  void reportInput(size_t offset, const std::string &note, unsigned lines);
  void reportVariables(const Directive &d);

  const std::string &checkFileName;
  std::string buffer;
  const std::string &inputName;
  std::vector<Line> lines;
  VariableTable vars;
  std::string lastError;
};

// Binary search for the last line that begins at or before the offset. A newline belongs to the
// line it ends: with lines {0,1} and {2,3}, offset 1 gives 0 and offset 2 gives 1. An offset past
// the end gives the last line. An empty table also gives 0, so the result is no proof that a line
// exists.
size_t Checker::lineOf(size_t offset) const {
  auto it = std::upper_bound(
      lines.begin(), lines.end(), offset,
      [](size_t off, const Line &line) { return off < line.begin; });
  if (it == lines.begin())
    return 0;
  return static_cast<size_t>(it - lines.begin()) - 1;
}

// Tries one line after another, with the columns clamped to the given range, and returns the first
// match. No match and a pattern error both come back as nullopt; hadError tells them apart, and
// lastError then holds the message. Captures are left in the result, so that a caller can still
// reject the match.
Checker::MatchOrError Checker::find(const Directive &d, size_t from, size_t to,
                                    bool &hadError) {
  hadError = false;
  if (lines.empty() || from > to)
    return std::nullopt;
  for (size_t l = lineOf(from); l < lines.size() && lines[l].begin <= to; ++l) {
    const Line &line = lines[l];
    size_t segFrom = std::max(from, line.begin);
    size_t segTo = std::min(line.end, to);
    // Happens when the search starts behind the last newline: for "a\n" and from 2 the line is
    // {0,1}, so nothing is left to search.
    if (segFrom > segTo)
      continue;
    std::string_view text(buffer.data() + line.begin, line.end - line.begin);
    std::string error;
    MatchOrError m = d.pattern.match(text, segFrom - line.begin,
                                     segTo - line.begin, vars, error);
    // The message, not the missing match, is what marks a failure, so it is tested first.
    if (!error.empty()) {
      hadError = true;
      lastError = error;
      return std::nullopt;
    }
    if (m) {
      // The pattern counts from the start of its line; callers work with offsets into the whole
      // buffer.
      m->begin += line.begin;
      m->end += line.begin;
      return m;
    }
  }
  return std::nullopt;
}

// A name captured again takes the new value.
void Checker::commit(const PatternMatch &m) {
  for (const auto &[name, value] : m.captures)
    vars[name] = value;
}

void Checker::reportDirective(const Directive &d, const std::string &message) {
  std::cerr << checkFileName << ":" << d.line << ":" << d.column
            << ": error: " << d.spelling << ": " << message << "\n"
            << d.lineText << "\n";
}

// Names that have no value yet are skipped.
void Checker::reportVariables(const Directive &d) {
  for (const std::string &name : d.pattern.getUsedVariables()) {
    auto it = vars.find(name);
    if (it != vars.end())
      std::cerr << checkFileName << ":" << d.line << ": note: with \"" << name
                << "\" equal to \"" << it->second << "\"\n";
  }
}

void Checker::reportInput(size_t offset, const std::string &note,
                          unsigned count) {
  if (lines.empty()) {
    std::cerr << inputName << ": note: " << note << " (the input is empty)\n";
    return;
  }
  size_t first = lineOf(offset);
  size_t col = offset >= lines[first].begin ? offset - lines[first].begin : 0;
  std::cerr << inputName << ":" << first + 1 << ":" << col + 1
            << ": note: " << note << "\n";
  for (size_t l = first; l < lines.size() && l < first + count; ++l) {
    std::string number = std::to_string(l + 1);
    // Pads the number to six columns, so that the text starts after nine characters, as it does in
    // the caret row below.
    std::cerr << std::string(number.size() < 6 ? 6 - number.size() : 0, ' ')
              << number << " | "
              << std::string_view(buffer.data() + lines[l].begin,
                                  lines[l].end - lines[l].begin)
              << "\n";
    if (l == first)
      std::cerr << "       | " << std::string(col, ' ') << "^\n";
  }
}

// Goes through the whole queue even after a failure, so that each offending directive is reported.
// The queue is emptied in either case, because its directives must not be judged again over the
// next range.
bool Checker::checkNots(std::vector<const Directive *> &pending, size_t from,
                        size_t to) {
  bool ok = true;
  for (const Directive *d : pending) {
    bool hadError = false;
    MatchOrError m = find(*d, from, to, hadError);
    if (hadError) {
      reportDirective(*d, lastError);
      ok = false;
      continue;
    }
    if (!m)
      continue;
    reportDirective(*d, "excluded string found in input");
    reportVariables(*d);
    reportInput(m->begin, "found here", 1);
    ok = false;
  }
  pending.clear();
  return ok;
}

// Every directive of the group searches from the same pos, which is what allows any order in the
// input. The choice is greedy: a directive takes its first free match and never gives it back.
// Captures are committed at once, so later members of the group can use them. The queued negatives
// are then checked up to the earliest match, and pos moves to the furthest match end.
bool Checker::matchDagGroup(const std::vector<Directive> &directives,
                            size_t first, size_t last, size_t &pos, size_t end,
                            std::vector<const Directive *> &pending) {
  std::vector<std::pair<size_t, size_t>> taken;
  size_t minBegin = end, maxEnd = pos;
  for (size_t k = first; k < last; ++k) {
    const Directive &d = directives[k];
    size_t from = pos;
    while (true) {
      bool hadError = false;
      MatchOrError m = find(d, from, end, hadError);
      if (hadError) {
        reportDirective(d, lastError);
        return false;
      }
      if (!m) {
        reportDirective(d, "expected string not found in input");
        reportVariables(d);
        reportInput(pos, "scanning from here", 5);
        return false;
      }
      // Matches of one group may not overlap; retry after a clash.
      bool overlaps = false;
      // An empty match counts as one character wide: a taken {3,3} acts as 3 to 4, so a second
      // empty match at 3 clashes and the search resumes at 4.
      for (auto [b, e] : taken)
        if (m->begin < std::max(e, b + 1) && b < std::max(m->end, m->begin + 1))
          overlaps = true;
      if (overlaps) {
        // Each retry moves forward by at least one, so the loop ends at the latest when from
        // passes end.
        from = m->begin + 1;
        continue;
      }
      commit(*m);
      taken.emplace_back(m->begin, m->end);
      minBegin = std::min(minBegin, m->begin);
      maxEnd = std::max(maxEnd, m->end);
      break;
    }
  }
  bool ok = checkNots(pending, pos, minBegin);
  pos = maxEnd;
  return ok;
}

// Applies the directives first to last - 1 to the input between begin and end. hasPrevious tells
// whether begin is the end of a real match, which the line-relative directives need. The first
// positive directive that fails ends the block.
bool Checker::runBlock(const std::vector<Directive> &directives, size_t first,
                       size_t last, size_t begin, size_t end,
                       bool hasPrevious) {
  size_t pos = begin;
  std::vector<const Directive *> pending;
  for (size_t k = first; k < last; ++k) {
    const Directive &d = directives[k];
    if (d.kind == DirectiveKind::Not) {
      pending.push_back(&d);
      continue;
    }
    if (d.kind == DirectiveKind::Dag) {
      size_t groupEnd = k;
      while (groupEnd < last && directives[groupEnd].kind == DirectiveKind::Dag)
        ++groupEnd;
      if (!matchDagGroup(directives, k, groupEnd, pos, end, pending))
        return false;
      hasPrevious = true;
      // The loop increment then lands on the first directive after the group.
      k = groupEnd - 1;
      continue;
    }

    // The range the match must lie in.
    size_t from = pos, to = end;
    size_t lineNo = lineOf(pos);
    bool followsLine =
        d.kind == DirectiveKind::Next || d.kind == DirectiveKind::Empty;
    if ((followsLine || d.kind == DirectiveKind::Same) && !hasPrevious) {
      reportDirective(d, "has no earlier match in its block to follow");
      return false;
    }
    if (followsLine) {
      // The next line may also hold the following label; only the part before that label is then
      // searched.
      size_t next = lines.empty() ? 0 : lineNo + 1;
      if (next >= lines.size() || lines[next].begin > end) {
        reportDirective(d, "no line after the previous match");
        reportInput(pos, "previous match ends here", 1);
        return false;
      }
      from = lines[next].begin;
      to = std::min(lines[next].end, end);
    } else if (d.kind == DirectiveKind::Same && !lines.empty()) {
      to = std::min(lines[lineNo].end, end);
    }

    if (d.kind == DirectiveKind::Empty) {
      if (lines[lineNo + 1].end != lines[lineNo + 1].begin) {
        reportDirective(d, "the line after the previous match is not empty");
        reportInput(from, "this line", 1);
        return false;
      }
      if (!checkNots(pending, pos, from))
        return false;
      // Moving onto the empty line makes the next directive count from there. For "a\n\nb", pos
      // goes from 1 to 2, and a following NEXT looks at the line of b.
      pos = from;
      continue;
    }

    bool hadError = false;
    MatchOrError m = find(d, from, to, hadError);
    if (hadError) {
      reportDirective(d, lastError);
      return false;
    }
    if (!m) {
      reportDirective(d, "expected string not found in input");
      reportVariables(d);
      reportInput(from, "scanning from here", 5);
      // This second search only serves the message; the block fails either way.
      if (d.kind == DirectiveKind::Next) {
        bool laterError = false;
        if (MatchOrError later = find(d, to, end, laterError))
          reportInput(later->begin,
                      "it matches here, not on the line after the previous "
                      "match",
                      1);
      }
      return false;
    }
    // Runs before commit, so the negatives see the variables as they were before this match.
    if (!checkNots(pending, pos, m->begin))
      return false;
    commit(*m);
    pos = m->end;
    hasPrevious = true;
  }
  return checkNots(pending, pos, end);
}

// A label that is not found stops the whole run, since the blocks cannot be cut without it. Label
// captures are stored before any block runs, so a label cannot use a variable that a block
// captures.
bool Checker::run(const std::vector<Directive> &directives) {
  // Labels first: they cut the input into blocks.
  std::vector<size_t> labelIndex;
  std::vector<PatternMatch> labelMatch;
  size_t pos = 0;
  for (size_t k = 0; k < directives.size(); ++k) {
    const Directive &d = directives[k];
    if (d.kind != DirectiveKind::Label)
      continue;
    bool hadError = false;
    MatchOrError m = find(d, pos, buffer.size(), hadError);
    if (hadError) {
      reportDirective(d, lastError);
      return false;
    }
    if (!m) {
      reportDirective(d, "label not found in input");
      reportVariables(d);
      reportInput(pos, "scanning from here", 5);
      return false;
    }
    commit(*m);
    labelIndex.push_back(k);
    labelMatch.push_back(*m);
    pos = m->end;
  }

  // Using &= keeps a failed block from skipping the later ones. Variables carry over from block to
  // block.
  bool ok = true;
  size_t firstEnd = labelIndex.empty() ? directives.size() : labelIndex[0];
  size_t firstLimit = labelMatch.empty() ? buffer.size() : labelMatch[0].begin;
  ok &= runBlock(directives, 0, firstEnd, 0, firstLimit, false);
  for (size_t i = 0; i < labelIndex.size(); ++i) {
    bool last = i + 1 == labelIndex.size();
    size_t dirEnd = last ? directives.size() : labelIndex[i + 1];
    size_t limit = last ? buffer.size() : labelMatch[i + 1].begin;
    // The block starts right behind the label's match, so a SAME directive can test the rest of
    // the label's line.
    ok &= runBlock(directives, labelIndex[i] + 1, dirEnd, labelMatch[i].end,
                   limit, true);
  }
  return ok;
}
} // namespace

bool norv::check::runChecks(const std::vector<Directive> &directives,
                            const std::string &checkFileName, std::string input,
                            const std::string &inputName) {
  Checker checker(checkFileName, std::move(input), inputName);
  return checker.run(directives);
}
