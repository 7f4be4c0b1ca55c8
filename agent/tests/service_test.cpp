// The service role: the enforcement pass round by round under a clock the
// test sets, with a temporary hosts file, a fake process table and a fake
// tray launcher; the control handler and the stop record; and the service
// run for real under the system's service manager.
#include "agent/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <thread>

#include "agent/data_dir.h"
#include "agent/status.h"
#include "agent/tests/test_util.h"
#include "agent/texts.h"
#include "core/docs/config_doc.h"
#include "core/docs/events_doc.h"
#include "core/docs/state_doc.h"
#include "core/engine/tests/engine_fixture.h"
#include "platform/process.h"
#include "platform/systool.h"
#include "tests/support/child.h"
#include "tests/support/hostile_files.h"
#include "tests/support/service_host.h"

namespace zelm::agent {
namespace {

using engine::test::FakeClock;
using engine::test::MemorySecretStore;
using test::FakeProcessTable;
using test::ScopedEnv;
using test::slurp;
using test::spit;
using zelm::test::TempDir;

// The service's own time in Unix seconds. The core runs on clock_ instead, which starts at kT0 +
// 3600, so a test that moves now_ alone leaves the core's time where it was.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::string_view kProfile = "p-focus";

// The messages of the log, without their time stamps.
std::vector<std::string> log_messages(const Path& data) {
  std::vector<std::string> out;
  auto text = slurp(data / std::string(kLogFile));
  // A missing log reads as no lines, so a test has to rule out an empty list before it looks at
  // the last entry.
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // The last line may lack its newline. npos + 1 would wrap to 0 and hand back the same rest for
    // ever, so that case ends the loop with an empty view.
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    // The cut at the first space turns "1800000000 [dienst] Dienst gestoppt" into "[dienst] Dienst
    // gestoppt". A line without a space is left out.
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) out.emplace_back(line.substr(sp + 1));
  }
  return out;
}

std::size_t count_of(const std::vector<std::string>& lines, std::string_view wanted) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), wanted));
}

// For messages that end in an error text of the system, which differs from one machine to another.
std::size_t count_starting(const std::vector<std::string>& lines, std::string_view prefix) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

std::string dienst(std::string_view message) { return "[dienst] " + std::string(message); }

// Drives service_tick directly, without a thread or a wait. The context works on members of the
// fixture: the test sets the time, the process table and the launcher's answer, and reads back
// what a round did. Core documents, status files and the log are real files under data_.
class ServiceTickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_ / "data";
    hosts_ = dir_ / "hosts";
    // The pid that stands for the service's own process. A blocked program listed under it must be
    // spared.
    table_.self = 4120;
  }

  // Each call opens the folder anew with an empty secret store. A test and the service therefore
  // share the files under core_dir(data) and clock_, and nothing else of the core.
  Result<std::shared_ptr<engine::Core>, engine::CoreError> open(const Path& data) {
    return engine::open_core_with(os::path_text(core_dir(data)), "Büro-PC", docs::Platform::windows,
                                  std::make_unique<MemorySecretStore>(),
                                  engine::CoreParts{clock_, nullptr});
  }

  ServiceContext context() {
    // data_ and hosts_ are taken over here, so a test that points them at another folder has to do
    // so before it asks for a context.
    ServiceContext ctx = new_service_context(data_);
    ctx.hosts_path = hosts_;
    // The lambdas hold the fixture and read its members when called, so a change of now_ or
    // launch_error_ counts from the next round on. The fixture has to outlive the context.
    ctx.deps.now = [this] { return now_; };
    ctx.deps.open_core = [this](const Path& d) { return open(d); };
    ctx.deps.processes = &table_;
    ctx.deps.flush_dns = [this] { ++flushes_; };
    ctx.launch_tray = [this]() -> Result<void, std::string> {
      // Noted before the error is returned: launches_ holds the times of attempts, failed ones
      // included.
      launches_.push_back(now_);
      if (launch_error_) return Err(*launch_error_);
      return {};
    };
    return ctx;
  }

  // A block of one profile on this device, running since kT0.
  void start_block(std::vector<std::string> apps, std::vector<std::string> domains) {
    // Opening the core first creates the configuration document and settles the device id that the
    // profile has to name.
    auto core = open(data_);
    ASSERT_TRUE(core.ok()) << core.error().text();
    const auto store = (*core)->storage_dir();
    auto config = docs::load_config_doc(store);
    ASSERT_TRUE(config.ok() && config->has_value());
    // The profile is added to a copy of the stored document, so the rest of the configuration is
    // kept. A second call for the same folder would add the same id again; call it once per
    // folder.
    docs::ConfigDoc c = **config;
    auto p = engine::test::profile(std::string(kProfile), {(*core)->device_id()});
    p.per_device[(*core)->device_id()] = engine::test::per_device(std::move(apps), std::move(domains));
    c.profiles.push_back(p);
    ASSERT_TRUE(docs::save_config_doc(store, c).ok());
    docs::StateDoc s;
    s.profiles[std::string(kProfile)] = docs::ProfileState{true, engine::test::kT0, "phone", std::nullopt};
    ASSERT_TRUE(docs::save_state_doc(store, s).ok());
  }

  void end_block() {
    auto core = open(data_);
    ASSERT_TRUE(core.ok());
    docs::StateDoc s;
    // One second after the start at kT0, so this state is the later of the two. It replaces the
    // whole state document, as start_block does.
    s.profiles[std::string(kProfile)] = docs::ProfileState{false, engine::test::kT0 + 1, "phone", std::nullopt};
    ASSERT_TRUE(docs::save_state_doc((*core)->storage_dir(), s).ok());
  }

  std::vector<docs::Event> events() {
    auto core = open(data_);
    // Only an EXPECT: the ASSERT macros return without a value and do not compile in a function
    // that returns one.
    EXPECT_TRUE(core.ok());
    auto d = docs::load_events_doc((*core)->storage_dir());
    return d.ok() && d->has_value() ? (*d)->events : std::vector<docs::Event>{};
  }

  // Leaves the record that an earlier run of the service, with pid 77, would have left. Call it
  // before the first round, which is the one that looks at the last record.
  void write_last_status(std::int64_t at, bool active, bool shutdown) {
    ServiceStatus s;
    s.pid = 77;
    s.at = at;
    s.version = "0.1.0";
    s.active = active;
    s.shutdown = shutdown;
    ASSERT_TRUE(write_service_status(service_status_path(data_), s));
  }

  void write_tray(std::int64_t at) {
    ASSERT_TRUE(create_dirs_ok());
    TrayStatus t;
    t.pid = 9;
    t.at = at;
    t.session = 1;
    ASSERT_TRUE(write_tray_status(tray_status_path(data_), t));
  }
  bool create_dirs_ok() { return os::create_dirs(data_).ok(); }

  // Runs rounds until tick_count reaches `round`.
  void run_until(ServiceContext& ctx, std::uint64_t round) {
    // service_tick itself counts the rounds, so the loop ends only because each round raises
    // tick_count. From count 1, run_until(ctx, 14) runs 13 rounds, 2 to 14; a context already at
    // `round` runs none.
    while (ctx.tick_count < round) {
      (void)service_tick(ctx);
      // Both clocks move on after the round, one second each, so the next call finds them one
      // second past the last round.
      ++now_;
      clock_->advance(1);
    }
  }

  TempDir dir_;
  Path data_;
  Path hosts_;
  std::int64_t now_ = kNow;
  std::shared_ptr<FakeClock> clock_ =
      std::make_shared<FakeClock>(engine::test::kT0 + 3600, engine::test::kMono0);
  FakeProcessTable table_;
  int flushes_ = 0;
  std::vector<std::int64_t> launches_;
  std::optional<std::string> launch_error_;
};

