//===- ExpectedDiagnostics.h - Diagnostics against comments -----*- C++ -*-===//
//
// For --verify-diagnostics: the expectations written in the input as
// `// expected-error {{text}}` (also -warning, -remark, -note), optionally
// with `@+N`, `@-N`, `@above`, `@below` or `@N` to name another line, and the
// matching of the diagnostics a case produced against them. A diagnostic
// matches an expectation of its severity on its line whose text is a
// substring of its message; every diagnostic and every expectation must find
// a partner.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norv::driver {

enum class ExpectedKind { Error, Warning, Remark, Note };

/// Name of a severity as written in messages and comments ("error", ...).
std::string_view getExpectedKindName(ExpectedKind kind);

/// Collects the expectations of one case and the diagnostics it produced,
/// then reports every mismatch.
class DiagnosticVerifier {
public:
  /// Reads the expectations of `text`, whose first line is line `firstLine`
  /// of `fileName`. Returns false after printing an error for a malformed
  /// expectation (no `{{...}}`, a line offset before the file's start).
  bool readExpectations(std::string_view text, unsigned firstLine,
                        std::string_view fileName);

  /// Records a produced diagnostic. `file`/`line`/`column` are its location
  /// (line 0 when it has no file location).
  void addDiagnostic(ExpectedKind kind, std::string file, unsigned line,
                     unsigned column, std::string message);

  /// Matches diagnostics against expectations; prints each unexpected
  /// diagnostic and each expectation nothing matched to stderr. Returns true
  /// when everything matched.
  bool finish();

private:
  struct Expectation {
    ExpectedKind kind;
    unsigned line;       // the line the diagnostic must be reported at
    unsigned sourceLine; // the line of the comment
    unsigned column;
    std::string text;
    bool matched = false;
  };
  struct Produced {
    ExpectedKind kind;
    std::string file;
    unsigned line;
    unsigned column;
    std::string message;
  };
  std::string fileName;
  std::vector<Expectation> expectations;
  std::vector<Produced> produced;
};

} // namespace norv::driver
