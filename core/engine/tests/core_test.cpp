// The engine handle and its transaction: what open_core writes (and does
// not write), what a transaction writes in which case, that an operation's
// failure still commits the rules' findings, that an unreadable event log
// stops the commit before any file is written, a refused publish that leaves
// one line and the result standing, the change callback outside every lock,
// and two processes whose transactions never interleave.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include "core/engine/block_view.h"
#include "core/engine/diagnostics.h"
#include "core/engine/error.h"
#include "core/engine/rules.h"
#include "core/engine/tests/engine_fixture.h"
#include "tests/support/hostile_files.h"
#include "platform/file.h"

namespace zelm::engine::test {
namespace {

namespace fs = std::filesystem;
using docs::EventType;

bool is_uuid_v4_text(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return s[14] == '4' && std::string_view("89ab").find(s[19]) != std::string_view::npos;
}

// Sets a file's modification time an hour into the past, so that any
// replacement of it shows as a newer time.
fs::file_time_type age(const fs::path& p) {
  const auto t = fs::last_write_time(p) - std::chrono::hours(1);
  fs::last_write_time(p, t);
  return t;
}

// --- open_core -----------------------------------------------------------------

TEST(OpenCore, BlankStorageDirIsInvalidAndCreatesNothing) {
  auto c = open_core("   ", "PC", docs::Platform::windows, std::make_unique<MemorySecretStore>());
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), CoreError::invalid("storage_dir must not be empty"));
  EXPECT_EQ(c.error().text(), "invalid input: storage_dir must not be empty");
  EXPECT_FALSE(fs::exists(fs::path("   ")));
}

TEST(OpenCore, DeviceNameThatIsNotUtf8IsInvalidAndTheStoreStaysUsable) {
  TempDir dir;
  auto c = open_test_core(dir.path(), "PC \xC3", std::make_shared<FakeClock>(kT0, kMono0));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text(), "invalid input: device_name is not valid UTF-8");
  EXPECT_TRUE(open_test_core(dir.path(), "PC", std::make_shared<FakeClock>(kT0, kMono0)).ok());
}

TEST(OpenCore, UnreadableLocalDocFailsWithTheStorageError) {
  TempDir dir;
  ASSERT_TRUE(store::create_store_dir(dir.path() / "zelm-core"));
  ASSERT_TRUE(store::store_atomic(dir.path() / "zelm-core", "local.json", ""));
  auto c = open_test_core(dir.path(), "PC", std::make_shared<FakeClock>(kT0, kMono0));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind, CoreError::Kind::Storage);
  EXPECT_TRUE(c.error().text().starts_with("storage error: corrupt file ")) << c.error().text();
  // The lock was given back: a fresh local.json lets the next open through.
  ASSERT_TRUE(os::remove_file(dir.path() / "zelm-core" / "local.json"));
  EXPECT_TRUE(open_test_core(dir.path(), "PC", std::make_shared<FakeClock>(kT0, kMono0)).ok());
}

TEST_F(EngineTest, FirstOpenCreatesLocalAndConfig) {
  EXPECT_EQ(store_dir(), dir_.path() / "zelm-core");
  EXPECT_TRUE(is_uuid_v4_text(me())) << me();
  const auto l = local();
  EXPECT_EQ(l.device_id, me());
  EXPECT_EQ(l.account_id, std::nullopt);
  EXPECT_EQ(l.clock, std::nullopt);
  const auto c = config();
  EXPECT_EQ(c.version, 1u);
  ASSERT_EQ(c.devices.size(), 1u);
  EXPECT_EQ(c.devices[0],
            (docs::DeviceRec{me(), "Büro-PC", "windows", std::nullopt, kT0, false}));
  EXPECT_FALSE(file(store::kStateFile).has_value());
  EXPECT_FALSE(file(store::kEventsFile).has_value());
}

TEST_F(EngineTest, SecondOpenWithTheSameNameWritesNothing) {
  const auto local_time = age(store_dir() / "local.json");
  const auto config_time = age(store_dir() / "config.json");
  const auto config_bytes = file(store::kConfigFile);
  const std::string id = me();
  clock_->advance(100);
  reopen("  Büro-PC ");  // trimmed, the same name
  EXPECT_EQ(me(), id);
  EXPECT_EQ(fs::last_write_time(store_dir() / "local.json"), local_time);
  EXPECT_EQ(fs::last_write_time(store_dir() / "config.json"), config_time);
  EXPECT_EQ(file(store::kConfigFile), config_bytes);
}

