//===- Verifier.h - Structural and per-op checks of IR -------------------===//
//
// `verify` checks an op and (by default) everything nested in it: each
// registered op's trait and op verifiers, the terminator and successor rules
// of its regions, SSA dominance of every operand, and that ops nested in an
// isolated-from-above op use only values defined inside it, and, once all
// that holds, that the symbols named by symbol users (SymbolInterfaces.h)
// resolve. Errors are emitted as op diagnostics at the offending op's
// location.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Support/Wexo.h>

namespace norv {

class Operation;

/// Verifies `op`; with `verifyRecursively` also every op nested in it. Stops
/// at the first error, which is emitted through the context's diagnostic
/// engine, and returns failure.
LogicalResult verify(Operation *op, bool verifyRecursively = true);

} // namespace norv
