//===- SymbolTable.cpp - Symbol lookup, insertion and renaming -----------===//
#include <norv/IR/Operation.h>
#include <norv/IR/Region.h>
#include <norv/IR/SymbolTable.h>

#include <string>

using namespace norv;

namespace {
/// The block that holds the symbols of `symbolTableOp`, or null when the op
/// has no block yet.
Block *getSymbolBlock(Operation *symbolTableOp) {
  // Symbols are looked for in the first block of the first region; other regions and blocks are
  // ignored.
  if (symbolTableOp->getNumRegions() == 0)
    return nullptr;
  Region &region = symbolTableOp->getRegion(0);
  return region.empty() ? nullptr : &region.front();
}

StringRef visibilityName(SymbolTable::Visibility visibility) {
  switch (visibility) {
  case SymbolTable::Visibility::Public:
    return "public";
  case SymbolTable::Visibility::Private:
    return "private";
  case SymbolTable::Visibility::Nested:
    return "nested";
  }
  // Reached just for a value outside the enumerators, and agrees with the default in
  // getSymbolVisibility.
  return "public";
}
} // namespace

//===----------------------------------------------------------------------===//
// Symbol attributes
//===----------------------------------------------------------------------===//

StringAttr SymbolTable::getSymbolName(Operation *symbol) {
  return symbol->getAttrOfType<StringAttr>(getSymbolAttrName());
}

void SymbolTable::setSymbolName(Operation *symbol, StringAttr name) {
  symbol->setAttr(getSymbolAttrName(), name);
}

void SymbolTable::setSymbolName(Operation *symbol, StringRef name) {
  setSymbolName(symbol, StringAttr::get(symbol->getContext(), name));
}

SymbolTable::Visibility SymbolTable::getSymbolVisibility(Operation *symbol) {
  auto visibility = symbol->getAttrOfType<StringAttr>(getVisibilityAttrName());
  // A missing attribute means public, and so does a string that is not recognised.
  if (!visibility)
    return Visibility::Public;
  if (visibility.getValue() == "private")
    return Visibility::Private;
  if (visibility.getValue() == "nested")
    return Visibility::Nested;
  return Visibility::Public;
}

void SymbolTable::setSymbolVisibility(Operation *symbol,
                                      Visibility visibility) {
  // Public is stored as the absence of the attribute, which getSymbolVisibility reads back as
  // public.
  if (visibility == Visibility::Public) {
    symbol->removeAttr(getVisibilityAttrName());
    return;
  }
  symbol->setAttr(
      getVisibilityAttrName(),
      StringAttr::get(symbol->getContext(), visibilityName(visibility)));
}

//===----------------------------------------------------------------------===//
// Finding symbol tables
//===----------------------------------------------------------------------===//

bool SymbolTable::isSymbolTable(Operation *op) {
  if (op->hasTrait<OpTrait::SymbolTable>())
    return true;
  // An op without the trait also qualifies if it has a single region, is isolated from above and
  // needs no terminator.
  return op->getNumRegions() == 1 &&
         op->hasTrait<OpTrait::IsIsolatedFromAbove>() &&
         op->hasTrait<OpTrait::NoTerminator>();
}

// The search begins with `from` itself, so a symbol table op is its own nearest table.
Operation *SymbolTable::getNearestSymbolTable(Operation *from) {
  for (Operation *op = from; op; op = op->getParentOp())
    if (isSymbolTable(op))
      return op;
  return nullptr;
}

//===----------------------------------------------------------------------===//
// Static lookups
//===----------------------------------------------------------------------===//

Operation *SymbolTable::lookupSymbolIn(Operation *symbolTableOp,
                                       StringRef symbol) {
  Block *body = getSymbolBlock(symbolTableOp);
  if (!body)
    return nullptr;
  // A linear scan over the direct children of the table. With duplicate names the first op wins,
  // and symbols inside nested tables are not seen.
  for (Operation &op : *body) {
    StringAttr name = getSymbolName(&op);
    if (name && name.getValue() == symbol)
      return &op;
  }
  return nullptr;
}

