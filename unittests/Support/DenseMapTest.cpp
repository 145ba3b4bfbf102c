//===- DenseMapTest.cpp - Tests of the hash containers -------------------===//
#include <wexo/DenseMap.h>
#include <wexo/DenseSet.h>
#include <wexo/SetVector.h>
#include <wexo/SmallSet.h>
#include <wexo/StringRef.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace wexo;

namespace {
/// Runs a random sequence of inserts, erases and lookups on a DenseMap and a
/// std::map side by side and checks that they always agree.
template <typename K, typename MakeKey>
void checkAgainstStdMap(MakeKey makeKey, unsigned numKeys, unsigned steps) {
  DenseMap<K, int> map;
  std::map<K, int> ref;
  // The fixed seed makes every run replay the same sequence, so a failure can be reproduced.
  std::mt19937 rng(1234);
  for (unsigned step = 0; step < steps; ++step) {
    K key = makeKey(rng() % numKeys);
    // Two of the four cases insert, so inserts are about twice as frequent as erases or lookups
    // and the map fills up while still seeing many removals.
    switch (rng() % 4) {
    case 0:
    case 1: {
      int value = static_cast<int>(step);
      // Neither container overwrites an existing key on insert. Using the step number as the value
      // lets a later lookup tell which insertion survived.
      bool inserted = map.insert({key, value}).second;
      EXPECT_EQ(inserted, ref.emplace(key, value).second);
      break;
    }
    case 2:
      EXPECT_EQ(map.erase(key), ref.erase(key) == 1);
      break;
    case 3: {
      auto it = map.find(key);
      auto refIt = ref.find(key);
      // This has to be an ASSERT: if only one container found the key, the code below could
      // dereference an end iterator. It returns from this helper only, not from the calling test.
      ASSERT_EQ(it == map.end(), refIt == ref.end());
      if (refIt != ref.end()) {
        EXPECT_EQ(it->second, refIt->second);
      }
      break;
    }
    }
    ASSERT_EQ(map.size(), ref.size());
  }
  // The emplace check catches keys visited twice, and the final comparison catches entries that
  // iteration skipped or that should have been erased.
  std::map<K, int> iterated;
  for (auto &[k, v] : map)
    EXPECT_TRUE(iterated.emplace(k, v).second) << "a key iterated twice";
  EXPECT_EQ(iterated, ref);
}

TEST(DenseMapTest, AgreesWithStdMapForManyKeyKinds) {
  std::vector<int> objects(512);
  // The keys are addresses of vector elements, which stay valid because the vector is never
  // resized.
  checkAgainstStdMap<int *>([&](unsigned i) { return &objects[i]; }, 512,
                            20000);
  // Keys run from -100 to 199, so negative values are covered too.
  checkAgainstStdMap<int>([](unsigned i) { return static_cast<int>(i) - 100; },
                          300, 20000);
  // The low 40 bits of each key are zero, so a hash that looked only at low bits would make all of
  // them collide.
  checkAgainstStdMap<uint64_t>([](unsigned i) { return uint64_t(i) << 40; },
                               300, 10000);
  // Remainder and quotient together are unique for each index; for example, 15 gives (1, 2).
  checkAgainstStdMap<std::pair<int, unsigned>>(
      [](unsigned i) { return std::make_pair(int(i % 7), i / 7); }, 200, 10000);
  checkAgainstStdMap<std::tuple<int, long, unsigned>>(
      [](unsigned i) { return std::make_tuple(int(i % 3), long(i / 3), 5u); },
      200, 10000);
}

TEST(DenseMapTest, EraseThenReinsertAndGrowth) {
  DenseMap<unsigned, std::string> map;
  for (unsigned i = 0; i < 1000; ++i)
    map[i] = std::to_string(i);
  EXPECT_EQ(map.size(), 1000u);
  // Many erasures fill the table with tombstones; reinsertion must reuse or
  // rehash them, never lose entries.
  for (int round = 0; round < 5; ++round) {
    // Each round removes the 500 even keys and puts them back, so every try_emplace must report a
    // new entry. Odd keys are never touched.
    for (unsigned i = 0; i < 1000; i += 2)
      EXPECT_TRUE(map.erase(i));
    EXPECT_FALSE(map.erase(0));
    EXPECT_EQ(map.size(), 500u);
    for (unsigned i = 0; i < 1000; i += 2)
      EXPECT_TRUE(map.try_emplace(i, "again").second);
  }
  EXPECT_EQ(map.lookup(2), "again");
  EXPECT_EQ(map.lookup(3), "3");
  // Looking up an absent key gives a default-constructed value, here an empty string.
  EXPECT_EQ(map.lookup(5000), "");
  EXPECT_FALSE(map.try_emplace(3, "no").second);
  EXPECT_EQ(map.at(3), "3");

  // Erasing through an iterator while walking leaves the others reachable.
  for (auto it = map.begin(); it != map.end(); ++it)
    if (it->first % 3 == 0)
      map.erase(it);
  // The keys run from 0 to 999, so 334 multiples of 3 are gone and 666 entries must still be
  // found.
  for (unsigned i = 0; i < 1000; ++i)
    EXPECT_EQ(map.contains(i), i % 3 != 0);

  // The copy is taken from a table that has just seen many erasures, and must hold the live
  // entries only.
  DenseMap<unsigned, std::string> copy = map;
  EXPECT_EQ(copy, map);
  DenseMap<unsigned, std::string> moved = std::move(copy);
  EXPECT_EQ(moved, map);
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.begin(), map.end());
  // The map must remain usable after clear().
  map[1] = "x";
  EXPECT_EQ(map.size(), 1u);
}