// One blocked domain gives two names, itself and the www form, and each name gets an IPv4 and an
// IPv6 line. The log counts names, so these four lines are "2 Einträge".
const std::string kBlockText =
    "127.0.0.1 localhost\n"
    "# >>> zelm \u2013 automatisch von zelm verwaltet, nicht bearbeiten\n"
    "0.0.0.0 example.com\n:: example.com\n0.0.0.0 www.example.com\n:: www.example.com\n"
    "# <<< zelm\n";

TEST_F(ServiceTickTest, HostsWrittenAtOnceAndRestoredAtRoundFifteenNotBefore) {
  spit(hosts_, "127.0.0.1 localhost\n");
  start_block({}, {"example.com"});
  ServiceContext ctx = context();

  auto view = service_tick(ctx);
  EXPECT_TRUE(view.active);
  EXPECT_EQ(slurp(hosts_), kBlockText);
  EXPECT_EQ(flushes_, 1);
  EXPECT_EQ(ctx.last_hosts, (std::vector<std::string>{"example.com", "www.example.com"}));

  // The user removes the block by hand after round 1.
  spit(hosts_, "127.0.0.1 localhost\n");
  // Rounds 2 to 14. The list of names has not changed, so the missing block goes unnoticed until
  // the regular look at the file in round 15.
  run_until(ctx, 14);
  EXPECT_EQ(slurp(hosts_), "127.0.0.1 localhost\n") << "not before round 15";
  EXPECT_EQ(flushes_, 1);
  run_until(ctx, 15);
  EXPECT_EQ(slurp(hosts_), kBlockText);
  EXPECT_EQ(flushes_, 2);
  // Round 30 finds the file as it should be: nothing written, no flush.
  run_until(ctx, 30);
  EXPECT_EQ(flushes_, 2);

  const auto lines = log_messages(data_);
  // One entry for round 1 and one for round 15. Round 30 found nothing to write and logged
  // nothing.
  EXPECT_EQ(count_of(lines, dienst("hosts: 2 Eintr\u00e4ge")), 2u);
  EXPECT_EQ(count_of(lines, dienst("Dienst gestartet (zelm 0.1.0)")), 1u);

  // The block ends: the list changes, the block goes at the next round.
  end_block();
  (void)service_tick(ctx);
  // This was round 31, no multiple of 15: the change from two names to none is what brought the
  // write.
  EXPECT_EQ(slurp(hosts_), "127.0.0.1 localhost\n");
  EXPECT_EQ(flushes_, 3);
  EXPECT_EQ(count_of(log_messages(data_), dienst("hosts: 0 Eintr\u00e4ge")), 1u);
}

TEST_F(ServiceTickTest, HostsErrorIsLoggedOnceRetriedEveryRoundAndReported) {
  ASSERT_TRUE(os::create_dirs(hosts_).ok());  // a folder: unreadable as a file
  start_block({}, {"example.com"});
  ServiceContext ctx = context();
  run_until(ctx, 5);
  const auto lines = log_messages(data_);
  // Five rounds failed in the same way and left one line: a repeated error is not logged again.
  EXPECT_EQ(count_starting(lines, "[dienst] hosts nicht lesbar: "), 1u);
  EXPECT_FALSE(ctx.last_hosts.has_value());
  ASSERT_TRUE(ctx.last_hosts_error.has_value());
  // Round 5 is odd and so wrote the status; the file shows the state after the last failure.
  auto status = read_service_status(service_status_path(data_));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->hosts, 0u);
  EXPECT_EQ(status->hosts_error, ctx.last_hosts_error);

  // Once the file can be written the error clears.
  ASSERT_TRUE(std::filesystem::remove(hosts_));
  // Round 6 can write the hosts file again, long before the regular look in round 15. Round 7 is
  // odd, so the cleared error is sure to have reached the status file.
  run_until(ctx, 7);
  status = read_service_status(service_status_path(data_));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->hosts, 2u);
  EXPECT_FALSE(status->hosts_error.has_value());
}

