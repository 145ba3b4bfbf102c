//===- Canonicalization.cpp - Gathering canonicalization patterns ---------===//
//
// Patterns are gathered dialect by dialect (name order) and, within a dialect,
// op by op (name order), which keeps the pattern order independent of
// registration order and hashing.
//
//===----------------------------------------------------------------------===//

#include <norv/IR/Dialect.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/OperationName.h>
#include <norv/Rewrite/Canonicalization.h>
#include <norv/Rewrite/RewritePattern.h>

using namespace norv;

void norv::populateAllCanonicalizationPatterns(RewritePatternSet &patterns,
                                               NorvContext *context) {
  std::vector<RegisteredOperationName> ops = context->getRegisteredOperations();
  for (Dialect *dialect : context->getLoadedDialects()) {
    dialect->getCanonicalizationPatterns(patterns);
    for (RegisteredOperationName op : ops)
      if (&op.getDialect() == dialect)
        op.getCanonicalizationPatterns(patterns, context);
  }
}
