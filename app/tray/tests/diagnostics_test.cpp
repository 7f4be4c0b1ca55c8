// The tray app's diagnostics: the line on standard error, and, where
// nobody sees standard error (Windows), the same message in the log.
#include "app/tray/diagnostics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agent/texts.h"
#include "platform/console.h"
#include "platform/env.h"
#include "tests/support/child.h"

namespace zelm::app {
namespace {

TEST(TrayDiagnostic, StandardErrorAndWhereNobodySeesItTheLog) {
  test::TempDir dir;
  ASSERT_TRUE(os::set_env(agent::kDataDirEnv, os::path_text(dir.path())).ok());
  ::testing::internal::CaptureStderr();
  tray_diagnostic("zelm: Fenster: no web view");
  const std::string err = ::testing::internal::GetCapturedStderr();
  (void)os::unset_env(agent::kDataDirEnv);

  EXPECT_EQ(err, "zelm: Fenster: no web view\n");
  std::ifstream in(dir / "zelm.log", std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  const bool logged = log.str().find(" [tray] Fenster: no web view\n") != std::string::npos;
  EXPECT_EQ(logged, !os::standard_error_seen()) << log.str();
}

}  // namespace
}  // namespace zelm::app
