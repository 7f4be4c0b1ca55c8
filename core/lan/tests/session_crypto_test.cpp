// Session cryptography: known answers for fixed keys, nonces and seeds
// (checked once against an independent implementation of the same
// formulas, then pinned), and the properties the session relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/base64.h"
#include "core/crypto/labels.h"
#include "core/crypto/tests/test_util.h"
#include "core/crypto/x25519.h"
#include "core/lan/session_crypto.h"

namespace zelm::lan {
namespace {

using crypto::test::counting;
using crypto::test::from_hex;
using crypto::test::hex;

// Pins the session's key derivation, frames, signatures, blobs and digests to known bytes, and
// checks event selection and pairing seals by their properties. account() and signer() give the
// same keys on every call, and Handshake holds the secrets of both ends, so keys_of can derive
// either side's SessionKeys from one transcript. Those keys carry the send and receive counters,
// so the order of seal_frame and open_frame calls on one object matters, and a test that needs
// counter 0 again derives a new set. FixedRandom stands in for the random source where a nonce
// must be pinned or the source must run dry.
constexpr std::string_view kAccountId = "6d0c1c8e-2f6a-4b8e-9f21-8a3c7e5d4b10";

crypto::AccountKeys account() {
  auto keys = crypto::derive_account_keys(counting(0x11, 32));
  EXPECT_TRUE(keys);
  return *keys;
}

crypto::Ed25519KeyPair signer() {
  auto key = crypto::ed25519_public_from_seed(counting(0xa0, 32));
  EXPECT_TRUE(key);
  return *key;
}

// Both ends of the handshake of the known-answer session.
struct Handshake {
  // Members are initialised in the order they are declared, and later ones read earlier ones: ei
  // and er need si and sr, and transcript needs all of them. Moving transcript up would hash
  // members that do not exist yet.
  crypto::Bytes ni = counting(0x00, 32), nr = counting(0x20, 32);
  crypto::Key32 si{std::span<const std::uint8_t, 32>(counting(0x40, 32).data(), 32)};
  crypto::Key32 sr{std::span<const std::uint8_t, 32>(counting(0x60, 32).data(), 32)};
  crypto::X25519Public ei = crypto::x25519_public(si.view());
  crypto::X25519Public er = crypto::x25519_public(sr.view());
  std::string tag = crypto::account_tag(account());
  Transcript transcript =
      transcript_hash(ni, nr, ei, er, "dev-initiator", "dev-responder", tag);
};

// Each end combines its own secret with the other's public key, which gives both the same shared
// value. The role then decides which derived key is for sending and which for receiving. The
// counters of the returned keys start at 0.
SessionKeys keys_of(const Handshake& h, Role role) {
  auto shared = role == Role::initiator ? crypto::x25519_shared(h.si.view(), h.er)
                                        : crypto::x25519_shared(h.sr.view(), h.ei);
  EXPECT_TRUE(shared);
  auto keys = derive_session_keys(account(), shared->view(), h.transcript, role);
  EXPECT_TRUE(keys);
  return std::move(*keys);
}

TEST(SessionCrypto, KnownAnswers) {
  const Handshake h;
  EXPECT_EQ(h.tag, "f6999f379d1732a3");
  EXPECT_EQ(hex(h.ei), "79a631eede1bf9c98f12032cdeadd0e7a079398fc786b88cc846ec89af85a51a");
  EXPECT_EQ(hex(h.transcript),
            "e409ef63fea619b262ca25ff9a6a239cb48cdbf8903d226f42d704e73713c3b1");

  SessionKeys i = keys_of(h, Role::initiator);
  SessionKeys r = keys_of(h, Role::responder);
  EXPECT_EQ(hex(i.send_key.view()),
            "69e301c373193ed2694a42cd66bf6fd86b980732fcae79e7d0804ed66796b108");
  EXPECT_EQ(hex(i.recv_key.view()),
            "a8a6c9ee0cf26fc2c03b9f075704434a20a8b35af32366dcfa09db39f3a34a1b");
  EXPECT_EQ(r.send_key, i.recv_key);
  EXPECT_EQ(r.recv_key, i.send_key);
  EXPECT_FALSE(i.send_key == r.send_key);

  // The first frame goes out under counter 0. Its 12 bytes of text become 28 bytes, so a frame
  // carries a 16-byte tag and no nonce: the receiver has to know the counter itself.
  auto done = seal_frame(i, R"({"t":"done"})");
  ASSERT_TRUE(done);
  EXPECT_EQ(hex(crypto::bytes_of(*done)),
            "1960f225af7ab1557b4f3b8fb12ee000718a8d3ae9dc7855e78fc930");
  // Set by hand, so that a frame under a counter other than 0 is pinned too.
  r.send_counter = 1;
  auto bye = seal_frame(r, R"({"t":"bye"})");
  ASSERT_TRUE(bye);
  EXPECT_EQ(hex(crypto::bytes_of(*bye)), "d20c8cb66795ee4b45a8f4ee00833b3b4a970e33ebd61f35fe4a07");

  const crypto::Ed25519KeyPair key = signer();
  EXPECT_EQ(crypto::b64_encode(key.public_key), "T9CZzNR9eJPf6ewkQU7LDZtUICMqrTDZHEZb4zy-ZcQ");
  EXPECT_EQ(sign_b64(key, responder_signed_text(h.transcript)),
            "nTtwFtIty8BGqBcFtP1uLKdotz8qaBJzI85ZA8eNrwPhexhLhovqPBPzGaAwrKGiUCRdiCYznY0gh4nlhVLf"
            "AQ");

  // With a fixed 24-byte nonce the blob is reproducible. The nonce leads the encoded data: "gIGC"
  // decodes to the bytes 80 81 82.
  crypto::FixedRandom nonce(counting(0x80, 24));
  auto blob = build_blob(account(), kAccountId, "config", 3,
                         R"({"schema":1,"version":3,"devices":[],"profiles":[],"murvs":[]})", key,
                         nonce);
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->data,
            "gIGCg4SFhoeIiYqLjI2Oj5CRkpOUlZaXmPeBgZwVwkXkeG3HAkiZfL7qTW9uCXKyxOFcEUeM2xIMmF3PM0Iv"
            "yfFnb5D7vXr4sykPiCAJ5JVmRLOcFEwFr0TJvVpvCDhKVXjUDmcn");
  EXPECT_EQ(blob->sig,
            "KYfdCqmNKUYHK0w2257iabqcrmyRNr1oR3DXymDqmr81WSc11tllQ-IQTEIlRxQpDv3hk4yK3ZAmjRTnIB1l"
            "CA");

