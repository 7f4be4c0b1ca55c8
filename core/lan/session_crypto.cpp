#include "core/lan/session_crypto.h"

#include <algorithm>

#include "core/crypto/base64.h"
#include "core/crypto/labels.h"
#include "core/lan/frame.h"

namespace zelm::lan {
namespace {

using crypto::ByteView;
using crypto::bytes_of;

inline constexpr std::size_t kSessionKeyMaterial = 64;
inline constexpr std::uint8_t kZero = 0;

crypto::Bytes labelled(std::string_view label, const Transcript& transcript) {
  crypto::Bytes out(label.begin(), label.end());
  out.insert(out.end(), transcript.begin(), transcript.end());
  return out;
}

}  // namespace

Transcript transcript_hash(ByteView initiator_nonce, ByteView responder_nonce,
                           ByteView initiator_key, ByteView responder_key,
                           std::string_view initiator_id, std::string_view responder_id,
                           std::string_view account_tag) {
  const ByteView zero(&kZero, 1);
  return crypto::sha256_parts({bytes_of(crypto::kTranscriptLabel), initiator_nonce,
                               responder_nonce, initiator_key, responder_key,
                               bytes_of(initiator_id), zero, bytes_of(responder_id), zero,
                               bytes_of(account_tag)});
}

Result<SessionKeys, ProtocolError> derive_session_keys(const crypto::AccountKeys& account,
                                                       std::span<const std::uint8_t, 32> shared,
                                                       const Transcript& transcript, Role role) {
  crypto::SecretArray<64> ikm;
  std::copy(account.enc.view().begin(), account.enc.view().end(), ikm.data());
  std::copy(shared.begin(), shared.end(), ikm.data() + 32);
  auto okm = crypto::hkdf_sha256(transcript, ikm.view(), bytes_of(crypto::kSessionKeyLabel),
                                 kSessionKeyMaterial);
  if (!okm || okm->size() != kSessionKeyMaterial) return Err(ProtocolError::crypto_failure());
  const std::span<const std::uint8_t, 32> to_responder(okm->data(), 32);
  const std::span<const std::uint8_t, 32> to_initiator(okm->data() + 32, 32);
  SessionKeys keys;
  if (role == Role::initiator) {
    keys.send_key = crypto::Key32(to_responder);
    keys.recv_key = crypto::Key32(to_initiator);
  } else {
    keys.send_key = crypto::Key32(to_initiator);
    keys.recv_key = crypto::Key32(to_responder);
  }
  return keys;
}

crypto::Bytes responder_signed_text(const Transcript& transcript) {
  return labelled(crypto::kResponderSigLabel, transcript);
}

crypto::Bytes initiator_signed_text(const Transcript& transcript) {
  return labelled(crypto::kInitiatorSigLabel, transcript);
}

std::string sign_b64(const crypto::Ed25519KeyPair& key, ByteView message) {
  const crypto::Ed25519Signature sig = crypto::ed25519_sign(key, message);
  return crypto::b64_encode(sig);
}

bool verify_signature(std::string_view public_key, ByteView message, std::string_view signature) {
  auto key = crypto::b64_key32(public_key);
  if (!key) return false;
  auto sig = crypto::b64_decode(signature);
  if (!sig || sig->size() != crypto::kEd25519SignatureBytes) return false;
  return crypto::ed25519_verify(*key, message, *sig);
}

std::array<std::uint8_t, crypto::kAeadNonceBytes> frame_nonce(std::uint64_t counter) {
  std::array<std::uint8_t, crypto::kAeadNonceBytes> nonce{};
  for (std::size_t i = 0; i < 8; ++i) {
    nonce[crypto::kAeadNonceBytes - 1 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
  }
  return nonce;
}

Result<std::string, ProtocolError> seal_frame(SessionKeys& keys, std::string_view plain) {
  if (keys.send_counter == kMaxCounter) return Err(ProtocolError::unexpected_message());
  const auto nonce = frame_nonce(keys.send_counter);
  auto sealed = crypto::aead_seal(keys.send_key.view(), nonce, bytes_of(crypto::kFrameLabel),
                                  bytes_of(plain));
  if (!sealed) return Err(ProtocolError::crypto_failure());
  ++keys.send_counter;
  return std::string(crypto::text_of(*sealed));
}

Result<void, ProtocolError> encode_msg_frame(std::string& out, SessionKeys& keys, const Msg& m) {
  const std::string json = msg_json(m);
  // A frame the peer would refuse is never written: the session ends here,
  // with the reason kept in this device's bookkeeping, instead of failing
  // at the peer every time. It is refused before sealing, so the counter
  // stays where the peer expects the next frame (the error that follows).
  if (json.size() > kMaxFrameBytes - crypto::kAeadTagBytes) {
    return Err(ProtocolError::protocol(kDocumentTooLargeText));
  }
  auto sealed = seal_frame(keys, json);
  if (!sealed) return Err(std::move(sealed).error());
  append_frame(out, *sealed);
  return {};
}

Result<crypto::SecretBytes, ProtocolError> open_frame(SessionKeys& keys,
                                                      std::string_view payload) {
  const auto nonce = frame_nonce(keys.recv_counter);
  auto plain = crypto::aead_open(keys.recv_key.view(), nonce, bytes_of(crypto::kFrameLabel),
                                 bytes_of(payload));
  if (!plain) return Err(ProtocolError::bad_signature(kFrameAuthText));
  if (keys.recv_counter == kMaxCounter) return Err(ProtocolError::unexpected_message());
  ++keys.recv_counter;
  return std::move(*plain);
}

std::string blob_signed_text(std::string_view kind, std::uint64_t version, std::string_view data) {
  std::string text(crypto::kBlobLabel);
  text += '\n';
  text += kind;
  text += '\n';
  text += std::to_string(version);
  text += '\n';
  text += data;
  return text;
}

Result<Blob, ProtocolError> build_blob(const crypto::AccountKeys& account,
                                       std::string_view account_id, std::string_view kind,
                                       std::uint64_t version, std::string_view json,
                                       const crypto::Ed25519KeyPair& signer,
                                       crypto::RandomSource& random) {
  auto data = crypto::seal_document(account, account_id, kind, version, json, random);
  if (!data) return Err(ProtocolError::crypto_failure());
  Blob blob;
  blob.kind = std::string(kind);
  blob.version = version;
  blob.data = std::move(*data);
  blob.sig = sign_b64(signer, bytes_of(blob_signed_text(kind, version, blob.data)));
  return blob;
}

bool verify_blob(std::string_view sign_pub, const Blob& blob) {
  return verify_signature(sign_pub, bytes_of(blob_signed_text(blob.kind, blob.version, blob.data)),
                          blob.sig);
}

Result<crypto::SecretBytes, crypto::CryptoError> open_blob(const crypto::AccountKeys& account,
                                                           std::string_view account_id,
                                                           std::string_view kind,
                                                           std::uint64_t version,
                                                           std::string_view data) {
  return crypto::open_document(account, account_id, kind, version, data);
}

namespace {

template <class Doc>
std::string digest_of(const Doc& doc) {
  Doc copy = doc;
  copy.version = 0;
  const std::string json = json::to_compact(copy);
  const crypto::Sha256Digest h = crypto::sha256(bytes_of(json));
  return crypto::hex_lower(ByteView(h.data(), kDigestChars / 2));
}

}  // namespace

std::string config_digest(const docs::ConfigDoc& doc) { return digest_of(doc); }
std::string state_digest(const docs::StateDoc& doc) { return digest_of(doc); }

std::vector<docs::Event> select_events_for_peer(const std::vector<docs::Event>& events,
                                                std::int64_t now) {
  // Saturating: a clock near the bottom of the range keeps everything.
  const std::int64_t cutoff = now < std::numeric_limits<std::int64_t>::min() + kEventWindowSeconds
                                  ? std::numeric_limits<std::int64_t>::min()
                                  : now - kEventWindowSeconds;
  std::vector<const docs::Event*> recent;
  for (const docs::Event& e : events) {
    if (e.at >= cutoff) recent.push_back(&e);
  }
  const std::size_t skip =
      recent.size() > kMaxEventsPerMessage ? recent.size() - kMaxEventsPerMessage : 0;
  std::vector<docs::Event> out;
  out.reserve(recent.size() - skip);
  for (std::size_t i = skip; i < recent.size(); ++i) out.push_back(*recent[i]);
  return out;
}

Result<std::string, crypto::CryptoError> seal_pairing(crypto::AeadKey key, std::string_view label,
                                                      std::string_view plain,
                                                      crypto::RandomSource& random) {
  auto sealed = crypto::seal_random_nonce(key, bytes_of(label), bytes_of(plain), random);
  if (!sealed) return Err(sealed.error());
  return crypto::b64_encode(*sealed);
}

Result<crypto::SecretBytes, crypto::CryptoError> open_pairing(crypto::AeadKey key,
                                                              std::string_view label,
                                                              std::string_view sealed) {
  auto bytes = crypto::b64_decode(sealed);
  if (!bytes) return Err(bytes.error());
  return crypto::open_random_nonce(key, bytes_of(label), *bytes);
}

}  // namespace zelm::lan
