// The program's options and environment, and a second start of the tray app.
#include "app/entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/single_instance.h"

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

TEST(Entry, TrayOptionsFromArgumentsAndEnvironment) {
  using S = std::optional<std::string>;
  struct Case {
    std::vector<std::string> args;
    OptionEnv env;
    bool portable, autostart, dry_run;
  };
  const Case cases[] = {
      {{}, {}, false, false, false},
      {{"--welcome"}, {}, false, false, false},            // like no argument
      {{"x", "--portable"}, {}, true, false, false},       // at any position
      {{"-portable"}, {}, false, false, false},
      {{"--Portable"}, {}, false, false, false},
      {{}, {true, S()}, true, false, false},               // ZELM_PORTABLE set, also empty
      {{"--autostart", "--portable"}, {}, true, true, false},
      {{"--autostart=1"}, {}, false, false, false},
      {{}, {false, S("1")}, false, false, true},
      {{}, {false, S("true")}, false, false, false},
      {{}, {false, S("01")}, false, false, false},
      {{}, {false, S(" 1")}, false, false, false},
      {{}, {false, S("1 ")}, false, false, false},
      {{}, {false, S("")}, false, false, false},
      {{}, {false, S()}, false, false, false},             // unset, or not Unicode
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    shown += "| dry run " + c.env.dry_run.value_or("(none)");
    const Options o = read_options(c.args, c.env);
    EXPECT_EQ(o.role, Role::Tray) << shown;
    EXPECT_EQ(o.portable, c.portable) << shown;
    EXPECT_EQ(o.autostart, c.autostart) << shown;
    EXPECT_EQ(o.dry_run, c.dry_run) << shown;
  }
  // The environment is read as it is now.
  ASSERT_TRUE(os::set_env("ZELM_PORTABLE", ""));
  EXPECT_TRUE(system_option_env().portable_set);
  ASSERT_TRUE(os::unset_env("ZELM_PORTABLE"));
  EXPECT_FALSE(system_option_env().portable_set);
}

// While this test holds the session's tray-app claim and show event, the
// program started as a tray app signals the event and ends with code 0,
// whatever else its arguments say.
TEST(Entry, SecondStartSignalsTheRunningTrayAppAndEndsWithZero) {
  // On Linux the objects live in a runtime folder of the test's own.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("zelm-entry-" + std::to_string(
                                           std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  const auto old_runtime = os::env_text("XDG_RUNTIME_DIR");
  ASSERT_TRUE(os::set_env("XDG_RUNTIME_DIR", folder.string()));

  auto claim = os::claim_instance(os::kTrayInstanceName);
  if (claim.another_runs) GTEST_SKIP() << "a tray app of zelm runs in this session";
  ASSERT_NE(claim.lock, nullptr);
  auto event = os::create_show_event(os::kShowEventName);
  ASSERT_NE(event, nullptr);

  std::atomic<int> wakes{0};
  std::thread waiter([&] {
    while (wakes.load() < 2 && event->wait()) ++wakes;
  });
  auto wait_for_wakes = [&](int n) {
    for (int i = 0; i < 250 && wakes.load() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return wakes.load();
  };
  int expected = 0;
  for (const auto& args : {std::vector<std::string>{"--portable"},
                           std::vector<std::string>{"--portable", "--autostart"}}) {
    auto child = os::spawn(os::Path(ZELM_PROGRAM), args);
    ASSERT_TRUE(child) << child.error().text();
    auto code = child->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << args.back();
    ++expected;
    EXPECT_EQ(wait_for_wakes(expected), expected) << "the running tray app was signalled";
  }
  while (wakes.load() < 2) {  // lets the waiter end after a missed signal
    (void)os::signal_show_event(os::kShowEventName);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  waiter.join();

  if (old_runtime) (void)os::set_env("XDG_RUNTIME_DIR", *old_runtime);
  else (void)os::unset_env("XDG_RUNTIME_DIR");
  event.reset();
  claim.lock.reset();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zelm::app
