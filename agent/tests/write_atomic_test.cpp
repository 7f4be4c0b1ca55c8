// The agent's atomic writer.
#include "agent/write_atomic.h"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/tests/test_util.h"
#include "platform/process.h"
#include "tests/support/child.h"

namespace zelm::agent {
namespace {

// These tests run write_atomic on real files and then check what is left on disk. They lean on
// atomic_temp_path, which names the file beside the target that holds the bytes until the rename,
// so a test can look for a leftover there or occupy the name beforehand.
TEST(WriteAtomic, TempFileIsNamedAfterFileAndProcess) {
  Path target = Path("x") / "service.json";
  EXPECT_EQ(atomic_temp_path(target),
            Path("x") / (".service.json." + std::to_string(os::current_pid()) + ".tmp"));
  // A bare file name has no parent folder, so "." stands in for it.
  EXPECT_EQ(atomic_temp_path(Path("hosts")),
            Path(".") / (".hosts." + std::to_string(os::current_pid()) + ".tmp"));
}

TEST(WriteAtomic, CreatesTheFolderAndReplacesTheTarget) {
  for (Durability d : {Durability::Lazy, Durability::Flushed}) {
    zelm::test::TempDir tmp;
    Path target = tmp / "new" / "folder" / "service.json";
    ASSERT_TRUE(write_atomic(target, "first", d).ok());
    // The explicit length 6 keeps the zero byte and the "nd" after it; taken as a C string, the
    // text would end after "sec".
    ASSERT_TRUE(write_atomic(target, std::string("sec\0nd", 6), d).ok());
    EXPECT_EQ(test::slurp(target), std::string("sec\0nd", 6));
    EXPECT_FALSE(std::filesystem::exists(atomic_temp_path(target)));
    // Only the target is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
  }
}

TEST(WriteAtomic, AFailedRenameRemovesTheTempFile) {
  zelm::test::TempDir tmp;
  Path target = tmp / "occupied";
  std::filesystem::create_directories(target / "inside");
  auto r = write_atomic(target, "bytes");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(std::filesystem::exists(atomic_temp_path(target)));
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
}

TEST(WriteAtomic, ALinkPlantedAtTheTempNameIsNeverWrittenThrough) {
  // The data folder may be writable by users while the service writes into
  // it with full rights; the temp name is predictable.
  zelm::test::TempDir tmp;
  Path target = tmp / "service.json";
  Path victim = tmp / "victim";
  {
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // it is linked.
    std::ofstream(victim, std::ios::binary) << "precious";
  }
  std::error_code ec;
  // Both names now share one file's data, so opening the temp name and overwriting it in place
  // would change victim too.
  std::filesystem::create_hard_link(victim, atomic_temp_path(target), ec);
  if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
  ASSERT_TRUE(write_atomic(target, "status").ok());
  EXPECT_EQ(test::slurp(victim), "precious");
  EXPECT_EQ(test::slurp(target), "status");
}

}  // namespace
}  // namespace zelm::agent
