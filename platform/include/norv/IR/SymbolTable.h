//===- SymbolTable.h - Named ops in symbol-table ops ---------------------===//
//
// A symbol is an op with a "sym_name" StringAttr (and an optional
// "sym_visibility" of "public", "private" or "nested"). A symbol table is an
// op whose single region's single block holds symbols: an op with the
// `OpTrait::SymbolTable` trait, or an isolated-from-above op with one region
// and no terminator (a module). `SymbolTable` indexes one such op;
// `SymbolTableCollection` caches the tables of many for repeated lookups.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Block.h>
#include <norv/IR/BuiltinAttributes.h>
#include <norv/IR/OpDefinition.h>
#include <norv/Support/Wexo.h>

#include <wexo/DenseMap.h>
#include <wexo/StringRef.h>

#include <memory>

namespace norv {

class Operation;

namespace OpTrait {
/// Marks an op whose single block holds symbols. Ops with this trait are
/// symbol tables even when they are not isolated from above.
template <typename ConcreteType>
class SymbolTable : public TraitBase<ConcreteType, SymbolTable> {};
} // namespace OpTrait

class SymbolTable {
public:
  /// Visibility of a symbol to lookups from outside its table.
  enum class Visibility { Public, Private, Nested };

  /// Indexes the symbols of `symbolTableOp`, which must be a symbol table.
  /// When names repeat, the first op with the name is indexed.
  explicit SymbolTable(Operation *symbolTableOp);

  /// The symbol named `name`, or null.
  Operation *lookup(StringRef name) const;
  Operation *lookup(StringAttr name) const;
  template <typename T> T lookup(StringRef name) const {
    return dyn_cast_if_present<T>(lookup(name));
  }

  /// Adds `symbol` to the table. A detached symbol is inserted into the
  /// table's block at `insertPt` (default: the end, before a terminator if
  /// there is one). If the name is taken, the symbol is renamed to the first
  /// free "name_N"; returns the name it ends up with.
  StringAttr insert(Operation *symbol, Block::iterator insertPt = {});
  /// Removes `symbol` from the table without erasing it.
  void remove(Operation *symbol);
  /// Removes `symbol` from the table and erases it.
  void erase(Operation *symbol);

  Operation *getOp() const { return symbolTableOp; }

  // Attribute names.
  static StringRef getSymbolAttrName() { return "sym_name"; }
  static StringRef getVisibilityAttrName() { return "sym_visibility"; }

  /// The "sym_name" of `symbol`, or null when it has none.
  static StringAttr getSymbolName(Operation *symbol);
  static void setSymbolName(Operation *symbol, StringAttr name);
  static void setSymbolName(Operation *symbol, StringRef name);

  /// The visibility of `symbol` (public when unset).
  static Visibility getSymbolVisibility(Operation *symbol);
  static void setSymbolVisibility(Operation *symbol, Visibility visibility);

  /// Whether `op` is a symbol table (see the file comment).
  static bool isSymbolTable(Operation *op);
  /// `from` or its nearest ancestor that is a symbol table, or null.
  static Operation *getNearestSymbolTable(Operation *from);

  /// The symbol named `symbol` directly in `symbolTableOp`, or null. A
  /// nested reference `@a::@b` resolves `@a` and looks up `@b` in it.
  static Operation *lookupSymbolIn(Operation *symbolTableOp, StringRef symbol);
  static Operation *lookupSymbolIn(Operation *symbolTableOp, StringAttr symbol);
  static Operation *lookupSymbolIn(Operation *symbolTableOp,
                                   SymbolRefAttr symbol);

  /// Resolves `symbol` in the nearest symbol table around `from`.
  static Operation *lookupNearestSymbolFrom(Operation *from, StringAttr symbol);
  static Operation *lookupNearestSymbolFrom(Operation *from,
                                            SymbolRefAttr symbol);
  template <typename T>
  static T lookupNearestSymbolFrom(Operation *from, StringAttr symbol) {
    return dyn_cast_if_present<T>(lookupNearestSymbolFrom(from, symbol));
  }
  template <typename T>
  static T lookupNearestSymbolFrom(Operation *from, SymbolRefAttr symbol) {
    return dyn_cast_if_present<T>(lookupNearestSymbolFrom(from, symbol));
  }

private:
  Operation *symbolTableOp;
  // Keyed by the StringAttr of the name.
  wexo::DenseMap<Attribute, Operation *> symbolTable;
  unsigned uniquingCounter = 0;
};

/// Caches one SymbolTable per symbol-table op. Tables are built on first use
/// and must be invalidated when symbols are added or removed behind their
/// back.
class SymbolTableCollection {
public:
  SymbolTableCollection();
  ~SymbolTableCollection();
  SymbolTableCollection(SymbolTableCollection &&) noexcept;
  SymbolTableCollection &operator=(SymbolTableCollection &&) noexcept;

  /// The (cached) table of `symbolTableOp`.
  SymbolTable &getSymbolTable(Operation *symbolTableOp);
  /// Drops the cached table of `symbolTableOp`.
  void invalidateSymbolTable(Operation *symbolTableOp);

  /// Like the SymbolTable statics, through the cached tables.
  Operation *lookupSymbolIn(Operation *symbolTableOp, StringAttr symbol);
  Operation *lookupSymbolIn(Operation *symbolTableOp, SymbolRefAttr symbol);
  Operation *lookupNearestSymbolFrom(Operation *from, StringAttr symbol);
  Operation *lookupNearestSymbolFrom(Operation *from, SymbolRefAttr symbol);
  template <typename T>
  T lookupNearestSymbolFrom(Operation *from, StringAttr symbol) {
    return dyn_cast_if_present<T>(lookupNearestSymbolFrom(from, symbol));
  }
  template <typename T>
  T lookupNearestSymbolFrom(Operation *from, SymbolRefAttr symbol) {
    return dyn_cast_if_present<T>(lookupNearestSymbolFrom(from, symbol));
  }

private:
  wexo::DenseMap<Operation *, std::unique_ptr<SymbolTable>> symbolTables;
};

} // namespace norv
