// Copying a program over another, a running program's image path, and
// removing a folder without following the links in it.
#include "platform/copy.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/remove_tree.h"
#include "tests/support/child.h"

namespace zelm::os {
namespace {

using test::TempDir;

// A missing file and a failed read both give "(missing)", so a comparison with the expected bytes
// fails cleanly instead of dereferencing an empty result.
std::string slurp(const Path& p) {
  auto r = read_file(p);
  return r && r->has_value() ? **r : "(missing)";
}

TEST(CopyFileOver, CreatesAndReplacesTheTarget) {
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp / "a", "new bytes", false));
  ASSERT_TRUE(copy_file_over(tmp / "a", tmp / "b"));
  EXPECT_EQ(slurp(tmp / "b"), "new bytes");
  // The second source is shorter than the first, 5 bytes after 9, so a copy that wrote over the
  // target without truncating it would leave "newerytes".
  ASSERT_TRUE(write_file(tmp / "a", "newer", false));
  ASSERT_TRUE(copy_file_over(tmp / "a", tmp / "b"));
  EXPECT_EQ(slurp(tmp / "b"), "newer");
  EXPECT_FALSE(copy_file_over(tmp / "missing", tmp / "c"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "c"));
  // Nothing but the target is left beside it.
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    (void)e;
    ++entries;
  }
  // The two are "a" and "b". A temporary file left by a copy, or a "c" left by the failed one,
  // would raise the count.
  EXPECT_EQ(entries, 2u);
}

TEST(ProcessImagePath, IsThisProgramsFile) {
  auto self = current_exe();
  ASSERT_TRUE(self);
  auto image = process_image_path(current_pid());
  ASSERT_TRUE(image) << image.error().text();
  // Compares the identity of the files, not the text of the paths, so two spellings of one path
  // still match.
  EXPECT_TRUE(std::filesystem::equivalent(*image, *self));
  EXPECT_FALSE(process_image_path(0x7ffffff0));
}

TEST(RemoveTree, RemovesEverythingButNotWhatLinksPointTo) {
  TempDir tmp;
  const Path outside = tmp / "outside";
  ASSERT_TRUE(create_dirs(outside));
  ASSERT_TRUE(write_file(outside / "keep", "precious", false));
  const Path tree = tmp / "tree";
  ASSERT_TRUE(create_dirs(tree / "a" / "b"));
  ASSERT_TRUE(write_file(tree / "a" / "b" / "f", "x", false));
  ASSERT_TRUE(write_file(tree / "top", "y", false));
  std::error_code ec;
  std::filesystem::create_directory_symlink(outside, tree / "a" / "dir-link", ec);
  // Taken now, because the next call overwrites ec.
  const bool linked = !ec;
  std::filesystem::create_symlink(outside / "keep", tree / "file-link", ec);

  ASSERT_TRUE(remove_tree(tree));
  // symlink_status does not follow links, so even a dangling link left under this name would count
  // as still there.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tree)));
  EXPECT_EQ(slurp(outside / "keep"), "precious");
  EXPECT_TRUE(remove_tree(tree)) << "a missing folder is fine";
  // The skip comes last so that the removal checks above run even where folder links are refused.
  if (!linked) GTEST_SKIP() << "this system refused to make a folder link: " << ec.message();
}

}  // namespace
}  // namespace zelm::os
