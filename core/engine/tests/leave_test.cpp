// Leaving the account and removing another device: what each writes, that
// a block holding on this device (or a blocking profile of the removed
// device) stops them before anything changes, a secret store that does not
// let go of the account key, and every record of a removed device marked.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/docs/peers_doc.h"
#include "core/engine/account.h"
#include "core/engine/leave.h"
#include "core/engine/tests/account_fixture.h"

namespace zelm::engine::test {
namespace {

// The files that files() compares. A change to a store file not listed here would go unnoticed by
// the tests that expect nothing to be written.
constexpr const char* kStoreFiles[] = {"config.json", "state.json", "local.json", "events.json",
                                       "peers.json"};

docs::DeviceRec device(std::string id, std::string name, bool deleted = false,
                       std::optional<std::string> sign_pub = std::nullopt) {
  docs::DeviceRec d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.platform = "android";
  d.sign_pub = std::move(sign_pub);
  // Lies before the clock's start, so a removal at kT0 stamps the record with the current time and
  // not with the old stamp plus one.
  d.updated_at = kT0 - 500;
  d.deleted = deleted;
  return d;
}

class LeaveTest : public AccountTest {
 protected:
  // A member of an account with another device, a profile on each, a
  // stored event and a peer entry.
  void member() {
    join();
    ASSERT_TRUE(publish_device_key(core()).ok());
    // Read only after joining and publishing the device key, so that writing the document back
    // keeps what those two steps stored in it.
    docs::ConfigDoc c = config();
    c.devices.push_back(device("phone", "Handy", false, "cGhvbmU"));
    c.profiles.push_back(profile("mine", {me()}));
    c.profiles.push_back(profile("theirs", {"phone"}));
    put_config(c);
    // Starts from an empty log, so the save replaces the stored events with this single one.
    docs::EventsDoc log;
    docs::Event event;
    event.id = "e1";
    event.device_id = "phone";
    event.at = kT0 - 100;
    log.events.push_back(event);
    ASSERT_TRUE(docs::save_events_doc(store_dir(), log));
    docs::PeersDoc peers;
    peers.peers["phone"].last_ok_at = kT0 - 10;
    ASSERT_TRUE(docs::save_peers_doc(store_dir(), peers));
  }

  // A missing file is kept as nullopt, so comparing two results also notices a file that was
  // created or that vanished.
  std::map<std::string, std::optional<std::string>> files() {
    std::map<std::string, std::optional<std::string>> out;
    for (const char* f : kStoreFiles) out[f] = file(f);
    return out;
  }

