// Two engines in temporary folders, each a member of one account and each
// knowing the other's device record, joined by an in-memory byte pipe: one
// table of whole sessions, then the peer-side tricks that need a scripted
// initiator speaking the protocol by hand.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/base64.h"
#include "core/crypto/x25519.h"
#include "core/docs/peers_doc.h"
#include "core/engine/account.h"
#include "core/engine/tests/account_fixture.h"
#include "core/lan/frame.h"
#include "core/lan/peers.h"
#include "core/lan/session.h"

namespace zelm::lan {
namespace {

using engine::test::account_key_bytes;
using engine::test::BoxSecretStore;
using engine::test::FakeClock;
using engine::test::kAccountId;
using engine::test::kAccountKeyName;
using engine::test::kMono0;
using engine::test::kT0;
using engine::test::SecretBox;
using zelm::test::TempDir;

struct Device {
  TempDir dir;
  std::shared_ptr<SecretBox> box = std::make_shared<SecretBox>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kT0, kMono0);
  std::shared_ptr<engine::Core> core;

  void open(std::string_view name) {
    auto c = engine::open_core_with(os::path_text(dir.path()), name, docs::Platform::windows,
                                    std::make_unique<BoxSecretStore>(box),
                                    engine::CoreParts{clock, nullptr});
    ASSERT_TRUE(c.ok()) << c.error().text();
    core = std::move(*c);
  }
  const std::string& id() const { return core->device_id(); }
  const store::Path& store_dir() const { return core->storage_dir(); }

