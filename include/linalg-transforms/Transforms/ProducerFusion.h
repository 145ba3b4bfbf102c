//===- ProducerFusion.h - Fusion of producers into tensor slices -*- C++
//-*-===//
//
// After tiling, a consumer reads tiles of tensors computed outside its
// loops through tensor.extract_slice. Producer fusion recomputes, right
// before the consumer, only the tile of the structured producer that the
// slice reads, and makes the consumer read that tile.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Dialect/Linalg/LinalgInterfaces.h>
#include <norv/IR/Builders.h>
#include <norv/Support/Wexo.h>

namespace norv::linalg {

/// The producer whose result was fused and its tiled copy.
struct ProducerFusionResult {
  LinalgOp originalProducer;
  LinalgOp fusedProducer;
};

/// Fuses the structured producer that `consumerOpOperand` reads through one
/// or more tensor.extract_slice ops. The operand is reset to the tile
/// computed by the new copy; the producer and the slices stay. Fails,
/// creating nothing, when no such producer is found or it cannot be fused.
FailureOr<ProducerFusionResult>
fuseProducerOfTensor(OpBuilder &b, OpOperand &consumerOpOperand);

/// Fuses `producerOpResult` into the consumer of `consumerOpOperand`, whose
/// value must be a tensor.extract_slice reading that result (directly or
/// through further slices).
FailureOr<ProducerFusionResult>
fuseProducerOfTensor(OpBuilder &b, OpResult producerOpResult,
                     OpOperand &consumerOpOperand);

} // namespace norv::linalg
