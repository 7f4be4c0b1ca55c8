// Installation and removal of the real program on Linux, into a throwaway
// folder that stands for "/": the unit, its drop-ins and its link, the
// autostart and desktop entries, the program and the data folder appear;
// a second installation changes none of them; the removal (its dialogs
// answered) takes all of them away and cleans the hosts block. And the
// message box without a display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/install.h"
#include "agent/tests/test_util.h"
#include "app/setup/install_flow.h"
#include "app/setup/uninstall_flow.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/systool.h"
#include "tests/support/child.h"

namespace zelm::app {
namespace {

using agent::test::ScopedEnv;
using os::Path;

class RootedMachine final : public agent::InstallSystem {
 public:
  explicit RootedMachine(const Path& root) : InstallSystem(agent::install_paths(root)) {}
  Result<Path, os::OsError> current_exe() override { return Path(ZELM_PROGRAM); }
};

class AnsweringPlatform final : public SystemSetupPlatform {
 public:
  using SystemSetupPlatform::SystemSetupPlatform;
  std::vector<std::string> boxes;
  int message_box(std::string_view text, std::uint32_t style) override {
    boxes.emplace_back(text);
    return style == os::kBoxQuestion ? os::kButtonYes : os::kButtonOk;
  }
  bool is_admin() override { return true; }
  void flush_dns() override {}  // the machine's resolver is not the test's
};

std::string slurp(const Path& p) { return agent::test::slurp(p).value_or("(missing)"); }

std::int64_t mtime_ns(const Path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

TEST(SetupOnLinux, InstallTwiceThenRemoveInAThrowawayRoot) {
  zelm::test::TempDir root;
  RootedMachine sys(root.path());
  const Path unit = root / "etc/systemd/system/zelm.service";
  const Path link = root / "etc/systemd/system/multi-user.target.wants/zelm.service";
  const Path drop_ins = root / "etc/systemd/system/zelm.service.d";
  const Path autostart = root / "etc/xdg/autostart/zelm.desktop";
  const Path desktop = root / "usr/share/applications/zelm.desktop";
  const Path program = root / "opt/zelm/zelm";
  const Path data = root / "var/lib/zelm";
  const std::vector<Path> written = {unit, drop_ins / "50-description.conf",
                                     drop_ins / "60-recovery.conf", autostart, desktop};

  auto first = agent::install(sys);
  ASSERT_TRUE(first.ok()) << first.error();

  EXPECT_EQ(slurp(program), slurp(Path(ZELM_PROGRAM)));
  struct stat st{};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  const std::string unit_text = slurp(unit);
  EXPECT_NE(unit_text.find("\nDescription=zelm Sperrdienst\n"), std::string::npos) << unit_text;
  EXPECT_NE(unit_text.find("\nExecStart=/opt/zelm/zelm --service\n"), std::string::npos) << unit_text;
  EXPECT_NE(unit_text.find("\nWantedBy=multi-user.target\n"), std::string::npos) << unit_text;
  std::error_code ec;
  EXPECT_EQ(std::filesystem::read_symlink(link, ec), Path("/etc/systemd/system/zelm.service"));
  const std::string recovery = slurp(drop_ins / "60-recovery.conf");
  EXPECT_NE(recovery.find("Restart=on-failure\nRestartSec=5000ms\n"), std::string::npos) << recovery;
  EXPECT_NE(slurp(autostart).find("\nExec=/opt/zelm/zelm --autostart\n"), std::string::npos);
  EXPECT_NE(slurp(desktop).find("\nExec=/opt/zelm/zelm --uninstall\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(data / "core"));
  EXPECT_TRUE(std::filesystem::is_directory(data / "secrets"));
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0007u) << "every user may change the data folder";

  std::vector<std::int64_t> stamps;
  std::vector<std::string> texts;
  for (const auto& p : written) {
    stamps.push_back(mtime_ns(p));
    texts.push_back(slurp(p));
  }
  auto second = agent::install(sys);
  ASSERT_TRUE(second.ok()) << second.error();
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(mtime_ns(written[i]), stamps[i]) << written[i];
    EXPECT_EQ(slurp(written[i]), texts[i]) << written[i];
  }
  const std::string log = slurp(data / "zelm.log");
  auto count = [&](std::string_view line) {
    std::size_t n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("[setup] Installiere zelm 0.1.0 nach /opt/zelm/zelm\n"), 2u) << log;
  EXPECT_EQ(count("[setup] Installation fertig\n"), 2u) << log;

  // A hosts file with a managed block, in the same root.
  agent::test::spit(root / "etc/hosts",
                    "127.0.0.1 localhost\n# >>> zelm \u2013 automatisch von zelm verwaltet, nicht "
                    "bearbeiten\n0.0.0.0 a.example\n:: a.example\n# <<< zelm\n");

  AnsweringPlatform platform(sys);
  EXPECT_EQ(uninstall_flow(platform), 0);
  EXPECT_EQ(platform.boxes.size(), 2u);
  EXPECT_EQ(platform.boxes.back(), "zelm wurde entfernt.");
  for (const auto& gone : {unit, link, drop_ins, autostart, desktop, program, program.parent_path(), data}) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(gone))) << gone;
  }
  EXPECT_EQ(slurp(root / "etc/hosts"), "127.0.0.1 localhost\n");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / "zelm-hosts-probe"));
}

