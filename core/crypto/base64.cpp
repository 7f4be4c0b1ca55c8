#include "core/crypto/base64.h"

#include <algorithm>

#include "core/crypto/sodium_init.h"

namespace zelm::crypto {

namespace {
constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

bool is_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}
}  // namespace

std::string b64_encode(ByteView bytes) {
  detail::ensure_sodium();
  // The encoded length plus libsodium's terminating NUL.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kVariant);
  out.resize(out.size() - 1);
  return out;
}

Result<Bytes, CryptoError> b64_decode(std::string_view text) {
  detail::ensure_sodium();
  text = trim(text);
  if (text.empty()) return Bytes{};
  // libsodium's decoder with no characters to ignore and no end pointer
  // refuses every character outside the alphabet ("=" included, as this
  // variant has no padding), input it cannot consume whole, and non-zero
  // leftover bits. The "=" test here makes the padding rule explicit.
  if (text.find('=') != std::string_view::npos) return Err(CryptoError::Malformed);
  // libsodium's decoder takes some bytes above 0x7F (a sign-extended char
  // that its constant-time table maps into the alphabet) as letters: the
  // alphabet is checked here first.
  if (!std::all_of(text.begin(), text.end(), is_alphabet)) return Err(CryptoError::Malformed);
  Bytes out(text.size() / 4 * 3 + 2);
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len,
                        nullptr, kVariant) != 0) {
    return Err(CryptoError::Malformed);
  }
  out.resize(len);
  return out;
}

Result<std::array<std::uint8_t, 32>, CryptoError> b64_key32(std::string_view text) {
  auto bytes = b64_decode(text);
  if (!bytes) return Err(bytes.error());
  if (bytes->size() != 32) return Err(CryptoError::Malformed);
  std::array<std::uint8_t, 32> key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::string hex_lower(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace zelm::crypto
