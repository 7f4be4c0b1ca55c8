// The process table on Linux lists only processes that still run: a child
// that has exited but is not reaped yet (a zombie) is left out, so the kill
// pass does not end it and count it again every second.
#include "platform/proctable.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/process.h"

namespace zelm::os {
namespace {

bool listed(std::uint32_t pid) {
  auto all = list_process_images();
  return std::any_of(all.begin(), all.end(), [&](const ProcessImage& p) { return p.pid == pid; });
}

TEST(ProcessTable, AnExitedUnreapedChildIsNotListed) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char go = 0;
    (void)::read(ready[0], &go, 1);  // wait until the parent has seen us running
    ::_exit(0);
  }
  ::close(ready[0]);
  EXPECT_TRUE(listed(static_cast<std::uint32_t>(child))) << "a running child is listed";

  ASSERT_EQ(::write(ready[1], "x", 1), 1);
  ::close(ready[1]);
  // Wait for the exit without reaping: the child stays a zombie.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(listed(static_cast<std::uint32_t>(child))) << "the zombie is listed";
  EXPECT_TRUE(listed(current_pid())) << "this process is still listed";

  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
}

}  // namespace
}  // namespace zelm::os
