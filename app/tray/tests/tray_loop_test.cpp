// The tray loop's pass over fakes: block starts, changes and ends, dry run,
// the periodic rules, the service heartbeat at its boundaries, bypass
// reports once per profile and block, lock windows that go missing or
// cannot be made, and a failed agent start.
#include "app/tray/tray_loop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/data_dir.h"
#include "agent/status.h"
#include "app/tray/tests/fake_screen.h"
#include "core/store/store.h"
#include "platform/keyboard_hook.h"

namespace zelm::app {
namespace {

using test::FakeScreen;
using test::monitor;

constexpr std::int64_t kNow = 1'767'225'600;

class FakeParts : public TrayPassParts {
 public:
  engine::BlockView view;
  std::vector<std::string> expire_result;
  bool account = true;
  bool installed = false;
  bool tray = true;
  std::int64_t wall = kNow;
  std::uint64_t mono = 3'600'000;  // an hour after the system start
  std::vector<std::string> running;  // names the kill pass finds
  std::vector<std::string> refused;  // system keys the key grab could not take

  std::vector<std::uint64_t> expire_at_pass;  // the pass count at each call
  // How long a store lock taken in each expire_due call could have waited.
  std::vector<std::chrono::steady_clock::duration> lock_wait_left;
  int syncs = 0;
  std::vector<agent::BlockedSet> kill_sets;
  std::vector<std::string> reported;
  std::vector<TrayShow> shown;
  std::optional<std::size_t> stored;
  FakeScreen fake_screen;
  std::uint64_t passes = 0;

  std::vector<std::string> expire_due() override {
    expire_at_pass.push_back(passes);
    lock_wait_left.push_back(store::LockWaitScope::current().deadline - std::chrono::steady_clock::now());
    return expire_result;
  }
  void schedule_sync() override { ++syncs; }
  engine::BlockView effective_block() override { return view; }
  void report_bypass(const std::string& id) override { reported.push_back(id); }
  bool has_account() override { return account; }
  bool has_current_blocks() override { return view.active; }
  std::int64_t now() override { return wall; }
  std::uint64_t monotonic_ms() override { return mono; }
  std::uint32_t process_id() override { return 4242; }
  std::uint32_t session_id() override { return 3; }
  std::vector<std::string> kill_blocked(const agent::BlockedSet& set) override {
    kill_sets.push_back(set);
    std::vector<std::string> out;
    for (const auto& n : running)
      if (set.contains(n)) out.push_back(n);
    return out;
  }
  bool service_installed() override { return installed; }
  std::vector<std::string> refused_keys() override { return refused; }
  LockScreen& screen() override { return fake_screen; }
  std::optional<std::size_t> lock_count() override { return stored; }
  void store_lock_count(std::optional<std::size_t> c) override { stored = c; }
  bool has_tray() override { return tray; }
  void refresh_tray(const TrayShow& s) override { shown.push_back(s); }
};

engine::BlockView apps_block(std::vector<std::string> ids, std::set<std::string> apps) {
  engine::BlockView v;
  v.profile_ids = std::move(ids);
  v.apps = std::move(apps);
  v.hosts = {"example.org", "www.example.org"};
  v.domains = {"example.org"};
  v.active = true;
  return v;
}

engine::BlockView screen_block(std::vector<std::string> ids) {
  engine::BlockView v;
  v.profile_ids = std::move(ids);
  v.active = true;
  v.full_screen = true;
  return v;
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> log_messages(const std::filesystem::path& dir, std::string_view prefix) {
  std::vector<std::string> out;
  std::istringstream in(read_text(dir / "zelm.log"));
  for (std::string line; std::getline(in, line);) {
    const auto pos = line.find("[tray] ");
    if (pos == std::string::npos) continue;
    auto msg = line.substr(pos + 7);
    if (msg.rfind(prefix, 0) == 0) out.push_back(msg);
  }
  return out;
}

class TrayPass : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zelm-tray-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    agent_.data_dir = dir_;
    agent_.monotonic_ms = [] { return std::uint64_t{1}; };
    os::set_system_keys_blocked(false);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    os::set_system_keys_blocked(false);
  }
  void pass() {
    tray_pass(parts_, &agent_, nullptr);
    ++parts_.passes;
  }
  void write_service_at(std::int64_t at) {
    docs::ServiceStatus s;
    s.at = at;
    ASSERT_TRUE(agent::write_service_status(dir_ / "service.json", s).ok());
  }
  std::optional<std::string> notice() {
    std::lock_guard lock(agent_.status_mutex);
    if (!agent_.status.notice) return std::nullopt;
    return agent_.status.notice->text;
  }