TEST_F(ServiceTickTest, BypassCheckAtStart) {
  struct Case {
    const char* what;
    std::int64_t age;
    bool last_active;
    bool last_shutdown;
    bool block_now;
    bool reported;
    std::optional<std::int64_t> at = std::nullopt;  // instead of now - age
  };
  // The two ends of the range test the age calculation. now minus the earliest time is 2^63 +
  // 1,800,000,000, more than an int64 can hold, yet the record has to count as old. The latest
  // time lies ahead of now and must not count as a long absence.
  constexpr auto kEarliest = std::numeric_limits<std::int64_t>::min();
  constexpr auto kLatest = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {"off for 61 s during a block", 61, true, false, true, true},
      {"off for exactly 60 s", 60, true, false, true, false},
      {"stopped by a system shutdown", 3600, true, true, true, false},
      {"no block before the stop", 3600, false, false, true, false},
      {"no block now", 3600, true, false, false, false},
      {"a record from the earliest time", 0, true, false, true, true, kEarliest},
      {"a record from the latest time", 0, true, false, true, false, kLatest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder of its own for each case: log and events pile up in the files, and a report from
    // one case would be counted again in the next.
    TempDir dir;
    data_ = dir / "data";
    hosts_ = dir / "hosts";
    // The block names no programs and no domains. That a block is running is enough for the check.
    if (c.block_now) start_block({}, {});
    ASSERT_TRUE(os::create_dirs(data_).ok());
    // The age is taken from the current now_, which run_until moves on by 40 seconds in each case.
    // An age of 61 is thus one second over the limit in whichever case it stands.
    write_last_status(c.at.value_or(now_ - c.age), c.last_active, c.last_shutdown);
    ServiceContext ctx = context();
    run_until(ctx, 40);  // the check runs once, at the first round
    const auto lines = log_messages(data_);
    const auto bypass_line = dienst("Dienst war w\u00e4hrend einer Sperre aus: als Umgehung gemeldet");
    EXPECT_EQ(count_of(lines, bypass_line), c.reported ? 1u : 0u);
    std::size_t bypass_events = 0;
    for (const auto& e : events()) {
      if (e.type == docs::EventType::bypass_detected) {
        ++bypass_events;
        // The report concerns the service as a whole, so the event names no profile.
        EXPECT_FALSE(e.profile_id.has_value());
      }
    }
    EXPECT_EQ(bypass_events, c.reported ? 1u : 0u);
  }
}

TEST_F(ServiceTickTest, UnopenableCoreLogsOnceInFortyFiveRoundsAndDoesNothingElse) {
  ASSERT_TRUE(os::create_dirs(data_).ok());
  // A file where the core's folder belongs makes each attempt to open it fail.
  spit(data_ / "core", "not a folder");
  spit(hosts_, "127.0.0.1 localhost\n\n\n");  // would be rewritten by any apply
  ServiceContext ctx = context();
  // Forty-five rounds take in 15, 30 and 45, the rounds of the regular look at the hosts file, so
  // a write that went ahead without a core would show.
  for (int i = 0; i < 45; ++i) {
    auto view = service_tick(ctx);
    EXPECT_FALSE(view.active);
  }
  const auto lines = log_messages(data_);
  // The whole log is this one line: neither the start message nor a second error is there.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[dienst] Kern nicht lesbar: storage error: ")) << lines[0];
  EXPECT_FALSE(std::filesystem::exists(service_status_path(data_)));
  EXPECT_EQ(slurp(hosts_), "127.0.0.1 localhost\n\n\n");
  EXPECT_FALSE(ctx.started);
  // Rounds that fail are counted too, although the service has not got as far as its start.
  EXPECT_EQ(ctx.tick_count, 45u);
}

TEST_F(ServiceTickTest, TrayRelaunchAtTheHeartbeatBoundaries) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> tray_offset;  // none: no tray.json
    bool relaunch;
  };
  // A heartbeat is current from 15 s behind to 5 s ahead, both ends included. The small allowance
  // ahead covers clocks read at slightly different moments; 6 s ahead counts as stale like 16 s
  // behind.
  const Case cases[] = {
      {"16 s old", -16, true}, {"15 s old", -15, false}, {"6 s ahead", 6, true},
      {"5 s ahead", 5, false}, {"current", 0, false},    {"missing", std::nullopt, true},
  };
  start_block({}, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    launches_.clear();
    std::filesystem::remove(tray_status_path(data_));
    if (c.tray_offset) write_tray(now_ + *c.tray_offset);
    // now_ stands still in this test, so a context kept from the case before would hold back the
    // next start by the gap of 30 seconds.
    ServiceContext ctx = context();
    (void)service_tick(ctx);
    EXPECT_EQ(launches_.size(), c.relaunch ? 1u : 0u);
  }
}