  void join(std::vector<std::uint8_t> key) {
    box->set(kAccountKeyName, std::move(key));
    engine::set_account_keys(*core, std::nullopt);
    docs::LocalDoc l = **docs::load_local_doc(store_dir());
    l.account_id = std::string(kAccountId);
    ASSERT_TRUE(docs::save_local_doc(store_dir(), l));
  }
  docs::ConfigDoc config() const { return **docs::load_config_doc(store_dir()); }
  docs::StateDoc state() const {
    auto set = engine::load_docs(*core);
    return set ? set->state : docs::StateDoc{};
  }
  void put_config(const docs::ConfigDoc& c) { ASSERT_TRUE(docs::save_config_doc(store_dir(), c)); }
  void put_state(const docs::StateDoc& s) { ASSERT_TRUE(docs::save_state_doc(store_dir(), s)); }
  std::vector<docs::Event> events() const {
    auto d = docs::load_events_doc(store_dir());
    return d && *d ? (*d)->events : std::vector<docs::Event>{};
  }
  void put_events(std::vector<docs::Event> events) {
    ASSERT_TRUE(docs::save_events_doc(store_dir(), docs::EventsDoc{1, std::move(events)}));
  }
  // peers.json as it is; none when the file does not exist.
  std::optional<docs::PeersDoc> peers() const {
    auto d = docs::load_peers_doc(store_dir());
    EXPECT_TRUE(d.ok());
    return d.ok() ? *d : std::nullopt;
  }
  docs::PeerRec peer(const std::string& id) const {
    auto p = peers();
    if (!p) return {};
    auto it = p->peers.find(id);
    return it == p->peers.end() ? docs::PeerRec{} : it->second;
  }
  // Whether the peer acknowledged both current documents.
  bool in_sync_with(const std::string& id) const {
    const docs::PeerRec rec = peer(id);
    auto set = engine::load_docs(*core);
    return set && rec.acked_config == config_digest(set->config) &&
           rec.acked_state == state_digest(set->state);
  }
};

docs::Event event(std::string id, std::string device, std::int64_t at) {
  return docs::Event{std::move(id), docs::EventType::bypass_detected, std::nullopt,
                     std::move(device), at, std::nullopt, std::nullopt};
}

std::string header(std::uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
}

std::vector<std::string> frames_of(std::string bytes) {
  std::vector<std::string> frames;
  EXPECT_TRUE(cut_frames(bytes, frames));
  return frames;
}

std::string join_frames(const std::vector<std::string>& frames) {
  std::string out;
  for (const auto& f : frames) append_frame(out, f);
  return out;
}

// Rewrites the Plain message in the first frame of `bytes`.
template <class M>
void edit_first(std::string& bytes, const std::function<void(M&)>& edit) {
  auto frames = frames_of(bytes);
  auto message = decode_plain(frames.at(0));
  ASSERT_TRUE(message && std::holds_alternative<M>(*message));
  edit(std::get<M>(*message));
  frames[0] = plain_json(*message);
  bytes = join_frames(frames);
}

void set_hello_version(std::string& bytes, std::uint32_t v) {
  edit_first<Hello>(bytes, [v](Hello& h) { h.v = v; });
}

// Another signature of the right length.
void forge(std::string& sig) { sig[3] = sig[3] == 'A' ? 'B' : 'A'; }

// One direction of the pipe at one step: `to_responder` for what the
// initiator sent, `step` counting the exchanges from 0.
using Tamper = std::function<void(std::string& bytes, bool to_responder, int step)>;

struct Ends {
  std::optional<SessionOutcome> initiator, responder;
  std::vector<std::size_t> responder_frames;  // frames per answer of the responder
};

// Feeds `bytes` in pieces of `chunk` bytes (0: all at once), collecting
// what comes back.
SessionOutput feed(LanSession& s, const std::string& bytes, std::size_t chunk) {
  if (chunk == 0) return s.feed(bytes);
  SessionOutput all;
  for (std::size_t pos = 0; pos < bytes.size(); pos += chunk) {
    SessionOutput o = s.feed(std::string_view(bytes).substr(pos, chunk));
    all.bytes += o.bytes;
    if (o.outcome) all.outcome = o.outcome;
    all.finished = all.finished || o.finished;
  }
  return all;
}

Ends run_pipe(LanSession& i, LanSession& r, std::size_t chunk, const Tamper& tamper) {
  Ends ends;
  SessionOutput out = i.start();
  if (out.outcome) ends.initiator = out.outcome;
  std::string to_r = out.bytes;
  for (int step = 0; step < 20 && !to_r.empty(); ++step) {
    if (tamper) tamper(to_r, true, step);
    SessionOutput ro = feed(r, to_r, chunk);
    if (ro.outcome) ends.responder = ro.outcome;
    std::string to_i = ro.bytes;
    if (tamper) tamper(to_i, false, step);
    ends.responder_frames.push_back(frames_of(to_i).size());
    if (to_i.empty()) break;
    SessionOutput io = feed(i, to_i, chunk);
    if (io.outcome) ends.initiator = io.outcome;
    to_r = io.bytes;
  }
  return ends;
}

// `to` learns `from`'s device record.
void introduce(Device& to, const Device& from) {
  docs::ConfigDoc c = to.config();
  for (const auto& d : from.config().devices) {
    if (d.id == from.id()) c.devices.push_back(d);
  }
  to.put_config(c);
}

// Two members of one account that know each other.
void make_pair(Device& a, Device& b) {
  a.open("Büro-PC");
  b.open("Laptop");
  a.join(account_key_bytes());
  b.join(account_key_bytes());
  ASSERT_TRUE(engine::publish_device_key(*a.core));
  ASSERT_TRUE(engine::publish_device_key(*b.core));
  introduce(a, b);
  introduce(b, a);
}

std::shared_ptr<LanSession> initiator_of(Device& a, Device& b) {
  auto s = new_initiator_session(a.core, b.id());
  EXPECT_TRUE(s.ok()) << s.error().text();
  return s.ok() ? *s : nullptr;
}

// Fills {a} and {b} with the devices' ids.
std::string ids(std::string text, const Device& a, const Device& b) {
  for (auto [mark, id] : {std::pair{"{a}", a.id()}, std::pair{"{b}", b.id()}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
      text.replace(at, 3, id);
    }
  }
  return text;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { make_pair(a, b); }
  std::shared_ptr<LanSession> initiator() { return initiator_of(a, b); }

  Device a, b;  // a connects to b
};

// What an end of a scenario must report: "Synced" (changed or not), or a
// failure with the peer it names ('a', 'b' or none), its kind and detail.
struct Expect {
  std::string outcome;
  char peer = 0;
  LanErrorKind reason = LanErrorKind::Protocol;
  std::string detail;
  bool changed = false;
};

struct Scenario {
  const char* name;
  std::function<void(Device& a, Device& b)> setup;
  Tamper tamper;
  std::size_t chunk = 0;
  Expect initiator, responder;
  std::function<void(Device& a, Device& b, const Ends&)> check;
};

Tamper on_step(bool to_responder, int step, std::function<void(std::string&)> f) {
  return [=](std::string& bytes, bool dir, int at) {
    if (dir == to_responder && at == step) f(bytes);
  };
}

// The initiator's second output is auth, config blob, state blob, events.
Tamper on_sealed_batch(std::function<void(std::vector<std::string>&)> f) {
  return on_step(true, 1, [f](std::string& bytes) {
    auto frames = frames_of(bytes);
    ASSERT_EQ(frames.size(), 4u);
    f(frames);
    bytes = join_frames(frames);
  });
}

void clean_sync_setup(Device& a, Device& b) {
  docs::ConfigDoc c = a.config();
  c.profiles.push_back(engine::test::profile("p-a", {a.id()}));
  a.put_config(c);
  docs::StateDoc s = b.state();
  s.profiles["p-b"] = docs::ProfileState{false, kT0 - 100, b.id(), std::nullopt};
  b.put_state(s);
  a.put_events({event("ev-a", a.id(), kT0 - 10)});
  b.put_events({event("ev-b", b.id(), kT0 - 5)});
}

void clean_sync_check(Device& a, Device& b, const Ends& ends) {
  EXPECT_EQ(b.config().profiles.size(), 1u) << "the profile reached b";
  EXPECT_TRUE(a.state().profiles.contains("p-b")) << "b's state reached a";
  EXPECT_EQ(a.events().size(), 2u);
  EXPECT_EQ(b.events().size(), 2u);
  EXPECT_TRUE(a.in_sync_with(b.id()));
  EXPECT_TRUE(b.in_sync_with(a.id()));
  EXPECT_EQ(a.peer(b.id()).last_ok_at, kT0);
  EXPECT_EQ(b.peer(a.id()).last_ok_at, kT0);
  EXPECT_FALSE(b.peer(a.id()).last_error);
  // hello; blob config? ack; blob state, ack; events, done: unequal
  // documents are answered with b's own copy.
  ASSERT_GE(ends.responder_frames.size(), 2u);
  EXPECT_GE(ends.responder_frames[1], 5u);
}

const Expect kSyncedBothChanged{"Synced", 0, {}, "", true};

// More events than one frame holds, all recent enough to be sent.
void put_oversized_events(Device& d) {
  std::vector<docs::Event> events;
  for (int n = 0; n < 64; ++n) {
    docs::Event e = event("big-" + std::to_string(n), d.id(), kT0 - 10);
    e.reason = std::string(70000, 'r');
    events.push_back(std::move(e));
  }
  d.put_events(std::move(events));
}

// Each side's peers.json names what it read: the side whose message was
// too large its own reason, the other the code it was sent.
std::function<void(Device&, Device&, const Ends&)> too_large_recorded(bool initiator_too_large) {
  return [initiator_too_large](Device& a, Device& b, const Ends&) {
    EXPECT_EQ(a.peer(b.id()).last_error,
              initiator_too_large ? "document too large" : "peer: protocol");
    EXPECT_EQ(b.peer(a.id()).last_error,
              initiator_too_large ? "peer: protocol" : "document too large");
  };
}

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> table = {
      {"clean sync in both directions", clean_sync_setup, {}, 0, kSyncedBothChanged,
       kSyncedBothChanged, clean_sync_check},
      {"every byte fed alone", clean_sync_setup, {}, 1, kSyncedBothChanged, kSyncedBothChanged,
       clean_sync_check},
      {"pieces of 7 bytes", clean_sync_setup, {}, 7, kSyncedBothChanged, kSyncedBothChanged,
       clean_sync_check},
      {"equal digests give only acks",
       [](Device& a, Device& b) {
         auto first = initiator_of(a, b);
         auto r = new_responder_session(b.core);
         run_pipe(*first, *r, 0, {});
       },
       {}, 0, {"Synced"}, {"Synced"},
       [](Device& a, Device& b, const Ends& ends) {
         // hello; then ack, ack, events, done and no blob.
         EXPECT_EQ(ends.responder_frames, (std::vector<std::size_t>{1, 4, 0}));
         EXPECT_TRUE(a.in_sync_with(b.id()));
         EXPECT_TRUE(b.in_sync_with(a.id()));
       }},
      {"wrong account tag",
       [](Device&, Device& b) { b.join(account_key_bytes(0x55)); },
       {}, 0, {"Failed", 'b', LanErrorKind::OtherAccount, "peer: account"},
       {"Failed", 0, LanErrorKind::OtherAccount, "other account"},
       [](Device& a, Device& b, const Ends&) {
         EXPECT_FALSE(b.peers()) << "nobody unauthenticated is recorded";
         EXPECT_EQ(a.peer(b.id()).last_error, "peer: account");
       }},
      {"unknown device",
       [](Device& a, Device& b) {
         docs::ConfigDoc c = b.config();
         std::erase_if(c.devices, [&](const docs::DeviceRec& d) { return d.id == a.id(); });
         b.put_config(c);
       },
       {}, 0, {"Failed", 'b', LanErrorKind::NotPaired, "peer: unknown_device"},
       {"Failed", 0, LanErrorKind::NotPaired, "device {a} is not paired"},
       [](Device&, Device& b, const Ends&) { EXPECT_FALSE(b.peers()); }},
      {"responder gets version 2",
       {}, on_step(true, 0, [](std::string& bytes) { set_hello_version(bytes, 2); }), 0,
       {"Failed", 'b', LanErrorKind::Protocol, "peer: protocol"},
       {"Failed", 0, LanErrorKind::Protocol, "unsupported version 2"}, {}},
      {"initiator gets version 2",
       {}, on_step(false, 0, [](std::string& bytes) { set_hello_version(bytes, 2); }), 0,
       {"Failed", 'b', LanErrorKind::Protocol, "unexpected peer"},
       {"Failed", 0, LanErrorKind::Protocol, "peer: protocol"}, {}},
      {"responder hello without a signature",
       {}, on_step(false, 0, [](std::string& bytes) {
         edit_first<Hello>(bytes, [](Hello& h) { h.s.reset(); });
       }), 0,
       {"Failed", 'b', LanErrorKind::Protocol, "unexpected message"},
       {"Failed", 0, LanErrorKind::Protocol, "peer: protocol"}, {}},
      {"responder signature forged",
       {}, on_step(false, 0, [](std::string& bytes) {
         edit_first<Hello>(bytes, [](Hello& h) { forge(*h.s); });
       }), 0,
       {"Failed", 'b', LanErrorKind::BadSignature, "responder signature invalid"},
       {"Failed", 0, LanErrorKind::BadSignature, "peer: bad_signature"}, {}},
      {"initiator signature forged",
       {}, on_step(true, 1, [](std::string& bytes) {
         edit_first<Auth>(bytes, [](Auth& a) { forge(a.s); });
       }), 0,
       // b answers in the clear, which a, already established, cannot open.
       {"Failed", 'b', LanErrorKind::BadSignature, "frame authentication failed"},
       {"Failed", 0, LanErrorKind::BadSignature, "initiator signature invalid"},
       [](Device&, Device& b, const Ends&) {
         EXPECT_FALSE(b.peers());
         EXPECT_TRUE(b.config().profiles.empty());
       }},
      {"replayed frame",
       {}, on_sealed_batch([](std::vector<std::string>& f) { f.insert(f.begin() + 2, f[1]); }),
       0, {"Failed", 'b', LanErrorKind::BadSignature, "peer: bad_signature"},
       {"Failed", 'a', LanErrorKind::BadSignature, "frame authentication failed"}, {}},
      {"reordered frames",
       {}, on_sealed_batch([](std::vector<std::string>& f) { std::swap(f[1], f[2]); }), 0,
       {"Failed", 'b', LanErrorKind::BadSignature, "peer: bad_signature"},
       {"Failed", 'a', LanErrorKind::BadSignature, "frame authentication failed"},
       [](Device&, Device& b, const Ends&) {
         EXPECT_EQ(b.config().profiles.size(), 0u);
       }},
      {"altered frame",
       {}, on_sealed_batch([](std::vector<std::string>& f) { f[2][5] ^= 0x20; }), 0,
       {"Failed", 'b', LanErrorKind::BadSignature, "peer: bad_signature"},
       {"Failed", 'a', LanErrorKind::BadSignature, "frame authentication failed"},
       [](Device& a, Device& b, const Ends&) {
         // The configuration before the altered frame was merged and stays.
         EXPECT_TRUE(b.config().devices.size() == a.config().devices.size());
         EXPECT_EQ(b.peer(a.id()).last_error, "frame authentication failed");
       }},
      {"frame of the largest length",
       {}, on_step(true, 0,
                   [](std::string& bytes) {
                     bytes = header(kMaxFrameBytes) + std::string(kMaxFrameBytes, ' ');
                   }),
       0, {"Failed", 'b', LanErrorKind::Protocol, "peer: protocol"},
       {"Failed", 0, LanErrorKind::Protocol, "unexpected message"}, {}},
      {"frame one byte over the largest length",
       {}, on_step(true, 0, [](std::string& bytes) { bytes = header(kMaxFrameBytes + 1); }), 0,
       {"Failed", 'b', LanErrorKind::Protocol, "peer: protocol"},
       {"Failed", 0, LanErrorKind::Protocol, "frame too large"}, {}},
      // The failing side ends before anything goes over the limit; its
      // peer reads the protocol code, sealed where it expects a sealed frame.
      {"initiator's own message too large for a frame",
       [](Device& a, Device&) { put_oversized_events(a); }, {}, 0,
       {"Failed", 'b', LanErrorKind::Protocol, "document too large"},
       {"Failed", 'a', LanErrorKind::Protocol, "peer: protocol"}, too_large_recorded(true)},
      {"responder's own message too large for a frame",
       [](Device&, Device& b) { put_oversized_events(b); }, {}, 0,
       {"Failed", 'b', LanErrorKind::Protocol, "peer: protocol"},
       {"Failed", 'a', LanErrorKind::Protocol, "document too large"}, too_large_recorded(false)},
      {"junk after done",
       {}, on_step(false, 1, [](std::string& bytes) { bytes += frame_bytes("junk") + "xx"; }), 0,
       {"Synced"}, {"Synced"},
       [](Device& a, Device& b, const Ends&) {
         EXPECT_TRUE(a.in_sync_with(b.id()));
       }},
  };
  return table;
}

