//===- GenericChain.h - Text of a chain of elementwise generics -*- C++ -*-===//
//
// The benchmarks' common input: a function @chain(%a, %b) on tensor<16xf32>
// holding N elementwise linalg.generic ops, op i computing the previous
// result (%a for the first) plus or times %b, alternating addf and mulf.
// Each op writes into the init the caller picks for it.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace norv::bench {

/// Where op i of the chain writes.
enum class ChainInit {
  /// One tensor.empty made before the chain, shared by every op.
  Shared,
  /// A new tensor.empty made just before the op.
  Fresh,
  /// The previous result, overwritten in place.
  Previous,
};

/// The text of the chain of `n` ops, op i writing into `initOf(i)`.
inline std::string
buildGenericChainText(int64_t n,
                      const std::function<ChainInit(int64_t)> &initOf) {
  const std::string type = "tensor<16xf32>";
  const std::string attrs =
      "{indexing_maps = [affine_map<(d0) -> (d0)>, affine_map<(d0) -> (d0)>, "
      "affine_map<(d0) -> (d0)>], iterator_types = "
      "[#linalg.iterator_type<parallel>], operandSegmentSizes = "
      "array<i32: 2, 1>}";
  std::string text = "\"func.func\"() ({\n^bb0(%a: " + type + ", %b: " + type +
                     "):\n  %e = \"tensor.empty\"() : () -> " + type + "\n";
  std::string previous = "%a";
  for (int64_t i = 0; i < n; ++i) {
    std::string id = std::to_string(i);
    std::string result = "%v" + id;
    std::string init = "%e";
    switch (initOf(i)) {
    case ChainInit::Shared:
      break;
    case ChainInit::Fresh:
      init = "%e" + id;
      text += "  " + init + " = \"tensor.empty\"() : () -> " + type + "\n";
      break;
    case ChainInit::Previous:
      init = previous;
      break;
    }
    const char *op = i % 2 ? "arith.mulf" : "arith.addf";
    text += "  " + result + " = \"linalg.generic\"(" + previous + ", %b, " +
            init + ") ({\n  ^bb0(%x" + id + ": f32, %y" + id + ": f32, %o" +
            id + ": f32):\n    %s" + id + " = \"" + op + "\"(%x" + id + ", %y" +
            id + ") : (f32, f32) -> f32\n    \"linalg.yield\"(%s" + id +
            ") : (f32) -> ()\n  }) " + attrs + " : (" + type + ", " + type +
            ", " + type + ") -> " + type + "\n";
    previous = result;
  }
  text += "  \"func.return\"(" + previous + ") : (" + type + ") -> ()\n}) " +
          "{function_type = (" + type + ", " + type + ") -> " + type +
          ", sym_name = \"chain\"} : () -> ()\n";
  return text;
}

} // namespace norv::bench
