// Profile editing: what save_profile stores, what it refuses, the lock rule
// while a profile blocks, the other devices' entries, block_start for a
// device that joins a running block, updated_at against earlier records of
// the id; and the read views (overview, own platform, peer status).
#include "core/engine/profiles.h"

#include <gtest/gtest.h>

#include "core/engine/block_view.h"
#include "core/engine/diagnostics.h"
#include "core/engine/tests/engine_fixture.h"

namespace zelm::engine::test {
namespace {

using docs::EventType;
using docs::Strictness;
using Strings = std::vector<std::string>;

class ProfilesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Two more devices of the account, and one that was removed.
    docs::ConfigDoc c = config();
    c.devices.push_back(docs::DeviceRec{"phone", "Handy", "ios", std::nullopt, kT0, false});
    c.devices.push_back(docs::DeviceRec{"mac", "Laptop", "macos", std::nullopt, kT0, false});
    c.devices.push_back(docs::DeviceRec{"gone", "Alt", "android", std::nullopt, kT0, true});
    put_config(c);
  }

  ProfileView input(std::string name = "Fokus") {
    ProfileView v;
    v.name = std::move(name);
    v.max_duration_min = 60;
    return v;
  }
  ProfileView view_of(std::string_view id) {
    for (auto& p : account_overview(core()).profiles) {
      if (p.id == id) return p;
    }
    ADD_FAILURE() << "no profile " << id;
    return {};
  }
  const docs::ProfileRec* stored(const docs::ConfigDoc& c, std::string_view id) {
    for (const auto& p : c.profiles) {
      if (p.id == id) return &p;
    }
    return nullptr;
  }
  void set_own_platform(std::string platform) {
    docs::ConfigDoc c = config();
    for (auto& d : c.devices) {
      if (d.id == me()) d.platform = std::move(platform);
    }
    put_config(c);
  }
};

TEST_F(ProfilesTest, NewProfileIsStoredInItsCleanForm) {
  ProfileView v;
  v.name = "\u00A0 Lernen für Prüfungen\u3000";
  v.icon = "  ";
  v.color = " #10B981 ";
  v.apps = {" a.exe", "a.exe", "", "b.exe", "A.exe"};
  v.domains = {"HTTPS://Example.org/path?q", "example.org.", "http://https://x.example",
               "https://http://y.example", " "};
  v.strictness = Strictness::relaxed;
  const std::uint64_t version = config().version;

  auto saved = save_profile(core(), v);
  ASSERT_TRUE(saved) << saved.error().text();
  const std::string& id = saved->id;
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(saved->name, "Lernen für Prüfungen");
  EXPECT_EQ(saved->icon, "lock");
  EXPECT_EQ(saved->color, "#10B981");
  EXPECT_EQ(saved->device_ids, Strings{me()});
  EXPECT_EQ(saved->apps, (Strings{"a.exe", "b.exe", "A.exe"}));
  EXPECT_EQ(saved->domains, (Strings{"example.org", "https:", "y.example"}));
  EXPECT_EQ(saved->max_duration_min, std::nullopt);
  EXPECT_EQ(saved->strictness, Strictness::relaxed);

  const docs::ConfigDoc c = config();
  EXPECT_EQ(c.version, version + 1);
  ASSERT_EQ(c.profiles.size(), 1u);
  const docs::ProfileRec& rec = c.profiles[0];
  EXPECT_EQ(rec.strictness, "relaxed");
  EXPECT_EQ(rec.updated_at, clock_->now());
  EXPECT_FALSE(rec.deleted);
  ASSERT_EQ(rec.per_device.size(), 1u);
  EXPECT_EQ(rec.per_device.at(me()).apps, saved->apps);
  EXPECT_EQ(rec.per_device.at(me()).ios_selection_ref, std::nullopt);
  EXPECT_EQ(view_of(id), *saved);
  EXPECT_TRUE(events().empty());
}

