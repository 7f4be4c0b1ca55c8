// Installation: path keys, the places of an installation, the system
// tools' argument lists and error texts, the copy retry, the stop wait and
// the ending of other copies under a fake clock, and install's steps over a
// recording machine.
#include "agent/install.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "agent/data_dir.h"
#include "agent/tests/test_util.h"
#include "agent/texts.h"
#include "platform/env.h"
#include "tests/support/child.h"

namespace zelm::agent {
namespace {

using test::ScopedEnv;

// Asks the platform layer for its program suffix, so the tests choose their expectations at run
// time and both branches are compiled everywhere.
bool windows() { return os::program_file_name("x") == "x.exe"; }

TEST(PathKey, FoldsSeparatorsPrefixAndCase) {
  struct Case {
    std::string path;
    std::string key;
  };
  // The order matters: "//?/C:/a" first becomes "\\?\C:\a", only then is the prefix recognised and
  // dropped, and lower-casing gives "c:\a". U+0130 lower-cases to two code points, "i" and U+0307,
  // which a mapping of one character to one would miss.
  const Case cases[] = {
      {"\\\\?\\C:/Program Files/ZELM/zelm.exe", "c:\\program files\\zelm\\zelm.exe"},
      {"C:\\Program Files\\zelm\\zelm.exe", "c:\\program files\\zelm\\zelm.exe"},
      {"/opt/zelm/zelm", "\\opt\\zelm\\zelm"},
      {"C:\\x\\\\?\\y", "c:\\x\\\\?\\y"},  // only a leading prefix goes
      {"//?/C:/a", "c:\\a"},                // slashes are turned first
      {"D:\\\u00c4RGER\\\u0130.EXE", "d:\\\u00e4rger\\i\u0307.exe"},  // full lower-casing
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_key(os::path_from_utf8(c.path)), c.key) << c.path;
  }
  // Both spellings lead to the same key, which is how install recognises its own target in
  // whatever form the system reports it.
  EXPECT_TRUE(same_path(os::path_from_utf8("\\\\?\\C:/Program Files/ZELM/zelm.exe"),
                        os::path_from_utf8("C:\\Program Files\\zelm\\zelm.exe")));
  EXPECT_FALSE(same_path(os::path_from_utf8("C:\\zelm\\zelm.exe"),
                         os::path_from_utf8("C:\\zelm\\zelm2.exe")));
}

TEST(InstallPlaces, FollowTheSystemsFoldersAndTheRoot) {
  const InstallPaths live = install_paths();
  EXPECT_EQ(live.install_dir, os::program_files_root() / "zelm");
  EXPECT_EQ(live.installed_exe, live.install_dir / (windows() ? "zelm.exe" : "zelm"));
  EXPECT_EQ(live.data_dir, machine_data_dir());
  EXPECT_EQ(live.hosts_file, hosts_path());
  // Without a root, `place` hands a path back unchanged.
  EXPECT_EQ(live.place(live.installed_exe), live.installed_exe);
  EXPECT_EQ(install_dir(), live.install_dir);
  EXPECT_EQ(installed_exe_path(), live.installed_exe);

  // The data folder of an installation is the machine's, whatever
  // ZELM_DATA_DIR says.
  zelm::test::TempDir tmp;
  ScopedEnv data("ZELM_DATA_DIR", os::path_text(tmp.path()));
  EXPECT_EQ(install_paths().data_dir, machine_data_dir());

  // A root does not change the stored paths, since those name places on the installed system. Only
  // `place` maps them under the root when a file is touched.
  const InstallPaths rooted = install_paths(tmp.path());
  EXPECT_EQ(rooted.installed_exe, live.installed_exe);  // the installed system's name
  // relative_path drops the leading root, because joining an absolute path with "/" would replace
  // the temporary folder instead of extending it. With root "/r", "/opt/x" becomes "/r/opt/x".
  EXPECT_EQ(rooted.place(rooted.installed_exe), tmp.path() / live.installed_exe.relative_path());
}

TEST(InstallPlaces, RunningCopyIsNotTheInstalledOne) {
  EXPECT_FALSE(is_installed_copy());  // a test binary in the build folder
}

TEST(SystemTools, ArgumentListsAreExact) {
  using Args = std::vector<std::string>;
  // The path has a space in it, so the lists below show where quotes are needed and where they are
  // not.
  const Path exe = os::path_from_utf8("C:\\Program Files\\zelm\\zelm.exe");
  // The group is given by its SID, since the name of the Users group is translated in other
  // languages of Windows.
  EXPECT_EQ(icacls_args(os::path_from_utf8("C:\\ProgramData\\zelm")),
            (Args{"C:\\ProgramData\\zelm", "/grant", "*S-1-5-32-545:(OI)(CI)M", "/T", "/C", "/Q"}));
  // Deletes by the same rule name that the add list uses; if the two drifted apart, repeated
  // installs would pile up rules.
  EXPECT_EQ(firewall_delete_args(),
            (Args{"advfirewall", "firewall", "delete", "rule", "name=zelm (LAN-Sync)"}));
  // The program path is one list element and carries no quotes of its own.
  EXPECT_EQ(firewall_add_args(exe),
            (Args{"advfirewall", "firewall", "add", "rule", "name=zelm (LAN-Sync)", "dir=in",
                  "action=allow", "program=C:\\Program Files\\zelm\\zelm.exe", "enable=yes",
                  "profile=any"}));
  const std::string run = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  const std::string uninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\zelm";
  // Here the quotes belong to the stored data: the Run value is a command line that is split
  // later, and without them it would break at the space in "Program Files".
  EXPECT_EQ(autostart_add_args(exe),
            (Args{"add", run, "/v", "zelm", "/t", "REG_SZ", "/d",
                  "\"C:\\Program Files\\zelm\\zelm.exe\" --autostart", "/f"}));
  EXPECT_EQ(autostart_delete_args(), (Args{"delete", run, "/v", "zelm", "/f"}));
  EXPECT_EQ(uninstall_entry_delete_args(), (Args{"delete", uninstall, "/f"}));

  InstallPaths paths;
  paths.install_dir = os::path_from_utf8("C:\\Program Files\\zelm");
  paths.installed_exe = exe;
  // 5 MiB are 5120 KiB, and the extra 1023 bytes are one short of another KiB, so rounding up
  // would give 5121 and fail the last entry.
  const std::vector<Args> values = uninstall_entry_args(paths, 5 * 1024 * 1024 + 1023);
  // Each registry value takes a command of its own. The closing "/f" overwrites without asking, so
  // installing again over an old entry does not stop at a prompt.
  auto value = [&](const char* name, const char* type, const std::string& data) {
    return Args{"add", uninstall, "/v", name, "/t", type, "/d", data, "/f"};
  };
  const std::vector<Args> expected = {
      value("DisplayName", "REG_SZ", "zelm"),
      value("DisplayVersion", "REG_SZ", "0.1.0"),
      value("Publisher", "REG_SZ", "quorvel"),
      value("DisplayIcon", "REG_SZ", "C:\\Program Files\\zelm\\zelm.exe"),
      value("InstallLocation", "REG_SZ", "C:\\Program Files\\zelm"),
      value("UninstallString", "REG_SZ", "\"C:\\Program Files\\zelm\\zelm.exe\" --uninstall"),
      value("NoModify", "REG_DWORD", "1"),
      value("NoRepair", "REG_DWORD", "1"),
      value("EstimatedSize", "REG_DWORD", "5120"),  // KiB, rounded down
  };
  EXPECT_EQ(values, expected);
  // Index 7 is the data after "/d", and the size entry is the last list, so a file of zero bytes
  // is written as "0".
  EXPECT_EQ(uninstall_entry_args(paths, 0).back()[7], "0");

  // Linux: every user may change the folder and what will be in it; no
  // link inside is followed.
  const Path data = os::path_from_utf8("/var/lib/zelm");
  // The capital X grants execute only on folders and on files that already have it, so data files
  // do not become executable. The "d:" entries are defaults that later files and folders inherit.
  EXPECT_EQ(setfacl_args(data),
            (Args{"-R", "-P", "-m", "u::rwX,g::rwX,o::rwX,d:u::rwX,d:g::rwX,d:o::rwX",
                  os::path_text(data)}));
}

TEST(SystemTools, DelayedRemovalOnlyForAPlainFolderName) {
  struct Case {
    std::string dir;
    std::optional<std::string> command;
  };
  // Inside double quotes cmd leaves spaces, "&" and brackets alone, so those folders are accepted.
  // A line break would end the command, so it gives no command at all. The three pings take about
  // two seconds, which delays the removal.
  const Case cases[] = {
      {"C:\\Program Files\\zelm",
       "ping -n 3 127.0.0.1 >nul & rmdir /S /Q \"C:\\Program Files\\zelm\""},
      {"D:\\A & B (x)\\zelm", "ping -n 3 127.0.0.1 >nul & rmdir /S /Q \"D:\\A & B (x)\\zelm\""},
      {"C:\\%SystemRoot%\\zelm", std::nullopt},  // cmd expands it even in quotes
      {"C:\\a\nb", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(delayed_removal_command(os::path_from_utf8(c.dir)), c.command) << c.dir;
  }
}

// ---- run_command against real system tools -------------------------------

TEST(RunCommand, ReportsTheToolsOutputNotItsErrors) {
  // A tool that prints two blank lines, then the message, writes to its
  // error output and fails.
  const bool win = windows();
  const std::string tool = win ? "cmd" : "sh";
  const std::vector<std::string> fails =
      win ? std::vector<std::string>{"/C", "echo.& echo.& echo FEHLER: x& echo secret 1>&2& exit /b 1"}
          : std::vector<std::string>{"-c", "printf '\\n\\nFEHLER: x\\n'; echo secret >&2; exit 1"};
  auto r = run_command(tool, fails);
  ASSERT_FALSE(r.ok());
  // The message is the tool, its arguments and the first output line that has text. The exact
  // comparison also shows that nothing from the error output was added.
  EXPECT_EQ(r.error(), tool + " " + fails[0] + " " + fails[1] + ": FEHLER: x");

  const std::vector<std::string> succeeds =
      win ? std::vector<std::string>{"/C", "exit /b 0"} : std::vector<std::string>{"-c", "exit 0"};
  EXPECT_TRUE(run_command(tool, succeeds).ok());

  auto missing = run_command("zelm-no-such-tool", {});
  ASSERT_FALSE(missing.ok());
  // A tool that cannot be started has no output, so the system's error takes the place of its
  // message.
  EXPECT_TRUE(missing.error().starts_with("zelm-no-such-tool: ")) << missing.error();
  EXPECT_NE(missing.error().find("(os error "), std::string::npos) << missing.error();
}

// ---- A recording machine -------------------------------------------------------

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// FakeService keeps a reference to the machine and the machine creates FakeService objects, so one
// has to be declared ahead and the service's method bodies follow after both types.
struct FakeMachine;

// Holds no state of its own: everything it does is read from and written to the machine. A session
// opened later therefore sees what an earlier one left, and the machine must outlive its sessions.
class FakeService final : public ServiceSession {
 public:
  explicit FakeService(FakeMachine& m) : m_(m) {}
  Result<void, os::OsError> open(std::uint32_t access) override;
  Result<void, os::OsError> create(const os::ServiceConfig& c, std::uint32_t access) override;
  Result<void, os::OsError> change_config(const os::ServiceConfig& c) override;
  Result<void, os::OsError> set_description(const std::string& t) override;
  Result<void, os::OsError> set_recovery(const os::RecoveryActions& a) override;
  Result<void, os::OsError> set_recovery_flag(bool f) override;
  Result<void, os::OsError> start() override;
  Result<void, os::OsError> stop() override;
  Result<std::uint32_t, os::OsError> query_state() override;
  Result<void, os::OsError> remove() override;

 private:
  FakeMachine& m_;
};

// A fixed text instead of the system's own, so the expected messages are the same on each platform
// and in each language.
const os::OsError kDenied{5, "Access is denied."};

struct FakeMachine final : InstallSystem {
  explicit FakeMachine(InstallPaths p) : InstallSystem(std::move(p)) {}

  Clock::time_point t{};  // the fake clock
  std::vector<std::string> calls;
  std::vector<std::string> logged;
  // The service: exists, its state, how many queries until it stops after a
  // stop (-1: ignores the stop), failing operations by name.
  bool manager_reachable = true;
  bool service_exists = false;
  std::uint32_t state = os::kStateStopped;
  int stops_after_queries = 0;
  // Names must match exactly what the operation looks up: the full recorded text for service
  // steps, such as "recovery 86400 3x5000", just the program for tools, and "mkdir" for folders of
  // any path.
  std::set<std::string> failing;
  os::ServiceConfig config;
  // The copy fails until this time (Clock::time_point::max(): always).
  Clock::time_point copy_fails_until{};
  // Differs from the installed path, so install has a copy to make unless a test changes it.
  Path exe = os::path_from_utf8("C:\\Downloads\\zelm.exe");
  std::vector<ProcessEntry> procs;
  // A process missing here has an unreadable path: image_path answers with the denied error.
  std::map<std::uint32_t, Path> images;
  std::vector<std::uint32_t> ended;

  void call(std::string c) { calls.push_back(std::move(c)); }

  Result<Path, os::OsError> current_exe() override { return exe; }
  Result<void, os::OsError> create_dirs(const Path& dir, os::Unlinked) override {
    call("mkdir " + os::path_text(dir));
    if (failing.count("mkdir")) return Err(kDenied);
    return {};
  }
  Result<bool, os::OsError> owned_by_system(const Path&) override { return true; }
  Result<void, os::OsError> copy_over(const Path& from, const Path& to) override {
    call("copy " + os::path_text(from) + " " + os::path_text(to));
    if (t < copy_fails_until) return Err(os::OsError{32, "The file is in use."});
    return {};
  }
  Result<std::uint64_t, os::OsError> file_size(const Path&) override { return 4096; }
  Result<void, std::string> run_command(std::string_view program,
                                        const std::vector<std::string>& args) override {
    std::string c = "run " + std::string(program);
    for (const auto& a : args) c += " [" + a + "]";
    call(c);
    if (failing.count(std::string(program))) return Err(std::string(program) + " failed");
    return {};
  }
  Result<std::unique_ptr<ServiceSession>, os::OsError> connect_services(std::uint32_t access) override {
    call("connect " + std::to_string(access));
    if (!manager_reachable) return Err(kDenied);
    return std::unique_ptr<ServiceSession>(new FakeService(*this));
  }
  std::vector<ProcessEntry> processes() override { return procs; }
  std::uint32_t self_pid() override { return 50; }
  Result<Path, os::OsError> image_path(std::uint32_t pid) override {
    auto it = images.find(pid);
    if (it == images.end()) return Err(kDenied);
    return it->second;
  }
  bool terminate(std::uint32_t pid) override {
    ended.push_back(pid);
    return true;
  }
  Clock::time_point now() override { return t; }
  void sleep_for(milliseconds d) override {
    call("sleep " + std::to_string(d.count()));
    t += d;
  }
  void log(std::string_view m) override { logged.emplace_back(m); }

  // Matches by prefix, so "run reg" counts the reg calls whatever their arguments are.
  std::size_t count(std::string_view prefix) const {
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const auto& c) {
      return c.starts_with(prefix);
    }));
  }
};

