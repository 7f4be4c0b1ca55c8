// The tray app's agent: its start on a temporary data folder (the marker
// left by an earlier run, the failures), the callbacks once the agent is
// gone, notices under a monotonic clock the test sets, the German error
// sentences, profile lookup and saving, and the texts for the page.
#include "agent/agent.h"

#include <gtest/gtest.h>

#include <limits>

#include "agent/data_dir.h"
#include "agent/secret_store.h"
#include "agent/tests/test_util.h"
#include "agent/texts.h"
#include "core/docs/events_doc.h"
#include "core/docs/state_doc.h"
#include "core/docs/status_docs.h"
#include "core/engine/tests/engine_fixture.h"

namespace zelm::agent {
namespace {

using engine::CoreError;
using engine::test::FakeClock;
using engine::test::MemorySecretStore;
using test::slurp;
using test::spit;
using zelm::test::TempDir;

// The agent's wall clock and uptime: this start of the system was at kBoot.
constexpr std::int64_t kWall = 1'800'000'000;
// One hour plus 400 ms. The odd milliseconds have to be dropped when the agent works out the start
// of the system: 1'800'000'000 - 3600 gives kBoot exactly. Rounded up to 3601 s, the start would
// lie one second earlier and the cases at exactly 120 s in the marker test would tip over.
constexpr std::uint64_t kUptimeMs = 3'600'400;
constexpr std::int64_t kBoot = kWall - 3600;

constexpr std::string_view kWork = "p-work";
constexpr std::string_view kSocial = "p-social";
constexpr std::string_view kDone = "p-done";

class AgentTest : public ::testing::Test {
 protected:
  // Only forms the path; nothing is created here. A test may point data_ at another folder before
  // it calls open, start or seed_blocks, since all of them read it at the time of the call.
  void SetUp() override { data_ = dir_ / "data"; }

  // Serves both as the agent's engine opener and as the tests' own way into the same folder, to
  // seed documents before a start and to read them afterwards. Each call gets a new, empty secret
  // store, so between two opens only what lies on disk carries over, while clock_ is shared by all
  // of them.
  Result<std::shared_ptr<engine::Core>, CoreError> open(const Path& data) {
    return engine::open_core_with(os::path_text(core_dir(data)), "Büro-PC",
                                  docs::Platform::windows, std::make_unique<MemorySecretStore>(),
                                  engine::CoreParts{clock_, nullptr});
  }

  // The lambdas capture the fixture and read wall_ and mono_ms_ at each call, so a test moves the
  // time of a running agent by assigning to these members. Parts not set here keep the defaults of
  // AgentDeps.
  AgentDeps deps() {
    AgentDeps d;
    d.now = [this] { return wall_; };
    d.monotonic_ms = [this] { return mono_ms_; };
    d.open_core = [this](const Path& data) { return open(data); };
    return d;
  }

  // A failed start is recorded as a test failure but does not end the test; the caller gets null
  // and has to check it with ASSERT_TRUE before using the agent.
  std::shared_ptr<Agent> start() {
    auto agent = agent_start(data_, false, deps());
    EXPECT_TRUE(agent.ok()) << (agent.ok() ? "" : agent.error());
    return agent.ok() ? *agent : nullptr;
  }

  // Two profiles blocking on this device since kT0, a third one ended.
  void seed_blocks() {
    // Opening the engine comes first because it provides the configuration that is loaded below
    // and the device id the profiles must name to block here. The engine is released at the end of
    // this function, before a test starts the agent on the folder. A failing ASSERT leaves only
    // this function, not the calling test.
    auto core = open(data_);
    ASSERT_TRUE(core.ok()) << core.error().text();
    const auto store = (*core)->storage_dir();
    auto config = docs::load_config_doc(store);
    ASSERT_TRUE(config.ok() && config->has_value());
    // A copy of the loaded configuration, so that saving it keeps what the engine put there and
    // just adds the three profiles.
    docs::ConfigDoc c = **config;
    // Starts empty and replaces the stored state as a whole: after the save exactly the three
    // profiles below have an entry.
    docs::StateDoc s;
    for (auto id : {kWork, kSocial, kDone}) {
      c.profiles.push_back(engine::test::profile(std::string(id), {(*core)->device_id()}));
      // The first value is true for kWork and kSocial and false for kDone, which makes kDone the
      // profile that exists but no longer blocks.
      s.profiles[std::string(id)] =
          docs::ProfileState{id != kDone, engine::test::kT0, "phone", std::nullopt};
    }
    ASSERT_TRUE(docs::save_config_doc(store, c).ok());
    ASSERT_TRUE(docs::save_state_doc(store, s).ok());
  }