TEST_F(ServiceTickTest, TrayRelaunchAtMostOnceInThirtySecondsAndLogged) {
  start_block({}, {});
  launch_error_ = "niemand angemeldet";
  ServiceContext ctx = context();
  const std::int64_t first = now_;
  // The heartbeat stays stale the whole time.
  for (int i = 0; i <= 31; ++i) {
    (void)service_tick(ctx);
    ++now_;
  }
  // The gap has to be more than 30 seconds: the round at first + 30 still waits and the one at
  // first + 31 starts. A failed attempt opens the gap just as a successful one does.
  EXPECT_EQ(launches_, (std::vector<std::int64_t>{first, first + 31}));
  EXPECT_EQ(count_of(log_messages(data_), dienst("Tray-App nicht startbar: niemand angemeldet")), 2u);

  launch_error_.reset();
  // now_ was first + 32 after the loop and is first + 63 here, 32 seconds after the last attempt,
  // so a start is due again.
  now_ += 31;
  (void)service_tick(ctx);
  EXPECT_EQ(count_of(log_messages(data_), dienst("Tray-App neu gestartet")), 1u);

  // The clock is turned back an hour right after a start: the gap does not
  // stretch to an hour and a half; the next round starts the tray app.
  const std::int64_t last = now_;
  now_ -= 3600;
  (void)service_tick(ctx);
  // The last attempt now lies an hour in the future. That counts as a gap that is over, and the
  // start happens in this very round.
  EXPECT_EQ(launches_.back(), last - 3600);
  now_ += 1;
  (void)service_tick(ctx);
  // The four are first, first + 31, first + 63 and first + 63 - 3600. The round one second later
  // added none, because the gap runs from the turned-back time.
  EXPECT_EQ(launches_.size(), 4u) << "then once in 30 s again";
}

// What a user who can write the data folder may leave where a status file
// belongs. A maker gives an empty text, or why this system cannot make
// that kind (the test then says so with a skip).
struct HostileFile {
  const char* what;
  std::function<std::string(const Path&)> make;
};

std::vector<HostileFile> hostile_files() {
  return {
      {"corrupt",
       [](const Path& p) {
         // Valid JSON up to the point where it breaks off inside nested arrays, so the parser
         // meets the end of the text with brackets still open.
         return os::write_file(p, "{\"pid\":1,\"at\":[[[[", false).ok() ? "" : "cannot write";
       }},
      {"a terabyte (sparse)",
       [](const Path& p) { return zelm::test::make_sparse(p, std::uintmax_t{1} << 40, 1u << 20); }},
      {"a folder", [](const Path& p) { return os::create_dirs(p).ok() ? "" : "cannot make a folder"; }},
      {"a link to an endless device",
       [](const Path& p) -> std::string {
         // With an error code, exists reports a failure by returning false instead of throwing.
         std::error_code ec;
         if (!std::filesystem::exists("/dev/zero", ec)) return "this system has no /dev/zero";
         return zelm::test::make_link("/dev/zero", p);
       }},
      {"a FIFO nobody writes", [](const Path& p) { return zelm::test::make_fifo(p); }},
  };
}

TEST_F(ServiceTickTest, HostileTrayHeartbeatCountsAsStaleAndNeverHoldsTheRound) {
  start_block({}, {});
  auto cases = hostile_files();
  // Makes a maker that ignores its path argument: write_tray puts a well-formed record where the
  // heartbeat belongs, and only the time in it is extreme. `at` is captured by value because the
  // maker is called after this lambda has returned.
  const auto record_at = [this](std::int64_t at) {
    return [this, at](const Path&) {
      write_tray(at);
      return std::string();
    };
  };
  cases.push_back({"at the end of time", record_at(std::numeric_limits<std::int64_t>::max())});
  cases.push_back({"at the start of time", record_at(std::numeric_limits<std::int64_t>::min())});
  // Kinds this system cannot make are collected, and the skip comes after the loop. Skipping
  // inside it would end the test and leave the remaining kinds untried.
  std::string not_made;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before may have left a folder, which a plain remove refuses when it is not empty.
    // For a link this removes the link and not what it points to.
    std::filesystem::remove_all(tray_status_path(data_));
    if (auto why = c.make(tray_status_path(data_)); !why.empty()) {
      not_made += std::string(c.what) + ": " + why + "; ";
      continue;
    }
    launches_.clear();
    ServiceContext ctx = context();
    EXPECT_TRUE(service_tick(ctx).active);
    // One start per kind: the heartbeat counted as stale. The new context matters here too, since
    // the gap between starts would otherwise suppress the second kind.
    EXPECT_EQ(launches_.size(), 1u);
  }
  if (!not_made.empty()) GTEST_SKIP() << "the other kinds passed; not made here: " << not_made;
}

TEST_F(ServiceTickTest, HostileLastRecordReportsNothingAndNeverHoldsStartOrStop) {
  start_block({}, {});
  std::string not_made;
  for (const auto& c : hostile_files()) {
    SCOPED_TRACE(c.what);
    const Path status = service_status_path(data_);
    std::filesystem::remove_all(status);
    if (auto why = c.make(status); !why.empty()) {
      not_made += std::string(c.what) + ": " + why + "; ";
      continue;
    }
    ServiceContext ctx = context();
    EXPECT_TRUE(service_tick(ctx).active);
    // The round may have put a regular status in this place, so the same kind is made again for
    // the stop to meet.
    std::filesystem::remove_all(status);
    ASSERT_EQ(c.make(status), "");
    record_service_stop(data_, false);
    const auto lines = log_messages(data_);
    // All kinds share one data folder and one log, so this count covers the earlier kinds as well.
    EXPECT_EQ(count_of(lines, dienst(kLogBypassWhileOff)), 0u);
    // The stop is logged even though the record it should have carried on could not be read.
    EXPECT_EQ(lines.back(), dienst(kLogServiceStopped));
  }
  std::size_t bypass_events = 0;
  // The comparison adds 1 for a match and 0 otherwise. One look after the loop is enough, because
  // events of all rounds gather in the same document.
  for (const auto& e : events()) bypass_events += e.type == docs::EventType::bypass_detected;
  EXPECT_EQ(bypass_events, 0u);
  if (!not_made.empty()) GTEST_SKIP() << "the other kinds passed; not made here: " << not_made;
}

