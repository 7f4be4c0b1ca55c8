// The pairing and account commands against a started agent, with LAN calls
// that record what they were asked: the offer and its QR code, the order of
// the announcements, and the refusals with their notices.
#include "app/commands/pairing_commands.h"

#include <gtest/gtest.h>

#include "app/commands/tests/commands_fixture.h"
#include "core/lan/pairing_offer.h"

namespace zelm::app::commands::test {
namespace {

constexpr std::string_view kLocked =
    "Das Profil ist gerade aktiv. Bis es endet, kannst du nur strenger werden, also Apps oder "
    "Websites hinzufügen.";

class PairingCommandsTest : public CommandsTest {
 protected:
  LanCalls lan() {
    LanCalls calls;
    calls.announce_mdns = [this](agent::LanHandle&) { log_.push_back("announce"); };
    calls.lan_sync_pass = [this](const std::shared_ptr<agent::LanHandle>&, bool force) {
      log_.push_back(force ? "sync forced" : "sync");
    };
    return calls;
  }
  std::vector<std::string> log_;
};

TEST_F(PairingCommandsTest, OfferIsTheSameWhileOpenAndNewAfterCancel) {
  auto first = pairing_offer(agent(), lan());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->qr.rfind("zelm-join:1?", 0), 0u);
  EXPECT_EQ(first->code.size(), 6u);
  EXPECT_EQ(first->expires_at, clock_->now() + 600);
  EXPECT_EQ(first->svg.rfind("<?xml", 0), 0u);

  clock_->advance(10);
  auto again = pairing_offer(agent(), lan());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);

  cancel_pairing(agent(), lan());
  auto fresh = pairing_offer(agent(), lan());
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh->expires_at, clock_->now() + 600);
  EXPECT_NE(fresh->qr, first->qr);
  EXPECT_EQ(log_, (Strings{"announce", "announce", "announce", "announce"}));
  EXPECT_EQ(notice(), std::nullopt);

  const std::string json = to_json(PairingOffer{"zelm-join:1?d=a", "012345", 1700000600, "<svg/>"});
  EXPECT_EQ(json, R"({"qr":"zelm-join:1?d=a","code":"012345","expiresAt":1700000600,"svg":"<svg/>"})");
}

TEST_F(PairingCommandsTest, ClearPairedDropsTheName) {
  clear_paired(agent());  // nothing stored: nothing changes
  {
    std::lock_guard lock(agent().status_mutex);
    agent().status.paired_name = "Handy";
  }
  clear_paired(agent());
  std::lock_guard lock(agent().status_mutex);
  EXPECT_EQ(agent().status.paired_name, std::nullopt);
}

TEST_F(PairingCommandsTest, RemoveDeviceRefusals) {
  add_device("phone");
  add_profile("p", {me(), "phone"});
  struct Case {
    std::string id;
    std::string text;
  };
  start_block("p");
  for (const Case& c : {Case{me(), "Ungültige Eingabe: cannot remove this device"},
                        Case{"nope", "Nicht gefunden."}, Case{"phone", std::string(kLocked)}}) {
    clear_notice();
    auto r = remove_device(agent(), c.id);
    ASSERT_FALSE(r.ok()) << c.id;
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(notice(), c.text);
  }
  ASSERT_TRUE(docs::save_state_doc(store_dir(), docs::StateDoc{}));
  ASSERT_TRUE(remove_device(agent(), "phone").ok());
  EXPECT_EQ(view("p").device_ids, Strings{me()});
}

TEST_F(PairingCommandsTest, LeaveAnnouncesEvenWhenRefused) {
  add_profile("p", {me()});
  start_block("p");
  const auto before = config_bytes();
  auto refused = leave_account(agent(), lan());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kLocked);
  EXPECT_EQ(notice(), std::string(kLocked));
  EXPECT_EQ(config_bytes(), before);
  EXPECT_EQ(log_, Strings{"announce"});

  ASSERT_TRUE(docs::save_state_doc(store_dir(), docs::StateDoc{}));
  ASSERT_TRUE(leave_account(agent(), lan()).ok());
  EXPECT_TRUE(config().profiles.empty());
  EXPECT_EQ(log_, (Strings{"announce", "announce"}));
}

TEST_F(PairingCommandsTest, SyncNowIsForced) {
  sync_now(agent(), lan());
  EXPECT_EQ(log_, Strings{"sync forced"});
  sync_now(agent(), LanCalls{});  // no LAN part wired: nothing
}

}  // namespace
}  // namespace zelm::app::commands::test
