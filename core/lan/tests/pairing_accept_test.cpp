// Pairing between two engines: a phone that belongs to an account scans the
// PC's join link and sends `pair`; the PC checks it against its offer in a
// fixed order (each refusal with its wire code, and whether it counted as a
// failed attempt), adopts the account and answers `pair_ok`; the offer is
// consumed only once that answer is written.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/aead.h"
#include "core/crypto/base64.h"
#include "core/crypto/labels.h"
#include "core/docs/peers_doc.h"
#include "core/engine/account.h"
#include "core/engine/core.h"
#include "core/engine/tests/account_fixture.h"
#include "core/lan/frame.h"
#include "core/lan/messages.h"
#include "core/lan/pairing.h"
#include "core/lan/pairing_offer.h"
#include "core/lan/random_account.h"
#include "core/lan/session.h"

namespace zelm::lan {
namespace {

using engine::test::BoxSecretStore;
using engine::test::FakeClock;
using engine::test::kMono0;
using engine::test::kT0;
using engine::test::SecretBox;
using engine::test::TempDir;

struct Device {
  TempDir dir;
  std::shared_ptr<SecretBox> box = std::make_shared<SecretBox>();
  std::shared_ptr<engine::Core> core;

  Device(std::string_view name, docs::Platform platform, std::shared_ptr<FakeClock> clock) {
    auto c = engine::open_core_with(os::path_text(dir.path()), name, platform,
                                    std::make_unique<BoxSecretStore>(box),
                                    engine::CoreParts{std::move(clock), nullptr});
    EXPECT_TRUE(c.ok()) << c.error().text();
    if (c.ok()) core = std::move(*c);
  }
  docs::ConfigDoc config() {
    auto d = engine::load_docs(*core);
    EXPECT_TRUE(d.ok());
    return d.ok() ? d->config : docs::ConfigDoc{};
  }
  std::optional<std::string> account_id() {
    auto d = engine::load_docs(*core);
    return d.ok() ? d->local.account_id : std::nullopt;
  }
  const docs::DeviceRec* record(const docs::ConfigDoc& c, std::string_view id) {
    for (const auto& d : c.devices) {
      if (d.id == id && !d.deleted) return &d;
    }
    return nullptr;
  }
};

class PairingAcceptTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto account = give_random_account(*phone.core);
    ASSERT_TRUE(account.ok()) << account.error().text();
    account_id = *account;
    offer();
  }
  void offer() {
    auto info = create_pairing_offer(*pc->core);
    ASSERT_TRUE(info.ok()) << info.error().text();
    auto read = read_join_link(info->join_uri);
    ASSERT_TRUE(read.ok()) << read.error().text();
    link = *read;
  }
  JoinRequest request() {
    auto r = build_join_request(*phone.core, link);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? std::move(*r) : JoinRequest{};
  }
  // The request with its payload changed, sealed again under its own key.
  static void reseal(JoinRequest& r, const std::function<void(PairPayload&)>& edit) {
    auto sealed = crypto::b64_decode(r.message.c);
    ASSERT_TRUE(sealed.ok());
    auto plain = crypto::open_random_nonce(
        r.key.view(), crypto::bytes_of(crypto::kPairRequestLabel), *sealed);
    ASSERT_TRUE(plain.ok());
    auto payload = decode_pair_payload(plain->text());
    ASSERT_TRUE(payload.has_value());
    edit(*payload);
    const std::string text = encode_pair_payload(*payload);
    auto again = crypto::seal_random_nonce(
        r.key.view(), crypto::bytes_of(crypto::kPairRequestLabel), crypto::bytes_of(text));
    ASSERT_TRUE(again.ok());
    r.message.c = crypto::b64_encode(*again);
  }
  std::optional<std::uint32_t> attempts() {
    auto slot = pc->core->pending_offer().lock();
    return *slot ? std::optional((*slot)->attempts) : std::nullopt;
  }
  // The answer the PC wrote, as the phone reads it.
  Plain answer_of(const std::string& bytes) {
    std::string buffer = bytes;
    std::vector<std::string> frames;
    EXPECT_TRUE(cut_frames(buffer, frames).ok());
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_TRUE(buffer.empty());
    auto m = frames.empty() ? std::nullopt : decode_plain(frames[0]);
    EXPECT_TRUE(m.has_value());
    return m ? *m : Plain{Error{}};
  }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kT0, kMono0);
  std::unique_ptr<Device> pc = std::make_unique<Device>("Büro PC", docs::Platform::windows, clock);
  Device phone{"Handy", docs::Platform::ios, clock};
  std::string account_id;
  JoinLink link;
};

