//===- NameTableTest.cpp - The parser's flat table of names ---------------===//
#include "../../platform/lib/IR/NameTable.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

using norv::detail::NameTable;

namespace {

TEST(NameTableTest, AgreesWithAStackOfNamesUnderGrowthAndTruncation) {
  // Names live in a stable pool, as they live in the parsed text. Scopes
  // open and close at random, so entries leave from the middle of probe
  // runs while the index grows.
  std::vector<std::string> pool;
  for (int i = 0; i < 3000; ++i)
    pool.push_back("%v" + std::to_string(i));
  NameTable<int> table;
  std::vector<std::pair<const std::string *, int>> model;
  auto modelFind = [&](const std::string &name) -> const int * {
    for (const auto &[entry, value] : model)
      if (*entry == name)
        return &value;
    return nullptr;
  };
  std::mt19937 rng(12345);
  for (int step = 0; step < 20000; ++step) {
    const std::string &name = pool[rng() % pool.size()];
    unsigned action = rng() % 8;
    if (action < 5) {
      if (!table.contains(name)) {
        table[name] = step;
        model.push_back({&name, step});
      }
    } else if (action == 5) {
      size_t keep = model.empty() ? 0 : rng() % (model.size() + 1);
      table.truncate(keep);
      model.resize(keep);
    } else {
      int *found = table.find(name);
      const int *expected = modelFind(name);
      ASSERT_EQ(found != nullptr, expected != nullptr) << name;
      if (found)
        ASSERT_EQ(*found, *expected) << name;
    }
    ASSERT_EQ(table.size(), model.size());
  }
  for (const std::string &name : pool) {
    int *found = table.find(name);
    const int *expected = modelFind(name);
    ASSERT_EQ(found != nullptr, expected != nullptr) << name;
    if (found)
      EXPECT_EQ(*found, *expected);
  }
  table.truncate(0);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.find(pool[0]), nullptr);
  table[""] = 4;
  EXPECT_EQ(*table.find(""), 4);
}

} // namespace