TEST_F(ProfilesTest, RefusedInputsLeaveConfigAlone) {
  struct Row {
    const char* name;
    ProfileView view;
    std::string error;
  };
  const std::string self = me();
  auto with = [&](auto change) {
    ProfileView v = input();
    change(v);
    return v;
  };
  const Row rows[] = {
      {"blank name", with([](ProfileView& v) { v.name = " \u2003 "; }),
       "invalid input: name must not be empty"},
      {"101 characters", with([](ProfileView& v) {
         v.name.clear();
         for (int i = 0; i < 101; ++i) v.name += "ö";
       }),
       "invalid input: name too long (max 100)"},
      {"zero minutes", with([](ProfileView& v) { v.max_duration_min = 0; }),
       "invalid input: max_duration_min must be 1..=10080 or null"},
      {"unlimited strict", with([](ProfileView& v) {
         v.max_duration_min.reset();
         v.strictness = Strictness::strict;
       }),
       "invalid input: unlimited max duration is not allowed for strictness Strict"},
      {"long id", with([](ProfileView& v) { v.id = std::string(65, 'x'); }),
       "invalid input: id too long"},
      {"name checked before the id", with([](ProfileView& v) {
         v.name = "";
         v.id = std::string(65, 'x');
       }),
       "invalid input: name must not be empty"},
      {"unknown device", with([&](ProfileView& v) { v.device_ids = {self, "tablet", "other"}; }),
       "invalid input: unknown device id tablet"},
      {"removed device", with([](ProfileView& v) { v.device_ids = {"gone"}; }),
       "invalid input: unknown device id gone"},
      {"name not UTF-8", with([](ProfileView& v) { v.name = "Fokus\xC3"; }),
       "invalid input: name is not valid UTF-8"},
      {"domain not UTF-8", with([](ProfileView& v) { v.domains = {"a.example", "\xFF.example"}; }),
       "invalid input: domains is not valid UTF-8"},
  };
  const std::string before = *file(store::kConfigFile);
  for (const Row& row : rows) {
    auto r = save_profile(core(), row.view);
    ASSERT_FALSE(r) << row.name;
    EXPECT_EQ(r.error().text(), row.error) << row.name;
  }
  EXPECT_EQ(*file(store::kConfigFile), before);
}

TEST_F(ProfilesTest, LimitsThatPass) {
  ProfileView v = input(std::string(100, 'a'));
  v.id = std::string(64, 'i');
  v.max_duration_min = 10080;
  EXPECT_TRUE(save_profile(core(), v));
  ProfileView relaxed = input("Ohne Ende");
  relaxed.max_duration_min.reset();
  EXPECT_TRUE(save_profile(core(), relaxed));
  ProfileView listed = input("Überall");
  listed.device_ids = {" phone ", "mac", "phone", ""};
  auto saved = save_profile(core(), listed);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->device_ids, (Strings{"phone", "mac"}));
}

// Edits of a blocking profile p (this device only, apps {a.exe}, 60
// minutes, normal): only tightening passes. The same edits of a profile
// that is not blocking all pass.
TEST_F(ProfilesTest, LockRule) {
  struct Row {
    const char* name;
    void (*edit)(ProfileView&);
    bool locked;
  };
  const Row rows[] = {
      {"unchanged", [](ProfileView&) {}, false},
      {"adding an app", [](ProfileView& v) { v.apps.push_back("b.exe"); }, false},
      {"adding a domain", [](ProfileView& v) { v.domains.push_back("example.org"); }, false},
      {"adding a device", [](ProfileView& v) { v.device_ids.push_back("phone"); }, false},
      {"raising strictness", [](ProfileView& v) { v.strictness = Strictness::strict; }, false},
      {"new name, icon and colour",
       [](ProfileView& v) {
         v.name = "Anders";
         v.icon = "star";
         v.color = "#000000";
       },
       false},
      {"reordering apps",
       [](ProfileView& v) { v.apps = {"b.exe", "a.exe"}; }, false},
      {"removing the app", [](ProfileView& v) { v.apps = {"b.exe"}; }, true},
      {"switching to whole screen", [](ProfileView& v) { v.apps.clear(); }, true},
      {"lowering strictness", [](ProfileView& v) { v.strictness = Strictness::relaxed; }, true},
      {"longer maximum", [](ProfileView& v) { v.max_duration_min = 90; }, true},
      {"shorter maximum", [](ProfileView& v) { v.max_duration_min = 30; }, true},
      {"no maximum", [](ProfileView& v) { v.max_duration_min.reset(); }, true},
      {"dropping this device", [](ProfileView& v) { v.device_ids = {"phone"}; }, true},
      {"app only in another case", [](ProfileView& v) { v.apps = {"A.exe"}; }, true},
  };
  int n = 0;
  for (const bool blocking : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (blocking ? " (blocking)" : " (not blocking)"));
      const std::string id = "p" + std::to_string(n++);
      auto p = profile(id, {me()}, 60, "normal");
      p.per_device[me()] = per_device({"a.exe"}, {});
      add_profiles({p});
      if (blocking) start_block(id, clock_->now());
      const docs::ProfileRec before = *stored(config(), id);

      ProfileView v = view_of(id);
      row.edit(v);
      auto r = save_profile(core(), v);
      if (blocking && row.locked) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), CoreError::locked());
        EXPECT_EQ(r.error().text(), "profile is active and locked");
        EXPECT_EQ(*stored(config(), id), before);
      } else {
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(view_of(id), *r);
      }
    }
  }
}