TEST(Session, Scenarios) {
  for (const Scenario& sc : scenarios()) {
    SCOPED_TRACE(sc.name);
    // Each scenario on fresh devices.
    auto fresh = std::make_unique<std::pair<Device, Device>>();
    Device& a = fresh->first;
    Device& b = fresh->second;
    make_pair(a, b);
    if (sc.setup) sc.setup(a, b);
    auto i = initiator_of(a, b);
    ASSERT_TRUE(i);
    auto r = new_responder_session(b.core);
    const Ends ends = run_pipe(*i, *r, sc.chunk, sc.tamper);
    auto expect = [&](const Expect& e, const std::optional<SessionOutcome>& got, const char* who) {
      ASSERT_TRUE(got) << who << " has no outcome";
      EXPECT_EQ(outcome_name(*got), e.outcome) << who;
      const auto* synced = std::get_if<Synced>(&*got);
      if (synced && e.changed) {
        EXPECT_TRUE(synced->changed) << who;
      }
      if (const auto* failed = std::get_if<Failed>(&*got)) {
        const std::optional<std::string> peer =
            e.peer == 'a' ? std::optional(a.id())
                          : e.peer == 'b' ? std::optional(b.id()) : std::nullopt;
        EXPECT_EQ(failed->peer_device_id, peer) << who;
        EXPECT_EQ(failed->reason, e.reason) << who;
        EXPECT_EQ(failed->detail, ids(e.detail, a, b)) << who;
      }
    };
    expect(sc.initiator, ends.initiator, "initiator");
    expect(sc.responder, ends.responder, "responder");
    EXPECT_EQ(i->phase_index(), 5u);
    EXPECT_EQ(r->phase_index(), 5u);
    // A finished session takes nothing more and reports nothing more.
    SessionOutput after = i->feed(frame_bytes("{}"));
    EXPECT_TRUE(after.finished);
    EXPECT_TRUE(after.bytes.empty());
    EXPECT_FALSE(after.outcome);
    EXPECT_FALSE(i->close(""));
    EXPECT_FALSE(r->close("reset"));
    if (sc.check) sc.check(a, b, ends);
  }
}

