//===- AsmPrinterImpl.h - Helpers shared by the IR printer -------*- C++
//-*-===//
//
// Pieces of the printer used by both the type/attribute printer and the op
// printer.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/AsmPrinter.h>
#include <norv/IR/Attributes.h>
#include <norv/IR/Types.h>
#include <norv/Support/Wexo.h>

namespace norv::detail {

/// True if `name` is a bare identifier of the text format
/// (`[A-Za-z_][A-Za-z0-9_$.]*`), which prints without quotes.
bool isBareIdentifier(StringRef name);

/// Prints `types` separated by ", ".
void printTypeList(AsmPrinter &printer, ArrayRef<Type> types);

/// Prints `(inputs) -> results`, a single non-function result bare.
void printFunctionSignature(AsmPrinter &printer, ArrayRef<Type> inputs,
                            ArrayRef<Type> results);

/// Prints the entries of an attribute dictionary without braces; unit
/// values print as the bare name.
void printAttributeDictEntries(AsmPrinter &printer,
                               ArrayRef<NamedAttribute> attrs);

} // namespace norv::detail
