//===- RegisterDialects.cpp - The dialects the driver can load ------------===//
#include "RegisterDialects.h"

#include <norv/Dialect/Func/FuncDialect.h>
#include <norv/IR/DialectRegistry.h>

void norv::registerAllPlatformDialects(DialectRegistry &registry) {
  registry.insert<func::FuncDialect>();
}
