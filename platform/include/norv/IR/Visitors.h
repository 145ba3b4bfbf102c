//===- Visitors.h - Walks over nested IR ------------------------*- C++ -*-===//
//
// Walks visit the ops (or blocks, or regions) nested in an op, block or
// region, in pre-order (parent before children) or post-order (children
// first, the default). A callback may return a WalkResult: `interrupt()`
// stops the whole walk, `skip()` (pre-order only) does not descend into the
// current op's regions, `advance()` continues. A callback whose parameter is
// an op class or interface (`[](MatmulOp op) {...}`) sees only the ops of
// that class. Post-order walks tolerate the callback erasing the visited op.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/Support/Wexo.h>

#include <wexo/Casting.h>
#include <wexo/FunctionRef.h>

#include <type_traits>
#include <utility>

namespace norv {

class Block;
class Operation;
class Region;

/// The result of one step of a walk.
class WalkResult {
public:
  enum ResultEnum { Interrupt, Advance, Skip };

  WalkResult(ResultEnum result = Advance) : result(result) {}
  /// Failure interrupts, success advances.
  WalkResult(LogicalResult result)
      : result(failed(result) ? Interrupt : Advance) {}

  static WalkResult interrupt() { return Interrupt; }
  static WalkResult advance() { return Advance; }
  static WalkResult skip() { return Skip; }

  bool wasInterrupted() const { return result == Interrupt; }
  bool wasSkipped() const { return result == Skip; }
  bool operator==(const WalkResult &rhs) const { return result == rhs.result; }
  bool operator!=(const WalkResult &rhs) const { return result != rhs.result; }

private:
  ResultEnum result;
};

/// When a walk calls back on a unit relative to its children.
enum class WalkOrder { PreOrder, PostOrder };

namespace detail {

// Type-erased walks. The `Operation *` forms include the op itself; the
// block and region forms visit what is nested in them.
WalkResult walkOps(Operation *op, wexo::function_ref<WalkResult(Operation *)>,
                   WalkOrder order);
WalkResult walkOps(Block *block, wexo::function_ref<WalkResult(Operation *)>,
                   WalkOrder order);
WalkResult walkOps(Region *region, wexo::function_ref<WalkResult(Operation *)>,
                   WalkOrder order);
WalkResult walkBlocks(Operation *op, wexo::function_ref<WalkResult(Block *)>,
                      WalkOrder order);
WalkResult walkBlocks(Block *block, wexo::function_ref<WalkResult(Block *)>,
                      WalkOrder order);
WalkResult walkBlocks(Region *region, wexo::function_ref<WalkResult(Block *)>,
                      WalkOrder order);
WalkResult walkRegions(Operation *op, wexo::function_ref<WalkResult(Region *)>,
                       WalkOrder order);
WalkResult walkRegions(Block *block, wexo::function_ref<WalkResult(Region *)>,
                       WalkOrder order);
WalkResult walkRegions(Region *region, wexo::function_ref<WalkResult(Region *)>,
                       WalkOrder order);

/// Argument and return type of a callable with one parameter.
template <typename F>
struct WalkFnTraits
    : WalkFnTraits<decltype(&std::remove_reference_t<F>::operator())> {};
template <typename C, typename R, typename A>
struct WalkFnTraits<R (C::*)(A) const> {
  using Arg = A;
  using Ret = R;
};
template <typename C, typename R, typename A> struct WalkFnTraits<R (C::*)(A)> {
  using Arg = A;
  using Ret = R;
};
template <typename R, typename A> struct WalkFnTraits<R (*)(A)> {
  using Arg = A;
  using Ret = R;
};
template <typename R, typename A> struct WalkFnTraits<R(A)> {
  using Arg = A;
  using Ret = R;
};

/// Walks `unit` with `callback`, dispatching on the callback's parameter
/// type. Returns WalkResult when the callback does, else nothing.
template <WalkOrder Order, typename UnitT, typename FnT>
auto walk(UnitT *unit, FnT &&callback) {
  using Traits = WalkFnTraits<std::remove_reference_t<FnT>>;
  using ArgT = std::remove_cv_t<std::remove_reference_t<typename Traits::Arg>>;
  using RetT = typename Traits::Ret;
  constexpr bool returnsResult =
      std::is_convertible_v<RetT, WalkResult> && !std::is_void_v<RetT>;
  auto call = [&](auto arg) -> WalkResult {
    if constexpr (returnsResult) {
      return callback(arg);
    } else {
      callback(arg);
      return WalkResult::advance();
    }
  };
  WalkResult result = WalkResult::advance();
  if constexpr (std::is_same_v<ArgT, Operation *>) {
    result = walkOps(
        unit, [&](Operation *op) { return call(op); }, Order);
  } else if constexpr (std::is_same_v<ArgT, Block *>) {
    result = walkBlocks(
        unit, [&](Block *b) { return call(b); }, Order);
  } else if constexpr (std::is_same_v<ArgT, Region *>) {
    result = walkRegions(
        unit, [&](Region *r) { return call(r); }, Order);
  } else {
    result = walkOps(
        unit,
        [&](Operation *op) -> WalkResult {
          if (auto typed = wexo::dyn_cast<ArgT>(op))
            return call(typed);
          return WalkResult::advance();
        },
        Order);
  }
  if constexpr (returnsResult)
    return result;
  else
    (void)result;
}

template <WalkOrder Order, typename FnT>
auto walkBlockOps(Block *block, FnT &&callback) {
  return walk<Order>(block, std::forward<FnT>(callback));
}

} // namespace detail
} // namespace norv