TEST_F(ServiceTickTest, BlockedProgramsEndedOnlyDuringABlock) {
  // With notepad.exe and zelm.exe blocked, 11, 12 and 15 are ended. 13 is zelm's own program,
  // spared although the block lists it; 4120 is the service itself; pid 0 is passed over; and
  // calc.exe is not on the list.
  table_.entries = {{"notepad.exe", 11}, {"notepad.exe", 12}, {"zelm.exe", 13},
                      {"notepad.exe", 4120}, {"notepad.exe", 0},  {"calc.exe", 14},
                      {"notepad.exe", 15}};

  // No block: nothing looked at, nothing ended, the tray app is not started
  // although it has no heartbeat at all.
  {
    ServiceContext ctx = context();
    run_until(ctx, 40);
    // Not even the process list is fetched while no block runs, in 40 rounds.
    EXPECT_EQ(table_.lists, 0);
    EXPECT_TRUE(table_.ended.empty());
    EXPECT_TRUE(launches_.empty());
  }

  // The name is written with a capital here and without one in the table: programs are matched
  // without regard to case.
  start_block({"Notepad.exe", "zelm.exe", "no-exe-suffix"}, {});
  ServiceContext ctx = context();
  (void)service_tick(ctx);
  EXPECT_EQ(table_.ended, (std::vector<std::uint32_t>{11, 12, 15}));
  // Three processes of one name ended in one round count once, and the log likewise has one line
  // for them.
  EXPECT_EQ(ctx.killed_total, 1u);
  EXPECT_EQ(count_of(log_messages(data_), dienst("beendet: notepad.exe")), 1u);
  auto status = read_service_status(service_status_path(data_));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->killed_total, 1u);
  EXPECT_TRUE(status->active);

  // The desktop app's removal check: the same round with ending switched off.
  table_.ended.clear();
  ServiceContext probe = context();
  probe.kill_enabled = false;
  // No launcher, although a block runs and there is no heartbeat, so a start would be due. The
  // round has to check for one before it calls it.
  probe.launch_tray = nullptr;
  EXPECT_TRUE(service_tick(probe).active);
  EXPECT_TRUE(table_.ended.empty());
}

TEST_F(ServiceTickTest, TheBlockedNamesFollowAChangeOfTheBlocksPrograms) {
  // The same context is used before and after the change. Names it remembers from the first round
  // must not outlive the program list they came from.
  ServiceContext ctx = context();
  start_block({"notepad.exe"}, {});
  table_.entries = {{"notepad.exe", 21}, {"calc.exe", 22}};
  (void)service_tick(ctx);
  EXPECT_EQ(table_.ended, (std::vector<std::uint32_t>{21}));

  // Another program list for the same block: the next round ends by it.
  table_.ended.clear();
  {
    auto core = open(data_);
    ASSERT_TRUE(core.ok());
    auto config = docs::load_config_doc((*core)->storage_dir());
    ASSERT_TRUE(config.ok() && config->has_value());
    docs::ConfigDoc c = **config;
    // Profile id and state stay the same; only the list of programs differs. Watching which blocks
    // are running would not notice this change.
    c.profiles.at(0).per_device.at((*core)->device_id()).apps = {"Calc.exe"};
    ASSERT_TRUE(docs::save_config_doc((*core)->storage_dir(), c).ok());
  }
  (void)service_tick(ctx);
  EXPECT_EQ(table_.ended, (std::vector<std::uint32_t>{22}));
}

TEST_F(ServiceTickTest, StatusWrittenInOddRounds) {
  ServiceContext ctx = context();
  (void)service_tick(ctx);
  auto first = read_service_status(service_status_path(data_));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->at, kNow);
  EXPECT_EQ(first->pid, os::current_pid());
  EXPECT_EQ(first->version, "0.1.0");
  EXPECT_FALSE(first->active);
  EXPECT_FALSE(first->shutdown);
  now_ += 1;
  (void)service_tick(ctx);  // round 2: not written
  // The time in the file is still that of round 1, one second behind now_.
  EXPECT_EQ(read_service_status(service_status_path(data_))->at, kNow);
  now_ += 1;
  (void)service_tick(ctx);  // round 3
  EXPECT_EQ(read_service_status(service_status_path(data_))->at, kNow + 2);
}

TEST_F(ServiceTickTest, AStatusFileHeldByAnotherProgramNeverSlowsTheRoundAndIsLoggedOnce) {
  ServiceContext ctx = context();
  (void)service_tick(ctx);  // round 1 writes service.json
  {
    // Holds the file open without sharing it until the end of this block. why() tells when this
    // system has no such hold, and the test is skipped.
    zelm::test::UnsharedHold hold(service_status_path(data_));
    if (!hold.why().empty()) GTEST_SKIP() << hold.why();
    for (int round = 2; round <= 5; ++round) {
      now_ += 1;
      const auto start = std::chrono::steady_clock::now();
      (void)service_tick(ctx);
      // A replacement that waited for the holder would take five seconds.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << round;
    }
    EXPECT_TRUE(ctx.last_status_error.has_value());
    // Several writes failed while the file was held, with one line between them.
    EXPECT_EQ(count_starting(log_messages(data_), dienst("Status nicht schreibbar: ")), 1u);
  }
  // Held no more: the very next round writes, although it is an even one.
  now_ += 1;
  (void)service_tick(ctx);
  // Confirms that this is round 6. Only then does the next check prove that a failed write is made
  // up for at once, without waiting for an odd round.
  ASSERT_EQ(ctx.tick_count % 2, 0u);
  EXPECT_EQ(read_service_status(service_status_path(data_))->at, now_);
  EXPECT_FALSE(ctx.last_status_error.has_value());
}

