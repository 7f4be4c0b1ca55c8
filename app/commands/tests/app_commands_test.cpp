// running_apps over a process table the test sets, and uninstall's block
// check in front of a removal starter that records its calls.
#include "app/commands/app_commands.h"

#include <gtest/gtest.h>

#include "agent/tests/test_util.h"
#include "app/commands/tests/commands_fixture.h"

namespace zelm::app::commands::test {
namespace {

TEST(RunningApps, AcceptedNamesOnceInByteOrderWithTheirLabels) {
  agent::test::FakeProcessTable table;
  table.entries = {
      {"code.exe", 10},   {"b.exe", 11},     {"a.exe", 12},      {"code.exe", 13},
      {"zelm.exe", 14},   {"explorer.exe", 15}, {"svchost.exe", 16}, {"firefox", 17},
      {"9lives.exe", 18}, {".hidden.exe", 19}, {"bad|name.exe", 20}, {"éditeur.exe", 21},
  };
  // The table's names are lower-cased already; one upper-case entry shows
  // the normalisation all the same.
  table.entries.push_back({"Code.exe", 22});
  const std::vector<RunningApp> want = {
      {"9lives.exe", "9lives"}, {"a.exe", "A"},         {"b.exe", "B"},
      {"code.exe", "Code"},     {"firefox.exe", "Firefox"}, {"éditeur.exe", "Éditeur"},
  };
  EXPECT_EQ(running_apps(table), want);
  EXPECT_EQ(to_json(running_apps(table)).substr(0, 40),
            R"([{"exe":"9lives.exe","name":"9lives"},{")");

  agent::test::FakeProcessTable empty;
  EXPECT_TRUE(running_apps(empty).empty());
  EXPECT_EQ(to_json({}), "[]");
}

class UninstallTest : public CommandsTest {
 protected:
  int started_ = 0;
  RemovalStarter starter() {
    return [this]() -> Result<void, std::string> {
      ++started_;
      return {};
    };
  }
};

TEST_F(UninstallTest, RefusedDuringABlockStartedOtherwise) {
  add_profile("p", {me()});
  start_block("p");
  auto refused = uninstall(&agent(), starter());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Während eine Sperre läuft, lässt sich zelm nicht entfernen.");
  EXPECT_EQ(started_, 0);

  // Without an agent there is nothing to check.
  EXPECT_TRUE(uninstall(nullptr, starter()).ok());
  EXPECT_TRUE(uninstall(nullptr, starter()).ok());
  EXPECT_EQ(started_, 2);

  auto failing = [] { return Result<void, std::string>(Err(std::string("kaputt (os error 2)"))); };
  auto failed = uninstall(nullptr, failing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "kaputt (os error 2)");
}

}  // namespace
}  // namespace zelm::app::commands::test
