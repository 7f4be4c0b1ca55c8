// Machine-scope data protection, Linux half.
//
// The key is HKDF-SHA256 (RFC 5869, empty salt) of the machine identity in
// /etc/machine-id, with the entropy as info; the bytes are sealed with
// XChaCha20-Poly1305 under a random nonce, the version byte as associated
// data. Like Windows' machine scope this keeps a copy of the files useless
// on another machine; every process of this machine may open them.
#include "platform/dpapi.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/file.h"
#include "platform/random.h"

namespace zelm::os {
namespace {

constexpr const char* kMachineIdPath = "/etc/machine-id";
constexpr std::uint8_t kBlobVersion = 1;
constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kHashBytes = crypto_auth_hmacsha256_BYTES;
static_assert(kKeyBytes == kHashBytes, "one HKDF block makes the key");

using Key = std::array<std::uint8_t, kKeyBytes>;

void ensure_sodium() {
  if (sodium_init() < 0) std::abort();  // no trustworthy crypto without it
}

void hmac(const std::uint8_t* key, std::size_t key_len,
          std::initializer_list<std::span<const std::uint8_t>> parts,
          std::uint8_t out[kHashBytes]) {
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key, key_len);
  for (auto p : parts) crypto_auth_hmacsha256_update(&st, p.data(), p.size());
  crypto_auth_hmacsha256_final(&st, out);
  sodium_memzero(&st, sizeof st);
}

// The machine identity, without its line end.
Result<std::string, OsError> machine_id() {
  auto text = read_file(kMachineIdPath);
  if (!text) return Err(text.error());
  if (!text->has_value()) return Err(os_error_from_code(ENOENT));
  std::string id = std::move(**text);
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
  if (id.empty()) return Err(os_error_from_code(ENODATA));
  return id;
}

// HKDF-SHA256(salt = "", ikm = machine id, info = entropy), 32 bytes.
Key key_of(std::string_view id, std::string_view entropy);

Result<Key, OsError> machine_key(std::string_view entropy) {
  auto id = machine_id();
  if (!id) return Err(id.error());
  return key_of(*id, entropy);
}

Key key_of(std::string_view id_text, std::string_view entropy) {
  std::uint8_t zero_salt[kHashBytes] = {};
  std::uint8_t prk[kHashBytes];
  hmac(zero_salt, sizeof zero_salt,
       {std::span(reinterpret_cast<const std::uint8_t*>(id_text.data()), id_text.size())}, prk);
  const std::uint8_t counter = 1;
  Key key;
  hmac(prk, sizeof prk,
       {std::span(reinterpret_cast<const std::uint8_t*>(entropy.data()), entropy.size()),
        std::span(&counter, 1)},
       key.data());
  sodium_memzero(prk, sizeof prk);
  return key;
}

Result<std::vector<std::uint8_t>, OsError> protect_with(std::span<const std::uint8_t> plain,
                                                        Result<Key, OsError> key) {
  if (!key) return Err(key.error());
  std::vector<std::uint8_t> blob(1 + kNonceBytes + plain.size() + kTagBytes);
  blob[0] = kBlobVersion;
  random_bytes(std::span(blob.data() + 1, kNonceBytes));
  unsigned long long sealed_len = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
      blob.data() + 1 + kNonceBytes, &sealed_len, plain.data(), plain.size(), blob.data(), 1,
      nullptr, blob.data() + 1, key->data());
  sodium_memzero(key->data(), key->size());
  if (rc != 0) return Err(os_error_from_code(EINVAL));
  blob.resize(1 + kNonceBytes + static_cast<std::size_t>(sealed_len));
  return blob;
}

}  // namespace

Result<std::vector<std::uint8_t>, OsError> protect_for_machine(
    std::span<const std::uint8_t> plain, std::string_view entropy) {
  ensure_sodium();
  return protect_with(plain, machine_key(entropy));
}

Result<std::vector<std::uint8_t>, OsError> protect_as_machine(
    std::span<const std::uint8_t> plain, std::string_view entropy, std::string_view machine_id) {
  ensure_sodium();
  return protect_with(plain, key_of(machine_id, entropy));
}

Result<std::vector<std::uint8_t>, OsError> unprotect_for_machine(
    std::span<const std::uint8_t> blob, std::string_view entropy) {
  ensure_sodium();
  if (blob.size() < 1 + kNonceBytes + kTagBytes || blob[0] != kBlobVersion) {
    return Err(os_error_from_code(EBADMSG));
  }
  auto key = machine_key(entropy);
  if (!key) return Err(key.error());
  const std::size_t sealed = blob.size() - 1 - kNonceBytes;
  std::vector<std::uint8_t> plain(sealed - kTagBytes);
  unsigned long long plain_len = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      plain.data(), &plain_len, nullptr, blob.data() + 1 + kNonceBytes, sealed, blob.data(), 1,
      blob.data() + 1, key->data());
  sodium_memzero(key->data(), key->size());
  if (rc != 0) {
    sodium_memzero(plain.data(), plain.size());
    return Err(os_error_from_code(EBADMSG));
  }
  plain.resize(static_cast<std::size_t>(plain_len));
  return plain;
}

}  // namespace zelm::os
