//===- SubsetInsertionOpInterfaceImpl.cpp - Subset models of linalg.copy --===//
//
// A linalg.copy writes its whole input into the whole of its destination, so
// the subset it operates on is its entire output tensor: two copies work on
// equivalent subsets when their outputs are equivalent, they are never known
// to be disjoint, and extracting the subset is the output value itself.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Registration.h>

#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/Dialect/Linalg/LinalgOps.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/Interfaces/SubsetOpInterface.h>

using namespace norv;
using namespace norv::linalg;

namespace {

/// The value of the copy's first init: the tensor the copy produces.
Value getCopyOutput(Operation *op) { return cast<CopyOp>(op).getOutputs()[0]; }

struct LinalgCopyOpSubsetOpInterface
    : SubsetOpInterface::ExternalModel<LinalgCopyOpSubsetOpInterface, CopyOp> {
  bool
  operatesOnEquivalentSubset(Operation *op, SubsetOpInterface candidate,
                             ValueEquivalenceFn equivalenceFn) const override {
    Operation *other = candidate.getOperation();
    if (!isa<CopyOp>(other))
      return false;
    return equivalenceFn(getCopyOutput(op), getCopyOutput(other));
  }

  bool operatesOnDisjointSubset(Operation *, SubsetOpInterface,
                                ValueEquivalenceFn) const override {
    return false;
  }

  FailureOr<HyperrectangularSlice>
  getAccessedHyperrectangularSlice(Operation *) const override {
    return failure();
  }
};

struct LinalgCopyOpInterface
    : SubsetInsertionOpInterface::ExternalModel<LinalgCopyOpInterface, CopyOp> {
  OpOperand &getSourceOperand(Operation *op) const override {
    return op->getOpOperand(0);
  }

  OpOperand &getDestinationOperand(Operation *op) const override {
    return norv::detail::defaultGetDestinationOperand(op);
  }

  Value getUpdatedDestination(Operation *op) const override {
    return norv::detail::defaultGetUpdatedDestination(op);
  }

  bool isEquivalentSubset(Operation *op, Value candidate,
                          ValueEquivalenceFn equivalenceFn) const override {
    return equivalenceFn(candidate, getCopyOutput(op));
  }

  Value buildSubsetExtraction(Operation *op, OpBuilder &,
                              Location) const override {
    return getCopyOutput(op);
  }

  SmallVector<Value>
  getValuesNeededToBuildSubsetExtraction(Operation *op) const override {
    return {getCopyOutput(op)};
  }
};

/// The base model first: the insertion model links to it when attached.
void attachSubsetModels(NorvContext *ctx, LinalgDialect *) {
  CopyOp::attachInterface<LinalgCopyOpSubsetOpInterface>(*ctx);
  CopyOp::attachInterface<LinalgCopyOpInterface>(*ctx);
}

} // namespace

void norv::linalg::registerSubsetOpInterfaceExternalModels(
    DialectRegistry &registry) {
  registry.addExtension(&attachSubsetModels);
}
