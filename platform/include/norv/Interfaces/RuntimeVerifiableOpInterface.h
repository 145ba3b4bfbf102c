//===- RuntimeVerifiableOpInterface.h - Checks run by the program -*- C++
//-*-===//
//
// `RuntimeVerifiableOpInterface` is implemented by ops whose validity depends
// on values only known when the program runs (dynamic extents, indices). On
// request an op emits IR before itself that checks those assumptions and
// aborts the program through `cf.assert` when one does not hold. The message
// of each assertion is made by a builder the caller supplies, from the op and
// a description of the check.
//
// `generateRuntimeVerificationChecks` is the driver: it asks every op of a
// tree that implements the interface, with the builder placed just before
// the op.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <norv/IR/Builders.h>
#include <norv/IR/Location.h>
#include <norv/IR/OpDefinition.h>
#include <norv/IR/OpInterface.h>
#include <norv/Support/Wexo.h>

#include <wexo/FunctionRef.h>

#include <string>

namespace norv {

/// Makes the message of one runtime assertion from the checked op and the
/// description of the check.
using RuntimeMessageBuilderFn =
    wexo::function_ref<std::string(Operation *, StringRef)>;

class RuntimeVerifiableOpInterface;
namespace detail {
struct RuntimeVerifiableOpInterfaceConcept
    : norv::detail::OpInterfaceConceptBase<RuntimeVerifiableOpInterface> {
  /// Emits the checks of `op` at the insertion point of `builder`, every new
  /// op at `loc`; `generateErrorMessage` gives the text of each assertion.
  virtual void generateRuntimeVerification(
      Operation *op, OpBuilder &builder, Location loc,
      RuntimeMessageBuilderFn generateErrorMessage) const = 0;
};
} // namespace detail

class RuntimeVerifiableOpInterface
    : public OpInterface<RuntimeVerifiableOpInterface,
                         detail::RuntimeVerifiableOpInterfaceConcept> {
public:
  using OpInterface::OpInterface;

  void
  generateRuntimeVerification(OpBuilder &builder, Location loc,
                              RuntimeMessageBuilderFn generateErrorMessage) {
    getImpl()->generateRuntimeVerification(getOperation(), builder, loc,
                                           generateErrorMessage);
  }

  /// The default message: the op's name, its location and the description,
  /// as in `"linalg.matmul" at loc("f.nir":3:8): <description>`.
  static std::string generateErrorMessage(Operation *op, StringRef msg);
};

/// Asks every op nested in `root` (and `root` itself) that implements
/// `RuntimeVerifiableOpInterface` for its checks, in pre-order, with a
/// builder just before the op and the op's own location. The ops are
/// collected before any check is created, so new ops are not asked.
void generateRuntimeVerificationChecks(
    Operation *root, RuntimeMessageBuilderFn generateErrorMessage =
                         RuntimeVerifiableOpInterface::generateErrorMessage);

} // namespace norv
