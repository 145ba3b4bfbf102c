//===- TilingImpl.h - Core of loop-nest tiling (private) --------*- C++ -*-===//
//
// The tiling core shared by `tileLinalgOp` and the reduction tiling into
// scf.forall, which tiles each thread's share with sequential loops.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <linalg-transforms/Transforms/Tiling.h>

namespace norv::linalg::detail {

/// Tiles `op` by `tileSizes` (one per loop; extra entries are ignored) into
/// loops of `loopKind` (ScfFor or ScfParallel) with the interchange and
/// distribution of `options` (its tile-size callback and loop kind are not
/// read). With all sizes 0 the op is only cloned. Fails, before creating the
/// loops, for an op without a shapes-to-loops map, an interchange that is
/// not a permutation of the tiled loops, or a missing distribution callback
/// (these three before any op is created), or a distribution callback that
/// returns too few entries. The insertion point is restored.
FailureOr<TiledLinalgOp> tileLinalgOpImpl(RewriterBase &b, LinalgOp op,
                                          ArrayRef<OpFoldResult> tileSizes,
                                          const LinalgTilingOptions &options,
                                          TilingLoopKind loopKind);

} // namespace norv::linalg::detail
