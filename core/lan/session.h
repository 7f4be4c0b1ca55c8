// One LAN session between two devices of an account, independent of the
// socket: the driver hands it the bytes it receives and sends the bytes it
// gets back, until the session is finished. Every session reports exactly
// one SessionOutcome.
//
// The device that connects is the initiator, the one that accepts the
// responder. A sync session, frame by frame (I initiator, R responder):
//   I: hello {v, d, n, e, a}           R: hello {v, d, n, e, s}
//   I: auth {s}, blob config, blob state, events     (sealed from here on)
//   R: per blob: its own blob when the digests differ, then ack;
//      for events: its own events (without those just received), done
//   I: bye; ends Synced                R: records the acknowledged digests;
//                                         ends Synced
// The handshake authenticates both devices by the signing keys of their
// records in config.json and binds the session keys to the account key
// (session_crypto.h). A responder believes nothing a peer says about itself
// before its `auth` signature is verified: the account tag travels in the
// clear, so an unauthenticated peer never creates or changes a record in
// peers.json and is not named in the outcome.
//
// Every failure ends the session: the peer gets the kind's wire code (sealed
// once the peer takes the session as established, that is for an initiator
// as soon as its `auth` is queued; in the clear before), this device keeps
// the message in the outcome and, for a known peer, in `last_error` of
// peers.json. Received documents are merged as they arrive, each in its own
// transaction; what was merged before a failure stays.
//
// Bounds: frames over 4 MiB are refused on their length; a session takes at
// most one `events` message of at most 2000 events; a peer's device id is at
// most 64 bytes; an error code from a peer is kept to 64 bytes.
//
// start, feed and close hold the session's mutex for the whole call,
// including the store transactions a frame causes (lock order: session,
// pending offer, store lock, account-key cache).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/crypto/bytes.h"
#include "core/crypto/random.h"
#include "core/engine/core.h"
#include "core/engine/error.h"
#include "core/lan/lan_error.h"
#include "core/lan/messages.h"
#include "core/lan/session_crypto.h"
#include "platform/result.h"

namespace zelm::lan {

// The longest device id a hello may carry, in bytes.
inline constexpr std::size_t kMaxDeviceIdBytes = 64;
// The longest part of a peer's error code kept in the message.
inline constexpr std::size_t kMaxRemoteCodeBytes = 64;

struct Synced {
  std::string peer_device_id;
  bool changed = false;  // a received configuration or state changed this device's documents
  bool operator==(const Synced&) const = default;
};
struct Paired {
  std::string peer_device_id;
  bool operator==(const Paired&) const = default;
};
struct Failed {
  std::optional<std::string> peer_device_id;
  LanErrorKind reason = LanErrorKind::Protocol;
  std::string detail;
  bool operator==(const Failed&) const = default;
};
using SessionOutcome = std::variant<Synced, Paired, Failed>;

// "Synced", "Paired", "Failed".
std::string_view outcome_name(const SessionOutcome& outcome);

// Failed {none, Closed, "closed"}: what the driver reports for a session
// that finished without an outcome of its own.
SessionOutcome closed_outcome();

struct SessionOutput {
  std::string bytes;  // the frames to send, in order
  std::optional<SessionOutcome> outcome;  // set when the session ended in this call
  bool finished = false;
};

// The phases, in index order, with the data each holds.
struct PhaseIdle {};
struct PhaseHelloSent {
  std::string expected_peer;
  std::array<std::uint8_t, kNonceBytes> nonce{};  // drawn by start
  crypto::Key32 secret;                           // ephemeral X25519, wiped with the phase
};
struct PhasePairSent {};
struct PhaseAwaitAuth {
  std::string peer_device_id;
  std::string sign_pub;
  SessionKeys keys;
  Transcript transcript{};
};
struct PhaseEstablished {
  std::string peer_device_id;
  std::string sign_pub;
  SessionKeys keys;
};
struct PhaseClosed {};
using SessionPhase = std::variant<PhaseIdle, PhaseHelloSent, PhasePairSent, PhaseAwaitAuth,
                                  PhaseEstablished, PhaseClosed>;

class LanSession;

struct OwnDigests {
  std::string config;
  std::string state;
  bool operator==(const OwnDigests&) const = default;
};

// A responder's handling of a `pair` request received in place of a hello:
// appends its answer to `out` and gives the joining device's id (the
// session then ends Paired), or the refusal. Without one, every request
// finds no pairing offer.
using PairResponder = std::function<Result<std::string, ProtocolError>(
    engine::Core& core, const Pair& request, std::string& out)>;

class LanSession {
 public:
  LanSession(std::shared_ptr<engine::Core> core, Role role, SessionPhase phase,
             std::optional<std::string> peer, PairResponder pair_responder,
             crypto::RandomSource& random);
  LanSession(const LanSession&) = delete;
  LanSession& operator=(const LanSession&) = delete;

