//===- SliceAnalysis.h - Backward and forward slices of ops -----*- C++ -*-===//
//
// The ops a value or op depends on (backward slice: its transitive
// definitions) and the ops that depend on it (forward slice: its transitive
// users). Slices are returned in program order (an op's position in a
// pre-order walk of the IR), which is a topological order: every def comes
// before its uses. Slices are appended to the caller's set; ops already in
// the set are neither revisited nor moved.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Operation.h>
#include <norv/IR/Value.h>
#include <norv/Support/Wexo.h>

#include <wexo/SetVector.h>

#include <functional>

namespace norv {

/// Decides whether an op may enter a slice; an op it rejects is not added
/// and not looked through.
using SliceFilterFn = std::function<bool(Operation *)>;

/// Options of `getBackwardSlice`.
struct BackwardSliceOptions {
  /// Include the op the slice starts from (the op overloads only).
  bool inclusive = false;
  /// Only ops the filter accepts enter the slice (null: every op).
  SliceFilterFn filter = nullptr;
  /// Do not follow block arguments into the op that owns their block (a
  /// loop for its induction variable and iteration arguments).
  bool omitBlockArguments = false;
  /// Do not follow the values that ops in the slice use inside their
  /// regions but that are defined above them.
  bool omitUsesFromAbove = true;
};

/// Options of `getForwardSlice`.
struct ForwardSliceOptions {
  /// Include the op the slice starts from (the op overload only).
  bool inclusive = false;
  /// Only ops the filter accepts enter the slice (null: every op).
  SliceFilterFn filter = nullptr;
};

/// Adds to `backwardSlice` the ops that define the operands of `op`,
/// transitively. A block argument leads to the op owning its block (e.g. the
/// loop of an induction variable), whose operands are followed in turn,
/// unless that op is isolated from above (a function); an op nested in an op
/// of the slice is not added unless reached itself. `op` itself must pass
/// the filter, else nothing is added.
void getBackwardSlice(Operation *op, SetVector<Operation *> *backwardSlice,
                      const BackwardSliceOptions &options = {});
void getBackwardSlice(Operation *op, SetVector<Operation *> &backwardSlice,
                      const BackwardSliceOptions &options = {});
/// The backward slice of `value`: the backward slice of its defining op (or,
/// for a block argument, of the op owning its block), that op included when
/// `inclusive`.
void getBackwardSlice(Value value, SetVector<Operation *> *backwardSlice,
                      const BackwardSliceOptions &options = {});
void getBackwardSlice(Value value, SetVector<Operation *> &backwardSlice,
                      const BackwardSliceOptions &options = {});

/// Adds to `forwardSlice` the users of the results of `op`, transitively
/// (users of users' results). A user nested inside an op stands for itself
/// only; its enclosing ops are not added.
void getForwardSlice(Operation *op, SetVector<Operation *> *forwardSlice,
                     const ForwardSliceOptions &options = {});
void getForwardSlice(Operation *op, SetVector<Operation *> &forwardSlice,
                     const ForwardSliceOptions &options = {});
/// The forward slice of the users of `value`.
void getForwardSlice(Value value, SetVector<Operation *> *forwardSlice,
                     const ForwardSliceOptions &options = {});
void getForwardSlice(Value value, SetVector<Operation *> &forwardSlice,
                     const ForwardSliceOptions &options = {});

/// Sorts `ops` in program order (see the file comment). Ops in different
/// top-level trees keep their relative order.
SetVector<Operation *> topologicalSort(const SetVector<Operation *> &ops);

} // namespace norv
