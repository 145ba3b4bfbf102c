//===- SupportMiscTest.cpp - Results, callables, ranges, fatal errors ----===//
#include <wexo/ErrorHandling.h>
#include <wexo/FunctionRef.h>
#include <wexo/LogicalResult.h>
#include <wexo/STLExtras.h>
#include <wexo/SmallVector.h>
#include <wexo/raw_ostream.h>

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

using namespace wexo;

namespace {
// Both returns rely on implicit conversion to FailureOr. Zero counts as a failure, not only
// negative numbers.
FailureOr<int> parsePositive(int x) {
  if (x <= 0)
    return failure();
  return x;
}

TEST(LogicalResultTest, FailureOrCarriesValueOrFailure) {
  FailureOr<int> ok = parsePositive(3);
  ASSERT_TRUE(succeeded(ok));
  EXPECT_EQ(*ok, 3);
  EXPECT_TRUE(failed(parsePositive(-1)));
  // Converting to LogicalResult drops the value and keeps only whether there was one.
  LogicalResult asResult = parsePositive(0);
  EXPECT_TRUE(failed(asResult));
  FailureOr<std::string> s = std::string("x");
  EXPECT_EQ(s->size(), 1u);
  // ParseResult is true on failure, the reverse of what a bool result usually means.
  EXPECT_TRUE(static_cast<bool>(ParseResult(failure())));
  EXPECT_FALSE(static_cast<bool>(ParseResult(success())));
}

// An empty function_ref tests false, and -1 reports that case. function_ref does not own its
// callable; a lambda passed as an argument lives until the call returns, which is long enough
// here.
int apply(function_ref<int(int)> fn, int x) { return fn ? fn(x) : -1; }

TEST(FunctionRefTest, CallsAndTestsEmpty) {
  int offset = 10;
  EXPECT_EQ(apply([&](int x) { return x + offset; }, 1), 11);
  EXPECT_EQ(apply(nullptr, 1), -1);
  // A null function pointer has to give an empty function_ref. If it were wrapped like any other
  // callable, the test in apply would pass and the call would jump to null.
  int (*fnPtr)(int) = nullptr;
  EXPECT_EQ(apply(fnPtr, 1), -1);
}

TEST(STLExtrasTest, RangeAdaptors) {
  std::vector<int> v{10, 20, 30};
  std::list<char> l{'a', 'b'};

  std::string out;
  for (auto [i, x] : enumerate(v))
    out += std::to_string(i) + ":" + std::to_string(x) + " ";
  EXPECT_EQ(out, "0:10 1:20 2:30 ");
  // e is a copy, but value() refers to the element itself, so this changes v. The checks below
  // depend on the new values 11, 21 and 31.
  for (auto e : enumerate(v))
    e.value() += 1;
  EXPECT_EQ(v, (std::vector<int>{11, 21, 31}));

  out.clear();
  for (auto [x, c] : zip(v, l)) // Stops at the shorter range.
    out += std::to_string(x) + c;
  EXPECT_EQ(out, "11a21b");

  // seq leaves out its end, and bounds in the wrong order give an empty range instead of running
  // on. With one argument it starts at 0.
  EXPECT_EQ(to_vector(seq(2, 5)), (SmallVector<int>{2, 3, 4}));
  EXPECT_TRUE(to_vector(seq(5, 2)).empty());
  EXPECT_EQ(to_vector(seq<unsigned>(3)), (SmallVector<unsigned>{0, 1, 2}));
  // The 2 is the inline capacity of the resulting vector, not a limit on its elements; three come
  // out.
  EXPECT_EQ(to_vector<2>(map_range(v, [](int x) { return x * 2; })),
            (SmallVector<int, 2>{22, 42, 62}));
  EXPECT_EQ(to_vector(reverse(v)), (SmallVector<int>{31, 21, 11}));
  EXPECT_EQ(to_vector(drop_begin(v)), (SmallVector<int>{21, 31}));
  EXPECT_EQ(to_vector(make_filter_range(v, [](int x) { return x > 15; })),
            (SmallVector<int>{21, 31}));

  EXPECT_TRUE(all_of(v, [](int x) { return x > 10; }));
  EXPECT_TRUE(any_of(v, [](int x) { return x == 21; }));
  EXPECT_TRUE(none_of(v, [](int x) { return x < 0; }));
  EXPECT_TRUE(is_contained(v, 31));
  // 30 was an element until the enumerate loop above raised it to 31.
  EXPECT_FALSE(is_contained(v, 30));
  EXPECT_EQ(count_if(v, [](int x) { return x > 20; }), 2);

  std::string text;
  raw_string_ostream os(text);
  interleaveComma(v, os);
  os << " | ";
  // The callback prints the tens by integer division, so 11, 21, 31 become 1, 2, 3, and the
  // separator goes only between elements.
  interleave(
      v, os, [&](int x) { os << x / 10; }, "-");
  EXPECT_EQ(text, "11, 21, 31 | 1-2-3");

  // The current element may be erased while walking.
  std::list<int> nums{1, 2, 3, 4};
  // The iterator moves on before the body runs, so removing x frees only a node it has left. Keep
  // the values distinct: remove(x) drops every equal node, which could include the one the
  // iterator has reached.
  for (int &x : make_early_inc_range(nums))
    if (x % 2 == 0)
      nums.remove(x);
  EXPECT_EQ(nums, (std::list<int>{1, 3}));

  SmallVector<int> sv{1, 2, 3, 4};
  // The remainder is nonzero for odd numbers, so 1 and 3 go. The odd values of v stay because they
  // are appended afterwards.
  erase_if(sv, [](int x) { return x % 2; });
  append_range(sv, v);
  EXPECT_EQ(sv, (SmallVector<int>{2, 4, 11, 21, 31}));
}

// Adaptors over temporaries keep the temporary alive for the whole loop
// (a dangling range here is what AddressSanitizer reports).
TEST(STLExtrasTest, AdaptorsOwnTemporaries) {
  auto makeVector = [] { return std::vector<int>{3, 5, 7}; };
  std::vector<std::pair<std::size_t, int>> enumerated;
  // The loop holds on to the adaptor, not necessarily to the vector passed into it, so the adaptor
  // has to take that vector over.
  for (auto [i, v] : wexo::enumerate(makeVector()))
    enumerated.push_back({i, v});
  EXPECT_EQ(enumerated,
            (std::vector<std::pair<std::size_t, int>>{{0, 3}, {1, 5}, {2, 7}}));

  std::vector<int> sums;
  // Each call builds its own vector, so zip has two temporaries to keep: 3 + 3, 5 + 5, 7 + 7.
  for (auto [a, b] : wexo::zip(makeVector(), makeVector()))
    sums.push_back(a + b);
  EXPECT_EQ(sums, (std::vector<int>{6, 10, 14}));

  std::vector<int> backwards;
  for (int v : wexo::reverse(makeVector()))
    backwards.push_back(v);
  EXPECT_EQ(backwards, (std::vector<int>{7, 5, 3}));
}

// A plain function passes to function_ref as well as a lambda does.
static int twice(int x) { return 2 * x; }
TEST(FunctionRefTest, TakesPlainFunctions) {
  // The name binds as a function and &twice as a pointer, two different argument types for the
  // constructor.
  wexo::function_ref<int(int)> byReference(twice);
  wexo::function_ref<int(int)> byPointer(&twice);
  EXPECT_EQ(byReference(4), 8);
  EXPECT_EQ(byPointer(5), 10);
}

TEST(ErrorHandlingDeathTest, FatalErrorPrintsAndAborts) {
  // EXPECT_DEATH runs the statement in a child process and matches its stderr against a regular
  // expression, which is why the dots are escaped.
  EXPECT_DEATH(report_fatal_error("Attempting to attach an interface to an "
                                  "unregistered operation linalg.copy."),
               "fatal error: Attempting to attach an interface to an "
               "unregistered operation linalg\\.copy\\.");
  std::string name = "x.y";
  EXPECT_DEATH(report_fatal_error("op " + Twine(name) + " #" + Twine(3)),
               "op x\\.y #3");
  EXPECT_DEATH(wexo_unreachable("never here"), "never here");
}
} // namespace
