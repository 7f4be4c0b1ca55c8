#include "core/lan/session.h"

#include <utility>

#include "core/crypto/base64.h"
#include "core/crypto/x25519.h"
#include "core/engine/doc_load.h"
#include "core/engine/account.h"
#include "core/engine/lookups.h"
#include "core/lan/frame.h"
#include "core/lan/merge.h"
#include "core/lan/peers.h"

namespace zelm::lan {
namespace {

using crypto::bytes_of;

inline constexpr std::string_view kConfigKind = "config";
inline constexpr std::string_view kStateKind = "state";

template <class T>
Result<T, ProtocolError> core_result(Result<T, engine::CoreError> r) {
  if (!r) return Err(to_protocol_error(r.error()));
  return std::move(*r);
}

Result<crypto::AccountKeys, ProtocolError> session_account_keys(engine::Core& core) {
  return core_result(engine::account_keys(core));
}

// A base64 text of exactly 32 bytes, else "unexpected message".
Result<std::array<std::uint8_t, 32>, ProtocolError> key32(std::string_view text) {
  auto k = crypto::b64_key32(text);
  if (!k) return Err(ProtocolError::unexpected_message());
  return *k;
}

// The longest prefix of `text` of at most `max` bytes that ends on a
// character boundary (the text is UTF-8: the JSON reader checked it).
std::string_view utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

ProtocolError remote_error(std::string_view code) {
  return ProtocolError::remote(utf8_prefix(code, kMaxRemoteCodeBytes));
}

bool clears_acknowledgements(LanErrorKind kind) {
  return kind == LanErrorKind::NotPaired || kind == LanErrorKind::OtherAccount ||
         kind == LanErrorKind::NoAccount;
}

// The blob of one of this device's documents.
Result<Blob, ProtocolError> document_blob(engine::Core& core, const docs::DocSet& set,
                                          std::string_view kind, std::uint64_t version,
                                          const std::string& json) {
  auto keys = session_account_keys(core);
  if (!keys) return Err(std::move(keys).error());
  if (!set.local.account_id) return Err(ProtocolError::no_account());
  auto signer = core_result(engine::device_signing_key(core));
  if (!signer) return Err(std::move(signer).error());
  return build_blob(*keys, *set.local.account_id, kind, version, json, *signer);
}

Result<Blob, ProtocolError> config_blob(engine::Core& core, const docs::DocSet& set) {
  return document_blob(core, set, kConfigKind, set.config.version, json::to_compact(set.config));
}

Result<Blob, ProtocolError> state_blob(engine::Core& core, const docs::DocSet& set) {
  return document_blob(core, set, kStateKind, set.state.version, json::to_compact(set.state));
}

Result<SessionKeys, ProtocolError> session_keys(engine::Core& core, const Transcript& transcript,
                                                const crypto::Key32& shared, Role role) {
  auto account = session_account_keys(core);
  if (!account) return Err(std::move(account).error());
  return derive_session_keys(*account, shared.view(), transcript, role);
}

}  // namespace

std::string_view outcome_name(const SessionOutcome& outcome) {
  static constexpr std::array<std::string_view, 3> kNames = {"Synced", "Paired", "Failed"};
  return kNames[outcome.index()];
}

SessionOutcome closed_outcome() {
  return Failed{std::nullopt, LanErrorKind::Closed, std::string(kClosedText)};
}

Result<std::string, ProtocolError> peer_sign_pub(const engine::Core& core,
                                                 std::string_view device_id) {
  auto set = core_result(engine::load_docs(core));
  if (!set) return Err(std::move(set).error());
  const docs::DeviceRec* device = engine::find_device(set->config.devices, device_id);
  if (!device || !device->sign_pub) return Err(ProtocolError::not_paired(device_id));
  return *device->sign_pub;
}

Result<std::string, ProtocolError> own_account_tag(engine::Core& core) {
  auto keys = session_account_keys(core);
  if (!keys) return Err(std::move(keys).error());
  return crypto::account_tag(*keys);
}

std::vector<docs::Event> events_for_peer(const engine::Core& core) {
  const std::int64_t now = core.clock().now();
  auto events = engine::load_events_or_empty(core.storage_dir());
  if (!events) return {};
  return select_events_for_peer(*events, now);
}

// --- creation ---

LanSession::LanSession(std::shared_ptr<engine::Core> core, Role role, SessionPhase phase,
                       std::optional<std::string> peer, PairResponder pair_responder,
                       crypto::RandomSource& random)
    : core_(std::move(core)),
      role_(role),
      pair_responder_(std::move(pair_responder)),
      random_(random),
      peer_(std::move(peer)),
      phase_(std::move(phase)) {}

std::shared_ptr<LanSession> new_responder_session(std::shared_ptr<engine::Core> core,
                                                  PairResponder pair_responder,
                                                  crypto::RandomSource& random) {
  return std::make_shared<LanSession>(std::move(core), Role::responder, PhaseIdle{},
                                      std::nullopt, std::move(pair_responder), random);
}

Result<std::shared_ptr<LanSession>, engine::CoreError> new_initiator_session(
    std::shared_ptr<engine::Core> core, std::string_view peer_device_id,
    crypto::RandomSource& random) {
  if (!engine::has_account(*core)) return Err(engine::CoreError::no_account());
  auto set = engine::load_docs(*core);
  if (!set) return Err(std::move(set).error());
  const docs::DeviceRec* peer = engine::find_device(set->config.devices, peer_device_id);
  if (!peer || !peer->sign_pub || peer_device_id == core->device_id()) {
    return Err(engine::CoreError::not_found());
  }
  auto secret = crypto::random_secret<32>(random);
  if (!secret) return Err(engine::crypto_error_to_core(secret.error()));
  PhaseHelloSent phase{std::string(peer_device_id), {}, std::move(*secret)};
  return std::make_shared<LanSession>(std::move(core), Role::initiator, std::move(phase),
                                      std::string(peer_device_id), PairResponder{}, random);
}

std::optional<std::string> LanSession::peer_device_id() const {
  std::lock_guard lock(mutex_);
  return peer_;
}

std::optional<OwnDigests> LanSession::own_digests() const {
  std::lock_guard lock(mutex_);
  return own_digests_;
}

std::size_t LanSession::phase_index() const {
  std::lock_guard lock(mutex_);
  return phase_.index();
}

// --- the driver's calls ---

SessionOutput LanSession::start() {
  std::lock_guard lock(mutex_);
  SessionOutput out;
  if (role_ != Role::initiator) return out;
  if (auto r = start_hello(out); !r) {
    out.bytes.clear();
    fail(r.error(), false, out);
  }
  return out;
}

SessionOutput LanSession::feed(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  SessionOutput out;
  if (std::holds_alternative<PhaseClosed>(phase_)) {
    out.finished = true;
    return out;
  }
  rx_buffer_.append(bytes);
  std::vector<std::string> frames;
  if (auto cut = cut_frames(rx_buffer_, frames); !cut) {
    rx_buffer_.clear();
    fail(cut.error(), true, out);
    return out;
  }
  for (const std::string& frame : frames) {
    if (auto r = handle_frame(frame, out); !r) {
      fail(r.error(), true, out);
      break;
    }
    if (out.finished) break;
  }
  if (out.finished) rx_buffer_.clear();
  return out;
}

std::optional<SessionOutcome> LanSession::close(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (std::holds_alternative<PhaseClosed>(phase_)) return std::nullopt;
  SessionOutput out;
  fail(ProtocolError::closed(text), false, out);
  return out.outcome;
}

// --- ending ---

void LanSession::fail(const ProtocolError& error, bool send, SessionOutput& out) {
  if (send) {
    const Error message{std::string(wire_code(error.kind))};
    if (auto* established = std::get_if<PhaseEstablished>(&phase_)) {
      // A failure to seal this last frame sends nothing; the failure goes on.
      (void)encode_msg_frame(out.bytes, established->keys, message);
    } else if (!std::holds_alternative<PhaseClosed>(phase_)) {
      encode_plain_frame(out.bytes, message);
    }
  }
  phase_ = PhaseClosed{};
  out.finished = true;
  if (peer_) {
    const std::int64_t now = core_->clock().now();
    (void)update_peer_rec(*core_, *peer_, [&](docs::PeerRec& rec) {
      rec.last_attempt_at = now;
      rec.last_error = error.message;
      if (clears_acknowledgements(error.kind)) {
        rec.acked_config.reset();
        rec.acked_state.reset();
      }
    });
  }
  out.outcome = Failed{peer_, error.kind, error.message};
}

void LanSession::succeed(SessionOutcome outcome, SessionOutput& out) {
  phase_ = PhaseClosed{};
  out.finished = true;
  // A pairing is a success only once its answer was written: the driver
  // records it then (settle_pairing).
  if (peer_ && !std::holds_alternative<Paired>(outcome)) record_peer_success(*core_, *peer_);
  out.outcome = std::move(outcome);
}

// --- the handshake ---

Result<void, ProtocolError> LanSession::start_hello(SessionOutput& out) {
  auto keys = session_account_keys(*core_);
  if (!keys) return Err(std::move(keys).error());
  if (auto published = engine::publish_device_key(*core_); !published) {
    return Err(to_protocol_error(published.error()));
  }
  auto* phase = std::get_if<PhaseHelloSent>(&phase_);
  if (!phase) return Err(ProtocolError::unexpected_message());
  if (!random_.fill(phase->nonce)) return Err(ProtocolError::crypto_failure());
  auto tag = own_account_tag(*core_);
  if (!tag) return Err(std::move(tag).error());
  const crypto::X25519Public own_key = crypto::x25519_public(phase->secret.view());
  Hello hello{kProtocolVersion, core_->device_id(), crypto::b64_encode(phase->nonce),
              crypto::b64_encode(own_key), std::move(*tag), std::nullopt};
  encode_plain_frame(out.bytes, hello);
  return {};
}

Result<void, ProtocolError> LanSession::handle_frame(const std::string& frame,
                                                     SessionOutput& out) {
  if (auto* established = std::get_if<PhaseEstablished>(&phase_)) {
    return handle_sealed(*established, frame, out);
  }
  // The phase is taken out while the frame is handled; a failure leaves a
  // phase that answers in the clear, unless the handling got as far as
  // establishing the session (an initiator whose `auth` is queued).
  SessionPhase phase = std::exchange(phase_, PhaseIdle{});
  if (auto* hello_sent = std::get_if<PhaseHelloSent>(&phase)) {
    return take_responder_hello(*hello_sent, frame, out);
  }
  if (auto* await_auth = std::get_if<PhaseAwaitAuth>(&phase)) {
    return take_auth(*await_auth, frame);
  }
  if (std::holds_alternative<PhaseIdle>(phase) && role_ == Role::responder) {
    auto message = decode_plain(frame);
    if (!message) return Err(ProtocolError::unexpected_message());
    if (const auto* hello = std::get_if<Hello>(&*message)) return respond_hello(*hello, out);
    if (const auto* pair = std::get_if<Pair>(&*message)) return take_pair(*pair, out);
    if (const auto* error = std::get_if<Error>(&*message)) return Err(remote_error(error->code));
    return Err(ProtocolError::unexpected_message());
  }
  return Err(ProtocolError::unexpected_message());
}

Result<void, ProtocolError> LanSession::respond_hello(const Hello& hello, SessionOutput& out) {
  if (hello.v != kProtocolVersion) return Err(ProtocolError::unsupported_version(hello.v));
  if (hello.d.size() > kMaxDeviceIdBytes) return Err(ProtocolError::unexpected_message());
  auto tag = own_account_tag(*core_);
  if (!tag) return Err(std::move(tag).error());
  if (!hello.a || !crypto::equal_secret(bytes_of(*hello.a), bytes_of(*tag))) {
    return Err(ProtocolError::other_account());
  }
  auto sign_pub = peer_sign_pub(*core_, hello.d);
  if (!sign_pub) return Err(std::move(sign_pub).error());
  auto signer = core_result(engine::publish_device_key(*core_));
  if (!signer) return Err(std::move(signer).error());
  auto their_nonce = key32(hello.n);
  auto their_key = key32(hello.e);
  if (!their_nonce || !their_key) return Err(ProtocolError::unexpected_message());

  std::array<std::uint8_t, kNonceBytes> nonce{};
  if (!random_.fill(nonce)) return Err(ProtocolError::crypto_failure());
  auto secret = crypto::random_secret<32>(random_);
  if (!secret) return Err(ProtocolError::crypto_failure());
  const crypto::X25519Public own_key = crypto::x25519_public(secret->view());
  const Transcript transcript = transcript_hash(*their_nonce, nonce, *their_key, own_key, hello.d,
                                                core_->device_id(), *tag);
  auto shared = crypto::x25519_shared(secret->view(), *their_key);
  if (!shared) return Err(ProtocolError::bad_signature(kBadEphemeralKeyText));
  auto keys = session_keys(*core_, transcript, *shared, Role::responder);
  if (!keys) return Err(std::move(keys).error());

  Hello answer{kProtocolVersion,
               core_->device_id(),
               crypto::b64_encode(nonce),
               crypto::b64_encode(own_key),
               std::nullopt,
               sign_b64(*signer, responder_signed_text(transcript))};
  encode_plain_frame(out.bytes, answer);
  phase_ = PhaseAwaitAuth{hello.d, std::move(*sign_pub), std::move(*keys), transcript};
  return {};
}

Result<void, ProtocolError> LanSession::take_responder_hello(PhaseHelloSent& phase,
                                                             const std::string& frame,
                                                             SessionOutput& out) {
  auto message = decode_plain(frame);
  if (!message) return Err(ProtocolError::unexpected_message());
  if (const auto* error = std::get_if<Error>(&*message)) return Err(remote_error(error->code));
  const auto* hello = std::get_if<Hello>(&*message);
  if (!hello || !hello->s) return Err(ProtocolError::unexpected_message());
  if (hello->v != kProtocolVersion || hello->d != phase.expected_peer) {
    return Err(ProtocolError::unexpected_peer());
  }
  auto sign_pub = peer_sign_pub(*core_, hello->d);
  if (!sign_pub) return Err(std::move(sign_pub).error());
  auto their_nonce = key32(hello->n);
  auto their_key = key32(hello->e);
  if (!their_nonce || !their_key) return Err(ProtocolError::unexpected_message());
  auto tag = own_account_tag(*core_);
  if (!tag) return Err(std::move(tag).error());

  const crypto::X25519Public own_key = crypto::x25519_public(phase.secret.view());
  const Transcript transcript = transcript_hash(phase.nonce, *their_nonce, own_key, *their_key,
                                                core_->device_id(), hello->d, *tag);
  if (!verify_signature(*sign_pub, responder_signed_text(transcript), *hello->s)) {
    return Err(ProtocolError::bad_signature(kResponderSignatureText));
  }
  auto shared = crypto::x25519_shared(phase.secret.view(), *their_key);
  if (!shared) return Err(ProtocolError::bad_signature(kBadEphemeralKeyText));
  auto keys = session_keys(*core_, transcript, *shared, Role::initiator);
  if (!keys) return Err(std::move(keys).error());
  auto signer = core_result(engine::device_signing_key(*core_));
  if (!signer) return Err(std::move(signer).error());

  encode_plain_frame(out.bytes, Auth{sign_b64(*signer, initiator_signed_text(transcript))});
  // With `auth` on its way the responder takes every further frame as
  // sealed: from here on a failure is answered sealed too.
  phase_ = PhaseEstablished{hello->d, std::move(*sign_pub), std::move(*keys)};
  SessionKeys& sending = std::get<PhaseEstablished>(phase_).keys;
  if (auto sent = send_documents(sending, out.bytes); !sent) return sent;
  return encode_msg_frame(out.bytes, sending, Events{events_for_peer(*core_)});
}

Result<void, ProtocolError> LanSession::take_auth(PhaseAwaitAuth& phase, const std::string& frame) {
  auto message = decode_plain(frame);
  if (!message) return Err(ProtocolError::unexpected_message());
  if (const auto* error = std::get_if<Error>(&*message)) return Err(remote_error(error->code));
  const auto* auth = std::get_if<Auth>(&*message);
  if (!auth) return Err(ProtocolError::unexpected_message());
  if (!verify_signature(phase.sign_pub, initiator_signed_text(phase.transcript), auth->s)) {
    return Err(ProtocolError::bad_signature(kInitiatorSignatureText));
  }
  // Authenticated: from here on the peer is named and recorded.
  peer_ = phase.peer_device_id;
  phase_ = PhaseEstablished{std::move(phase.peer_device_id), std::move(phase.sign_pub),
                            std::move(phase.keys)};
  return {};
}

Result<void, ProtocolError> LanSession::take_pair(const Pair& request, SessionOutput& out) {
  if (!pair_responder_) return Err(ProtocolError::no_pairing_offer());
  auto joined = pair_responder_(*core_, request, out.bytes);
  if (!joined) return Err(std::move(joined).error());
  peer_ = *joined;
  succeed(Paired{std::move(*joined)}, out);
  return {};
}

Result<void, ProtocolError> LanSession::send_documents(SessionKeys& keys, std::string& out) {
  auto set = core_result(engine::load_docs(*core_));
  if (!set) return Err(std::move(set).error());
  auto config = config_blob(*core_, *set);
  if (!config) return Err(std::move(config).error());
  if (auto r = encode_msg_frame(out, keys, *config); !r) return r;
  auto state = state_blob(*core_, *set);
  if (!state) return Err(std::move(state).error());
  if (auto r = encode_msg_frame(out, keys, *state); !r) return r;
  own_digests_ = OwnDigests{config_digest(set->config), state_digest(set->state)};
  return {};
}

// --- the established phase ---

Result<void, ProtocolError> LanSession::handle_sealed(PhaseEstablished& phase,
                                                      const std::string& frame,
                                                      SessionOutput& out) {
  auto plain = open_frame(phase.keys, frame);
  if (!plain) return Err(std::move(plain).error());
  auto message = decode_msg(plain->text());
  if (!message) return Err(ProtocolError::unexpected_message());
  if (const auto* blob = std::get_if<Blob>(&*message)) return take_blob(phase, *blob, out);
  if (const auto* ack = std::get_if<Ack>(&*message)) return take_ack(*ack);
  if (const auto* events = std::get_if<Events>(&*message)) return take_events(phase, *events, out);
  if (std::holds_alternative<Done>(*message)) {
    if (role_ != Role::initiator) return Err(ProtocolError::unexpected_message());
    if (auto r = encode_msg_frame(out.bytes, phase.keys, Bye{}); !r) return r;
    succeed(Synced{phase.peer_device_id, changed_}, out);
    return {};
  }
  if (std::holds_alternative<Bye>(*message)) {
    if (role_ != Role::responder) return Err(ProtocolError::unexpected_message());
    if (auto r = take_bye(); !r) return r;
    succeed(Synced{phase.peer_device_id, changed_}, out);
    return {};
  }
  return Err(remote_error(std::get<Error>(*message).code));
}

Result<void, ProtocolError> LanSession::take_blob(PhaseEstablished& phase, const Blob& blob,
                                                  SessionOutput& out) {
  if (!verify_blob(phase.sign_pub, blob)) {
    return Err(ProtocolError::bad_signature(kBlobSignatureText));
  }
  auto account = session_account_keys(*core_);
  if (!account) return Err(std::move(account).error());
  auto set = core_result(engine::load_docs(*core_));
  if (!set) return Err(std::move(set).error());
  if (!set->local.account_id) return Err(ProtocolError::no_account());
  auto plain = open_blob(*account, *set->local.account_id, blob.kind, blob.version, blob.data);
  if (!plain) return Err(ProtocolError::bad_signature(kBlobNotDecryptableText));

  const bool is_config = blob.kind == kConfigKind;
  if (!is_config && blob.kind != kStateKind) return Err(ProtocolError::unexpected_message());
  std::optional<docs::ConfigDoc> config;
  std::optional<docs::StateDoc> state;
  std::string received_digest;
  if (is_config) {
    auto doc = docs::parse_config_doc(plain->text());
    if (!doc) return Err(ProtocolError::unexpected_message());
    received_digest = config_digest(*doc);
    config = std::move(*doc);
  } else {
    auto doc = docs::parse_state_doc(plain->text());
    if (!doc) return Err(ProtocolError::unexpected_message());
    received_digest = state_digest(*doc);
    state = std::move(*doc);
  }
  auto merged = core_result(merge_remote_docs(*core_, config, state));
  if (!merged) return Err(std::move(merged).error());
  if (merged->changed) {
    changed_ = true;
    if (own_digests_) {
      if (is_config) {
        own_digests_->config = merged->config_digest;
      } else {
        own_digests_->state = merged->state_digest;
      }
    }
  }
  if (role_ != Role::responder) return {};

  auto own = core_result(engine::load_docs(*core_));
  if (!own) return Err(std::move(own).error());
  const std::string own_digest = is_config ? config_digest(own->config) : state_digest(own->state);
  if (own_digest != received_digest) {
    auto answer = is_config ? config_blob(*core_, *own) : state_blob(*core_, *own);
    if (!answer) return Err(std::move(answer).error());
    if (auto r = encode_msg_frame(out.bytes, phase.keys, *answer); !r) return r;
  }
  const std::uint64_t own_version = is_config ? own->config.version : own->state.version;
  if (auto r = encode_msg_frame(out.bytes, phase.keys, Ack{blob.kind, own_version, own_digest});
      !r) {
    return r;
  }
  (is_config ? acked_config_sent_ : acked_state_sent_) = own_digest;
  return {};
}

Result<void, ProtocolError> LanSession::take_ack(const Ack& ack) {
  if (role_ != Role::initiator) return Err(ProtocolError::unexpected_message());
  auto updated = update_peer_rec(*core_, *peer_, [&](docs::PeerRec& rec) {
    if (ack.kind == kConfigKind) rec.acked_config = ack.digest;
    if (ack.kind == kStateKind) rec.acked_state = ack.digest;
  });
  if (!updated) return Err(to_protocol_error(updated.error()));
  return {};
}

Result<void, ProtocolError> LanSession::take_events(PhaseEstablished& phase, const Events& events,
                                                    SessionOutput& out) {
  if (events_received_ || events.items.size() > kMaxEventsPerMessage) {
    return Err(ProtocolError::unexpected_message());
  }
  events_received_ = true;
  if (!events.items.empty()) {
    if (auto merged = merge_received_events(*core_, events.items); !merged) {
      return Err(to_protocol_error(merged.error()));
    }
  }
  if (role_ != Role::responder) return {};
  Events answer{not_sent_back(events_for_peer(*core_), event_id_set(events.items))};
  if (auto r = encode_msg_frame(out.bytes, phase.keys, answer); !r) return r;
  return encode_msg_frame(out.bytes, phase.keys, Done{});
}

Result<void, ProtocolError> LanSession::take_bye() {
  if (!acked_config_sent_ && !acked_state_sent_) return {};
  auto updated = update_peer_rec(*core_, *peer_, [&](docs::PeerRec& rec) {
    if (acked_config_sent_) rec.acked_config = acked_config_sent_;
    if (acked_state_sent_) rec.acked_state = acked_state_sent_;
  });
  if (!updated) return Err(to_protocol_error(updated.error()));
  return {};
}

}  // namespace zelm::lan
