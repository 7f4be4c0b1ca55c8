// Account keys from the secret store and their cache, has_account, the
// device signing key (created once, refused when the store does not keep
// it), publishing its public half, and the sealed copies every changing
// transaction hands to the transport while the device has an account.
#include <gtest/gtest.h>

#include "core/crypto/base64.h"
#include "core/crypto/ed25519.h"
#include "core/engine/account.h"
#include "core/engine/diagnostics.h"
#include "core/engine/tests/account_fixture.h"

namespace zelm::engine::test {
namespace {

// Consecutive byte values from `first` on: bytes(31) runs from 0x30 to 0x4E. Since neighbours
// differ, a dropped or shifted byte shows up in a comparison.
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t first = 0x30) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// --- account keys ----------------------------------------------------------------

TEST_F(AccountTest, OnlyAThirtyTwoByteKeyIsAnAccount) {
  struct Case {
    const char* what;
    // std::nullopt leaves the name out of the box, an empty vector is a stored value of length
    // zero. Both must give the same error, because the engine empties a secret where it might have
    // deleted it.
    std::optional<std::vector<std::uint8_t>> stored;
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt},
      {"empty (left the account)", std::vector<std::uint8_t>{}},
      {"31 bytes", bytes(31)},
      {"33 bytes", bytes(33)},
  };
  for (const Case& c : cases) {
    box_->values.clear();
    if (c.stored) box_->set(kAccountKeyName, *c.stored);
    // A new handle has no cached keys, so the row is answered from the box and not from what an
    // earlier row left in memory.
    open();
    auto keys = account_keys(core());
    ASSERT_FALSE(keys.ok()) << c.what;
    EXPECT_EQ(keys.error(), CoreError::no_account()) << c.what;
    EXPECT_EQ(keys.error().text(), "no account") << c.what;
  }

  box_->set(kAccountKeyName, account_key_bytes());
  open();
  auto keys = account_keys(core());
  ASSERT_TRUE(keys.ok()) << keys.error().text();
  // The expected keys are derived straight from the raw bytes, so this also fails if the stored
  // key were altered on its way through the store.
  EXPECT_EQ(*keys, *crypto::derive_account_keys(account_key_bytes()));
}

TEST_F(AccountTest, KeysAreCachedPerHandleUntilCleared) {
  box_->set(kAccountKeyName, account_key_bytes(0x11));
  const AccountKeys first = *account_keys(core());
  // Taken after the first derivation, so the read that filled the cache is already counted and a
  // further get shows as a difference.
  const int reads = box_->gets;

  // Writes to the box directly, past the store, so the handle learns nothing of the new key and
  // must go on returning the old ones.
  box_->set(kAccountKeyName, account_key_bytes(0x55));
  EXPECT_EQ(*account_keys(core()), first);
  EXPECT_EQ(box_->gets, reads) << "a cached key is not read again";

  set_account_keys(core(), std::nullopt);
  EXPECT_EQ(*account_keys(core()), *crypto::derive_account_keys(account_key_bytes(0x55)));

  const AccountKeys given = *crypto::derive_account_keys(account_key_bytes(0x77));
  // Fills the cache without writing the box, which still holds the 0x55 key; that is why the
  // reopened handle below returns to that one.
  set_account_keys(core(), given);
  EXPECT_EQ(*account_keys(core()), given);

  open();  // a new handle starts without a cache
  EXPECT_EQ(*account_keys(core()), *crypto::derive_account_keys(account_key_bytes(0x55)));
}

TEST_F(AccountTest, HasAccountNeedsBothTheIdAndTheKey) {
  EXPECT_FALSE(has_account(core()));

  box_->set(kAccountKeyName, account_key_bytes());
  EXPECT_FALSE(has_account(core())) << "a key without an account id";

  // Adds the id to local.json without a reopen: the running handle has to notice an id written
  // after it was opened.
  join();
  EXPECT_TRUE(has_account(core()));

  box_->set(kAccountKeyName, {});
  // The old handle may still hold the keys it derived a moment ago and would then miss that the
  // stored key is now empty.
  open();
  EXPECT_FALSE(has_account(core())) << "an account id without a key";

  join();
  // The account id lives in local.json and is intact; a config.json whose version is text instead
  // of a number is enough to turn the answer to false.
  put_file("config.json", "{\"version\": \"seven\"}");
  EXPECT_FALSE(has_account(core())) << "documents that cannot be read";
}

// --- device signing key ----------------------------------------------------------

TEST_F(AccountTest, DeviceKeyIsCreatedOnceAndKept) {
  auto pair = device_signing_key(core());
  ASSERT_TRUE(pair.ok()) << pair.error().text();
  auto stored = box_->value(kSeedName);
  ASSERT_TRUE(stored.has_value());
  // Must come before std::equal, which takes its length from the stored bytes and would run past
  // the seed if there were more of them.
  ASSERT_EQ(stored->size(), 32u);
  EXPECT_TRUE(std::equal(stored->begin(), stored->end(), pair->seed().begin()));
  // The seed in the box is what a restart has to work with, so the public key derived from it must
  // be the one handed out.
  EXPECT_EQ(crypto::ed25519_public_from_seed(*stored)->public_key, pair->public_key);

  EXPECT_EQ(device_signing_key(core())->public_key, pair->public_key);
  open();
  EXPECT_EQ(device_signing_key(core())->public_key, pair->public_key);
  EXPECT_EQ(box_->value(kSeedName), stored) << "the seed is never replaced";
}