  // The profile ids of the bypass reports in events.json, in file order.
  std::vector<std::string> bypass_reports() {
    std::vector<std::string> ids;
    auto core = open(data_);
    // An ASSERT cannot be used in a function that returns a value, hence the expectation followed
    // by a return by hand.
    EXPECT_TRUE(core.ok());
    if (!core.ok()) return ids;
    auto doc = docs::load_events_doc((*core)->storage_dir());
    if (!doc.ok() || !doc->has_value()) return ids;
    for (const auto& e : (*doc)->events) {
      // A report without a profile id becomes "-", so it shows up as a difference in the compared
      // list instead of vanishing from it.
      if (e.type == docs::EventType::bypass_detected) ids.push_back(e.profile_id.value_or("-"));
    }
    return ids;
  }

  TempDir dir_;
  Path data_;
  // Moved by hand and independent of mono_ms_: a test can shift one without the other to show
  // which of them a result depends on.
  std::int64_t wall_ = kWall;
  std::uint64_t mono_ms_ = kUptimeMs;
  // The engine's own clock, one hour after the seeded blocks began. It is separate from wall_ and
  // mono_ms_, so moving those does not move the time the engine sees.
  std::shared_ptr<FakeClock> clock_ =
      std::make_shared<FakeClock>(engine::test::kT0 + 3600, engine::test::kMono0);
};

// Goes through the production serializer, so the cases follow the real file format; nullopt stands
// for a marker that carries no boot time.
std::string marker(std::vector<std::string> ids, std::optional<std::int64_t> boot) {
  return docs::serialize_marker(docs::Marker{std::move(ids), boot});
}

// ---- The marker of an earlier run ---------------------------------------------

TEST_F(AgentTest, MarkerOfThisBootReportsEachProfileStillBlocking) {
  const std::string work(kWork), social(kSocial), done(kDone);
  // The extremes guard the arithmetic of the comparison: kBoot - kMin and kMax + 120 both leave
  // the range of a 64-bit integer. A marker with such a boot time must simply count as one from
  // another start.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::optional<std::string> file;  // running.json; none: no file
    std::vector<std::string> reported;
    // Whether running.json is still there after the start. A marker that could be read is used up
    // even when it leads to no report; one that could not be read is left as it was.
    bool stays;
  };
  // The tolerance is 120 s to either side, bounds included: a boot time of kBoot + 120 is this
  // start, kBoot + 121 is another one. The last case is a valid marker followed by blanks, which
  // JSON allows, so nothing but its size above kStatusFileMaxBytes makes it unreadable.
  const std::vector<Case> cases = {
      {"no marker", std::nullopt, {}, false},
      {"boot 120 s later than this start", marker({work}, kBoot + 120), {work}, false},
      {"boot 120 s earlier", marker({work}, kBoot - 120), {work}, false},
      {"boot 121 s later: an earlier start", marker({work}, kBoot + 121), {}, false},
      {"boot 121 s earlier", marker({work}, kBoot - 121), {}, false},
      {"no boot: always this start", marker({work}, std::nullopt), {work}, false},
      {"boot far below any sum", marker({work}, kMin), {}, false},
      {"boot far above any sum", marker({work}, kMax), {}, false},
      {"a profile no longer blocking", marker({done}, kBoot), {}, false},
      {"a profile the account does not have", marker({"p-gone"}, kBoot), {}, false},
      {"two blocking, in file order", marker({social, done, work}, kBoot), {social, work}, false},
      {"one block is reported once", marker({work, work}, kBoot), {work}, false},
      {"not a marker", R"({"profile_ids":["p-work"],"boot":"heute"})", {}, true},
      {"cut off", R"({"profile_ids":["p-wo)", {}, true},
      {"larger than a status record",
       marker({work}, kBoot) + std::string(kStatusFileMaxBytes, ' '), {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case keeps the events of one case out of the next. data_ is redirected to it
    // because seed_blocks, start and bypass_reports all work on that member.
    TempDir dir;
    data_ = dir / "data";
    // Has to come before the start: the marker's ids are judged against the profiles and the state
    // stored at that moment.
    seed_blocks();
    const Path file = marker_path(data_);
    if (c.file) spit(file, *c.file);

    // The returned agent is a temporary and is released at the end of this check, so the reports
    // below are read through a new engine after the agent has gone.
    ASSERT_TRUE(start());
    EXPECT_EQ(bypass_reports(), c.reported);
    // For a marker that stays, the whole content is compared, so a rewritten file would fail as
    // well as a deleted one.
    EXPECT_EQ(slurp(file), c.stays ? c.file : std::nullopt);
  }
}

// ---- Start -----------------------------------------------------------------------

TEST_F(AgentTest, StartOpensTheEngineWithAWritableSecretStoreAndAnIdleLanPart) {
  // Without deps() the production parts are used, among them the real engine opener with its
  // secret store on disk, which the checks below depend on.
  const auto agent = agent_start(data_, true);
  ASSERT_TRUE(agent.ok()) << agent.error();
  const Agent& a = **agent;
  EXPECT_EQ(a.data_dir, data_);
  EXPECT_TRUE(a.dry_run);
  EXPECT_EQ(a.core->storage_dir(), core_dir(data_) / "zelm-core");
  EXPECT_EQ(a.core->platform(), docs::Platform::windows);
  EXPECT_EQ(a.core->device_name(), device_name());

  const std::vector<std::uint8_t> secret = {1, 2, 3};
  // Written through the engine's own store. The file under secrets_dir shows that the store writes
  // to disk, and the read after it shows that the value comes back unchanged.
  a.core->secrets().put("probe", secret);
  EXPECT_TRUE(slurp(secret_file_path(secrets_dir(data_), "probe")).has_value());
  EXPECT_EQ(a.core->secrets().get("probe"), secret);

  const LanHandle& lan = *a.lan;
  EXPECT_EQ(lan.own_device_id, a.core->device_id());
  // Compares the pointers: the LAN part must share the agent's engine rather than open a second
  // one on the same folder.
  EXPECT_EQ(lan.core, a.core);
  // Still zero, so the start by itself schedules no sync.
  EXPECT_EQ(lan.sync_generation.load(), 0u);
  EXPECT_EQ(lan.mdns_service, nullptr);
  EXPECT_NE(lan.event_callback, nullptr);
  {
    // The inner block gives this lock back before status_mutex is taken, so the two are not held
    // together.
    std::lock_guard lock(lan.lan_state_mutex);
    const LanState& s = lan.lan_state;
    EXPECT_FALSE(s.listen_port || s.listen_error || s.mdns_error || s.last_announcement);
    EXPECT_TRUE(s.visible_peers.empty() && s.syncing_peers.empty() && s.retry_at.empty());
    EXPECT_FALSE(s.retry_timer_running || s.browse_running);
  }
  std::lock_guard lock(a.status_mutex);
  EXPECT_FALSE(a.status.last_view || a.status.notice || a.status.paired_name);
  EXPECT_EQ(a.status.tray_round, 0u);
  EXPECT_TRUE(a.status.service_down_reported.empty());
}

TEST_F(AgentTest, StartFailsWithAGermanSentence) {
  // A file where the data folder should be.
  spit(dir_ / "file", "x");
  // The parent is a regular file, so no folder can be created below it on any system.
  const Path blocked = dir_ / "file" / "data";
  auto no_folder = agent_start(blocked, false, deps());
  ASSERT_FALSE(no_folder.ok());
  // The system's own text follows this prefix and differs between platforms, so the test fixes
  // just the beginning and the closing bracket of the code.
  const std::string prefix = "Ablage " + os::path_text(blocked) + " nicht beschreibbar: ";
  EXPECT_TRUE(no_folder.error().starts_with(prefix)) << no_folder.error();
  EXPECT_TRUE(no_folder.error().ends_with(")")) << "the system's text with its code";

  // A configuration the engine cannot read.
  seed_blocks();
  // Damages a store that was valid a moment ago. The start has to fail with the storage error and
  // not go on as if there were no configuration.
  spit(core_dir(data_) / "zelm-core" / "config.json", "{");
  auto corrupt = agent_start(data_, false, deps());
  ASSERT_FALSE(corrupt.ok());
  EXPECT_TRUE(corrupt.error().starts_with("Speicherfehler: corrupt file ")) << corrupt.error();
}

// ---- Callbacks --------------------------------------------------------------------

TEST_F(AgentTest, ChangeCallbackSchedulesASyncOnlyWhileTheAgentLives) {
  auto agent = start();
  ASSERT_TRUE(agent);
  // Held separately so that both outlive the agent and can still be called after the reset below.
  const auto core = agent->core;
  const auto lan = agent->lan;

  engine::ProfileView p;
  p.name = "Abends";
  ASSERT_TRUE(edit_profile(*agent, p).ok());
  EXPECT_EQ(lan->sync_generation.load(), 1u) << "a change of the documents schedules a sync";

  const std::weak_ptr<Agent> weak = agent;
  agent.reset();
  EXPECT_TRUE(weak.expired()) << "neither the engine nor the LAN part keeps the agent alive";
  p.name = "Morgens";
  // The save and the direct notification both reach an engine whose agent is gone. The counter has
  // to stay at the 1 from the edit above, which shows that the callback neither counts nor touches
  // the freed agent.
  ASSERT_TRUE(engine::save_profile(*core, p).ok());
  engine::notify_change(*core);
  EXPECT_EQ(lan->sync_generation.load(), 1u);
}

// The messages of the log, without their time stamps.
std::vector<std::string> log_messages(const Path& data) {
  std::vector<std::string> out;
  // A log that does not exist yet reads as an empty text and gives no messages.
  const std::string text = slurp(data / std::string(kLogFile)).value_or("");
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(at, nl - at);
    // The time stamp is taken to end at the first blank, so it must not contain one itself; a line
    // without a blank is kept whole.
    const std::size_t blank = line.find(' ');
    out.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    // Steps over the line break. When the text ends in one, at equals its size and the loop stops
    // without adding an empty message; when the last line has none, at is one past the size and
    // the loop stops too.
    at = nl + 1;
  }
  return out;
}

TEST_F(AgentTest, LanEventsAreLoggedAndNameThePairedDeviceOrTheWrongCode) {
  {
    auto core = open(data_);
    ASSERT_TRUE(core.ok());
    auto config = docs::load_config_doc((*core)->storage_dir());
    ASSERT_TRUE(config.ok() && config->has_value());
    docs::ConfigDoc c = **config;
    c.devices.push_back(docs::DeviceRec{"phone-1", "Annas iPhone", "ios", std::nullopt, 1, false});
    // The final true marks the device as removed; pairing with it must give the fallback name
    // although its record still holds one.
    c.devices.push_back(docs::DeviceRec{"old-9", "Altes iPad", "ipados", std::nullopt, 1, true});
    ASSERT_TRUE(docs::save_config_doc((*core)->storage_dir(), c).ok());
  }
  auto agent = start();
  ASSERT_TRUE(agent);
  std::vector<lan::SessionOutcome> observed;
  set_lan_observer(*agent, [&](const lan::SessionOutcome& o) { observed.push_back(o); });

  using lan::LanErrorKind;
  struct Case {
    lan::SessionOutcome outcome;
    std::string_view log;
    std::optional<std::string> paired_name;
    std::optional<std::string> notice;
  };
  // Each outcome is logged and handed to the observer, but only some change the status: a pairing
  // sets the name found under the device id, or "Gerät" when no listed device has it, and a wrong
  // code sets the notice. The missing pairing offer is a failure too and still sets none.
  const std::vector<Case> cases = {
      {lan::Synced{"phone-1", true}, R"(LAN Synced { peer_device_id: "phone-1", changed: true })",
       std::nullopt, std::nullopt},
      {lan::Paired{"phone-1"}, R"(LAN Paired { peer_device_id: "phone-1" })", "Annas iPhone",
       std::nullopt},
      {lan::Paired{"tablet-7"}, R"(LAN Paired { peer_device_id: "tablet-7" })", "Gerät",
       std::nullopt},
      // A removed device is not listed either.
      {lan::Paired{"old-9"}, R"(LAN Paired { peer_device_id: "old-9" })", "Gerät", std::nullopt},
      {lan::Failed{std::nullopt, LanErrorKind::PairingCode, "pairing code mismatch"},
       R"(LAN Failed { peer_device_id: None, reason: PairingCode, detail: "pairing code mismatch" })",
       std::nullopt, "Der Code passt nicht. Zeig auf dem PC einen neuen QR-Code an."},
      {lan::Failed{"phone-1", LanErrorKind::NoPairingOffer, "no pairing offer"},
       R"(LAN Failed { peer_device_id: Some("phone-1"), reason: NoPairingOffer, detail: "no pairing offer" })",
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    {
      // The agent lives through all cases, so what the last one left is cleared first. The lock
      // ends with this block, before report_lan_event writes the same fields.
      std::lock_guard lock(agent->status_mutex);
      agent->status.paired_name.reset();
      agent->status.notice.reset();
    }
    observed.clear();
    report_lan_event(*agent->lan, c.outcome);
    // The log grows from case to case, which is why just its last line is compared; observed, in
    // contrast, is cleared and must hold exactly one outcome.
    const auto lines = log_messages(data_);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[tray] " + std::string(c.log));
    EXPECT_EQ(observed, std::vector<lan::SessionOutcome>{c.outcome});
    {
      std::lock_guard lock(agent->status_mutex);
      EXPECT_EQ(agent->status.paired_name, c.paired_name);
    }
    EXPECT_EQ(current_notice(*agent), c.notice);
  }
}

TEST_F(AgentTest, LanEventDoesNothingOnceTheAgentIsGone) {
  auto agent = start();
  ASSERT_TRUE(agent);
  int observed = 0;
  set_lan_observer(*agent, [&](const lan::SessionOutcome&) { ++observed; });
  // Keeps the LAN part alive beyond the agent, as a session that is still ending would.
  const auto lan = agent->lan;
  const lan::SessionOutcome paired = lan::Paired{"phone-1"};
  report_lan_event(*lan, paired);
  EXPECT_EQ(observed, 1);
  // Taken after the first event, which proved that the path works; an unchanged log at the end
  // then means that the later events wrote nothing.
  const auto before = slurp(data_ / std::string(kLogFile));

  const std::weak_ptr<Agent> weak = agent;
  agent.reset();
  EXPECT_TRUE(weak.expired());
  report_lan_event(*lan, paired);
  report_lan_event(*lan, lan::Failed{std::nullopt, lan::LanErrorKind::PairingCode, "x"});
  EXPECT_EQ(observed, 1);
  EXPECT_EQ(slurp(data_ / std::string(kLogFile)), before);
}

// ---- Notices ------------------------------------------------------------------------

TEST_F(AgentTest, NoticeIsShownForSixSecondsOnTheMonotonicClock) {
  struct Case {
    std::uint64_t age_ms;
    bool shown;
  };
  // The limit belongs to the time shown: at 6000 ms the notice is still there, at 6001 ms it is
  // gone.
  for (const Case c : {Case{0, true}, Case{5000, true}, Case{6000, true}, Case{6001, false},
                       Case{7000, false}}) {
    SCOPED_TRACE(c.age_ms);
    auto agent = start();
    ASSERT_TRUE(agent);
    mono_ms_ = kUptimeMs;
    set_notice(*agent, "Chrome ist gerade gesperrt");
    // The wall clock plays no part.
    wall_ += 3600;
    mono_ms_ += c.age_ms;
    EXPECT_EQ(current_notice(*agent),
              c.shown ? std::optional<std::string>("Chrome ist gerade gesperrt") : std::nullopt);
    // Once gone, it stays gone; a shown one stays for the next query.
    mono_ms_ = kUptimeMs;
    // With the clock back at the moment of set_notice the age is 0 again. A notice that had merely
    // been hidden would reappear here, so this shows that the query above removed it once it was
    // too old.
    EXPECT_EQ(current_notice(*agent).has_value(), c.shown);
  }
}

TEST_F(AgentTest, NewNoticeReplacesTheOldAndStartsItsOwnSixSeconds) {
  auto agent = start();
  ASSERT_TRUE(agent);
  set_notice(*agent, "alt");
  mono_ms_ += 5000;
  // Does two things at once: it returns the German sentence for the error and sets it as the
  // notice, here 5 s after "alt".
  EXPECT_EQ(fail_with_notice(*agent, CoreError::ticket_expired()), std::string(kErrTicketExpired));
  mono_ms_ += 5000;
  // Now 10 s after the first notice but 5 s after the second. Had the new one kept the old start
  // time, nothing would be shown.
  EXPECT_EQ(current_notice(*agent), std::string(kErrTicketExpired));
  // Brings the second notice to an age of 6001 ms, the first value past the limit.
  mono_ms_ += 1001;
  EXPECT_EQ(current_notice(*agent), std::nullopt);
}

// ---- Error sentences -------------------------------------------------------------------

TEST(ErrorText, EveryEngineErrorHasItsSentence) {
  struct Case {
    CoreError error;
    std::string_view text;
  };
  // Messages from the engine are passed on unchanged behind their German prefix; the braces in the
  // storage case would be lost or fail if the message were used as a format string. The time
  // carried by not_ready does not appear in its sentence.
  const std::vector<Case> cases = {
      {CoreError::no_account(), "zelm ist auf diesem PC noch nicht gekoppelt."},
      {CoreError::not_found(), "Nicht gefunden."},
      {CoreError::invalid("name must not be empty"), "Ungültige Eingabe: name must not be empty"},
      {CoreError::not_ready(1'800'000'123), "Die Wartezeit ist noch nicht abgelaufen."},
      {CoreError::locked(),
       "Das Profil ist gerade aktiv. Bis es endet, kannst du nur strenger werden, also Apps "
       "oder Websites hinzufügen."},
      {CoreError::pause_not_allowed(), "Für dieses Profil ist gerade keine Notfall-Pause möglich."},
      {CoreError::ticket_expired(), "Die Anfrage ist abgelaufen. Starte sie neu."},
      {CoreError::clock_tampered(), "Die Uhrzeit wurde verstellt. Die Anfrage wurde verworfen."},
      {CoreError::storage("io error at C:\\x: {} (os error 5)"),
       "Speicherfehler: io error at C:\\x: {} (os error 5)"},
      {CoreError::crypto("bad key length"), "Kryptografie-Fehler: bad key length"},
      {CoreError::not_genuine(), "Das ist kein zelm murv."},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(c.error), c.text) << c.error.text();
}

// ---- Profiles ----------------------------------------------------------------------------

TEST_F(AgentTest, LookupProfileMatchesTheIdByteForByte) {
  seed_blocks();
  auto agent = start();
  ASSERT_TRUE(agent);
  auto found = lookup_profile(*agent->core, kWork);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found->id, kWork);
  // One near miss for each way of being lenient: other case, a trailing blank, a mere prefix, and
  // the empty id.
  for (std::string_view id : {"P-WORK", "p-work ", "p-wor", ""}) {
    auto missing = lookup_profile(*agent->core, id);
    ASSERT_FALSE(missing.ok()) << id;
    EXPECT_EQ(missing.error(), "Profil nicht gefunden.");
  }
  std::lock_guard lock(agent->status_mutex);
  EXPECT_FALSE(agent->status.notice) << "a failed lookup sets no notice";
}

TEST_F(AgentTest, EditProfileSavesOrTurnsTheEngineErrorIntoANotice) {
  seed_blocks();
  auto agent = start();
  ASSERT_TRUE(agent);

  auto view = lookup_profile(*agent->core, kDone);
  ASSERT_TRUE(view.ok());
  // kDone is not blocking, so this edit meets no lock and tests the plain path: saved, read back
  // from the engine, no notice.
  view->domains.push_back("example.com");
  ASSERT_TRUE(edit_profile(*agent, *view).ok());
  EXPECT_EQ(lookup_profile(*agent->core, kDone)->domains, std::vector<std::string>{"example.com"});
  EXPECT_EQ(current_notice(*agent), std::nullopt);

  // Loosening a running block.
  auto running = lookup_profile(*agent->core, kWork);
  ASSERT_TRUE(running.ok());
  running->strictness = docs::Strictness::relaxed;
  auto locked = edit_profile(*agent, *running);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), std::string(kErrLocked));
  EXPECT_EQ(current_notice(*agent), std::string(kErrLocked));

  // A name of blanks counts as empty. The view is that of the ended profile, so the error comes
  // from the check of the input and not from a lock, and its sentence replaces the notice set
  // before.
  view->name = " ";
  auto invalid = edit_profile(*agent, *view);
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), "Ungültige Eingabe: name must not be empty");
  EXPECT_EQ(current_notice(*agent), invalid.error());
}

