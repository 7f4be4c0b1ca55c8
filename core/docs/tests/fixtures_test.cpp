// Every fixture under tests/data/docs/<Type>/: <case>.json read as <Type>
// gives exactly the line in <case>.out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/docs/check.h"

namespace zelm::docs {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Fixtures, EveryCaseGivesItsLine) {
  const std::filesystem::path root = std::filesystem::path(ZELM_SOURCE_DIR) / "tests/data/docs";
  int cases = 0;
  for (const auto& dir : std::filesystem::directory_iterator(root)) {
    if (!dir.is_directory()) continue;
    const std::string type = dir.path().filename().string();
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
      if (f.path().extension() != ".json") continue;
      std::filesystem::path out = f.path();
      out.replace_extension(".out");
      std::string expected = slurp(out);
      ASSERT_FALSE(expected.empty()) << out;
      expected.pop_back();  // the line break
      auto line = check_document(type, slurp(f.path()));
      ASSERT_TRUE(line) << "unknown type " << type;
      EXPECT_EQ(*line, expected) << type << "/" << f.path().filename().string();
      ++cases;
    }
  }
  EXPECT_GT(cases, 0);
}

TEST(Fixtures, UnknownTypeIsRefused) { EXPECT_FALSE(check_document("NoSuchDoc", "{}")); }

}  // namespace
}  // namespace zelm::docs
