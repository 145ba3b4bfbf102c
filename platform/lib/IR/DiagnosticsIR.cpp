//===- DiagnosticsIR.cpp - Streaming ops and values into diagnostics -----===//
//
// The `Diagnostic` inserters for operations and values; kept apart so that
// the rest of the diagnostics machinery does not depend on the op classes.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/Diagnostics.h>
#include <norv/IR/Operation.h>
#include <norv/IR/Value.h>

#include <wexo/raw_ostream.h>

using namespace norv;

Diagnostic &Diagnostic::operator<<(Operation &op) {
  std::string text;
  wexo::raw_string_ostream os(text);
  op.print(os);
  return *this << wexo::StringRef(text);
}

Diagnostic &Diagnostic::operator<<(Operation *op) { return *this << *op; }

Diagnostic &Diagnostic::operator<<(Value value) {
  std::string text;
  wexo::raw_string_ostream os(text);
  value.print(os);
  return *this << wexo::StringRef(text);
}