TEST_F(PairingAcceptTest, RefusalsInTheirOrder) {
  struct Case {
    const char* what;
    std::function<void(PairingAcceptTest&)> before;  // on the PC, after the request was built
    std::function<void(JoinRequest&)> edit;
    LanErrorKind kind;
    std::string message;
    std::string code;
    int attempts_rise;  // -1: the offer is gone afterwards
  };
  const auto none = [](PairingAcceptTest&) {};
  const auto as_is = [](JoinRequest&) {};
  const std::vector<Case> cases = {
      {"no offer", [](PairingAcceptTest& t) { cancel_pairing_offer(*t.pc->core); }, as_is,
       LanErrorKind::NoPairingOffer, "no pairing offer", "no_offer", -1},
      {"expired", [](PairingAcceptTest& t) { t.clock->advance(600); }, as_is,
       LanErrorKind::NoPairingOffer, "no pairing offer", "no_offer", -1},
      {"worn out",
       [](PairingAcceptTest& t) { (*t.pc->core->pending_offer().lock())->attempts = 5; }, as_is,
       LanErrorKind::NoPairingOffer, "no pairing offer", "no_offer", -1},
      {"another protocol version", none, [](JoinRequest& r) { r.message.v = 2; },
       LanErrorKind::Protocol, "unsupported version 2", "protocol", 0},
      {"in use by a pairing being answered",
       [](PairingAcceptTest& t) { (*t.pc->core->pending_offer().lock())->in_use = true; }, as_is,
       LanErrorKind::NoPairingOffer, "no pairing offer", "no_offer", 0},
      {"wrong target", none, [](JoinRequest& r) { r.message.to = "someone-else"; },
       LanErrorKind::NoPairingOffer, "pairing for another device", "no_offer", 0},
      {"a joining id that is no UUID", none, [](JoinRequest& r) { r.message.d = "phone"; },
       LanErrorKind::NoPairingOffer, "pairing for another device", "no_offer", 0},
      {"a key that is not 32 bytes", none, [](JoinRequest& r) { r.message.e = "AAAA"; },
       LanErrorKind::Protocol, "unexpected message", "protocol", 0},
      {"a payload that is no base64", none, [](JoinRequest& r) { r.message.c += "="; },
       LanErrorKind::Protocol, "unexpected message", "protocol", 0},
      {"not authentic", none,
       [](JoinRequest& r) { r.message.c[10] = r.message.c[10] == 'A' ? 'B' : 'A'; },
       LanErrorKind::PairingCode, "pairing request not authentic", "code", 1},
      {"sealed bytes of 39 bytes", none,
       [](JoinRequest& r) { r.message.c = crypto::b64_encode(crypto::Bytes(39, 1)); },
       LanErrorKind::PairingCode, "pairing request not authentic", "code", 1},
      {"wrong code", none,
       [](JoinRequest& r) { reseal(r, [](PairPayload& p) { p.code = "999999" == p.code ? "000000" : "999999"; }); },
       LanErrorKind::PairingCode, "wrong pairing code", "code", 1},
      {"no key of the joining device", none,
       [](JoinRequest& r) {
         reseal(r, [&](PairPayload& p) {
           for (auto& d : p.config.devices) {
             if (d.id == r.message.d) d.sign_pub.reset();
           }
         });
       },
       LanErrorKind::Protocol, "pairing device without key", "protocol", 0},
      {"an account key of 31 bytes", none,
       [](JoinRequest& r) {
         reseal(r, [](PairPayload& p) { p.account_key = crypto::b64_encode(crypto::Bytes(31, 3)); });
       },
       LanErrorKind::OtherAccount, "other account", "account", 0},
      {"a PC of another account",
       [](PairingAcceptTest& t) {
         auto other = give_random_account(*t.pc->core);
         ASSERT_TRUE(other.ok());
       },
       as_is, LanErrorKind::OtherAccount, "other account", "account", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case on a fresh PC with a fresh offer.
    pc = std::make_unique<Device>("Büro PC", docs::Platform::windows, clock);
    clock->set(kT0, kMono0);
    offer();
    JoinRequest r = request();
    c.edit(r);
    c.before(*this);
    const auto before = attempts();

    std::string out;
    auto result = respond_pair(*pc->core, r.message, out);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(wire_code(result.error().kind), c.code);
    EXPECT_TRUE(out.empty());
    if (c.attempts_rise < 0) {
      EXPECT_FALSE(attempts().has_value());
    } else {
      ASSERT_TRUE(before.has_value());
      EXPECT_EQ(attempts(), *before + static_cast<std::uint32_t>(c.attempts_rise));
    }
    EXPECT_NE(pc->account_id(), account_id) << "a refused request adopts nothing";
  }
}

TEST_F(PairingAcceptTest, FiveFailedAttemptsUseTheOfferUp) {
  for (int i = 0; i < 5; ++i) {
    JoinRequest r = request();
    r.message.c = crypto::b64_encode(crypto::Bytes(40, 9));
    std::string out;
    auto result = respond_pair(*pc->core, r.message, out);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "pairing request not authentic");
  }
  std::string out;
  auto sixth = respond_pair(*pc->core, request().message, out);
  ASSERT_FALSE(sixth.ok());
  EXPECT_EQ(sixth.error().message, "no pairing offer");
  EXPECT_FALSE(attempts().has_value());
}

