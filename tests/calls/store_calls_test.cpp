// The file calls the engine makes on a store that exists already (Linux:
// counted through the OS layer's table of calls): opening it flushes
// nothing when it makes nothing, and a load finds the store's folders once
// and opens each document relative to them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/engine/block_view.h"
#include "core/engine/core.h"
#include "core/engine/tests/engine_fixture.h"
#include "platform/syscalls_posix.h"

namespace zelm::engine::test {
namespace {

using os::posix::Syscalls;

struct Counts {
  int opens = 0;
  int flushes = 0;
};
Counts g_counts;

int counting_openat(int dir, const char* name, int flags, mode_t mode) {
  ++g_counts.opens;
  return os::posix::real_syscalls().openat(dir, name, flags, mode);
}
int counting_fsync(int fd) {
  ++g_counts.flushes;
  return os::posix::real_syscalls().fsync(fd);
}

// Counts the calls from construction to destruction.
class CountedCalls {
 public:
  CountedCalls() {
    g_counts = {};
    Syscalls table = os::posix::real_syscalls();
    table.openat = counting_openat;
    table.fsync = counting_fsync;
    os::posix::set_syscalls(table);
  }
  ~CountedCalls() { os::posix::set_syscalls(os::posix::real_syscalls()); }
  CountedCalls(const CountedCalls&) = delete;
  CountedCalls& operator=(const CountedCalls&) = delete;
  Counts counts() const { return g_counts; }
};

TEST(StoreCalls, ReopeningFlushesNothingAndALoadFindsTheFoldersOnce) {
  TempDir dir;
  auto clock = std::make_shared<FakeClock>(kT0, kMono0);
  {
    auto first = open_test_core(dir.path(), "Büro-PC", clock);
    ASSERT_TRUE(first.ok()) << first.error().text();
  }

  std::shared_ptr<Core> core;
  Counts at_open;
  {
    CountedCalls counted;
    auto again = open_test_core(dir.path(), "Büro-PC", clock);
    ASSERT_TRUE(again.ok()) << again.error().text();
    core = std::move(*again);
    at_open = counted.counts();
  }
  EXPECT_EQ(at_open.flushes, 0) << "a store that was there already was flushed";

  Counts at_load;
  {
    CountedCalls counted;
    auto loaded = load_docs(*core);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    at_load = counted.counts();
  }
  // The storage folder's parent, the storage folder and the store folder
  // once, then local.json, state.json and config.json.
  EXPECT_LE(at_load.opens, 3 + 3);
  EXPECT_EQ(at_load.flushes, 0);
}

}  // namespace
}  // namespace zelm::engine::test