TEST_F(SessionTest, NoAccountAtTheStart) {
  auto i = initiator();
  ASSERT_TRUE(i);
  ASSERT_TRUE(update_peer_rec(*a.core, b.id(), [](docs::PeerRec& rec) {
    rec.acked_config = "c";
    rec.acked_state = "s";
  }));
  a.box->set(kAccountKeyName, {});
  engine::set_account_keys(*a.core, std::nullopt);
  SessionOutput out = i->start();
  EXPECT_TRUE(out.finished);
  EXPECT_TRUE(out.bytes.empty());
  ASSERT_TRUE(out.outcome);
  EXPECT_EQ(*out.outcome, SessionOutcome(Failed{b.id(), LanErrorKind::NoAccount, "no account"}));
  const docs::PeerRec rec = a.peer(b.id());
  EXPECT_FALSE(rec.acked_config);
  EXPECT_FALSE(rec.acked_state);
  EXPECT_EQ(rec.last_error, "no account");
  EXPECT_EQ(rec.last_attempt_at, kT0);
}

TEST_F(SessionTest, CreatingAnInitiator) {
  EXPECT_EQ(new_initiator_session(a.core, a.id()).error(), engine::CoreError::not_found());
  EXPECT_EQ(new_initiator_session(a.core, "nobody").error(), engine::CoreError::not_found());
  a.box->set(kAccountKeyName, {});
  engine::set_account_keys(*a.core, std::nullopt);
  EXPECT_EQ(new_initiator_session(a.core, b.id()).error(), engine::CoreError::no_account());
  crypto::FixedRandom empty(crypto::Bytes{});
  a.join(account_key_bytes());
  EXPECT_EQ(new_initiator_session(a.core, b.id(), empty).error().kind,
            engine::CoreError::Kind::Crypto);
}

