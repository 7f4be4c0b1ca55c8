// Pairing acceptance: the UUID forms, the pairing key and what binds it,
// the code comparison, taking over an account (its refusals, the secret
// store that does not keep the key, joining again, this device put into
// the account's profiles but never into a running block), and the random
// account of the tests.
#include "core/lan/pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/crypto/account.h"
#include "core/crypto/base64.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/crypto/x25519.h"
#include "core/engine/account.h"
#include "core/engine/tests/account_fixture.h"
#include "core/lan/random_account.h"

namespace zelm::lan {
namespace {

using crypto::Bytes;
using engine::CoreError;
using engine::test::AccountTest;
using engine::test::kAccountId;
using engine::test::kT0;
using engine::test::profile;
using engine::test::SecretBox;

// The dashed form passes in either letter case, bare, in braces or after a lower-case "urn:uuid:".
// The 32 digits without dashes pass only on their own, not in braces. Surrounding blanks are not
// trimmed.
TEST(UuidText, TheFormsOtherDevicesWrite) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Some refused texts have the right length, so that a length check alone would let them through:
  // the one with misplaced dashes has 36 characters and four dashes, and the one ending in "z" has
  // 32 characters.
  const Case cases[] = {
      {"6d0c1c8e-2f6a-4b8e-9f21-8a3c7e5d4b10", true},
      {"6D0C1C8E-2F6A-4B8E-9F21-8A3C7E5D4B10", true},
      {"6d0c1c8e2f6a4b8e9f218a3c7e5d4b10", true},
      {"{6d0c1c8e-2f6a-4b8e-9f21-8a3c7e5d4b10}", true},
      {"urn:uuid:6d0c1c8e-2f6a-4b8e-9f21-8a3c7e5d4b10", true},
      {"", false},
      {"phone", false},
      {"6d0c1c8e-2f6a-4b8e-9f21-8a3c7e5d4b1", false},     // one digit short
      {"6d0c1c8e-2f6a-4b8e-9f21-8a3c7e5d4b10a", false},   // one too many
      {"6d0c1c8e2f6a-4b8e-9f21-8a3c7e5d4b10-", false},    // dashes in the wrong places
      {"6d0c1c8g-2f6a-4b8e-9f21-8a3c7e5d4b10", false},    // not hexadecimal
      {"6d0c1c8e2f6a4b8e9f218a3c7e5d4b1z", false},
      {"{6d0c1c8e-2f6a-4b8e-9f21-8a3c7e5d4b10", false},
      {"{6d0c1c8e2f6a4b8e9f218a3c7e5d4b10}", false},
      {"urn:uuid:6d0c1c8e2f6a4b8e9f218a3c7e5d4b10x", false},
      {"URN:UUID:6d0c1c8e-2f6a-4b8e-9f21-8a3c7e5d4b10", false},
      {" 6d0c1c8e-2f6a-4b8e-9f21-8a3c7e5d4b10", false},
  };
  // The quotes in the message make an empty text or a leading blank visible.
  for (const auto& c : cases) EXPECT_EQ(is_uuid_text(c.text), c.ok) << "'" << c.text << "'";
}

TEST(PairingKey, BothSidesAgreeAndEveryFieldBindsIt) {
  crypto::FixedRandom random(Bytes(64, 0x5A));
  auto joiner = crypto::x25519_generate(random);
  auto offer = crypto::x25519_generate(random);
  ASSERT_TRUE(joiner.ok() && offer.ok());
  // Both key pairs come from equal bytes and would be the same, and then swapping the public keys
  // below would change nothing. Bit 7 of the first byte is flipped (5A becomes DA) because X25519
  // ignores the lowest three bits of that byte.
  offer->secret[0] ^= 0x80;
  // The public key still belongs to the old secret and has to follow it, or the two shared secrets
  // would not agree.
  offer->public_key = crypto::x25519_public(offer->secret.view());
  // Each side combines its own secret with the other side's public key, and both arrive at the
  // same shared secret.
  auto s1 = crypto::x25519_shared(joiner->secret.view(), offer->public_key);
  auto s2 = crypto::x25519_shared(offer->secret.view(), joiner->public_key);
  ASSERT_TRUE(s1.ok() && s2.ok());

  // The joining device's id and key come first on both sides, whichever side computes. With "own
  // key first" the two results would differ.
  const auto joining_side =
      pairing_key(s1->view(), "123456", "J", "O", joiner->public_key, offer->public_key);
  const auto offering_side =
      pairing_key(s2->view(), "123456", "J", "O", joiner->public_key, offer->public_key);
  EXPECT_TRUE(joining_side == offering_side);

  // The derivation every device of the system must reproduce.
  const std::string info = "zelm-pair-v1|123456|J|O|" + crypto::b64_encode(joiner->public_key) +
                           "|" + crypto::b64_encode(offer->public_key);
  // Built by hand, without pairing_key: a change to the label, the field order or the encoding
  // would keep both sides above in agreement, yet fail here.
  auto expected = crypto::hkdf_sha256(crypto::bytes_of("zelm-pair-v1"), s1->view(),
                                      crypto::bytes_of(info), 32);
  ASSERT_TRUE(expected.ok());
  EXPECT_TRUE(crypto::equal_secret(joining_side.view(), expected->view()));

  // Each of the first six calls changes one input: the code, the joining id, the offering id, the
  // joining key, the offering key and the shared secret. A field that dropped out of the
  // derivation would make its call return the original key.
  const crypto::Key32 others[] = {
      pairing_key(s1->view(), "123457", "J", "O", joiner->public_key, offer->public_key),
      pairing_key(s1->view(), "123456", "K", "O", joiner->public_key, offer->public_key),
      pairing_key(s1->view(), "123456", "J", "P", joiner->public_key, offer->public_key),
      pairing_key(s1->view(), "123456", "J", "O", offer->public_key, offer->public_key),
      pairing_key(s1->view(), "123456", "J", "O", joiner->public_key, joiner->public_key),
      pairing_key(joiner->secret.view(), "123456", "J", "O", joiner->public_key,
                  offer->public_key),
      // the field separator keeps "12|3456" and "J" apart from "12", "3456|J"
      pairing_key(s1->view(), "12", "3456|J", "O", joiner->public_key, offer->public_key),
  };
  for (const auto& k : others) EXPECT_FALSE(k == joining_side);
}

// The codes are compared as text, so leading zeros count. A code that is merely a prefix of the
// other must fail, whichever of the two is the shorter one.
TEST(CodeMatches, SameLengthSameBytes) {
  EXPECT_TRUE(code_matches("042117", "042117"));
  EXPECT_TRUE(code_matches("", ""));
  EXPECT_FALSE(code_matches("042117", "042118"));
  EXPECT_FALSE(code_matches("04211", "042117"));
  EXPECT_FALSE(code_matches("0421170", "042117"));
}

// Plays the receiving device: core() is the engine that joins, and the documents built here stand
// for what the phone sends.
class AdoptTest : public AccountTest {
 protected:
  // An engine on a new empty folder with a new secret store.
  void fresh() {
    // The old engine is closed before its secret store is replaced. Its folder stays in folders_
    // until the fixture goes away.
    core_.reset();
    folders_.push_back(std::make_unique<engine::test::TempDir>());
    box_ = std::make_shared<SecretBox>();
    // The engine's store and the test share box_, so a mode set later also reaches the engine that
    // is already open.
    auto c = engine::open_core_with(
        os::path_text(folders_.back()->path()), "Büro-PC", docs::Platform::windows,
        std::make_unique<engine::test::BoxSecretStore>(box_), engine::CoreParts{clock_, nullptr});
    ASSERT_TRUE(c.ok()) << c.error().text();
    core_ = std::move(*c);
  }
  std::vector<std::unique_ptr<engine::test::TempDir>> folders_;

