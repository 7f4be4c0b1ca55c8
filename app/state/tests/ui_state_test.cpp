// The page's state object and get_state.
//
// The builder writes exactly the golden states of tests/data/ui (which the
// page tests render too, so a key renamed on either side fails somewhere),
// and its rules hold at their edges: lock subtitles, tickets, pauses,
// profiles the configuration lost. get_state then runs on a real agent in
// a temporary data folder, with the clocks set by the test: the reduced
// form, the notice's 6 s on the monotonic clock, the service's "running"
// window, the block view before and after the tray loop's first pass, the
// LAN lists, and an answer that cannot be written as JSON.
#include "app/state/state_query.h"
#include "app/state/ui_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "agent/data_dir.h"
#include "agent/status.h"
#include "app/commands/command_texts.h"
#include "core/docs/config_doc.h"
#include "core/docs/local_doc.h"
#include "core/docs/state_doc.h"
#include "core/engine/account.h"
#include "core/engine/emergency.h"
#include "core/engine/secret_store.h"
#include "core/engine/tests/engine_fixture.h"
#include "tests/support/fixtures.h"

namespace zelm::app {
namespace {

using engine::ActiveBlock;
using engine::BlockView;
using engine::DeviceView;
using engine::EmergencyTicket;
using engine::PeerStatus;
using engine::ProfileView;

// ---- The golden states ------------------------------------------------------------

// The `now` of every golden state, and its zone: Central European winter
// time, one hour east of UTC.
constexpr std::int64_t kNow = 1767254700;
constexpr std::int32_t kCet = 3600;

const std::string kSelf = "3b8e2f4a-9c1d-4e6f-8a2b-5d7c9e1f3a40";
const std::string kPhone = "a1f0c3d2-7b6e-4d5c-9e8f-0a1b2c3d4e5f";
const std::string kMac = "c4d5e6f7-0812-4a3b-8c9d-e0f1a2b3c4d5";
const std::string kPad = "b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e";
const std::string kPixel = "e5f6a7b8-c9d0-4e1f-9a2b-3c4d5e6f7a80";
const std::string kLivingRoom = "08f1e2d3-c4b5-4a69-8778-695a4b3c2d1e";
const std::string kLaptop = "f0e1d2c3-b4a5-4968-8776-5a4b3c2d1e0f";
const std::string kLesen = "0d2c6a1e-5b4f-4c3d-8e7a-9f1b2c3d4e01";
const std::string kFokus = "7e9f1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a02";
const std::string kAbends = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c03";

ProfileView view_of(std::string id, std::string name, std::string color,
                    std::vector<std::string> devices, std::vector<std::string> apps,
                    std::vector<std::string> domains, std::optional<std::uint32_t> max,
                    docs::Strictness strictness) {
  ProfileView p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.icon = "lock";
  p.color = std::move(color);
  p.device_ids = std::move(devices);
  p.apps = std::move(apps);
  p.domains = std::move(domains);
  p.max_duration_min = max;
  p.strictness = strictness;
  return p;
}

PeerStatus peer(std::string id, bool listens, bool in_sync, std::optional<std::int64_t> ok,
                std::optional<std::string> error) {
  PeerStatus s;
  s.device_id = std::move(id);
  s.listens = listens;
  s.in_sync = in_sync;
  s.last_ok_at = ok;
  s.last_error = std::move(error);
  return s;
}

// A block of Lesen that began 12:34 before now.
ActiveBlock lesen_block(std::optional<std::int64_t> paused_until, std::uint32_t pauses_left) {
  ActiveBlock b;
  b.profile_id = kLesen;
  b.started_at = kNow - 754;
  b.paused_until = paused_until;
  b.pauses_left = pauses_left;
  return b;
}

// Lesen's lists as the engine's block view holds them.
BlockView lesen_view() {
  BlockView v;
  v.profile_ids = {kLesen};
  v.apps = {"chrome.exe", "discord.exe"};
  v.domains = {"reddit.com", "youtube.com"};
  v.hosts = {"reddit.com", "www.reddit.com", "www.youtube.com", "youtube.com"};
  v.active = true;
  return v;
}

// The "free" state: paired with a phone and a laptop, three profiles, nothing blocking.
StateInputs free_inputs() {
  StateInputs in;
  in.installed = true;
  in.overview.device_id = kSelf;
  in.overview.devices = {DeviceView{kSelf, "Arbeits-PC", docs::Platform::windows},
                         DeviceView{kPhone, "Annas iPhone", docs::Platform::ios},
                         DeviceView{kMac, "MacBook", docs::Platform::macos}};
  in.overview.profiles = {
      view_of(kLesen, "Lesen", "#4F46E5", {kSelf}, {"chrome.exe", "discord.exe"},
              {"youtube.com", "reddit.com"}, 120, docs::Strictness::normal),
      view_of(kFokus, "Fokus", "#FF5A36", {kSelf}, {}, {}, std::nullopt, docs::Strictness::strict),
      view_of(kAbends, "Abends", "#0EA5E9", {kPhone}, {}, {"netflix.com"}, 90,
              docs::Strictness::relaxed)};
  in.lan.port = 52170;
  in.lan.browsing = true;
  in.lan.visible = {kPhone};
  in.peers = {peer(kPhone, false, true, kNow - 40, std::nullopt),
              peer(kMac, true, false, std::nullopt, "Zeitüberschreitung")};
  in.service = docs::ServiceStatus{};
  in.service->at = kNow - 1;
  in.now = kNow;
  in.utc_offset = kCet;
  in.has_account = true;
  return in;
}

// The other states differ from "free" only in what the phone-and-PC
// account does now; the laptop is not part of them.
StateInputs without_mac() {
  StateInputs in = free_inputs();
  in.overview.devices.pop_back();
  in.peers.pop_back();
  return in;
}

TEST(UiStateGolden, BuilderWritesEveryGoldenStateExactly) {
  struct Case {
    std::string name;
    StateInputs inputs;
  };
  std::vector<Case> cases;
  cases.push_back({"free", free_inputs()});
  {
    StateInputs in = without_mac();
    in.blocks = {lesen_block(std::nullopt, 3)};
    in.view = lesen_view();
    in.blocking = {kLesen};
    in.service->hosts = 8;
    cases.push_back({"blocked", std::move(in)});
  }
  {
    // A running pause lifts the block from the view, not from the blocks.
    StateInputs in = without_mac();
    in.blocks = {lesen_block(kNow + 420, 2)};
    in.blocking = {kLesen};
    cases.push_back({"paused", std::move(in)});
  }
  {
    StateInputs in = without_mac();
    in.lan.port.reset();
    in.lan.listen_error = "Port 52170 ist belegt";
    in.lan.browsing = false;
    in.lan.mdns_error = "Avahi antwortet nicht";
    in.lan.visible.clear();
    in.service->at = kNow - 16;
    in.service->hosts_error = "Zugriff verweigert (os error 5)";
    in.notice = std::string(commands::kWrongSentenceText);
    in.dry_run = true;
    in.installed = false;
    cases.push_back({"problems", std::move(in)});
  }
  {
    // Every platform of a peer, and what the sync bookkeeping says of each.
    StateInputs in = free_inputs();
    in.overview.devices = {DeviceView{kSelf, "Arbeits-PC", docs::Platform::windows},
                           DeviceView{kPhone, "Annas iPhone", docs::Platform::ios},
                           DeviceView{kPad, "Annas iPad", docs::Platform::ipados},
                           DeviceView{kMac, "MacBook", docs::Platform::macos},
                           DeviceView{kPixel, "Pixel 8", docs::Platform::android},
                           DeviceView{kLivingRoom, "Wohnzimmer-PC", docs::Platform::windows},
                           DeviceView{kLaptop, "Laptop", docs::Platform::linux}};
    in.peers = {peer(kPhone, false, true, kNow - 40, "Verbindung abgebrochen"),
                peer(kPad, true, true, kNow - 3600, "Zeitüberschreitung"),
                peer(kMac, true, false, std::nullopt, "Verbindung abgelehnt"),
                peer(kPixel, false, false, std::nullopt, std::nullopt),
                peer(kLivingRoom, true, false, kNow - 86400, std::nullopt),
                peer(kLaptop, true, false, std::nullopt, std::nullopt)};
    in.lan.visible = {kLivingRoom, kPhone};
    in.lan.syncing = {kPhone};
    cases.push_back({"devices", std::move(in)});
  }
  {
    // Both blocks here with a request each: Lesen's end request made 28:30
    // after its block began, ready in 1:30; Abends's pause ready in 0:30.
    StateInputs in = without_mac();
    in.overview.profiles[2].device_ids = {kSelf};
    ActiveBlock lesen = lesen_block(std::nullopt, 3);
    lesen.started_at = kNow - 1800;
    ActiveBlock abends;
    abends.profile_id = kAbends;
    abends.started_at = kNow - 300;
    in.blocks = {lesen, abends};
    in.view = lesen_view();
    in.view.profile_ids = {kLesen, kAbends};
    in.view.domains.insert("netflix.com");
    in.view.hosts.insert({"netflix.com", "www.netflix.com"});
    in.blocking = {kLesen, kAbends};
    in.tickets[kLesen] = EmergencyTicket{kLesen, docs::TicketKind::end, kNow - 1710, kNow + 90,
                                         kNow + 390};
    in.tickets[kAbends] =
        EmergencyTicket{kAbends, docs::TicketKind::pause, kNow - 30, kNow + 30, std::nullopt};
    in.service->hosts = 12;
    cases.push_back({"requests", std::move(in)});
  }
  {
    // Fokus, whole screen, is in the view (which names it before Lesen)
    // but not yet among the blocks: the subtitle names it without a time.
    StateInputs in = without_mac();
    in.blocks = {lesen_block(std::nullopt, 3)};
    in.view = lesen_view();
    in.view.profile_ids = {kFokus, kLesen};
    in.view.full_screen = true;
    in.blocking = {kLesen, kFokus};
    in.service->hosts = 8;
    in.lock_shown = true;
    cases.push_back({"two_blocks", std::move(in)});
  }
  {
    StateInputs in;
    in.installed = true;
    in.overview.device_id = kSelf;
    in.lan.port = 52170;
    in.lan.browsing = true;
    in.now = kNow;
    in.utc_offset = kCet;
    cases.push_back({"unpaired", std::move(in)});
  }
  for (const Case& c : cases) {
    const std::string want = zelm::test::ui_golden(std::string(c.name) + ".json");
    ASSERT_FALSE(want.empty()) << c.name;
    EXPECT_EQ(to_json(build_ui_state(c.inputs)), want) << c.name;
    // The key tables read what they write.
    auto parsed = json::parse<UiState>(want);
    ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error().text();
    EXPECT_EQ(to_json(*parsed), want) << c.name;
  }
  EXPECT_EQ(to_json(build_reduced_state("Datenordner nicht lesbar: Zugriff verweigert (os error 5)",
                                        true)),
            zelm::test::ui_golden("reduced.json"));
}

// ---- The builder's rules ---------------------------------------------------------

TEST(UiStateBuilder, LockSubtitleNamesTheWholeScreenProfileElseTheFirst) {
  const std::string a = "p-a", b = "p-b";
  engine::AccountOverview overview;
  overview.device_id = kSelf;
  overview.profiles = {
      view_of(b, "Bildschirm", "#000000", {kSelf}, {}, {}, 60, docs::Strictness::normal),
      view_of(a, "Apps", "#000000", {kSelf}, {"game.exe"}, {}, 60, docs::Strictness::normal)};
  ActiveBlock started_a;
  started_a.profile_id = a;
  started_a.started_at = kNow - 3600;  // 08:05 in the zone of kCet
  ActiveBlock started_b = started_a;
  started_b.profile_id = b;
  started_b.started_at = kNow - 60;  // 09:04
  struct Case {
    const char* what;
    std::vector<std::string> view_ids;
    std::vector<ActiveBlock> blocks;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no block", {}, {started_a, started_b}, "Ein Profil ist aktiv"},
      {"the later id covers the whole screen", {a, b}, {started_a, started_b},
       "Bildschirm ist aktiv \u00b7 seit 09:04"},
      {"in any order of the view", {b, a}, {started_a, started_b},
       "Bildschirm ist aktiv \u00b7 seit 09:04"},
      {"none covers the whole screen: the first id", {a, "p-z"}, {started_a},
       "Apps ist aktiv \u00b7 seit 08:05"},
      {"the blocks lag the view", {b}, {started_a}, "Bildschirm ist aktiv"},
      {"a profile the configuration lost", {"p-0"}, {}, "Profil ist aktiv"},
  };
  for (const Case& c : cases) {
    BlockView view;
    view.profile_ids = c.view_ids;
    view.active = !c.view_ids.empty();
    EXPECT_EQ(lock_subtitle(view, overview, c.blocks, kCet), c.want) << c.what;
  }
}

TEST(UiStateBuilder, ActiveBlocksProfilesAndTickets) {
  StateInputs in = free_inputs();
  // Lesen blocks here with a pending end request; Abends blocks on the
  // phone only, and its stale request is not shown; a block of a profile
  // the configuration no longer holds shows as "Profil"; a pause that ends
  // exactly now no longer counts as running.
  ActiveBlock gone;
  gone.profile_id = "p-gone";
  gone.started_at = kNow - 100;
  gone.paused_until = kNow;
  in.blocks = {lesen_block(std::nullopt, 3), gone};
  in.blocking = {kLesen, kAbends};
  in.tickets[kLesen] = EmergencyTicket{kLesen, docs::TicketKind::end, kNow - 60, kNow + 1740,
                                       kNow + 2040};
  in.tickets[kAbends] = EmergencyTicket{kAbends, docs::TicketKind::pause, kNow, kNow + 60, {}};
  const UiState s = build_ui_state(in);

  ASSERT_EQ(s.active.size(), 2u);
  EXPECT_EQ(json::to_compact(s.active[1]),
            R"({"profileId":"p-gone","name":"Profil","color":"","since":1767254600,)"
            R"("sinceText":"09:03","pausedUntil":1767254700,"pausedUntilText":"09:05",)"
            R"("pausesLeft":null,"paused":false})");

  ASSERT_EQ(s.profiles.size(), 3u);
  const UiProfile& lesen = s.profiles[0];
  EXPECT_TRUE(lesen.active && lesen.locked);
  EXPECT_EQ(json::to_compact(lesen.ticket),
            R"({"kind":"end","requestedAt":1767254640,"readyAt":1767256440,"expiresAt":1767256740})");
  const UiProfile& abends = s.profiles[2];
  EXPECT_FALSE(abends.active);
  EXPECT_TRUE(abends.locked);
  EXPECT_FALSE(abends.ticket.has_value());

  // The same pause request on a profile that blocks here.
  in.blocks.push_back(ActiveBlock{kAbends, std::nullopt, kNow - 5, std::nullopt, std::nullopt,
                                  std::nullopt});
  EXPECT_EQ(json::to_compact(build_ui_state(in).profiles[2].ticket),
            R"({"kind":"pause","requestedAt":1767254700,"readyAt":1767254760,"expiresAt":null})");
}

TEST(UiStateBuilder, DevicesAndNameWhenTheListLacksThisPc) {
  StateInputs in = free_inputs();
  in.overview.devices.erase(in.overview.devices.begin());
  in.lan.syncing = {kMac};
  const UiState s = build_ui_state(in);
  EXPECT_EQ(s.device_name, "");
  ASSERT_EQ(s.devices.size(), 2u);
  EXPECT_EQ(json::to_compact(s.devices[1]),
            R"({"id":"c4d5e6f7-0812-4a3b-8c9d-e0f1a2b3c4d5","name":"MacBook","platform":"macos",)"
            R"("listens":true,"inSync":false,"visible":false,"syncing":true,"lastOkAt":null,)"
            R"("lastError":"Zeitüberschreitung"})");
  // A device that the sync bookkeeping does not know.
  in.peers.clear();
  const UiDevice phone = build_ui_state(in).devices[0];
  EXPECT_FALSE(phone.listens || phone.in_sync);
  EXPECT_TRUE(phone.visible);
}

// ---- get_state on a real agent ---------------------------------------------------

constexpr std::uint64_t kMonoStartMs = 7'200'000;

class StateQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.path() / "data";
    agent::AgentDeps deps;
    deps.now = [this] { return wall_; };
    deps.monotonic_ms = [this] { return mono_ms_; };
    deps.open_core = [this](const os::Path& data) {
      return engine::open_core_with(os::path_text(agent::core_dir(data)), "Arbeits-PC",
                                    docs::Platform::windows,
                                    std::make_unique<engine::test::MemorySecretStore>(),
                                    engine::CoreParts{clock_, nullptr});
    };
    auto started = agent::agent_start(data_, false, deps);
    ASSERT_TRUE(started.ok()) << started.error();
    agent_ = *started;
    context_.agent = agent_;
    context_.lock_shown = [this] { return lock_shown_; };
    deps_.installed = [] { return true; };
    deps_.now = [this] { return wall_; };
    deps_.utc_offset = [] { return kCet; };
  }