TEST_F(SessionTest, ClosingBeforeTheEnd) {
  auto i = initiator();
  ASSERT_TRUE(i);
  (void)i->start();
  auto outcome = i->close("");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, SessionOutcome(Failed{b.id(), LanErrorKind::Closed, "connection closed"}));
  EXPECT_FALSE(i->close("again"));
  EXPECT_EQ(closed_outcome(), SessionOutcome(Failed{std::nullopt, LanErrorKind::Closed, "closed"}));

  auto r = new_responder_session(b.core);
  EXPECT_TRUE(r->start().bytes.empty());
  auto reset = r->close("connection reset");
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset, SessionOutcome(Failed{std::nullopt, LanErrorKind::Closed, "connection reset"}));
  EXPECT_FALSE(b.peers());
}

// What a responder in idle answers to single Plain frames.
TEST_F(SessionTest, ResponderRefusesBeforeAuthentication) {
  const std::string tag = crypto::account_tag(*engine::account_keys(*b.core));
  const std::string key = crypto::b64_encode(crypto::Bytes(32, 9));
  struct Case {
    const char* name;
    Plain message;
    std::string code;
    LanErrorKind kind;
    std::string detail;
  };
  const Case cases[] = {
      {"hello without a", Hello{1, a.id(), key, key, std::nullopt, std::nullopt}, "account",
       LanErrorKind::OtherAccount, "other account"},
      {"device id over 64 bytes", Hello{1, std::string(65, 'd'), key, key, tag, std::nullopt},
       "protocol", LanErrorKind::Protocol, "unexpected message"},
      {"nonce not 32 bytes", Hello{1, a.id(), "AAAA", key, tag, std::nullopt}, "protocol",
       LanErrorKind::Protocol, "unexpected message"},
      {"auth first", Auth{"x"}, "protocol", LanErrorKind::Protocol, "unexpected message"},
      {"pair without an offer", Pair{1, a.id(), b.id(), key, "c"}, "no_offer",
       LanErrorKind::NoPairingOffer, "no pairing offer"},
      {"error decrypt", Error{"decrypt"}, "bad_signature", LanErrorKind::BadSignature,
       "peer: decrypt"},
      {"error with a long code", Error{std::string(100, 'x')}, "protocol", LanErrorKind::Protocol,
       "peer: " + std::string(64, 'x')},
  };
  for (const Case& c : cases) {
    auto r = new_responder_session(b.core);
    std::string frame;
    encode_plain_frame(frame, c.message);
    SessionOutput out = r->feed(frame);
    EXPECT_TRUE(out.finished) << c.name;
    std::string expected;
    encode_plain_frame(expected, Error{c.code});
    EXPECT_EQ(out.bytes, expected) << c.name;
    ASSERT_TRUE(out.outcome) << c.name;
    EXPECT_EQ(*out.outcome, SessionOutcome(Failed{std::nullopt, c.kind, c.detail})) << c.name;
  }
  EXPECT_FALSE(b.peers()) << "no refusal before authentication touches peers.json";
}

