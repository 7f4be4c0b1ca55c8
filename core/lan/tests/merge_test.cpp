// Merging received documents: the record-by-record configuration merge
// (the same records whichever side merges), this device's own record, the
// state merge, blocks that arrive past their maximum duration, the block
// events of a merge, versions and times at their limits, and the event log.
#include "core/lan/merge.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/docs/config_doc.h"
#include "core/docs/events_doc.h"
#include "core/docs/state_doc.h"
#include "core/engine/tests/engine_fixture.h"
#include "core/lan/lan_error.h"
#include "core/store/store.h"

namespace zelm::lan {
namespace {

using docs::ConfigDoc;
using docs::DeviceRec;
using docs::Event;
using docs::EventType;
using docs::MurvRec;
using docs::ProfileRec;
using docs::ProfileState;
using docs::StateDoc;
using engine::test::EngineTest;
using engine::test::kT0;
using engine::test::profile;

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

DeviceRec dev(std::string id, std::string name, std::int64_t at, bool deleted = false) {
  return DeviceRec{std::move(id), std::move(name), "android", std::nullopt, at, deleted};
}
ProfileRec prof(std::string id, std::string name, std::int64_t at, bool deleted = false) {
  ProfileRec p = profile(std::move(id), {"phone"});
  p.name = std::move(name);
  p.updated_at = at;
  p.deleted = deleted;
  return p;
}
MurvRec murv(std::string id, std::string label, std::int64_t created, std::int64_t updated) {
  MurvRec m;
  m.id = std::move(id);
  m.label = std::move(label);
  m.created_at = created;
  m.updated_at = updated;
  return m;
}
std::string compact(const ConfigDoc& c) {
  std::string out;
  docs::serialize_config_doc(c, out);
  return out;
}

// --- merge_docs ----------------------------------------------------------------

TEST(MergeDocs, EitherSideMergingGivesTheSameRecords) {
  struct Case {
    const char* what;
    ConfigDoc a, b;
    ConfigDoc expected;  // the lists only
  };
  const Case cases[] = {
      {"the later change wins",
       {.devices = {dev("d", "Alt", 100)}},
       {.devices = {dev("d", "Neu", 200)}},
       {.devices = {dev("d", "Neu", 200)}}},
      {"at the same time a deletion wins",
       {.devices = {dev("d", "PC", 100)}},
       {.devices = {dev("d", "PC", 100, true)}},
       {.devices = {dev("d", "PC", 100, true)}}},
      {"then the greater compact text: B over A",
       {.devices = {dev("d", "A", 100)}},
       {.devices = {dev("d", "B", 100)}},
       {.devices = {dev("d", "B", 100)}}},
      {"texts compare as unsigned bytes: a non-ASCII name over z",
       {.profiles = {prof("p", "z", 100)}},
       {.profiles = {prof("p", "\xC3\xA9", 100)}},
       {.profiles = {prof("p", "\xC3\xA9", 100)}}},
      {"a newer deletion of a profile stays in the list, deleted",
       {.profiles = {prof("p", "Fokus", 100)}},
       {.profiles = {prof("p", "Fokus", 300, true)}},
       {.profiles = {prof("p", "Fokus", 300, true)}}},
      {"a scan token's creation time does not count, its change time does",
       {.murvs = {murv("m", "alt", 900, 100)}},
       {.murvs = {murv("m", "neu", 100, 200)}},
       {.murvs = {murv("m", "neu", 100, 200)}}},
      {"records of one side stay; the lists come out in byte order of id",
       {.devices = {dev("b", "B", 1), dev("a", "A", 1)}, .murvs = {murv("\xC3\xA9", "x", 0, 0)}},
       {.devices = {dev("C", "C", 1)}, .murvs = {murv("z", "y", 0, 0)}},
       {.devices = {dev("C", "C", 1), dev("a", "A", 1), dev("b", "B", 1)},
        .murvs = {murv("z", "y", 0, 0), murv("\xC3\xA9", "x", 0, 0)}}},
      {"one id twice in one list is reduced the same way",
       {.devices = {dev("d", "Neu", 200), dev("d", "Alt", 100)}},
       {.devices = {dev("d", "Mitte", 150), dev("d", "Neu", 200, true)}},
       {.devices = {dev("d", "Neu", 200, true)}}},
      {"times at the limits of the type",
       {.devices = {dev("d", "min", std::numeric_limits<std::int64_t>::min())}},
       {.devices = {dev("d", "max", kMaxI64)}},
       {.devices = {dev("d", "max", kMaxI64)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ConfigDoc ab = merge_docs(c.a, c.b);
    const ConfigDoc ba = merge_docs(c.b, c.a);
    EXPECT_EQ(ab.devices, c.expected.devices);
    EXPECT_EQ(ab.profiles, c.expected.profiles);
    EXPECT_EQ(ab.murvs, c.expected.murvs);
    EXPECT_EQ(compact(ab), compact(ba));
  }
}

TEST(MergeDocs, SchemaAndVersionAreTheLargerOfTheTwo) {
  const ConfigDoc a{.schema = 3, .version = kMaxU64, .devices = {dev("d", "A", 1)}};
  const ConfigDoc b{.schema = 7, .version = 5, .devices = {dev("d", "B", 1)}};
  const ConfigDoc a_copy = a;
  const ConfigDoc merged = merge_docs(a, b);
  EXPECT_EQ(merged.schema, 7u);
  EXPECT_EQ(merged.version, kMaxU64);
  EXPECT_EQ(a, a_copy);  // the inputs stay as they were
}

TEST(MergeStates, ProfileByProfile) {
  struct Case {
    const char* what;
    ProfileState local, received;
    bool received_wins;
  };
  const Case cases[] = {
      {"later change", {false, 900, "a", {}}, {true, 1000, "a", {}}, true},
      {"earlier change", {false, 1000, "a", {}}, {true, 900, "z", {}}, false},
      {"same time, greater changed_by", {false, 900, "a", {}}, {false, 900, "b", {}}, true},
      {"same time, smaller changed_by", {true, 900, "b", {}}, {false, 900, "a", {}}, false},
      {"all equal, received active", {false, 900, "a", {}}, {true, 900, "a", {}}, true},
      {"all equal, local active", {true, 900, "a", {}}, {false, 900, "a", "m"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateDoc local{.schema = 1, .version = 9, .profiles = {{"p", c.local}, {"only-local", {}}}};
    StateDoc received{.schema = 4, .version = 3, .profiles = {{"p", c.received}}};
    const StateDoc merged = merge_states(local, received);
    EXPECT_EQ(merged.profiles.at("p"), c.received_wins ? c.received : c.local);
    EXPECT_TRUE(merged.profiles.contains("only-local"));
    EXPECT_EQ(merged.schema, 1u);
    EXPECT_EQ(merged.version, 9u);
  }
}

// --- apply_remote_docs -----------------------------------------------------------

class ApplyRemoteTest : public EngineTest {
 protected:
  DeviceRec own() {
    for (const auto& d : config().devices) {
      if (d.id == me()) return d;
    }
    ADD_FAILURE() << "no own record";
    return {};
  }
  bool apply(std::optional<ConfigDoc> c, std::optional<StateDoc> s) {
    auto r = apply_remote_docs(core(), c, s);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() && *r;
  }
  // The events as (type, profile, reason).
  struct Logged {
    EventType type;
    std::string profile;
    std::optional<std::string> reason;
    bool operator==(const Logged&) const = default;
  };
  std::vector<Logged> logged() {
    std::vector<Logged> out;
    for (const auto& e : events()) {
      EXPECT_EQ(e.device_id, me());
      EXPECT_EQ(e.at, clock_->now());
      out.push_back({e.type, e.profile_id.value_or(""), e.reason});
    }
    return out;
  }
};

TEST_F(ApplyRemoteTest, ConfigurationVersionsAndOrder) {
  struct Case {
    const char* what;
    std::uint64_t local_version, received_version;
    bool local_out_of_order;
    bool changed;
    std::uint64_t stored_version;
  };
  const Case cases[] = {
      {"received version larger, same records", 5, 7, false, true, 8},
      {"local version larger, same records in id order", 7, 5, false, false, 7},
      {"same records, local lists not in id order", 7, 5, true, true, 8},
      {"received version at the limit", 5, kMaxU64, false, true, kMaxU64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigDoc local = config();
    local.devices = {dev("0-phone", "Handy", 10), own(), dev("zz-mac", "Mac", 10)};
    local.profiles = {prof("a", "A", 10), prof("b", "B", 10)};
    ConfigDoc received = local;
    received.version = c.received_version;
    if (c.local_out_of_order) std::swap(local.profiles[0], local.profiles[1]);
    local.version = c.local_version;
    put_config(local);
    const auto text_before = file(store::kConfigFile);

    EXPECT_EQ(apply(received, std::nullopt), c.changed);
    EXPECT_EQ(config().version, c.stored_version);
    if (!c.changed) {
      EXPECT_EQ(file(store::kConfigFile), text_before);
    }
    EXPECT_EQ(config().profiles[0].id, "a");
  }
}

TEST_F(ApplyRemoteTest, OwnRecord) {
  const DeviceRec mine = own();  // updated_at kT0, from open
  struct Case {
    const char* what;
    std::optional<DeviceRec> peer_copy;  // the peer's record of this device
    DeviceRec expected;
  };
  DeviceRec older = mine;
  older.name = "Alter Name";
  older.updated_at = kT0 - 100;
  DeviceRec renamed_later = mine;
  renamed_later.name = "Neuer Name";
  renamed_later.updated_at = kT0 + 50;
  DeviceRec deleted_later = mine;
  deleted_later.deleted = true;
  deleted_later.updated_at = kT0 + 50;
  DeviceRec older_far_ahead = older;
  older_far_ahead.updated_at = kT0 + 500;  // a peer whose clock runs ahead
  older_far_ahead.name = "A";              // ... with a name that loses the tie
  clock_->advance(100);
  DeviceRec bumped = mine;
  bumped.updated_at = kT0 + 100;  // the largest of peer + 1, own and now

  const Case cases[] = {
      {"the peer holds an older copy: ours wins and is stamped", older, bumped},
      {"the peer renamed this device later: its copy wins unchanged", renamed_later,
       renamed_later},
      {"the peer deleted this device later: it stays deleted", deleted_later, deleted_later},
      {"the peer has no copy", std::nullopt, mine},
      {"the peer holds the same copy", mine, mine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigDoc local = config();
    local.devices = {mine};
    put_config(local);
    ConfigDoc received;
    received.devices = {dev("phone", "Handy", 1)};
    if (c.peer_copy) received.devices.push_back(*c.peer_copy);
    apply(received, std::nullopt);
    EXPECT_EQ(own(), c.expected);
  }

  // A local copy that lost to a newer peer copy of equal rank: stamped one
  // above the peer's time, so that the peer takes ours at its next merge.
  ConfigDoc local = config();
  DeviceRec deleted_here = mine;
  deleted_here.deleted = true;
  deleted_here.updated_at = kT0 + 500;
  local.devices = {deleted_here};
  put_config(local);
  ConfigDoc received;
  received.devices = {older_far_ahead};
  apply(received, std::nullopt);
  DeviceRec expected = deleted_here;
  expected.updated_at = kT0 + 501;
  EXPECT_EQ(own(), expected);
}

TEST_F(ApplyRemoteTest, StateVersionAndNewerEntry) {
  add_profiles({profile("p", {"phone"})});
  put_state(StateDoc{.schema = 1, .version = 9, .profiles = {{"p", {false, 900, "a", {}}}}});
  StateDoc received{.schema = 1, .version = 3, .profiles = {{"p", {false, 1000, "phone", {}}}}};
  EXPECT_TRUE(apply(std::nullopt, received));
  EXPECT_EQ(state().version, 10u);
  EXPECT_EQ(state().profiles.at("p").changed_at, 1000);
  // The same state again changes nothing.
  const auto text = file(store::kStateFile);
  EXPECT_FALSE(apply(std::nullopt, received));
  EXPECT_EQ(file(store::kStateFile), text);
}

// Two halves that each fit a frame may merge into a state that does not:
// the merge is refused with nothing written, and the session ends with a
// protocol error instead of storing what no peer could receive.
TEST_F(ApplyRemoteTest, MergeTooLargeToSyncIsRefusedWithNothingWritten) {
  const auto half = [](const char* prefix) {
    StateDoc s;
    for (int i = 0; serialize_state_doc(s).size() <= store::kMaxSyncedDocBytes / 2 + 1000; ++i) {
      for (const int end = i + 2000; i < end; ++i) {
        s.profiles.try_emplace(prefix + std::to_string(1'000'000 + i), ProfileState{false, i, "phone", {}});
      }
    }
    return s;
  };
  put_state(half("a-"));
  const auto before = file(store::kStateFile);
  auto r = apply_remote_docs(core(), std::nullopt, half("b-"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, engine::CoreError::Kind::Storage);
  EXPECT_EQ(to_protocol_error(r.error()).kind, LanErrorKind::Protocol);
  EXPECT_EQ(file(store::kStateFile), before);
}

TEST_F(ApplyRemoteTest, BlockEventsOfAMerge) {
  using L = Logged;
  const std::string remote(kReasonRemote);
  struct Case {
    const char* what;
    std::optional<ProfileState> local;
    ProfileState received;
    std::vector<std::pair<EventType, std::optional<std::string>>> expected;
  };
  const Case cases[] = {
      {"switched on", std::nullopt, {true, kT0 - 60, "phone", "m"},
       {{EventType::block_start, std::nullopt}}},
      {"switched off", ProfileState{true, kT0 - 600, "phone", {}}, {false, kT0 - 60, "phone", {}},
       {{EventType::block_end, remote}}},
      {"restarted", ProfileState{true, kT0 - 600, "phone", {}}, {true, kT0 - 60, "phone", {}},
       {{EventType::block_end, remote}, {EventType::block_start, std::nullopt}}},
      {"an older copy changes nothing", ProfileState{true, kT0 - 60, "phone", {}},
       {false, kT0 - 600, "phone", {}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(docs::save_events_doc(store_dir(), docs::EventsDoc{}));
    ConfigDoc cfg = config();
    cfg.profiles = {profile("p", {me()}), profile("other", {"phone"})};
    put_config(cfg);
    StateDoc local;
    if (c.local) local.profiles["p"] = *c.local;
    put_state(local);

    StateDoc received;
    received.profiles["p"] = c.received;
    received.profiles["other"] = {true, kT0 - 60, "phone", {}};  // not this device's: no event
    apply(std::nullopt, received);
    std::vector<L> expected;
    for (const auto& [type, reason] : c.expected) expected.push_back({type, "p", reason});
    EXPECT_EQ(logged(), expected);
  }
}

TEST_F(ApplyRemoteTest, BlockArrivingPastItsMaximumDurationIsStoredEnded) {
  add_profiles({profile("p", {me()}, 10), profile("q", {me()}, 10)});
  StateDoc received;
  received.profiles["p"] = {true, kT0 - 3600, "phone", "m"};  // ran out 50 minutes ago
  received.profiles["q"] = {true, kMaxI64 - 5, "phone", {}};  // its end saturates: still on
  EXPECT_TRUE(apply(std::nullopt, received));

  const ProfileState expected_p{false, kT0 - 3600 + 600, me(), "m"};
  EXPECT_EQ(state().profiles.at("p"), expected_p);
  EXPECT_TRUE(state().profiles.at("q").active);
  EXPECT_EQ(logged(), (std::vector<Logged>{{EventType::block_start, "q", std::nullopt}}));
}

TEST_F(ApplyRemoteTest, BothDocumentsInOneTransaction) {
  // The profile and its block arrive together: the block is judged by the
  // merged configuration.
  int changes = 0;
  engine::set_change_listener(core(), [&] { ++changes; });
  ConfigDoc received;
  received.version = 4;
  received.profiles = {profile("p", {me()})};
  StateDoc state_in;
  state_in.profiles["p"] = {true, kT0 - 5, "phone", {}};
  EXPECT_TRUE(apply(received, state_in));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(config().version, 5u);
  EXPECT_EQ(state().version, 1u);
  EXPECT_EQ(logged(), (std::vector<Logged>{{EventType::block_start, "p", std::nullopt}}));
}

// --- events ------------------------------------------------------------------

Event ev(std::string id, std::int64_t at, std::string device = "phone") {
  Event e;
  e.id = std::move(id);
  e.device_id = std::move(device);
  e.at = at;
  return e;
}
std::vector<std::string> ids(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.id + "@" + std::to_string(e.at));
  return out;
}

TEST(NewEvents, KeepsOnlyUsableUnknownFirstOccurrences) {
  const std::string id64(64, 'x');
  const std::string id65(65, 'y');
  const std::vector<Event> received = {ev("", 1),     ev(id65, 2), ev(id64, 3), ev("known", 4),
                                       ev("new", 5),  ev("new", 6), ev("other", 7)};
  const auto kept = new_events(received, EventIdSet{"known"});
  EXPECT_EQ(ids(kept), (std::vector<std::string>{id64 + "@3", "new@5", "other@7"}));
}

TEST(NotSentBack, LeavesOutWhatWasReceived) {
  const std::vector<Event> own = {ev("x", 1), ev("y", 2), ev("z", 3)};
  const EventIdSet received = event_id_set({ev("y", 9), ev("q", 9)});
  EXPECT_EQ(ids(not_sent_back(own, received)), (std::vector<std::string>{"x@1", "z@3"}));
}

class ReceivedEventsTest : public EngineTest {};

TEST_F(ReceivedEventsTest, AddedInTimeOrderAfterEqualTimes) {
  ASSERT_TRUE(docs::save_events_doc(store_dir(), docs::EventsDoc{1, {ev("a", 10), ev("c", 30)}}));
  ASSERT_TRUE(merge_received_events(core(), {ev("c2", 30), ev("b", 20), ev("a", 99)}));
  EXPECT_EQ(ids(events()), (std::vector<std::string>{"a@10", "b@20", "c@30", "c2@30"}));
}

TEST_F(ReceivedEventsTest, MissingLogIsCreatedAndNothingNewWritesNothing) {
  ASSERT_TRUE(merge_received_events(core(), {ev("a", 10)}));
  EXPECT_EQ(ids(events()), (std::vector<std::string>{"a@10"}));

  const std::string hand_written = R"({"events":[{"id":"a","type":"block_start","profile_id":null,)"
                                   R"("device_id":"phone","at":10}],"schema":1})";
  put_file(store::kEventsFile, hand_written);
  ASSERT_TRUE(merge_received_events(core(), {ev("a", 50), ev("", 60), ev(std::string(65, 'z'), 70)}));
  EXPECT_EQ(file(store::kEventsFile), hand_written);
}

TEST_F(ReceivedEventsTest, UnreadableLogIsAStorageErrorAndStays) {
  put_file(store::kEventsFile, "[[");
  auto r = merge_received_events(core(), {ev("a", 10)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, engine::CoreError::Kind::Storage);
  EXPECT_EQ(file(store::kEventsFile), "[[");
}

}  // namespace
}  // namespace zelm::lan
