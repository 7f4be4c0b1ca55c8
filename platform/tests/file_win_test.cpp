// The Windows rename against a file that another program holds open
// without sharing: WhileHeld waits for it, Once fails at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/file.h"
#include "tests/support/child.h"

namespace zelm::os {
namespace {

TEST(RenameReplaceWin, OnceDoesNotWaitForAnUnsharedHandleWhileHeldDoes) {
  test::TempDir tmp;
  ASSERT_TRUE(write_file(tmp / "target", "old", false));
  HANDLE held = ::CreateFileW((tmp / "target").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  ASSERT_TRUE(write_file(tmp / "new", "new", false));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(rename_replace(tmp / "new", tmp / "target", RenameRetry::Once));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::CloseHandle(held);
  });
  auto r = rename_replace(tmp / "new", tmp / "target", RenameRetry::WhileHeld);
  closer.join();
  ASSERT_TRUE(r) << r.error().text();
  auto back = read_file(tmp / "target");
  ASSERT_TRUE(back && back->has_value());
  EXPECT_EQ(**back, "new");
}

}  // namespace
}  // namespace zelm::os