TEST_F(PairingAcceptTest, SuccessfulPairing) {
  const std::string phone_id = phone.core->device_id();
  const std::string pc_id = pc->core->device_id();
  JoinRequest r = request();
  std::string out;
  auto joined = respond_pair(*pc->core, r.message, out);
  ASSERT_TRUE(joined.ok()) << joined.error().message;
  EXPECT_EQ(*joined, phone_id);
  EXPECT_TRUE((*pc->core->pending_offer().lock())->in_use) << "kept until the answer is written";

  commit_pairing(*pc->core);
  EXPECT_FALSE(pc->core->pending_offer().lock()->has_value());
  auto taken = take_join_answer(*phone.core, r, answer_of(out));
  ASSERT_TRUE(taken.ok()) << taken.error().message;
  EXPECT_EQ(*taken, pc_id);

  // One account, and each holds the other's record with its signing key.
  EXPECT_EQ(pc->account_id(), account_id);
  EXPECT_TRUE(engine::has_account(*pc->core));
  EXPECT_EQ(pc->box->value(engine::test::kAccountKeyName),
            phone.box->value(engine::test::kAccountKeyName));
  const auto pc_config = pc->config();
  const auto phone_config = phone.config();
  const docs::DeviceRec* phone_at_pc = pc->record(pc_config, phone_id);
  const docs::DeviceRec* pc_at_phone = phone.record(phone_config, pc_id);
  ASSERT_NE(phone_at_pc, nullptr);
  ASSERT_NE(pc_at_phone, nullptr);
  EXPECT_EQ(phone_at_pc->sign_pub, phone.record(phone_config, phone_id)->sign_pub);
  EXPECT_EQ(pc_at_phone->sign_pub, pc->record(pc_config, pc_id)->sign_pub);
  EXPECT_EQ(pc_at_phone->name, "Büro PC");
  EXPECT_EQ(pc_at_phone->platform, "windows");

  // The link is spent.
  std::string again;
  auto second = respond_pair(*pc->core, request().message, again);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, "no pairing offer");
}

