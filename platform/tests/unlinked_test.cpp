// Files below a folder that other users may write: no link among the
// guarded path elements is followed by any call, the refused link is named,
// what it points to stays untouched; links above the guarded part are
// followed; FIFOs and devices are refused without waiting; a huge file is
// refused without its size being reserved.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/append_file.h"
#include "platform/file.h"
#include "tests/support/child.h"
#include "tests/support/hostile_files.h"

namespace zelm::os {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string slurp(const Path& p) {
  auto r = read_file(p);
  return r && r->has_value() ? **r : "<absent>";
}

// Every call that takes `unlinked`, on a path whose last three elements are
// guarded: base/data | core/store/file.
struct Op {
  const char* what;
  std::function<bool(const Path& store, const Path& file)> run;  // true: it succeeded
};

const Op kOps[] = {
    {"read", [](const Path&, const Path& f) { return read_file_bounded(f, 1000, 3).ok(); }},
    {"write", [](const Path&, const Path& f) { return write_file(f, "evil", false, 3).ok(); }},
    {"append", [](const Path&, const Path& f) { return append_to_file(f, "evil", 3).ok(); }},
    {"size", [](const Path&, const Path& f) { return file_size_of(f, 3).ok(); }},
    {"lock", [](const Path&, const Path& f) { return FileLock::acquire(f, LockWait{}, 3).ok(); }},
    {"remove", [](const Path&, const Path& f) { return remove_file(f, 3).ok(); }},
    {"rename onto",
     [](const Path& s, const Path& f) {
       return write_file(s.parent_path().parent_path() / "src", "n", false, 0).ok() &&
              rename_replace(s.parent_path().parent_path() / "src", f, RenameRetry::Once, 3).ok();
     }},
    {"create folder", [](const Path&, const Path& f) { return create_dirs(f, 3).ok(); }},
    {"flush folder", [](const Path& s, const Path&) { return flush_dir(s, 2).ok(); }},
};

TEST(Unlinked, NoCallFollowsALinkAtAnyGuardedLevel) {
  for (const char* level : {"core", "store", "file"}) {
    for (const Op& op : kOps) {
      SCOPED_TRACE(std::string(op.what) + ", link as " + level);
      TempDir tmp;
      const Path data = tmp / "data";
      const Path foreign = tmp / "foreign";
      fs::create_directories(data / "core" / "store");
      fs::create_directories(foreign / "store");
      ASSERT_TRUE(write_file(foreign / "file", "foreign", false, 0));
      ASSERT_TRUE(write_file(foreign / "store" / "file", "foreign", false, 0));
      Path link;
      std::string why;
      if (std::string_view(level) == "core") {
        fs::remove_all(data / "core");
        link = data / "core";
        why = test::make_link(foreign, link, true);
      } else if (std::string_view(level) == "store") {
        fs::remove_all(data / "core" / "store");
        link = data / "core" / "store";
        why = test::make_link(foreign, link, true);
      } else {
        link = data / "core" / "store" / "file";
        why = test::make_link(foreign / "file", link);
      }
      if (!why.empty()) GTEST_SKIP() << why;

      const Path store = data / "core" / "store";
      const Path file = store / "file";
      const bool ok = op.run(store, file);
      // A link as the file itself is only ever replaced or removed, which
      // leaves what it points to alone.
      const bool replaces_link = std::string_view(level) == "file" &&
                                 (std::string_view(op.what) == "remove" ||
                                  std::string_view(op.what) == "rename onto" ||
                                  std::string_view(op.what) == "flush folder");
      EXPECT_EQ(ok, replaces_link);
      EXPECT_EQ(slurp(foreign / "file"), "foreign");
      EXPECT_EQ(slurp(foreign / "store" / "file"), "foreign");
      EXPECT_FALSE(fs::exists(foreign / "store" / "store"));
    }
  }
}

TEST(Unlinked, TheRefusedLinkIsNamedAndLinksAboveAreFollowed) {
  TempDir tmp;
  fs::create_directories(tmp / "real" / "core");
  if (auto why = test::make_link(tmp / "real", tmp / "data", true); !why.empty()) GTEST_SKIP() << why;
  // The data folder itself is a link: followed.
  ASSERT_TRUE(write_file(tmp / "data" / "core" / "f", "x", false, 2));
  EXPECT_EQ(slurp(tmp / "real" / "core" / "f"), "x");

  fs::create_directories(tmp / "elsewhere");
  fs::remove_all(tmp / "real" / "core");
  ASSERT_TRUE(test::make_link(tmp / "elsewhere", tmp / "real" / "core", true).empty());
  auto r = read_file_bounded(tmp / "data" / "core" / "f", 100, 2);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().is_not_found());
  EXPECT_EQ(Path(r.error().path).filename(), "core") << r.error().path;
  EXPECT_TRUE(create_dirs(tmp / "data" / "core" / "x", 0)) << "unguarded: followed";
  EXPECT_FALSE(create_dirs(tmp / "data" / "core" / "y", 2));
  EXPECT_FALSE(fs::exists(tmp / "elsewhere" / "y"));
}

TEST(Unlinked, ADanglingLinkCreatesNothingWhereItPoints) {
  TempDir tmp;
  fs::create_directories(tmp / "store");
  if (auto why = test::make_link(tmp / "made-by-link", tmp / "store" / ".lock"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  EXPECT_FALSE(FileLock::acquire(tmp / "store" / ".lock", LockWait{}, 2));
  EXPECT_FALSE(append_to_file(tmp / "store" / ".lock", "x", 2));
  EXPECT_FALSE(write_file(tmp / "store" / ".lock", "x", false, 2));
  EXPECT_FALSE(fs::exists(tmp / "made-by-link"));
}

TEST(Unlinked, FifoIsRefusedAtOnce) {
  TempDir tmp;
  if (auto why = test::make_fifo(tmp / "fifo"); !why.empty()) GTEST_SKIP() << why;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(read_file_bounded(tmp / "fifo", 100, 1));
  EXPECT_FALSE(FileLock::acquire(tmp / "fifo", LockWait{}, 1));
  EXPECT_FALSE(append_to_file(tmp / "fifo", "x", 1));
  EXPECT_FALSE(write_file(tmp / "fifo", "x", false, 1));
  // Each open would wait for a writer or reader for good if it blocked.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Unlinked, DeviceIsRefusedAsNoRegularFile) {
  const Path zero = "/dev/zero";
  if (!fs::exists(zero)) GTEST_SKIP() << "this system has no /dev/zero";
  EXPECT_FALSE(read_file_bounded(zero, 100, 0));
  EXPECT_FALSE(append_to_file(zero, "x", 0));
  TempDir tmp;
  if (auto why = test::make_link(zero, tmp / "zero"); !why.empty()) GTEST_SKIP() << why;
  EXPECT_FALSE(read_file_bounded(tmp / "zero", 100, 1));
}

TEST(Unlinked, HugeFileIsRefusedWithoutReadingIt) {
  TempDir tmp;
  constexpr std::uintmax_t kHuge = std::uintmax_t{1} << 40;  // 1 TiB, all a hole
  if (auto why = test::make_sparse(tmp / "huge", kHuge, (std::size_t{256} << 20) + 1); !why.empty()) GTEST_SKIP() << why;
  auto r = read_file_bounded(tmp / "huge", std::size_t{256} << 20, 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_too_large()) << r.error().text();
}

}  // namespace
}  // namespace zelm::os
