//===- DriverOptions.h - Command line of norv-transform ---------*- C++ -*-===//
//
// The options of the driver and their parser. Pass flags are kept as
// requests, in command-line order, for the pass layer to resolve; everything
// else is a fixed option of the driver.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <string>
#include <vector>

namespace norv::driver {

/// One pass asked for on the command line: `--NAME` or `--NAME=OPTIONS`, or
/// one element of `--pass-pipeline`.
struct PassRequest {
  std::string name;
  /// The option text, e.g. `tile-sizes=2,4 loop-type=for`; empty if none.
  std::string options;
  /// The argument it came from, for messages.
  std::string argument;
};

/// Everything the command line selects.
struct DriverOptions {
  std::string inputFile = "-";
  std::string outputFile = "-";
  bool splitInputFile = false;
  bool verifyDiagnostics = false;
  bool printMatchFailures = false;
  bool printLocations = false;
  bool allowUnregistered = false;
  bool verify = true;
  bool showHelp = false;
  bool showVersion = false;
  std::vector<PassRequest> passes;
};

/// Parses `argv`. Flags it does not know become pass requests. Returns false
/// after printing `norv-transform: error: MESSAGE` to stderr on a malformed
/// command line (a missing value, two input files, a bad pipeline).
bool parseDriverOptions(int argc, char **argv, DriverOptions &options);

/// Prints the usage text: the driver's options, then `passHelp` (the list of
/// registered passes, or a line saying there are none).
void printDriverHelp(const std::string &passHelp);

/// Prints the version line.
void printDriverVersion();

} // namespace norv::driver
