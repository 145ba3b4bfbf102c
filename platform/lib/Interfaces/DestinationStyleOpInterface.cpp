//===- DestinationStyleOpInterface.cpp - Destination-passing ops ----------===//
//
// Accessors and the verifier of destination-style ops.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/BuiltinTypes.h>
#include <norv/Interfaces/DestinationStyleOpInterface.h>

using namespace norv;

// Splits the operands of a destination-style op into inits and inputs, and pairs tensor inits with
// results. Everything rests on getDpsInitsMutable: an operand inside that span is an init, any
// other is an input. Results belong to tensor inits in order, while memref inits have none. The
// verifier enforces this pairing by count and type, and the tied lookups in both directions count
// tensor inits the same way.
SmallVector<Value> DestinationStyleOpInterface::getDpsInits() {
  SmallVector<Value> inits;
  for (OpOperand &operand : getDpsInitsMutable())
    inits.push_back(operand.get());
  return inits;
}

bool DestinationStyleOpInterface::isDpsInit(OpOperand *operand) {
  // Membership is tested by address, so the operand must be the op's own OpOperand, not another
  // use of the same value.
  MutableArrayRef<OpOperand> inits = getDpsInitsMutable();
  return !inits.empty() && operand >= inits.data() &&
         operand < inits.data() + inits.size();
}

SmallVector<OpOperand *> DestinationStyleOpInterface::getDpsInputOperands() {
  SmallVector<OpOperand *> inputs;
  for (OpOperand &operand : getOperation()->getOpOperands())
    if (!isDpsInit(&operand))
      inputs.push_back(&operand);
  return inputs;
}

SmallVector<Value> DestinationStyleOpInterface::getDpsInputs() {
  SmallVector<Value> inputs;
  for (OpOperand *operand : getDpsInputOperands())
    inputs.push_back(operand->get());
  return inputs;
}

// The index counts inputs only, skipping inits, and must be below the number of inputs. The list
// is rebuilt on each call.
OpOperand *DestinationStyleOpInterface::getDpsInputOperand(int64_t i) {
  return getDpsInputOperands()[i];
}

bool DestinationStyleOpInterface::isScalar(OpOperand *operand) {
  return !wexo::isa<ShapedType>(operand->get().getType());
}

OpResult DestinationStyleOpInterface::getTiedOpResult(OpOperand *operand) {
  if (!isDpsInit(operand) || !wexo::isa<TensorType>(operand->get().getType()))
    return OpResult();
  // The result number is the count of tensor inits before this one. For inits (memref, tensor A,
  // tensor B), B skips the memref, counts A and gets result 1.
  unsigned resultIndex = 0;
  for (OpOperand &init : getDpsInitsMutable()) {
    if (&init == operand)
      break;
    if (wexo::isa<TensorType>(init.get().getType()))
      ++resultIndex;
  }
  // Covers an op with fewer results than tensor inits, which the verifier would reject.
  if (resultIndex >= getOperation()->getNumResults())
    return OpResult();
  return getOperation()->getResult(resultIndex);
}

OpOperand *DestinationStyleOpInterface::getTiedOpOperand(OpResult result) {
  unsigned tensorIndex = 0;
  for (OpOperand &init : getDpsInitsMutable()) {
    if (!wexo::isa<TensorType>(init.get().getType()))
      continue;
    if (tensorIndex == result.getResultNumber())
      return &init;
    ++tensorIndex;
  }
  return nullptr;
}

// Needs at least one tensor and no memref among all operands. Scalars don't matter, so an op with
// only scalar operands has neither tensor nor buffer semantics.
bool DestinationStyleOpInterface::hasPureTensorSemantics() {
  bool anyTensor = false;
  for (Value operand : getOperation()->getOperands()) {
    Type type = operand.getType();
    if (wexo::isa<BaseMemRefType>(type))
      return false;
    anyTensor |= wexo::isa<TensorType>(type);
  }
  return anyTensor;
}

bool DestinationStyleOpInterface::hasPureBufferSemantics() {
  bool anyBuffer = false;
  for (Value operand : getOperation()->getOperands()) {
    Type type = operand.getType();
    if (wexo::isa<TensorType>(type))
      return false;
    anyBuffer |= wexo::isa<BaseMemRefType>(type);
  }
  return anyBuffer;
}

LogicalResult DestinationStyleOpInterface::verifyInterface(Operation *op) {
  DestinationStyleOpInterface iface(op);
  unsigned numTensorInits = 0;
  for (OpOperand &init : iface.getDpsInitsMutable()) {
    Type type = init.get().getType();
    if (!wexo::isa<ShapedType>(type))
      return op->emitOpError("expected that operand #")
             << static_cast<int64_t>(init.getOperandNumber())
             << " is a tensor or a memref";
    if (wexo::isa<TensorType>(type))
      ++numTensorInits;
  }
  // Must come before the type comparison below, which indexes results by tensor init and relies on
  // the counts being equal.
  if (numTensorInits != op->getNumResults())
    return op->emitOpError("expected the number of tensor results (")
           << static_cast<int64_t>(op->getNumResults())
           << ") to be equal to the number of tensor inits ("
           << static_cast<int64_t>(numTensorInits) << ")";
  unsigned resultIndex = 0;
  for (OpOperand &init : iface.getDpsInitsMutable()) {
    if (!wexo::isa<TensorType>(init.get().getType()))
      continue;
    if (op->getResult(resultIndex).getType() != init.get().getType())
      return op->emitOpError("expected type of operand #")
             << static_cast<int64_t>(init.getOperandNumber()) << " ("
             << init.get().getType()
             << ") to match type of corresponding result ("
             << op->getResult(resultIndex).getType() << ")";
    ++resultIndex;
  }
  return success();
}
