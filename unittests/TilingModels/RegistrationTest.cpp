//===- RegistrationTest.cpp - Attaching the tiling models -----------------===//
//
// Which ops answer the tiling and partial-reduction interfaces after each
// registration function, the link of every partial-reduction model to the
// op's kept tiling model, the deduplication of extensions, and the fatal
// error for an op that is not registered.
//
//===----------------------------------------------------------------------===//
#include <linalg-transforms/Registration.h>

#include <norv/Dialect/Linalg/LinalgDialect.h>
#include <norv/IR/DialectRegistry.h>
#include <norv/IR/NorvContext.h>
#include <norv/IR/OperationName.h>
#include <norv/InitAllDialects.h>
#include <norv/Interfaces/TilingInterface.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace norv;

namespace {

/// The structured ops that get both models, in registration order.
const char *const kStructuredOps[] = {
    "linalg.abs",
    "linalg.add",
    "linalg.batch_matmul",
    "linalg.batch_matvec",
    "linalg.batch_mmt4d",
    "linalg.batch_reduce_matmul",
    "linalg.batch_vecmat",
    "linalg.broadcast",
    "linalg.ceil",
    "linalg.contract",
    "linalg.conv_1d_ncw_fcw",
    "linalg.conv_1d_nwc_wcf",
    "linalg.conv_1d",
    "linalg.conv_2d_nchw_fchw",
    "linalg.conv_2d_nchw_fchw_q",
    "linalg.conv_2d_ngchw_fgchw",
    "linalg.conv_2d_ngchw_gfchw",
    "linalg.conv_2d_ngchw_gfchw_q",
    "linalg.conv_2d_nhwc_fhwc",
    "linalg.conv_2d_nhwc_fhwc_q",
    "linalg.conv_2d_nhwc_hwcf",
    "linalg.conv_2d_nhwc_hwcf_q",
    "linalg.conv_2d_nhwgc_gfhwc",
    "linalg.conv_2d_nhwgc_gfhwc_q",
    "linalg.conv_2d",
    "linalg.conv_3d_ncdhw_fcdhw",
    "linalg.conv_3d_ndhwc_dhwcf",
    "linalg.conv_3d_ndhwc_dhwcf_q",
    "linalg.conv_3d",
    "linalg.copy",
    "linalg.depthwise_conv_1d_ncw_cw",
    "linalg.depthwise_conv_1d_nwc_wc",
    "linalg.depthwise_conv_1d_nwc_wcm",
    "linalg.depthwise_conv_2d_nchw_chw",
    "linalg.depthwise_conv_2d_nhwc_hwc",
    "linalg.depthwise_conv_2d_nhwc_hwc_q",
    "linalg.depthwise_conv_2d_nhwc_hwcm",
    "linalg.depthwise_conv_2d_nhwc_hwcm_q",
    "linalg.depthwise_conv_3d_ncdhw_cdhw",
    "linalg.depthwise_conv_3d_ndhwc_dhwc",
    "linalg.depthwise_conv_3d_ndhwc_dhwcm",
    "linalg.div",
    "linalg.div_unsigned",
    "linalg.dot",
    "linalg.elementwise",
    "linalg.erf",
    "linalg.exp",
    "linalg.fill",
    "linalg.fill_rng_2d",
    "linalg.floor",
    "linalg.generic",
    "linalg.log",
    "linalg.map",
    "linalg.matmul",
    "linalg.matvec",
    "linalg.max",
    "linalg.min",
    "linalg.mmt4d",
    "linalg.mul",
    "linalg.negf",
    "linalg.pooling_nchw_max",
    "linalg.pooling_nchw_sum",
    "linalg.pooling_ncw_max",
    "linalg.pooling_ncw_sum",
    "linalg.pooling_ndhwc_max",
    "linalg.pooling_ndhwc_min",
    "linalg.pooling_ndhwc_sum",
    "linalg.pooling_nhwc_max",
    "linalg.pooling_nhwc_max_unsigned",
    "linalg.pooling_nhwc_min",
    "linalg.pooling_nhwc_min_unsigned",
    "linalg.pooling_nhwc_sum",
    "linalg.pooling_nwc_max",
    "linalg.pooling_nwc_max_unsigned",
    "linalg.pooling_nwc_min",
    "linalg.pooling_nwc_min_unsigned",
    "linalg.pooling_nwc_sum",
    "linalg.powf",
    "linalg.quantized_batch_matmul",
    "linalg.quantized_matmul",
    "linalg.reciprocal",
    "linalg.reduce",
    "linalg.round",
    "linalg.rsqrt",
    "linalg.select",
    "linalg.sqrt",
    "linalg.square",
    "linalg.sub",
    "linalg.tanh",
    "linalg.transpose",
    "linalg.vecmat",
};

using TilingConcept = TilingInterface::Concept;
using PartialConcept = PartialReductionOpInterface::Concept;

/// A context with every platform dialect, the given registrations, and
/// "linalg" loaded (which runs the extensions).
struct LoadedContext {
  // Fills the registry first, hands it to the context second and loads "linalg" last. The steps
  // can't be swapped: the extensions attach to registered ops, and the linalg ops are registered
  // only once their dialect is loaded. `secondFn` may be null, in which case a single registration
  // is tested; otherwise it runs after `registerFn` on the same registry.
  explicit LoadedContext(void (*registerFn)(DialectRegistry &),
                         void (*secondFn)(DialectRegistry &) = nullptr) {
    DialectRegistry registry;
    registerAllPlatformDialects(registry);
    registerFn(registry);
    if (secondFn)
      secondFn(registry);
    context.appendDialectRegistry(registry);
    context.loadDialect<linalg::LinalgDialect>();
  }
  // Looks the op up in this object's own context, so the interfaces a test sees are the ones its
  // chosen registrations attached. A name that is not registered is reported with the name itself.
  RegisteredOperationName op(const char *name) {
    std::optional<RegisteredOperationName> info =
        RegisteredOperationName::lookup(name, &context);
    EXPECT_TRUE(info.has_value()) << name;
    return *info;
  }
  NorvContext context;
};

// Goes over the dialect in three passes: the listed ops must have both models, pack and unpack
// only the tiling one, and the remaining linalg ops must have no tiling model. An op that gains a
// model without being added to the list therefore fails in the last pass.
TEST(TilingModelRegistration, EveryStructuredOpGetsBothLinkedModels) {
  // Pins the length of the list, so adding or removing an entry means changing this number too.
  // Together with the duplicate check in the loop it proves 91 distinct names.
  ASSERT_EQ(std::size(kStructuredOps), 91u);
  LoadedContext loaded(linalg::registerTilingInterfaceExternalModels);
  // Serves two purposes: it catches repeated names in the loop below, and the last pass uses it to
  // skip the ops already checked.
  std::set<std::string> listed;
  for (const char *name : kStructuredOps) {
    EXPECT_TRUE(listed.insert(name).second) << "listed twice: " << name;
    RegisteredOperationName info = loaded.op(name);
    const auto *tiling = info.getInterface<TilingInterface>();
    const auto *partial = info.getInterface<PartialReductionOpInterface>();
    // ASSERT rather than EXPECT, because `partial` is dereferenced just below and a null model has
    // to end the test here.
    ASSERT_NE(tiling, nullptr) << name;
    ASSERT_NE(partial, nullptr) << name;
    // Compares addresses, not behaviour. The partial-reduction model must point at the very tiling
    // model that the lookup returns; an equal but separate instance would fail.
    EXPECT_EQ(partial->getBaseImpl<TilingInterface>(), tiling) << name;
  }

  // Pack and unpack are tileable but not partially reducible.
  for (const char *name : {"linalg.pack", "linalg.unpack"}) {
    RegisteredOperationName info = loaded.op(name);
    // Both halves matter: a missing tiling model and an unwanted partial-reduction model are each
    // a failure here.
    EXPECT_NE(info.getInterface<TilingInterface>(), nullptr) << name;
    EXPECT_EQ(info.getInterface<PartialReductionOpInterface>(), nullptr)
        << name;
  }

  // No other op of the dialect gets a model.
  for (RegisteredOperationName info :
       loaded.context.getRegisteredOperations()) {
    // `rfind` with position 0 can match only at the start of the string, so this is a prefix test.
    // It is needed because the context also holds the ops of other dialects, and those may well be
    // tileable.
    std::string name = info.getStringRef().str();
    if (name.rfind("linalg.", 0) != 0 || listed.count(name) ||
        name == "linalg.pack" || name == "linalg.unpack")
      continue;
    EXPECT_EQ(info.getInterface<TilingInterface>(), nullptr) << name;
  }
}

// The pack/unpack registration must not pull in the structured ops. A named op and the generic one
// stand in for the whole list, and each is checked for both interfaces, since either could be
// attached without the other.
TEST(TilingModelRegistration, PackUnPackOnlyLeavesStructuredOpsUntileable) {
  LoadedContext loaded(
      linalg::registerTilingInterfaceExternalModelsForPackUnPackOps);
  EXPECT_NE(loaded.op("linalg.pack").getInterface<TilingInterface>(), nullptr);
  EXPECT_NE(loaded.op("linalg.unpack").getInterface<TilingInterface>(),
            nullptr);
  for (const char *name : {"linalg.generic", "linalg.matmul"}) {
    RegisteredOperationName info = loaded.op(name);
    EXPECT_EQ(info.getInterface<TilingInterface>(), nullptr) << name;
    EXPECT_EQ(info.getInterface<PartialReductionOpInterface>(), nullptr)
        << name;
  }
}

TEST(TilingModelRegistration, BothRegistrationsKeepOneModelPerOp) {
  // The pack and unpack models are attached by both extensions and
  // linalg.generic twice by the full one; each op keeps one working model
  // and the partial-reduction link points at the tiling model kept.
  LoadedContext loaded(
      linalg::registerTilingInterfaceExternalModels,
      linalg::registerTilingInterfaceExternalModelsForPackUnPackOps);
  // Both registrations reach pack and unpack, while generic gets its repeated attachment from the
  // full one alone. The lookup must still find a model for each of the three.
  for (const char *name : {"linalg.pack", "linalg.unpack", "linalg.generic"})
    EXPECT_NE(loaded.op(name).getInterface<TilingInterface>(), nullptr);
  RegisteredOperationName generic = loaded.op("linalg.generic");
  // The expected value is whatever the lookup returns after all attachments have run. A link set
  // to a duplicate that was not kept would hold a different address and fail here.
  EXPECT_EQ(generic.getInterface<PartialReductionOpInterface>()
                ->getBaseImpl<TilingInterface>(),
            generic.getInterface<TilingInterface>());
}

// Works on a bare registry without a context: registering only records an extension, and nothing
// is attached until it is invoked. Extensions count as equal when they come from the same
// function.
TEST(TilingModelRegistration, SameFunctionTwiceIsOneExtension) {
  DialectRegistry registry;
  linalg::registerTilingInterfaceExternalModels(registry);
  linalg::registerTilingInterfaceExternalModels(registry);
  // ASSERT, because the next line takes the front entry and needs the list to be non-empty.
  ASSERT_EQ(registry.getExtensions().size(), 1u);
  EXPECT_EQ(registry.getExtensions().front().dialectName, "linalg");
  // The pack/unpack-only registration is another extension.
  linalg::registerTilingInterfaceExternalModelsForPackUnPackOps(registry);
  // Four calls with two different functions leave two entries. Deduplication thus also works when
  // another extension is already in the list.
  linalg::registerTilingInterfaceExternalModelsForPackUnPackOps(registry);
  EXPECT_EQ(registry.getExtensions().size(), 2u);
}

// The DeathTest suffix follows the GoogleTest convention by which such suites run before the
// others, since forking is best done before other tests have started threads.
TEST(TilingModelRegistrationDeathTest, UnregisteredOpIsFatal) {
  // Running the extension in a context where linalg is not loaded finds
  // linalg.generic unregistered.
  DialectRegistry registry;
  linalg::registerTilingInterfaceExternalModels(registry);
  // Refers to an entry inside `registry`, so the registry has to stay alive and unchanged until
  // the death check is done.
  const detail::DialectExtensionEntry &entry = registry.getExtensions().front();
  // The block runs in a child process, whose exit and error output are checked, so the abort does
  // not end the test program. The last argument is a regular expression, hence the escaped final
  // dot. The process dies at the first failed attachment, so the expected text depends on
  // linalg.generic being the first op the extension reaches; reordering the attachments would
  // change the name.
  EXPECT_DEATH(
      {
        NorvContext bare;
        entry.invoke(entry.fn, &bare, nullptr);
      },
      "Attempting to attach an interface to an unregistered operation "
      "linalg.generic\\.");
}

} // namespace
