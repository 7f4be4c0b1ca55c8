// Elevation on Linux: euid 0 is the administrator; without pkexec the
// elevated start fails as not started, never as a success.
#include "platform/elevation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/systool.h"

namespace zelm::os {
namespace {

TEST(Elevation, AdministratorIsEffectiveUserZero) { EXPECT_EQ(is_elevated(), ::geteuid() == 0); }

TEST(Elevation, WithoutPkexecNothingStarts) {
  if (system_tool_path("pkexec")) GTEST_SKIP() << "pkexec is installed; it would ask for a password";
  auto r = run_elevated_and_wait(*current_exe(), "--install");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().failure, ElevationFailure::NotStarted);
  EXPECT_TRUE(r.error().error.is_not_found()) << r.error().error.text();
}

}  // namespace
}  // namespace zelm::os
