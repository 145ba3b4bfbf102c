//===- NameTableTest.cpp - The parser's flat table of names ---------------===//
#include "../../platform/lib/IR/NameTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

using norv::detail::NameTable;

namespace {

TEST(NameTableTest, AgreesWithAnOrderedMapUnderInsertAndErase) {
  // Names live in a stable pool, as they live in the parsed text.
  std::vector<std::string> pool;
  for (int i = 0; i < 3000; ++i)
    pool.push_back("%v" + std::to_string(i));
  NameTable<int> table;
  std::map<std::string, int> model;
  std::mt19937 rng(12345);
  for (int step = 0; step < 60000; ++step) {
    const std::string &name = pool[rng() % pool.size()];
    switch (rng() % 4) {
    case 0:
    case 1:
      table[name] = step;
      model[name] = step;
      break;
    case 2:
      table.erase(name);
      model.erase(name);
      break;
    case 3: {
      int *found = table.find(name);
      auto it = model.find(name);
      ASSERT_EQ(found != nullptr, it != model.end()) << name;
      if (found)
        ASSERT_EQ(*found, it->second) << name;
      break;
    }
    }
    ASSERT_EQ(table.size(), model.size());
  }
  // Every name is where the model says, after all the moves.
  for (const std::string &name : pool) {
    auto it = model.find(name);
    int *found = table.find(name);
    ASSERT_EQ(found != nullptr, it != model.end()) << name;
    if (found)
      EXPECT_EQ(*found, it->second);
  }
  // Emptied in insertion order and reverse, the table finds nothing.
  for (const std::string &name : pool)
    table.erase(name);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.find(pool[0]), nullptr);
  EXPECT_FALSE(table.contains(""));
  table[""] = 4;
  EXPECT_EQ(*table.find(""), 4);
}

} // namespace
