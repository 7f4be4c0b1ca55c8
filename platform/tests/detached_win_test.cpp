// A detached program on Windows: it runs on after its start returns and
// has a console of its own without a window, so the console programs it
// starts in turn (cmd's ping) share that console instead of each opening
// a console window. A process without any console (DETACHED_PROCESS) would
// make each of them open one.
#include "platform/detached.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "tests/support/child.h"

namespace zelm::os {
namespace {

// Writes "console" or "none" into the file named by its argument.
ZELM_CHILD(console_state) {
  if (args.size() != 1) return 2;
  std::ofstream(args[0]) << (GetConsoleCP() != 0 ? "console" : "none");
  return 0;
}

TEST(Detached, RunsOnWithAConsoleOfItsOwn) {
  test::TempDir dir;
  const Path report = dir / "state.txt";
  auto exe = current_exe();
  ASSERT_TRUE(exe.ok());
  std::string raw;
  for (const auto& a : test::child_command_args("console_state", {path_text(report)})) {
    raw += (raw.empty() ? "\"" : " \"") + a + "\"";
  }
  ASSERT_TRUE(start_detached(*exe, raw).ok());

  std::string state;
  for (int i = 0; i < 200 && state.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(report);
    std::getline(in, state);
  }
  EXPECT_EQ(state, "console");
}

}  // namespace
}  // namespace zelm::os
