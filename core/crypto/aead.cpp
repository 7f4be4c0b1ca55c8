#include "core/crypto/aead.h"

#include <algorithm>
#include <array>

#include "core/crypto/sodium_init.h"

namespace zelm::crypto {

static_assert(kAeadKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(kAeadNonceBytes == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kAeadTagBytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);

Result<Bytes, CryptoError> aead_seal(AeadKey key, AeadNonce nonce, ByteView ad,
                                     ByteView plaintext) {
  detail::ensure_sodium();
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_messagebytes_max()) {
    return Err(CryptoError::Auth);
  }
  Bytes out(plaintext.size() + kAeadTagBytes);
  unsigned long long out_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &out_len, plaintext.data(),
                                                 plaintext.size(), ad.data(), ad.size(),
                                                 nullptr, nonce.data(), key.data()) != 0 ||
      out_len != out.size()) {
    return Err(CryptoError::Auth);
  }
  return out;
}

Result<SecretBytes, CryptoError> aead_open(AeadKey key, AeadNonce nonce, ByteView ad,
                                           ByteView sealed) {
  detail::ensure_sodium();
  if (sealed.size() < kAeadTagBytes) return Err(CryptoError::Auth);
  SecretBytes out(sealed.size() - kAeadTagBytes);
  unsigned long long out_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &out_len, nullptr, sealed.data(),
                                                 sealed.size(), ad.data(), ad.size(),
                                                 nonce.data(), key.data()) != 0 ||
      out_len != out.size()) {
    return Err(CryptoError::Auth);
  }
  return out;
}

Result<Bytes, CryptoError> seal_random_nonce(AeadKey key, ByteView ad, ByteView plaintext,
                                             RandomSource& random) {
  std::array<std::uint8_t, kAeadNonceBytes> nonce;
  if (auto r = random.fill(nonce); !r) return Err(r.error());
  auto sealed = aead_seal(key, nonce, ad, plaintext);
  if (!sealed) return Err(sealed.error());
  Bytes out;
  out.reserve(nonce.size() + sealed->size());
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

Result<SecretBytes, CryptoError> open_random_nonce(AeadKey key, ByteView ad, ByteView data) {
  if (data.size() < kSealedMinBytes) return Err(CryptoError::Malformed);
  return aead_open(key, data.first<kAeadNonceBytes>(), ad, data.subspan(kAeadNonceBytes));
}

}  // namespace zelm::crypto
