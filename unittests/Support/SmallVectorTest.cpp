//===- SmallVectorTest.cpp - Tests of SmallVector and ArrayRef -----------===//
#include <wexo/ArrayRef.h>
#include <wexo/SmallVector.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace wexo;

namespace {
/// An element that counts its live instances, so that tests see leaks and
/// double destruction, and that marks moved-from objects.
struct Counted {
  // Every constructor adds one and the destructor subtracts one, while assignments leave it alone
  // because they create no object.
  static int live;
  int value;
  bool movedFrom = false;

  Counted(int v = 0) : value(v) { ++live; }
  Counted(const Counted &o) : value(o.value) {
    EXPECT_FALSE(o.movedFrom) << "copy of a moved-from element";
    ++live;
  }
  Counted(Counted &&o) noexcept : value(o.value) {
    EXPECT_FALSE(o.movedFrom) << "move of a moved-from element";
    o.movedFrom = true;
    ++live;
  }
  Counted &operator=(const Counted &o) {
    value = o.value;
    // Assigning from a moved-from element does not fail here but passes the mark on, so a later
    // copy or move construction from the target reports it.
    movedFrom = o.movedFrom;
    return *this;
  }
  Counted &operator=(Counted &&o) noexcept {
    value = o.value;
    movedFrom = o.movedFrom;
    // The source is marked last, so a self-move leaves the element marked as moved-from.
    o.movedFrom = true;
    return *this;
  }
  ~Counted() { --live; }
  // Equality ignores movedFrom, so comparing values alone does not reveal a moved-from element.
  bool operator==(const Counted &o) const { return value == o.value; }
};
int Counted::live = 0;

template <typename Vec> std::vector<int> valuesOf(const Vec &v) {
  std::vector<int> out;
  for (const auto &e : v)
    out.push_back(static_cast<int>(e.value));
  return out;
}

class SmallVectorTest : public ::testing::Test {
protected:
  void SetUp() override { Counted::live = 0; }
  // Locals of the test body are destroyed before TearDown runs, so a positive count means a leak
  // and a negative one a double destruction.
  void TearDown() override { EXPECT_EQ(Counted::live, 0) << "leaked elements"; }
};

TEST_F(SmallVectorTest, GrowsFromInlineToHeapKeepingElements) {
  SmallVector<Counted, 2> v;
  // The address is taken while the vector is empty and still on its inline buffer. It is only
  // compared later, never dereferenced.
  const void *inlineData = v.data();
  v.emplace_back(1);
  v.emplace_back(2);
  EXPECT_EQ(v.data(), inlineData);
  for (int i = 3; i <= 100; ++i)
    v.emplace_back(i);
  EXPECT_NE(v.data(), inlineData);
  ASSERT_EQ(v.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(v[i].value, i + 1);
  // Growth must destroy the old elements after moving them, or the count would exceed 100.
  EXPECT_EQ(Counted::live, 100);

  // Trivially copyable elements take the realloc path.
  SmallVector<int, 4> ints;
  for (int i = 0; i < 1000; ++i)
    ints.push_back(i);
  EXPECT_EQ(ints.size(), 1000u);
  EXPECT_EQ(ints[999], 999);
  EXPECT_EQ(ints.front(), 0);
}

TEST_F(SmallVectorTest, PushBackOfOwnElementDuringGrowth) {
  // The argument refers into the buffer that growth frees.
  SmallVector<Counted, 1> v;
  v.emplace_back(7);
  // The first push already exceeds the inline capacity of one, so v[0] refers to storage being
  // replaced. One original plus ten pushes gives eleven sevens.
  for (int i = 0; i < 10; ++i)
    v.push_back(v[0]);
  EXPECT_EQ(valuesOf(v), std::vector<int>(11, 7));

  SmallVector<std::string, 1> s;
  s.push_back("a long string that does not fit any small-string buffer");
  s.push_back(s.back());
  s.emplace_back(s.front());
  EXPECT_EQ(s[2], s[0]);

  SmallVector<int, 1> ints{5};
  ints.push_back(ints[0]);
  // The fill value lives in the vector's own buffer and must survive the growth from two to five
  // elements.
  ints.append(3, ints[1]);
  EXPECT_EQ(ints, (SmallVector<int>{5, 5, 5, 5, 5}));
}

TEST_F(SmallVectorTest, SelfAppendAndSelfInsert) {
  SmallVector<int, 2> v{1, 2};
  // The source range is the vector itself, so its iterators point into the old buffer when the
  // size goes from 2 to 4, past the inline capacity.
  v.append(v.begin(), v.end());
  EXPECT_EQ(v, (SmallVector<int>{1, 2, 1, 2}));
  v.append(v.begin(), v.end());
  EXPECT_EQ(v.size(), 8u);

  SmallVector<Counted, 2> c;
  c.emplace_back(1);
  c.emplace_back(2);
  c.append(c.begin(), c.end());
  EXPECT_EQ(valuesOf(c), (std::vector<int>{1, 2, 1, 2}));
  // The source {1, 2, 1} overlaps the tail that has to shift right, so reading it after the shift
  // without adjustment would give wrong values.
  c.insert(c.begin() + 1, c.begin(), c.begin() + 3);
  EXPECT_EQ(valuesOf(c), (std::vector<int>{1, 1, 2, 1, 2, 1, 2}));
  // Opening the gap at the front moves the very element the argument refers to.
  c.insert(c.begin(), c.back());
  EXPECT_EQ(valuesOf(c), (std::vector<int>{2, 1, 1, 2, 1, 2, 1, 2}));
}

TEST_F(SmallVectorTest, InsertAndEraseInTheMiddle) {
  struct Case {
    std::vector<int> start;
    std::size_t pos;
    std::vector<int> inserted;
    std::vector<int> expected;
  };
  // Besides the two tail lengths, the rows cover an empty range and insertion at the end, where
  // nothing has to shift.
  const Case cases[] = {
      {{1, 2, 3, 4}, 1, {9}, {1, 9, 2, 3, 4}},
      // Fewer elements after the position than inserted, and vice versa.
      {{1, 2, 3, 4}, 3, {7, 8, 9}, {1, 2, 3, 7, 8, 9, 4}},
      {{1, 2, 3, 4, 5, 6}, 1, {7, 8}, {1, 7, 8, 2, 3, 4, 5, 6}},
      {{1, 2}, 0, {}, {1, 2}},
      {{1, 2}, 2, {3, 4}, {1, 2, 3, 4}},
  };
  for (const Case &c : cases) {
    SmallVector<Counted, 3> v;
    for (int x : c.start)
      v.emplace_back(x);
    SmallVector<Counted, 3> ins;
    for (int x : c.inserted)
      ins.emplace_back(x);
    // The returned iterator must point at index pos in the current buffer, even if the insert
    // reallocated; for an empty range it is the insertion point itself.
    auto it = v.insert(v.begin() + c.pos, ins.begin(), ins.end());
    EXPECT_EQ(it - v.begin(), static_cast<std::ptrdiff_t>(c.pos));
    EXPECT_EQ(valuesOf(v), c.expected);
  }

  SmallVector<Counted, 3> v;
  for (int i = 0; i < 8; ++i)
    v.emplace_back(i);
  // Erase returns the position after the removed element: dropping 2 from 0 to 7 leaves 3 at index
  // 2.
  auto it = v.erase(v.begin() + 2);
  EXPECT_EQ(it->value, 3);
  // The vector is now {0, 1, 3, 4, 5, 6, 7}, so indices 1 to 3 hold 1, 3 and 4, and 5 follows
  // them.
  it = v.erase(v.begin() + 1, v.begin() + 4);
  EXPECT_EQ(it->value, 5);
  EXPECT_EQ(valuesOf(v), (std::vector<int>{0, 5, 6, 7}));
  v.insert(v.begin() + 2, 2, Counted(9));
  EXPECT_EQ(valuesOf(v), (std::vector<int>{0, 5, 9, 9, 6, 7}));
  EXPECT_EQ(v.pop_back_val().value, 7);
  v.truncate(2);
  EXPECT_EQ(valuesOf(v), (std::vector<int>{0, 5}));
  // New elements are default-constructed, and Counted's default value is 0.
  v.resize(4);
  EXPECT_EQ(valuesOf(v), (std::vector<int>{0, 5, 0, 0}));
  v.assign(3, Counted(4));
  EXPECT_EQ(valuesOf(v), (std::vector<int>{4, 4, 4}));
}

TEST_F(SmallVectorTest, MoveCopyAndSwapAcrossInlineAndHeap) {
  auto make = [](int n) {
    SmallVector<Counted, 4> v;
    for (int i = 0; i < n; ++i)
      v.emplace_back(i);
    return v;
  };
  // Sizes 0, 2 and 4 fit the inline buffer, whose elements must be moved one by one, while 10
  // needs heap storage.
  for (int n : {0, 2, 4, 10}) {
    SmallVector<Counted, 4> src = make(n);
    SmallVector<Counted, 4> copy = src;
    EXPECT_EQ(valuesOf(copy), valuesOf(src));
    SmallVector<Counted, 4> moved = std::move(src);
    EXPECT_EQ(valuesOf(moved), valuesOf(copy));
    // The source is read after the move on purpose: it must be left empty, whichever storage it
    // used.
    EXPECT_TRUE(src.empty());
    // Moving between different inline sizes goes through SmallVectorImpl.
    SmallVector<Counted, 1> other;
    // The existing element gives the move assignment something to destroy; if it were missed, the
    // live count checked in TearDown would be off.
    other.emplace_back(42);
    other = std::move(moved);
    EXPECT_EQ(valuesOf(other), valuesOf(copy));
  }
  for (int a : {1, 6})
    for (int b : {0, 3, 9}) {
      // With four inline slots, sizes 1, 0 and 3 stay inline and 6 and 9 do not, so the pairs
      // cover every mix of inline and heap storage.
      SmallVector<Counted, 4> x = make(a), y = make(b);
      x.swap(y);
      EXPECT_EQ(x.size(), static_cast<std::size_t>(b));
      EXPECT_EQ(y.size(), static_cast<std::size_t>(a));
    }
}

TEST_F(SmallVectorTest, MoveOnlyElementsAndComparisons) {
  SmallVector<std::unique_ptr<int>, 2> v;
  for (int i = 0; i < 5; ++i)
    v.push_back(std::make_unique<int>(i));
  // unique_ptr cannot be copied, so erase and insert must shift elements by moving them.
  v.erase(v.begin());
  v.insert(v.begin() + 1, std::make_unique<int>(10));
  std::vector<int> seen;
  for (auto &p : v)
    seen.push_back(*p);
  EXPECT_EQ(seen, (std::vector<int>{1, 10, 2, 3, 4}));

  SmallVector<int> a{1, 2, 3}, b{1, 2, 4}, c{1, 2};
  // Ordering is lexicographic: 3 < 4 decides the first case, and in the second c is a prefix of a.
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(c < a);
  EXPECT_NE(a, b);
  // The inline size is not part of the value, so vectors with different ones can compare equal.
  EXPECT_EQ(a, (SmallVector<int, 8>{1, 2, 3}));
}

TEST(ArrayRefTest, ViewsAndSlices) {
  std::vector<int> vec{1, 2, 3, 4, 5};
  SmallVector<int> small{1, 2, 3, 4, 5};
  int carray[] = {1, 2, 3, 4, 5};
  std::array<int, 5> arr{1, 2, 3, 4, 5};
  // The views do not own their elements, so the containers above must outlive them and keep their
  // buffers.
  ArrayRef<int> views[] = {vec, small, carray, arr,
                           ArrayRef<int>(vec.data(), 5)};
  for (ArrayRef<int> a : views) {
    EXPECT_EQ(a.size(), 5u);
    EXPECT_TRUE(a.equals({1, 2, 3, 4, 5}));
    EXPECT_EQ(a.slice(1, 2), ArrayRef<int>({2, 3}));
    EXPECT_EQ(a.drop_front(2), ArrayRef<int>({3, 4, 5}));
    // This views the temporary 1 as a single element, which is valid only until the end of the
    // full expression.
    EXPECT_EQ(a.drop_back(4), ArrayRef<int>(1));
    EXPECT_EQ(a.take_front(2), ArrayRef<int>({1, 2}));
    // Asking for more elements than exist gives the whole view.
    EXPECT_EQ(a.take_back(9).size(), 5u);
    EXPECT_EQ(a.front(), 1);
    EXPECT_EQ(a.back(), 5);
  }
  int one = 7;
  EXPECT_EQ(ArrayRef<int>(one).vec(), std::vector<int>{7});
  EXPECT_TRUE(ArrayRef<int>().empty());

  // Pointers to non-const view as pointers to const.
  std::vector<int *> ptrs{&one};
  ArrayRef<const int *> constPtrs = ptrs;
  EXPECT_EQ(constPtrs[0], &one);

  // A view of vectors, one element being a vector itself.
  std::vector<SmallVector<int>> nested{{1}, {2, 3}};
  ArrayRef<SmallVector<int>> nestedRef = nested;
  EXPECT_EQ(nestedRef[1].size(), 2u);

  MutableArrayRef<int> m(vec);
  m[0] = 9;
  // Index 0 after dropping four elements is vec[4], and the write must reach the underlying
  // vector.
  m.drop_front(4)[0] = 8;
  EXPECT_EQ(vec, (std::vector<int>{9, 2, 3, 4, 8}));
}
} // namespace