TEST_F(EngineTest, OpenRemovesTheTempFilesOfKilledWritersAndNothingElse) {
  const fs::path store = store_dir();
  const std::string hex = "0123456789abcdef0123456789abcdef";
  const fs::path leftovers[] = {store / (".state.json." + hex + ".tmp"),
                                store / (".config.json." + hex + ".tmp")};
  for (const auto& p : leftovers) ASSERT_TRUE(os::write_file(p, "half a document", false));
  // Names of other writers or of no writer, a folder and a link named like
  // a temp file: all stay, and so does what the link points to.
  // (Each name differs from the others in more than letter case: Windows
  // would take two such names for one file.)
  const std::string other = "fedcba9876543210fedcba9876543210";
  const fs::path kept[] = {store / ".state.json.4120.tmp", store / (".state.json." + other + ".TMP"),
                           store / ("state.json." + hex + ".tmp"),
                           store / (".local.json.FEDCBA9876543210FEDCBA9876543210.tmp")};
  for (const auto& p : kept) ASSERT_TRUE(os::write_file(p, "not ours", false));
  const fs::path folder = store / (".events.json." + hex + ".tmp");
  fs::create_directories(folder);
  ASSERT_TRUE(os::write_file(dir_.path() / "foreign", "foreign", false));
  const fs::path link = store / (".peers.json." + hex + ".tmp");
  const std::string no_link = zelm::test::make_link(dir_.path() / "foreign", link);

  reopen();
  for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(*os::read_file(dir_.path() / "foreign"), std::optional<std::string>("foreign"));
  if (no_link.empty()) {
    EXPECT_TRUE(fs::is_symlink(link));
  }
  EXPECT_TRUE(file(store::kLocalFile).has_value());
}

TEST_F(EngineTest, NewNameReplacesOwnRecordOnly) {
  docs::ConfigDoc c = config();
  c.devices[0].sign_pub = "pubkey";
  c.devices.push_back(docs::DeviceRec{"phone", "Handy", "ios", "phonekey", 5, false});
  put_config(c);
  clock_->advance(100);
  reopen("Laptop");
  const auto after = config();
  EXPECT_EQ(after.version, c.version + 1);
  ASSERT_EQ(after.devices.size(), 2u);
  EXPECT_EQ(after.devices[0], c.devices[1]);
  EXPECT_EQ(after.devices[1],
            (docs::DeviceRec{me(), "Laptop", "windows", "pubkey", kT0 + 100, false}));

  reopen(" \t ");
  EXPECT_EQ(config().devices[1].name, "windows");
}

TEST_F(EngineTest, DeletedOwnRecordComesBackLive) {
  docs::ConfigDoc c = config();
  c.devices[0].deleted = true;
  c.devices[0].sign_pub = "pubkey";
  // A second record with the same id goes as well.
  c.devices.push_back(docs::DeviceRec{me(), "alt", "linux", std::nullopt, 1, false});
  put_config(c);
  reopen();
  const auto after = config();
  ASSERT_EQ(after.devices.size(), 1u);
  // Stamped above the copies it replaces (the deleted one is from kT0), so
  // the live record wins the next merge.
  EXPECT_EQ(after.devices[0],
            (docs::DeviceRec{me(), "Büro-PC", "windows", "pubkey", kT0 + 1, false}));
  EXPECT_EQ(after.version, c.version + 1);
}

TEST_F(EngineTest, OwnRecordOutranksACopyStampedByAClockThatRunsAhead) {
  // Another device with its clock ten minutes ahead marked this one deleted.
  docs::ConfigDoc c = config();
  c.devices[0].deleted = true;
  c.devices[0].updated_at = kT0 + 600;
  put_config(c);
  clock_->advance(5);
  reopen();
  ASSERT_EQ(config().devices.size(), 1u);
  EXPECT_FALSE(config().devices[0].deleted);
  EXPECT_EQ(config().devices[0].updated_at, kT0 + 601);
}

TEST_F(EngineTest, EmptyStoredDeviceIdIsReplaced) {
  docs::LocalDoc l = local();
  const std::string old = l.device_id;
  l.device_id.clear();
  put_local(l);
  reopen();
  EXPECT_NE(me(), old);
  EXPECT_TRUE(is_uuid_v4_text(me()));
  EXPECT_EQ(local().device_id, me());
}

// --- what a transaction writes ---------------------------------------------------

