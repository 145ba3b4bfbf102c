//===- parse.cpp - libFuzzer target for the IR text parser ------------===//
//
// Feeds arbitrary bytes to the parser, prints what parses and verifies it,
// with unregistered ops allowed (the widest surface). Diagnostics are
// swallowed by a handler. Any crash, sanitizer report, leak or hang is a
// finding; the parser must turn every input into IR or one error.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/AsmPrinter.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/Diagnostics.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/IR/Verifier.h>
#include <norv/InitAllDialects.h>

#include <wexo/raw_ostream.h>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace norv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  DialectRegistry registry;
  registerAllPlatformDialects(registry);
  NorvContext ctx(registry);
  ctx.loadAllAvailableDialects();
  ScopedDiagnosticHandler swallow(&ctx, [](Diagnostic &) { return success(); });

  ParserConfig config;
  config.allowUnregistered = true;
  StringRef text(reinterpret_cast<const char *>(data), size);
  OwningOpRef<ModuleOp> module =
      parseSourceString(text, &ctx, "fuzz.nir", config);
  if (!module)
    return 0;
  (void)verify(module->getOperation());
  std::string printed;
  wexo::raw_string_ostream os(printed);
  printOperation(module->getOperation(), os);
  os.flush();

  // What the printer writes must read back.
  OwningOpRef<ModuleOp> reparsed =
      parseSourceString(printed, &ctx, "printed.nir", config);
  if (!reparsed)
    __builtin_trap();
  return 0;
}