  UiState state() {
    auto text = get_state(context_, deps_);
    EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error());
    if (!text.ok()) return {};
    auto parsed = json::parse<UiState>(*text);
    EXPECT_TRUE(parsed.ok()) << *text;
    return parsed.ok() ? *parsed : UiState{};
  }

  // A whole-screen profile of this PC, blocking since `since`.
  void seed_block(std::int64_t since) {
    const store::Path& store = agent_->core->storage_dir();
    auto config = docs::load_config_doc(store);
    ASSERT_TRUE(config.ok() && config->has_value());
    docs::ConfigDoc c = **config;
    docs::ProfileRec p = engine::test::profile("p-lock", {agent_->core->device_id()});
    p.name = "Abend";
    c.profiles.push_back(p);
    ASSERT_TRUE(docs::save_config_doc(store, c).ok());
    docs::StateDoc s;
    s.profiles["p-lock"] = docs::ProfileState{true, since, "phone", std::nullopt};
    ASSERT_TRUE(docs::save_state_doc(store, s).ok());
  }

  zelm::test::TempDir dir_;
  os::Path data_;
  std::int64_t wall_ = kNow;
  std::uint64_t mono_ms_ = kMonoStartMs;
  bool lock_shown_ = false;
  std::shared_ptr<engine::test::FakeClock> clock_ =
      std::make_shared<engine::test::FakeClock>(kNow, kMonoStartMs / 1000);
  std::shared_ptr<agent::Agent> agent_;
  StateContext context_;
  StateDeps deps_;
};

