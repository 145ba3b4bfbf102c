//===- Types.cpp - Queries on the Type wrapper ---------------------------===//
//
// The scalar-type predicates of `Type`, answered by looking at the builtin
// type classes, and `dump`.
//
//===----------------------------------------------------------------------===//
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Types.h>

#include <wexo/raw_ostream.h>

#include <cassert>

using namespace norv;

bool Type::isIndex() const { return wexo::isa<IndexType>(*this); }
bool Type::isF16() const { return wexo::isa<Float16Type>(*this); }
bool Type::isBF16() const { return wexo::isa<BFloat16Type>(*this); }
bool Type::isF32() const { return wexo::isa<Float32Type>(*this); }
bool Type::isF64() const { return wexo::isa<Float64Type>(*this); }
bool Type::isFloat() const { return wexo::isa<FloatType>(*this); }
bool Type::isInteger() const { return wexo::isa<IntegerType>(*this); }

// A type that is not an IntegerType gives false rather than an error, so this can be asked of
// anything: isInteger(32) on an f32 takes the final return.
bool Type::isInteger(unsigned width) const {
  if (auto intType = wexo::dyn_cast<IntegerType>(*this))
    return intType.getWidth() == width;
  return false;
}

// Index is tested through its own class, IndexType; an integer of whatever width passes the first
// test.
bool Type::isIntOrIndex() const { return isInteger() || isIndex(); }
bool Type::isIntOrFloat() const { return isInteger() || isFloat(); }
bool Type::isIntOrIndexOrFloat() const { return isIntOrIndex() || isFloat(); }

// The caller must know that the type is an integer or a float. Index has no width here, so
// isIntOrIndexOrFloat() is too weak a guard; isIntOrFloat() is the matching one.
unsigned Type::getIntOrFloatBitWidth() const {
  if (auto intType = wexo::dyn_cast<IntegerType>(*this))
    return intType.getWidth();
  // Integers have already returned, leaving floats as the one valid case. With NDEBUG defined this
  // check disappears.
  assert(isFloat() && "bit width of a type that is neither integer nor float");
  return wexo::cast<FloatType>(*this).getWidth();
}

void Type::dump() const {
  print(wexo::errs());
  wexo::errs() << "\n";
}
