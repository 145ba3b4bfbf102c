//===- TypesValue.cpp - Type helpers that take values --------------------===//
//
// The type queries whose argument is an SSA value; kept apart so that the
// type sources do not depend on the value classes.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Value.h>

using namespace norv;

Type norv::getElementTypeOrSelf(Value value) {
  return getElementTypeOrSelf(value.getType());
}
