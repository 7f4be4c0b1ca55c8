// UTF-8 decoding by the table of well-formed byte sequences (Unicode,
// chapter 3, table 3-7): the lead byte fixes the length and the range of the
// second byte; every later byte is 0x80..0xBF.
#include "core/unicode/utf8.h"

namespace zelm::unicode {
namespace {

// Turns UTF-8 bytes into scalar values and back. Reading rests on decode_step, which takes one
// step at a given offset and reports either a scalar or the length of an ill-formed part. The
// validator calls it directly to learn about truncation, while the scalars() loops reach it
// through decode_at. Strict callers stop at the first bad part; the lenient ones count or replace
// it and go on. Writing goes through append_utf8.
constexpr std::string_view kInvalidText = "invalid UTF-8 at byte ";
constexpr std::string_view kTruncatedText = "truncated UTF-8 at byte ";

struct LeadInfo {
  std::uint8_t length;  // 0: never a lead byte
  std::uint8_t second_lo;
  std::uint8_t second_hi;
};

// The order of the tests matters: 0xE0 and 0xED must be caught before the general three-byte
// range, and 0xF0 before the four-byte one.
constexpr LeadInfo lead_info(std::uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 0, 0};  // continuation byte or overlong C0, C1
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};  // no overlong forms
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};  // no overlong forms
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

// Like decode_at, and tells whether an ill-formed part ran into the end.
Decoded decode_step(std::string_view text, std::size_t offset, bool* truncated) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data()) + offset;
  const std::size_t left = text.size() - offset;
  // The defaults describe a bad part of one byte, so a stray byte is stepped over and callers
  // still advance.
  Decoded d{offset};
  const LeadInfo info = lead_info(p[0]);
  if (truncated) *truncated = false;
  if (info.length == 1) return Decoded{offset, p[0], 1, true};
  if (info.length == 0) return d;

  // Keeps the payload bits of the lead: masks 0x1F, 0x0F and 0x07 for lengths 2, 3 and 4. For E2
  // 82 AC, c goes 0x2, 0x82, 0x20AC.
  char32_t c = p[0] & (0xFF >> (info.length + 1));
  for (std::uint8_t i = 1; i < info.length; ++i) {
    // Must precede the read of p[i]. E2 82 at the end of the text is one truncated part of length
    // 2.
    if (i >= left) {
      if (truncated) *truncated = true;
      d.length = i;
      return d;
    }
    const std::uint8_t lo = i == 1 ? info.second_lo : 0x80;
    const std::uint8_t hi = i == 1 ? info.second_hi : 0xBF;
    if (p[i] < lo || p[i] > hi) {
      // The offending byte is left out, so the next step starts on it: E2 41 gives U+FFFD, then
      // 'A'.
      d.length = i;
      return d;
    }
    c = (c << 6) | (p[i] & 0x3F);
  }
  return Decoded{offset, c, info.length, true};
}

std::string hex_byte(std::uint8_t b) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return {'0', 'x', kDigits[b >> 4], kDigits[b & 0xF]};
}

}  // namespace

std::string Utf8Error::message() const {
  std::string out(truncated ? kTruncatedText : kInvalidText);
  out += std::to_string(offset);
  out += " (";
  out += hex_byte(byte);
  out += ')';
  return out;
}

Decoded decode_at(std::string_view text, std::size_t offset) {
  return decode_step(text, offset, nullptr);
}

Result<void, Utf8Error> validate_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII runs are the common case.
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    bool truncated = false;
    const Decoded d = decode_step(text, i, &truncated);
    if (!d.valid) {
      // Reports the lead of the bad part, not the byte that broke it: E2 41 names 0xE2.
      return Err(Utf8Error{i, static_cast<std::uint8_t>(text[i]), truncated});
    }
    i += d.length;
  }
  return {};
}

bool is_valid_utf8(std::string_view text) { return validate_utf8(text).ok(); }

Result<std::u32string, Utf8Error> decode_utf8(std::string_view text) {
  // Without this check, ill-formed parts would enter the result as U+FFFD.
  if (auto ok = validate_utf8(text); !ok) return Err(ok.error());
  std::u32string out;
  // Each scalar takes at least one byte, so the byte count is enough room.
  out.reserve(text.size());
  for (const Decoded& d : scalars(text)) out.push_back(d.scalar);
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Must come before the length branches, which would encode a surrogate as three bytes.
  if (!is_scalar_value(c)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  // Only a first guess: a single stray byte grows to the three bytes of U+FFFD.
  out.reserve(text.size());
  for (const Decoded& d : scalars(text)) {
    if (d.valid) {
      out.append(text.substr(d.offset, d.length));
    } else {
      append_utf8(out, kReplacementChar);
    }
  }
  return out;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  // The two temporary ranges are harmless, as each iterator holds its own view and comparison uses
  // offsets alone.
  for (auto it = scalars(text).begin(), end = scalars(text).end(); it != end; ++it) ++n;
  return n;
}

}  // namespace zelm::unicode
