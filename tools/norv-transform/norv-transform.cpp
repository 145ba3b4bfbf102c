//===- norv-transform.cpp - Parse, verify, transform and print IR ---------===//
//
// The command-line driver: reads a file of the IR text format (or standard
// input), parses and verifies each case, runs the requested passes with a
// verification after each, and prints the result. Diagnostics go to stderr
// as `FILE:LINE:COL: SEVERITY: MESSAGE`, or, with --verify-diagnostics, are
// checked against the expectations written in the input. Exit status 0 on
// success, 1 on any error.
//
//===----------------------------------------------------------------------===//
#include "../../test/lib/TestPasses.h"
#include "../common/FileIO.h"
#include "DriverOptions.h"
#include "ExpectedDiagnostics.h"
#include "LibraryRegistration.h"
#include "OutputFile.h"
#include "SplitInput.h"

#include <norv/IR/AsmPrinter.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/Diagnostics.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/Location.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/IR/Verifier.h>
#include <norv/InitAllDialects.h>
#include <norv/Pass/PassManager.h>
#include <norv/Pass/PassRegistry.h>
#include <norv/Rewrite/HostRewriteListener.h>

#include <wexo/raw_ostream.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

using namespace norv;
using namespace norv::driver;

namespace {
/// A location reduced to what a message prints: a file position, or
/// nothing when the location holds none.
struct FilePosition {
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
};

/// Finds the file position inside `loc`: the location itself, the child of
/// a name location, or the first file position of a fused location.
FilePosition getFilePosition(Location loc) {
  if (auto fileLoc = dyn_cast<FileLineColLoc>(loc))
    return {fileLoc.getFilename().str(), fileLoc.getLine(),
            fileLoc.getColumn()};
  if (auto nameLoc = dyn_cast<NameLoc>(loc))
    if (Location child = nameLoc.getChildLoc())
      return getFilePosition(child);
  if (auto fused = dyn_cast<FusedLoc>(loc)) {
    for (Location part : fused.getLocations()) {
      FilePosition pos = getFilePosition(part);
      if (pos.line != 0)
        return pos;
    }
  }
  return {};
}

ExpectedKind getKind(DiagnosticSeverity severity) {
  switch (severity) {
  case DiagnosticSeverity::Error:
    return ExpectedKind::Error;
  case DiagnosticSeverity::Warning:
    return ExpectedKind::Warning;
  case DiagnosticSeverity::Remark:
    return ExpectedKind::Remark;
  case DiagnosticSeverity::Note:
    return ExpectedKind::Note;
  }
  return ExpectedKind::Error;
}

/// Prints one diagnostic line `FILE:LINE:COL: SEVERITY: MESSAGE`; a location
/// without a file position prints in its text form instead.
void printDiagnosticLine(Location loc, DiagnosticSeverity severity,
                         const std::string &message) {
  FilePosition pos = getFilePosition(loc);
  std::string where;
  if (pos.line != 0) {
    where = pos.file + ":" + std::to_string(pos.line) + ":" +
            std::to_string(pos.column);
  } else {
    wexo::raw_string_ostream os(where);
    loc.print(os);
  }
  std::cerr << where << ": " << getExpectedKindName(getKind(severity)) << ": "
            << message << "\n";
}

/// Builds the requested passes, in command-line order. Prints every
/// problem (unknown pass, unknown option, bad value) and returns false if
/// there was one.
bool buildPasses(const DriverOptions &options, const PassRegistry &passes,
                 std::vector<std::unique_ptr<Pass>> &built) {
  bool ok = true;
  for (const PassRequest &request : options.passes) {
    bool fromPipeline = request.argument.rfind("--pass-pipeline", 0) == 0 ||
                        request.argument.rfind("-pass-pipeline", 0) == 0;
    if (!passes.lookup(request.name)) {
      if (fromPipeline)
        std::cerr << "norv-transform: error: unknown pass '" << request.name
                  << "' in '" << request.argument << "'\n";
      else
        std::cerr << "norv-transform: error: unknown pass or option '"
                  << request.argument << "'\n";
      ok = false;
      continue;
    }
    std::string errors;
    wexo::raw_string_ostream errorStream(errors);
    std::unique_ptr<Pass> pass =
        passes.createPass(request.name, request.options, errorStream);
    errorStream.flush();
    if (!pass) {
      StringRef rest = errors;
      while (!rest.empty()) {
        auto [line, tail] = rest.split('\n');
        if (!line.empty())
          std::cerr << "norv-transform: error: " << line.str() << " in '"
                    << request.argument << "'\n";
        rest = tail;
      }
      ok = false;
      continue;
    }
    built.push_back(std::move(pass));
  }
  return ok;
}

/// Prints `match failure on 'OP': REASON` for every match failure that a
/// pattern reports, wherever it runs.
class MatchFailurePrinter final : public HostRewriteListener {
public:
  void notifyPatternMatchFailure(
      Operation *root, Location loc,
      function_ref<void(Diagnostic &)> reasonCallback) override {
    Diagnostic diag(loc, DiagnosticSeverity::Remark);
    reasonCallback(diag);
    std::cerr << "match failure on '"
              << (root ? root->getName().getStringRef().str()
                       : std::string("?"))
              << "': " << diag.str() << "\n";
  }
  void
  notifyMatchFailure(Location loc,
                     function_ref<void(Diagnostic &)> reasonCallback) override {
    notifyPatternMatchFailure(nullptr, loc, reasonCallback);
  }
};

/// How one case ended.
struct ChunkResult {
  /// Parsed, transformed and verified: its IR is in the output.
  bool printed = false;
  /// Printed and no error reported (with --verify-diagnostics: the
  /// diagnostics matched the expectations).
  bool ok = false;
};

/// Parses, verifies, transforms and prints one case to `output`. A case
/// whose passes all ran is printed even when something reported an error
/// on the way (a pass that recovers from a failed call), so that the IR it
/// left can be checked; the error still makes the case fail.
ChunkResult processChunk(const InputChunk &chunk, const std::string &fileName,
                         const DriverOptions &options,
                         const DialectRegistry &registry,
                         ArrayRef<std::unique_ptr<Pass>> passes,
                         OutputFile &output) {
  NorvContext ctx(registry);
  // The driver runs every pass on this thread: uniquing needs no lock.
  ctx.disableMultithreading();
  ctx.loadAllAvailableDialects();
  ctx.allowUnregisteredDialects(options.allowUnregistered);

  DiagnosticVerifier verifier;
  if (options.verifyDiagnostics &&
      !verifier.readExpectations(chunk.text, chunk.firstLine, fileName))
    return {};
  // An error printed means the case failed, whatever the pass reported.
  bool printedError = false;
  auto record = [&](Location loc, DiagnosticSeverity severity,
                    const std::string &message) {
    if (!options.verifyDiagnostics) {
      printedError |= severity == DiagnosticSeverity::Error;
      printDiagnosticLine(loc, severity, message);
      return;
    }
    FilePosition pos = getFilePosition(loc);
    verifier.addDiagnostic(getKind(severity), pos.file, pos.line, pos.column,
                           message);
  };
  ScopedDiagnosticHandler handler(&ctx, [&](Diagnostic &diag) {
    record(diag.getLocation(), diag.getSeverity(), diag.str());
    for (const Diagnostic *note : diag.getNotes())
      record(note->getLocation(), note->getSeverity(), note->str());
    return success();
  });

  ParserConfig config;
  config.allowUnregistered = options.allowUnregistered;
  config.firstLine = chunk.firstLine;
  OwningOpRef<ModuleOp> module =
      parseSourceString(chunk.text, &ctx, fileName, config);
  bool ok = static_cast<bool>(module);
  if (ok && options.verify)
    ok = succeeded(verify(module.get().getOperation()));
  if (ok && !passes.empty()) {
    PassManager pm(&ctx);
    pm.enableVerifier(options.verify);
    for (const std::unique_ptr<Pass> &pass : passes)
      pm.addPass(pass->clone());
    MatchFailurePrinter failurePrinter;
    if (options.printMatchFailures)
      pm.setHostRewriteListener(&failurePrinter);
    ok = succeeded(pm.run(module.get().getOperation()));
  }

  ChunkResult result;
  if (ok) {
    OpPrintingFlags flags;
    flags.enableLocations(options.printLocations);
    uint64_t start = output.tell();
    printOperation(module.get().getOperation(), output, flags);
    if (output.tell() != start && output.lastChar() != '\n')
      output << '\n';
    result.printed = true;
  }
  result.ok =
      options.verifyDiagnostics ? verifier.finish() : ok && !printedError;
  return result;
}

/// The exit status after printing help or version text: 1 when it could
/// not be written.
int finishStandardOutput() {
  std::string error;
  if (tools::flushStandardOutput(error))
    return 0;
  std::cerr << "norv-transform: error: " << error << "\n";
  return 1;
}
} // namespace

