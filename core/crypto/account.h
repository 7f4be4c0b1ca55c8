// The account's keys and the sealed form of its shared documents.
//
// Every device of an account holds the same 32-byte account key. Nothing
// uses it directly: its subkey `enc` (HKDF-SHA256, no salt, info = the
// account subkey label) seals the shared documents, keys the account tag
// and feeds the LAN session keys.
//
// A sealed document is the unpadded URL-safe base64 of
//   nonce (24 random bytes) | XChaCha20-Poly1305 ciphertext | tag (16 bytes)
// under `enc`, with the associated data
//   account id | kind name ("config" or "state") | version in decimal
// joined without separators. A copy sealed for another account, another
// kind or another version therefore does not open. Every device of the
// account must produce and accept exactly this format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/crypto/bytes.h"
#include "core/crypto/crypto_error.h"
#include "core/crypto/random.h"
#include "platform/result.h"

namespace zelm::crypto {

inline constexpr std::size_t kAccountKeyBytes = 32;
inline constexpr std::size_t kAccountTagChars = 16;

// The keys derived from the account key; the derived key wipes itself.
struct AccountKeys {
  Key32 enc;

  friend bool operator==(const AccountKeys&, const AccountKeys&) = default;
};

// HKDF-SHA256 with RFC 5869's default salt (32 zero bytes) of a 32-byte
// input key, 32 bytes of output; KeyLength for an input of another length.
Result<Key32, CryptoError> hkdf_expand_32(ByteView key, std::string_view label);

// The account's subkeys; KeyLength unless `account_key` is 32 bytes.
Result<AccountKeys, CryptoError> derive_account_keys(ByteView account_key);

// Names the account without revealing its key: the first 8 bytes of
// HMAC-SHA256(enc, account tag label) as 16 lower-case hex digits.
std::string account_tag(const AccountKeys& keys);

// The associated data of a sealed document.
std::string sealed_document_ad(std::string_view account_id, std::string_view kind_name,
                               std::uint64_t version);

// The sealed text of `plain`: Random when the source fails, Auth when the
// cipher refuses.
Result<std::string, CryptoError> seal_document(const AccountKeys& keys,
                                               std::string_view account_id,
                                               std::string_view kind_name,
                                               std::uint64_t version, std::string_view plain,
                                               RandomSource& random = system_random());

// Reverses seal_document. White space at both ends of `data` is dropped;
// text that is not strict base64, or bytes shorter than a nonce and a tag,
// give Malformed; bytes that do not authenticate under this account id,
// kind and version give Auth.
Result<SecretBytes, CryptoError> open_document(const AccountKeys& keys,
                                               std::string_view account_id,
                                               std::string_view kind_name,
                                               std::uint64_t version, std::string_view data);

}  // namespace zelm::crypto
