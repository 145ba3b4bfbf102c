//===- AsmPrinterOps.cpp - Printing of ops, blocks and regions ------------===//
//
// The generic op form, with values and blocks renamed deterministically:
// entry-block arguments of a region of an op that is isolated from above are
// %argN, every other value %N in order of appearance within the isolated
// scope, an op with several results %N:k with uses %N#i, and blocks ^bbN in
// order within their region. Names are computed before printing, from the
// IR's structure only, so no pointer value can reach the output.
//
//===----------------------------------------------------------------------===//
#include "AsmPrinterImpl.h"

#include <norv/IR/AsmPrinter.h>
#include <norv/IR/Block.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/BuiltinOps.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/Operation.h>
#include <norv/IR/Region.h>
#include <norv/IR/Value.h>

#include <wexo/DenseMap.h>
#include <wexo/raw_ostream.h>

using namespace norv;
using namespace norv::detail;

namespace {
/// Whether names inside `op`'s regions start a scope of their own.
bool isIsolated(Operation *op) {
  return op->hasTrait<OpTrait::IsIsolatedFromAbove>();
}

/// The printed name of a value.
struct ValueName {
  unsigned number = 0;
  /// The result index within a multi-result op, or -1.
  int resultIndex = -1;
  bool isArg = false;
};

/// Numbers values and blocks, then prints ops in the generic form.
class OpPrinter {
public:
  OpPrinter(wexo::raw_ostream &os, const OpPrintingFlags &flags)
      : os(os), flags(flags), printer(os, flags) {}

  /// Numbers everything inside `scope`'s regions as a fresh scope.
  void numberRegionsOf(Operation *scope) {
    Counters counters;
    for (Region &region : scope->getRegions())
      numberRegion(region, counters, /*isolatedEntry=*/isIsolated(scope));
  }
  /// Numbers `op` itself (its results) and its contents as if it were the
  /// first op of a fresh scope.
  void numberDetached(Operation *op) {
    Counters counters;
    numberOp(op, counters);
  }

  void printOp(Operation *op, unsigned indent);
  void printBlockBody(Block &block, unsigned indent);

private:
  struct Counters {
    unsigned nextValue = 0;
    unsigned nextArg = 0;
  };

  void numberOp(Operation *op, Counters &counters);
  void numberRegion(Region &region, Counters &counters, bool isolatedEntry);
  void printValue(Value value);
  void printBlockName(Block *block);
  void printRegion(Region &region, unsigned indent);
  void printBlock(Block &block, bool printLabel, unsigned indent);

  wexo::raw_ostream &os;
  OpPrintingFlags flags;
  AsmPrinter printer;
  wexo::DenseMap<const void *, ValueName> valueNames;
  wexo::DenseMap<const void *, unsigned> blockNames;
};
} // namespace

void OpPrinter::numberOp(Operation *op, Counters &counters) {
  unsigned numResults = op->getNumResults();
  if (numResults != 0) {
    unsigned number = counters.nextValue++;
    for (unsigned i = 0; i < numResults; ++i) {
      ValueName name;
      name.number = number;
      name.resultIndex = numResults > 1 ? static_cast<int>(i) : -1;
      valueNames[op->getResult(i).getAsOpaquePointer()] = name;
    }
  }
  if (op->getNumRegions() == 0)
    return;
  if (isIsolated(op)) {
    // The op's regions share one fresh scope.
    Counters inner;
    for (Region &region : op->getRegions())
      numberRegion(region, inner, /*isolatedEntry=*/true);
    return;
  }
  for (Region &region : op->getRegions())
    numberRegion(region, counters, /*isolatedEntry=*/false);
}

void OpPrinter::numberRegion(Region &region, Counters &counters,
                             bool isolatedEntry) {
  unsigned blockNumber = 0;
  bool isEntry = true;
  for (Block &block : region) {
    blockNames[&block] = blockNumber++;
    for (BlockArgument arg : block.getArguments()) {
      ValueName name;
      if (isEntry && isolatedEntry) {
        name.number = counters.nextArg++;
        name.isArg = true;
      } else {
        name.number = counters.nextValue++;
      }
      valueNames[arg.getAsOpaquePointer()] = name;
    }
    isEntry = false;
    for (Operation &op : block)
      numberOp(&op, counters);
  }
}

void OpPrinter::printValue(Value value) {
  auto it = valueNames.find(value.getAsOpaquePointer());
  if (it == valueNames.end()) {
    os << "%<<UNKNOWN SSA VALUE>>";
    return;
  }
  const ValueName &name = it->second;
  os << (name.isArg ? "%arg" : "%") << name.number;
  if (name.resultIndex >= 0)
    os << '#' << name.resultIndex;
}

void OpPrinter::printBlockName(Block *block) {
  auto it = blockNames.find(block);
  if (it == blockNames.end()) {
    os << "^<<UNKNOWN BLOCK>>";
    return;
  }
  os << "^bb" << it->second;
}

