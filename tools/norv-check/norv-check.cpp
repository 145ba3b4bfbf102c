//===- norv-check.cpp - Checks text against the check lines of a file -----===//
//
// `norv-check CHECKFILE < input`: reads the directives for the active
// prefixes from CHECKFILE and matches standard input against them. Exit
// status 0 when every directive holds, 1 on a mismatch, 2 on a usage error or
// a malformed check file.
//
//===----------------------------------------------------------------------===//
#include "../common/FileIO.h"
#include "CheckFile.h"
#include "Checker.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

using namespace norv::check;

namespace {
// Command-line front end that turns a check file into directives and matches an input against
// them. The stages run in a fixed order: options, prefixes, check file, directives, input,
// matching. A failure in any stage before the matching returns kUsageError, so kMismatch means
// that the matching ran and did not hold.
constexpr int kMismatch = 1;
constexpr int kUsageError = 2;

void printUsage(std::ostream &os) {
  os << "usage: norv-check [options] CHECKFILE < input\n"
        "\n"
        "Matches the input against the check lines of CHECKFILE.\n"
        "\n"
        "options:\n"
        "  --check-prefix=P        use P instead of CHECK (repeatable)\n"
        "  --check-prefixes=P,Q    use all of the listed prefixes\n"
        "  --input-file=FILE       read the input from FILE, not stdin\n"
        "  --help                  print this message\n"
        "\n"
        "directives: P: P-NEXT: P-SAME: P-NOT: P-LABEL: P-DAG: P-EMPTY:\n"
        "            P-COUNT-N:\n"
        "patterns: literal text (runs of white space match any run of\n"
        "          white space), {{regex}}, [[NAME:regex]], [[NAME]]\n";
}

// Plain range comparisons keep the answer independent of the locale.
bool isValidPrefix(const std::string &prefix) {
  if (prefix.empty())
    return false;
  for (char c : prefix)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> prefixes;
  std::string checkFile, inputFile;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes only the form flag=value. The '=' is part of the comparison, so "--check-prefix" does
    // not also claim "--check-prefixes=A,B".
    auto takeValue = [&](const std::string &flag, std::string &value) {
      if (arg.rfind(flag + "=", 0) != 0)
        return false;
      value = arg.substr(flag.size() + 1);
      return true;
    };
    std::string value;
    if (arg == "--help" || arg == "-h") {
      printUsage(std::cout);
      std::cout.flush();
      std::string error;
      // Help counts as a success only once its text has been written out.
      if (norv::tools::flushStandardOutput(error))
        return 0;
      std::cerr << "norv-check: error: " << error << "\n";
      return kUsageError;
    }
    if (takeValue("--check-prefix", value)) {
      prefixes.push_back(value);
    } else if (takeValue("--check-prefixes", value)) {
      std::stringstream list(value);
      std::string item;
      while (std::getline(list, item, ','))
        prefixes.push_back(item);
      // getline yields nothing after a trailing comma, so "A," would pass as just A. The empty
      // prefix added here makes the validation below refuse it.
      if (!value.empty() && value.back() == ',')
        prefixes.push_back("");
    } else if (takeValue("--input-file", value)) {
      // An empty value has the same effect as leaving the option out: standard input is read.
      inputFile = value;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::cerr << "norv-check: error: unknown option '" << arg << "'\n";
      printUsage(std::cerr);
      return kUsageError;
    } else if (checkFile.empty()) {
      // A lone "-" also gets here, because the option test above asks for more than one character.
      checkFile = arg;
    } else {
      std::cerr << "norv-check: error: more than one check file given\n";
      return kUsageError;
    }
  }
  if (checkFile.empty()) {
    std::cerr << "norv-check: error: no check file given\n";
    printUsage(std::cerr);
    return kUsageError;
  }
  // The default applies only when no option supplied a prefix; naming one replaces CHECK rather
  // than adding to it.
  if (prefixes.empty())
    prefixes.push_back("CHECK");
  for (const std::string &prefix : prefixes) {
    if (!isValidPrefix(prefix)) {
      std::cerr << "norv-check: error: invalid check prefix '" << prefix
                << "' (letters, digits, '_' and '-' only)\n";
      return kUsageError;
    }
  }

  std::string checkText, ioError;
  if (!norv::tools::readWholeFile(checkFile, checkText, ioError)) {
    std::cerr << "norv-check: error: check file: " << ioError << "\n";
    return kUsageError;
  }
  std::vector<Directive> directives;
  if (!readDirectives(checkText, checkFile, prefixes, directives))
    return kUsageError;
  // Without this test a mistyped prefix would let any input pass, because an empty directive list
  // has nothing that can fail.
  if (directives.empty()) {
    std::cerr << "norv-check: error: no check directives with prefix";
    for (const std::string &prefix : prefixes)
      std::cerr << " '" << prefix << ":'";
    std::cerr << " in '" << checkFile << "'\n";
    return kUsageError;
  }

  // Read last, so that a bad check file is reported without waiting for standard input.
  std::string input;
  std::string inputName = inputFile.empty() ? "<stdin>" : inputFile;
  if (!norv::tools::readWholeFile(inputFile.empty() ? "-" : inputFile, input,
                                  ioError)) {
    std::cerr << "norv-check: error: input: " << ioError << "\n";
    return kUsageError;
  }
  // The checker refers to both names without copying them; they live in main until the call
  // returns.
  return runChecks(directives, checkFile, std::move(input), inputName)
             ? 0
             : kMismatch;
}