// An initiator that speaks the protocol by hand with a's keys, so a test
// can send what a real initiator never would.
class ScriptedInitiator {
 public:
  ScriptedInitiator(Device& self, Device& peer) : self_(self), peer_(peer) {}

  // The handshake up to an established session; gives false when the
  // responder did not answer with a signed hello.
  bool handshake(LanSession& r) {
    auto account = engine::account_keys(*self_.core);
    if (!account) return false;
    account_ = *account;
    const std::string tag = crypto::account_tag(account_);
    const crypto::Bytes nonce(32, 7);
    crypto::Key32 secret(std::span<const std::uint8_t, 32>(crypto::Bytes(32, 3).data(), 32));
    const crypto::X25519Public pub = crypto::x25519_public(secret.view());
    std::string hello;
    encode_plain_frame(hello, Hello{1, self_.id(), crypto::b64_encode(nonce),
                                    crypto::b64_encode(pub), tag, std::nullopt});
    auto answer = decode_plain(frames_of(r.feed(hello).bytes).at(0));
    if (!answer || !std::holds_alternative<Hello>(*answer)) return false;
    const Hello& h = std::get<Hello>(*answer);
    auto their_nonce = crypto::b64_key32(h.n);
    auto their_key = crypto::b64_key32(h.e);
    const Transcript tr =
        transcript_hash(nonce, *their_nonce, pub, *their_key, self_.id(), peer_.id(), tag);
    auto shared = crypto::x25519_shared(secret.view(), *their_key);
    auto keys = derive_session_keys(account_, shared->view(), tr, Role::initiator);
    keys_ = std::move(*keys);
    auto signer = engine::device_signing_key(*self_.core);
    signer_ = *signer;
    pending_.clear();
    encode_plain_frame(pending_, Auth{sign_b64(*signer_, initiator_signed_text(tr))});
    return true;
  }

  void send(const Msg& m) { ASSERT_TRUE(encode_msg_frame(pending_, keys_, m)); }
  void send_config_blob(const docs::ConfigDoc& c) {
    send_blob("config", c.version, json::to_compact(c));
  }
  // A blob signed by this device and sealed for `account_id`.
  void send_blob(std::string_view kind, std::uint64_t version, std::string_view json,
                 std::string_view account_id = kAccountId) {
    auto blob = build_blob(account_, account_id, kind, version, json, *signer_);
    ASSERT_TRUE(blob);
    send(*blob);
  }
  // Feeds what was queued; gives the messages of the answer.
  std::vector<Msg> flush(LanSession& r, SessionOutput* out = nullptr) {
    SessionOutput o = r.feed(pending_);
    pending_.clear();
    std::vector<Msg> msgs;
    for (const std::string& f : frames_of(o.bytes)) {
      auto plain = open_frame(keys_, f);
      if (!plain) break;
      if (auto m = decode_msg(plain->text())) msgs.push_back(*m);
    }
    if (out) *out = o;
    return msgs;
  }

