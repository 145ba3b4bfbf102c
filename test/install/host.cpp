// Registers the library, parses the file given as argument, generalizes its
// named ops and prints the result.
#include <linalg-transforms/Passes.h>
#include <linalg-transforms/Registration.h>

#include <norv/IR/AsmPrinter.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/Parser.h>
#include <norv/InitAllDialects.h>
#include <norv/Pass/PassManager.h>

int main(int argc, char **argv) {
  norv::DialectRegistry registry;
  norv::registerAllPlatformDialects(registry);
  norv::linalg::registerTilingInterfaceExternalModels(registry);
  norv::NorvContext context(registry);
  auto module = norv::parseSourceFile(argc > 1 ? argv[1] : "", &context);
  norv::PassManager pm(&context);
  pm.addPass(norv::createLinalgGeneralizeNamedOpsPass());
  if (!module || norv::failed(pm.run(module.get().getOperation())))
    return 1;
  norv::printOperation(module.get().getOperation(), wexo::outs());
  return 0;
}
