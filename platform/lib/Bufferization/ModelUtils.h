//===- ModelUtils.h - Helpers shared by the platform's op models -*- C++
//-*-===//
#pragma once

#include <norv/Dialect/Bufferization/BufferizableOpInterface.h>

namespace norv::bufferization::model_utils {

/// The identity-layout memref of `type`'s shape and element type.
MemRefType getIdentityType(MemRefType type);
/// True when `type` has the identity layout.
bool hasIdentityLayout(Type type);
/// A new `memref.alloc` of `type`, whose dynamic extents are those of
/// `shapeSource` (a memref of the same shape), recorded in `state`.
Value createAllocation(OpBuilder &b, Location loc, MemRefType type,
                       Value shapeSource, BufferizationState &state);
/// A new identity-layout buffer holding a copy of `buffer`.
Value copyIntoNewBuffer(OpBuilder &b, Location loc, Value buffer,
                        BufferizationState &state);
/// The buffers of `values` (null entries for non-tensors, which are kept
/// as they are). Fails, before creating anything, when some tensor has no
/// buffer type.
FailureOr<SmallVector<Value>> getBuffers(RewriterBase &rewriter,
                                         ValueRange values,
                                         const BufferizationOptions &options,
                                         const BufferizationState &state);
/// Replaces the tensor block arguments of `block` by buffers of
/// `bufferTypes` (one per tensor argument, in order); the remaining tensor
/// uses read a to_tensor at the start of the block.
void convertBlockArguments(RewriterBase &rewriter, Block &block,
                           ArrayRef<Type> bufferTypes);
/// Changes the tensor results of `op` to `bufferTypes` (one per tensor
/// result); their uses read a to_tensor just after `op`.
void convertResults(RewriterBase &rewriter, Operation *op,
                    ArrayRef<Type> bufferTypes);

} // namespace norv::bufferization::model_utils
