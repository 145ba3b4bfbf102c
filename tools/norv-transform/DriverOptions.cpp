//===- DriverOptions.cpp - Command line of norv-transform -----------------===//
//
// Flags are `--name` or `--name=value` (a single leading `-` works too);
// `-o FILE` takes its value from the next argument. A `--pass-pipeline` is
// split at top-level commas, so `a{x=1,2},b` is the two passes `a` (options
// `x=1,2`) and `b`.
//
//===----------------------------------------------------------------------===//
#include "DriverOptions.h"

#include <cstdio>
#include <iostream>

using namespace norv::driver;

namespace {
// Turns the argument vector into a DriverOptions and prints the help and version texts.
// parseDriverOptions() walks the arguments once and tries each in a fixed order: input file, `-o`,
// on/off flag, output or pipeline option, and finally pass request. Pipeline elements go through
// parsePipeline() into the same list as single pass flags, so passes keep their command-line order
// across both spellings. The first error is printed where it is found and ends the parse, which
// leaves the options partly filled.
void error(const std::string &message) {
  std::cerr << "norv-transform: error: " << message << "\n";
}

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\n");
  if (b == std::string::npos)
    return "";
  size_t e = s.find_last_not_of(" \t\n");
  return s.substr(b, e - b + 1);
}

/// Splits a pipeline into its passes; false on unbalanced braces or an
/// empty element.
bool parsePipeline(const std::string &text, const std::string &argument,
                   std::vector<PassRequest> &out) {
  std::string element;
  int depth = 0;
  // Turns the text collected since the last top-level comma into one request and empties `element`
  // for the next. Requests already appended stay in `out` when a later element fails.
  auto flush = [&]() {
    std::string item = trim(element);
    element.clear();
    if (item.empty()) {
      error("empty pass name in '" + argument + "'");
      return false;
    }
    PassRequest request;
    request.argument = argument;
    size_t brace = item.find('{');
    if (brace == std::string::npos) {
      request.name = item;
    } else {
      // The options are taken to run to the end of the element, so its last character has to be
      // the closing brace; `a{x=1}b` stops here.
      if (item.back() != '}') {
        error("text after '}' in pass '" + item + "' of '" + argument + "'");
        return false;
      }
      request.name = trim(item.substr(0, brace));
      // Drops both braces: `a{x=1}` has size 6 and its brace at 1, so 3 characters from index 2
      // give `x=1`.
      request.options = trim(item.substr(brace + 1, item.size() - brace - 2));
    }
    out.push_back(request);
    return true;
  };
  for (char c : text) {
    if (c == '{')
      ++depth;
    // Leaving at a stray `}` keeps depth at -1 for the test after the loop. Without the break, the
    // later `{` in `a},{b` would balance it.
    if (c == '}' && --depth < 0)
      break;
    if (c == ',' && depth == 0) {
      if (!flush())
        return false;
      continue;
    }
    element.push_back(c);
  }
  if (depth != 0) {
    error("unbalanced braces in '" + argument + "'");
    return false;
  }
  // Blank text is a pipeline of no passes. It has to be caught before flush(), which would report
  // an empty name, as it does for the end of `a,`.
  if (trim(text).empty())
    return true;
  return flush();
}
} // namespace

bool norv::driver::parseDriverOptions(int argc, char **argv,
                                      DriverOptions &options) {
  // inputFile already defaults to `-`, so a separate flag is needed to tell that an input was
  // named, an explicit `-` included.
  bool haveInput = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-" || arg.empty() || arg[0] != '-') {
      if (haveInput) {
        error("more than one input file: '" + options.inputFile + "' and '" +
              arg + "'");
        return false;
      }
      options.inputFile = arg;
      haveInput = true;
      continue;
    }
    if (arg == "-o") {
      if (i + 1 == argc) {
        error("'-o' needs a file name");
        return false;
      }
      options.outputFile = argv[++i];
      continue;
    }
    // Strip the dashes, split off `=value`.
    std::string body = arg.substr(arg.rfind("--", 0) == 0 ? 2 : 1);
    // Only the first `=` splits, so `--tile=sizes=2,4` gives the name `tile` and the value
    // `sizes=2,4`.
    size_t eq = body.find('=');
    std::string name = body.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : body.substr(eq + 1);
    bool hasValue = eq != std::string::npos;

    // On/off flags of the driver itself.
    bool *flag = nullptr;
    bool flagValue = true;
    if (name == "split-input-file")
      flag = &options.splitInputFile;
    else if (name == "verify-diagnostics")
      flag = &options.verifyDiagnostics;
    else if (name == "print-match-failures")
      flag = &options.printMatchFailures;
    else if (name == "print-locations")
      flag = &options.printLocations;
    else if (name == "allow-unregistered")
      flag = &options.allowUnregistered;
    else if (name == "no-verify") {
      // The option is a negative of its field, so this is the one flag that stores false.
      flag = &options.verify;
      flagValue = false;
    } else if (name == "help" || name == "h")
      flag = &options.showHelp;
    else if (name == "version")
      flag = &options.showVersion;
    if (flag) {
      if (hasValue) {
        error("option '--" + name + "' takes no value");
        return false;
      }
      *flag = flagValue;
      continue;
    }

    if (name == "o") {
      options.outputFile = value;
      continue;
    }
    if (name == "pass-pipeline") {
      // The pipeline may also be the next argument. `--pass-pipeline=` counts as having a value,
      // so it does not consume what follows.
      if (!hasValue && i + 1 < argc)
        value = argv[++i];
      if (!parsePipeline(value, arg, options.passes))
        return false;
      continue;
    }
    // hasValue is not passed on: `--NAME` and `--NAME=` give requests that differ only in their
    // argument text.
    options.passes.push_back({name, value, arg});
  }
  return true;
}

void norv::driver::printDriverHelp(const std::string &passHelp) {
  std::cout
      << "usage: norv-transform [options] [FILE|-]\n"
         "\n"
         "Parses FILE (standard input for '-' or no file), verifies it, runs\n"
         "the passes given in order, verifies again, and prints the IR.\n"
         "\n"
         "options:\n"
         "  -o FILE                 write the output to FILE\n"
         "  --split-input-file      treat each part between '// -----' lines\n"
         "                          as a separate input\n"
         "  --verify-diagnostics    check the diagnostics against the\n"
         "                          expected-error/-warning/-remark/-note\n"
         "                          comments of the input\n"
         "  --print-match-failures  print every match failure of a rewrite\n"
         "                          pattern to standard error\n"
         "  --print-locations       print the location of every op\n"
         "  --allow-unregistered    accept ops of unregistered dialects\n"
         "  --no-verify             do not run the verifier\n"
         "  --pass-pipeline=P       run the comma-separated passes of P,\n"
         "                          each as NAME or NAME{OPTIONS}\n"
         "  --NAME[=OPTIONS]        run the pass NAME; OPTIONS are\n"
         "                          name=value pairs separated by spaces\n"
         "                          or commas (a comma before name= starts\n"
         "                          the next option, any other continues a\n"
         "                          list value)\n"
         "  --help                  print this message\n"
         "  --version               print the version\n"
         "\n"
      << passHelp;
}

void norv::driver::printDriverVersion() {
  std::cout << "norv-transform 0.1 (Norv platform)\n";
}