  Role role() const { return role_; }
  // The peer's id once known (an initiator's from creation, a responder's
  // once authenticated or paired).
  std::optional<std::string> peer_device_id() const;
  // The index of the current phase (0 idle ... 5 closed).
  std::size_t phase_index() const;

  // The digests of this device's configuration and state as this session
  // left them: those it sent, or, where one of its merges changed a
  // document, that document's digest after the merge. None until an
  // initiator sent its documents; a responder never has them.
  std::optional<OwnDigests> own_digests() const;

  SessionOutput start();
  SessionOutput feed(std::string_view bytes);
  std::optional<SessionOutcome> close(std::string_view text);

 private:
  Result<void, ProtocolError> handle_frame(const std::string& frame, SessionOutput& out);
  Result<void, ProtocolError> start_hello(SessionOutput& out);
  Result<void, ProtocolError> respond_hello(const Hello& hello, SessionOutput& out);
  Result<void, ProtocolError> take_responder_hello(PhaseHelloSent& phase, const std::string& frame,
                                                   SessionOutput& out);
  Result<void, ProtocolError> take_auth(PhaseAwaitAuth& phase, const std::string& frame);
  Result<void, ProtocolError> take_pair(const Pair& request, SessionOutput& out);
  Result<void, ProtocolError> handle_sealed(PhaseEstablished& phase, const std::string& frame,
                                            SessionOutput& out);
  Result<void, ProtocolError> take_blob(PhaseEstablished& phase, const Blob& blob,
                                        SessionOutput& out);
  Result<void, ProtocolError> take_ack(const Ack& ack);
  Result<void, ProtocolError> take_events(PhaseEstablished& phase, const Events& events,
                                          SessionOutput& out);
  Result<void, ProtocolError> take_bye();
  Result<void, ProtocolError> send_documents(SessionKeys& keys, std::string& out);

  void fail(const ProtocolError& error, bool send, SessionOutput& out);
  void succeed(SessionOutcome outcome, SessionOutput& out);

  const std::shared_ptr<engine::Core> core_;
  const Role role_;
  const PairResponder pair_responder_;
  crypto::RandomSource& random_;

  mutable std::mutex mutex_;
  std::string rx_buffer_;
  std::optional<std::string> peer_;
  SessionPhase phase_;
  bool changed_ = false;
  bool events_received_ = false;
  std::optional<OwnDigests> own_digests_;
  // The responder's digests in the acks it sent, recorded at `bye`.
  std::optional<std::string> acked_config_sent_;
  std::optional<std::string> acked_state_sent_;
};

// A responder in phase idle. Cannot fail.
std::shared_ptr<LanSession> new_responder_session(
    std::shared_ptr<engine::Core> core, PairResponder pair_responder = {},
    crypto::RandomSource& random = crypto::system_random());

// An initiator towards `peer_device_id`: NoAccount unless this device
// belongs to an account (a document set that cannot be loaded counts as
// none), the load's failure, NotFound unless the peer is a live device
// with a signing key other than this one, Crypto when the random source
// fails.
Result<std::shared_ptr<LanSession>, engine::CoreError> new_initiator_session(
    std::shared_ptr<engine::Core> core, std::string_view peer_device_id,
    crypto::RandomSource& random = crypto::system_random());

// The driver's calls, as the session's members.
inline SessionOutput session_start(LanSession& s) { return s.start(); }
inline SessionOutput session_feed(LanSession& s, std::string_view bytes) { return s.feed(bytes); }
// The connection ended before the session did: end of stream or a receive
// error (empty text or the error's text), or a send error. Nothing once the
// session is finished; else Failed {Closed, the text or "connection closed"},
// without sending.
inline std::optional<SessionOutcome> session_close(LanSession& s, std::string_view text) {
  return s.close(text);
}

// Helpers the session's steps share.

// The `sign_pub` of the live device record with this id: NotPaired "device
// {id} is not paired" for a missing or deleted device or one without a key.
Result<std::string, ProtocolError> peer_sign_pub(const engine::Core& core,
                                                 std::string_view device_id);
// The account tag of this device's account keys; NoAccount without them.
Result<std::string, ProtocolError> own_account_tag(engine::Core& core);
// The events this device sends (the last 60 days of events.json, at most
// 2000; an unreadable log sends none).
std::vector<docs::Event> events_for_peer(const engine::Core& core);

}  // namespace zelm::lan