  docs::ConfigDoc config;
  config.version = 3;
  EXPECT_EQ(config_digest(config), "dadc6113267999fe806184a96d61675a");
  docs::StateDoc state;
  state.version = 9;
  state.profiles["p1"] = docs::ProfileState{true, 100, "dev-j", std::nullopt};
  EXPECT_EQ(state_digest(state), "10b7c14827c2e5a1212d692a7c69a954");
}

TEST(SessionCrypto, SignedTextsAndLabels) {
  const Handshake h;
  EXPECT_EQ(responder_signed_text(h.transcript).size(), 45u);
  EXPECT_EQ(initiator_signed_text(h.transcript).size(), 45u);
  // The texts differ by role, so a signature made by one end cannot be sent back as the other
  // end's.
  EXPECT_NE(responder_signed_text(h.transcript), initiator_signed_text(h.transcript));
  EXPECT_EQ(blob_signed_text("state", 12, "xyz"), "zelm-blob-v1\nstate\n12\nxyz");
  // The nonce is 24 bytes: 16 zero bytes, then the counter as 8 bytes with the highest first.
  EXPECT_EQ(hex(frame_nonce(0x0102030405060708)), "00000000000000000000000000000000" "0102030405060708");
}

TEST(SessionCrypto, FramesOpenOnlyInOrderAndInTheirDirection) {
  const Handshake h;
  SessionKeys i = keys_of(h, Role::initiator);
  SessionKeys r = keys_of(h, Role::responder);
  auto f0 = seal_frame(i, "zero");
  auto f1 = seal_frame(i, "one");
  ASSERT_TRUE(f0 && f1);
  EXPECT_EQ(i.send_counter, 2u);

  // The other side's own direction does not open it.
  SessionKeys wrong_direction = keys_of(h, Role::initiator);
  // These keys have the initiator's role, so their recv_key is the one for frames from the
  // responder, while f0 was sealed with the initiator's send_key.
  EXPECT_EQ(open_frame(wrong_direction, *f0).error(),
            ProtocolError::bad_signature(kFrameAuthText));

  // Reordered: frame 1 under counter 0 fails, and the counter stays.
  SessionKeys reordered = keys_of(h, Role::responder);
  EXPECT_FALSE(open_frame(reordered, *f1));
  EXPECT_EQ(reordered.recv_counter, 0u);

  auto p0 = open_frame(r, *f0);
  ASSERT_TRUE(p0);
  EXPECT_EQ(p0->text(), "zero");
  // The receive counter is now 1 and f0 was sealed under 0. The failed attempt must not move the
  // counter, or f1, sealed under 1, would not open next.
  EXPECT_FALSE(open_frame(r, *f0)) << "a replay does not open";
  auto p1 = open_frame(r, *f1);
  ASSERT_TRUE(p1);
  EXPECT_EQ(p1->text(), "one");

  std::string altered = *f0;
  altered[0] ^= 1;
  // Fresh keys expect counter 0, the counter of f0, so the flipped bit alone makes the frame fail.
  SessionKeys fresh = keys_of(h, Role::responder);
  EXPECT_FALSE(open_frame(fresh, altered));
  EXPECT_FALSE(open_frame(fresh, "")) << "an empty payload has no tag";
}

TEST(SessionCrypto, ExhaustedCountersRefuse) {
  const Handshake h;
  SessionKeys i = keys_of(h, Role::initiator);
  SessionKeys r = keys_of(h, Role::responder);
  // kMaxCounter - 1 is the last value a frame may use. Sealing under it moves the counter to
  // kMaxCounter, after which encoding is refused, appends nothing and leaves the counter where it
  // is, so no nonce is used twice.
  i.send_counter = kMaxCounter - 1;
  auto last = seal_frame(i, "last");
  ASSERT_TRUE(last);
  std::string out;
  EXPECT_EQ(encode_msg_frame(out, i, Done{}).error(), ProtocolError::unexpected_message());
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(i.send_counter, kMaxCounter);

  // The receiver has to stand at the same counter to open the last frame, and it too ends at
  // kMaxCounter.
  r.recv_counter = kMaxCounter - 1;
  ASSERT_TRUE(open_frame(r, *last));
  EXPECT_EQ(r.recv_counter, kMaxCounter);
}

TEST(SessionCrypto, SignatureVerification) {
  const crypto::Ed25519KeyPair key = signer();
  const std::string pub = crypto::b64_encode(key.public_key);
  const crypto::Bytes message = crypto::test::to_bytes("text");
  const std::string sig = sign_b64(key, message);
  struct Case {
    const char* name;
    std::string pub, sig;
    bool ok;
  };
  std::string padded_pub = pub + "=";
  std::string flipped = sig;
  // Swaps one letter for another of the alphabet, so the text still decodes and the signature
  // check itself has to refuse it.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  // White space around a key or signature is accepted, but padding is not. The key of 42 plus
  // signs and an A has 43 characters, the length of an encoded 32-byte key, so its length is not
  // what refuses it.
  const Case cases[] = {
      {"valid", pub, sig, true},
      {"white space around", " " + pub + "\n", "\t" + sig, true},
      {"padded key", padded_pub, sig, false},
      {"key with + alphabet", std::string(42, '+') + "A", sig, false},
      {"key of 31 bytes", crypto::b64_encode(counting(1, 31)), sig, false},
      {"small-order key", crypto::b64_encode(crypto::Bytes(32, 0)), sig, false},
      {"signature of 63 bytes", pub, crypto::b64_encode(counting(1, 63)), false},
      {"changed signature", pub, flipped, false},
      {"empty", "", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(verify_signature(c.pub, message, c.sig), c.ok) << c.name;
  EXPECT_FALSE(verify_signature(pub, crypto::test::to_bytes("other"), sig));
}

TEST(SessionCrypto, BlobsBindKindVersionAndAccount) {
  const crypto::Ed25519KeyPair key = signer();
  const std::string pub = crypto::b64_encode(key.public_key);
  auto blob = build_blob(account(), kAccountId, "state", 5, R"({"x":1})", key);
  ASSERT_TRUE(blob);
  // Two separate checks: verify_blob tests the device's signature over kind, version and data,
  // while open_blob decrypts with the account's keys and the account id.
  EXPECT_TRUE(verify_blob(pub, *blob));
  auto plain = open_blob(account(), kAccountId, "state", 5, blob->data);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->text(), R"({"x":1})");

  Blob moved = *blob;
  moved.version = 6;
  EXPECT_FALSE(verify_blob(pub, moved)) << "a version changed in transit";
  moved = *blob;
  moved.kind = "config";
  EXPECT_FALSE(verify_blob(pub, moved));

  // The keys and data are right and only the account id differs, so the id is bound into the
  // encryption. Auth means that the data had a usable form but did not authenticate; Malformed
  // means that it had no usable form.
  EXPECT_EQ(open_blob(account(), "another-account", "state", 5, blob->data).error(),
            crypto::CryptoError::Auth);
  EXPECT_EQ(open_blob(account(), kAccountId, "state", 5, "not base64!").error(),
            crypto::CryptoError::Malformed);
  // A 24-byte nonce and a 16-byte tag need at least 40 bytes, so 39 is one too few.
  EXPECT_EQ(open_blob(account(), kAccountId, "state", 5, crypto::b64_encode(counting(0, 39)))
                .error(),
            crypto::CryptoError::Malformed);
  auto other_key = crypto::derive_account_keys(counting(0x12, 32));
  EXPECT_EQ(open_blob(*other_key, kAccountId, "state", 5, blob->data).error(),
            crypto::CryptoError::Auth);

  // A source without bytes cannot supply the nonce, and the failure has to be reported instead of
  // a blob being built.
  crypto::FixedRandom empty(crypto::Bytes{});
  EXPECT_EQ(build_blob(account(), kAccountId, "state", 5, "{}", key, empty).error(),
            ProtocolError::crypto_failure());
}

TEST(SessionCrypto, DigestsIgnoreOnlyTheVersion) {
  docs::ConfigDoc a;
  a.devices.push_back(docs::DeviceRec{"d1", "PC", "windows", std::nullopt, 1, false});
  docs::ConfigDoc b = a;
  b.version = 77;
  EXPECT_EQ(config_digest(a), config_digest(b));
  b.devices[0].name = "Laptop";
  EXPECT_NE(config_digest(a), config_digest(b));
  b = a;
  b.schema = 2;
  EXPECT_NE(config_digest(a), config_digest(b)) << "schema is part of the digest";

  // Always 32 lower-case digits, leading zeros kept: over many documents
  // some first byte is below 16.
  bool saw_leading_zero = false;
  // The documents are fixed, so the result is the same on every run. A change to how a state is
  // written changes all 64 digests, and with about 1.6 percent chance none of them would then
  // start with 0.
  for (int i = 0; i < 64; ++i) {
    docs::StateDoc s;
    s.profiles[std::string("p").append(std::to_string(i))] = docs::ProfileState{};
    const std::string d = state_digest(s);
    ASSERT_EQ(d.size(), kDigestChars);
    EXPECT_EQ(d.find_first_not_of("0123456789abcdef"), std::string::npos);
    saw_leading_zero |= d[0] == '0';
  }
  EXPECT_TRUE(saw_leading_zero);
}

TEST(SessionCrypto, EventsForPeer) {
  constexpr std::int64_t now = 1'700'000'000;
  auto ev = [](int i, std::int64_t at) {
    return docs::Event{std::string("e").append(std::to_string(i)), docs::EventType::block_start, std::nullopt, "d", at,
                       std::nullopt, std::nullopt};
  };
  // One event lies a second outside the window and the other at time 0. With nothing recent the
  // result is empty.
  std::vector<docs::Event> old = {ev(0, now - kEventWindowSeconds - 1), ev(1, 0)};
  EXPECT_TRUE(select_events_for_peer(old, now).empty());

  // The window's edge is inclusive: e1, exactly kEventWindowSeconds old, is kept, while e0, one
  // second older, is dropped.
  std::vector<docs::Event> edge = {ev(0, now - kEventWindowSeconds - 1),
                                   ev(1, now - kEventWindowSeconds), ev(2, now + 50)};
  auto kept = select_events_for_peer(edge, now);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "e1");
  EXPECT_EQ(kept[1].id, "e2") << "a future event is recent";

  std::vector<docs::Event> many;
  many.push_back(ev(-1, now - kEventWindowSeconds - 10));
  // The events are one second apart, from now - 2500 to now - 1. The limit keeps the newest 2000,
  // so e0 to e499 fall away, and the order stays oldest first.
  for (int i = 0; i < 2500; ++i) many.push_back(ev(i, now - 2500 + i));
  kept = select_events_for_peer(many, now);
  ASSERT_EQ(kept.size(), kMaxEventsPerMessage);
  EXPECT_EQ(kept.front().id, "e500");
  EXPECT_EQ(kept.back().id, "e2499");

  // Here now minus the window lies below the range of int64. A cutoff that wrapped round would
  // become a large positive number and drop the event.
  EXPECT_EQ(select_events_for_peer({ev(0, INT64_MIN)}, INT64_MIN + 5).size(), 1u);
}

TEST(SessionCrypto, PairingSealing) {
  const crypto::Bytes key = counting(0x33, 32);
  const crypto::AeadKey k(key.data(), 32);
  auto sealed = seal_pairing(k, crypto::kPairRequestLabel, R"({"code":"000042"})");
  ASSERT_TRUE(sealed);
  auto opened = open_pairing(k, crypto::kPairRequestLabel, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->text(), R"({"code":"000042"})");
  // The label is bound into the seal, so a sealed request cannot be passed off as a reply although
  // the key is the same.
  EXPECT_EQ(open_pairing(k, crypto::kPairReplyLabel, *sealed).error(), crypto::CryptoError::Auth);
  EXPECT_EQ(open_pairing(k, crypto::kPairRequestLabel, crypto::b64_encode(counting(0, 39))).error(),
            crypto::CryptoError::Malformed);
  EXPECT_EQ(open_pairing(k, crypto::kPairRequestLabel, *sealed + "=").error(),
            crypto::CryptoError::Malformed);
  auto again = seal_pairing(k, crypto::kPairRequestLabel, R"({"code":"000042"})");
  EXPECT_NE(*again, *sealed) << "each sealing draws a fresh nonce";
  crypto::FixedRandom empty(crypto::Bytes{});
  EXPECT_EQ(seal_pairing(k, crypto::kPairReplyLabel, "{}", empty).error(),
            crypto::CryptoError::Random);
}

}  // namespace
}  // namespace zelm::lan
