// UTF-8 text: decoding, encoding and checking.
//
// Text in zelm is UTF-8 held in std::string. Decoding follows the Unicode
// standard's well-formed byte sequences: overlong forms, surrogates (U+D800
// to U+DFFF) and values above U+10FFFF are ill-formed. Where a function
// cannot refuse (case mapping, counting), each ill-formed part counts as one
// U+FFFD, split as the standard recommends ("maximal subparts"): a lead byte
// with a valid start of its continuation is one part, a stray byte is one
// part. Code that must refuse bad text asks validate_utf8 first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zelm::unicode {

inline constexpr char32_t kReplacementChar = U'\uFFFD';
inline constexpr char32_t kMaxScalar = 0x10FFFF;
inline constexpr std::size_t kMaxUtf8Length = 4;

// True for U+0000..U+10FFFF without the surrogates.
constexpr bool is_scalar_value(char32_t c) {
  return c <= kMaxScalar && (c < 0xD800 || c > 0xDFFF);
}

// Where text stops being UTF-8.
struct Utf8Error {
  std::size_t offset = 0;  // byte offset of the ill-formed part
  std::uint8_t byte = 0;   // its first byte
  bool truncated = false;  // a sequence cut off by the end of the text

  // "invalid UTF-8 at byte 5 (0xFF)", or "truncated UTF-8 at byte 5 (0xE2)".
  std::string message() const;
  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// One step of decoding.
struct Decoded {
  std::size_t offset = 0;           // where the step began
  char32_t scalar = kReplacementChar;  // U+FFFD when !valid
  std::uint8_t length = 1;          // bytes taken, 1..4
  bool valid = false;
};

// Decodes the scalar value that begins at text[offset] (offset < size).
Decoded decode_at(std::string_view text, std::size_t offset);

// The decoding steps of a text, front to back, for range-for:
//   for (Decoded d : scalars(text)) ...
class ScalarRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Decoded;
    using difference_type = std::ptrdiff_t;
    using pointer = const Decoded*;
    using reference = const Decoded&;

    iterator() = default;
    iterator(std::string_view text, std::size_t offset) : text_(text) { load(offset); }
    reference operator*() const { return cur_; }
    pointer operator->() const { return &cur_; }
    iterator& operator++() {
      load(cur_.offset + cur_.length);
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.cur_.offset == b.cur_.offset;
    }

   private:
    void load(std::size_t offset) {
      cur_ = offset < text_.size() ? decode_at(text_, offset) : Decoded{offset};
    }
    std::string_view text_;
    Decoded cur_{};
  };

  explicit ScalarRange(std::string_view text) : text_(text) {}
  iterator begin() const { return iterator(text_, 0); }
  iterator end() const { return iterator(text_, text_.size()); }

 private:
  std::string_view text_;
};

inline ScalarRange scalars(std::string_view text) { return ScalarRange(text); }

// Nothing when the whole text is well-formed, else its first ill-formed part.
Result<void, Utf8Error> validate_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

// The scalar values of a well-formed text.
Result<std::u32string, Utf8Error> decode_utf8(std::string_view text);

// Appends the UTF-8 form of c; a value that is no scalar value (a surrogate,
// above U+10FFFF) is written as U+FFFD.
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view text);

// The text with every ill-formed part replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// The number of scalar values (each ill-formed part counts as one).
std::size_t scalar_count(std::string_view text);

}  // namespace zelm::unicode