// ---- Texts for the page ---------------------------------------------------------------------

TEST(NormalizeSentence, FoldsWhiteSpaceCaseAndAccents) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Runs of white space become one blank and those at the ends disappear. Lower-casing has to come
  // before folding because fold_accents leaves upper-case letters alone: "À" becomes "à" and then
  // "a". The dot above that "İ" leaves behind is a character of its own and stays.
  const std::vector<Case> cases = {
      {"  Ich  BIN\tMüde\n", "ich bin mude"},
      {"Éléphant", "elephant"},
      {"Straße", "straße"},
      {"", ""},
      {" \t\r\n ", ""},
      // Unicode white space beyond ASCII: no-break, ideographic, line separator.
      {"ich\u00a0bin\u3000hier\u2028jetzt", "ich bin hier jetzt"},
      // Full lower-casing, the final sigma included; İ becomes i and a dot above.
      {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
      {"İ", "i\u0307"},
      // Upper-case letters fold after lower-casing.
      {"ÀÇÈÌÑÒÙÝŚŹ", "aceinouysz"},
      // Not folded.
      {"ß æ œ ł ő ű ą Æ Œ Ł", "ß æ œ ł ő ű ą æ œ ł"},
      // An ill-formed byte is a character of its word, written as U+FFFD.
      {"a\xff b", "a\ufffd b"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_sentence(c.in), c.out) << c.in;
}

TEST(NormalizeSentence, FoldTableMapsExactlyItsLetters) {
  struct Row {
    char32_t to;
    std::u32string_view from;
  };
  const std::vector<Row> table = {
      {U'a', U"àáâãäåā"}, {U'c', U"çćč"},  {U'e', U"èéêëēėę"}, {U'i', U"ìíîïī"},
      {U'n', U"ñń"},      {U'o', U"òóôõöøō"}, {U'u', U"ùúûüū"},  {U'y', U"ýÿ"},
      {U's', U"śš"},      {U'z', U"źżž"},
  };
  for (const Row& row : table) {
    // The code point is printed as a number because a char32_t cannot be written to a stream as
    // such.
    for (char32_t c : row.from) EXPECT_EQ(fold_accents(c), row.to) << static_cast<unsigned>(c);
  }
  // Characters that must come back unchanged: plain letters, lower-case letters outside the table,
  // upper-case ones with an accent, a combining mark and the replacement character.
  for (char32_t c : std::u32string_view(U"aAzZ ßæœłőűąÀÉĳ\u0307\uFFFD")) {
    EXPECT_EQ(fold_accents(c), c) << static_cast<unsigned>(c);
  }
}

TEST(LocalTimeOfDay, HoursAndMinutesOfTheTimeMovedByTheOffset) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t t;
    std::int32_t offset;  // seconds east of UTC
    std::string_view text;
  };
  // The time is reduced to its day before the offset is added, and a negative rest counts back
  // from midnight. 1'800'000'000 leaves 28800 s, 08:00; minus 34200 gives -5400, plus 86400 gives
  // 81000, 22:30. For kMax the rest is 55807 s, 15:30, and adding 3600 to that gives 16:30, while
  // kMax + 3600 itself would overflow.
  const std::vector<Case> cases = {
      {0, 3600, "01:00"},
      {86399, 0, "23:59"},
      {0, 0, "00:00"},
      {59, 0, "00:00"},
      {0, -3600, "23:00"},         // west of UTC: the day before
      {-1, 0, "23:59"},            // before 1970
      {1'800'000'000, 19800, "13:30"},  // UTC+5:30
      {1'800'000'000, -34200, "22:30"}, // UTC-9:30
      {86400 * 3 + 82800, 7200, "01:00"},  // past midnight into the next day
      {kMax, 0, "15:30"},
      {kMax, 3600, "16:30"},
      {kMin, 0, "08:29"},
      {kMin, -50400, "18:29"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_time_of_day(c.t, c.offset), c.text) << c.t << " " << c.offset;
  }
}

TEST(OtherDeviceRows, EveryOtherDeviceWithItsPeerStatusAndLanLists) {
  using docs::Platform;
  const std::vector<engine::DeviceView> devices = {
      {"phone", "iPhone", Platform::ios},
      {"me", "Büro-PC", Platform::windows},
      {"mac", "MacBook", Platform::macos},
      {"tab", "Tablet", Platform::android},
  };
  engine::PeerStatus mac_first;
  mac_first.device_id = "mac";
  mac_first.listens = true;
  mac_first.in_sync = true;
  mac_first.last_ok_at = 1'800'000'000;
  // A second status for the same device that contradicts the first in in_sync and last_error, to
  // show which of the two a row takes.
  engine::PeerStatus mac_second = mac_first;
  mac_second.in_sync = false;
  mac_second.last_error = "später";
  engine::PeerStatus phone;
  phone.device_id = "phone";
  phone.last_error = "nicht im Netzwerk gefunden";

  // The statuses are passed in another order than the devices and none is given for "tab", so rows
  // have to be matched by id and a device without a status needs its own defaults.
  const auto rows = other_device_rows(devices, "me", {phone, mac_first, mac_second},
                                      {"mac", "tab"}, {"mac"});
  // Rows follow the order of devices, with "me" left out. The first of the two id lists sets the
  // third flag and the second list the fourth: "mac" is in both, "tab" in the first alone. The row
  // of "mac" has no error, so the first of its two statuses counts.
  const std::vector<DeviceRow> expected = {
      {"phone", "iPhone", "ios", false, false, false, false, std::nullopt,
       "nicht im Netzwerk gefunden"},
      {"mac", "MacBook", "macos", true, true, true, true, 1'800'000'000, std::nullopt},
      {"tab", "Tablet", "android", false, false, true, false, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(rows, expected);
  // With no device but the own one there is nothing to list.
  EXPECT_TRUE(other_device_rows({devices[1]}, "me", {}, {}, {}).empty());
}

}  // namespace
}  // namespace zelm::agent
