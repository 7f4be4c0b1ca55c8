#include "core/json/id_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zelm::json {
namespace {

using Model = std::map<std::string, int>;

std::vector<std::pair<std::string, int>> entries_of(const IdMap<int>& m) {
  return {m.begin(), m.end()};
}
std::vector<std::pair<std::string, int>> entries_of(const Model& m) {
  return {m.begin(), m.end()};
}

// Random inserts, overwrites, lookups and erasures on a small id space
// (so ids repeat and land in the middle, at the front and at the end):
// the map answers as std::map does after every step.
TEST(IdMap, BehavesLikeStdMapUnderRandomOperations) {
  std::mt19937 rng(20261219);
  const std::vector<std::string> ids = {"", "a", "ab", "b", "B", "\xC3\xA9", "z", "za", "\x7F", "0"};
  IdMap<int> m;
  Model model;
  for (int step = 0; step < 5000; ++step) {
    const std::string& id = ids[rng() % ids.size()];
    const int value = static_cast<int>(rng() % 1000);
    switch (rng() % 6) {
      case 0: {
        const auto got = m.try_emplace(id, value);
        const auto want = model.try_emplace(id, value);
        ASSERT_EQ(got.second, want.second) << id;
        ASSERT_EQ(got.first->second, want.first->second);
        break;
      }
      case 1:
        m[id] = value;
        model[id] = value;
        break;
      case 2:
        m.insert_or_assign(id, value);
        model.insert_or_assign(id, value);
        break;
      case 3:
        ASSERT_EQ(m.erase(id), model.erase(id)) << id;
        break;
      case 4: {
        const auto it = m.find(id);
        const auto want = model.find(id);
        ASSERT_EQ(it == m.end(), want == model.end()) << id;
        if (it != m.end()) {
          ASSERT_EQ(it->second, want->second);
        }
        ASSERT_EQ(m.contains(id), model.contains(id));
        break;
      }
      default:
        if (!m.empty() && rng() % 4 == 0) {
          const auto n = static_cast<long>(rng() % m.size());
          model.erase(std::next(m.begin(), n)->first);
          m.erase(std::next(m.begin(), n));
        }
        break;
    }
    ASSERT_EQ(entries_of(m), entries_of(model)) << "after step " << step;
  }
}

// Entries taken in any order: sorted by byte order of the ids, and of a
// repeated id the later entry stays; an initializer list keeps the first,
// as std::map's does.
TEST(IdMap, BuildsFromUnsortedEntries) {
  const auto m = IdMap<int>::from_unsorted({{"c", 1}, {"a", 2}, {"c", 3}, {"\xC3\xA9", 4}, {"B", 5}, {"a", 6}});
  EXPECT_EQ(entries_of(m), (std::vector<std::pair<std::string, int>>{
                               {"B", 5}, {"a", 6}, {"c", 3}, {"\xC3\xA9", 4}}));
  const IdMap<int> listed{{"b", 1}, {"a", 2}, {"b", 3}};
  EXPECT_EQ(entries_of(listed), (std::vector<std::pair<std::string, int>>{{"a", 2}, {"b", 1}}));
  EXPECT_THROW((void)listed.at("x"), std::out_of_range);
}

}  // namespace
}  // namespace zelm::json
