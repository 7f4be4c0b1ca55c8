// Byte strings of the crypto layer and the wiping of secrets.
//
// Public bytes are plain `Bytes` (a vector) or fixed `std::array`s. Secrets
// (keys, seeds, ephemeral secrets, opened plaintexts that may carry a key)
// live in `SecretArray<N>` or `SecretBytes`, which overwrite their memory
// with zeros (sodium_memzero, which the compiler may not drop) when they are
// destroyed or reassigned. Neither ever reallocates behind the caller's back,
// so no unwiped copy is left in freed memory.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelm::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, without copying.
inline ByteView bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
// The bytes as a text, without copying.
inline std::string_view text_of(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Overwrites the memory with zeros.
void wipe(std::span<std::uint8_t> bytes);
void wipe(std::string& text);  // the characters, then clears the text
// Constant-time comparison of two byte strings (false when the sizes differ).
bool equal_secret(ByteView a, ByteView b);

template <std::size_t N>
class SecretArray {
 public:
  static constexpr std::size_t kSize = N;

  SecretArray() { bytes_.fill(0); }
  explicit SecretArray(std::span<const std::uint8_t, N> src) {
    std::copy(src.begin(), src.end(), bytes_.begin());
  }
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { wipe(bytes_); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> view() const { return bytes_; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }

  // Constant time.
  friend bool operator==(const SecretArray& a, const SecretArray& b) {
    return equal_secret(a.bytes_, b.bytes_);
  }

 private:
  std::array<std::uint8_t, N> bytes_;
};

using Key32 = SecretArray<32>;

// A secret of a size fixed at construction.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size, 0) {}
  explicit SecretBytes(ByteView src) : bytes_(src.begin(), src.end()) {}
  SecretBytes(const SecretBytes& o) : bytes_(o.bytes_) {}
  SecretBytes(SecretBytes&& o) noexcept : bytes_(std::move(o.bytes_)) { o.bytes_.clear(); }
  SecretBytes& operator=(const SecretBytes& o) {
    if (this != &o) {
      SecretBytes copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      wipe(bytes_);
      bytes_ = std::move(o.bytes_);
      o.bytes_.clear();
    }
    return *this;
  }
  ~SecretBytes() { wipe(bytes_); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<std::uint8_t> span() { return bytes_; }
  ByteView view() const { return bytes_; }
  std::string_view text() const { return text_of(bytes_); }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) {
    return equal_secret(a.bytes_, b.bytes_);
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace zelm::crypto
