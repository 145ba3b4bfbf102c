//===- TilingInterface.cpp - Ops that can be tiled ------------------------===//
//
// Default bodies of the optional tiling-interface slots: a model that does
// not support an operation fails it (or answers false), so drivers can tell
// "not supported" from a wrong answer.
//
//===----------------------------------------------------------------------===//
#include <norv/Interfaces/TilingInterface.h>

namespace norv {
namespace detail {

LogicalResult TilingInterfaceConcept::getResultTilePosition(
    Operation *, OpBuilder &, unsigned, ArrayRef<OpFoldResult>,
    ArrayRef<OpFoldResult>, SmallVector<OpFoldResult> &,
    SmallVector<OpFoldResult> &) const {
  return failure();
}

FailureOr<TilingResult> TilingInterfaceConcept::generateResultTileValue(
    Operation *, OpBuilder &, unsigned, ArrayRef<OpFoldResult>,
    ArrayRef<OpFoldResult>) const {
  return failure();
}

FailureOr<TilingResult>
TilingInterfaceConcept::getTiledImplementationFromOperandTiles(
    Operation *, OpBuilder &, ArrayRef<unsigned>,
    ArrayRef<SmallVector<OpFoldResult>>,
    ArrayRef<SmallVector<OpFoldResult>>) const {
  return failure();
}

LogicalResult TilingInterfaceConcept::getIterationDomainTileFromOperandTiles(
    Operation *, OpBuilder &, ArrayRef<unsigned>,
    ArrayRef<SmallVector<OpFoldResult>>, ArrayRef<SmallVector<OpFoldResult>>,
    SmallVectorImpl<OpFoldResult> &, SmallVectorImpl<OpFoldResult> &) const {
  return failure();
}

LogicalResult TilingInterfaceConcept::getIterationDomainTileFromResultTile(
    Operation *, OpBuilder &, unsigned, ArrayRef<OpFoldResult>,
    ArrayRef<OpFoldResult>, SmallVectorImpl<OpFoldResult> &,
    SmallVectorImpl<OpFoldResult> &) const {
  return failure();
}

LogicalResult TilingInterfaceConcept::generateScalarImplementation(
    Operation *, OpBuilder &, Location, ValueRange) const {
  return failure();
}

bool TilingInterfaceConcept::isOpFusableWithConsumerSlice(
    Operation *, unsigned, ArrayRef<OpFoldResult>,
    ArrayRef<OpFoldResult>) const {
  return false;
}

bool TilingInterfaceConcept::isOpFusableWithProducerSlices(
    Operation *, ArrayRef<unsigned>, ArrayRef<SmallVector<OpFoldResult>>,
    ArrayRef<SmallVector<OpFoldResult>>) const {
  return false;
}

} // namespace detail
} // namespace norv