Operation *SymbolTable::lookupSymbolIn(Operation *symbolTableOp,
                                       StringAttr symbol) {
  return symbol ? lookupSymbolIn(symbolTableOp, symbol.getValue()) : nullptr;
}

namespace {
/// Resolves the nested parts of `symbol` from `root`, the op its root
/// reference names; `lookupIn` resolves one name in one table.
template <typename LookupFn>
Operation *resolveNested(Operation *root, SymbolRefAttr symbol,
                         LookupFn lookupIn) {
  Operation *current = root;
  for (FlatSymbolRefAttr nested : symbol.getNestedReferences()) {
    // Checked before each step down: for @a::@b::@c, both a and b must exist and be symbol tables,
    // while c may be any symbol. Without nested parts the root is returned as it is, null
    // included.
    if (!current || !SymbolTable::isSymbolTable(current))
      return nullptr;
    current = lookupIn(current, nested.getAttr());
  }
  return current;
}
} // namespace

Operation *SymbolTable::lookupSymbolIn(Operation *symbolTableOp,
                                       SymbolRefAttr symbol) {
  if (!symbol)
    return nullptr;
  // A failed root lookup needs no check here, because resolveNested passes null through.
  Operation *root = lookupSymbolIn(symbolTableOp, symbol.getRootReference());
  return resolveNested(root, symbol, [](Operation *table, StringAttr name) {
    return SymbolTable::lookupSymbolIn(table, name);
  });
}

Operation *SymbolTable::lookupNearestSymbolFrom(Operation *from,
                                                StringAttr symbol) {
  Operation *table = getNearestSymbolTable(from);
  return table ? lookupSymbolIn(table, symbol) : nullptr;
}

Operation *SymbolTable::lookupNearestSymbolFrom(Operation *from,
                                                SymbolRefAttr symbol) {
  // The root name is searched in this one table; outer tables are not tried when it is missing.
  Operation *table = getNearestSymbolTable(from);
  return table ? lookupSymbolIn(table, symbol) : nullptr;
}

//===----------------------------------------------------------------------===//
// SymbolTable
//===----------------------------------------------------------------------===//

SymbolTable::SymbolTable(Operation *symbolTableOp)
    : symbolTableOp(symbolTableOp) {
  assert(isSymbolTable(symbolTableOp) && "not a symbol table op");
  // A table op without a block is accepted and gives an empty map, though insert needs the block
  // to exist.
  Block *body = getSymbolBlock(symbolTableOp);
  if (!body)
    return;
  for (Operation &op : *body)
    if (StringAttr name = getSymbolName(&op))
      symbolTable.try_emplace(name, &op);
}

Operation *SymbolTable::lookup(StringAttr name) const {
  return name ? symbolTable.lookup(name) : nullptr;
}

Operation *SymbolTable::lookup(StringRef name) const {
  // The map is keyed by attribute, so the text is turned into one first.
  return lookup(StringAttr::get(symbolTableOp->getContext(), name));
}

StringAttr SymbolTable::insert(Operation *symbol, Block::iterator insertPt) {
  Block *body = getSymbolBlock(symbolTableOp);
  assert(body && "symbol table without a block");
  // An op that already sits in a block is not moved, and `insertPt` is then ignored.
  if (!symbol->getBlock()) {
    // A default iterator means no position was asked for. The op then goes to the end of the
    // block, but in front of a terminator, which has to stay last.
    if (insertPt == Block::iterator()) {
      insertPt = body->end();
      if (!body->empty() && body->back().hasTrait<OpTrait::IsTerminator>())
        insertPt = Block::iterator(&body->back());
    }
    body->getOperations().insert(insertPt, symbol);
  }
  assert(symbol->getBlock() == body && "symbol inserted into another block");

  StringAttr name = getSymbolName(symbol);
  assert(name && "inserting an op without a symbol name");
  auto existing = symbolTable.find(name);
  // The name is free or already belongs to this op, so inserting the same symbol twice changes
  // nothing.
  if (existing == symbolTable.end() || existing->second == symbol) {
    symbolTable[name] = symbol;
    return name;
  }
  // Rename to the first free "name_N".
  NorvContext *ctx = symbolTableOp->getContext();
  std::string base = name.getValue().str();
  StringAttr newName;
  do {
    // The counter belongs to the table and carries on between calls. If it stands at 3, "foo"
    // becomes "foo_3", or "foo_4" when that is taken.
    newName =
        StringAttr::get(ctx, base + "_" + std::to_string(uniquingCounter++));
  } while (symbolTable.count(newName) ||
           lookupSymbolIn(symbolTableOp, newName));
  // This changes the name on the op alone. References to the old name still mean the op that had
  // it first, so callers should use the returned name.
  setSymbolName(symbol, newName);
  symbolTable[newName] = symbol;
  return newName;
}