  // What a phone of the account sends: itself, a profile on the phone
  // only, and that profile's state.
  docs::ConfigDoc phone_config() {
    docs::ConfigDoc c;
    c.version = 12;
    c.devices.push_back({"phone", "Handy", "ios", "cGhvbmU", kT0 - 100, false});
    docs::ProfileRec p = profile("p", {"phone"});
    // Older than kT0, so a stamp written by the adoption can be told from the one that was sent.
    p.updated_at = kT0 - 100;
    c.profiles.push_back(p);
    return c;
  }
  docs::StateDoc phone_state(bool active) {
    docs::StateDoc s;
    s.version = 4;
    // The key must be the id of the profile in phone_config(), which ties the state to it.
    s.profiles["p"] = {active, kT0 - 50, "phone", std::nullopt};
    return s;
  }
  // The defaults are a pairing that succeeds; a test overrides only the argument it is about.
  Result<void, CoreError> adopt(std::string_view account_id = kAccountId,
                                Bytes key = engine::test::account_key_bytes(),
                                bool active = false) {
    return adopt_pairing(core(), account_id, key, phone_config(), phone_state(active));
  }
  // The pointer leads into c, so the caller has to keep the document in a variable for as long as
  // it uses the result. An unknown id gives nullptr.
  const docs::ProfileRec* stored_profile(const docs::ConfigDoc& c, std::string_view id) {
    for (const auto& p : c.profiles) {
      if (p.id == id) return &p;
    }
    return nullptr;
  }
};

TEST_F(AdoptTest, Refusals) {
  struct Case {
    const char* what;
    std::string account_id;
    std::size_t key_bytes;
    bool other_account_first;
    SecretBox::Mode store;
    std::string error;
  };
  // A well-formed UUID, so the refusal comes from the different account and not from the form of
  // the id.
  const std::string other_account = "11111111-2222-4333-8444-555555555555";
  // A store that flips the key gives the same error as one that drops it. The adoption therefore
  // has to read the key back and compare it; a write that reports success is not enough.
  const Case cases[] = {
      {"a key of 31 bytes", std::string(kAccountId), 31, false, SecretBox::Mode::Writable,
       "invalid input: bad pairing payload"},
      {"an account id that is no UUID", "account-1", 32, false, SecretBox::Mode::Writable,
       "invalid input: bad pairing payload"},
      {"a device of another account", std::string(kAccountId), 32, true,
       SecretBox::Mode::Writable, "invalid input: device belongs to another account"},
      {"a secret store that does not keep the key", std::string(kAccountId), 32, false,
       SecretBox::Mode::ReadOnly, "storage error: secret store did not persist the account key"},
      {"a secret store that changes the key", std::string(kAccountId), 32, false,
       SecretBox::Mode::Flipping, "storage error: secret store did not persist the account key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new engine for each case, so that no account id or key is carried over from the one
    // before.
    fresh();
    if (c.other_account_first) {
      docs::LocalDoc l = local();
      l.account_id = other_account;
      put_local(l);
    }
    box_->mode = c.store;
    // Taken after the setup and just before the call, so a difference later can only come from the
    // adoption.
    const auto config_before = file(store::kConfigFile);
    auto r = adopt(c.account_id, Bytes(c.key_bytes, 7));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(file(store::kConfigFile), config_before);
    // A refusal leaves the account id as it was, even when it comes as late as the secret store: a
    // device must not name an account whose key it does not hold.
    EXPECT_EQ(local().account_id, c.other_account_first ? std::optional(other_account)
                                                        : std::nullopt);
  }
}

TEST_F(AdoptTest, TakesOverTheAccountAndJoinsItsProfiles) {
  ASSERT_TRUE(adopt());
  EXPECT_EQ(local().account_id, std::string(kAccountId));
  EXPECT_TRUE(engine::has_account(core()));
  EXPECT_EQ(box_->value(engine::test::kAccountKeyName), engine::test::account_key_bytes());

  const docs::ConfigDoc c = config();
  EXPECT_TRUE(std::any_of(c.devices.begin(), c.devices.end(),
                          [](const docs::DeviceRec& d) { return d.id == "phone"; }));
  const docs::ProfileRec* p = stored_profile(c, "p");
  ASSERT_NE(p, nullptr);
  // This device is appended behind the ids already there, and the stamp rises from kT0 - 100 to
  // kT0, which makes the record newer than the copy the phone sent.
  EXPECT_EQ(p->device_ids, (std::vector<std::string>{"phone", me()}));
  EXPECT_EQ(p->updated_at, kT0);
  // Joining touches only the profile record. The state arrives as it was sent, and no event is
  // raised.
  EXPECT_EQ(state().profiles.at("p"), phone_state(false).profiles.at("p"));
  EXPECT_TRUE(events().empty());

  // A device of the account can be paired again.
  clock_->advance(10);
  // Only a different account id is refused; the device's own is accepted again.
  EXPECT_TRUE(adopt());
}

TEST_F(AdoptTest, ARunningBlockIsNotJoined) {
  // The only difference from the test above is the active state. The profile and its state are
  // still taken over, but this device stays out of device_ids, as joining would put it under a
  // block already running.
  ASSERT_TRUE(adopt(kAccountId, engine::test::account_key_bytes(), /*active=*/true));
  const docs::ConfigDoc c = config();
  const docs::ProfileRec* p = stored_profile(c, "p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->device_ids, (std::vector<std::string>{"phone"}));
  EXPECT_TRUE(state().profiles.at("p").active);
  EXPECT_TRUE(events().empty());
}

TEST_F(AdoptTest, APlatformThatDoesNotListenKeepsTheProfilesAsTheyCame) {
  docs::ConfigDoc c = config();
  // The platform is taken from the device record in the configuration, so changing the record
  // before the adoption is enough.
  for (auto& d : c.devices) d.platform = "android";
  put_config(c);
  ASSERT_TRUE(adopt());
  const docs::ConfigDoc after = config();
  const docs::ProfileRec* p = stored_profile(after, "p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->device_ids, (std::vector<std::string>{"phone"}));
}

// Of the four profiles only "ran-out" may change: "blocking" is active, "gone" is deleted and
// "mine" already lists this device. The untouched stamp of 7 shows that a profile with nothing to
// add is not rewritten.
TEST_F(AdoptTest, RemoteStateLeavesBlockingAndDeletedProfilesAlone) {
  docs::ConfigDoc c = config();
  docs::ProfileRec blocking = profile("blocking", {"phone"});
  docs::ProfileRec ran_out = profile("ran-out", {"phone"}, 10);
  ran_out.updated_at = kT0 + 100;  // another device's clock ahead: stamped above it
  docs::ProfileRec gone = profile("gone", {"phone"});
  gone.deleted = true;
  docs::ProfileRec mine = profile("mine", {me()});
  mine.updated_at = 7;
  c.profiles = {blocking, ran_out, gone, mine};
  put_config(c);
  docs::StateDoc s;
  s.profiles["blocking"] = {true, kT0 - 60, "phone", {}};
  put_state(s);

  ASSERT_TRUE(adopt_remote_state(core()));
  const docs::ConfigDoc after = config();
  EXPECT_EQ(stored_profile(after, "blocking")->device_ids, (std::vector<std::string>{"phone"}));
  EXPECT_EQ(stored_profile(after, "ran-out")->device_ids,
            (std::vector<std::string>{"phone", me()}));
  // The current time, kT0, would be older than the stamp already there, kT0 + 100, so the new
  // stamp is that one plus one.
  EXPECT_EQ(stored_profile(after, "ran-out")->updated_at, kT0 + 101);
  EXPECT_EQ(stored_profile(after, "gone")->device_ids, (std::vector<std::string>{"phone"}));
  EXPECT_EQ(stored_profile(after, "mine")->updated_at, 7);
}

TEST_F(AdoptTest, RandomAccountForTests) {
  auto id = give_random_account(core());
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_TRUE(is_uuid_text(*id));
  EXPECT_EQ(local().account_id, *id);
  EXPECT_TRUE(engine::has_account(core()));
  EXPECT_EQ(box_->value(engine::test::kAccountKeyName)->size(), 32u);

  // The second call draws a new id, which differs from the stored one, and so meets the same
  // refusal as a pairing with another account. The first id stays.
  auto again = give_random_account(core());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "invalid input: device belongs to another account");
  EXPECT_EQ(local().account_id, *id);
}

}  // namespace
}  // namespace zelm::lan
