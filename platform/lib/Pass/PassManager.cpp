//===- PassManager.cpp - Running a sequence of passes ---------------------===//
//
// A run loads every dependent dialect first (creating an op of an unloaded
// dialect is fatal, so this must precede all passes), initializes the
// passes, then runs them in order with a verification after each.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/Diagnostics.h>
#include <norv/IR/Dialect.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Operation.h>
#include <norv/IR/Verifier.h>
#include <norv/Pass/PassManager.h>
#include <norv/Rewrite/HostRewriteListener.h>

#include <optional>

using namespace norv;

namespace {
/// The pass's command-line argument, or its name when it has none.
StringRef getPassDisplayName(const Pass &pass) {
  return pass.getArgument().empty() ? pass.getName() : pass.getArgument();
}
} // namespace

LogicalResult PassManager::run(Operation *op) {
  DialectRegistry dependent;
  for (const std::unique_ptr<Pass> &pass : passes)
    pass->getDependentDialects(dependent);
  context->appendDialectRegistry(dependent);
  for (StringRef name : dependent.getDialectNames())
    (void)context->getOrLoadDialect(name);

  // Option values set by code are checked here; nothing runs when one is
  // bad.
  bool optionsOk = true;
  for (const std::unique_ptr<Pass> &pass : passes)
    optionsOk &= succeeded(pass->checkOptions([&](const Twine &message) {
      op->emitError() << "pass '" << getPassDisplayName(*pass)
                      << "': " << message.str();
    }));
  if (!optionsOk)
    return failure();

  for (const std::unique_ptr<Pass> &pass : passes)
    if (failed(pass->initialize(context)))
      return op->emitError()
             << "pass '" << pass->getName() << "' failed to initialize";

  std::optional<ScopedHostRewriteListener> host;
  if (hostListener)
    host.emplace(context, hostListener);

  for (const std::unique_ptr<Pass> &pass : passes) {
    if (!pass->canScheduleOn(op))
      return op->emitError()
             << "pass '" << pass->getName() << "' cannot run on '"
             << op->getName().getStringRef() << "'";
    // A pass that fails without an error of its own gets one, so that a
    // failure is never silent.
    bool reportedError = false;
    LogicalResult result = failure();
    {
      ScopedDiagnosticHandler watcher(context, [&](Diagnostic &diag) {
        if (diag.getSeverity() == DiagnosticSeverity::Error)
          reportedError = true;
        return failure();
      });
      result = pass->runOn(op);
    }
    if (failed(result)) {
      if (!reportedError)
        op->emitError() << "pass '" << getPassDisplayName(*pass) << "' failed";
      return failure();
    }
    if (verifyPasses && failed(verify(op)))
      return failure();
  }
  return success();
}

PassManager PassManager::clone() const {
  PassManager copy(context);
  copy.verifyPasses = verifyPasses;
  copy.hostListener = hostListener;
  for (const std::unique_ptr<Pass> &pass : passes)
    copy.addPass(pass->clone());
  return copy;
}

void PassManager::printAsTextualPipeline(wexo::raw_ostream &os) const {
  for (size_t i = 0; i < passes.size(); ++i) {
    if (i)
      os << ",";
    passes[i]->printAsTextualPipeline(os);
  }
}
