// Files on Linux: a symbolic link planted where a file is written or
// appended to is refused, so a process with full rights writing into a
// folder that users can write never writes through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/append_file.h"
#include "platform/file.h"
#include "tests/support/child.h"

namespace zelm::os {
namespace {

std::string slurp(const Path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileLinks, WritesAndAppendsRefuseALinkInPlaceOfTheFile) {
  zelm::test::TempDir tmp;
  const Path victim = tmp / "victim";
  std::ofstream(victim, std::ios::binary) << "precious";
  const Path link = tmp / "planted";
  std::filesystem::create_symlink(victim, link);

  auto w = write_file(link, "overwritten", false);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().code, ELOOP);
  auto a = append_to_file(link, "appended\n");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().code, ELOOP);
  EXPECT_EQ(slurp(victim), "precious");
}

}  // namespace
}  // namespace zelm::os