  std::filesystem::path dir_;
  agent::Agent agent_;
  FakeParts parts_;
};

TEST_F(TrayPass, BlockStartsChangesAndEnds) {
  parts_.fake_screen.listed = {{monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)}};
  parts_.fake_screen.primary = monitor(0, 0, 1920, 1080);
  parts_.running = {"chrome.exe", "discord.exe"};
  std::filesystem::create_directories(dir_);
  std::ofstream(dir_ / "running.json") << R"({"profile_ids":["old"],"boot":1})";

  struct Step {
    const char* name;
    engine::BlockView view;
    std::vector<std::string> monitors_now;  // empty: as before
    const char* log;                        // the BLOCK line of this pass, or none
    bool marker;
    std::optional<std::size_t> stored;
    std::vector<std::string> locks;
    TrayShow tray;
  };
  const auto apps = apps_block({"p1"}, {"chrome.exe", "discord.exe", "notes"});
  const auto whole = screen_block({"p1", "p2"});
  const Step steps[] = {
      {"nothing blocked", {}, {}, "BLOCK active=false fullScreen=false apps=[] hosts=0", false,
       std::nullopt, {}, {1, "Alles frei", false, true}},
      {"same view again: nothing logged", {}, {}, nullptr, false, std::nullopt, {},
       {1, "Alles frei", false, true}},
      {"apps and websites",
       apps,
       {},
       R"(BLOCK active=true fullScreen=false apps=["chrome.exe", "discord.exe", "notes"] hosts=2)",
       true,
       std::nullopt,
       {},
       {2, "Gesperrt \u00B7 Apps und Websites", true, false}},
      {"whole screen on two monitors", whole, {},
       "BLOCK active=true fullScreen=true apps=[] hosts=0", true, 2, {"lock-0", "lock-1"},
       {2, "Gesperrt \u00B7 Ganzer Bildschirm", true, false}},
      {"whole screen, unchanged", whole, {}, nullptr, true, 2, {"lock-0", "lock-1"},
       {2, "Gesperrt \u00B7 Ganzer Bildschirm", true, false}},
      {"one monitor unplugged", whole, {"one"}, nullptr, true, 1, {"lock-0"},
       {2, "Gesperrt \u00B7 Ganzer Bildschirm", true, false}},
      {"block ends", {}, {}, "BLOCK active=false fullScreen=false apps=[] hosts=0", false,
       std::nullopt, {}, {1, "Alles frei", false, true}},
  };
  std::size_t logged = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    parts_.view = s.view;
    if (!s.monitors_now.empty()) parts_.fake_screen.listed = {{monitor(0, 0, 1920, 1080)}};
    pass();
    const auto lines = log_messages(dir_, "BLOCK ");
    if (s.log) {
      ASSERT_EQ(lines.size(), logged + 1);
      EXPECT_EQ(lines.back(), s.log);
      ++logged;
    } else {
      EXPECT_EQ(lines.size(), logged);
    }
    const auto marker = agent::read_marker(dir_ / "running.json");
    EXPECT_EQ(marker.has_value(), s.marker);
    if (marker) {
      EXPECT_EQ(marker->profile_ids, s.view.profile_ids);
      EXPECT_EQ(marker->boot, kNow - 3600);
    }
    EXPECT_EQ(parts_.stored, s.stored);
    EXPECT_EQ(parts_.fake_screen.lock_labels(), s.locks);
    EXPECT_EQ(os::system_keys_blocked(), !s.locks.empty());
    ASSERT_FALSE(parts_.shown.empty());
    EXPECT_EQ(parts_.shown.back(), s.tray);
  }
  // Programs were ended in the blocking passes only, names without ".exe"
  // entries ("notes" is not an executable name) and told once per pass.
  ASSERT_EQ(parts_.kill_sets.size(), 4u);
  EXPECT_EQ(parts_.kill_sets[0], (agent::BlockedSet{"chrome.exe", "discord.exe"}));
  EXPECT_EQ(notice(), "Chrome, Discord ist gerade gesperrt");
  // The unplugged monitor: both windows went, one came back, on the first monitor.
  EXPECT_EQ(parts_.fake_screen.count("destroy "), 3u);
}