TEST_F(ProfilesTest, WholeScreenBlockTakesNoLists) {
  struct Row {
    const char* name;
    std::string platform;  // this device's platform text
    bool empty_entry;      // an entry with empty lists instead of none
    void (*edit)(ProfileView&);
    bool locked;
  };
  const Row rows[] = {
      {"adding an app", "windows", false, [](ProfileView& v) { v.apps = {"a.exe"}; }, true},
      {"adding a domain", "windows", true, [](ProfileView& v) { v.domains = {"a.example"}; }, true},
      {"raising strictness", "windows", false,
       [](ProfileView& v) { v.strictness = Strictness::strict; }, false},
      {"adding a device", "linux", true, [](ProfileView& v) { v.device_ids.push_back("mac"); },
       false},
      // A phone never blocks its whole screen this way; its lists may grow.
      {"adding an app on ios", "ios", false, [](ProfileView& v) { v.apps = {"a.exe"}; }, false},
      {"upper-case platform text", "Windows", false, [](ProfileView& v) { v.apps = {"a.exe"}; },
       false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    set_own_platform(row.platform);
    const std::string id = "w" + std::to_string(n++);
    auto p = profile(id, {me()}, 60, "normal");
    if (row.empty_entry) p.per_device[me()] = per_device({}, {});
    add_profiles({p});
    start_block(id, clock_->now());
    ProfileView v = view_of(id);
    row.edit(v);
    auto r = save_profile(core(), v);
    EXPECT_EQ(!r.ok(), row.locked) << (r.ok() ? "saved" : r.error().text());
  }
}

TEST_F(ProfilesTest, OtherDevicesEntriesStay) {
  auto p = profile("p", {me(), "phone"}, 60);
  p.per_device["phone"] = per_device({"com.game"}, {"phone.example"});
  p.per_device["phone"].ios_selection_ref = "sel-1";
  p.per_device["gone"] = per_device({"old.exe"}, {});
  add_profiles({p});
  ProfileView v = view_of("p");
  v.device_ids = {me()};
  v.apps = {"x.exe"};
  ASSERT_TRUE(save_profile(core(), v));
  const docs::ProfileRec rec = *stored(config(), "p");
  EXPECT_EQ(rec.per_device.at("phone"), p.per_device.at("phone"));
  EXPECT_EQ(rec.per_device.at("gone"), p.per_device.at("gone"));
  EXPECT_EQ(rec.per_device.at(me()).apps, Strings{"x.exe"});
}

// ---- Edits of the profile as it is now --------------------------------------

TEST_F(ProfilesTest, UpdateEditsTheProfileAsTheTransactionFindsIt) {
  auto p = profile("p", {me(), "phone"});
  p.per_device[me()] = per_device({"a.exe"}, {});
  add_profiles({p});
  const ProfileView read_before = view_of("p");

  // Another device renames the profile after the view above was read.
  docs::ConfigDoc c = config();
  c.profiles.back().name = "Lernen";
  c.profiles.back().per_device["phone"] = per_device({"com.game"}, {});
  put_config(c);

  auto saved = update_profile(core(), "p", [](ProfileView& v) {
    v.apps.push_back("b.exe");
    return EditStep::save;
  });
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  EXPECT_TRUE(*saved);
  const docs::ProfileRec rec = *stored(config(), "p");
  EXPECT_EQ(rec.name, "Lernen");  // the merged change stays
  EXPECT_EQ(rec.per_device.at(me()).apps, (Strings{"a.exe", "b.exe"}));
  EXPECT_EQ(rec.per_device.at("phone").apps, Strings{"com.game"});
  EXPECT_NE(read_before.name, rec.name);
}

TEST_F(ProfilesTest, UpdateKeptOrRefusedWritesNothing) {
  add_profiles({profile("p", {me()})});
  const auto before = file(store::kConfigFile);

  auto kept = update_profile(core(), "p", [](ProfileView&) { return EditStep::keep; });
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(*kept);

  // Exact id: a trailing blank names no profile, although a save would trim it.
  auto missing = update_profile(core(), "p ", [](ProfileView&) { return EditStep::save; });
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, CoreError::Kind::NotFound);

  auto invalid = update_profile(core(), "p", [](ProfileView& v) {
    v.name = " ";
    return EditStep::save;
  });
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().kind, CoreError::Kind::Invalid);

  start_block("p", kT0);
  const auto blocking = file(store::kConfigFile);
  auto locked = update_profile(core(), "p", [](ProfileView& v) {
    v.device_ids = {"phone"};
    return EditStep::save;
  });
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().kind, CoreError::Kind::Locked);
  EXPECT_EQ(file(store::kConfigFile), blocking);
  EXPECT_EQ(before, blocking);
}

