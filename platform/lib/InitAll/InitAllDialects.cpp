//===- InitAllDialects.cpp - Registers every platform dialect -------------===//
//
// The single list of platform dialects. A new dialect is one `#include` and
// one `insert<...>()` line below, plus its library in the DEPENDS list of
// NorvInitAll in the top-level CMakeLists.txt.
//
//===----------------------------------------------------------------------===//
#include <norv/Dialect/Affine/AffineDialect.h>
#include <norv/Dialect/Arith/ArithDialect.h>
#include <norv/Dialect/Bufferization/BufferizationDialect.h>
#include <norv/Dialect/Func/FuncDialect.h>
#include <norv/Dialect/MemRef/MemRefDialect.h>
#include <norv/Dialect/SCF/SCFDialect.h>
#include <norv/Dialect/SparseTensor/SparseTensor.h>
#include <norv/Dialect/Tensor/TensorDialect.h>
#include <norv/Dialect/Vector/VectorDialect.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/InitAllDialects.h>

void norv::registerAllPlatformDialects(DialectRegistry &registry) {
  // ---- The dialect list: one line per dialect. ----
  registry.insert<affine::AffineDialect>();
  registry.insert<arith::ArithDialect>();
  registry.insert<bufferization::BufferizationDialect>();
  registry.insert<func::FuncDialect>();
  registry.insert<memref::MemRefDialect>();
  registry.insert<scf::SCFDialect>();
  registry.insert<sparse_tensor::SparseTensorDialect>();
  registry.insert<tensor::TensorDialect>();
  registry.insert<vector::VectorDialect>();
  // ---- End of the dialect list. ----
}