TEST_F(EngineTest, NothingChangedWritesOnlyTheClockMarkAndCallsNoCallback) {
  int changes = 0;
  set_change_listener(core(), [&] { ++changes; });
  const auto config_bytes = file(store::kConfigFile);

  touch();
  EXPECT_EQ(local().clock,
            (docs::ClockMark{kT0, static_cast<std::int64_t>(kMono0), kT0}));
  const auto local_time = age(store_dir() / "local.json");
  touch();  // the same second: nothing to write at all
  EXPECT_EQ(fs::last_write_time(store_dir() / "local.json"), local_time);

  clock_->advance(7);
  touch();
  EXPECT_EQ(local().clock->wall, kT0 + 7);
  EXPECT_EQ(file(store::kConfigFile), config_bytes);
  EXPECT_FALSE(file(store::kStateFile).has_value());
  EXPECT_EQ(changes, 0);
}

TEST_F(EngineTest, EventsOnlyAppendToTheLogWithoutCallback) {
  int changes = 0;
  set_change_listener(core(), [&] { ++changes; });
  put_file(store::kEventsFile, R"({"events": [{"id": "old", "type": "block_start",
      "device_id": "phone", "at": 1, "extra": true}]})");
  auto r = transact(core(), [&](docs::DocSet& d) -> Result<int, CoreError> {
    add_event(core(), d, EventType::bypass_detected, std::nullopt, d.now_min, std::nullopt,
              std::nullopt);
    add_event(core(), d, EventType::emergency_pause, "p", d.now_min, std::nullopt, kT0 + 600);
    return 42;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 42);
  const auto ev = events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].id, "old");
  EXPECT_EQ(ev[1].type, EventType::bypass_detected);
  EXPECT_EQ(ev[2].type, EventType::emergency_pause);
  EXPECT_EQ(ev[2].until, kT0 + 600);
  EXPECT_TRUE(is_uuid_v4_text(ev[1].id));
  EXPECT_EQ(changes, 0);
}