TEST_F(ProfilesTest, EditOnAnIosDeviceMarksItsEntry) {
  set_own_platform("ipados");
  auto saved = save_profile(core(), input());
  ASSERT_TRUE(saved);
  EXPECT_EQ(stored(config(), saved->id)->per_device.at(me()).ios_selection_ref, "local");
}

TEST_F(ProfilesTest, JoiningARunningBlockRecordsBlockStart) {
  auto p = profile("p", {"phone"}, 60);
  add_profiles({p, profile("q", {me()})});
  start_block("p", clock_->now() - 5);
  ProfileView v = view_of("p");
  v.device_ids.push_back(me());
  ASSERT_TRUE(save_profile(core(), v));
  auto log = events();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].type, EventType::block_start);
  EXPECT_EQ(log[0].profile_id, "p");
  EXPECT_EQ(log[0].at, clock_->now());
  EXPECT_EQ(log[0].reason, std::nullopt);
  EXPECT_TRUE(effective_block(core()).full_screen);

  // Saving again unchanged: no event, the record moves to the end with a
  // larger updated_at.
  ASSERT_TRUE(save_profile(core(), view_of("q")));
  const std::int64_t first = stored(config(), "p")->updated_at;
  ASSERT_TRUE(save_profile(core(), view_of("p")));
  const docs::ConfigDoc c = config();
  EXPECT_EQ(c.profiles.back().id, "p");
  EXPECT_GT(c.profiles.back().updated_at, first);
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(ProfilesTest, SavesInTheSameSecondRaiseUpdatedAt) {
  auto saved = save_profile(core(), input());
  ASSERT_TRUE(saved);
  ASSERT_TRUE(save_profile(core(), *saved));
  ASSERT_TRUE(save_profile(core(), *saved));
  EXPECT_EQ(stored(config(), saved->id)->updated_at, clock_->now() + 2);
}

TEST_F(ProfilesTest, RecreatingADeletedProfileOutranksTheDeletion) {
  // Deleted by devices whose clocks ran ahead of ours.
  auto ahead = profile("p", {me()}, 60);
  ahead.deleted = true;
  ahead.updated_at = clock_->now() + 500;
  auto behind = profile("q", {me()}, 60);
  behind.deleted = true;
  behind.updated_at = clock_->now() - 500;
  add_profiles({ahead, behind});

  for (const auto& [id, expected] :
       {std::pair{"p", clock_->now() + 501}, std::pair{"q", clock_->now()}}) {
    ProfileView v = input("Neu");
    v.id = id;
    ASSERT_TRUE(save_profile(core(), v));
    const docs::ConfigDoc c = config();
    std::size_t records = 0;
    for (const auto& p : c.profiles) records += p.id == id;
    EXPECT_EQ(records, 1u) << id;
    EXPECT_FALSE(stored(c, id)->deleted) << id;
    EXPECT_EQ(stored(c, id)->updated_at, expected) << id;
  }
}