 private:
  Device& self_;
  Device& peer_;
  crypto::AccountKeys account_;
  SessionKeys keys_;
  std::optional<crypto::Ed25519KeyPair> signer_;
  std::string pending_;
};

TEST_F(SessionTest, EventsAreTakenOnceAndBounded) {
  struct Case {
    const char* name;
    std::vector<Events> messages;
    bool ok;
  };
  std::vector<docs::Event> many;
  for (int i = 0; i <= 2000; ++i) many.push_back(event(std::string("m").append(std::to_string(i)), a.id(), kT0));
  const std::vector<docs::Event> limit(many.begin(), many.end() - 1);
  const Case cases[] = {
      {"2000 events", {Events{limit}}, true},
      {"2001 events", {Events{many}}, false},
      {"a second events message", {Events{}, Events{}}, false},
  };
  for (const Case& c : cases) {
    b.put_events({});
    auto r = new_responder_session(b.core);
    ScriptedInitiator s(a, b);
    ASSERT_TRUE(s.handshake(*r)) << c.name;
    for (const Events& e : c.messages) s.send(e);
    SessionOutput out;
    std::vector<Msg> answer = s.flush(*r, &out);
    ASSERT_FALSE(answer.empty()) << c.name;
    if (c.ok) {
      EXPECT_TRUE(std::holds_alternative<Done>(answer.back())) << c.name;
      EXPECT_EQ(b.events().size(), 2000u) << c.name;
    } else {
      EXPECT_EQ(answer.back(), Msg(Error{"protocol"})) << c.name;
      ASSERT_TRUE(out.outcome) << c.name;
      EXPECT_EQ(*out.outcome, SessionOutcome(Failed{a.id(), LanErrorKind::Protocol,
                                                    "unexpected message"}))
          << c.name;
      if (c.messages.size() == 1) {
        EXPECT_TRUE(b.events().empty()) << c.name;
      }
    }
  }
}

TEST_F(SessionTest, InitiatorKnowsItsDocumentsAsItLeftThem) {
  // b answers a's state with its own newer copy, which a merges: a's state
  // changed through the session, its configuration did not.
  clean_sync_setup(a, b);
  auto i = initiator();
  auto r = new_responder_session(b.core);
  EXPECT_FALSE(i->own_digests());
  const std::string state_before = state_digest(a.state());
  Ends ends = run_pipe(*i, *r, 0, {});
  ASSERT_TRUE(ends.initiator);
  EXPECT_EQ(outcome_name(*ends.initiator), "Synced");
  ASSERT_TRUE(i->own_digests());
  EXPECT_EQ(i->own_digests()->config, config_digest(a.config()));
  EXPECT_EQ(i->own_digests()->state, state_digest(a.state()));
  EXPECT_NE(i->own_digests()->state, state_before);
  EXPECT_FALSE(r->own_digests());

  // A change after the session is not the session's.
  docs::StateDoc later = a.state();
  later.profiles["late"] = docs::ProfileState{true, kT0, a.id(), std::nullopt};
  a.put_state(later);
  EXPECT_NE(i->own_digests()->state, state_digest(a.state()));
}

TEST_F(SessionTest, ByeRecordsTheDigestsSentInAcks) {
  auto r = new_responder_session(b.core);
  ScriptedInitiator s(a, b);
  ASSERT_TRUE(s.handshake(*r));
  s.send_config_blob(a.config());
  std::vector<Msg> answer = s.flush(*r);
  ASSERT_FALSE(answer.empty());
  ASSERT_TRUE(std::holds_alternative<Ack>(answer.back()));
  const std::string acked = std::get<Ack>(answer.back()).digest;
  EXPECT_EQ(acked, config_digest(b.config()));

  // b's configuration changes while the session runs: a never saw that.
  docs::ConfigDoc changed = b.config();
  changed.profiles.push_back(engine::test::profile("late", {b.id()}));
  b.put_config(changed);

  s.send(Events{});
  s.flush(*r);
  s.send(Bye{});
  SessionOutput out;
  s.flush(*r, &out);
  ASSERT_TRUE(out.outcome);
  EXPECT_EQ(outcome_name(*out.outcome), "Synced");
  const docs::PeerRec rec = b.peer(a.id());
  EXPECT_EQ(rec.acked_config, acked);
  EXPECT_NE(rec.acked_config, config_digest(b.config()));
  EXPECT_FALSE(rec.acked_state) << "no state was acknowledged in this session";
}

