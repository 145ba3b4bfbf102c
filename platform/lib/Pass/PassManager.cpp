//===- PassManager.cpp - Running a sequence of passes ---------------------===//
//
// A run loads every dependent dialect first (creating an op of an unloaded
// dialect is fatal, so this must precede all passes), initializes the
// passes, then runs them in order with a verification after each.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/Dialect.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Operation.h>
#include <norv/IR/Verifier.h>
#include <norv/Pass/PassManager.h>
#include <norv/Rewrite/HostRewriteListener.h>

#include <optional>

using namespace norv;

LogicalResult PassManager::run(Operation *op) {
  DialectRegistry dependent;
  for (const std::unique_ptr<Pass> &pass : passes)
    pass->getDependentDialects(dependent);
  context->appendDialectRegistry(dependent);
  for (StringRef name : dependent.getDialectNames())
    (void)context->getOrLoadDialect(name);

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
    if (failed(pass->runOn(op)))
      return failure();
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
