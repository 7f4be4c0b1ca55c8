// Fuzzes the session state machine with two real sessions of one account:
// an initiator on one engine and a responder on another, each in a
// temporary folder. The input is a small script.
//
// Its first byte picks the mode. In the handshake modes, input-chosen bytes
// go into the handshake at one of three points (before the initiator's
// hello, in place of the responder's hello, in place of the initiator's
// `auth` batch), either as raw stream bytes or as the payload of a frame
// put in place of, or in front of, the real one; then both sessions run on
// as they would over a socket.
//
// In the established mode the real handshake runs first, and the harness,
// knowing the initiator's random bytes, derives both directions' keys. It
// then sits in the middle: every sealed frame a session sends is opened,
// and the script forwards, drops or adds messages, each sealed under the
// counter its receiver expects: input-chosen plaintexts, blobs of an
// input-chosen document signed and sealed as the sender would, and raw
// bytes. At the end what is left is forwarded and both sessions are closed.
//
// Checked throughout: each session reports exactly one outcome, with the
// output that finishes it, and nothing after that; once both are
// established every frame either session sends opens under the counter
// its peer expects; and every document in either folder still reads with
// the reader the engine uses, whatever was merged or recorded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/crypto/account.h"
#include "core/crypto/base64.h"
#include "core/crypto/x25519.h"
#include "core/docs/config_doc.h"
#include "core/docs/events_doc.h"
#include "core/docs/peers_doc.h"
#include "core/engine/account.h"
#include "core/engine/core.h"
#include "core/engine/secret_store.h"
#include "core/engine/tests/fakes.h"
#include "core/lan/frame.h"
#include "core/lan/messages.h"
#include "core/lan/pairing.h"
#include "core/lan/random_account.h"
#include "core/lan/session.h"
#include "core/lan/session_crypto.h"

namespace {

using namespace zelm;
namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'750'000'000;
// At most this many script steps per input: a long input buys long
// payloads, not an endless session.
constexpr int kMaxSteps = 200;
constexpr int kMaxPumpRounds = 64;

void require(bool ok) {
  if (!ok) std::abort();
}

// The same bytes for every input (so a run can be repeated), the first
// draw kept: for an initiator, its ephemeral secret.
class CountingRandom final : public crypto::RandomSource {
 public:
  explicit CountingRandom(std::uint8_t seed) : seed_(seed) {}
  Result<void, crypto::CryptoError> fill(std::span<std::uint8_t> out) override {
    for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(seed_ * 31 + count_++);
    if (first_.empty()) first_.assign(out.begin(), out.end());
    return {};
  }
  const std::vector<std::uint8_t>& first() const { return first_; }

 private:
  std::uint8_t seed_;
  std::uint32_t count_ = 0;
  std::vector<std::uint8_t> first_;
};

// One engine in a folder of its own, with the files of its store as they
// were after the set-up, put back before every input.
struct Device {
  fs::path dir;
  std::shared_ptr<engine::Core> core;
  engine::test::MemorySecretStore* secrets = nullptr;
  std::map<std::string, std::string> snapshot;

  void open(const std::shared_ptr<engine::Clock>& clock, std::string_view name) {
    auto store = std::make_unique<engine::test::MemorySecretStore>();
    secrets = store.get();
    auto c = engine::open_core_with(dir.string(), name, docs::Platform::windows, std::move(store),
                                    engine::CoreParts{clock, nullptr});
    require(c.ok());
    core = std::move(*c);
  }
  fs::path store_dir() const { return fs::path(core->storage_dir()); }

