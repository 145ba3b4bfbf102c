//===- Harness.h - Inputs, comparison and running for norv-exec -----------===//
//
// What the norv-exec tool does around the interpreter: making the arguments
// of a function (deterministically from a seed, or from dense attributes),
// copying them so that two runs start from the same state, and comparing the
// outcome of two runs element by element.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Attributes.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/Interp/Interpreter.h>
#include <norv/Interp/RuntimeValue.h>
#include <norv/Support/Wexo.h>

#include <optional>
#include <string>
#include <vector>

namespace norv {
namespace interp {

/// How to make arguments.
struct InputOptions {
  uint64_t seed = 1;
  /// Extents for dynamic dimensions, used in order over the arguments (the
  /// last one repeats; 3 when empty).
  std::vector<int64_t> dynamicDims;
  /// Multiplies the scalable dimensions of vector arguments.
  int64_t vscale = 1;
  /// The most elements one argument may hold.
  int64_t maxElements = InterpreterOptions::kDefaultMaxElements;
  /// Makes about one element in four an edge value of its type: for floats
  /// NaN, +-infinity, +-0, the largest finite value or the smallest
  /// subnormal; for integers the signed minimum or maximum, -1, 0 or 1.
  bool specialValues = false;
};

/// Makes one value per type of `argTypes`: scalars, tensors and memrefs
/// filled deterministically from the seed (integers in [-8, 8], floats
/// multiples of 1/4 in [-2, 2], i1 either bit; edge values mixed in with
/// `specialValues`), memrefs in fresh buffers
/// with their layout's strides and offset. Fails with `error` for a type it
/// cannot make.
FailureOr<std::vector<RuntimeValue>> makeInputs(ArrayRef<Type> argTypes,
                                                const InputOptions &options,
                                                std::string &error);

/// A value of `type` holding the contents of `attr` (a dense elements,
/// integer or float attribute); fails with `error` on a mismatch.
FailureOr<RuntimeValue> makeInputFromAttr(
    Attribute attr, Type type, std::string &error,
    int64_t maxElements = InterpreterOptions::kDefaultMaxElements);

/// A copy of `values` with every memref given its own copy of its buffer,
/// so that a run on the copy leaves the original untouched.
std::vector<RuntimeValue> deepCopy(ArrayRef<RuntimeValue> values);

/// Tolerances of a comparison.
struct Tolerance {
  double rtol = 1e-5;
  double atol = 1e-6;
};

/// Compares two values: integers exactly, floats with
/// |a - b| <= atol + rtol * |b| (NaN equals NaN), poison equal to poison
/// only. Returns a description of the first difference, and for shaped
/// values how many elements differ and by how much at most ("element
/// [1, 2]: 3 vs 4; 2 of 6 elements differ, largest absolute difference 1,
/// largest relative difference 0.25"), or nothing when they agree.
std::optional<std::string> compareValues(const RuntimeValue &a,
                                         const RuntimeValue &b,
                                         const Tolerance &tol);

/// Where the first poison element of `value` is: "element [1, 2]" for a
/// tensor, vector or memref, "" for a poison scalar; nothing when no
/// element is poison.
std::optional<std::string> findFirstPoison(const RuntimeValue &value);

} // namespace interp
} // namespace norv