TEST_F(PairingAcceptTest, AnAnswerThatWasNotWrittenGivesTheOfferBack) {
  std::string out;
  ASSERT_TRUE(respond_pair(*pc->core, request().message, out).ok());
  release_pairing(*pc->core);
  EXPECT_EQ(attempts(), 0u);
  EXPECT_FALSE((*pc->core->pending_offer().lock())->in_use);

  // The phone's retry succeeds with the same link.
  JoinRequest retry = request();
  std::string out2;
  ASSERT_TRUE(respond_pair(*pc->core, retry.message, out2).ok());
  commit_pairing(*pc->core);
  EXPECT_TRUE(take_join_answer(*phone.core, retry, answer_of(out2)).ok());
}

TEST_F(PairingAcceptTest, JoiningSideRefusesAForeignAnswer) {
  JoinRequest r = request();
  std::string out;
  ASSERT_TRUE(respond_pair(*pc->core, r.message, out).ok());
  const Plain good = answer_of(out);

  struct Case {
    const char* what;
    Plain answer;
    std::string message;
  };
  JoinRequest other_key = r;
  other_key.key[0] ^= 1;
  JoinRequest other_link = r;
  other_link.link.sign_pub = link.offer_key;
  const Case cases[] = {
      {"pair_err", Plain{PairErr{"code"}}, "peer: code"},
      {"error", Plain{Error{"no_offer"}}, "peer: no_offer"},
      {"hello", Plain{Hello{}}, "unexpected message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto taken = take_join_answer(*phone.core, r, c.answer);
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().message, c.message);
  }
  for (const JoinRequest* req : {&other_key, &other_link}) {
    auto taken = take_join_answer(*phone.core, *req, good);
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().message, "pairing answer not authentic");
  }
}

// Through a responder session of the PC, as its LAN server runs one.
class PairingSessionTest : public PairingAcceptTest {
 public:
  // The phone's `pair` fed to a new responder session, one byte at a time.
  SessionOutput send(const JoinRequest& r) {
    session = new_responder_session(pc->core, pairing_responder());
    EXPECT_FALSE(session->start().finished);
    std::string frame;
    encode_plain_frame(frame, r.message);
    SessionOutput all;
    for (char byte : frame) {
      SessionOutput o = session->feed(std::string_view(&byte, 1));
      all.bytes += o.bytes;
      if (o.outcome) all.outcome = o.outcome;
      all.finished = o.finished;
    }
    return all;
  }
  std::optional<docs::PeersDoc> peers() {
    auto d = docs::load_peers_doc(pc->core->storage_dir());
    EXPECT_TRUE(d.ok());
    return d.ok() ? *d : std::nullopt;
  }
  std::shared_ptr<LanSession> session;
};

TEST_F(PairingSessionTest, PairedOnceTheAnswerIsWritten) {
  const std::string phone_id = phone.core->device_id();
  JoinRequest r = request();
  SessionOutput out = send(r);
  ASSERT_TRUE(out.finished);
  ASSERT_TRUE(out.outcome.has_value());
  EXPECT_EQ(*out.outcome, SessionOutcome(Paired{phone_id}));
  EXPECT_FALSE(peers().has_value()) << "no success before the answer is written";

  const SessionOutcome settled = settle_pairing(*pc->core, *out.outcome, std::nullopt);
  EXPECT_EQ(settled, SessionOutcome(Paired{phone_id}));
  ASSERT_TRUE(peers().has_value());
  EXPECT_EQ(peers()->peers.at(phone_id).last_ok_at, kT0);
  EXPECT_FALSE(pc->core->pending_offer().lock()->has_value());
  auto taken = take_join_answer(*phone.core, r, answer_of(out.bytes));
  ASSERT_TRUE(taken.ok()) << taken.error().message;
  EXPECT_EQ(*taken, pc->core->device_id());
  EXPECT_EQ(pc->account_id(), account_id);
}