  void take_snapshot() {
    snapshot.clear();
    for (const auto& entry : fs::directory_iterator(store_dir())) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name == store::kLockFileName) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      snapshot[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  void restore() const {
    std::vector<fs::path> extra;
    for (const auto& entry : fs::directory_iterator(store_dir())) {
      const std::string name = entry.path().filename().string();
      if (name != store::kLockFileName && !snapshot.contains(name)) extra.push_back(entry.path());
    }
    std::error_code ec;
    for (const fs::path& p : extra) fs::remove_all(p, ec);
    for (const auto& [name, bytes] : snapshot) {
      std::ofstream out(store_dir() / name, std::ios::binary | std::ios::trunc);
      out << bytes;
      require(out.good());
    }
  }
  // Every document of the store that was written since the last look
  // reads as the engine reads it. A file counts as written when its time
  // or size changed (the store replaces a file by renaming a new one over
  // it); reading only those keeps the run fast.
  void check_documents() {
    bool docs_written = false, events_written = false, peers_written = false;
    for (std::string_view name : {store::kConfigFile, store::kStateFile, store::kLocalFile,
                                  store::kEventsFile, store::kPeersFile}) {
      const Stamp now = stamp(name);
      Stamp& before = stamps[std::string(name)];
      if (now == before) continue;
      before = now;
      if (name == store::kEventsFile) {
        events_written = true;
      } else if (name == store::kPeersFile) {
        peers_written = true;
      } else {
        docs_written = true;
      }
    }
    if (docs_written) require(engine::load_docs(*core).ok());
    if (events_written) require(docs::load_events_doc(core->storage_dir()).ok());
    if (peers_written) require(docs::load_peers_doc(core->storage_dir()).ok());
  }
  // After restore: the files as put back are the ones last looked at.
  void forget_writes() {
    for (std::string_view name : {store::kConfigFile, store::kStateFile, store::kLocalFile,
                                  store::kEventsFile, store::kPeersFile}) {
      stamps[std::string(name)] = stamp(name);
    }
  }

  using Stamp = std::pair<fs::file_time_type, std::uintmax_t>;
  Stamp stamp(std::string_view name) const {
    std::error_code ec;
    const fs::path p = store_dir() / name;
    const auto time = fs::last_write_time(p, ec);
    if (ec) return {};
    return {time, fs::file_size(p, ec)};
  }
  std::map<std::string, Stamp> stamps;
};

struct World {
  Device initiator, responder;
  std::string account_id;
  crypto::AccountKeys account;
  std::optional<crypto::Ed25519KeyPair> initiator_signer, responder_signer;
};

// `to` learns `from`'s device record.
void introduce(Device& to, const Device& from) {
  auto mine = docs::load_config_doc(to.core->storage_dir());
  auto theirs = docs::load_config_doc(from.core->storage_dir());
  require(mine.ok() && mine->has_value() && theirs.ok() && theirs->has_value());
  docs::ConfigDoc c = **mine;
  for (const auto& d : (*theirs)->devices) {
    if (d.id == from.core->device_id()) c.devices.push_back(d);
  }
  require(docs::save_config_doc(to.core->storage_dir(), c).ok());
}

World& world() {
  static World* w = [] {
    auto* w = new World;
    // In memory where the system has such a folder: the store flushes
    // every write, which on a disk would bound the pace of the whole run.
    std::error_code ec;
    const fs::path shm = "/dev/shm";
    const fs::path base = (fs::is_directory(shm, ec) ? shm : fs::temp_directory_path()) /
                          ("zelm-fuzz-session-" + std::to_string(static_cast<long>(::getpid())));
    fs::remove_all(base, ec);
    w->initiator.dir = base / "initiator";
    w->responder.dir = base / "responder";
    fs::create_directories(w->initiator.dir);
    fs::create_directories(w->responder.dir);
    static const fs::path cleanup = base;
    std::atexit([] {
      std::error_code e;
      fs::remove_all(cleanup, e);
    });

    auto clock = std::make_shared<engine::test::FakeClock>(kNow, 1000);
    w->initiator.open(clock, "Büro-PC");
    w->responder.open(clock, "Laptop");
    auto id = lan::give_random_account(*w->initiator.core);
    require(id.ok());
    w->account_id = *id;
    auto key = w->initiator.secrets->get(engine::kAccountKeySecret);
    require(key.has_value());
    require(lan::store_account_key(*w->responder.core, *key).ok());
    require(lan::join_account(*w->responder.core, w->account_id).ok());
    require(engine::publish_device_key(*w->initiator.core).ok());
    require(engine::publish_device_key(*w->responder.core).ok());
    introduce(w->initiator, w->responder);
    introduce(w->responder, w->initiator);

    auto keys = engine::account_keys(*w->initiator.core);
    require(keys.ok());
    w->account = *keys;
    auto si = engine::device_signing_key(*w->initiator.core);
    auto sr = engine::device_signing_key(*w->responder.core);
    require(si.ok() && sr.ok());
    w->initiator_signer = *si;
    w->responder_signer = *sr;
    w->initiator.take_snapshot();
    w->responder.take_snapshot();
    return w;
  }();
  return *w;
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}
  bool empty() const { return rest_.empty(); }
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // A length of up to 24 bits, then that many bytes (fewer at the end).
  std::string_view chunk() {
    std::size_t n = byte();
    n |= std::size_t{byte()} << 8;
    n |= std::size_t{byte()} << 16;
    n = std::min(n, rest_.size());
    const std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{byte()} << (8 * i);
    return v;
  }

