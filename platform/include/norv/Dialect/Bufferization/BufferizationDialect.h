//===- BufferizationDialect.h - The bufferization dialect -------*- C++ -*-===//
//
// The "bufferization" dialect: the ops that cross between tensors and
// buffers (to_tensor, to_buffer), allocate tensors that must become
// buffers (alloc_tensor) and store a tensor into a given destination
// (materialize_in_destination). The bufferization framework itself is a
// separate library; this is the ops and their type helpers only.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Dialect.h>
#include <norv/Support/Wexo.h>

namespace norv::bufferization {

class BufferizationDialect : public Dialect {
public:
  explicit BufferizationDialect(NorvContext *context);
  ~BufferizationDialect() override;

  static StringRef getDialectNamespace() { return "bufferization"; }
};

} // namespace norv::bufferization
