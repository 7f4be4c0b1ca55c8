// Messages and payloads: the fixtures of tests/data/lan read in-process,
// the written forms, the wire codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <vector>
#include <string>

#include "core/crypto/aead.h"
#include "core/crypto/base64.h"
#include "core/lan/frame.h"
#include "core/lan/lan_error.h"
#include "core/lan/messages.h"
#include "core/store/store.h"
#include "tests/support/fixtures.h"

namespace zelm::lan {
namespace {

TEST(Messages, EveryFixtureGivesItsLine) {
  ASSERT_NO_FATAL_FAILURE(test::expect_every_fixture(
      std::filesystem::path(ZELM_SOURCE_DIR) / "tests/data/lan", check_message));
  EXPECT_FALSE(check_message("Hello", "{}"));
}

TEST(Messages, ProtocolErrorFrameIs31Bytes) {
  std::string out;
  encode_plain_frame(out, Error{std::string(wire_code(LanErrorKind::Protocol))});
  EXPECT_EQ(out, std::string("\0\0\0\x1f", 4) + R"({"t":"error","code":"protocol"})");
}

TEST(Messages, WrittenForms) {
  Hello initiator{1, "d", "n", "e", "tag", std::nullopt};
  Hello responder{1, "d", "n", "e", std::nullopt, "sig"};
  docs::Event ev{"e1", docs::EventType::block_start, std::nullopt, "dev", 5, std::nullopt,
                 std::nullopt};
  struct Case {
    std::string json;
    std::string expected;
  };
  const Case cases[] = {
      {plain_json(initiator), R"({"t":"hello","v":1,"d":"d","n":"n","e":"e","a":"tag"})"},
      {plain_json(responder), R"({"t":"hello","v":1,"d":"d","n":"n","e":"e","s":"sig"})"},
      {plain_json(Auth{"s"}), R"({"t":"auth","s":"s"})"},
      {plain_json(Pair{1, "j", "pc", "e", "c"}), R"({"t":"pair","v":1,"d":"j","to":"pc","e":"e","c":"c"})"},
      {plain_json(PairOk{"c"}), R"({"t":"pair_ok","c":"c"})"},
      {plain_json(PairErr{"code"}), R"({"t":"pair_err","code":"code"})"},
      {msg_json(Blob{"config", 18446744073709551615u, "d", "s"}),
       R"({"t":"blob","kind":"config","version":18446744073709551615,"data":"d","sig":"s"})"},
      {msg_json(Ack{"state", 2, "00"}), R"({"t":"ack","kind":"state","version":2,"digest":"00"})"},
      {msg_json(Events{{ev}}),
       R"({"t":"events","items":[{"id":"e1","type":"block_start","profile_id":null,"device_id":"dev","at":5}]})"},
      {msg_json(Events{}), R"({"t":"events","items":[]})"},
      {msg_json(Done{}), R"({"t":"done"})"},
      {msg_json(Bye{}), R"({"t":"bye"})"},
      {msg_json(Error{"account"}), R"({"t":"error","code":"account"})"},
      {pair_ok_payload(PairOkPayload{"pc", "key"}), R"({"device_id":"pc","sign_pub":"key"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.json, c.expected);
}

TEST(Messages, WhatIsWrittenReadsBack) {
  const Plain plains[] = {Hello{7, "d\"\n", "n", "e", "a", std::nullopt}, Auth{"s"},
                          Pair{1, "j", "pc", "e", "c"}, PairOk{"c"}, PairErr{"x"}, Error{"y"}};
  for (const Plain& m : plains) {
    auto back = decode_plain(plain_json(m));
    ASSERT_TRUE(back) << plain_json(m);
    EXPECT_EQ(*back, m);
  }
  docs::Event ev{"e1", docs::EventType::emergency_pause, "p", "dev", -3, "r", 99};
  const Msg msgs[] = {Blob{"state", 1, "d", "s"}, Ack{"config", 0, "ab"}, Events{{ev, ev}},
                      Done{}, Bye{}, Error{"z"}};
  for (const Msg& m : msgs) {
    auto back = decode_msg(msg_json(m));
    ASSERT_TRUE(back) << msg_json(m);
    EXPECT_EQ(*back, m);
  }
  PairPayload p{"acct", "key", "000042", {}, {}};
  p.config.devices.push_back(docs::DeviceRec{"j", "Telefon", "ios", "pub", 3, false});
  p.state.profiles["p1"] = docs::ProfileState{true, 10, "j", std::nullopt};
  auto back = decode_pair_payload(encode_pair_payload(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
}

TEST(Messages, FamiliesDoNotMix) {
  EXPECT_FALSE(decode_msg(plain_json(Auth{"s"})));
  EXPECT_FALSE(decode_plain(msg_json(Done{})));
  // `error` belongs to both.
  EXPECT_TRUE(decode_msg(plain_json(Error{"protocol"})));
}

// The largest configuration or state the store lets the engine write goes
// to a peer in one frame, sealed and in base64, with the longest kind and
// version; one byte more would not.
TEST(Messages, LargestSyncedDocumentFillsOneFrame) {
  const auto frame_payload = [](std::size_t plain_bytes) {
    const std::vector<std::uint8_t> sealed(crypto::kAeadNonceBytes + plain_bytes + crypto::kAeadTagBytes);
    const std::vector<std::uint8_t> signature(64);
    Blob blob{"config", std::numeric_limits<std::uint64_t>::max(), crypto::b64_encode(sealed),
              crypto::b64_encode(signature)};
    return msg_json(Msg{blob}).size() + crypto::kAeadTagBytes;
  };
  EXPECT_EQ(frame_payload(store::kMaxSyncedDocBytes), kMaxFrameBytes);
  EXPECT_GT(frame_payload(store::kMaxSyncedDocBytes + 1), kMaxFrameBytes);
}

TEST(WireCodes, WrittenAndRead) {
  struct Case {
    LanErrorKind kind;
    std::string_view written;
  };
  const Case written[] = {
      {LanErrorKind::Protocol, "protocol"},    {LanErrorKind::NotPaired, "unknown_device"},
      {LanErrorKind::OtherAccount, "account"}, {LanErrorKind::BadSignature, "bad_signature"},
      {LanErrorKind::PairingCode, "code"},     {LanErrorKind::NoPairingOffer, "no_offer"},
      {LanErrorKind::NoAccount, "no_account"}, {LanErrorKind::Closed, "protocol"},
  };
  for (const Case& c : written) EXPECT_EQ(wire_code(c.kind), c.written);

  const Case read[] = {
      {LanErrorKind::Protocol, "protocol"},      {LanErrorKind::NotPaired, "unknown_device"},
      {LanErrorKind::OtherAccount, "account"},   {LanErrorKind::OtherAccount, "other_account"},
      {LanErrorKind::BadSignature, "decrypt"},   {LanErrorKind::BadSignature, "bad_signature"},
      {LanErrorKind::PairingCode, "code"},       {LanErrorKind::NoPairingOffer, "no_offer"},
      {LanErrorKind::NoAccount, "no_account"},   {LanErrorKind::Protocol, "Protocol"},
      {LanErrorKind::Protocol, ""},              {LanErrorKind::Protocol, "closed"},
      {LanErrorKind::Protocol, "decrypt "},
  };
  for (const Case& c : read) EXPECT_EQ(kind_from_wire_code(c.written), c.kind) << c.written;

  const ProtocolError remote = ProtocolError::remote("decrypt");
  EXPECT_EQ(remote.kind, LanErrorKind::BadSignature);
  EXPECT_EQ(remote.message, "peer: decrypt");
}

}  // namespace
}  // namespace zelm::lan
