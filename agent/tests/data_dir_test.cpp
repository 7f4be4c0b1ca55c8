// The data folder, its sub-folders and this device's name.
#include "agent/data_dir.h"

#include <gtest/gtest.h>

#include "agent/tests/test_util.h"
#include "agent/texts.h"
#include "core/unicode/unicode.h"
#include "platform/clock.h"
#include "tests/support/child.h"

namespace zelm::agent {
namespace {

using test::ScopedEnv;

TEST(DataDir, FollowsTheVariableUnlessItIsEmpty) {
  const Path fallback = os::machine_data_root() / "zelm";
  {
    ScopedEnv env("ZELM_DATA_DIR", "relative/place");
    EXPECT_EQ(data_dir(), Path("relative/place"));  // used unchanged
  }
  {
    ScopedEnv env("ZELM_DATA_DIR", "");
    EXPECT_EQ(data_dir(), fallback);
  }
  {
    ScopedEnv env("ZELM_DATA_DIR", std::nullopt);
    EXPECT_EQ(data_dir(), fallback);
  }
}

TEST(DataDir, EnsureCreatesCoreAndSecretsWithParents) {
  zelm::test::TempDir tmp;
  Path data = tmp / "a" / "b";
  ASSERT_TRUE(ensure_data_dirs(data).ok());
  EXPECT_TRUE(std::filesystem::is_directory(data / "core"));
  EXPECT_TRUE(std::filesystem::is_directory(data / "secrets"));
  EXPECT_TRUE(ensure_data_dirs(data).ok());  // existing folders are fine
}

TEST(DataDir, EnsureStopsAtTheFirstFailure) {
  zelm::test::TempDir tmp;
  test::spit(tmp / "core", "a file where the folder belongs");
  auto r = ensure_data_dirs(tmp.path());
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().message.empty());
  EXPECT_FALSE(std::filesystem::exists(tmp / "secrets"));
}

TEST(DeviceName, TrimmedVariableElseHostName) {
  std::string host = unicode::to_valid_utf8(unicode::trim(os::host_name()));
  std::string fallback = host.empty() ? std::string(kDefaultDeviceName) : host;
  {
    ScopedEnv env("ZELM_DEVICE_NAME", " \t B\u00fcro-PC \u3000");
    EXPECT_EQ(device_name(), "B\u00fcro-PC");
  }
  {
    ScopedEnv env("ZELM_DEVICE_NAME", "   ");
    EXPECT_EQ(device_name(), fallback);
  }
  {
    ScopedEnv env("ZELM_DEVICE_NAME", std::nullopt);
    EXPECT_EQ(device_name(), fallback);
  }
}

TEST(UnixNow, IsTheWallClockInSeconds) {
  std::int64_t before = os::wall_now();
  std::int64_t now = unix_now();
  std::int64_t after = os::wall_now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  EXPECT_GT(now, 1'700'000'000);
}

}  // namespace
}  // namespace zelm::agent