 private:
  std::string_view rest_;
};

// One session as its driver sees it.
struct End {
  std::shared_ptr<lan::LanSession> session;
  Device* device = nullptr;
  int outcomes = 0;
  bool finished = false;

  // Takes one output: the one that finishes the session carries its only
  // outcome; after it nothing comes.
  std::string take(const lan::SessionOutput& out) {
    if (finished) {
      require(out.finished && !out.outcome && out.bytes.empty());
      return {};
    }
    require(out.finished == out.outcome.has_value());
    if (out.outcome) ++outcomes;
    finished = out.finished;
    return out.bytes;
  }
  std::string feed(std::string_view bytes) {
    std::string out = take(session->feed(bytes));
    World& w = world();
    w.initiator.check_documents();
    w.responder.check_documents();
    return out;
  }
  void close(std::string_view text) {
    auto outcome = session->close(text);
    require(outcome.has_value() != finished);
    if (outcome) ++outcomes;
    finished = true;
  }
};

std::vector<std::string> frames_of(std::string bytes) {
  std::vector<std::string> frames;
  require(lan::cut_frames(bytes, frames).ok());
  require(bytes.empty());
  return frames;
}

std::string join_frames(const std::vector<std::string>& frames) {
  std::string out;
  for (const auto& f : frames) lan::append_frame(out, f);
  return out;
}

// Input-chosen bytes put into a batch of real frames.
std::string mix(std::string_view raw, const std::string& real, std::uint8_t how) {
  switch (how % 5) {
    case 0: return std::string(raw);
    case 1: return std::string(raw) + real;
    case 2: return real + std::string(raw);
    default: {
      std::vector<std::string> frames = frames_of(real);
      if (how % 5 == 3 && !frames.empty()) {
        frames[0] = std::string(raw);
      } else {
        frames.insert(frames.begin(), std::string(raw));
      }
      return join_frames(frames);
    }
  }
}

// Feeds `bytes` in pieces whose sizes the input picks (0: all at once).
std::string deliver(End& to, const std::string& bytes, Input& in) {
  const std::size_t piece = in.byte();
  if (piece == 0) return to.feed(bytes);
  std::string out;
  for (std::size_t pos = 0; pos < bytes.size(); pos += piece) {
    out += to.feed(std::string_view(bytes).substr(pos, piece));
  }
  if (bytes.empty()) out += to.feed({});
  return out;
}

void run_handshake_mode(End& i, End& r, Input& in) {
  const std::uint8_t where = in.byte() % 3;
  const std::uint8_t how = in.byte();
  const std::string_view raw = in.chunk();
  std::string to_r = i.take(i.session->start());
  if (where == 0) to_r = mix(raw, to_r, how);
  std::string to_i = deliver(r, to_r, in);
  if (where == 1) to_i = mix(raw, to_i, how);
  to_r = deliver(i, to_i, in);
  if (where == 2) to_r = mix(raw, to_r, how);
  for (int round = 0; round < kMaxPumpRounds && !(to_r.empty() && to_i.empty()); ++round) {
    to_i = to_r.empty() ? std::string() : deliver(r, to_r, in);
    to_r = to_i.empty() ? std::string() : deliver(i, to_i, in);
  }
}

// One direction as the harness sees it: the key, the sender's counter
// (recv_counter, to open what it sends) and the receiver's (send_counter,
// to seal what reaches it), and the messages sent and not yet forwarded.
struct Direction {
  lan::SessionKeys keys;
  std::deque<std::string> pending;
  const std::optional<crypto::Ed25519KeyPair>* signer = nullptr;
};

Direction direction(const crypto::Key32& key,
                    const std::optional<crypto::Ed25519KeyPair>& signer) {
  Direction d;
  d.keys.send_key = key;
  d.keys.recv_key = key;
  d.signer = &signer;
  return d;
}

// Opens every frame a session sent, in order: once both are established
// each must open under the sender's counter.
void collect(Direction& d, const std::string& bytes) {
  for (const std::string& frame : frames_of(bytes)) {
    auto plain = lan::open_frame(d.keys, frame);
    require(plain.ok());
    d.pending.emplace_back(plain->text());
  }
}

std::string sealed(Direction& d, std::string_view plain) {
  auto frame = lan::seal_frame(d.keys, plain);
  require(frame.ok());
  return lan::frame_bytes(*frame);
}

lan::Hello hello_of(const std::string& bytes) {
  const std::vector<std::string> frames = frames_of(bytes);
  require(frames.size() == 1);
  auto m = lan::decode_plain(frames[0]);
  require(m.has_value() && std::holds_alternative<lan::Hello>(*m));
  return std::get<lan::Hello>(*m);
}

void run_established_mode(End& i, End& r, const CountingRandom& initiator_random, Input& in) {
  World& w = world();
  const std::string hello_i = i.take(i.session->start());
  const std::string hello_r = r.feed(hello_i);
  std::vector<std::string> batch = frames_of(i.feed(hello_r));
  require(!i.finished && !r.finished && batch.size() == 4);

  const lan::Hello hi = hello_of(hello_i), hr = hello_of(hello_r);
  auto ni = crypto::b64_key32(hi.n), nr = crypto::b64_key32(hr.n);
  auto ei = crypto::b64_key32(hi.e), er = crypto::b64_key32(hr.e);
  require(ni.ok() && nr.ok() && ei.ok() && er.ok());
  const lan::Transcript tr =
      lan::transcript_hash(*ni, *nr, *ei, *er, i.device->core->device_id(),
                           r.device->core->device_id(), crypto::account_tag(w.account));
  require(initiator_random.first().size() == 32);
  const crypto::Key32 secret(
      std::span<const std::uint8_t, 32>(initiator_random.first().data(), 32));
  auto shared = crypto::x25519_shared(secret.view(), *er);
  require(shared.ok());
  auto keys = lan::derive_session_keys(w.account, shared->view(), tr, lan::Role::initiator);
  require(keys.ok());
  Direction to_r = direction(keys->send_key, w.initiator_signer);
  Direction to_i = direction(keys->recv_key, w.responder_signer);

  // `auth` as it is; the sealed rest waits for the script.
  std::string auth;
  lan::append_frame(auth, batch[0]);
  batch.erase(batch.begin());
  collect(to_i, r.feed(auth));
  collect(to_r, join_frames(batch));

  auto send = [&](bool towards_initiator, const std::string& bytes) {
    End& target = towards_initiator ? i : r;
    Direction& back = towards_initiator ? to_r : to_i;
    collect(back, deliver(target, bytes, in));
  };
  auto forward = [&](bool towards_initiator, std::size_t most) {
    Direction& d = towards_initiator ? to_i : to_r;
    std::string bytes;
    for (std::size_t n = 0; n < most && !d.pending.empty(); ++n) {
      bytes += sealed(d, d.pending.front());
      d.pending.pop_front();
    }
    if (!bytes.empty()) send(towards_initiator, bytes);
  };

  for (int step = 0; step < kMaxSteps && !in.empty() && !(i.finished && r.finished); ++step) {
    const std::uint8_t b = in.byte();
    const bool towards_initiator = (b & 1) != 0;
    Direction& d = towards_initiator ? to_i : to_r;
    switch ((b >> 1) % 7) {
      case 0: forward(towards_initiator, 1); break;
      case 1: forward(towards_initiator, d.pending.size()); break;
      case 2: send(towards_initiator, sealed(d, in.chunk())); break;
      case 3:
      case 4: {
        const std::string_view kind = (b >> 1) % 7 == 3 ? "config" : "state";
        const std::uint64_t version = in.u64();
        CountingRandom nonces(3);
        auto blob = lan::build_blob(w.account, w.account_id, kind, version, in.chunk(),
                                    **d.signer, nonces);
        require(blob.ok());
        send(towards_initiator, sealed(d, lan::msg_json(*blob)));
        break;
      }
      case 5: send(towards_initiator, std::string(in.chunk())); break;
      default:
        if (!d.pending.empty()) d.pending.pop_front();
        break;
    }
  }
  for (int round = 0; round < kMaxPumpRounds && !(to_r.pending.empty() && to_i.pending.empty());
       ++round) {
    forward(false, to_r.pending.size());
    forward(true, to_i.pending.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  for (Device* d : {&w.initiator, &w.responder}) {
    d->restore();
    d->forget_writes();
  }
  Input in(data, size);

  CountingRandom initiator_random(1), responder_random(2);
  auto initiator = lan::new_initiator_session(w.initiator.core, w.responder.core->device_id(),
                                              initiator_random);
  require(initiator.ok());
  End i{*initiator, &w.initiator};
  End r{lan::new_responder_session(w.responder.core, {}, responder_random), &w.responder};
  require(r.take(r.session->start()).empty());

  if (in.byte() % 2 == 0) {
    run_established_mode(i, r, initiator_random, in);
  } else {
    run_handshake_mode(i, r, in);
  }
  for (End* e : {&i, &r}) {
    if (!e->finished) e->close("");
    require(e->outcomes == 1);
    e->close("again");
    require(e->outcomes == 1);
  }
  // Closing records the failure in peers.json.
  w.initiator.check_documents();
  w.responder.check_documents();
  return 0;
}
