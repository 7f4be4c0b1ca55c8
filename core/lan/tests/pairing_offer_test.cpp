// The pairing offer: the code drawn without bias (a discarded draw), the
// link's fields and the encoding of the name, reuse while open, a new offer
// after expiry or five failed attempts, random failures that leave the old
// offer alone, and the offer released by cancel and by leaving the account.
#include "core/lan/pairing_offer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/crypto/base64.h"
#include "core/crypto/random.h"
#include "core/crypto/x25519.h"
#include "core/engine/account.h"
#include "core/engine/core.h"
#include "core/engine/leave.h"
#include "core/engine/tests/engine_fixture.h"

namespace zelm::lan {
namespace {

using crypto::Bytes;
using crypto::FixedRandom;
using engine::test::EngineTest;
using engine::test::kT0;

// Most significant byte first, the order in which draw_pairing_code reads a draw: 42 becomes 00 00
// 00 2A and comes back as "000042".
Bytes be32(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}
// Joins the parts in the order given, so that one FixedRandom can serve several draws in a row.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes secret_bytes(std::uint8_t fill) { return Bytes(32, fill); }

// The query of a join link, in order.
std::vector<std::pair<std::string, std::string>> query(const std::string& link) {
  // A vector, not a map, so that a comparison also covers the order and repeated names. Values
  // stay percent-encoded.
  std::vector<std::pair<std::string, std::string>> out;
  // The ASSERT macros need a function that returns void, so a wrong prefix is only reported here
  // and parsing goes on.
  EXPECT_EQ(link.rfind(kJoinUriPrefix, 0), 0u) << link;
  std::string rest = link.substr(kJoinUriPrefix.size());
  std::size_t pos = 0;
  // With "<=" a trailing "&" still gives one empty item. For "d=a&p=b" (7 characters) pos goes 0,
  // 4, 8 and the loop ends after two items.
  while (pos <= rest.size()) {
    const std::size_t amp = std::min(rest.find('&', pos), rest.size());
    const std::string item = rest.substr(pos, amp - pos);
    const std::size_t eq = item.find('=');
    out.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
    pos = amp + 1;
  }
  return out;
}

// Four bytes hold 4,294,967,296 values, no multiple of 1,000,000. Draws from 4,294,000,000 up are
// thrown away, because keeping them would favour the codes below 967296. An accepted draw is taken
// modulo 1,000,000: 1,000,123 gives "000123".
TEST(PairingCode, RejectionSamplingAndSixDigits) {
  struct Case {
    const char* what;
    Bytes drawn;
    std::string code;  // "" when the draw fails
  };
  const Case cases[] = {
      {"42 keeps its leading zeros", be32(42), "000042"},
      {"the largest accepted draw", be32(4'293'999'999u), "999999"},
      {"a draw at the limit is discarded", cat({be32(4'294'000'000u), be32(7)}), "000007"},
      {"every draw above the limit is discarded",
       cat({be32(0xFFFFFFFFu), be32(4'294'000'001u), be32(1'000'123)}), "000123"},
      {"the source fails", Bytes{1, 2, 3}, ""},
      {"the source fails after a discarded draw", be32(0xFFFFFFFFu), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixedRandom random(c.drawn);
    auto code = draw_pairing_code(random);
    if (c.code.empty()) {
      ASSERT_FALSE(code.ok());
      EXPECT_EQ(code.error(), crypto::CryptoError::Random);
      continue;
    }
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, c.code);
    EXPECT_EQ(random.remaining(), 0u);  // every discarded draw was taken
  }
}

// The name is encoded byte by byte: "ü" is C3 BC in UTF-8 and becomes %C3%BC, and FF, which is no
// valid UTF-8, is encoded as well. An unescaped & or = would split the query in the wrong place.
TEST(JoinUri, FieldsInOrderAndTheNamePercentEncoded) {
  struct Case {
    std::string name;
    std::string encoded;
  };
  const Case cases[] = {
      {"Büro PC", "B%C3%BCro%20PC"},
      {"A&B=C", "A%26B%3DC"},
      {"a-z.A_Z~09", "a-z.A_Z~09"},
      {"100% /?#+", "100%25%20%2F%3F%23%2B"},
      {std::string("\x01\x7F\xFF", 3), "%01%7F%FF"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = join_uri("dev-1", "PPP", "XXX", "000042", c.name, "windows");
    EXPECT_EQ(link, "zelm-join:1?d=dev-1&p=PPP&x=XXX&c=000042&n=" + c.encoded + "&o=windows");
  }
  EXPECT_TRUE(join_uri("d", "p", "x", "c", "", "windows").ends_with("&n=&o=windows"));
}

class PairingOfferTest : public EngineTest {
 protected:
  Result<PairingOfferInfo, engine::CoreError> create(std::uint8_t secret_fill,
                                                     std::uint32_t code) {
    // The secret is drawn first, then the code. The 36 bytes are enough for exactly one offer, so
    // code must be below 4,294,000,000: after a discarded draw nothing would be left.
    FixedRandom random(cat({secret_bytes(secret_fill), be32(code)}));
    return create_pairing_offer(core(), random);
  }
  // Creates with a source that is empty: only an open offer can come back.
  Result<PairingOfferInfo, engine::CoreError> reuse() {
    FixedRandom empty(Bytes{});
    return create_pairing_offer(core(), empty);
  }
  // Writes the count straight into the stored offer, in place of real failed pairings. A failed
  // ASSERT ends this helper, not the calling test.
  void set_attempts(std::uint32_t n) {
    auto slot = core().pending_offer().lock();
    ASSERT_TRUE(slot->has_value());
    (*slot)->attempts = n;
  }
  // Tells whether the slot is filled, not whether the offer is open: an expired one can still be
  // in it.
  bool has_offer() { return core().pending_offer().lock()->has_value(); }
};

TEST_F(PairingOfferTest, LinkCarriesThisDeviceAndTheOffer) {
  auto info = create(0x42, 42);
  ASSERT_TRUE(info.ok()) << info.error().text();
  EXPECT_EQ(info->code, "000042");
  EXPECT_EQ(info->device_id, me());
  EXPECT_EQ(info->expires_at, kT0 + 600);

  auto seed = engine::device_signing_key(core());
  ASSERT_TRUE(seed.ok());
  const std::string sign_pub = crypto::b64_encode(seed->public_key);
  // The drawn bytes are the X25519 secret itself, so x can be recomputed here from the same fill.
  const crypto::Key32 secret(std::span<const std::uint8_t, 32>(secret_bytes(0x42).data(), 32));
  const std::string x = crypto::b64_encode(crypto::x25519_public(secret.view()));
  using Q = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(query(info->join_uri), (Q{{"d", me()},
                                      {"p", sign_pub},
                                      {"x", x},
                                      {"c", "000042"},
                                      {"n", "B%C3%BCro-PC"},
                                      {"o", "windows"}}));
  // The key of the link is the one other devices find in this device's record.
  bool published = false;
  for (const auto& d : config().devices) published |= d.id == me() && d.sign_pub == sign_pub;
  EXPECT_TRUE(published);
}

TEST_F(PairingOfferTest, ReusedWhileOpenReplacedWhenNot) {
  auto first = create(0x01, 111111);
  ASSERT_TRUE(first.ok());

  clock_->advance(30);
  auto again = reuse();
  ASSERT_TRUE(again.ok()) << "an open offer needs no new draw";
  // The equal expiry shows that reuse does not extend the lifetime, which runs from the creation.
  EXPECT_EQ(*again, *first);  // same code, link and expiry

  clock_->advance(569);  // one second before the expiry
  set_attempts(4);
  EXPECT_TRUE(reuse().ok());

  struct Case {
    const char* what;
    std::int64_t advance;
    std::uint32_t attempts;
  };
  // The cases build on each other. The first starts 599 seconds into an offer of 600, with the
  // attempts set back from 4 to 0 so that only time can end it. The second takes the offer made by
  // the first and leaves the clock alone.
  const Case cases[] = {
      {"at the expiry", 1, 0},
      {"after five failed attempts", 0, 5},
  };
  std::uint8_t fill = 0x10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = reuse();
    ASSERT_TRUE(before.ok());
    clock_->advance(c.advance);
    set_attempts(c.attempts);
    EXPECT_FALSE(reuse().ok()) << "an offer that is not open is never given back";
    ++fill;
    // The fills 0x11 and 0x12 give the codes 222239 and 222240, so both secret and code differ
    // from the offer before.
    auto next = create(fill, 222222 + fill);
    ASSERT_TRUE(next.ok());
    EXPECT_NE(next->code, before->code);
    EXPECT_NE(query(next->join_uri)[2], query(before->join_uri)[2]);  // a new x
    EXPECT_EQ(next->expires_at, clock_->now() + 600);
  }
}

TEST_F(PairingOfferTest, RandomFailureLeavesThePreviousOffer) {
  auto first = create(0x01, 5);
  ASSERT_TRUE(first.ok());
  // The old offer must be expired, or the call would return it without ever reaching the failing
  // source.
  clock_->advance(600);
  for (Bytes drawn : {Bytes(31, 0), secret_bytes(2)}) {  // fails at the secret, at the code
    FixedRandom random(drawn);
    auto r = create_pairing_offer(core(), random);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "crypto error: random generator failed");
    // The old offer may be replaced only once both draws have succeeded. The guard is dropped at
    // the end of each round, before the next call.
    auto slot = core().pending_offer().lock();
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ((*slot)->code, "000005");
    EXPECT_EQ((*slot)->join_uri, first->join_uri);
  }
}

TEST_F(PairingOfferTest, CancelAndLeavingReleaseTheOffer) {
  ASSERT_TRUE(create(1, 1).ok());
  cancel_pairing_offer(core());
  EXPECT_FALSE(has_offer());
  cancel_pairing_offer(core());  // nothing to cancel
  EXPECT_FALSE(has_offer());

  ASSERT_TRUE(create(2, 2).ok());
  ASSERT_TRUE(engine::forget_account(core()).ok());
  EXPECT_FALSE(has_offer());
}

TEST(DropPendingOffer, OverwritesTheSecret) {
  PendingOffer offer;
  // The values 1 to 32 leave no byte zero beforehand, so one that is not overwritten shows up with
  // its index.
  for (std::size_t i = 0; i < 32; ++i) offer.secret[i] = static_cast<std::uint8_t>(i + 1);
  offer.code = "123456";
  drop_pending_offer(offer);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(offer.secret[i], 0) << i;
  EXPECT_TRUE(offer.code.empty());
}

}  // namespace
}  // namespace zelm::lan
