// Sessions: how the Linux half reads logind's answers and builds the
// program's environment, starting a program as another user, and starting
// one in the console session where the machine has one.
#include "platform/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/service.h"
#include "tests/support/child.h"

namespace zelm::os {
namespace {

using namespace session_detail;

TEST(SessionText, SessionIdOfTheProcFile) {
  struct Case {
    const char* text;
    std::uint32_t id;
  };
  const Case cases[] = {
      {"2", 2},          {"17\n", 17},  {"4294967294", 4294967294u},
      {"4294967295", 0},  // the kernel's "no session"
      {"", 0},           {"c1", 0},     {"-1", 0}, {"99999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_session_id(c.text), c.id) << c.text;
}

TEST(SessionText, ParsesLoginctlProperties) {
  auto p = parse_properties("Type=x11\nClass=user\r\nDisplay=\nbroken line\n=x\nA=b=c\n");
  EXPECT_EQ(p.at("Type"), "x11");
  EXPECT_EQ(p.at("Class"), "user");
  EXPECT_EQ(p.at("Display"), "");
  EXPECT_EQ(p.at("A"), "b=c");
  EXPECT_EQ(p.size(), 4u);
}

TEST(SessionText, OnlyAnActiveLocalGraphicalUserSessionCounts) {
  struct Case {
    const char* text;
    bool counts;
  };
  const Case cases[] = {
      {"Type=x11\nClass=user\nActive=yes\nRemote=no\n", true},
      {"Type=wayland\nClass=user\nActive=yes\nRemote=no\n", true},
      {"Type=wayland\nClass=greeter\nActive=yes\nRemote=no\n", false},  // login screen
      {"Type=x11\nClass=lock-screen\nActive=yes\n", false},
      {"Type=tty\nClass=user\nActive=yes\nRemote=no\n", false},  // text console
      {"Type=x11\nClass=user\nActive=no\nRemote=no\n", false},   // switched away
      {"Type=x11\nClass=user\nActive=yes\nRemote=yes\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_graphical_user_session(parse_properties(c.text)), c.counts) << c.text;
  }
}

TEST(SessionText, EnvironmentIsTheUsersWithTheSessionsDisplay) {
  SessionUser user{1000, 1000, "ada", "/home/ada", "/bin/bash"};
  auto session = parse_properties(
      "Type=x11\nClass=user\nSeat=seat0\nDisplay=:0\nDesktop=GNOME\nActive=yes\n");
  // A session process tells the Wayland socket and the X authority file;
  // its other variables (its PATH, anything the desktop set) stay out.
  std::vector<std::string> from_process = {"WAYLAND_DISPLAY=wayland-0",
                                           "XAUTHORITY=/run/user/1000/gdm/Xauthority",
                                           "PATH=/home/ada/bin", "SECRET_TOKEN=x", "DISPLAY=:1"};
  auto env = session_environment(user, "2", session, "/run/user/1000", true, from_process);
  const std::vector<std::string> expected = {
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
      "DISPLAY=:1",
      "HOME=/home/ada",
      "LOGNAME=ada",
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "SHELL=/bin/bash",
      "USER=ada",
      "WAYLAND_DISPLAY=wayland-0",
      "XAUTHORITY=/run/user/1000/gdm/Xauthority",
      "XDG_CURRENT_DESKTOP=GNOME",
      "XDG_RUNTIME_DIR=/run/user/1000",
      "XDG_SEAT=seat0",
      "XDG_SESSION_CLASS=user",
      "XDG_SESSION_ID=2",
      "XDG_SESSION_TYPE=x11",
  };
  EXPECT_EQ(env, expected);

  // Without a runtime folder, bus or display nothing is made up.
  SessionUser bare{7, 7, "svc", "", ""};
  auto minimal = session_environment(bare, "c1", parse_properties("Type=wayland\n"), "", false, {});
  const std::vector<std::string> expected_minimal = {
      "HOME=/", "LOGNAME=svc", "PATH=/usr/local/bin:/usr/bin:/bin", "SHELL=/bin/sh",
      "USER=svc", "XDG_SESSION_ID=c1", "XDG_SESSION_TYPE=wayland"};
  EXPECT_EQ(minimal, expected_minimal);
}

TEST(SessionText, ProcessEnvironmentAndCgroupMembership) {
  EXPECT_EQ(split_environ(std::string("A=1\0B=2\0\0C=3", 12)),
            (std::vector<std::string>{"A=1", "B=2", "C=3"}));
  EXPECT_TRUE(split_environ("").empty());

  const std::string cgroup = "0::/user.slice/user-1000.slice/session-21.scope\n";
  EXPECT_TRUE(cgroup_in_session(cgroup, "21"));
  EXPECT_FALSE(cgroup_in_session(cgroup, "2"));
  EXPECT_FALSE(cgroup_in_session(cgroup, "1"));
  EXPECT_TRUE(cgroup_in_session("0::/user.slice/user-1000.slice/session-c1.scope/app", "c1"));
  EXPECT_FALSE(cgroup_in_session("0::/user.slice/user-1000.slice/user@1000.service\n", "2"));
  EXPECT_FALSE(cgroup_in_session(cgroup, ""));
}

TEST(SessionText, SystemdStoppingStateIsAShutdown) {
  EXPECT_TRUE(system_state_means_shutdown("stopping\n"));
  EXPECT_TRUE(system_state_means_shutdown("stopping"));
  for (const char* other : {"running\n", "degraded\n", "offline\n", "starting\n", "", "stoppingx"}) {
    EXPECT_FALSE(system_state_means_shutdown(other)) << other;
  }
}

bool wait_for_file(const Path& p) {
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string slurp(const Path& p) {
  auto r = read_file(p);
  return r && *r ? **r : std::string();
}

// Linux: the program runs as the user, in a session of its own, in the
// user's home, with exactly the given environment, no blocked signal and no
// descriptor of ours but the standard ones. Needs root to take on another
// user; the Windows half starts programs through a session token instead.
TEST(StartAsUser, RunsAsTheUserWithExactlyWhatItIsGiven) {
  test::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  ASSERT_TRUE(set_env("ZELM_SESSION_LEAK", "from the service").ok());
  SessionUser nobody{65534, 65534, "nobody", path_text(dir.path()), "/bin/sh"};
  const std::string script =
      "{ id -u; id -g; pwd; echo \"$ZELM_SESSION_TEST\"; echo \"${ZELM_SESSION_LEAK:-none}\"; "
      "grep SigBlk /proc/self/status; ls /proc/self/fd | tr '\\n' ' '; echo; "
      "ps -o sid= -p $$ | tr -d ' '; echo $$; } > out.tmp && mv out.tmp out";
  auto started = start_as_user(nobody, {"ZELM_SESSION_TEST=yes", "PATH=/usr/bin:/bin"}, "/bin/sh",
                               {"-c", script});
  (void)unset_env("ZELM_SESSION_LEAK");
  if (!started && (started.error().code == 50 || started.error().code == 1)) {
    GTEST_SKIP() << started.error().text();
  }
  ASSERT_TRUE(started.ok()) << started.error().text();
  ASSERT_TRUE(wait_for_file(dir / "out"));
  const std::string out = slurp(dir / "out");
  const std::string head = "65534\n65534\n" + path_text(dir.path()) +
                           "\nyes\nnone\nSigBlk:\t0000000000000000\n0 1 2 3 \n";
  EXPECT_EQ(out.substr(0, head.size()), head) << out;
  // Its own session: the session id is its own pid.
  std::string rest = out.substr(head.size() < out.size() ? head.size() : out.size());
  auto nl = rest.find('\n');
  ASSERT_NE(nl, std::string::npos) << out;
  EXPECT_EQ(rest.substr(0, nl) + "\n", rest.substr(nl + 1)) << out;
}

TEST(StartAsUser, AMissingProgramIsReported) {
  test::TempDir dir;
  SessionUser root{0, 0, "root", "/", "/bin/sh"};
  auto started = start_as_user(root, {}, dir / "missing-program", {});
  ASSERT_FALSE(started.ok());
  if (started.error().code == 50) GTEST_SKIP() << "not used on this system";
  EXPECT_TRUE(started.error().code == 2 || started.error().code == 1) << started.error().text();
}

ZELM_CHILD(mark_started) {
  return write_file(path_from_utf8(args.at(0)), "started", false).ok() ? 0 : 1;
}

// Where the machine has a console session the program starts in it; where
// it has none (a server, a container) that is the answer, not a failure to
// start.
TEST(ConsoleSession, StartsThereOrReportsThatNobodyIsThere) {
  test::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  auto exe = current_exe();
  ASSERT_TRUE(exe.ok());
  const Path marker = dir / "marker";
  auto started =
      start_in_console_session(*exe, {"--zelm-child", "mark_started", path_text(marker)});
  if (!started) {
    EXPECT_EQ(started.error().failure, SessionLaunchFailure::NoSession)
        << started.error().error.text();
    return;
  }
  EXPECT_TRUE(wait_for_file(marker));
}

}  // namespace
}  // namespace zelm::os
