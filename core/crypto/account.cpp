#include "core/crypto/account.h"

#include "core/crypto/aead.h"
#include "core/crypto/base64.h"
#include "core/crypto/hash.h"
#include "core/crypto/labels.h"

namespace zelm::crypto {

namespace {
// Bytes of the HMAC that make up the account tag.
constexpr std::size_t kAccountTagBytes = kAccountTagChars / 2;
}  // namespace

Result<Key32, CryptoError> hkdf_expand_32(ByteView key, std::string_view label) {
  if (key.size() != kAccountKeyBytes) return Err(CryptoError::KeyLength);
  Key32 prk = hkdf_extract({}, key);
  Key32 out;
  if (auto r = hkdf_expand(prk.view(), bytes_of(label), out.span()); !r) return Err(r.error());
  return out;
}

Result<AccountKeys, CryptoError> derive_account_keys(ByteView account_key) {
  auto enc = hkdf_expand_32(account_key, kAccountEncLabel);
  if (!enc) return Err(enc.error());
  return AccountKeys{*enc};
}

std::string account_tag(const AccountKeys& keys) {
  Sha256Digest mac = hmac_sha256(keys.enc.view(), bytes_of(kAccountTagLabel));
  return hex_lower(ByteView(mac).first(kAccountTagBytes));
}

std::string sealed_document_ad(std::string_view account_id, std::string_view kind_name,
                               std::uint64_t version) {
  std::string ad;
  ad.reserve(account_id.size() + kind_name.size() + 20);
  ad.append(account_id);
  ad.append(kind_name);
  ad.append(std::to_string(version));
  return ad;
}

// The key is used in place: no copy of it is made here, so there is none
// to wipe.
Result<std::string, CryptoError> seal_document(const AccountKeys& keys,
                                               std::string_view account_id,
                                               std::string_view kind_name,
                                               std::uint64_t version, std::string_view plain,
                                               RandomSource& random) {
  const std::string ad = sealed_document_ad(account_id, kind_name, version);
  auto data = seal_random_nonce(keys.enc.view(), bytes_of(ad), bytes_of(plain), random);
  if (!data) return Err(data.error());
  return b64_encode(*data);
}

Result<SecretBytes, CryptoError> open_document(const AccountKeys& keys,
                                               std::string_view account_id,
                                               std::string_view kind_name,
                                               std::uint64_t version, std::string_view data) {
  auto bytes = b64_decode(data);
  if (!bytes) return Err(CryptoError::Malformed);
  const std::string ad = sealed_document_ad(account_id, kind_name, version);
  return open_random_nonce(keys.enc.view(), bytes_of(ad), *bytes);
}

}  // namespace zelm::crypto