TEST_F(StateQueryTest, WithoutAgentOnlyTheReducedFormAndNothingElseAsked) {
  int asked = 0;
  StateContext failed;
  failed.start_error = "Ablage /x nicht beschreibbar: Permission denied (os error 13)";
  failed.lock_shown = [&] { return ++asked, true; };
  StateDeps deps = deps_;
  deps.now = [&] { return ++asked, kNow; };
  deps.utc_offset = [&] { return ++asked, kCet; };
  deps.installed = [] { return false; };
  auto text = get_state(failed, deps);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            R"j({"startError":"Ablage /x nicht beschreibbar: Permission denied (os error 13)",)j"
            R"j("platform":"windows","installed":false,"lockShown":false})j");
  EXPECT_EQ(asked, 0);
}

TEST_F(StateQueryTest, FreshAgentGivesTheNormalFormWithEveryKey) {
  lock_shown_ = true;
  auto text = get_state(context_, deps_);
  ASSERT_TRUE(text.ok());
  const std::string& self = agent_->core->device_id();
  EXPECT_EQ(*text,
            R"({"now":1767254700,"version":"0.1.0","deviceName":"Arbeits-PC","selfId":")" + self +
                R"(","hasAccount":false,"block":{"active":false,"fullScreen":false,"profileIds":[],)"
                R"("apps":[],"hosts":0},"lockSubtitle":"Ein Profil ist aktiv","active":[],)"
                R"("profiles":[],"devices":[],"lan":{"listening":false,"port":null,"error":null,)"
                R"("browsing":false,"mdnsError":null,"visible":[],"syncing":[]},)"
                R"("service":{"known":false,"running":false,"hosts":0,"error":null},)"
                R"("notice":null,"pairedName":null,"dryRun":false,"startError":null,)"
                R"("platform":"windows","installed":true,"lockShown":true})");
}

