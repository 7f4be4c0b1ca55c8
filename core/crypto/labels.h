// The fixed ASCII labels that keep every use of a key or a hash apart.
//
// Every device of an account must use exactly these texts (no terminator,
// no line break): they go into key derivations, MACs, associated data and
// signed texts, so changing one byte splits the account. Each length is part
// of the protocol and is checked here at compile time.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelm::crypto {

namespace detail {
// Printable ASCII only: no space, no control character, no NUL.
constexpr bool is_label_text(std::string_view s) {
  for (char c : s) {
    if (c < '!' || c > '~') return false;
  }
  return !s.empty();
}
}  // namespace detail

#define ZELM_CRYPTO_LABEL(name, text, length)                          \
  inline constexpr std::string_view name = text;                       \
  static_assert(name.size() == (length), #name " must be " #length " bytes"); \
  static_assert(detail::is_label_text(name), #name " must be printable ASCII")

// HKDF-SHA256 info of the account's `enc` subkey.
ZELM_CRYPTO_LABEL(kAccountEncLabel, "zelm-enc-v1", 11);
// HMAC-SHA256 message of the account tag.
ZELM_CRYPTO_LABEL(kAccountTagLabel, "zelm-account-tag-v1", 19);
// Entropy of the machine-scope data protection (and of its Linux stand-in).
ZELM_CRYPTO_LABEL(kSecretsEntropyLabel, "zelm-secrets-v1", 15);
// First part of the LAN session transcript hash.
ZELM_CRYPTO_LABEL(kTranscriptLabel, "zelm-trn-v1", 11);
// HKDF info of the LAN session keys.
ZELM_CRYPTO_LABEL(kSessionKeyLabel, "zelm-lan-keys-v1", 16);
// Associated data of every sealed session frame.
ZELM_CRYPTO_LABEL(kFrameLabel, "zelm-lan-frame-v1", 17);
// Prefix of the text the responder signs in the handshake.
ZELM_CRYPTO_LABEL(kResponderSigLabel, "zelm-resp-sig", 13);
// Prefix of the text the initiator signs in the handshake.
ZELM_CRYPTO_LABEL(kInitiatorSigLabel, "zelm-init-sig", 13);
// First line of the signed text of a document blob.
ZELM_CRYPTO_LABEL(kBlobLabel, "zelm-blob-v1", 12);
// HKDF salt and first info field of the pairing key.
ZELM_CRYPTO_LABEL(kPairingLabel, "zelm-pair-v1", 12);
// Associated data of the sealed pairing payload.
ZELM_CRYPTO_LABEL(kPairRequestLabel, "zelm-pair-request-v1", 20);
// Associated data of the sealed pairing answer.
ZELM_CRYPTO_LABEL(kPairReplyLabel, "zelm-pair-ok-v1", 15);

#undef ZELM_CRYPTO_LABEL

}  // namespace zelm::crypto
