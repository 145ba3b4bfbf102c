//===- RuntimeVerifiableOpInterface.cpp - Checks run by the program -------===//
//
// The default assertion message and the driver that asks every op of a tree
// for its runtime checks.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/Operation.h>
#include <norv/Interfaces/RuntimeVerifiableOpInterface.h>

#include <wexo/raw_ostream.h>

using namespace norv;

std::string RuntimeVerifiableOpInterface::generateErrorMessage(Operation *op,
                                                               StringRef msg) {
  std::string text;
  wexo::raw_string_ostream os(text);
  os << "\"" << op->getName().getStringRef() << "\" at ";
  op->getLoc().print(os);
  os << ": " << msg;
  os.flush();
  return text;
}

void norv::generateRuntimeVerificationChecks(
    Operation *root, RuntimeMessageBuilderFn generateErrorMessage) {
  SmallVector<Operation *> ops;
  root->walk<WalkOrder::PreOrder>([&](Operation *op) {
    // Checks go before the op, so an op outside any block has no place.
    if (op->getBlock() && isa<RuntimeVerifiableOpInterface>(op))
      ops.push_back(op);
  });
  OpBuilder builder(root->getContext());
  for (Operation *op : ops) {
    builder.setInsertionPoint(op);
    cast<RuntimeVerifiableOpInterface>(op).generateRuntimeVerification(
        builder, op->getLoc(), generateErrorMessage);
  }
}