void OpPrinter::printOp(Operation *op, unsigned indent) {
  os.indent(indent);
  unsigned numResults = op->getNumResults();
  if (numResults != 0) {
    auto it = valueNames.find(op->getResult(0).getAsOpaquePointer());
    if (it == valueNames.end())
      os << "%<<UNKNOWN SSA VALUE>>";
    else
      os << '%' << it->second.number;
    if (numResults > 1)
      os << ':' << numResults;
    os << " = ";
  }
  printer.printString(op->getName().getStringRef());

  os << '(';
  for (unsigned i = 0, e = op->getNumOperands(); i < e; ++i) {
    if (i)
      os << ", ";
    printValue(op->getOperand(i));
  }
  os << ')';

  if (unsigned numSuccessors = op->getNumSuccessors()) {
    os << '[';
    for (unsigned i = 0; i < numSuccessors; ++i) {
      if (i)
        os << ", ";
      printBlockName(op->getSuccessor(i));
    }
    os << ']';
  }

  if (op->getNumRegions() != 0) {
    os << " (";
    bool first = true;
    for (Region &region : op->getRegions()) {
      if (!first)
        os << ", ";
      first = false;
      printRegion(region, indent);
    }
    os << ')';
  }

  DictionaryAttr attrs = op->getAttrDictionary();
  if (attrs && !attrs.empty()) {
    os << " {";
    printAttributeDictEntries(printer, attrs.getValue());
    os << '}';
  }

  os << " : ";
  SmallVector<Type, 4> operandTypes, resultTypes;
  for (unsigned i = 0, e = op->getNumOperands(); i < e; ++i)
    operandTypes.push_back(op->getOperand(i).getType());
  for (unsigned i = 0; i < numResults; ++i)
    resultTypes.push_back(op->getResult(i).getType());
  printFunctionSignature(printer, operandTypes, resultTypes);

  if (flags.printLocations) {
    os << ' ';
    printer.printLocation(op->getLoc());
  }
}

void OpPrinter::printRegion(Region &region, unsigned indent) {
  os << "{\n";
  bool isEntry = true;
  for (Block &block : region) {
    // The entry label may be left out when nothing needs it: no arguments,
    // no branches to it, and at least one op (an empty block needs its
    // label to exist at all).
    bool printLabel = !isEntry || block.getNumArguments() != 0 ||
                      !block.hasNoPredecessors() || block.empty();
    printBlock(block, printLabel, indent);
    isEntry = false;
  }
  os.indent(indent) << '}';
}

void OpPrinter::printBlock(Block &block, bool printLabel, unsigned indent) {
  if (printLabel) {
    os.indent(indent);
    printBlockName(&block);
    if (block.getNumArguments() != 0) {
      os << '(';
      bool first = true;
      for (BlockArgument arg : block.getArguments()) {
        if (!first)
          os << ", ";
        first = false;
        printValue(arg);
        os << ": ";
        printer.printType(arg.getType());
        if (flags.printLocations) {
          os << ' ';
          printer.printLocation(arg.getLoc());
        }
      }
      os << ')';
    }
    os << ":\n";
  }
  printBlockBody(block, indent + 2);
}

void OpPrinter::printBlockBody(Block &block, unsigned indent) {
  for (Operation &op : block) {
    printOp(&op, indent);
    os << '\n';
  }
}

//===----------------------------------------------------------------------===//
// Entry points
//===----------------------------------------------------------------------===//

namespace {
/// True for a module printed as its body: no parent, no attributes, one
/// block without arguments, and a body that is not a single module (which
/// would read back as the top module itself).
bool printsAsBody(Operation *op) {
  if (!isa<ModuleOp>(op) || op->getParentOp() || op->getBlock())
    return false;
  DictionaryAttr attrs = op->getAttrDictionary();
  if (attrs && !attrs.empty())
    return false;
  if (op->getNumRegions() != 1 || !op->getRegion(0).hasOneBlock())
    return false;
  Block &body = op->getRegion(0).front();
  if (body.getNumArguments() != 0)
    return false;
  if (!body.empty() && &body.front() == &body.back() &&
      isa<ModuleOp>(&body.front()))
    return false;
  return true;
}
} // namespace

void norv::printOperation(Operation *op, wexo::raw_ostream &os,
                          const OpPrintingFlags &flags) {
  OpPrinter printer(os, flags);
  if (printsAsBody(op)) {
    printer.numberRegionsOf(op);
    printer.printBlockBody(op->getRegion(0).front(), 0);
    return;
  }
  if (isa<ModuleOp>(op) && !op->getBlock()) {
    // A top-level module is a document: it ends with a newline either way.
    printer.numberDetached(op);
    printer.printOp(op, 0);
    os << '\n';
    return;
  }
  // Name the op's values as the enclosing isolated scope does.
  Operation *scope = op->getParentOp();
  while (scope && !isIsolated(scope) && scope->getParentOp())
    scope = scope->getParentOp();
  if (scope)
    printer.numberRegionsOf(scope);
  else
    printer.numberDetached(op);
  printer.printOp(op, 0);
}

void Operation::print(wexo::raw_ostream &os) {
  printOperation(this, os, OpPrintingFlags());
}

void Value::print(wexo::raw_ostream &os) const {
  if (auto result = dyn_cast<OpResult>(*this)) {
    result.getOwner()->print(os);
    return;
  }
  auto arg = cast<BlockArgument>(*this);
  os << "<block argument> of type '";
  arg.getType().print(os);
  os << "' at index: " << arg.getArgNumber();
}
