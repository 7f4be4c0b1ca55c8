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

// The unset case must give the machine's folder, which is checked first and then serves as the
// fallback for the bad values in the table.
TEST(DataDir, FollowsTheVariableOnlyWhenItIsAnAbsolutePath) {
  const Path fallback = os::machine_data_root() / "zelm";
  EXPECT_EQ(machine_data_dir(), fallback);
  zelm::test::TempDir tmp;
  struct Case {
    std::optional<std::string> value;
    Path expected;
  };
  const Case cases[] = {
      {os::path_text(tmp.path()), tmp.path()},
      {"relative/place", fallback},  // would follow the current folder
      {"", fallback},
      {std::nullopt, fallback},
  };
  for (const auto& c : cases) {
    // Built inside the loop, so each row's value is set for one check only. A row with nullopt
    // stands for a variable that is not set at all.
    ScopedEnv env("ZELM_DATA_DIR", c.value);
    EXPECT_EQ(data_dir(), c.expected) << c.value.value_or("(unset)");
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
  // A plain file already holds the name "core", so that folder cannot be made. That "secrets" is
  // missing afterwards shows that "core" is tried first and that its failure ends the call.
  test::spit(tmp / "core", "a file where the folder belongs");
  auto r = ensure_data_dirs(tmp.path());
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().message.empty());
  EXPECT_FALSE(std::filesystem::exists(tmp / "secrets"));
}

TEST(DeviceName, TrimmedVariableElseHostName) {
  // The expected name is worked out from this machine's real host name by the same trimming and
  // UTF-8 repair, so the test holds on a machine with any name, even an empty one.
  std::string host = unicode::to_valid_utf8(unicode::trim(os::host_name()));
  std::string fallback = host.empty() ? std::string(kDefaultDeviceName) : host;
  {
    // U+3000 is a space outside ASCII, so this row fails if only ASCII white space is trimmed.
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
  // Readings before and after enclose the tested call, so a second that ticks over in between does
  // no harm.
  std::int64_t before = os::wall_now();
  std::int64_t now = unix_now();
  std::int64_t after = os::wall_now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  EXPECT_GT(now, 1'700'000'000);
}

}  // namespace
}  // namespace zelm::agent