// Records the step even when it is set to fail, so a test can see that it was tried.
Result<void, os::OsError> fake_result(FakeMachine& m, const std::string& op) {
  m.call(op);
  if (m.failing.count(op)) return Err(kDenied);
  return {};
}

Result<void, os::OsError> FakeService::open(std::uint32_t access) {
  m_.call("open " + std::to_string(access));
  // A missing service gives the system's own "does not exist" error, the case in which install
  // creates one instead of changing it.
  if (!m_.service_exists) return Err(os::OsError{1060, "The specified service does not exist."});
  return {};
}
Result<void, os::OsError> FakeService::create(const os::ServiceConfig& c, std::uint32_t) {
  if (auto r = fake_result(m_, "create"); !r) return r;
  m_.service_exists = true;
  // Keeps the configuration so a test can compare it; a refused create leaves both this and
  // `service_exists` as they were.
  m_.config = c;
  return {};
}
Result<void, os::OsError> FakeService::change_config(const os::ServiceConfig& c) {
  if (auto r = fake_result(m_, "change"); !r) return r;
  m_.config = c;
  return {};
}
Result<void, os::OsError> FakeService::set_description(const std::string& t) {
  return fake_result(m_, "describe " + t);
}
Result<void, os::OsError> FakeService::set_recovery(const os::RecoveryActions& a) {
  return fake_result(m_, "recovery " + std::to_string(a.reset_period_s) + " " +
                             std::to_string(a.restarts) + "x" + std::to_string(a.restart_delay_ms));
}
Result<void, os::OsError> FakeService::set_recovery_flag(bool f) {
  return fake_result(m_, std::string("recovery-flag ") + (f ? "on" : "off"));
}
Result<void, os::OsError> FakeService::start() {
  if (auto r = fake_result(m_, "start"); !r) return r;
  m_.state = os::kStateRunning;
  return {};
}
Result<void, os::OsError> FakeService::stop() {
  if (auto r = fake_result(m_, "stop"); !r) return r;
  // Only a running service starts to stop. A refused stop returns earlier and leaves it running,
  // and the state itself changes to stopped only in query_state.
  if (m_.state == os::kStateRunning) m_.state = os::kStateStopPending;
  return {};
}
Result<std::uint32_t, os::OsError> FakeService::query_state() {
  m_.call("query");
  if (m_.failing.count("query")) return Err(kDenied);
  // The counter is tested before it is lowered: with 4, four queries still answer "stop pending"
  // and the fifth answers "stopped". With -1 the first test fails, so the service stays pending
  // for good.
  if (m_.state == os::kStateStopPending && m_.stops_after_queries >= 0 &&
      m_.stops_after_queries-- == 0) {
    m_.state = os::kStateStopped;
  }
  return m_.state;
}
Result<void, os::OsError> FakeService::remove() { return fake_result(m_, "remove"); }

