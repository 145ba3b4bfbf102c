//===- AsmPrinterOps.cpp - Printing of ops, blocks and regions ------------===//
//
// The generic op form, with values and blocks renamed deterministically:
// entry-block arguments of a region of an op that is isolated from above are
// %argN, every other value %N in order of appearance within the isolated
// scope, an op with several results %N:k with uses %N#i, and blocks ^bbN in
// order within their region. Names are computed from the IR's structure
// only, so no pointer value can reach the output. Each scope is numbered
// when the printer enters it and its names are dropped when it leaves, so
// the name tables hold one isolated scope at a time (a module of many
// functions prints with tables the size of one function).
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

#include <memory>
#include <vector>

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
      : os(os), flags(flags), printer(os, flags) {
    scopes.push_back(std::make_unique<NameScope>());
  }

  OpPrinter(const OpPrinter &) = delete;
  OpPrinter &operator=(const OpPrinter &) = delete;

  /// Numbers everything inside `scope`'s regions as a fresh scope, except
  /// the insides of nested isolated ops, which are numbered when printed.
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
  /// The names of one isolated scope.
  struct NameScope {
    wexo::DenseMap<const void *, ValueName> values;
    wexo::DenseMap<const void *, unsigned> blocks;
  };

  /// Starts the names of a nested isolated scope; popScope drops them.
  /// Scope tables are kept for reuse, so entering many functions in a row
  /// does not allocate each time.
  NameScope &pushScope() {
    if (++depth == scopes.size())
      scopes.push_back(std::make_unique<NameScope>());
    return *scopes[depth];
  }
  void popScope() {
    scopes[depth]->values.clear();
    scopes[depth]->blocks.clear();
    --depth;
  }
  NameScope &currentScope() { return *scopes[depth]; }
  /// The name of `value`, innermost scope first (an invalid use across an
  /// isolation boundary still prints the outer name); null when unnamed.
  const ValueName *lookupValue(Value value) const;

  void printValue(Value value);
  void printBlockName(Block *block);
  void printRegion(Region &region, unsigned indent);
  void printBlock(Block &block, bool printLabel, unsigned indent);

  wexo::raw_ostream &os;
  OpPrintingFlags flags;
  AsmPrinter printer;
  /// scopes[0..depth] are the scopes being printed, innermost last.
  std::vector<std::unique_ptr<NameScope>> scopes;
  size_t depth = 0;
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
      currentScope().values[op->getResult(i).getAsOpaquePointer()] = name;
    }
  }
  // The regions of an isolated op are a scope of their own, numbered when
  // printOp enters them.
  if (op->getNumRegions() == 0 || isIsolated(op))
    return;
  for (Region &region : op->getRegions())
    numberRegion(region, counters, /*isolatedEntry=*/false);
}

void OpPrinter::numberRegion(Region &region, Counters &counters,
                             bool isolatedEntry) {
  unsigned blockNumber = 0;
  bool isEntry = true;
  for (Block &block : region) {
    currentScope().blocks[&block] = blockNumber++;
    for (BlockArgument arg : block.getArguments()) {
      ValueName name;
      if (isEntry && isolatedEntry) {
        name.number = counters.nextArg++;
        name.isArg = true;
      } else {
        name.number = counters.nextValue++;
      }
      currentScope().values[arg.getAsOpaquePointer()] = name;
    }
    isEntry = false;
    for (Operation &op : block)
      numberOp(&op, counters);
  }
}

const ValueName *OpPrinter::lookupValue(Value value) const {
  const void *key = value.getAsOpaquePointer();
  for (size_t i = depth + 1; i-- > 0;) {
    auto &values = scopes[i]->values;
    auto it = values.find(key);
    if (it != values.end())
      return &it->second;
  }
  return nullptr;
}

void OpPrinter::printValue(Value value) {
  const ValueName *name = lookupValue(value);
  if (!name) {
    os << "%<<UNKNOWN SSA VALUE>>";
    return;
  }
  os << (name->isArg ? "%arg" : "%") << name->number;
  if (name->resultIndex >= 0)
    os << '#' << name->resultIndex;
}

void OpPrinter::printBlockName(Block *block) {
  // Successors name blocks of the current region, so only the innermost
  // scope is searched.
  auto &blocks = currentScope().blocks;
  auto it = blocks.find(block);
  if (it == blocks.end()) {
    os << "^<<UNKNOWN BLOCK>>";
    return;
  }
  os << "^bb" << it->second;
}

void OpPrinter::printOp(Operation *op, unsigned indent) {
  os.indent(indent);
  unsigned numResults = op->getNumResults();
  if (numResults != 0) {
    const ValueName *name = lookupValue(op->getResult(0));
    if (!name)
      os << "%<<UNKNOWN SSA VALUE>>";
    else
      os << '%' << name->number;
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
    // The regions of an isolated op share one fresh scope.
    bool isolated = isIsolated(op);
    if (isolated) {
      pushScope();
      Counters inner;
      for (Region &region : op->getRegions())
        numberRegion(region, inner, /*isolatedEntry=*/true);
    }
    os << " (";
    bool first = true;
    for (Region &region : op->getRegions()) {
      if (!first)
        os << ", ";
      first = false;
      printRegion(region, indent);
    }
    os << ')';
    if (isolated)
      popScope();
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
