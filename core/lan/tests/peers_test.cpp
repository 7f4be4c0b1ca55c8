// The one writer of peers.json: a missing file, a record that is inserted,
// changed or left as it was (then the file is not touched, which the
// hand-written compact text shows; a missing record left empty is no
// change either), and a corrupt file left alone.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/docs/peers_doc.h"
#include "core/engine/tests/engine_fixture.h"
#include "core/lan/peers.h"
#include "core/store/store.h"

namespace zelm::lan {
namespace {

using engine::test::EngineTest;

class PeersTest : public EngineTest {
 protected:
  std::optional<docs::PeersDoc> peers() {
    auto d = docs::load_peers_doc(store_dir());
    EXPECT_TRUE(d.ok());
    return d.ok() ? *d : std::nullopt;
  }
};

TEST_F(PeersTest, WritesOnlyWhenTheRecordChanged) {
  // A file this program would write differently: any write shows.
  const std::string hand_written =
      R"({"peers":{"phone":{"acked_config":"c1","last_ok_at":5}},"schema":1})";
  put_file(store::kPeersFile, hand_written);

  struct Case {
    const char* what;
    PeerChange change;
    bool written;
  };
  const Case cases[] = {
      {"nothing changed", [](docs::PeerRec&) {}, false},
      {"the same value set again", [](docs::PeerRec& r) { r.acked_config = "c1"; }, false},
      {"a new value", [](docs::PeerRec& r) { r.acked_state = "s1"; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put_file(store::kPeersFile, hand_written);
    auto r = update_peer_rec(core(), "phone", c.change);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, c.written);
    EXPECT_EQ(file(store::kPeersFile) == hand_written, !c.written);
  }
  docs::PeerRec expected;
  expected.acked_config = "c1";
  expected.acked_state = "s1";
  expected.last_ok_at = 5;
  EXPECT_EQ(peers()->peers.at("phone"), expected);
}

TEST_F(PeersTest, MissingFileAndMissingRecordAreCreatedOnlyForAChange) {
  ASSERT_FALSE(file(store::kPeersFile).has_value());
  // A record that would stay empty is no change: no file appears.
  auto r = update_peer_rec(core(), "laptop", [](docs::PeerRec&) {});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_FALSE(file(store::kPeersFile).has_value());
  auto r2 = update_peer_rec(core(), "phone",
                            [](docs::PeerRec& p) { p.last_error = std::string("x"); });
  ASSERT_TRUE(r2.ok());
  EXPECT_TRUE(*r2);

  const auto doc = peers();
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->peers.size(), 1u);
  EXPECT_EQ(doc->peers.at("phone").last_error, "x");

  // Nor in a file that exists (one this program would write differently).
  const std::string hand_written = R"({"peers":{"phone":{"last_error":"x"}},"schema":1})";
  put_file(store::kPeersFile, hand_written);
  auto r3 = update_peer_rec(core(), "laptop", [](docs::PeerRec&) {});
  ASSERT_TRUE(r3.ok());
  EXPECT_FALSE(*r3);
  EXPECT_EQ(file(store::kPeersFile), hand_written);
}

TEST_F(PeersTest, CorruptFileIsAStorageErrorAndStays) {
  put_file(store::kPeersFile, "{\"peers\": [");
  bool called = false;
  auto r = update_peer_rec(core(), "phone", [&](docs::PeerRec&) { called = true; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, engine::CoreError::Kind::Storage);
  EXPECT_NE(r.error().text().find("corrupt file"), std::string::npos) << r.error().text();
  EXPECT_FALSE(called);
  EXPECT_EQ(file(store::kPeersFile), "{\"peers\": [");
}

}  // namespace
}  // namespace zelm::lan