// Used on Linux too, so the expected paths and messages can be written out once as literals.
InstallPaths windows_paths() {
  InstallPaths p;
  p.install_dir = os::path_from_utf8("C:\\Program Files\\zelm");
  p.installed_exe = os::path_from_utf8("C:\\Program Files\\zelm\\zelm.exe");
  p.data_dir = os::path_from_utf8("C:\\ProgramData\\zelm");
  p.hosts_file = os::path_from_utf8("C:\\Windows\\System32\\drivers\\etc\\hosts");
  return p;
}

TEST(CopyRetry, RetriesEveryHalfSecondForTenSeconds) {
  struct Case {
    const char* name;
    milliseconds locked_for;  // -1: locked for good
    std::size_t attempts;
    bool ok;
  };
  const Case cases[] = {
      {"free at once", milliseconds(0), 1, true},
      {"locked for 3 s", milliseconds(3000), 7, true},  // six retries
      {"locked for good", milliseconds(-1), 21, false},  // 0, 0.5, ... 10 s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m(windows_paths());
    // The lock is timed from before install, whose pause for other copies takes the first 300 ms.
    // With a 3 s lock the attempts at 0.3, 0.8 and so on up to 2.8 s fail, and the seventh at 3.3
    // s succeeds.
    m.copy_fails_until = c.locked_for.count() < 0 ? Clock::time_point::max() : m.t + c.locked_for;
    auto r = install(m);
    EXPECT_EQ(m.count("copy "), c.attempts);
    const auto retries = std::count(m.logged.begin(), m.logged.end(),
                                    "Kopieren wiederholen: The file is in use. (os error 32)");
    // One log line per retry, so the first attempt adds none, and the last failure is returned as
    // the error instead of being logged as another retry.
    EXPECT_EQ(static_cast<std::size_t>(retries), c.attempts - 1);
    if (c.ok) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "zelm.exe nicht kopierbar: The file is in use. (os error 32)");
      EXPECT_EQ(m.count("start"), 0u) << "nothing after the copy ran";
    }
  }
}