// The initiator a past its handshake with a real responder b whose random
// bytes are known, so that the test seals what b would send.
TEST_F(SessionTest, AnAckOfAnotherKindWritesNothing) {
  crypto::Bytes drawn(32, 0x11);  // b's nonce, then its ephemeral secret
  drawn.insert(drawn.end(), 32, 0x22);
  crypto::FixedRandom fixed(drawn);
  auto r = new_responder_session(b.core, {}, fixed);
  auto i = initiator();
  ASSERT_TRUE(i);
  const std::string hello_i = i->start().bytes;
  const std::string hello_r = r->feed(hello_i).bytes;
  ASSERT_FALSE(i->feed(hello_r).finished);  // auth and a's documents, which b never gets

  auto plain_hello = [](const std::string& bytes) {
    auto m = decode_plain(frames_of(bytes).at(0));
    return m && std::holds_alternative<Hello>(*m) ? std::get<Hello>(*m) : Hello{};
  };
  const Hello hi = plain_hello(hello_i), hr = plain_hello(hello_r);
  const auto account = engine::account_keys(*b.core);
  ASSERT_TRUE(account);
  const crypto::Key32 secret(std::span<const std::uint8_t, 32>(drawn.data() + 32, 32));
  const auto their_key = crypto::b64_key32(hi.e);
  ASSERT_TRUE(their_key);
  const Transcript tr = transcript_hash(*crypto::b64_key32(hi.n), *crypto::b64_key32(hr.n),
                                        *their_key, *crypto::b64_key32(hr.e), a.id(), b.id(),
                                        crypto::account_tag(*account));
  auto shared = crypto::x25519_shared(secret.view(), *their_key);
  ASSERT_TRUE(shared);
  auto keys = derive_session_keys(*account, shared->view(), tr, Role::responder);
  ASSERT_TRUE(keys);

  ASSERT_FALSE(a.peers()) << "nothing recorded yet";
  std::string frames;
  ASSERT_TRUE(encode_msg_frame(frames, *keys, Ack{"profiles", 1, "p1"}));
  SessionOutput out = i->feed(frames);
  EXPECT_FALSE(out.finished);
  EXPECT_FALSE(a.peers()) << "an ack that changes nothing writes no peers.json";

  frames.clear();
  ASSERT_TRUE(encode_msg_frame(frames, *keys, Ack{"config", 1, "c1"}));
  out = i->feed(frames);
  EXPECT_FALSE(out.finished);
  EXPECT_EQ(a.peer(b.id()).acked_config, "c1");
}

TEST_F(SessionTest, EstablishedRefusals) {
  struct Case {
    const char* name;
    std::function<void(ScriptedInitiator&, Device& a)> send;
    LanErrorKind kind;
    std::string detail;
    std::string code;
  };
  const Case cases[] = {
      {"ack to a responder", [](ScriptedInitiator& s, Device&) { s.send(Ack{"config", 1, "x"}); },
       LanErrorKind::Protocol, "unexpected message", "protocol"},
      {"done to a responder", [](ScriptedInitiator& s, Device&) { s.send(Done{}); },
       LanErrorKind::Protocol, "unexpected message", "protocol"},
      {"blob with a forged signature",
       [](ScriptedInitiator& s, Device&) { s.send(Blob{"config", 1, "AAAA", "BBBB"}); },
       LanErrorKind::BadSignature, "blob signature invalid", "bad_signature"},
      {"blob of another kind, signed and sealed",
       [](ScriptedInitiator& s, Device&) { s.send_blob("profiles", 1, "{}"); },
       LanErrorKind::Protocol, "unexpected message", "protocol"},
      {"blob sealed for another account",
       [](ScriptedInitiator& s, Device&) {
         s.send_blob("state", 1, "{}", "8a3c7e5d-2f6a-4b8e-9f21-6d0c1c8e4b10");
       },
       LanErrorKind::BadSignature, "blob not decryptable", "bad_signature"},
      {"blob whose document does not read",
       [](ScriptedInitiator& s, Device&) { s.send_blob("state", 1, R"({"version":-1})"); },
       LanErrorKind::Protocol, "unexpected message", "protocol"},
      {"error from the peer", [](ScriptedInitiator& s, Device&) { s.send(Error{"no_account"}); },
       LanErrorKind::NoAccount, "peer: no_account", "no_account"},
  };
  for (const Case& c : cases) {
    auto r = new_responder_session(b.core);
    ScriptedInitiator s(a, b);
    ASSERT_TRUE(s.handshake(*r)) << c.name;
    c.send(s, a);
    SessionOutput out;
    std::vector<Msg> answer = s.flush(*r, &out);
    ASSERT_EQ(answer.size(), 1u) << c.name << ": answered sealed";
    EXPECT_EQ(answer[0], Msg(Error{c.code})) << c.name;
    ASSERT_TRUE(out.outcome) << c.name;
    EXPECT_EQ(*out.outcome, SessionOutcome(Failed{a.id(), c.kind, c.detail})) << c.name;
    EXPECT_EQ(b.peer(a.id()).last_error, c.detail) << c.name;
  }
}

}  // namespace
}  // namespace zelm::lan
