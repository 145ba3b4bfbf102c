//===- Canonicalization.cpp - Gathering canonicalization patterns ---------===//
//
// The context has no public list of registered ops, so the records are read
// from the context's internal op-name table (shared with the IR core's
// sources) and ordered by name, which keeps the pattern order independent of
// registration and hashing.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/Dialect.h>
#include <norv/IR/NorvContext.h>
#include <norv/Rewrite/Canonicalization.h>
#include <norv/Rewrite/RewritePattern.h>

#include "../IR/NorvContextImpl.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

using namespace norv;

void norv::populateAllCanonicalizationPatterns(RewritePatternSet &patterns,
                                               NorvContext *context) {
  std::vector<detail::OperationNameImpl *> records;
  {
    detail::NorvContextImpl &state = context->getImpl();
    std::shared_lock<std::shared_mutex> lock(state.opNameMutex);
    for (const auto &record : state.opNameStorage)
      if (record->registered)
        records.push_back(record.get());
  }
  std::sort(records.begin(), records.end(),
            [](detail::OperationNameImpl *a, detail::OperationNameImpl *b) {
              return a->name < b->name;
            });
  for (Dialect *dialect : context->getLoadedDialects()) {
    dialect->getCanonicalizationPatterns(patterns);
    for (detail::OperationNameImpl *record : records)
      if (record->dialect == dialect)
        OperationName(record).getCanonicalizationPatterns(patterns, context);
  }
}
