//===- TestAnalysisPasses.cpp - Test passes of the platform analyses ------===//
//
// "test-value-bounds": for every op carrying the attribute `probe`, emits a
// remark with the constant bounds of its first result: the lower bound, the
// closed upper bound and the exact value, "none" where nothing is proved.
// For a shaped result, one remark per dimension, "dim D: ...".
//
//===----------------------------------------------------------------------===//
#include "TestPasses.h"

#include <norv/Analysis/ValueBoundsConstraintSet.h>
#include <norv/IR/BuiltinTypes.h>
#include <norv/IR/Operation.h>
#include <norv/Pass/PassBase.h>
#include <norv/Pass/PassRegistry.h>

#include <optional>
#include <string>

using namespace norv;
using presburger::BoundType;

namespace {

std::string describe(FailureOr<int64_t> bound) {
  return succeeded(bound) ? std::to_string(*bound) : std::string("none");
}

/// "LB x, UB y, EQ z" of `value` (dimension `dim` when set).
std::string describeBounds(Value value, std::optional<int64_t> dim) {
  auto compute = [&](BoundType type) {
    if (dim)
      return ValueBoundsConstraintSet::computeConstantBound(
          type, value, *dim, nullptr, /*closedUB=*/true);
    return ValueBoundsConstraintSet::computeConstantBound(type, value, nullptr,
                                                          /*closedUB=*/true);
  };
  return "LB " + describe(compute(BoundType::LB)) + ", UB " +
         describe(compute(BoundType::UB)) + ", EQ " +
         describe(compute(BoundType::EQ));
}

class TestValueBoundsPass : public PassBase<TestValueBoundsPass> {
public:
  TestValueBoundsPass()
      : PassBase("test-value-bounds", "TestValueBoundsPass",
                 "Report the constant bounds of the first result of every "
                 "op marked `probe`") {}

  void runOnOperation() override {
    getOperation()->walk([&](Operation *op) {
      if (!op->getAttr("probe") || op->getNumResults() == 0)
        return;
      Value value = op->getResult(0);
      auto shaped = dyn_cast<ShapedType>(value.getType());
      if (!shaped) {
        (void)op->emitRemark(describeBounds(value, std::nullopt));
        return;
      }
      if (!shaped.hasRank())
        return;
      for (int64_t d = 0; d < shaped.getRank(); ++d)
        (void)op->emitRemark("dim " + std::to_string(d) + ": " +
                             describeBounds(value, d));
    });
  }
};

} // namespace

void norv::registerTestAnalysisPasses(PassRegistry &registry) {
  registry.registerPass<TestValueBoundsPass>();
}
