// System programs: found only in the system's folder, run without a shell,
// output collected or discarded.
#include "platform/systool.h"

#include <gtest/gtest.h>

namespace zelm::os {
namespace {

// "hostname" is a system program on both systems.
constexpr std::string_view kTool = "hostname";

TEST(SystemTool, IsFoundByFullPathOnly) {
  auto p = system_tool_path(kTool);
  ASSERT_TRUE(p.ok()) << p.error().text();
  EXPECT_TRUE(p->is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(*p));

  for (std::string_view bad : {"", "zelm-no-such-tool", "../hostname", "sub/hostname", ".", ".."}) {
    auto r = system_tool_path(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().is_not_found()) << bad << ": " << r.error().text();
  }
}

TEST(SystemTool, CollectsOrDiscardsTheOutput) {
  auto collected = run_system_tool(kTool, {}, ToolOutput::Collect);
  ASSERT_TRUE(collected.ok()) << collected.error().text();
  EXPECT_EQ(collected->exit_code, 0);
  EXPECT_FALSE(collected->output.empty());

  auto discarded = run_system_tool(kTool, {}, ToolOutput::Discard);
  ASSERT_TRUE(discarded.ok());
  EXPECT_EQ(discarded->exit_code, 0);
  EXPECT_EQ(discarded->output, "");
}

TEST(SystemTool, AMissingToolIsAnError) {
  auto r = run_system_tool("zelm-no-such-tool", {}, ToolOutput::Collect);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_not_found());
}

TEST(SystemTool, FlushingTheDnsCacheRunsTheSystemsToolWithItsArgument) {
  std::vector<std::string> calls;
  flush_dns_cache([&](std::string_view name, const std::vector<std::string>& args, ToolOutput out) {
    std::string call(name);
    for (const auto& a : args) call += " " + a;
    EXPECT_EQ(out, ToolOutput::Discard);
    calls.push_back(call);
    return Result<ToolRun, OsError>(Err(os_error_from_code(2)));  // a failure is not reported
  });
  // Windows always has ipconfig; Linux runs resolvectl only where it is.
  const bool windows = Path::preferred_separator == '\\';
  std::vector<std::string> want;
  if (windows) want.push_back("ipconfig /flushdns");
  if (!windows && system_tool_path("resolvectl")) want.push_back("resolvectl flush-caches");
  EXPECT_EQ(calls, want);
}

}  // namespace
}  // namespace zelm::os