TEST(SetupOnLinux, InstallCheckOfTheRealMachine) {
  zelm::test::TempDir root;
  RootedMachine sys(root.path());
  AnsweringPlatform platform(sys);
  const Path installed = root / "opt/zelm/zelm";
  const std::string running = slurp(Path(ZELM_PROGRAM));

  EXPECT_FALSE(platform.service_exists());
  EXPECT_FALSE(platform.installed_copy_identical()) << "nothing installed";
  auto missing = platform.start_installed({"--welcome"});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();

  ASSERT_TRUE(os::create_dirs(installed.parent_path()));
  std::string changed = running;
  changed[changed.size() / 2] ^= 1;
  agent::test::spit(installed, changed);
  EXPECT_FALSE(platform.installed_copy_identical()) << "one byte differs";
  agent::test::spit(installed, running);
  EXPECT_TRUE(platform.installed_copy_identical());

  auto manager = agent::open_service_manager(os::kManagerCreateService, root.path());
  ASSERT_TRUE(manager);
  ASSERT_TRUE(manager->create(agent::service_config(sys.paths()), os::kServiceStart));
  EXPECT_TRUE(platform.service_exists());
}

// Shows one box on the display args[0] and exits with the button.
ZELM_CHILD(show_box) {
  if (!os::set_env("DISPLAY", args.at(0))) return 100;
  (void)os::unset_env("WAYLAND_DISPLAY");
  auto r = os::message_box(args.at(1), static_cast<std::uint32_t>(std::stoul(args.at(2))));
  return r ? *r : 101;
}

// An X server of the test's own (Xvfb), stopped at the end.
class OwnDisplay {
 public:
  OwnDisplay() {
    auto xvfb = os::system_tool_path("Xvfb");
    if (!xvfb) return;
    for (int n = 90 + static_cast<int>(os::current_pid() % 100); n < 290; ++n) {
      const std::string name = ":" + std::to_string(n);
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
      auto child = os::spawn(*xvfb, {name, "-nolisten", "tcp", "-screen", "0", "800x600x24"});
      if (!child) return;
      server_ = std::move(*child);
      for (int i = 0; i < 100 && !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      name_ = name;
      return;
    }
  }
  ~OwnDisplay() {
    if (server_) {
      (void)server_->kill();
      (void)server_->wait();
    }
  }
  const std::string& name() const { return name_; }

 private:
  std::optional<os::Child> server_;
  std::string name_;
};

TEST(MessageBox, AnsweredOnADisplay) {
  if (!os::system_tool_path("Xvfb") || !os::system_tool_path("xdotool")) {
    GTEST_SKIP() << "needs Xvfb and xdotool to show and answer a box";
  }
  OwnDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  ScopedEnv x("DISPLAY", display.name());
  struct Case {
    std::uint32_t style;
    const char* key;
    int button;
  };
  const Case cases[] = {
      {os::kBoxQuestion, "Escape", os::kButtonNo},  // closed without an answer
      {os::kBoxInformation, "Return", os::kButtonOk},
      {os::kBoxError, "Escape", os::kButtonOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto child = zelm::test::spawn_child("show_box", {display.name(), "Frage", std::to_string(c.style)});
    ASSERT_TRUE(child) << child.error().text();
    auto xdotool = [](std::vector<std::string> args) {
      auto r = os::run_system_tool("xdotool", std::move(args), os::ToolOutput::Discard);
      return r && r->exit_code == 0;
    };
    // The box's end is awaited on a thread of its own. xdotool fails now
    // and then while a window comes or goes (an X error on a window that is
    // gone), and a key sent before the box takes input is lost: the key is
    // sent again until the box ends, and nothing waits without a bound.
    std::atomic<bool> ended{false};
    int exit_code = -1;
    std::thread waiter([&] {
      exit_code = child->wait().value_or(-1);
      ended = true;
    });
    for (int round = 0; round < 20 && !ended; ++round) {
      (void)xdotool({"search", "--name", "^zelm$", "windowfocus", "key", c.key});
      for (int i = 0; i < 10 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) (void)child->kill();
    waiter.join();
    EXPECT_EQ(exit_code, c.button);
  }
}

TEST(MessageBox, FailsAtOnceWithoutADisplay) {
  ScopedEnv x("DISPLAY", std::nullopt);
  ScopedEnv wl("WAYLAND_DISPLAY", std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  auto r = os::message_box("zelm installieren?", os::kBoxQuestion);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("no display"), std::string::npos) << r.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace zelm::app