TEST_F(AccountTest, StoredSeedIsUsedAndAWrongLengthReplaced) {
  const auto seed = bytes(32, 0x90);
  box_->set(kSeedName, seed);
  EXPECT_EQ(device_signing_key(core())->public_key,
            crypto::ed25519_public_from_seed(seed)->public_key);

  // One byte short. The new handle treats it like a missing seed: it creates another one and
  // overwrites the value instead of reporting an error.
  box_->set(kSeedName, bytes(31, 0x90));
  open();
  auto pair = device_signing_key(core());
  ASSERT_TRUE(pair.ok());
  auto stored = box_->value(kSeedName);
  ASSERT_EQ(stored->size(), 32u);
  EXPECT_EQ(crypto::ed25519_public_from_seed(*stored)->public_key, pair->public_key);
}

TEST_F(AccountTest, SeedTheStoreDoesNotKeepIsRefusedAndNotCached) {
  // After a put of 32 bytes ReadOnly leaves nothing, Truncating leaves 31 bytes, and Flipping
  // leaves 32 with one bit changed. The last case is why comparing lengths would not do: the bytes
  // themselves have to be compared.
  for (auto mode : {SecretBox::Mode::ReadOnly, SecretBox::Mode::Truncating,
                    SecretBox::Mode::Flipping}) {
    // The round before ended with a good seed in the box; left there, it would be found and no
    // seed would be created at all.
    box_->values.clear();
    box_->mode = mode;
    open();
    auto pair = device_signing_key(core());
    ASSERT_FALSE(pair.ok()) << static_cast<int>(mode);
    EXPECT_EQ(pair.error(), CoreError::storage("secret store did not persist the device key"));
    EXPECT_EQ(pair.error().text(), "storage error: secret store did not persist the device key");

    // Nothing was cached: once the store writes, the same handle creates
    // and stores a seed instead of returning one that is not stored.
    box_->mode = SecretBox::Mode::Writable;
    auto later = device_signing_key(core());
    ASSERT_TRUE(later.ok());
    auto stored = box_->value(kSeedName);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(std::equal(stored->begin(), stored->end(), later->seed().begin()));
  }
}

// --- publishing the device key ----------------------------------------------------

