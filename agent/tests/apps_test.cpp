// Executable names, the protected processes, the kill pass (on a fake table
// and for real) and the name helpers.
#include "agent/apps.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/tests/test_util.h"

#include "platform/process.h"
#include "tests/support/child.h"

namespace zelm::agent {
namespace {

TEST(ExeName, NormalizeTable) {
  struct Case {
    std::string input;
    std::optional<std::string> want;
  };
  const std::string a116(116, 'a'), a117(117, 'a');
  const std::vector<Case> cases = {
      {"  \"C:\\Program Files\\App\\Foo.EXE\"  ", "foo.exe"},
      {"Foo", "foo.exe"},
      {"C:/tools/my app (x86)", "my app (x86).exe"},
      {"\"\"quoted\"\"", "quoted.exe"},
      {"dir\\ \tspaced.exe ", "spaced.exe"},
      {"Taskmgr.exe", std::nullopt},
      {"ZELM.EXE", std::nullopt},
      {"explorer", std::nullopt},
      {".exe", std::nullopt},
      {".hidden.exe", std::nullopt},
      {"bad|name.exe", std::nullopt},
      {"tab\there.exe", std::nullopt},
      {"a\xFF.exe", std::nullopt},
      {a117, std::nullopt},  // 121 bytes with ".exe"
      {a116, a116 + ".exe"},
      {"System", "system.exe"},
      {"registry", "registry.exe"},
      {"Caf\u00e9.exe", "caf\u00e9.exe"},
      {"\u00c4RGER", "\u00e4rger.exe"},
      {"\u0663\u0664.exe", "\u0663\u0664.exe"},  // Arabic-Indic digits
      {"R&D's_tool-v1.2+", "r&d's_tool-v1.2+.exe"},
      {"", std::nullopt},
      {"  \"\"  ", std::nullopt},
      {"C:\\folder\\", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_exe_name(c.input), c.want) << "input: \"" << c.input << "\"";
  }
}

TEST(ExeName, EveryProtectedNameIsRefused) {
  ASSERT_GE(protected_process_names().size(), 35u);
  EXPECT_EQ(protected_process_names()[0], "zelm.exe");
  EXPECT_EQ(protected_process_names()[34], "werfault.exe");
  for (std::string_view name : protected_process_names()) {
    EXPECT_TRUE(is_protected_process(name));
    std::string n(name);
    bool bare = n.size() < 4 || n.substr(n.size() - 4) != ".exe";
    // "system" and "registry" become "system.exe" and "registry.exe".
    EXPECT_EQ(normalize_exe_name(n).has_value(), bare) << n;
  }
  EXPECT_FALSE(is_protected_process("Explorer.exe"));  // compared as given
  EXPECT_FALSE(is_protected_process("notepad.exe"));
}

TEST(ExeName, BlockedSetTakesOnlyExeEntries) {
  std::vector<std::string> apps = {"Notepad.EXE", "notepad.exe", "example.org", "foo.exe  ",
                                   "exe",         ".exe",        "chrome.exe",  "taskmgr.exe",
                                   "C:\\x\\Zed.exe"};
  EXPECT_EQ(blocked_exe_set(apps), (BlockedSet{"chrome.exe", "notepad.exe", "zed.exe"}));
  EXPECT_EQ(exe_name_if_exe("foo.exe  "), std::nullopt);
  EXPECT_EQ(normalize_exe_name("foo.exe  "), "foo.exe");
}

TEST(ExeName, DisplayName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"chrome.exe", "Chrome"},  {"x.exe", "X"},   {"Foo.EXE", "Foo.EXE"},
      {"\u00e4rger.exe", "\u00c4rger"}, {"", ""}, {".exe", ".exe"},
      {"\u00dfx.exe", "SSx"},    {"1password.exe", "1password"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(display_app_name(in), want) << in;
}

TEST(ExeName, FirstNotInSet) {
  std::vector<std::string> ids = {"a", "b", "c", "d"};
  std::set<std::string, std::less<>> reported = {"a", "c"};
  auto it = ids.cbegin();
  EXPECT_EQ(first_not_in_set(it, ids.cend(), reported), "b");
  EXPECT_EQ(first_not_in_set(it, ids.cend(), reported), "d");
  EXPECT_EQ(first_not_in_set(it, ids.cend(), reported), std::nullopt);
}

TEST(KillPass, EndsEveryMatchButSelfPidZeroAndProtected) {
  test::FakeProcessTable t;
  t.entries = {{"notepad.exe", 10}, {"explorer.exe", 11}, {"notepad.exe", 12},
               {"notepad.exe", 50}, {"notepad.exe", 0},   {"game.exe", 13},
               {"other.exe", 14},   {"notepad.exe", 15},  {"game.exe", 16}};
  t.refuse = {13};  // already gone, or another user's
  auto ended = kill_blocked_processes(BlockedSet{"notepad.exe", "game.exe", "explorer.exe"}, t);
  EXPECT_EQ(ended, (std::vector<std::string>{"notepad.exe", "game.exe"}));
  EXPECT_EQ(t.ended, (std::vector<std::uint32_t>{10, 12, 15, 16}));
}

TEST(KillPass, AnEmptySetDoesNotReadTheTable) {
  test::FakeProcessTable t;
  t.entries = {{"notepad.exe", 10}};
  EXPECT_TRUE(kill_blocked_processes(BlockedSet{}, t).empty());
  EXPECT_EQ(t.lists, 0);
}

ZELM_CHILD(kill_probe) {
  std::this_thread::sleep_for(std::chrono::seconds(120));
  return 0;
}

// The name this process has in the process table.
std::optional<std::string> own_name() {
  for (const ProcessEntry& p : list_processes()) {
    if (p.pid == os::current_pid()) return p.name;
  }
  return std::nullopt;
}

// Waits until the table lists `count` processes of that name.
bool wait_listed(const std::string& name, std::size_t count) {
  for (int i = 0; i < 200; ++i) {
    std::size_t n = 0;
    for (const ProcessEntry& p : list_processes()) n += p.name == name;
    if (n >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(KillPass, EndsRealProcessesOfABlockedName) {
  zelm::test::TempDir tmp;
  auto self = os::current_exe();
  ASSERT_TRUE(self.ok());
  auto me = own_name();
  ASSERT_TRUE(me);
  // A copy of this harmless test program under a name of its own; on Linux
  // it is listed with ".exe" appended.
  Path probe = tmp / ("Zelm-Kill-Probe" + self->extension().string());
  std::filesystem::copy_file(*self, probe);
  std::vector<os::Child> children;
  for (int i = 0; i < 3; ++i) {
    // Sharing this console: under wine a console of its own (CREATE_NO_WINDOW)
    // outlives a killed process and keeps the wine server running.
    auto c = os::spawn(probe, {"--zelm-child", "kill_probe"}, /*hide_window=*/false);
    ASSERT_TRUE(c.ok()) << c.error().text();
    children.push_back(std::move(*c));
  }
  ASSERT_TRUE(wait_listed("zelm-kill-probe.exe", 3));

  // The real table and real ends, but only this process and its probes are
  // listed: other programs of the same names on this machine (another test
  // run) are none of this test's business.
  struct OwnProcesses : ProcessTable {
    std::vector<std::uint32_t> pids;
    std::vector<ProcessEntry> list() override {
      std::vector<ProcessEntry> out;
      for (const ProcessEntry& p : ProcessTable::list()) {
        if (p.pid == os::current_pid() ||
            std::find(pids.begin(), pids.end(), p.pid) != pids.end()) {
          out.push_back(p);
        }
      }
      return out;
    }
  } own;
  for (const os::Child& c : children) own.pids.push_back(c.pid());
  auto ended = kill_blocked_processes(BlockedSet{"zelm-kill-probe.exe", *me}, own);
  EXPECT_EQ(ended, (std::vector<std::string>{"zelm-kill-probe.exe"}));
  for (os::Child& c : children) {
    auto code = c.wait();
    ASSERT_TRUE(code.ok());
    EXPECT_NE(*code, 0);
  }
  // This process is still here to check.
  EXPECT_EQ(own_name(), me);
}

}  // namespace
}  // namespace zelm::agent
