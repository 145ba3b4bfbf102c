//===- DestinationStyle.h - Rewrites into destination-passing style -*- C++
//-*-===//
//
// tensor.from_elements, tensor.generate and tensor.pad produce a fresh tensor
// without a destination operand. These functions rewrite each into ops that
// write into an explicit destination (tensor.empty or
// bufferization.alloc_tensor), which bufferization maps to the result's
// buffer. Each creates its ops at the rewriter's insertion point and replaces
// the op; on failure the IR is unchanged.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Support/Wexo.h>

namespace norv {
class Location;
class Operation;
class RewriterBase;
class Value;

namespace tensor {
class FromElementsOp;
class GenerateOp;
class PadOp;
} // namespace tensor

namespace linalg {
class GenericOp;

/// A chain of tensor.insert into a tensor.empty, one per element in
/// row-major order. Returns the op defining the replacement (the last
/// insert, or the empty tensor when the result has no elements).
FailureOr<Operation *>
rewriteInDestinationPassingStyle(RewriterBase &rewriter,
                                 tensor::FromElementsOp op);

/// A linalg.generic over a tensor.empty that runs the generate's body with
/// linalg.index for its index arguments. Fails when the body is not one
/// block.
FailureOr<GenericOp> rewriteInDestinationPassingStyle(RewriterBase &rewriter,
                                                      tensor::GenerateOp op);

/// A pad with "nofold" and no padding becomes a linalg.copy into a
/// bufferization.alloc_tensor; any other pad fills a tensor.empty with the
/// padding value (`movePaddingToFillOrGenericOp`) and inserts the source at
/// the low pads. Returns the linalg.copy or the tensor.insert_slice. Fails
/// when the body is not one block or the result shape cannot be reified.
FailureOr<Operation *> rewriteInDestinationPassingStyle(RewriterBase &rewriter,
                                                        tensor::PadOp op);

/// Writes the padding value of `padOp` into every element of `dest` (a
/// tensor of the pad's result shape, or a buffer): a linalg.fill when the
/// value is a constant or defined outside the pad, else a linalg.generic
/// that runs the pad's body (consuming it; the caller replaces the pad
/// afterwards). The pad's discardable attributes are carried over. The
/// rewriter's insertion point is kept. Returns the fill or generic.
Operation *movePaddingToFillOrGenericOp(RewriterBase &rewriter, Location loc,
                                        tensor::PadOp padOp, Value dest);

} // namespace linalg
} // namespace norv