const docs::DeviceRec* record_of(const docs::ConfigDoc& c, const std::string& id) {
  // The result points into `c.devices`, so the document must stay alive and unchanged while it is
  // used. Callers therefore keep the document in a variable instead of passing the temporary from
  // config().
  for (const auto& d : c.devices) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

TEST_F(AccountTest, PublishWritesThePublicKeyOnce) {
  const std::uint64_t version = config().version;
  // Moves the clock off kT0, the time of the record's first stamp, so that updated_at below shows
  // the time of the publish.
  clock_->advance(60);
  auto pair = publish_device_key(core());
  ASSERT_TRUE(pair.ok()) << pair.error().text();

  const auto c = config();
  EXPECT_EQ(c.version, version + 1);
  const auto* own = record_of(c, me());
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(own->sign_pub.has_value());
  // 32 bytes in base64 without padding: ten groups of three bytes give 40 characters, the last two
  // bytes give 3.
  EXPECT_EQ(own->sign_pub->size(), 43u);
  EXPECT_EQ(*crypto::b64_key32(*own->sign_pub), pair->public_key);
  EXPECT_EQ(own->updated_at, kT0 + 60);

  // With the clock moved on, a needless rewrite would carry a new stamp and a higher version, and
  // the byte comparison would catch it.
  clock_->advance(60);
  const auto before = file("config.json");
  ASSERT_TRUE(publish_device_key(core()).ok());
  EXPECT_EQ(file("config.json"), before) << "the key is there: nothing is written";
}

TEST_F(AccountTest, PublishRevivesADeletedOwnRecordButAddsNone) {
  docs::ConfigDoc c = config();
  c.devices[0].deleted = true;
  // A key is present but is not this device's, so the check before writing has to compare the
  // value and not just look whether there is one.
  c.devices[0].sign_pub = "stale";
  put_config(c);
  clock_->advance(30);
  ASSERT_TRUE(publish_device_key(core()).ok());
  const auto after = config();
  ASSERT_EQ(after.devices.size(), 1u);
  EXPECT_FALSE(after.devices[0].deleted);
  EXPECT_NE(after.devices[0].sign_pub, "stale");
  EXPECT_EQ(after.devices[0].updated_at, kT0 + 30);
  // Reviving the record and replacing its key are one commit, so the version rises by one and not
  // by two.
  EXPECT_EQ(after.version, c.version + 1);

  c.devices.clear();
  put_config(c);
  ASSERT_TRUE(publish_device_key(core()).ok());
  EXPECT_TRUE(config().devices.empty());
  // `c` was copied before the first publish and put back with its old version. Finding that
  // version again shows that the call succeeded without a commit.
  EXPECT_EQ(config().version, c.version);
}

// The own record may carry the time of a device whose clock runs ahead
// (or of an edit in this same second): the key's record must still be the
// later copy, or the next merge drops the key again.
TEST_F(AccountTest, PublishStampsAboveTheRecordsLastChange) {
  struct Row {
    const char* name;
    std::int64_t before;  // offset of the old updated_at from now
    std::int64_t after;   // offset of the new one
  };
  // The new stamp is the later of now and the old stamp plus one: 500 behind gives now, the same
  // second gives now + 1, and 500 ahead gives now + 501.
  const Row rows[] = {
      {"behind", -500, 0},
      {"same second", 0, 1},
      {"ahead", 500, 501},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clock_->advance(1000);
    const std::int64_t now = clock_->now();
    docs::ConfigDoc c = config();
    // The key published in the round before would leave nothing to write, and the stamp would stay
    // as it was put.
    c.devices[0].sign_pub.reset();
    c.devices[0].updated_at = now + row.before;
    put_config(c);
    ASSERT_TRUE(publish_device_key(core()).ok());
    EXPECT_EQ(config().devices[0].updated_at, now + row.after);
    EXPECT_TRUE(config().devices[0].sign_pub.has_value());
  }
}

TEST_F(AccountTest, ReadOnlyStoreCannotPublishAKey) {
  box_->mode = SecretBox::Mode::ReadOnly;
  auto pair = publish_device_key(core());
  ASSERT_FALSE(pair.ok());
  EXPECT_EQ(pair.error().text(), "storage error: secret store did not persist the device key");
  // A public key whose seed was lost would announce signatures this device cannot make after a
  // restart, so the failure must come before config.json is touched.
  EXPECT_FALSE(config().devices[0].sign_pub.has_value());
}

// --- sealed copies of changed documents --------------------------------------------

TEST_F(AccountTest, ChangedDocumentsArePublishedSealedForTheAccount) {
  join();
  docs::StateDoc s = state();
  s.profiles["p1"] = docs::ProfileState{false, kT0, "phone", std::nullopt};
  put_state(s);
  // Drops whatever was published so far, because the checks below address the copies by index.
  published_->clear();

  auto done = transact(core(), [](docs::DocSet& docs) -> Result<void, CoreError> {
    docs.config.devices[0].name = "Arbeitszimmer";
    docs.state.profiles["p1"].changed_by = "pc";
    return {};
  });
  ASSERT_TRUE(done.ok());

  ASSERT_EQ(published_->size(), 2u);
  const AccountKeys keys = *crypto::derive_account_keys(account_key_bytes());
  const SealedBlob& cfg = (*published_)[0];
  const SealedBlob& st = (*published_)[1];
  EXPECT_EQ(cfg.kind, BlobKind::config);
  EXPECT_EQ(cfg.version, config().version);
  EXPECT_EQ(st.kind, BlobKind::state);
  EXPECT_EQ(st.version, state().version);

  // Compared with a fresh serialization of what is on disk, so the sealed text must be the
  // document after the commit, raised version included.
  std::string compact_config;
  docs::serialize_config_doc(config(), compact_config);
  auto opened = crypto::open_document(keys, kAccountId, "config", cfg.version, cfg.data);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->text(), compact_config);
  opened = crypto::open_document(keys, kAccountId, "state", st.version, st.data);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->text(), docs::serialize_state_doc(state()));
  // Sealed for exactly this kind and version.
  EXPECT_FALSE(crypto::open_document(keys, kAccountId, "state", cfg.version, cfg.data).ok());
  // One version lower is the document before this transaction: a newer copy must not open under an
  // older number.
  EXPECT_FALSE(crypto::open_document(keys, kAccountId, "config", cfg.version - 1, cfg.data).ok());
}

TEST_F(AccountTest, NothingIsPublishedWithoutAnAccount) {
  const auto rename = [](docs::DocSet& docs) -> Result<void, CoreError> {
    // Appending makes both runs a real change. A fixed name would leave the second run with
    // nothing to publish, and the test would pass for the wrong reason.
    docs.config.devices[0].name += "!";
    return {};
  };
  ScopedDiagnosticCapture diagnostics;

  box_->set(kAccountKeyName, account_key_bytes());
  ASSERT_TRUE(transact(core(), rename).ok());
  EXPECT_TRUE(published_->empty()) << "a key but no account id";

  // There is no reopen, so this also shows that the first transaction did not cache the key it had
  // in the box; with a cached key and the new id, this one would publish.
  join({});
  ASSERT_TRUE(transact(core(), rename).ok());
  EXPECT_TRUE(published_->empty()) << "an account id but no key";
  EXPECT_TRUE(diagnostics.lines().empty());
}

}  // namespace
}  // namespace zelm::engine::test