TEST(StopService, WaitsForTheStopAtMostTenSeconds) {
  struct Case {
    const char* name;
    bool reachable;
    bool exists;
    std::uint32_t state;
    int stops_after;  // queries; -1: ignores the stop
    std::set<std::string> failing;
    milliseconds waited;
  };
  // With four pending answers the wait is 1000 ms, so each poll costs 250 ms. A refused stop is
  // still waited for, since the state decides and not the stop's result. A state that cannot be
  // read, or is not a known one, ends the wait at once because waiting could not tell when to
  // finish.
  const Case cases[] = {
      {"no service manager", false, true, os::kStateRunning, 0, {}, milliseconds(0)},
      {"no service", true, false, os::kStateStopped, 0, {}, milliseconds(0)},
      {"already stopped", true, true, os::kStateStopped, 0, {}, milliseconds(0)},
      {"stops after four polls", true, true, os::kStateRunning, 4, {}, milliseconds(1000)},
      {"ignores the stop", true, true, os::kStateRunning, -1, {}, milliseconds(10000)},
      {"stop refused, still running", true, true, os::kStateRunning, -1, {"stop"}, milliseconds(10000)},
      {"state unreadable", true, true, os::kStateRunning, -1, {"query"}, milliseconds(0)},
      {"a state outside the seven", true, true, 99, -1, {}, milliseconds(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m(windows_paths());
    m.manager_reachable = c.reachable;
    m.service_exists = c.exists;
    m.state = c.state;
    m.stops_after_queries = c.stops_after;
    m.failing = c.failing;
    const auto start = m.t;
    stop_service(m);
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(m.t - start), c.waited);
    if (c.reachable && c.exists) {
      // Call 0 is the connection to the service manager. The session asks only for the rights to
      // stop and to query, and the stop comes before the first query.
      EXPECT_EQ(m.calls.at(1), "open " + std::to_string(os::kServiceStop | os::kServiceQueryStatus));
      EXPECT_EQ(m.calls.at(2), "stop");
    }
  }
}

TEST(StopOtherInstances, EndsOnlyOtherCopiesOfTheInstalledFile) {
  FakeMachine m(windows_paths());
  // Each entry tests one condition: 50 is this process itself, 61 is the installed file in another
  // spelling, 62 has the name but lies elsewhere, 63 has no readable path, and 64 has the right
  // path but another name. Only 61 meets them all.
  m.procs = {{"zelm.exe", 50},  {"zelm.exe", 61}, {"zelm.exe", 62},
             {"zelm.exe", 63},  {"notepad.exe", 64}};
  m.images = {{50, m.paths().installed_exe},
              {61, os::path_from_utf8("\\\\?\\c:/program files/ZELM/zelm.exe")},
              {62, os::path_from_utf8("C:\\Downloads\\zelm.exe")},
              // 63 cannot be read
              {64, m.paths().installed_exe}};
  stop_other_instances(m);
  EXPECT_EQ(m.ended, (std::vector<std::uint32_t>{61}));
  // The pause comes after the processes are ended, giving the system time to let go of their file
  // before it is copied over.
  EXPECT_EQ(m.calls.back(), "sleep 300");
}

TEST(Install, StepsInOrderOnAFreshMachine) {
  FakeMachine m(windows_paths());
  ASSERT_TRUE(install(m).ok());
  EXPECT_EQ(m.logged.front(), "Installiere zelm 0.1.0 nach C:\\Program Files\\zelm\\zelm.exe");
  EXPECT_EQ(m.logged.back(), "Installation fertig");
  EXPECT_EQ(m.logged.size(), 2u);

  // Gives the position of the first call with exactly this text, so the order of two steps is a
  // comparison of two numbers. An absent call fails the test by itself.
  auto at = [&](std::string_view call) {
    auto it = std::find(m.calls.begin(), m.calls.end(), call);
    EXPECT_NE(it, m.calls.end()) << call;
    return it - m.calls.begin();
  };
  const auto copy = at("copy C:\\Downloads\\zelm.exe C:\\Program Files\\zelm\\zelm.exe");
  EXPECT_LT(at("sleep 300"), at("mkdir C:\\Program Files\\zelm"));  // other copies ended first
  EXPECT_LT(at("mkdir C:\\Program Files\\zelm"), copy);
  EXPECT_LT(copy, at("mkdir C:\\ProgramData\\zelm"));
  const auto create = at("create");
  // The data folders are there before the service is created, so it finds them when it first
  // starts.
  EXPECT_LT(at("mkdir " + os::path_text(secrets_dir(m.paths().data_dir))), create);
  EXPECT_LT(create, at("describe " + std::string(kServiceDescription)));
  // The text holds the reset period in seconds, then the number of restarts and the delay in
  // milliseconds. Recovery is set before the start, so it already covers a crash in the first run.
  EXPECT_LT(at("recovery 86400 3x5000"), at("start"));
  EXPECT_LT(at("recovery-flag on"), at("start"));
  // A fresh machine has no service to change; the change step belongs to the existing one.
  EXPECT_EQ(m.count("change"), 0u);

  EXPECT_EQ(m.config.name, "zelm");
  EXPECT_EQ(m.config.display_name, "zelm Sperrdienst");
  EXPECT_EQ(m.config.program, m.paths().installed_exe);
  EXPECT_EQ(m.config.args, (std::vector<std::string>{"--service"}));

  // The system's own steps follow the service; on Windows the tools in
  // their order, the first firewall call's outcome ignored.
  if (windows()) {
    const auto first_tool = std::find_if(m.calls.begin(), m.calls.end(),
                                         [](const auto& c) { return c.starts_with("run netsh"); });
    ASSERT_NE(first_tool, m.calls.end());
    EXPECT_GT(first_tool - m.calls.begin(), at("start"));
    EXPECT_EQ(m.count("run icacls"), 1u);
    // One call deletes the old rule and one adds the new rule.
    EXPECT_EQ(m.count("run netsh"), 2u);
    // Nine values of the uninstall entry and one for autostart.
    EXPECT_EQ(m.count("run reg"), 10u);
  } else {
    EXPECT_EQ(m.count("run setfacl"), 1u);
  }
}

TEST(Install, OutcomesOfTheServiceSteps) {
  struct Case {
    const char* name;
    bool exists;
    bool reachable;
    std::set<std::string> failing;
    std::optional<std::string> error;
  };
  // Errors name the step that failed. For the refused folder, the failure switch covers every
  // mkdir, so the message shows the first one tried, the install folder. In the rows for change
  // and start the service already exists, so create is not reached.
  const Case cases[] = {
      {"an existing service is changed", true, true, {}, std::nullopt},
      {"description and recovery failures are ignored", false, true,
       {"describe " + std::string(kServiceDescription), "recovery 86400 3x5000", "recovery-flag on"},
       std::nullopt},
      {"no service manager", false, false, {}, "Dienstverwaltung: IO error in winapi call"},
      {"change refused", true, true, {"change"}, "Dienst \u00e4ndern: IO error in winapi call"},
      {"create refused", false, true, {"create"}, "Dienst anlegen: IO error in winapi call"},
      {"start refused", true, true, {"start"}, "Dienst starten: IO error in winapi call"},
      {"folder refused", false, true, {"mkdir"}, "C:\\Program Files\\zelm: Access is denied. (os error 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m(windows_paths());
    m.service_exists = c.exists;
    m.manager_reachable = c.reachable;
    m.failing = c.failing;
    auto r = install(m);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.error);
      // The closing success line must not be logged when a step that counts has failed.
      EXPECT_NE(m.logged.back(), "Installation fertig");
    } else {
      EXPECT_TRUE(r.ok()) << r.error();
      // Exactly one of create and change runs, depending on whether the service could be opened.
      EXPECT_EQ(m.count("create"), c.exists ? 0u : 1u);
      EXPECT_EQ(m.count("change"), c.exists ? 1u : 0u);
    }
  }
}

TEST(Install, FromTheInstalledFileItselfSkipsTheCopy) {
  FakeMachine m(windows_paths());
  // Differs from the target in prefix, slashes and case, so a plain text comparison would miss it
  // and try to copy the file onto itself.
  m.exe = os::path_from_utf8("\\\\?\\C:/PROGRAM FILES/zelm/zelm.exe");
  ASSERT_TRUE(install(m).ok());
  EXPECT_EQ(m.count("copy "), 0u);
}

TEST(Install, AFailedSystemToolEndsIt) {
  FakeMachine m(windows_paths());
  // Picks a tool that install runs on this platform, since a failure set for the other one's tool
  // would never be met.
  m.failing = {windows() ? "reg" : "setfacl"};
  auto r = install(m);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), windows() ? "reg failed" : "setfacl failed");
  // Of the ten reg calls of a full run only the first is made. Elsewhere reg is not used at all,
  // so the count is zero.
  EXPECT_EQ(m.count("run reg"), windows() ? 1u : 0u);  // the first failure ends it
}

}  // namespace
}  // namespace zelm::agent