// ---- Control handler, loop and stop record ---------------------------------

TEST(ServiceControl, HandlerTable) {
  struct Case {
    std::uint32_t control;
    std::uint32_t result;
    std::optional<ControlMsg> sent;
  };
  // A plain and an early shutdown send the same message. Interrogate is answered with 0 but sends
  // nothing, and the controls the service does not take get 120 without a message.
  const Case cases[] = {
      {os::kServiceControlStop, 0, ControlMsg::Stop},
      {os::kServiceControlShutdown, 0, ControlMsg::Shutdown},
      {os::kServiceControlPreshutdown, 0, ControlMsg::Shutdown},
      {os::kServiceControlInterrogate, 0, std::nullopt},
      {os::kServiceControlPause, 120, std::nullopt},
      {os::kServiceControlContinue, 120, std::nullopt},
      {os::kServiceControlParamChange, 120, std::nullopt},
      {os::kServiceControlSessionChange, 120, std::nullopt},
      {128, 120, std::nullopt},
      {255, 120, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    ControlChannel channel;
    EXPECT_EQ(service_control_handler(c.control, 0, nullptr, channel), c.result);
    // A deadline of now returns at once, with a message already sent or with TimedOut. The handler
    // must therefore have sent its message before it returned.
    auto got = channel.wait_until(std::chrono::steady_clock::now());
    if (c.sent) {
      ASSERT_EQ(got.kind, ControlChannel::Received::Kind::Message);
      EXPECT_EQ(got.msg, *c.sent);
    } else {
      EXPECT_EQ(got.kind, ControlChannel::Received::Kind::TimedOut);
    }
  }
  // The service thread is gone: the send fails, the handler still answers.
  ControlChannel closed;
  closed.close();
  EXPECT_EQ(service_control_handler(os::kServiceControlStop, 0, nullptr, closed), 0u);
}

class ServiceLoopTest : public ServiceTickTest {};

TEST_F(ServiceLoopTest, StopDuringTheWaitEndsTheLoopAtOnceAndKeepsTheLastRecord) {
  for (const bool shutdown : {false, true}) {
    SCOPED_TRACE(shutdown ? "shutdown" : "stop");
    TempDir dir;
    data_ = dir / "data";
    hosts_ = dir / "hosts";
    ServiceContext ctx = context();
    ControlChannel channel;
    // A wait of an hour: only the message can end it.
    auto loop = std::async(std::launch::async, [&] {
      return run_service_loop(ctx, channel, std::chrono::hours(1));
    });
    // Waits up to 5 seconds, 500 times 10 ms, for the status of round 1. Once it is there the
    // message can be sent, and the loop has just the hour's wait left.
    for (int i = 0; i < 500 && !std::filesystem::exists(service_status_path(data_)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(service_status_path(data_)));
    ASSERT_TRUE(channel.send(shutdown ? ControlMsg::Shutdown : ControlMsg::Stop));
    ASSERT_EQ(loop.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // get() also makes the loop thread's writes to ctx visible here, so tick_count may be read
    // after it and not before.
    EXPECT_EQ(loop.get(), shutdown);
    EXPECT_EQ(ctx.tick_count, 1u);

    // The loop writes no stop record itself. This call adds the shutdown flag to the last round's
    // record and leaves its time alone, because the check at the next start measures the absence
    // from that time.
    record_service_stop(data_, shutdown);
    auto status = read_service_status(service_status_path(data_));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->at, kNow) << "the time of the last round's record, not renewed";
    EXPECT_EQ(status->pid, os::current_pid());
    EXPECT_EQ(status->version, "0.1.0");
    EXPECT_EQ(status->shutdown, shutdown);
    const auto lines = log_messages(data_);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), dienst(shutdown ? "Dienst beendet (Herunterfahren)" : "Dienst gestoppt"));
  }
}

TEST_F(ServiceLoopTest, AClosedChannelEndsTheLoopAsAStop) {
  ServiceContext ctx = context();
  ControlChannel channel;
  channel.close();
  // The first round runs before the loop looks at the channel. A closed channel then ends the loop
  // without waiting out the hour, and false means a stop and not a shutdown.
  EXPECT_FALSE(run_service_loop(ctx, channel, std::chrono::hours(1)));
  EXPECT_EQ(ctx.tick_count, 1u);
}

