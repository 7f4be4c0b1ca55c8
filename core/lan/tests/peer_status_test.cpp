// Peer status: which devices are listed and when one is in sync, the
// failure recorded outside a session (created, kept, not written again),
// and the quoting of texts for the log.
#include "core/lan/peer_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/docs/peers_doc.h"
#include "core/engine/tests/engine_fixture.h"
#include "core/lan/session_crypto.h"
#include "core/store/store.h"

namespace zelm::lan {
namespace {

using docs::DeviceRec;
using docs::PeerRec;
using engine::test::EngineTest;
using engine::test::kT0;

class PeerStatusTest : public EngineTest {
 protected:
  void SetUp() override {
    // The base class has to run first: the configuration read on the next line comes from the
    // engine it sets up.
    EngineTest::SetUp();
    docs::ConfigDoc c = config();
    c.devices.push_back(DeviceRec{"phone", "Handy", "ios", std::nullopt, kT0, false});
    c.devices.push_back(DeviceRec{"mac", "Laptop", "macos", std::nullopt, kT0, false});
    c.devices.push_back(DeviceRec{"gone", "Alt", "linux", std::nullopt, kT0, true});
    // The same id a second time under another name: the list must keep both records, not merge
    // them by id.
    c.devices.push_back(DeviceRec{"phone", "Handy 2", "ios", std::nullopt, kT0, false});
    put_config(c);
  }
  void put_peers(const docs::PeersDoc& p) { ASSERT_TRUE(docs::save_peers_doc(store_dir(), p)); }
  // Id and name in one text let a single comparison check the selection, the order and the
  // repeated id.
  std::vector<std::string> names(const std::vector<PeerStatus>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.device_id + "/" + s.name);
    return out;
  }
};

TEST_F(PeerStatusTest, ListsLiveOtherDevicesAndTellsWhoIsInSync) {
  // Computed after SetUp has added the devices, so both digests describe the documents as they are
  // now. "phone" gets both, while "mac" gets a configuration digest that does not match.
  const std::string cd = config_digest(config());
  const std::string sd = state_digest(state());
  docs::PeersDoc peers;
  peers.peers["phone"] = PeerRec{cd, sd, kT0 - 5, kT0 - 5, std::nullopt};
  peers.peers["mac"] = PeerRec{"00000000000000000000000000000000", sd, std::nullopt, kT0 - 9,
                               "nicht im Netzwerk gefunden"};
  put_peers(peers);

  const auto list = peer_status_list(core());
  // This device and the deleted "gone" are left out, the rest keeps the order of the
  // configuration. An ASSERT, because the entries are indexed below.
  ASSERT_EQ(names(list), (std::vector<std::string>{"phone/Handy", "mac/Laptop", "phone/Handy 2"}));
  EXPECT_TRUE(list[0].in_sync);
  EXPECT_FALSE(list[0].listens);
  EXPECT_EQ(list[0].platform, docs::Platform::ios);
  EXPECT_EQ(list[0].last_ok_at, kT0 - 5);
  EXPECT_FALSE(list[1].in_sync) << "the current state but an older configuration";
  EXPECT_TRUE(list[1].listens);
  EXPECT_EQ(list[1].last_error, "nicht im Netzwerk gefunden");

  // A change of this PC's configuration puts every peer out of sync.
  docs::ConfigDoc c = config();
  c.devices[0].name = "Neuer Name";
  put_config(c);
  // The peers file was not touched. The flag is worked out on each call by comparing the recorded
  // digests with the current documents.
  EXPECT_FALSE(peer_status_list(core())[0].in_sync);
}

TEST_F(PeerStatusTest, UnreadableDocuments) {
  // Cut-off JSON counts as having no records: the devices are still listed, just without an
  // attempt and not in sync. Without a readable configuration there are no devices to list, so the
  // result is empty.
  put_file(store::kPeersFile, "{\"peers\":");
  const auto list = peer_status_list(core());
  ASSERT_EQ(list.size(), 3u);
  for (const auto& s : list) {
    EXPECT_FALSE(s.in_sync);
    EXPECT_FALSE(s.last_attempt_at.has_value());
  }
  put_file(store::kConfigFile, "[");
  EXPECT_TRUE(peer_status_list(core()).empty());
}

TEST_F(PeerStatusTest, RecordPeerResult) {
  record_peer_result(core(), "mac", "nicht im Netzwerk gefunden");
  docs::PeersDoc expected;
  // A peer without a record gets one with only the attempt time and the error. The digests and the
  // last success stay empty, as no session took place.
  expected.peers["mac"] = PeerRec{std::nullopt, std::nullopt, std::nullopt, kT0,
                                  "nicht im Netzwerk gefunden"};
  EXPECT_EQ(file(store::kPeersFile), docs::peers_doc_pretty(expected));

  // The same result in the same second writes nothing.
  const std::string hand_written =
      R"({"peers":{"mac":{"last_attempt_at":)" + std::to_string(kT0) +
      R"(,"last_error":"nicht im Netzwerk gefunden"}}})";
  // The same content in a compact layout that the program would not write itself, so even a
  // rewrite with equal values would change the bytes.
  put_file(store::kPeersFile, hand_written);
  record_peer_result(core(), "mac", "nicht im Netzwerk gefunden");
  EXPECT_EQ(file(store::kPeersFile), hand_written);

  // A later attempt keeps what the sessions recorded; no text is "unreachable".
  docs::PeersDoc synced;
  synced.peers["mac"] = PeerRec{"c", "s", kT0 - 60, kT0 - 60, std::nullopt};
  put_peers(synced);
  clock_->advance(5);
  record_peer_result(core(), "mac", "");
  auto loaded = docs::load_peers_doc(store_dir());
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  // Only the attempt time and the error are new; the digests and the last success at kT0 - 60
  // survive the failure.
  EXPECT_EQ((*loaded)->peers.at("mac"), (PeerRec{"c", "s", kT0 - 60, kT0 + 5, "unreachable"}));

  // An unreadable file stays as it is.
  put_file(store::kPeersFile, "{\"peers\":");
  // Starting over from an empty document here would wipe out what the damaged file still holds.
  record_peer_result(core(), "mac", "x");
  EXPECT_EQ(file(store::kPeersFile), "{\"peers\":");
}

TEST(QuoteText, EscapesQuotesBackslashesAndEveryControlCharacter) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x1b[31mred\x7f", R"("\u{1b}[31mred\u{7f}")"},
      {"\xC2\x85next line", R"("\u{85}next line")"},  // U+0085, a C1 control
      {"Büro ✓", R"("Büro ✓")"},
      {"bad \xFF\xC3 bytes", R"("bad \xff\xc3 bytes")"},
      {"\x01\x1f", R"("\u{1}\u{1f}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_text(c.text), c.quoted);
}

// Ids and details go through the same quoting as above, so a line break in a peer's text stays
// inside its log line. A missing id is written as None, a known one as Some("...").
TEST(FmtSessionOutcome, TheLogFormOfEachVariant) {
  struct Case {
    SessionOutcome outcome;
    std::string text;
  };
  const Case cases[] = {
      {Synced{"phone", true}, R"(Synced { peer_device_id: "phone", changed: true })"},
      {Synced{"phone", false}, R"(Synced { peer_device_id: "phone", changed: false })"},
      {Paired{"a\"b"}, R"(Paired { peer_device_id: "a\"b" })"},
      {Failed{std::nullopt, LanErrorKind::OtherAccount, "other account"},
       R"(Failed { peer_device_id: None, reason: OtherAccount, detail: "other account" })"},
      {Failed{"dev\nFAKE", LanErrorKind::Closed, "peer: x\r\n"},
       R"(Failed { peer_device_id: Some("dev\nFAKE"), reason: Closed, detail: "peer: x\r\n" })"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_session_outcome(c.outcome), c.text);
  // Kinds and names belong together by position, so a new kind needs an entry at the same place in
  // both arrays and a higher loop bound.
  const LanErrorKind kinds[] = {LanErrorKind::Protocol,       LanErrorKind::NotPaired,
                                LanErrorKind::OtherAccount,   LanErrorKind::BadSignature,
                                LanErrorKind::PairingCode,    LanErrorKind::NoPairingOffer,
                                LanErrorKind::NoAccount,      LanErrorKind::Closed};
  const char* names[] = {"Protocol",    "NotPaired",      "OtherAccount", "BadSignature",
                         "PairingCode", "NoPairingOffer", "NoAccount",    "Closed"};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(fmt_session_outcome(Failed{std::nullopt, kinds[i], ""}),
              std::string("Failed { peer_device_id: None, reason: ") + names[i] +
                  ", detail: \"\" }");
  }
}

}  // namespace
}  // namespace zelm::lan
