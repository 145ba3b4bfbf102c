//===- TypeIDTest.cpp - Tests of TypeID and getTypeName ------------------===//
#include <wexo/DenseMap.h>
#include <wexo/TypeID.h>
#include <wexo/TypeName.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using namespace wexo;

// Declared at global scope so that its expected name has no qualifier at all.
struct GlobalPattern {};

namespace outer::inner {
// The expected strings below spell out these names and namespaces, so renaming or moving one of
// these types means changing them too.
struct A {};
struct B {};
template <typename X, typename Y> struct Pair {};
template <typename X> struct Box {};
namespace {
// An unnamed namespace inside a named one puts "(anonymous namespace)" in the middle of the name;
// Hidden below has it at the front.
template <typename X, typename Y> struct Converter {};
} // namespace
} // namespace outer::inner

namespace {
struct Hidden {};

TEST(TypeIDTest, OnePerType) {
  TypeID a = TypeID::get<outer::inner::A>();
  EXPECT_EQ(a, TypeID::get<outer::inner::A>());
  EXPECT_NE(a, TypeID::get<outer::inner::B>());
  EXPECT_NE(TypeID::get<int>(), TypeID::get<const int *>());
  EXPECT_TRUE(static_cast<bool>(a));
  // A default-constructed TypeID is the null value and tests false.
  EXPECT_FALSE(static_cast<bool>(TypeID()));

  // Ordinals follow creation, so sorting is stable within a run.
  TypeID first = TypeID::get<outer::inner::Box<char>>();
  TypeID second = TypeID::get<outer::inner::Box<short>>();
  // This holds because Box<char> is asked for first and no other test here requests either ID.
  // Swapping the two lines above would reverse the order.
  EXPECT_LT(first, second);
  EXPECT_NE(TypeID::allocate(), TypeID::allocate());

  DenseMap<TypeID, int> byID;
  byID[a] = 1;
  byID[first] = 2;
  // The key is requested afresh, so the lookup works by the ID's value and not through the
  // variable a.
  EXPECT_EQ(byID.lookup(TypeID::get<outer::inner::A>()), 1);
}

TEST(TypeIDTest, ByNameIsOnePerNameAcrossThreads) {
  TypeID x = TypeID::getFromName("outer::Iface");
  // One name is a literal and the other is built at run time, so equal text has to be enough,
  // wherever it is stored.
  EXPECT_EQ(x, TypeID::getFromName(std::string("outer::") + "Iface"));
  EXPECT_NE(x, TypeID::getFromName("outer::Other"));
  // getByName goes through the type's printed name and therefore meets the ID registered under
  // that text.
  EXPECT_EQ(TypeID::getByName<outer::inner::A>(),
            TypeID::getFromName("outer::inner::A"));

  // Threads racing to register the same names all get the same IDs.
  constexpr int kThreads = 8, kNames = 50;
  // The outer vector gets its full size before any thread starts. Each thread then appends only to
  // its own entry, so the test needs no lock of its own.
  std::vector<std::vector<TypeID>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // All threads use the same names in the same order, Name0 to Name49, so their lists can be
      // compared position by position.
      for (int i = 0; i < kNames; ++i)
        seen[t].push_back(
            TypeID::getFromName("race::Name" + std::to_string(i)));
    });
  // Joining comes before any read of seen; without it the comparison would race with the writers.
  for (std::thread &th : threads)
    th.join();
  for (int t = 1; t < kThreads; ++t)
    EXPECT_EQ(seen[t], seen[0]);
  std::vector<TypeID> sorted = seen[0];
  std::sort(sorted.begin(), sorted.end());
  // Sorting puts equal IDs side by side, so unique returns the end only if all 50 names got
  // different IDs.
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
}

TEST(TypeNameTest, QualifiedNamesInOneSpelling) {
  EXPECT_EQ(getTypeName<GlobalPattern>(), "GlobalPattern");
  EXPECT_EQ(getTypeName<Hidden>(), "(anonymous namespace)::Hidden");
  EXPECT_EQ(
      (getTypeName<outer::inner::Pair<outer::inner::A, outer::inner::B>>()),
      "outer::inner::Pair<outer::inner::A, outer::inner::B>");
  EXPECT_EQ(
      (getTypeName<outer::inner::Converter<outer::inner::A, GlobalPattern>>()),
      "outer::inner::(anonymous namespace)::Converter<outer::inner::A, "
      "GlobalPattern>");
  // Nested templates must close with ">>" and no space between.
  EXPECT_EQ((getTypeName<outer::inner::Box<outer::inner::Box<long long>>>()),
            "outer::inner::Box<outer::inner::Box<long long>>");
  EXPECT_EQ((getTypeName<outer::inner::Pair<unsigned long, const char *>>()),
            "outer::inner::Pair<unsigned long, const char *>");
  // The name lives for the whole run.
  EXPECT_EQ(getTypeName<Hidden>().data(), getTypeName<Hidden>().data());
}

TEST(TypeNameTest, NormalisesCompilerSpellings) {
  struct Case {
    const char *spelled, *normal;
  };
  // Each row pairs a spelling with its normal form. In the third, "long long int" loses its "int"
  // and the comma gains a space.
  const Case cases[] = {
      {"ns::{anonymous}::X", "ns::(anonymous namespace)::X"},
      {"A<B<C> >", "A<B<C>>"},
      {"A<B<long long int>,C>", "A<B<long long>, C>"},
      {"P<long unsigned int, short int>", "P<unsigned long, short>"},
      {"const char*", "const char *"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(detail::normaliseTypeName(c.spelled), c.normal);
  // The type is what stands between "T = " and the closing bracket, with or without the word
  // "with" in front.
  EXPECT_EQ(detail::normaliseTypeNameFromSignature(
                "wexo::StringRef wexo::getTypeName() [with T = a::B<c::D>]"),
            "a::B<c::D>");
  EXPECT_EQ(detail::normaliseTypeNameFromSignature(
                "StringRef wexo::getTypeName() [T = a::B<c::D>]"),
            "a::B<c::D>");
}
} // namespace
