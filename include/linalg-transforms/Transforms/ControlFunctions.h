//===- ControlFunctions.h - Callbacks that steer rewrites ------*- C++ -*-===//
//
// The control callbacks that patterns of several families share.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <functional>

namespace norv {
class OpOperand;

namespace linalg {
/// Asked with the operand through which a pattern would fuse, fold or
/// propagate; the pattern does not rewrite through that operand when it
/// answers false.
using OperandControlFn = std::function<bool(OpOperand *)>;
} // namespace linalg
} // namespace norv
