// The agent's atomic writer.
#include "agent/write_atomic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "agent/hosts.h"
#include "agent/status.h"
#include "agent/tests/test_util.h"
#include "platform/process.h"
#include "tests/support/child.h"

namespace zelm::agent {
namespace {

ZELM_CHILD(writer_that_ends) { return 0; }

ZELM_CHILD(writer_that_runs) {
  std::this_thread::sleep_for(std::chrono::minutes(2));
  return 0;
}

// The id of a process that has ended (and been waited for).
std::uint32_t ended_pid() {
  auto child = zelm::test::spawn_child("writer_that_ends", {});
  EXPECT_TRUE(child) << child.error().text();
  if (!child) return 0;
  EXPECT_TRUE(child->wait());
  return child->pid();
}

Path temp_of(const Path& target, std::uint32_t pid) {
  std::string name(".");
  name += target.filename().string();
  name += '.';
  name += std::to_string(pid);
  name += ".tmp";
  return target.parent_path() / name;
}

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

TEST(StaleTempFiles, OnlyPlainFilesOfWritersThatAreGone) {
  const std::uint32_t gone = ended_pid();
  ASSERT_NE(gone, 0u);
  auto runs = zelm::test::spawn_child("writer_that_runs", {});
  ASSERT_TRUE(runs) << runs.error().text();
  const std::uint32_t self = os::current_pid();

  enum class Kind { File, Folder, Link };
  struct Case {
    const char* name;
    std::string entry;  // beside the target "service.json"
    Kind kind;
    bool removed;
  };
  const std::string g = std::to_string(gone);
  const Case cases[] = {
      {"a file of an ended writer", ".service.json." + g + ".tmp", Kind::File, true},
      {"a file of a running writer", ".service.json." + std::to_string(runs->pid()) + ".tmp",
       Kind::File, false},
      {"a folder of that name", ".service.json." + g + ".tmp", Kind::Folder, false},
      {"a link of that name", ".service.json." + g + ".tmp", Kind::Link, false},
      {"another target's", ".tray.json." + g + ".tmp", Kind::File, false},
      {"a leading zero", ".service.json.0" + g + ".tmp", Kind::File, false},
      {"no id", ".service.json..tmp", Kind::File, false},
      {"an id beyond 32 bits", ".service.json.4294967296.tmp", Kind::File, false},
  };
  std::string unlinkable;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zelm::test::TempDir tmp;
    const Path target = tmp / "service.json";
    const Path entry = tmp / c.entry;
    const Path victim = tmp / "victim";
    test::spit(victim, "precious");
    std::error_code ec;
    switch (c.kind) {
      case Kind::File: test::spit(entry, "left"); break;
      case Kind::Folder: std::filesystem::create_directory(entry, ec); break;
      case Kind::Link: std::filesystem::create_symlink(victim, entry, ec); break;
    }
    if (ec) {
      unlinkable = ec.message();
      continue;
    }
    // Our own temp file is write_atomic's to replace, not a leftover.
    ASSERT_TRUE(write_atomic(target, "status").ok());
    EXPECT_EQ(std::filesystem::symlink_status(entry).type() == std::filesystem::file_type::not_found,
              c.removed);
    EXPECT_EQ(test::slurp(victim), "precious");
    EXPECT_EQ(test::slurp(target), "status");
  }
  // This process's own name is never a leftover of another.
  zelm::test::TempDir tmp;
  test::spit(temp_of(tmp / "x", self), "mine");
  remove_stale_temp_files(tmp / "x");
  EXPECT_EQ(test::slurp(temp_of(tmp / "x", self)), "mine");

  ASSERT_TRUE(runs->kill());
  (void)runs->wait();
  if (!unlinkable.empty()) GTEST_SKIP() << "no symbolic links here: " << unlinkable;
}

TEST(StaleTempFiles, GoBesideTheHostsFileAndTheStatusFile) {
  const std::uint32_t gone = ended_pid();
  ASSERT_NE(gone, 0u);
  zelm::test::TempDir tmp;
  const Path hosts = tmp / "etc" / "hosts";
  const Path status = tmp / "data" / "service.json";
  std::filesystem::create_directories(hosts.parent_path());
  std::filesystem::create_directories(status.parent_path());
  test::spit(temp_of(hosts, gone), "0.0.0.0 half");
  test::spit(temp_of(status, gone), "{\"pid\"");
  const std::string host = "a.example";
  ASSERT_TRUE(apply_hosts(hosts, std::span<const std::string>(&host, 1)));
  ASSERT_TRUE(write_service_status(status, ServiceStatus{}).ok());
  EXPECT_FALSE(std::filesystem::exists(temp_of(hosts, gone)));
  EXPECT_FALSE(std::filesystem::exists(temp_of(status, gone)));
}

}  // namespace
}  // namespace zelm::agent