TEST(DenseMapTest, ValuesAreDestroyedExactlyOnce) {
  // Each stored value is a copy of this pointer, so use_count() equals one for the token itself
  // plus the number of live map values.
  auto token = std::make_shared<int>(0);
  {
    DenseMap<int, std::shared_ptr<int>> map;
    for (int i = 0; i < 200; ++i)
      map[i] = token;
    for (int i = 0; i < 100; ++i)
      map.erase(i);
    // 200 values less 100 erased, plus the token, is 101. An erased value must be destroyed at
    // once, not when the table is next rebuilt.
    EXPECT_EQ(token.use_count(), 101);
    DenseMap<int, std::shared_ptr<int>> copy = map;
    EXPECT_EQ(token.use_count(), 201);
  }
  // A higher count would mean leaked values, a lower one values destroyed twice.
  EXPECT_EQ(token.use_count(), 1);
}

TEST(DenseMapTest, StringKeys) {
  DenseMap<StringRef, int> map;
  std::vector<std::string> storage;
  for (int i = 0; i < 100; ++i)
    storage.push_back("key" + std::to_string(i));
  // StringRef keys only point at their characters. Filling storage completely before this loop
  // matters, because a push_back that reallocates could leave earlier keys dangling.
  for (int i = 0; i < 100; ++i)
    map[storage[i]] = i;
  // The probe has its own buffer, so it is found only if keys are compared by content and not by
  // address.
  std::string probe = "key42";
  EXPECT_EQ(map.lookup(probe), 42);
  EXPECT_FALSE(map.contains(""));
  map[""] = -1;
  EXPECT_EQ(map.lookup(StringRef()), -1);
  // The hash of a string is the same in every run.
  EXPECT_EQ(hash_value(StringRef("abc")), hash_value(std::string("abc")));
  EXPECT_NE(hash_value(StringRef("abc")), hash_value(StringRef("abd")));
}

TEST(DenseSetTest, SetsAndSmallSets) {
  DenseSet<int> set{1, 2, 3};
  EXPECT_TRUE(set.insert(4).second);
  EXPECT_FALSE(set.insert(2).second);
  EXPECT_TRUE(set.erase(1));
  EXPECT_TRUE(set.insert(1).second);
  // The elements are sorted before comparison so that the test does not depend on the set's
  // iteration order.
  std::vector<int> elems(set.begin(), set.end());
  std::sort(elems.begin(), elems.end());
  EXPECT_EQ(elems, (std::vector<int>{1, 2, 3, 4}));

  SmallDenseSet<int, 4> small;
  for (int i = 0; i < 100; ++i)
    small.insert(i * 7);
  EXPECT_EQ(small.size(), 100u);
  // The last value inserted is 99 * 7 = 693.
  EXPECT_TRUE(small.contains(693));
  EXPECT_FALSE(small.contains(694));

  SmallSet<int, 2> tiny;
  EXPECT_TRUE(tiny.insert(5).second);
  EXPECT_TRUE(tiny.insert(6).second);
  EXPECT_TRUE(tiny.insert(7).second); // Moves to the hash set.
  // 5 was inserted before the switch to the hash set, so rejecting it shows that the earlier
  // elements were carried over.
  EXPECT_FALSE(tiny.insert(5).second);
  EXPECT_EQ(tiny.size(), 3u);
  EXPECT_TRUE(tiny.erase(6));
  EXPECT_EQ(tiny.count(6), 0u);
  EXPECT_EQ(tiny.count(7), 1u);
}

TEST(SetVectorTest, KeepsFirstInsertionOrder) {
  SetVector<unsigned> sv;
  for (unsigned x : {5u, 3u, 5u, 9u, 3u, 1u})
    sv.insert(x);
  EXPECT_EQ(std::vector<unsigned>(sv.begin(), sv.end()),
            (std::vector<unsigned>{5, 3, 9, 1}));
  EXPECT_TRUE(sv.remove(3));
  EXPECT_FALSE(sv.contains(3));
  EXPECT_TRUE(sv.insert(3)); // Reinserted at the end.
  EXPECT_EQ(sv.getArrayRef(), ArrayRef<unsigned>({5, 9, 1, 3}));
  // Removes 5 and 9, returns true because something was removed, and keeps the order of the rest.
  EXPECT_TRUE(sv.remove_if([](unsigned x) { return x > 4; }));
  EXPECT_EQ(sv.getArrayRef(), ArrayRef<unsigned>({1, 3}));
  EXPECT_FALSE(sv.insert(1));
  sv.pop_back();
  EXPECT_EQ(sv.back(), 1u);
  auto taken = sv.takeVector();
  EXPECT_EQ(taken.size(), 1u);
  EXPECT_TRUE(sv.empty());
  // Inserting 1 succeeds only if takeVector() also emptied the set used to detect duplicates.
  EXPECT_TRUE(sv.insert(1));
  // 1 is already present and the second 4 repeats the first, so only 4 and 2 are appended.
  sv.insert(std::vector<unsigned>{4, 1, 2, 4});
  EXPECT_EQ(sv.getArrayRef(), ArrayRef<unsigned>({1, 4, 2}));
}
} // namespace
