/*
 * Computes SHA-2 digests, HMAC-SHA256 and HKDF-SHA256 on libsodium's primitives. hkdf_sha256 joins
 * the two HKDF steps: hkdf_extract condenses the input into a 32-byte key through hmac_sha256, and
 * hkdf_expand stretches that key over the output span block by block.
 */
#include "core/crypto/hash.h"

#include <algorithm>

#include "core/crypto/sodium_init.h"

namespace zelm::crypto {

Sha256Digest sha256(ByteView data) {
  detail::ensure_sodium();
  Sha256Digest out;
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

Sha512Digest sha512(ByteView data) {
  detail::ensure_sodium();
  Sha512Digest out;
  crypto_hash_sha512(out.data(), data.data(), data.size());
  return out;
}

Sha256Digest sha256_parts(std::span<const ByteView> parts) {
  detail::ensure_sodium();
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  // Part boundaries leave no trace in the digest: "ab", "c" and "a", "bc" hash alike.
  for (ByteView p : parts) crypto_hash_sha256_update(&st, p.data(), p.size());
  Sha256Digest out;
  crypto_hash_sha256_final(&st, out.data());
  return out;
}

Sha256Digest sha256_parts(std::initializer_list<ByteView> parts) {
  return sha256_parts(std::span<const ByteView>(parts.begin(), parts.size()));
}

Sha256Digest hmac_sha256(ByteView key, ByteView message) {
  detail::ensure_sodium();
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, message.data(), message.size());
  Sha256Digest out;
  crypto_auth_hmacsha256_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
  return out;
}

Key32 hkdf_extract(ByteView salt, ByteView ikm) {
  static constexpr std::array<std::uint8_t, 32> kZeroSalt{};
  Sha256Digest prk = hmac_sha256(salt.empty() ? ByteView(kZeroSalt) : salt, ikm);
  Key32 out(prk);
  // The digest is a plain array that does not wipe itself, unlike the Key32 it was copied into.
  wipe(prk);
  return out;
}

Result<void, CryptoError> hkdf_expand(std::span<const std::uint8_t, 32> prk, ByteView info,
                                      std::span<std::uint8_t> out) {
  if (out.size() > kHkdfSha256MaxOutput) return Err(CryptoError::KeyLength);
  detail::ensure_sodium();
  // T(0) = empty; T(i) = HMAC(PRK, T(i-1) | info | i); OKM = T(1) | T(2) | ...
  Sha256Digest t{};
  std::size_t t_len = 0;
  crypto_auth_hmacsha256_state st;
  // An 80-byte output takes three rounds, copying 32, 32 and 16 bytes.
  for (std::size_t done = 0, i = 1; done < out.size(); ++i) {
    // The size limit allows at most 255 rounds, so the one-byte counter cannot wrap.
    const auto counter = static_cast<std::uint8_t>(i);
    crypto_auth_hmacsha256_init(&st, prk.data(), prk.size());
    // t_len is 0 in the first round, so the zeros in t are not hashed as a previous block.
    crypto_auth_hmacsha256_update(&st, t.data(), t_len);
    crypto_auth_hmacsha256_update(&st, info.data(), info.size());
    crypto_auth_hmacsha256_update(&st, &counter, 1);
    crypto_auth_hmacsha256_final(&st, t.data());
    t_len = t.size();
    const std::size_t n = std::min(t.size(), out.size() - done);
    std::copy_n(t.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += n;
  }
  sodium_memzero(&st, sizeof st);
  wipe(t);
  return {};
}

Result<SecretBytes, CryptoError> hkdf_sha256(ByteView salt, ByteView ikm, ByteView info,
                                             std::size_t length) {
  // Checked before the derivation and the allocation, so an oversized length costs neither.
  if (length > kHkdfSha256MaxOutput) return Err(CryptoError::KeyLength);
  Key32 prk = hkdf_extract(salt, ikm);
  SecretBytes okm(length);
  if (auto r = hkdf_expand(prk.view(), info, okm.span()); !r) return Err(r.error());
  return okm;
}

}  // namespace zelm::crypto
