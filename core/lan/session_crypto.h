// The cryptography of a LAN session, as pure functions of their inputs.
//
// Handshake. Both devices hash one transcript: the transcript label, the
// initiator's and the responder's 32-byte nonces, their ephemeral X25519
// public keys, the initiator's device id, a zero byte, the responder's id,
// a zero byte and the account tag. The responder signs the responder label
// followed by that hash, the initiator the initiator label followed by it,
// each with its Ed25519 device key; the other side checks with the
// `sign_pub` of the signer's record in config.json.
//
// Session keys. HKDF-SHA256 with the transcript hash as salt, the key label
// as info and the account's `enc` key followed by the X25519 shared secret
// as input: 64 bytes, the first 32 for frames from initiator to responder,
// the rest for the other direction. Knowing the account tag (it travels in
// the clear) is therefore not enough: only a device that holds the account
// key derives the keys.
//
// Frames. Each sealed frame is XChaCha20-Poly1305 under the direction's key
// with the frame label as associated data and a nonce of 16 zero bytes and
// the direction's 8-byte big-endian frame counter. The nonce is not sent:
// both sides count, so a dropped, repeated or reordered frame does not open.
//
// Blobs. A shared document travels sealed under `enc` (seal_document) and
// signed by its sender over: blob label, LF, kind, LF, version in decimal,
// LF, the sealed text exactly as sent.
//
// Digests. The first 16 bytes of the SHA-256 of a document's compact JSON
// with `version` set to 0, as 32 lower-case hex digits: two devices whose
// copies differ only in their version hold the same document.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/account.h"
#include "core/crypto/aead.h"
#include "core/crypto/bytes.h"
#include "core/crypto/ed25519.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/docs/config_doc.h"
#include "core/docs/events_doc.h"
#include "core/docs/state_doc.h"
#include "core/lan/lan_error.h"
#include "core/lan/messages.h"
#include "platform/result.h"

namespace zelm::lan {

inline constexpr std::size_t kNonceBytes = 32;
inline constexpr std::size_t kDigestChars = 32;
inline constexpr std::uint64_t kMaxCounter = std::numeric_limits<std::uint64_t>::max();
// What events_for_peer sends: the last 60 days, at most 2000 events.
inline constexpr std::int64_t kEventWindowSeconds = 5'184'000;
inline constexpr std::size_t kMaxEventsPerMessage = 2000;

enum class Role : std::uint8_t { initiator, responder };

struct SessionKeys {
  crypto::Key32 send_key;
  std::uint64_t send_counter = 0;
  crypto::Key32 recv_key;
  std::uint64_t recv_counter = 0;
};

using Transcript = crypto::Sha256Digest;

Transcript transcript_hash(crypto::ByteView initiator_nonce, crypto::ByteView responder_nonce,
                           crypto::ByteView initiator_key, crypto::ByteView responder_key,
                           std::string_view initiator_id, std::string_view responder_id,
                           std::string_view account_tag);

// The keys of `role`, both counters at 0. "crypto failure" should HKDF
// refuse (it cannot for these lengths).
Result<SessionKeys, ProtocolError> derive_session_keys(const crypto::AccountKeys& account,
                                                       std::span<const std::uint8_t, 32> shared,
                                                       const Transcript& transcript, Role role);

// The texts the handshake signs: label, then the 32-byte hash (45 bytes).
crypto::Bytes responder_signed_text(const Transcript& transcript);
crypto::Bytes initiator_signed_text(const Transcript& transcript);

// The base64 text of the 64-byte signature.
std::string sign_b64(const crypto::Ed25519KeyPair& key, crypto::ByteView message);
// False for a key text that is not base64 of 32 bytes, a signature text that
// is not base64 of 64 bytes, a key that is no valid point, or a signature
// that does not verify. Never raises.
bool verify_signature(std::string_view public_key, crypto::ByteView message,
                      std::string_view signature);

// 16 zero bytes, then the counter big-endian.
std::array<std::uint8_t, crypto::kAeadNonceBytes> frame_nonce(std::uint64_t counter);

// Seals `plain` under the send key and counter and advances the counter.
// A counter at its largest value refuses ("unexpected message"); a cipher
// failure is "crypto failure". Nothing changes on failure.
Result<std::string, ProtocolError> seal_frame(SessionKeys& keys, std::string_view plain);
// Appends one frame holding the sealed compact JSON of `m`; on failure
// appends nothing and leaves the send counter as it was. A message whose
// frame would be over kMaxFrameBytes is Protocol "document too large".
Result<void, ProtocolError> encode_msg_frame(std::string& out, SessionKeys& keys, const Msg& m);
// Opens a received frame's payload under the receive key and counter and
// advances the counter: BadSignature "frame authentication failed" when it
// does not open, "unexpected message" when the counter is exhausted.
Result<crypto::SecretBytes, ProtocolError> open_frame(SessionKeys& keys, std::string_view payload);

// blob label, LF, kind, LF, version, LF, data.
std::string blob_signed_text(std::string_view kind, std::uint64_t version, std::string_view data);
// Seals `json` for the account and signs the result: the Msg `blob`.
// "crypto failure" when sealing fails.
Result<Blob, ProtocolError> build_blob(const crypto::AccountKeys& account,
                                       std::string_view account_id, std::string_view kind,
                                       std::uint64_t version, std::string_view json,
                                       const crypto::Ed25519KeyPair& signer,
                                       crypto::RandomSource& random = crypto::system_random());
// Whether `sig` is the signature of `sign_pub` over the blob's signed text.
bool verify_blob(std::string_view sign_pub, const Blob& blob);
// The sealed document's plaintext: Malformed for text that is not base64 or
// bytes shorter than a nonce and a tag, Auth when it does not open for this
// account id, kind and version.
Result<crypto::SecretBytes, crypto::CryptoError> open_blob(const crypto::AccountKeys& account,
                                                           std::string_view account_id,
                                                           std::string_view kind,
                                                           std::uint64_t version,
                                                           std::string_view data);

std::string config_digest(const docs::ConfigDoc& doc);
std::string state_digest(const docs::StateDoc& doc);

// The events a session sends, from the event list in file order: those at
// or after now minus 60 days, then the last kMaxEventsPerMessage of them.
std::vector<docs::Event> select_events_for_peer(const std::vector<docs::Event>& events,
                                                std::int64_t now);

// A pairing payload sealed under the pairing key with a fresh nonce
// (nonce, ciphertext, tag), as base64; and its opening. Opening refuses
// text that is not base64 (Malformed), bytes shorter than a nonce and a tag
// (Malformed) and bytes that do not authenticate (Auth).
Result<std::string, crypto::CryptoError> seal_pairing(crypto::AeadKey key, std::string_view label,
                                                      std::string_view plain,
                                                      crypto::RandomSource& random =
                                                          crypto::system_random());
Result<crypto::SecretBytes, crypto::CryptoError> open_pairing(crypto::AeadKey key,
                                                              std::string_view label,
                                                              std::string_view sealed);

}  // namespace zelm::lan
