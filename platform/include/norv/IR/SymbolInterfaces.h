//===- SymbolInterfaces.h - Ops that refer to symbols -----------*- C++ -*-===//
//
// `SymbolUserOpInterface` marks ops whose attributes name symbols (calls,
// global accesses). Checking that such references resolve needs the symbol
// tables around the op, which are cheap only when cached, so the verifier
// runs these checks in a separate phase after the structural walk, with one
// `SymbolTableCollection` shared by every op of the verified tree. An op
// implements it by listing `SymbolUserOpInterface::Trait` and defining
// `LogicalResult verifySymbolUses(SymbolTableCollection &symbolTable)`.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/OpDefinition.h>
#include <norv/IR/OpInterface.h>
#include <norv/IR/SymbolTable.h>
#include <norv/Support/Wexo.h>

namespace norv {

class SymbolUserOpInterface;
namespace detail {
struct SymbolUserOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<SymbolUserOpInterface> {
  virtual LogicalResult
  verifySymbolUses(Operation *op, SymbolTableCollection &symbolTable) const = 0;
};
} // namespace detail

class SymbolUserOpInterface
    : public OpInterface<SymbolUserOpInterface,
                         detail::SymbolUserOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  template <typename ConcreteOp> struct Model : Concept {
    LogicalResult
    verifySymbolUses(Operation *op,
                     SymbolTableCollection &symbolTable) const final {
      return wexo::cast<ConcreteOp>(op).verifySymbolUses(symbolTable);
    }
  };

  /// Checks that the symbols the op names resolve (through `symbolTable`)
  /// to ops it may refer to; emits an error on the op and fails otherwise.
  LogicalResult verifySymbolUses(SymbolTableCollection &symbolTable) {
    return getImpl()->verifySymbolUses(getOperation(), symbolTable);
  }
};

} // namespace norv