TEST_F(TrayPass, DryRunEndsNothingAndDoesTheRest) {
  agent_.dry_run = true;
  parts_.fake_screen.listed = {{monitor(0, 0, 800, 600)}};
  parts_.running = {"chrome.exe"};
  auto v = screen_block({"p1"});
  v.apps = {"chrome.exe"};
  parts_.view = v;
  write_service_at(kNow - 31);
  pass();
  EXPECT_TRUE(parts_.kill_sets.empty());
  EXPECT_EQ(notice(), std::nullopt);
  EXPECT_TRUE(agent::read_marker(dir_ / "running.json").has_value());
  EXPECT_TRUE(agent::read_tray_status(dir_ / "tray.json").has_value());
  EXPECT_EQ(parts_.reported, (std::vector<std::string>{"p1"}));
  EXPECT_EQ(parts_.fake_screen.lock_labels(), (std::vector<std::string>{"lock-0"}));
  EXPECT_EQ(parts_.shown.back().text, "Gesperrt \u00B7 Ganzer Bildschirm");
}

TEST_F(TrayPass, PeriodicRulesEverySecondPassAndSyncOnlyAfterAChange) {
  for (int i = 0; i < 6; ++i) {
    parts_.expire_result = i == 3 ? std::vector<std::string>{"p1"} : std::vector<std::string>{};
    pass();
  }
  EXPECT_EQ(parts_.expire_at_pass, (std::vector<std::uint64_t>{1, 3, 5}));  // the 2nd, 4th, 6th
  EXPECT_EQ(parts_.syncs, 1);
}

TEST_F(TrayPass, RulesWaitForAHeldStoreLockOnlyBriefly) {
  // A lock that another process never lets go must not hold up the kill
  // pass, the heartbeat and the lock windows behind the rules.
  pass();
  pass();
  ASSERT_EQ(parts_.lock_wait_left.size(), 1u);
  EXPECT_LE(parts_.lock_wait_left[0], kTrayPassLockWait);
}

TEST_F(TrayPass, HeartbeatWithTimeAndSession) {
  pass();
  const auto tray = agent::read_tray_status(dir_ / "tray.json");
  ASSERT_TRUE(tray);
  EXPECT_EQ(*tray, (docs::TrayStatus{4242, kNow, 3}));
  parts_.wall += 1;
  pass();
  EXPECT_EQ(agent::read_tray_status(dir_ / "tray.json")->at, kNow + 1);
}