// Forgets the symbol but leaves the op in its block. The entry is found by the current name, so
// call this before renaming the op.
void SymbolTable::remove(Operation *symbol) {
  StringAttr name = getSymbolName(symbol);
  if (!name)
    return;
  auto it = symbolTable.find(name);
  // Another op may own the entry when names are duplicated, and that entry must survive.
  if (it != symbolTable.end() && it->second == symbol)
    symbolTable.erase(name);
}

void SymbolTable::erase(Operation *symbol) {
  // Has to come before the erasure, since remove reads the name from the op.
  remove(symbol);
  symbol->erase();
}

//===----------------------------------------------------------------------===//
// SymbolTableCollection
//===----------------------------------------------------------------------===//

SymbolTableCollection::SymbolTableCollection() = default;
SymbolTableCollection::~SymbolTableCollection() = default;
SymbolTableCollection::SymbolTableCollection(
    SymbolTableCollection &&) noexcept = default;
SymbolTableCollection &
SymbolTableCollection::operator=(SymbolTableCollection &&) noexcept = default;

SymbolTable &SymbolTableCollection::getSymbolTable(Operation *symbolTableOp) {
  // Creates an empty slot on first use, which is then filled by scanning the op. The table lives
  // behind a unique_ptr, so the returned reference stays good when the map grows, until the entry
  // is invalidated.
  std::unique_ptr<SymbolTable> &table = symbolTables[symbolTableOp];
  if (!table)
    table = std::make_unique<SymbolTable>(symbolTableOp);
  return *table;
}

// Call this when symbols change behind the cached table or before the op is deleted. Entries are
// keyed by address, so a new op at the same address would otherwise get the old table.
void SymbolTableCollection::invalidateSymbolTable(Operation *symbolTableOp) {
  symbolTables.erase(symbolTableOp);
}

Operation *SymbolTableCollection::lookupSymbolIn(Operation *symbolTableOp,
                                                 StringAttr symbol) {
  // Builds the table on first use and answers later lookups from its map instead of scanning the
  // block again.
  return getSymbolTable(symbolTableOp).lookup(symbol);
}

Operation *SymbolTableCollection::lookupSymbolIn(Operation *symbolTableOp,
                                                 SymbolRefAttr symbol) {
  if (!symbol)
    return nullptr;
  Operation *root = lookupSymbolIn(symbolTableOp, symbol.getRootReference());
  // The nested steps go through this collection too, so each table along the path is cached.
  return resolveNested(root, symbol, [this](Operation *table, StringAttr name) {
    return lookupSymbolIn(table, name);
  });
}

Operation *SymbolTableCollection::lookupNearestSymbolFrom(Operation *from,
                                                          StringAttr symbol) {
  // The walk up the parents is not cached; just the table it finds is.
  Operation *table = SymbolTable::getNearestSymbolTable(from);
  return table ? lookupSymbolIn(table, symbol) : nullptr;
}

Operation *
SymbolTableCollection::lookupNearestSymbolFrom(Operation *from,
                                               SymbolRefAttr symbol) {
  Operation *table = SymbolTable::getNearestSymbolTable(from);
  return table ? lookupSymbolIn(table, symbol) : nullptr;
}
