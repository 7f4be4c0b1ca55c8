// Fixture folders of the checkers: ROOT/<Type>/<case>.json read as <Type>
// gives exactly the one line in <case>.out (with its line break).
//
//   ASSERT_NO_FATAL_FAILURE(zelm::test::expect_every_fixture(
//       std::filesystem::path(ZELM_SOURCE_DIR) / "tests/data/docs", check_document));
//
// The checker answers nothing for a type it does not know; that fails, as
// does an empty .out or a folder without any case.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace zelm::test {

using FixtureCheck =
    std::function<std::optional<std::string>(std::string_view type, std::string_view bytes)>;

inline std::string fixture_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file of the page's golden states: tests/data/ui/<file> of the source tree.
inline std::string ui_golden(std::string_view file) {
  return fixture_bytes(std::filesystem::path(ZELM_SOURCE_DIR) / "tests/data/ui" / file);
}

inline void expect_every_fixture(const std::filesystem::path& root, const FixtureCheck& check) {
  int cases = 0;
  for (const auto& dir : std::filesystem::directory_iterator(root)) {
    if (!dir.is_directory()) continue;
    const std::string type = dir.path().filename().string();
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
      if (f.path().extension() != ".json") continue;
      std::filesystem::path out = f.path();
      out.replace_extension(".out");
      std::string expected = fixture_bytes(out);
      ASSERT_FALSE(expected.empty()) << out;
      expected.pop_back();  // the line break
      auto line = check(type, fixture_bytes(f.path()));
      ASSERT_TRUE(line) << "unknown type " << type;
      EXPECT_EQ(*line, expected) << type << "/" << f.path().filename().string();
      ++cases;
    }
  }
  EXPECT_GT(cases, 0);
}

}  // namespace zelm::test