TEST_F(StateQueryTest, NoticeShownForSixSecondsOnTheMonotonicClock) {
  agent::set_notice(*agent_, "Profil gespeichert.");
  // The wall clock plays no part: turned back a day, the notice stays.
  wall_ -= 86400;
  mono_ms_ += 6000;
  EXPECT_EQ(state().notice, "Profil gespeichert.");
  mono_ms_ += 1;
  EXPECT_EQ(state().notice, std::nullopt);
  {
    std::lock_guard lock(agent_->status_mutex);
    EXPECT_FALSE(agent_->status.notice.has_value()) << "removed for every later call";
  }
  EXPECT_EQ(state().notice, std::nullopt);
  agent::set_notice(*agent_, "Neu.");
  EXPECT_EQ(state().notice, "Neu.");
}

TEST_F(StateQueryTest, PairedNameStaysUntilCleared) {
  {
    std::lock_guard lock(agent_->status_mutex);
    agent_->status.paired_name = "Annas iPhone";
  }
  mono_ms_ += 60'000;
  EXPECT_EQ(state().paired_name, "Annas iPhone");
  EXPECT_EQ(state().paired_name, "Annas iPhone");
}

TEST_F(StateQueryTest, ServiceRunningWindowAtItsBoundaries) {
  struct Case {
    std::optional<std::int64_t> written;  // service.json's `at` relative to now; none: no file
    bool running;
  };
  const std::vector<Case> cases = {
      {-15, true}, {-16, false}, {0, true}, {5, true}, {6, false}, {std::nullopt, false},
  };
  const os::Path file = agent::service_status_path(data_);
  for (const Case& c : cases) {
    std::filesystem::remove(file);
    if (c.written) {
      docs::ServiceStatus status;
      status.at = kNow + *c.written;
      status.hosts = 12;
      status.hosts_error = "hosts nicht schreibbar";
      ASSERT_TRUE(agent::write_service_status(file, status).ok());
    }
    const UiService s = state().service;
    const std::string what = c.written ? std::to_string(*c.written) : "no file";
    EXPECT_EQ(s.known, c.written.has_value()) << what;
    EXPECT_EQ(s.running, c.running) << what;
    EXPECT_EQ(s.hosts, c.written ? 12u : 0u) << what;
    EXPECT_EQ(s.error, c.written ? std::optional<std::string>("hosts nicht schreibbar")
                                 : std::nullopt)
        << what;
  }
  // A file that does not parse reads like a missing one.
  ASSERT_TRUE(os::write_file(file, "{\"at\":", false).ok());
  EXPECT_FALSE(state().service.known);
}

