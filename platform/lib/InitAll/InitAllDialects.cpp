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
#include <norv/Dialect/Complex/ComplexOps.h>
#include <norv/Dialect/ControlFlow/ControlFlowOps.h>
#include <norv/Dialect/Func/FuncDialect.h>
#include <norv/Dialect/GPU/GPUOps.h>
#include <norv/Dialect/Index/IndexOps.h>
#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Math/MathOps.h>
#include <norv/Dialect/MemRef/MemRefDialect.h>
#include <norv/Dialect/SCF/SCFDialect.h>
#include <norv/Dialect/Shard/ShardOps.h>
#include <norv/Dialect/SparseTensor/SparseTensor.h>
#include <norv/Dialect/Tensor/TensorDialect.h>
#include <norv/Dialect/UB/UBOps.h>
#include <norv/Dialect/Vector/VectorDialect.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/InitAllDialects.h>

void norv::registerAllPlatformDialects(DialectRegistry &registry) {
  // ---- The dialect list: one line per dialect. ----
  registry.insert<affine::AffineDialect>();
  registry.insert<arith::ArithDialect>();
  registry.insert<bufferization::BufferizationDialect>();
  registry.insert<cf::ControlFlowDialect>();
  registry.insert<complex::ComplexDialect>();
  registry.insert<func::FuncDialect>();
  registry.insert<gpu::GPUDialect>();
  registry.insert<index::IndexDialect>();
  registry.insert<linalg::LinalgDialect>();
  registry.insert<math::MathDialect>();
  registry.insert<memref::MemRefDialect>();
  registry.insert<scf::SCFDialect>();
  registry.insert<shard::ShardDialect>();
  registry.insert<sparse_tensor::SparseTensorDialect>();
  registry.insert<tensor::TensorDialect>();
  registry.insert<ub::UBDialect>();
  registry.insert<vector::VectorDialect>();
  // ---- End of the dialect list. ----
}