  int changes_ = 0;
  // Counts from this call on, so tests call it after their setup. The listener captures the
  // fixture and must not be called once that is gone.
  void count_changes() {
    set_change_listener(core(), [this] { ++changes_; });
  }
};

// --- forget_account ----------------------------------------------------------------

TEST_F(LeaveTest, LeavingResetsEveryDocumentAndEmptiesTheKey) {
  member();
  start_block("theirs", kT0 - 60);  // holds on the phone only
  const auto before_config = config();
  const auto before_state = state();
  // Copied out whole for the later comparison; this relies on member() having left an own record
  // in config.json.
  const auto own_before = *std::find_if(before_config.devices.begin(), before_config.devices.end(),
                                        [&](const docs::DeviceRec& d) { return d.id == me(); });
  const auto seed = box_->value(kSeedName);
  count_changes();
  // Drops what the setup published, so that the empty list at the end speaks for leaving alone.
  published_->clear();
  // Without this step the new stamp would be kT0 and could not be told from one made during the
  // setup.
  clock_->advance(120);

  ASSERT_TRUE(forget_account(core()).ok());

  const auto c = config();
  // The version goes on from the old number by exactly one; a reset document does not start
  // counting again.
  EXPECT_EQ(c.version, before_config.version + 1);
  ASSERT_EQ(c.devices.size(), 1u);
  docs::DeviceRec expected = own_before;
  // The stamp is the one field allowed to differ, since the whole record is compared.
  expected.updated_at = kT0 + 120;
  EXPECT_EQ(c.devices[0], expected) << "the own record as it was, sign_pub included";
  EXPECT_TRUE(c.profiles.empty());
  EXPECT_TRUE(c.murvs.empty());

  const auto s = state();
  EXPECT_EQ(s.version, before_state.version + 1);
  EXPECT_TRUE(s.profiles.empty());
  EXPECT_TRUE(events().empty());

  // A default document with just the device id set: every other field, the account id among them,
  // has to be back at its default.
  docs::LocalDoc fresh;
  fresh.device_id = me();
  EXPECT_EQ(local(), fresh);
  auto peers = docs::load_peers_doc(store_dir());
  ASSERT_TRUE(peers.ok() && peers->has_value());
  EXPECT_TRUE((*peers)->peers.empty());

  // The key is overwritten with an empty value, and has_account() below has to read that as having
  // no account.
  EXPECT_EQ(box_->value(kAccountKeyName), std::vector<std::uint8_t>{});
  EXPECT_EQ(box_->value(kSeedName), seed) << "the device keeps its identity";
  EXPECT_FALSE(has_account(core()));
  EXPECT_EQ(account_keys(core()).error(), CoreError::no_account()) << "the cache was cleared";
  // Several documents are rewritten, yet the listener hears of it once.
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(published_->empty());
}

TEST_F(LeaveTest, BlockOnThisDeviceRefusesLeaving) {
  member();
  start_block("mine", kT0 - 60);
  count_changes();
  // Taken after the block was written, so a difference can come only from forget_account().
  const auto before = files();

  auto left = forget_account(core());
  ASSERT_FALSE(left.ok());
  EXPECT_EQ(left.error(), CoreError::locked());
  EXPECT_EQ(left.error().text(), "profile is active and locked");
  EXPECT_EQ(files(), before);
  EXPECT_EQ(box_->value(kAccountKeyName), account_key_bytes());
  EXPECT_TRUE(has_account(core()));
  EXPECT_EQ(changes_, 0);
}

TEST_F(LeaveTest, BlockPastItsMaximumDurationDoesNotHold) {
  member();
  docs::ConfigDoc c = config();
  // The limit of 30 minutes is 1800 seconds and the block began 1860 seconds ago, so it ran out a
  // minute before kT0. state.json still marks it as active; the elapsed time alone releases it.
  c.profiles.push_back(profile("short", {me()}, 30));
  put_config(c);
  start_block("short", kT0 - 31 * 60);
  EXPECT_TRUE(active_profile_set(core(), *load_docs(core()), kT0).empty());
  EXPECT_TRUE(forget_account(core()).ok());
}

TEST_F(LeaveTest, ActiveProfileSetListsTheBlocksOfThisDevice) {
  member();
  docs::ConfigDoc c = config();
  // Listing this device among others is enough to count. The limit of 10 minutes is 600 seconds.
  c.profiles.push_back(profile("timed", {"phone", me()}, 10));
  docs::ProfileRec gone = profile("gone", {me()});
  gone.deleted = true;
  c.profiles.push_back(gone);
  put_config(c);
  docs::StateDoc s = state();
  s.profiles["mine"] = docs::ProfileState{true, kT0 - 100, "pc", std::nullopt};
  s.profiles["theirs"] = docs::ProfileState{true, kT0 - 100, "phone", std::nullopt};
  // At kT0 599 of the 600 seconds have passed. The "phone" in the third field does not keep the
  // block off this device's list; the profile's device_ids decide that.
  s.profiles["timed"] = docs::ProfileState{true, kT0 - 599, "phone", std::nullopt};
  s.profiles["gone"] = docs::ProfileState{true, kT0 - 100, "pc", std::nullopt};
  // No profile in config.json has this id, so the running state alone must not produce an entry.
  s.profiles["unknown"] = docs::ProfileState{true, kT0 - 100, "pc", std::nullopt};
  put_state(s);

  const auto docs = *load_docs(core());
  using Set = std::map<std::string, std::int64_t>;
  // Each entry maps a profile id to the start of its block. One second later "timed" reaches 600
  // seconds and drops out, which shows that the end itself no longer belongs to the block.
  EXPECT_EQ(active_profile_set(core(), docs, kT0), (Set{{"mine", kT0 - 100}, {"timed", kT0 - 599}}));
  EXPECT_EQ(active_profile_set(core(), docs, kT0 + 1), (Set{{"mine", kT0 - 100}}));
}

TEST_F(LeaveTest, WithoutAnOwnRecordTheOpenedNameAndPlatformAreWritten) {
  member();
  docs::ConfigDoc c = config();
  std::erase_if(c.devices, [&](const docs::DeviceRec& d) { return d.id == me(); });
  // A deleted record with the own id must not serve as the source: its name, its android platform
  // and its sign_pub would all show up in the checks below.
  c.devices.push_back(device(me(), "old copy", true, "b2xk"));
  put_config(c);

  ASSERT_TRUE(forget_account(core()).ok());
  const auto after = config();
  ASSERT_EQ(after.devices.size(), 1u);
  EXPECT_EQ(after.devices[0].id, me());
  // Name and platform come from opening the engine, and sign_pub stays unset because no live
  // record supplies one.
  EXPECT_EQ(after.devices[0].name, "Büro-PC");
  EXPECT_EQ(after.devices[0].platform, "windows");
  EXPECT_EQ(after.devices[0].sign_pub, std::nullopt);
  EXPECT_FALSE(after.devices[0].deleted);
  EXPECT_EQ(after.devices[0].updated_at, kT0);
}

TEST_F(LeaveTest, KeyTheStoreKeepsMakesLeavingFail) {
  member();
  // Switched only after member(), because joining has to be able to store the key first.
  box_->mode = SecretBox::Mode::ReadOnly;
  count_changes();

  auto left = forget_account(core());
  ASSERT_FALSE(left.ok());
  EXPECT_EQ(left.error().text(), "storage error: secret store did not erase the account key");
  // The documents were reset before: the device no longer names an account.
  EXPECT_EQ(local().account_id, std::nullopt);
  // The listener is told although the call fails, because the documents did change.
  EXPECT_EQ(changes_, 1);
  // The key is still in the store, but without the account id in local.json the device does not
  // count as a member.
  EXPECT_FALSE(has_account(core()));
}

TEST_F(LeaveTest, WriteFailureStopsBeforeTheKeyIsTouched) {
  member();
  // A folder where peers.json should be: the last of the writes fails.
  ASSERT_TRUE(os::remove_file(store_dir() / "peers.json"));
  std::filesystem::create_directory(store_dir() / "peers.json");
  // The inner folder keeps peers.json from being empty, so it cannot be deleted the way an empty
  // folder could.
  std::filesystem::create_directory(store_dir() / "peers.json" / "x");
  count_changes();

  auto left = forget_account(core());
  ASSERT_FALSE(left.ok());
  EXPECT_EQ(left.error().kind, CoreError::Kind::Storage);
  // The documents are not written as one unit: those saved before the failure stay reset, while
  // the key is left whole and the listener is not called. A key that cannot be erased is
  // different, as there all documents are already written and the change is reported.
  EXPECT_EQ(local().account_id, std::nullopt) << "earlier writes stay";
  EXPECT_EQ(box_->value(kAccountKeyName), account_key_bytes());
  EXPECT_EQ(changes_, 0);
}

// --- mark_device_removed -------------------------------------------------------------

TEST_F(LeaveTest, ThisDeviceCannotBeRemoved) {
  member();
  const auto before = files();
  auto r = mark_device_removed(core(), me());
  ASSERT_FALSE(r.ok());
  // Refused as invalid input, although no block is running and the device's own record exists.
  EXPECT_EQ(r.error().text(), "invalid input: cannot remove this device");
  EXPECT_EQ(files(), before);
}

TEST_F(LeaveTest, UnknownOrAlreadyRemovedDeviceIsNotFound) {
  member();
  docs::ConfigDoc c = config();
  c.devices.push_back(device("tablet", "Tablet", true));
  put_config(c);
  // A record already marked as deleted is treated like an id that was never there, and so is the
  // empty id.
  for (const char* id : {"tablet", "nobody", ""}) {
    EXPECT_EQ(mark_device_removed(core(), id).error(), CoreError::not_found()) << id;
  }
  // Compares the whole document, so a failed removal must not raise the version either.
  EXPECT_EQ(config(), c);
}

TEST_F(LeaveTest, BlockingProfileOfTheDeviceRefusesRemoval) {
  member();
  docs::ConfigDoc c = config();
  // Lists both devices, so its block holds on each of them; the limit is 3600 seconds.
  c.profiles.push_back(profile("shared", {me(), "phone"}, 60));
  put_config(c);
  const auto before = config();

  // Blocking on the phone alone counts as much as on this device.
  for (const char* blocking : {"theirs", "shared"}) {
    // A new state in each round, so that just the one profile under test is blocking.
    docs::StateDoc s;
    s.profiles[blocking] = docs::ProfileState{true, kT0 - 60, "phone", std::nullopt};
    put_state(s);
    auto r = mark_device_removed(core(), "phone");
    ASSERT_FALSE(r.ok()) << blocking;
    EXPECT_EQ(r.error(), CoreError::locked()) << blocking;
    EXPECT_EQ(config(), before) << blocking;
  }

  // A block of a profile without the phone, or one past its duration, does not.
  docs::StateDoc s;
  // This block would stop the device from leaving the account, but it does not concern the phone
  // and so does not stop the phone's removal.
  s.profiles["mine"] = docs::ProfileState{true, kT0 - 60, "pc", std::nullopt};
  // One second past the limit of 3600 seconds.
  s.profiles["shared"] = docs::ProfileState{true, kT0 - 3601, "phone", std::nullopt};
  put_state(s);
  EXPECT_TRUE(mark_device_removed(core(), "phone").ok());
}

TEST_F(LeaveTest, RemovalTakesTheDeviceOutOfEveryProfile) {
  member();
  docs::ConfigDoc c = config();
  // The phone is listed twice, and both entries have to go.
  docs::ProfileRec both = profile("both", {me(), "phone", "phone"});
  both.per_device["phone"] = per_device({"a.exe"}, {});
  both.per_device[me()] = per_device({"b.exe"}, {});
  // Far below the clock's time, so a profile that is stamped again can be told from one left
  // alone.
  both.updated_at = 5;
  // Does not list the phone but holds settings for it. Dropping those is a change too and needs a
  // new stamp.
  docs::ProfileRec entry_only = profile("entry-only", {me()});
  entry_only.per_device["phone"] = per_device({}, {"x.de"});
  entry_only.updated_at = 5;
  docs::ProfileRec deleted = profile("deleted", {"phone"});
  deleted.deleted = true;
  deleted.updated_at = 5;
  c.profiles.push_back(both);
  c.profiles.push_back(entry_only);
  c.profiles.push_back(deleted);
  put_config(c);
  clock_->advance(10);
  const std::int64_t now = kT0 + 10;

  ASSERT_TRUE(mark_device_removed(core(), "phone").ok());
  const auto after = config();
  // All profiles and the device record change in a single version step.
  EXPECT_EQ(after.version, c.version + 1);
  std::map<std::string, docs::ProfileRec> by_id;
  for (const auto& p : after.profiles) by_id[p.id] = p;

  // member() adds "mine" first, and the index relies on nothing having put a profile before it.
  EXPECT_EQ(by_id["mine"].updated_at, c.profiles[0].updated_at) << "did not list the phone";
  // The phone was its only device. The profile is handed to this device and not left with an empty
  // list.
  EXPECT_EQ(by_id["theirs"].device_ids, std::vector<std::string>{me()}) << "moved to this PC";
  EXPECT_EQ(by_id["theirs"].updated_at, now);
  EXPECT_EQ(by_id["both"].device_ids, std::vector<std::string>{me()});
  EXPECT_EQ(by_id["both"].per_device.size(), 1u);
  EXPECT_EQ(by_id["both"].per_device.count(me()), 1u);
  EXPECT_EQ(by_id["both"].updated_at, now);
  EXPECT_TRUE(by_id["entry-only"].per_device.empty());
  EXPECT_EQ(by_id["entry-only"].updated_at, now);
  // Still lists the phone and keeps its old stamp, since the whole record is compared.
  EXPECT_EQ(by_id["deleted"], deleted) << "deleted profiles stay as they were";

  const auto& phone = *std::find_if(after.devices.begin(), after.devices.end(),
                                    [](const docs::DeviceRec& d) { return d.id == "phone"; });
  EXPECT_TRUE(phone.deleted);
  EXPECT_EQ(phone.sign_pub, std::nullopt);
  EXPECT_EQ(phone.updated_at, now);
}

// Another device's clock may run ahead of ours, and an edit may fall into
// the same second: the removal's records must still carry the later time,
// or the older copies win the next merge and bring the device back.
TEST_F(LeaveTest, RemovalIsStampedAboveTheRecordsItChanges) {
  struct Row {
    const char* name;
    std::int64_t before;  // offset of the old updated_at from now
    std::int64_t after;   // offset of the new one
  };
  // The expected stamp is the larger of now and the old stamp plus one. A record one second behind
  // gives now either way, one from the same second gives now + 1, and one 500 seconds ahead gives
  // now + 501.
  const Row rows[] = {
      {"behind", -500, 0},
      {"one second behind", -1, 0},
      {"same second", 0, 1},
      {"ahead", 500, 501},
  };
  member();
  const docs::ConfigDoc original = config();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clock_->advance(1000);
    const std::int64_t now = clock_->now();
    // Each round starts from the document before any removal, because the previous round left the
    // phone marked as deleted and a second removal would find nothing.
    docs::ConfigDoc c = original;
    for (auto& p : c.profiles) p.updated_at = now + row.before;
    for (auto& d : c.devices) {
      if (d.id == "phone") d.updated_at = now + row.before;
    }
    put_config(c);

    ASSERT_TRUE(mark_device_removed(core(), "phone").ok());
    for (const auto& p : config().profiles) {
      // Only "theirs" lists the phone. "mine" must keep its old stamp, even one that lies in the
      // future.
      const std::int64_t expected = p.id == "theirs" ? now + row.after : now + row.before;
      EXPECT_EQ(p.updated_at, expected) << p.id;
    }
    for (const auto& d : config().devices) {
      if (d.id == "phone") {
        EXPECT_EQ(d.updated_at, now + row.after);
      }
    }
  }
}

TEST_F(LeaveTest, RemovalMarksTheLiveRecordBehindADeletedCopy) {
  member();
  docs::ConfigDoc c = config();
  // The order matters: the live record is taken out and added again behind a deleted one, so a
  // search that stops at the first matching id would meet the deleted copy.
  std::erase_if(c.devices, [](const docs::DeviceRec& d) { return d.id == "phone"; });
  c.devices.push_back(device("phone", "Handy (alt)", true));
  c.devices.push_back(device("phone", "Handy", false, "cGhvbmU"));
  put_config(c);

  ASSERT_TRUE(mark_device_removed(core(), "phone").ok());
  for (const auto& d : config().devices) {
    if (d.id != "phone") continue;
    EXPECT_TRUE(d.deleted) << d.name;
    EXPECT_EQ(d.sign_pub, std::nullopt) << d.name;
  }
  // With no live copy left, a second removal finds no device.
  EXPECT_EQ(mark_device_removed(core(), "phone").error(), CoreError::not_found());
}

TEST_F(LeaveTest, RemovalDropsThePeerEntryAndPublishes) {
  member();
  // Replaces the peers written by member(), with a second entry that has to survive the removal.
  docs::PeersDoc peers;
  peers.peers["phone"].last_ok_at = 1;
  peers.peers["tablet"].last_ok_at = 2;
  ASSERT_TRUE(docs::save_peers_doc(store_dir(), peers));
  published_->clear();

  ASSERT_TRUE(mark_device_removed(core(), "phone").ok());
  auto after = docs::load_peers_doc(store_dir());
  ASSERT_TRUE(after.ok() && after->has_value());
  EXPECT_EQ((*after)->peers.size(), 1u);
  EXPECT_EQ((*after)->peers.count("tablet"), 1u);
  // One blob goes out, for the config alone, and it carries the version reached after the change.
  ASSERT_EQ(published_->size(), 1u);
  EXPECT_EQ((*published_)[0].kind, BlobKind::config);
  EXPECT_EQ((*published_)[0].version, config().version);
}

TEST_F(LeaveTest, RemovalWithoutPeersFileWritesNone) {
  member();
  ASSERT_TRUE(os::remove_file(store_dir() / "peers.json"));
  ASSERT_TRUE(mark_device_removed(core(), "phone").ok());
  // With no file there is no entry to drop, and the removal must not create an empty document.
  EXPECT_EQ(file("peers.json"), std::nullopt);
}

}  // namespace
}  // namespace zelm::engine::test