TEST_F(StateQueryTest, BlockFromTheEngineUntilTheTrayLoopStoredItsView) {
  seed_block(kNow - 600);
  const UiState before = state();
  EXPECT_TRUE(before.block.active);
  EXPECT_TRUE(before.block.full_screen);
  EXPECT_EQ(before.block.profile_ids, std::vector<std::string>{"p-lock"});
  EXPECT_EQ(before.lock_subtitle, "Abend ist aktiv \u00b7 seit 08:55");
  ASSERT_EQ(before.profiles.size(), 1u);
  EXPECT_TRUE(before.profiles[0].active && before.profiles[0].locked);
  ASSERT_EQ(before.active.size(), 1u);
  EXPECT_EQ(before.active[0].since_text, "08:55");

  // The tray loop's pass saw nothing to block yet: its view counts.
  {
    std::lock_guard lock(agent_->status_mutex);
    agent_->status.last_view = BlockView{};
  }
  const UiState after = state();
  EXPECT_FALSE(after.block.active);
  EXPECT_EQ(after.lock_subtitle, "Ein Profil ist aktiv");
  EXPECT_EQ(after.active.size(), 1u);
}

TEST_F(StateQueryTest, LanListsAndDevicesFollowTheLanPart) {
  const store::Path& store = agent_->core->storage_dir();
  auto config = docs::load_config_doc(store);
  ASSERT_TRUE(config.ok() && config->has_value());
  docs::ConfigDoc c = **config;
  for (const char* id : {"d-zulu", "d-alpha", "d-mike"}) {
    docs::DeviceRec d;
    d.id = id;
    d.name = id;
    d.platform = "linux";
    c.devices.push_back(d);
  }
  ASSERT_TRUE(docs::save_config_doc(store, c).ok());
  {
    std::lock_guard lock(agent_->lan->lan_state_mutex);
    agent::LanState& lan = agent_->lan->lan_state;
    lan.visible_peers["d-zulu"] = {};
    lan.visible_peers["d-alpha"] = {};
    lan.visible_peers["d-unknown"] = {};
    lan.syncing_peers = {"d-mike"};
    lan.listen_port = 40123;
    lan.mdns_error = "Avahi antwortet nicht";
    lan.browse_running = true;
  }
  const UiState s = state();
  EXPECT_EQ(json::to_compact(s.lan),
            R"({"listening":true,"port":40123,"error":null,"browsing":true,)"
            R"("mdnsError":"Avahi antwortet nicht","visible":["d-alpha","d-unknown","d-zulu"],)"
            R"("syncing":["d-mike"]})");
  std::vector<std::string> rows;
  for (const UiDevice& d : s.devices) {
    rows.push_back(d.id + (d.visible ? " visible" : "") + (d.syncing ? " syncing" : ""));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"d-zulu visible", "d-alpha visible", "d-mike syncing"}));
}

