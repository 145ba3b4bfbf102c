//===- InterfaceTest.cpp - Interface models and attachment ----------------===//
#include "TestDialect.h"

#include <gtest/gtest.h>

using namespace norv;
using namespace test;

namespace {

// ConstantOp does not list CostInterface::Trait, so this model answers for it from outside and
// never looks at the op it is given.
struct ConstantCost : CostInterface::ExternalModel<ConstantCost, ConstantOp> {
  int64_t getCost(Operation *) const override { return 1; }
  std::string getKind(Operation *) const override { return "constant"; }
};
// The cost of 99 differs from ConstantCost's 1, so a test that reads 1 knows this model did not
// replace the first one.
struct OtherConstantCost
    : CostInterface::ExternalModel<OtherConstantCost, ConstantOp> {
  int64_t getCost(Operation *) const override { return 99; }
};
struct ConstantDetailedCost
    : DetailedCostInterface::ExternalModel<ConstantDetailedCost, ConstantOp> {
  int64_t getDetailedCost(Operation *op) const override {
    // The base pointer is used without a null check, so a CostInterface model must be on the op
    // before this one is attached. With ConstantCost as the base the result is 1 * 10 = 10.
    return getBaseImpl<CostInterface>()->getCost(op) * 10;
  }
};
// A fallback model names no op class and so relies on the generic Operation API alone.
struct YieldCost : CostInterface::FallbackModel<YieldCost> {
  int64_t getCost(Operation *op) const override { return op->getNumOperands(); }
};

class InterfaceTest : public ::testing::Test, public IRFixture {};

TEST_F(InterfaceTest, NativeModelDispatchesToTheOp) {
  Operation *c = constant(1);
  Operation *add =
      create("test.add", {c->getResult(0), c->getResult(0)}, {i32()});
  EXPECT_TRUE(wexo::isa<CostInterface>(add));
  EXPECT_FALSE(wexo::isa<CostInterface>(c));
  CostInterface cost = wexo::cast<CostInterface>(add);
  // The call goes through CostInterface::Model<AddOp>, which casts the op back to AddOp and
  // returns its getCost().
  EXPECT_EQ(cost.getCost(), 2);
  EXPECT_EQ(cost.getKind(), "default"); // slot with a default body
  EXPECT_EQ(cost.getOperation(), add);
  CostInterface fromOp = AddOp(add);
  EXPECT_EQ(fromOp.getCost(), 2);
  add->destroy();
  c->destroy();
}

TEST_F(InterfaceTest, ExternalModelsAttachKeepFirstAndLinkBases) {
  Operation *c = constant(1);
  // The base model has to go on before the detailed one, because the link between them is made at
  // attachment.
  ConstantOp::attachInterface<ConstantCost>(ctx);
  ConstantOp::attachInterface<ConstantDetailedCost>(ctx);
  // A second model of an interface the op has is dropped (and freed).
  ConstantOp::attachInterface<OtherConstantCost>(ctx);
  auto cost = wexo::dyn_cast<CostInterface>(c);
  ASSERT_TRUE(cost);
  EXPECT_EQ(cost.getCost(), 1);
  EXPECT_EQ(cost.getKind(), "constant");

  // The derived model links to the kept base model.
  auto detailed = wexo::cast<DetailedCostInterface>(c);
  EXPECT_EQ(detailed.getBaseModel(), cost.getImpl());
  EXPECT_EQ(detailed.getDetailedCost(), 10);
  // Cross-cast between interfaces.
  EXPECT_EQ(wexo::cast<CostInterface>(detailed).getCost(), 1);
  EXPECT_EQ(c->getName().getRegisteredInfo()->getInterfaceMap().size(), 2u);

  // The fallback model is attached through the registered name, without using the op class. The
  // yield built below has one operand, hence a cost of 1.
  RegisteredOperationName yieldInfo =
      *RegisteredOperationName::lookup("test.yield", &ctx);
  yieldInfo.attachInterface<YieldCost>();
  Operation *y = create("test.yield", {c->getResult(0)});
  EXPECT_EQ(wexo::cast<CostInterface>(y).getCost(), 1);
  // The yield uses the constant's result, so it is destroyed first.
  y->destroy();
  c->destroy();
}

TEST_F(InterfaceTest, DerivedModelAttachedFirstHasNoBaseLink) {
  // No CostInterface model is on the op at this point, so the link stays null. Only getBaseModel()
  // may be called here, since getDetailedCost() would go through that null link.
  ConstantOp::attachInterface<ConstantDetailedCost>(ctx);
  Operation *c = constant(1);
  EXPECT_EQ(wexo::cast<DetailedCostInterface>(c).getBaseModel(), nullptr);
  c->destroy();
}

TEST_F(InterfaceTest, PromisedInterfacesAreFulfilledByAttachment) {
  // Promises are kept per op and interface pair: attaching the cost model settles one of the two
  // and leaves the detailed one open.
  Dialect *dialect = ctx.getLoadedDialect<TestDialect>();
  dialect->declarePromisedInterface<ConstantOp, CostInterface>();
  dialect->declarePromisedInterface<ConstantOp, DetailedCostInterface>();
  EXPECT_TRUE((dialect->hasPromisedInterface<ConstantOp, CostInterface>()));
  EXPECT_EQ(dialect->getNumUnfulfilledPromises(), 2u);
  ConstantOp::attachInterface<ConstantCost>(ctx);
  EXPECT_FALSE((dialect->hasPromisedInterface<ConstantOp, CostInterface>()));
  EXPECT_TRUE(
      (dialect->hasPromisedInterface<ConstantOp, DetailedCostInterface>()));
}

TEST(InterfaceIDTest, InterfaceTypeIDsComeFromTheQualifiedName) {
  // The ID is tied to the spelled-out name, so renaming the class or moving it to another
  // namespace means changing this string too.
  EXPECT_EQ(CostInterface::getInterfaceID(),
            wexo::TypeID::getFromName("test::CostInterface"));
  EXPECT_NE(CostInterface::getInterfaceID(),
            DetailedCostInterface::getInterfaceID());
}

TEST(InterfaceDeathTest, AttachingToAnUnregisteredOpIsFatal) {
  NorvContext ctx;
  ctx.loadDialect<TestDialect>();
  // The test dialect is loaded, so the failure concerns the op alone, which TestDialect does not
  // add. The expected text is a regular expression, hence the escaped dot.
  EXPECT_DEATH(NotRegisteredOp::attachInterface<YieldCost>(ctx),
               "Attempting to attach an interface to an unregistered operation "
               "test.not_registered\\.");
}

} // namespace