int main(int argc, char **argv) {
  DriverOptions options;
  if (!parseDriverOptions(argc, argv, options))
    return 1;
  PassRegistry passes;
  registerLibraryPasses(passes);
  registerTestPasses(passes);
  if (options.showHelp) {
    std::string help = "passes:\n";
    wexo::raw_string_ostream helpStream(help);
    passes.printHelp(helpStream);
    helpStream.flush();
    printDriverHelp(help);
    return finishStandardOutput();
  }
  if (options.showVersion) {
    printDriverVersion();
    return finishStandardOutput();
  }
  std::vector<std::unique_ptr<Pass>> pipeline;
  if (!buildPasses(options, passes, pipeline))
    return 1;

  std::string text, ioError;
  if (!tools::readWholeFile(options.inputFile, text, ioError)) {
    std::cerr << "norv-transform: error: " << ioError << "\n";
    return 1;
  }
  std::string fileName =
      options.inputFile == "-" ? "<stdin>" : options.inputFile;

  DialectRegistry registry;
  registerAllPlatformDialects(registry);
  registerLibraryInterfaces(registry);
  registerTestDialects(registry);

  std::vector<InputChunk> chunks = splitInput(text, options.splitInputFile);
  OutputFile output(options.outputFile);
  bool ok = true;
  bool printed = false;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0)
      output << kSplitMarker << "\n";
    ChunkResult result =
        processChunk(chunks[i], fileName, options, registry, pipeline, output);
    ok &= result.ok;
    printed |= result.printed;
  }
  // A single case that did not get through its passes prints nothing; split
  // cases print what did.
  if (!printed && !options.splitInputFile && !options.verifyDiagnostics)
    return 1;
  if (!output.finish(ioError)) {
    std::cerr << "norv-transform: error: " << ioError << "\n";
    return 1;
  }
  return ok ? 0 : 1;
}