// get_state reads the documents once and applies the engine's rules to that
// reading; what it gathers must be what the engine's own queries answer.
TEST_F(StateQueryTest, OneReadingAnswersAsTheEnginesQueries) {
  engine::Core& core = *agent_->core;
  const std::string self = core.device_id();
  const store::Path& store = core.storage_dir();
  auto config = docs::load_config_doc(store);
  ASSERT_TRUE(config.ok() && config->has_value());
  docs::ConfigDoc c = **config;
  docs::DeviceRec phone;
  phone.id = "d-phone";
  phone.name = "Telefon";
  phone.platform = "android";
  docs::DeviceRec old = phone;
  old.id = "d-old";
  old.deleted = true;
  c.devices.push_back(phone);
  c.devices.push_back(old);
  auto add = [&](const char* id, std::vector<std::string> devices, std::optional<std::uint32_t> max,
                 bool deleted = false) {
    docs::ProfileRec p = engine::test::profile(id, std::move(devices), max);
    p.per_device[self] = engine::test::per_device({"game.exe"}, {"example.com"});
    p.deleted = deleted;
    c.profiles.push_back(p);
  };
  add("p-end", {self}, 600);         // an end request of this block
  add("p-stale", {self}, 600);       // a request of an earlier block
  add("p-lapsed", {self}, 600);      // an end request past its expiry
  add("p-pause", {self}, 600);       // a pause request, which does not lapse
  add("p-elsewhere", {"d-phone"}, 600);  // blocks on the phone only
  add("p-over", {self}, 10);         // its maximum duration has run out
  add("p-idle", {self}, 600);
  add("p-gone", {self}, 600, true);
  ASSERT_TRUE(docs::save_config_doc(store, c).ok());
  docs::StateDoc s;
  for (const char* id : {"p-end", "p-stale", "p-lapsed", "p-pause", "p-elsewhere", "p-over", "p-gone"}) {
    s.profiles[id] = docs::ProfileState{true, kNow - 1200, "phone", std::nullopt};
  }
  ASSERT_TRUE(docs::save_state_doc(store, s).ok());
  auto local = docs::load_local_doc(store);
  ASSERT_TRUE(local.ok() && local->has_value());
  docs::LocalDoc l = **local;
  auto request = [&](const char* id, std::int64_t session, docs::TicketKind kind,
                     std::optional<std::int64_t> expires) {
    docs::EmergencyRec rec;
    rec.session = session;
    rec.ticket = docs::TicketRec{kind, kNow - 600, kNow - 300, expires};
    l.emergency[id] = rec;
  };
  request("p-end", kNow - 1200, docs::TicketKind::end, kNow + 1);
  request("p-stale", kNow - 5000, docs::TicketKind::end, kNow + 1);
  request("p-lapsed", kNow - 1200, docs::TicketKind::end, kNow - 1);
  request("p-pause", kNow - 1200, docs::TicketKind::pause, std::nullopt);
  request("p-elsewhere", kNow - 1200, docs::TicketKind::pause, std::nullopt);
  l.account_id = "account-1";
  ASSERT_TRUE(docs::save_local_doc(store, l).ok());
  core.secrets().put(engine::kAccountKeySecret, std::vector<std::uint8_t>(32, 7));

  const StateInputs in = gather_state(*agent_, true, context_, deps_);
  EXPECT_EQ(in.overview, engine::account_overview(core));
  EXPECT_EQ(in.blocks, engine::current_blocks(core));
  EXPECT_EQ(in.view, engine::effective_block(core));
  EXPECT_EQ(in.has_account, engine::has_account(core));
  std::set<std::string> blocking;
  std::map<std::string, EmergencyTicket> tickets;
  for (const auto& p : in.overview.profiles) {
    if (engine::is_blocking(core, p.id)) blocking.insert(p.id);
    if (auto t = engine::emergency_status(core, p.id)) tickets.emplace(p.id, *t);
  }
  EXPECT_EQ(in.blocking, blocking);
  EXPECT_EQ(in.tickets, tickets);
  // The cases above are what they say they are.
  EXPECT_TRUE(in.has_account);
  EXPECT_EQ(in.blocking, (std::set<std::string>{"p-end", "p-stale", "p-lapsed", "p-pause",
                                                 "p-elsewhere"}));
  std::vector<std::string> with_ticket;
  for (const auto& [id, ticket] : in.tickets) with_ticket.push_back(id);
  EXPECT_EQ(with_ticket, (std::vector<std::string>{"p-end", "p-pause"}));
}

TEST_F(StateQueryTest, UnreadableDocumentsGiveAnEmptyAccount) {
  const store::Path& store = agent_->core->storage_dir();
  ASSERT_TRUE(os::write_file(store / "config.json", "{", false).ok());
  const UiState s = state();
  EXPECT_EQ(s.self_id, agent_->core->device_id());
  EXPECT_EQ(s.device_name, "");
  EXPECT_TRUE(s.profiles.empty() && s.devices.empty() && s.active.empty());
  EXPECT_FALSE(s.has_account || s.block.active);
}

// A text that is not UTF-8 (an OS error text, say) never spoils the whole
// answer: the writer puts U+FFFD for the bad byte and the poll goes on.
TEST_F(StateQueryTest, TextThatIsNotUtf8IsShownWithAReplacement) {
  {
    std::lock_guard lock(agent_->lan->lan_state_mutex);
    agent_->lan->lan_state.listen_error = std::string("Port \xff belegt");
  }
  auto text = get_state(context_, deps_);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_NE(text->find("\"error\":\"Port \xef\xbf\xbd belegt\""), std::string::npos) << *text;
}

}  // namespace
}  // namespace zelm::app