// service.json as one pass finds it, and whether the block gets reported.
TEST_F(TrayPass, ServiceHeartbeatAtItsBoundaries) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> at;  // none: no file; see `garbage`
    bool garbage;
    bool installed;
    std::uint64_t silent_ms;  // since the last fresh read (or the first watch)
    bool reported;
  };
  const Case cases[] = {
      {"30 s old: fresh", kNow - 30, false, true, 0, false},
      {"31 s old: stale", kNow - 31, false, true, 0, true},
      {"5 s ahead: fresh", kNow + 5, false, true, 0, false},
      {"6 s ahead: stale", kNow + 6, false, true, 0, true},
      {"stale and the service not installed: still stale", kNow - 31, false, false, 0, true},
      {"no file, no service: never", std::nullopt, false, false, 120'000, false},
      {"no file, service installed, 30 s silent", std::nullopt, false, true, 30'000, false},
      {"no file, service installed, just over 30 s", std::nullopt, false, true, 30'001, true},
      {"garbage, service installed, 31 s silent", std::nullopt, true, true, 31'000, true},
      {"garbage, service installed, 10 s silent", std::nullopt, true, true, 10'000, false},
      {"garbage, no service", std::nullopt, true, false, 120'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent::Agent fresh_agent;
    fresh_agent.data_dir = dir_;
    std::filesystem::remove(dir_ / "service.json");
    FakeParts parts;
    parts.installed = c.installed;
    parts.view = apps_block({"p1"}, {});
    // The first pass sees a fresh heartbeat; then the file turns into what
    // the case says and time goes on.
    write_service_at(kNow);
    tray_pass(parts, &fresh_agent, nullptr);
    ASSERT_TRUE(parts.reported.empty());
    std::filesystem::remove(dir_ / "service.json");
    if (c.at) write_service_at(*c.at + 0);
    if (c.garbage) std::ofstream(dir_ / "service.json") << "{\"pid\":";
    parts.mono += c.silent_ms;
    tray_pass(parts, &fresh_agent, nullptr);
    EXPECT_EQ(!parts.reported.empty(), c.reported);
  }
}

TEST_F(TrayPass, ServiceSilenceCountsFromTheFirstWatch) {
  // The tray app starts during a block while the file is missing.
  parts_.installed = true;
  parts_.view = apps_block({"p1"}, {});
  pass();
  parts_.mono += 30'000;
  pass();
  EXPECT_TRUE(parts_.reported.empty());
  parts_.mono += 1'000;
  pass();
  EXPECT_EQ(parts_.reported, (std::vector<std::string>{"p1"}));
}

TEST_F(TrayPass, BypassReportedOncePerProfileAndBlock) {
  write_service_at(kNow - 31);
  parts_.view = apps_block({"A", "B"}, {});
  pass();
  pass();
  pass();
  EXPECT_EQ(parts_.reported, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(log_messages(dir_, "Dienst").size(), 1u);
  EXPECT_EQ(log_messages(dir_, "Dienst")[0],
            "Dienst l\u00E4uft nicht w\u00E4hrend einer Sperre: als Umgehung gemeldet");
  parts_.view = apps_block({"B"}, {});  // A's block ends
  pass();
  parts_.view = apps_block({"A", "B"}, {});  // and starts again
  pass();
  EXPECT_EQ(parts_.reported, (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_EQ(log_messages(dir_, "Dienst").size(), 2u);
  parts_.view = {};  // no block: a stale heartbeat reports nothing
  pass();
  EXPECT_EQ(parts_.reported.size(), 3u);
}

TEST_F(TrayPass, MissingLockWindowIsCreatedAgain) {
  auto& screen = parts_.fake_screen;
  screen.listed = {{monitor(0, 0, 800, 600), monitor(800, 0, 800, 600)}};
  screen.primary = monitor(800, 0, 800, 600);
  parts_.view = screen_block({"p1"});
  pass();
  ASSERT_EQ(parts_.stored, 2u);
  screen.windows.erase("lock-1");
  screen.windows.at("lock-0").minimized = true;
  screen.windows["main"].visible = true;
  screen.foreign = true;
  screen.actions.clear();
  pass();
  EXPECT_EQ(parts_.stored, 2u);  // still the monitor count
  EXPECT_EQ(screen.lock_labels(), (std::vector<std::string>{"lock-0", "lock-1"}));
  EXPECT_EQ(screen.windows.at("lock-1").position, (shell::PhysicalPosition{0, 0}));
  EXPECT_FALSE(screen.windows.at("lock-0").minimized);
  EXPECT_FALSE(screen.windows.at("main").visible);
  EXPECT_TRUE(screen.windows.at("lock-0").focused);
  // A window of this process in front: no focus change.
  screen.foreign = false;
  screen.actions.clear();
  pass();
  EXPECT_EQ(screen.count("focus "), 0u);
  EXPECT_EQ(screen.count("create "), 0u);
}

// The same number of monitors, but one of them changed: within one pass
// every lock window stands on its monitor's rectangle again, and the lock
// still counts as shown.
TEST_F(TrayPass, ChangedMonitorAtTheSameCountIsCoveredAgain) {
  const auto a = monitor(0, 0, 1920, 1080);
  const auto b = monitor(1920, 0, 1280, 1024);
  struct Case {
    const char* name;
    std::vector<shell::Monitor> now;
    shell::Monitor primary;
    std::vector<shell::Monitor> covered;  // lock-0, lock-1
  };
  const Case cases[] = {
      {"the second monitor turned", {a, monitor(1920, 0, 1024, 1280)}, a, {a, monitor(1920, 0, 1024, 1280)}},
      {"the primary's resolution lowered", {monitor(0, 0, 1280, 720), b}, monitor(0, 0, 1280, 720),
       {monitor(0, 0, 1280, 720), b}},
      {"the second swapped for one elsewhere", {a, monitor(-2560, 0, 2560, 1440)}, a,
       {a, monitor(-2560, 0, 2560, 1440)}},
      {"the primary moved to the other monitor", {a, b}, b, {b, a}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& screen = parts_.fake_screen;
    screen = {};
    parts_.stored.reset();
    os::set_system_keys_blocked(false);
    screen.listed = {{a, b}};
    screen.primary = a;
    parts_.view = screen_block({"p1"});
    pass();
    ASSERT_EQ(parts_.stored, 2u);

    screen.listed = c.now;
    screen.primary = c.primary;
    pass();
    EXPECT_EQ(parts_.stored, 2u);
    ASSERT_EQ(screen.lock_labels(), (std::vector<std::string>{"lock-0", "lock-1"}));
    for (std::size_t i = 0; i < c.covered.size(); ++i) {
      const auto& w = screen.windows.at(lock_label(i));
      EXPECT_EQ(w.position, c.covered[i].position) << i;
      EXPECT_EQ(w.size, c.covered[i].size) << i;
      EXPECT_TRUE(w.visible) << i;
    }
    EXPECT_TRUE(os::system_keys_blocked());
    // Standing where they belong, they are left alone.
    screen.actions.clear();
    pass();
    EXPECT_TRUE(screen.actions.empty()) << screen.actions.front();
  }
}

// A combination another program holds is logged once per lock, by name,
// not once per pass; the next lock logs it again.
TEST_F(TrayPass, RefusedSystemKeysAreLoggedOncePerLock) {
  parts_.fake_screen.listed = {{monitor(0, 0, 800, 600)}};
  parts_.view = screen_block({"p1"});
  pass();  // opens and arms; the grab has not answered yet
  parts_.refused = {"Alt+Tab"};
  pass();
  pass();
  parts_.refused = {"Alt+Tab", "Alt+F4"};  // the grab learned one more
  pass();
  pass();
  auto refused = [&] { return log_messages(dir_, "Tastenkombination"); };
  EXPECT_EQ(refused(), (std::vector<std::string>{
                           "Tastenkombination Alt+Tab nicht gesperrt: ein anderes Programm h\u00E4lt sie",
                           "Tastenkombination Alt+F4 nicht gesperrt: ein anderes Programm h\u00E4lt sie"}));
  parts_.view = {};
  pass();
  parts_.refused.clear();
  parts_.view = screen_block({"p2"});
  pass();
  parts_.refused = {"Alt+Tab"};
  pass();
  pass();
  EXPECT_EQ(refused().size(), 3u);
  EXPECT_EQ(refused().back(), "Tastenkombination Alt+Tab nicht gesperrt: ein anderes Programm h\u00E4lt sie");
}

TEST_F(TrayPass, NoLockWindowMeansNotShownAndIsTriedAgain) {
  auto& screen = parts_.fake_screen;
  screen.listed = {{monitor(0, 0, 800, 600)}};
  screen.refuse = {"lock-0"};
  parts_.view = screen_block({"p1"});
  pass();
  EXPECT_EQ(parts_.stored, std::nullopt);
  pass();
  EXPECT_EQ(screen.count("create lock-0"), 2u);
  // The log says once in the block why no lock is shown.
  const std::vector<std::string> failed{
      "Sperrfenster nicht zu \u00F6ffnen, die Sperre zeigt keinen Sperrbildschirm: no window for "
      "lock-0"};
  EXPECT_EQ(log_messages(dir_, "Sperrfenster"), failed);
  screen.refuse.clear();
  pass();
  EXPECT_EQ(parts_.stored, 1u);
  // Every window gone and none can be made: no longer shown.
  screen.windows.clear();
  screen.refuse = {"lock-0"};
  pass();
  EXPECT_EQ(parts_.stored, std::nullopt);
  EXPECT_EQ(log_messages(dir_, "Sperrfenster"), failed);
  // The block ends while no window stood: the keys are freed all the same.
  EXPECT_TRUE(os::system_keys_blocked());
  parts_.view = {};
  pass();
  EXPECT_FALSE(os::system_keys_blocked());
  // The next whole-screen block that shows no lock says so again; so does
  // one on a screen without monitors.
  parts_.view = screen_block({"p1"});
  pass();
  EXPECT_EQ(log_messages(dir_, "Sperrfenster").size(), 2u);
  parts_.view = {};
  pass();
  screen.listed = std::vector<shell::Monitor>{};
  parts_.view = screen_block({"p1"});
  pass();
  const auto lines = log_messages(dir_, "Sperrfenster");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines.back().ends_with(": kein Bildschirm gemeldet")) << lines.back();
}

TEST_F(TrayPass, FailedMonitorListKeepsTheWindows) {
  auto& screen = parts_.fake_screen;
  screen.listed = {{monitor(0, 0, 800, 600), monitor(800, 0, 800, 600)}};
  parts_.view = screen_block({"p1"});
  pass();
  screen.listed = std::nullopt;
  screen.actions.clear();
  pass();
  EXPECT_EQ(parts_.stored, 2u);
  EXPECT_EQ(screen.count("destroy "), 0u);
  EXPECT_EQ(screen.lock_labels().size(), 2u);
}

TEST_F(TrayPass, UntilTheTrayExistsItIsLeftAlone) {
  parts_.tray = false;
  pass();
  EXPECT_TRUE(parts_.shown.empty());
  parts_.account = false;
  parts_.tray = true;
  pass();
  EXPECT_EQ(parts_.shown.back(), (TrayShow{0, "Noch nicht gekoppelt", false, true}));
}

TEST_F(TrayPass, FailedStartShowsOnlyTheError) {
  const std::string error = "Ablage /x nicht beschreibbar: kaputt";
  parts_.view = screen_block({"p1"});
  parts_.fake_screen.listed = {{monitor(0, 0, 800, 600)}};
  tray_pass(parts_, nullptr, &error);
  ASSERT_EQ(parts_.shown.size(), 1u);
  EXPECT_EQ(parts_.shown[0], (TrayShow{3, "Fehler: " + error, false, true}));
  EXPECT_TRUE(parts_.expire_at_pass.empty());
  EXPECT_TRUE(parts_.fake_screen.windows.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "tray.json"));
}

TEST(TrayLoopText, BlockLineQuotesNames) {
  engine::BlockView v;
  v.apps = {"a\"b.exe", "c\\d.exe"};
  v.hosts = {"x.org"};
  v.active = true;
  EXPECT_EQ(block_log_line(v),
            R"(BLOCK active=true fullScreen=false apps=["a\"b.exe", "c\\d.exe"] hosts=1)");
}

}  // namespace
}  // namespace zelm::app