TEST_F(ServiceLoopTest, AHeldStoreLockKeepsTheRoundsGoingAndTheStopPrompt) {
  // Another handle holds the store's lock before the service starts (flock
  // and LockFileEx handles exclude each other in one process too).
  const Path store = core_dir(data_) / std::string(store::kStoreFolderName);
  ASSERT_TRUE(store::create_store_dir(store));
  auto held = os::FileLock::acquire(store / std::string(store::kLockFileName), os::LockWait{});
  ASSERT_TRUE(held) << held.error().text();

  ServiceContext ctx = context();
  std::atomic<int> rounds{0};
  ctx.deps.now = [this, &rounds] {
    ++rounds;
    return now_;
  };
  ControlChannel channel;
  auto loop = std::async(std::launch::async, [&] {
    return run_service_loop(ctx, channel, std::chrono::milliseconds(100));
  });
  // Whatever happens below, the lock is given back before `loop` waits for
  // its thread.
  struct Release {
    os::FileLock& lock;
    ~Release() { lock.release(); }
  } release{*held};

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rounds < 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(rounds, 3) << "a round waits for the held lock without end";
  ASSERT_TRUE(channel.send(ControlMsg::Stop));
  const bool stopped = loop.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  EXPECT_TRUE(stopped) << "the stop was not answered within 2 s";
  held->release();
  ASSERT_EQ(loop.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(loop.get());
  EXPECT_FALSE(ctx.core) << "the engine was opened while the lock was held";

  // Once the lock is free, the next round opens the engine.
  (void)service_tick(ctx);
  EXPECT_TRUE(ctx.core);
}

TEST_F(ServiceLoopTest, StopRecordWithoutALastRecord) {
  ASSERT_TRUE(os::create_dirs(data_).ok());
  spit(service_status_path(data_), "{\"pid\":1}");  // not a valid record
  record_service_stop(data_, false);
  auto status = read_service_status(service_status_path(data_));
  ASSERT_TRUE(status.has_value());
  // The pid of 1 in the broken file is not taken over: a record that does not read as a whole is
  // replaced by an empty one.
  EXPECT_EQ(status->pid, 0u);
  EXPECT_EQ(status->at, 0);
  EXPECT_EQ(status->version, "");
  EXPECT_FALSE(status->active);
  EXPECT_EQ(status->hosts, 0u);
  EXPECT_FALSE(status->hosts_error.has_value());
  EXPECT_EQ(status->killed_total, 0u);
  EXPECT_FALSE(status->shutdown);
}

// ---- service_main with a host the test plays ------------------------------

class FakeHost final : public os::ServiceHost {
 public:
  bool fail_register = false;
  int fail_report_number = 0;  // 1: the running report fails, 2: the stopped one
  std::vector<os::ServiceStatusReport> reports;
  os::ServiceControlHandler handler;
  // Fulfilled by the first report if that succeeds. By then the handler has been stored, so a test
  // that has waited for this may call it.
  std::promise<void> running;

  Result<void, os::OsError> register_control_handler(os::ServiceControlHandler h) override {
    if (fail_register) return Err(os::os_error_from_code(5));
    handler = std::move(h);
    return {};
  }
  Result<void, os::OsError> report_status(const os::ServiceStatusReport& r) override {
    // Noted before the failure is decided, so a failed report counts as well: with
    // fail_report_number 1 the list ends up with one entry.
    reports.push_back(r);
    if (static_cast<int>(reports.size()) == fail_report_number) return Err(os::os_error_from_code(6));
    if (reports.size() == 1) running.set_value();
    return {};
  }
};

// service_main takes no context from the test, so the folder and the hosts file reach it through
// the environment. dir_ and data_ have to stay ahead of the two ScopedEnv members, whose
// initialisers read them.
class ServiceMainTest : public ::testing::Test {
 protected:
  TempDir dir_;
  Path data_ = dir_ / "data";
  ScopedEnv data_env_{std::string(kDataDirEnv), os::path_text(data_)};
  ScopedEnv hosts_env_{std::string(kHostsFileEnv), os::path_text(dir_ / "hosts")};
};

TEST_F(ServiceMainTest, RunsUntilTheStopControlAndReportsRunningThenStopped) {
  FakeHost host;
  auto ran = host.running.get_future();
  std::thread service([&] { service_main(host, {}); });
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The first round must be through before the stop is sent; its status is the record that the
  // stop carries on.
  for (int i = 0; i < 500 && !std::filesystem::exists(service_status_path(data_)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The test thread plays the dispatcher here. Neither of the first two controls ends the service;
  // the third does, and join returns only after that.
  EXPECT_EQ(host.handler(os::kServiceControlInterrogate, 0, nullptr), 0u);
  EXPECT_EQ(host.handler(os::kServiceControlPause, 0, nullptr), 120u);
  EXPECT_EQ(host.handler(os::kServiceControlStop, 0, nullptr), 0u);
  service.join();

  ASSERT_EQ(host.reports.size(), 2u);
  EXPECT_EQ(host.reports[0].state, os::ServiceState::Running);
  EXPECT_EQ(host.reports[0].accepted_controls, os::kAcceptStop | os::kAcceptShutdown);
  EXPECT_EQ(host.reports[0].wait_hint_ms, 3000u);
  EXPECT_EQ(host.reports[0].exit_code, 0u);
  EXPECT_EQ(host.reports[1].state, os::ServiceState::Stopped);
  EXPECT_EQ(host.reports[1].accepted_controls, 0u);
  EXPECT_EQ(host.reports[1].wait_hint_ms, 3000u);
  // The dispatcher may still call the handler after the stop: no harm.
  EXPECT_EQ(host.handler(os::kServiceControlStop, 0, nullptr), 0u);

  auto status = read_service_status(service_status_path(data_));
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->shutdown);
  const auto lines = log_messages(data_);
  EXPECT_EQ(count_of(lines, dienst("Dienst gestartet (zelm 0.1.0)")), 1u);
  EXPECT_EQ(lines.back(), dienst("Dienst gestoppt"));
  // The hosts file of this run is the one ZELM_HOSTS_FILE names.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "hosts")) << "an empty list writes nothing";
}

TEST_F(ServiceMainTest, ControlLayerFailures) {
  struct Case {
    const char* what;
    bool fail_register;
    int fail_report;
    std::size_t reports;
    bool ran;
  };
  const Case cases[] = {
      {"registration fails", true, 0, 0, false},
      {"the running report fails", false, 1, 1, false},
      {"the stopped report fails", false, 2, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The three cases share data_, and each one looks at the last line of the log, so the folder
    // starts out empty for each.
    std::filesystem::remove_all(data_);
    ASSERT_TRUE(os::create_dirs(data_).ok());  // the log needs its folder
    FakeHost host;
    host.fail_register = c.fail_register;
    host.fail_report_number = c.fail_report;
    std::thread service([&] { service_main(host, {}); });
    // Only the case that gets into its loop needs a control to end it. In the other two
    // service_main gives up by itself, and no handler may have been registered.
    if (c.ran) {
      for (int i = 0; i < 500 && !std::filesystem::exists(service_status_path(data_)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      host.handler(os::kServiceControlShutdown, 0, nullptr);
    }
    service.join();
    EXPECT_EQ(host.reports.size(), c.reports);
    const auto lines = log_messages(data_);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), dienst("Fehler: IO error in winapi call"));
    // The status file is written by a round, so it shows whether the loop was reached: not after a
    // failed registration or a failed running report.
    EXPECT_EQ(std::filesystem::exists(service_status_path(data_)), c.ran);
    if (c.ran) {
      // The stop was logged before the stopped report failed, so this line stands ahead of the
      // error that closes the log.
      EXPECT_EQ(count_of(lines, dienst("Dienst beendet (Herunterfahren)")), 1u);
    }
  }
}

TEST(ServiceContextTest, HostsFileOverrideOnlyWithADataFolderOfItsOwn) {
  zelm::test::TempDir tmp;
  const std::string data_abs = os::path_text(tmp / "d");
  const std::string hosts_abs = os::path_text(tmp / "elsewhere");
  struct Case {
    std::optional<std::string> data;
    std::string hosts;
    bool overridden;
  };
  // Either variable empty or relative counts as unset.
  const Case cases[] = {
      {std::nullopt, hosts_abs, false},
      {data_abs, hosts_abs, true},
      {"d", hosts_abs, false},
      {"", hosts_abs, false},
      {data_abs, "elsewhere", false},
      {data_abs, "", false},
  };
  for (const auto& c : cases) {
    ScopedEnv data(std::string(kDataDirEnv), c.data);
    ScopedEnv hosts(std::string(kHostsFileEnv), c.hosts);
    // The argument is "d" in each case. Whether the hosts file is overridden thus depends on the
    // two variables alone.
    ServiceContext ctx = new_service_context("d");
    EXPECT_EQ(ctx.hosts_path, c.overridden ? os::path_from_utf8(hosts_abs) : hosts_path())
        << c.data.value_or("(unset)") << " " << c.hosts;
    // A new context ends programs but has no way to start the tray app until its owner supplies
    // one. It has neither opened a core nor run a round.
    EXPECT_TRUE(ctx.kill_enabled);
    EXPECT_FALSE(ctx.launch_tray);
    EXPECT_FALSE(ctx.core);
    EXPECT_FALSE(ctx.last_hosts);
    EXPECT_EQ(ctx.tick_count, 0u);
  }
}

TEST(LaunchTray, FailuresBecomeTheServicesTexts) {
  // Where the machine has no console session (a server, a container) the
  // answer is "niemand angemeldet"; where it has one, starting a missing
  // program fails with the system's text.
  TempDir dir;
  auto r = launch_tray_in_session(os::path_text(dir / "zelm-missing.exe"));
  ASSERT_FALSE(r.ok());
  // A failure to get the user's token may also carry a system error, so its prefix is ruled out;
  // otherwise it would pass for a failed start.
  EXPECT_TRUE(r.error() == "niemand angemeldet" ||
              (r.error().find(" (os error ") != std::string::npos &&
               !r.error().starts_with("kein Nutzer-Token")))
      << r.error();
}

// ---- The service under the system's service manager -----------------------

// The service role of the program, with its data folder and hosts file
// given on the command line (a service manager passes no environment).
ZELM_CHILD(service_role) {
  if (args.size() != 2) return 2;
  // Both variables must be set before the dispatcher starts, because the service role takes its
  // paths from them. Exit code 3 tells this failure from a wrong number of arguments, which gives
  // 2.
  if (!os::set_env(kDataDirEnv, args[0]).ok() || !os::set_env(kHostsFileEnv, args[1]).ok()) return 3;
  run_service_dispatcher();
  return 0;
}

TEST(ServiceUnderManager, StartsWritesItsStatusStopsAndWritesItsStopRecord) {
  TempDir dir;
  const Path data = dir / "data";
  // The pid in the name keeps test runs on the same machine at the same time apart.
  const std::string name = "zelm-test-" + std::to_string(os::current_pid());
  auto service = zelm::test::ServiceUnderTest::start(
      name, "service_role", {os::path_text(data), os::path_text(dir / "hosts")});
  ASSERT_TRUE(service.ok()) << service.error();

  std::optional<ServiceStatus> status;
  // Up to 30 seconds, 600 times 50 ms. A file that is missing or does not read as a record leaves
  // status empty, and the loop tries again.
  for (int i = 0; i < 600 && !status; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = read_service_status(service_status_path(data));
  }
  ASSERT_TRUE(status.has_value()) << "no service.json";
  EXPECT_EQ(status->version, "0.1.0");
  EXPECT_FALSE(status->active);
  EXPECT_FALSE(status->shutdown);
  // The record was written by the process the service manager started and not by this one.
  EXPECT_NE(status->pid, os::current_pid());

  ASSERT_TRUE((*service)->stop().ok());
  auto code = (*service)->wait_stopped(std::chrono::seconds(30));
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, 0u);

  auto last = read_service_status(service_status_path(data));
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(last->shutdown);
  // The stop record keeps the pid of the last round's record, so both come from the same run of
  // the service.
  EXPECT_EQ(last->pid, status->pid);
  const auto lines = log_messages(data);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(count_of(lines, dienst("Dienst gestartet (zelm 0.1.0)")), 1u);
  EXPECT_EQ(lines.back(), dienst("Dienst gestoppt"));
}

}  // namespace
}  // namespace zelm::agent