TEST_F(ProfilesTest, AccountOverviewLeavesDeletedRecordsOut) {
  auto a = profile("a", {me()});
  a.per_device[me()] = per_device({"a.exe"}, {"a.example"});
  a.per_device["phone"] = per_device({"phone.app"}, {});
  auto gone = profile("gone", {me()});
  gone.deleted = true;
  auto b = profile("b", {"phone"}, 30, "weird");
  docs::ConfigDoc c = config();
  c.profiles = {a, gone, b};
  c.murvs.push_back(docs::MurvRec{"m1", "Schlüssel", "a", "uid-1", kT0 - 5, kT0, false, "mac"});
  c.murvs.push_back(docs::MurvRec{"m2", "Alt", std::nullopt, std::nullopt, kT0, kT0, true, {}});
  put_config(c);

  const AccountOverview o = account_overview(core());
  EXPECT_EQ(o.device_id, me());
  ASSERT_EQ(o.devices.size(), 3u);
  EXPECT_EQ(o.devices[0], (DeviceView{me(), "Büro-PC", docs::Platform::windows}));
  EXPECT_EQ(o.devices[1], (DeviceView{"phone", "Handy", docs::Platform::ios}));
  EXPECT_EQ(o.devices[2], (DeviceView{"mac", "Laptop", docs::Platform::macos}));
  ASSERT_EQ(o.profiles.size(), 2u);
  EXPECT_EQ(o.profiles[0].apps, Strings{"a.exe"});
  EXPECT_EQ(o.profiles[0].domains, Strings{"a.example"});
  EXPECT_EQ(o.profiles[1].id, "b");
  EXPECT_TRUE(o.profiles[1].apps.empty());
  EXPECT_EQ(o.profiles[1].strictness, Strictness::normal);
  EXPECT_EQ(o.murvs, (std::vector<MurvView>{{"m1", "Schlüssel", "a", "uid-1", kT0 - 5}}));
}

TEST_F(ProfilesTest, UnreadableConfig) {
  put_file(store::kConfigFile, "{not json");
  ScopedDiagnosticCapture capture;
  const AccountOverview o = account_overview(core());
  EXPECT_EQ(o, (AccountOverview{me(), {}, {}, {}}));
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].starts_with("zelm-core: config unreadable: storage error: corrupt file "))
      << capture.lines()[0];
  EXPECT_EQ(own_platform_name(core()), "");
  EXPECT_EQ(save_profile(core(), input()).error().kind, CoreError::Kind::Storage);
}

TEST_F(ProfilesTest, OwnPlatformName) {
  EXPECT_EQ(own_platform_name(core()), "windows");
  set_own_platform("Windows");
  EXPECT_EQ(own_platform_name(core()), "Windows");
  docs::ConfigDoc c = config();
  c.devices.erase(c.devices.begin());
  put_config(c);
  EXPECT_EQ(own_platform_name(core()), "");
}

TEST(PeerStatusEntries, SelectionAndSync) {
  const std::vector<docs::DeviceRec> devices = {
      {"me", "PC", "windows", std::nullopt, 0, false},
      {"phone", "Handy", "ios", std::nullopt, 0, false},
      {"mac", "Laptop", "macos", std::nullopt, 0, false},
      {"old", "Alt", "linux", std::nullopt, 0, true},
      {"phone", "Handy 2", "android", std::nullopt, 0, false},
      {"tab", "Tablet", "ipados", std::nullopt, 0, false},
  };
  docs::PeersDoc peers;
  peers.peers["phone"] = docs::PeerRec{"cfg", "st", 10, 20, std::nullopt};
  peers.peers["mac"] = docs::PeerRec{"old-cfg", "st", std::nullopt, 30, "unreachable"};
  peers.peers["tab"] = docs::PeerRec{"cfg", std::nullopt, 5, 5, std::nullopt};

  const auto list = peer_status_entries(devices, peers, "cfg", "st", "me");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], (PeerStatus{"phone", "Handy", docs::Platform::ios, false, true, 10, 20, {}}));
  EXPECT_EQ(list[1],
            (PeerStatus{"mac", "Laptop", docs::Platform::macos, true, false, {}, 30, "unreachable"}));
  EXPECT_EQ(list[2], (PeerStatus{"phone", "Handy 2", docs::Platform::android, false, true, 10, 20, {}}));
  EXPECT_EQ(list[3], (PeerStatus{"tab", "Tablet", docs::Platform::ipados, true, false, 5, 5, {}}));

  // Without any PeerRec every device counts as never synced.
  const auto fresh = peer_status_entries(devices, docs::PeersDoc{}, "cfg", "st", "me");
  ASSERT_EQ(fresh.size(), 4u);
  for (const auto& s : fresh) {
    EXPECT_FALSE(s.in_sync);
    EXPECT_EQ(s.last_attempt_at, std::nullopt);
  }
}

}  // namespace
}  // namespace zelm::engine::test