TEST_F(EngineTest, ChangedDocumentsRaiseTheirVersionsAndCallBack) {
  int changes = 0;
  set_change_listener(core(), [&] { ++changes; });
  const auto before = config().version;
  auto r = transact(core(), [&](docs::DocSet& d) -> Result<void, CoreError> {
    d.config.profiles.push_back(profile("p", {me()}));
    d.state.profiles["p"] = docs::ProfileState{false, kT0, me(), std::nullopt};
    return {};
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(config().version, before + 1);
  EXPECT_EQ(state().version, 1u);
  EXPECT_EQ(changes, 1);

  // A change that leaves the compact form equal is no change.
  r = transact(core(), [&](docs::DocSet& d) -> Result<void, CoreError> {
    d.config.profiles[0].name = "anders";
    d.config.profiles[0].name = "Fokus";
    return {};
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(config().version, before + 1);
  EXPECT_EQ(changes, 1);
}

TEST_F(EngineTest, VersionsSaturateAtTheirLargestValue) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  docs::ConfigDoc c = config();
  c.version = kMax;
  put_config(c);
  auto r = transact(core(), [&](docs::DocSet& d) -> Result<void, CoreError> {
    d.config.profiles.push_back(profile("p", {me()}));
    return {};
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(config().version, kMax);
  EXPECT_EQ(config().profiles.size(), 1u);
}

TEST_F(EngineTest, FailedOperationStillCommitsTheRulesFindings) {
  add_profiles({profile("p", {me()})});
  start_block("p", kT0 - 100);
  docs::LocalDoc l = local();
  l.clock = docs::ClockMark{kT0, static_cast<std::int64_t>(kMono0), kT0};
  l.emergency["p"] = docs::EmergencyRec{
      .session = kT0 - 100,
      .ticket = docs::TicketRec{docs::TicketKind::end, kT0, kT0 + 1800, kT0 + 2100}};
  put_local(l);
  clock_->set(kT0 - 7200, kMono0 + 5);  // turned back two hours

  auto r = transact(core(), [&](docs::DocSet& d) -> Result<void, CoreError> {
    d.local.last_global_bypass_at = 1;  // the operation's own change is kept as well
    return Err(CoreError::not_ready(kT0 + 1800));
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "emergency unlock not ready before " + std::to_string(kT0 + 1800));
  const auto after = local();
  EXPECT_EQ(after.emergency.at("p").ticket, std::nullopt);
  EXPECT_TRUE(after.emergency.at("p").tamper_voided);
  EXPECT_EQ(after.last_global_bypass_at, 1);
  const auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, EventType::clock_tampered);
  EXPECT_EQ(ev[0].profile_id, "p");
  EXPECT_EQ(ev[0].at, kT0 - 7200);
}

TEST_F(EngineTest, UnreadableEventLogStopsTheCommitBeforeAnyWrite) {
  add_profiles({profile("p", {me()}, 30)});
  start_block("p", kT0 - 3600);  // over: this transaction ends it and logs events
  put_file(store::kEventsFile, "{\"events\": [");
  const auto config_bytes = file(store::kConfigFile);
  const auto state_bytes = file(store::kStateFile);
  const auto local_bytes = file(store::kLocalFile);
  int changes = 0;
  set_change_listener(core(), [&] { ++changes; });

  auto r = transact(core(), [&](docs::DocSet& d) -> Result<void, CoreError> {
    d.config.profiles[0].name = "anders";
    return {};
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, CoreError::Kind::Storage);
  EXPECT_TRUE(r.error().text().starts_with("storage error: corrupt file ")) << r.error().text();
  EXPECT_NE(r.error().text().find("events.json"), std::string::npos) << r.error().text();
  EXPECT_EQ(file(store::kConfigFile), config_bytes);
  EXPECT_EQ(file(store::kStateFile), state_bytes);
  EXPECT_EQ(file(store::kLocalFile), local_bytes);
  EXPECT_EQ(changes, 0);

  // Once the log is readable again the next transaction commits everything.
  ASSERT_TRUE(os::remove_file(store_dir() / store::kEventsFile));
  touch();
  EXPECT_FALSE(state().profiles.at("p").active);
  EXPECT_EQ(events().size(), 2u);
  EXPECT_EQ(changes, 1);
}

TEST_F(EngineTest, UnreadableEventLogIsNotReadWithoutNewEvents) {
  put_file(store::kEventsFile, "{\"events\": [");
  auto r = transact(core(), [&](docs::DocSet& d) -> Result<void, CoreError> {
    d.config.profiles.push_back(profile("p", {me()}));
    return {};
  });
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(config().profiles.size(), 1u);
}

// --- publishing ----------------------------------------------------------------------

// A transport that refuses every copy, noting the config.json version on
// disk at the moment it is asked.
class RefusingTransport final : public Transport {
 public:
  RefusingTransport(store::Path dir, std::shared_ptr<std::vector<std::uint64_t>> seen)
      : dir_(std::move(dir)), seen_(std::move(seen)) {}
  std::string_view name() const override { return "refusing"; }
  Result<void, TransportError> publish(const SealedBlob&) override {
    auto c = docs::load_config_doc(dir_);
    seen_->push_back(c.ok() && c->has_value() ? (*c)->version : 0);
    return Err(TransportError::unreachable());
  }

 private:
  store::Path dir_;
  std::shared_ptr<std::vector<std::uint64_t>> seen_;
};

TEST(Publish, RefusedCopiesLeaveOneLineEachAndTheResultStands) {
  TempDir dir;
  auto secrets = std::make_unique<MemorySecretStore>();
  secrets->put(kAccountKeySecret, std::vector<std::uint8_t>(32, 0x42));
  auto seen = std::make_shared<std::vector<std::uint64_t>>();
  auto opened = open_core_with(
      os::path_text(dir.path()), "PC", docs::Platform::windows, std::move(secrets),
      CoreParts{std::make_shared<FakeClock>(kT0, kMono0),
                std::make_unique<RefusingTransport>(dir.path() / "zelm-core", seen)});
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  Core& core = **opened;
  int changes = 0;
  set_change_listener(core, [&] { ++changes; });
  auto joined = transact(core, [](docs::DocSet& d) -> Result<void, CoreError> {
    d.local.account_id = "acct";
    return {};
  });
  ASSERT_TRUE(joined.ok());
  ASSERT_EQ(changes, 1);

  ScopedDiagnosticCapture capture;
  auto r = transact(core, [&](docs::DocSet& d) -> Result<int, CoreError> {
    d.config.profiles.push_back(profile("p", {core.device_id()}));
    d.state.profiles["p"] = docs::ProfileState{false, kT0, core.device_id(), std::nullopt};
    return 7;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 7);
  EXPECT_EQ(changes, 2);
  const std::string line = "zelm-core: transport refusing publish failed: peer unreachable";
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{line, line}));  // config, then state
  // Both copies were handed over after the commit: config.json already held
  // the raised version.
  auto c = docs::load_config_doc(dir.path() / "zelm-core");
  ASSERT_TRUE(c.ok() && c->has_value());
  EXPECT_EQ(*seen, (std::vector<std::uint64_t>{(*c)->version, (*c)->version}));
}

// --- the change callback -----------------------------------------------------------

TEST_F(EngineTest, CallbackMayReplaceItselfAndRunTransactions) {
  int first = 0;
  int second = 0;
  set_change_listener(core(), [&] {
    ++first;
    // Outside the store lock: another transaction goes through at once.
    EXPECT_TRUE(run_transaction(core(), [](docs::DocSet&) {}).ok());
    set_change_listener(core(), [&] { ++second; });
  });
  auto change = [&](const char* id) {
    auto r = transact(core(), [&](docs::DocSet& d) -> Result<void, CoreError> {
      d.config.profiles.push_back(profile(id, {me()}));
      return {};
    });
    ASSERT_TRUE(r.ok());
  };
  change("a");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  change("b");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);

  set_change_listener(core(), nullptr);
  change("c");
  EXPECT_EQ(second, 1);
}

// --- two processes -------------------------------------------------------------------

constexpr int kIncrements = ZELM_ENGINE_INCREMENTS;

// Opens the engine on the folder and raises a counter in state.json
// kIncrements times, each in its own transaction, reading it early and
// writing it late so that interleaved transactions would lose updates.
ZELM_CHILD(count_up) {
  auto c = open_core(args.at(0), "Büro-PC", docs::Platform::windows,
                     std::make_unique<MemorySecretStore>());
  if (!c) return 2;
  for (int i = 0; i < kIncrements; ++i) {
    auto r = transact(**c, [&](docs::DocSet& d) -> Result<void, CoreError> {
      auto& counter = d.state.profiles["counter"];
      const std::int64_t seen = counter.changed_at;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      counter.changed_at = seen + 1;
      return {};
    });
    if (!r) return 3;
  }
  return 0;
}

TEST_F(EngineTest, HeldStoreLockTimesTheTransactionOutAndTheNextOneRuns) {
  const fs::path lock_path = store_dir() / std::string(store::kLockFileName);
  auto held = os::FileLock::acquire(lock_path, os::LockWait{});
  ASSERT_TRUE(held) << held.error().text();
  const auto local_before = file(store::kLocalFile);
  bool ran = false;
  {
    const store::LockWaitScope bound(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    auto r = run_transaction(core(), [&](docs::DocSet&) { ran = true; });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), CoreError::storage("io error at " + os::path_text(lock_path) + ": " +
                                            os::timed_out_error().text()));
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(file(store::kLocalFile), local_before) << "written without the lock";
  held->release();
  EXPECT_TRUE(run_transaction(core(), [&](docs::DocSet&) { ran = true; }).ok());
  EXPECT_TRUE(ran);
}

TEST_F(EngineTest, StateTooLargeToSyncStopsTheCommitWithNothingWritten) {
  const auto state_before = file(store::kStateFile);
  const auto local_before = file(store::kLocalFile);
  auto r = run_transaction(core(), [](docs::DocSet& docs) {
    // Profiles until the compact form no longer fits one LAN frame sealed.
    for (int i = 0; docs::serialize_state_doc(docs.state).size() <= store::kMaxSyncedDocBytes;) {
      for (const int end = i + 5000; i < end; ++i) {
        docs.state.profiles.try_emplace(fmt::format("profile-{:07}", i),
                                        docs::ProfileState{false, i, "phone", std::nullopt});
      }
    }
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), CoreError::storage("io error at " +
                                          os::path_text(store_dir() / std::string(store::kStateFile)) +
                                          ": " + os::too_large_error().text()));
  EXPECT_EQ(file(store::kStateFile), state_before);
  EXPECT_EQ(file(store::kLocalFile), local_before) << "the clock mark was written without the state";
}

TEST_F(EngineTest, TransactionsOfTwoProcessesNeverInterleave) {
  const std::string root = os::path_text(dir_.path());
  auto a = zelm::test::spawn_child("count_up", {root});
  auto b = zelm::test::spawn_child("count_up", {root});
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*a->wait(), 0);
  EXPECT_EQ(*b->wait(), 0);
  const auto s = state();
  EXPECT_EQ(s.profiles.at("counter").changed_at, 2 * kIncrements);
  EXPECT_EQ(s.version, static_cast<std::uint64_t>(2 * kIncrements));
}

}  // namespace
}  // namespace zelm::engine::test