TEST_F(PairingSessionTest, AFailedWriteLeavesTheOfferOpenForTheRetry) {
  const std::string phone_id = phone.core->device_id();
  SessionOutput out = send(request());
  ASSERT_TRUE(out.outcome.has_value());
  clock->advance(1);
  const SessionOutcome settled = settle_pairing(*pc->core, *out.outcome, "broken pipe");
  EXPECT_EQ(settled, SessionOutcome(Failed{phone_id, LanErrorKind::Closed, "broken pipe"}));
  EXPECT_EQ(attempts(), 0u);
  EXPECT_EQ(peers()->peers.at(phone_id).last_error, "broken pipe");
  EXPECT_EQ(settle_pairing(*pc->core, *out.outcome, ""),
            SessionOutcome(Failed{phone_id, LanErrorKind::Closed, "connection closed"}));

  JoinRequest retry = request();
  SessionOutput again = send(retry);
  ASSERT_TRUE(again.outcome.has_value());
  EXPECT_EQ(settle_pairing(*pc->core, *again.outcome, std::nullopt),
            SessionOutcome(Paired{phone_id}));
  EXPECT_TRUE(take_join_answer(*phone.core, retry, answer_of(again.bytes)).ok());
}

TEST_F(PairingSessionTest, ARefusalNamesNoPeerAndTouchesNoRecord) {
  JoinRequest r = request();
  reseal(r, [](PairPayload& p) { p.code = p.code == "000000" ? "000001" : "000000"; });
  SessionOutput out = send(r);
  ASSERT_TRUE(out.outcome.has_value());
  EXPECT_EQ(*out.outcome,
            SessionOutcome(Failed{std::nullopt, LanErrorKind::PairingCode, "wrong pairing code"}));
  EXPECT_EQ(answer_of(out.bytes), Plain(Error{"code"}));
  EXPECT_FALSE(peers().has_value());
  EXPECT_EQ(attempts(), 1u);
  // Any other outcome passes the driver's step unchanged.
  EXPECT_EQ(settle_pairing(*pc->core, *out.outcome, "broken pipe"), *out.outcome);
  EXPECT_EQ(attempts(), 1u);
}

TEST(JoinLinkReading, WhatALinkMayHold) {
  const std::string key(43, 'A');
  const std::string base = "zelm-join:1?d=dev&p=" + key + "&x=" + key + "&c=000042";
  struct Case {
    std::string text;
    bool ok;
    std::string name;
  };
  const Case cases[] = {
      {base + "&n=B%C3%BCro%20PC&o=windows", true, "Büro PC"},
      {base, true, ""},
      {base + "&n=&o=", true, ""},
      {base + "&n=%zz", false, ""},
      {base + "&n=%4", false, ""},
      {base + "&c=123456", false, ""},  // twice
      {base + "&q=1", false, ""},
      {"zelm-join:2?d=dev&p=" + key + "&x=" + key + "&c=000042", false, ""},
      {"zelm-join:1?d=dev&p=" + key + "&x=" + key, false, ""},
      {"zelm-join:1?d=dev&p=short&x=" + key + "&c=000042", false, ""},
      {"zelm-join:1?d=dev&p=" + key + "&x=" + key + "&c=42", false, ""},
      {"zelm-join:1?", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto l = read_join_link(c.text);
    EXPECT_EQ(l.ok(), c.ok);
    if (l.ok()) {
      EXPECT_EQ(l->name, c.name);
    }
  }
}

}  // namespace
}  // namespace zelm::lan
