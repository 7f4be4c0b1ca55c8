// The program's role by its arguments.
#include "app/entry.h"

#include <gtest/gtest.h>

namespace zelm::app {
namespace {

TEST(Entry, RoleByOptionsInTheirOrder) {
  struct Case {
    std::vector<std::string> args;
    Role role;
  };
  const Case cases[] = {
      {{"--service"}, Role::Service},
      {{"--install", "--service"}, Role::Service},   // the service role comes first
      {{"--uninstall", "--service", "--install"}, Role::Service},
      {{"--uninstall", "--install"}, Role::Install},
      {{"--welcome", "--uninstall"}, Role::Uninstall},
      {{}, Role::Tray},
      {{"--welcome"}, Role::Tray},
      {{"--autostart"}, Role::Tray},
      {{"-service"}, Role::Tray},                    // whole, exact arguments only
      {{"--Service"}, Role::Tray},
      {{"--service=1"}, Role::Tray},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(choose_role(c.args), c.role) << shown;
  }
}

}  // namespace
}  // namespace zelm::app
