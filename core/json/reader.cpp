#include "core/json/reader.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/unicode/utf8.h"

namespace zelm::json {
namespace {

// Bytes that a string copies without a second look: printable ASCII other
// than the quote and the backslash.
constexpr std::array<bool, 256> make_plain_table() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = false;
  t['\\'] = false;
  return t;
}
constexpr std::array<bool, 256> kPlain = make_plain_table();


inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Eight bytes at a time (the documents are indented with runs of spaces and
// hold mostly plain ASCII strings).
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline bool has_zero_byte(std::uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; }

// Whether all eight bytes are plain (kPlain above): ASCII from 0x20 on,
// neither the quote nor the backslash.
inline bool plain8(std::uint64_t w) {
  if ((w & kHighs) != 0) return false;
  if (((w - kOnes * 0x20) & ~w & kHighs) != 0) return false;  // a byte below 0x20
  return !has_zero_byte(w ^ (kOnes * '"')) && !has_zero_byte(w ^ (kOnes * '\\'));
}

inline const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has the vector unit every
  // x86-64 has: a byte is plain unless it is the quote, the backslash, or
  // below 0x20 as a signed byte (control characters and all of 0x80-0xFF).
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmpgt_epi8(space, v));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  while (end - p >= 8 && plain8(load8(p))) p += 8;
  while (p != end && kPlain[static_cast<unsigned char>(*p)]) ++p;
  return p;
}
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at p (lead byte >= 0x80): 2 to 4,
// 0 when it is not well-formed, -1 when the input ends inside it.
int utf8_length(const char* p, const char* end) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  int len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (int i = 1; i < len; ++i) {
    if (p + i >= end) return -1;
    const auto b = static_cast<unsigned char>(p[i]);
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return len;
}


// Past white space: runs of spaces eight bytes at a time.
inline const char* skip_ws_from(const char* p, const char* end) {
  constexpr std::uint64_t kSpaces = kOnes * ' ';
  while (p != end && is_ws(*p)) {
    ++p;
    while (end - p >= 8) {
      const std::uint64_t diff = load8(p) ^ kSpaces;
      if (diff == 0) {
        p += 8;
        continue;
      }
      if constexpr (std::endian::native == std::endian::little) {
        p += std::countr_zero(diff) / 8;
      }
      break;
    }
  }
  return p;
}

// Past a string that starts at the quote p, for a skipped value: UTF-8,
// simple escapes and \u with four hexadecimal digits (a lone surrogate
// stands in a skipped value). nullptr for anything else.
const char* skip_string_quick(const char* p, const char* end) {
  ++p;
  for (;;) {
    p = skip_plain(p, end);
    if (p == end) return nullptr;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c == '\\') {
      if (end - p < 2) return nullptr;
      switch (p[1]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          p += 2;
          continue;
        case 'u':
          if (end - p < 6) return nullptr;
          for (int i = 2; i < 6; ++i) {
            if (hex_value(p[i]) < 0) return nullptr;
          }
          p += 6;
          continue;
        default:
          return nullptr;
      }
    }
    if (c < 0x80) return nullptr;  // a control character
    const int n = utf8_length(p, end);
    if (n <= 0) return nullptr;
    p += n;
  }
}

// Scans a number by the JSON grammar from p: true with `p` after it, or
// false with `p` at the byte that breaks the grammar (`end` when the input
// ends inside it). `integer`: neither fraction nor exponent.
bool scan_number(const char*& p, const char* end, bool& integer) {
  integer = true;
  if (*p == '-') ++p;
  if (p == end) return false;
  if (*p == '0') {
    ++p;
    if (p != end && is_digit(*p)) return false;
  } else if (is_digit(*p)) {
    while (p != end && is_digit(*p)) ++p;
  } else {
    return false;
  }
  if (p != end && *p == '.') {
    integer = false;
    ++p;
    if (p == end || !is_digit(*p)) return false;
    while (p != end && is_digit(*p)) ++p;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    integer = false;
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !is_digit(*p)) return false;
    while (p != end && is_digit(*p)) ++p;
  }
  return true;
}

inline bool literal_at(const char* p, const char* end, std::string_view word) {
  return static_cast<std::size_t>(end - p) >= word.size() &&
         std::memcmp(p, word.data(), word.size()) == 0;
}

}  // namespace

Reader::Reader(std::string_view input, std::size_t max_depth)
    : begin_(input.data()),
      p_(input.data()),
      end_(input.data() + input.size()),
      max_depth_(max_depth) {}

Pos Reader::pos_of(std::size_t off) {
  const std::size_t size = static_cast<std::size_t>(end_ - begin_);
  if (off > size) off = size;
  if (off < counted_) {
    counted_ = 0;
    line_ = 1;
    line_start_ = 0;
  }
  const char* q = begin_ + counted_;
  const char* stop = begin_ + off;
  while (q < stop) {
    const void* nl = std::memchr(q, '\n', static_cast<std::size_t>(stop - q));
    if (nl == nullptr) break;
    q = static_cast<const char*>(nl) + 1;
    ++line_;
    line_start_ = static_cast<std::size_t>(q - begin_);
  }
  counted_ = off;
  return Pos{line_, static_cast<std::uint32_t>(off - line_start_)};
}

bool Reader::fail_at(std::size_t off, std::string_view message) {
  if (failed_) return false;
  failed_ = true;
  error_.message.assign(message);
  error_.pos = pos_of(off);
  return false;
}

bool Reader::fail(std::string_view message) { return fail_at(offset(), message); }
bool Reader::fail_at_key(std::string_view message) { return fail_at(key_end_, message); }

bool Reader::fail_at_value(std::string_view message) {
  if (skip_ws_eof()) return fail(msg::kEofValue);
  return fail_at_byte(message);
}

bool Reader::skip_ws_run() {
  p_ = skip_ws_from(p_, end_);
  return p_ == end_;
}

bool Reader::peek(Kind& kind) {
  if (failed_) return false;
  if (skip_ws_eof()) return fail(msg::kEofValue);
  switch (*p_) {
    case 'n': kind = Kind::Null; return true;
    case 't':
    case 'f': kind = Kind::Bool; return true;
    case '"': kind = Kind::String; return true;
    case '[': kind = Kind::Array; return true;
    case '{': kind = Kind::Object; return true;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      kind = Kind::Number;
      return true;
    default:
      return fail_at_byte(msg::kExpectedValue);
  }
}

bool Reader::literal(std::string_view rest) {
  ++p_;  // the first letter, already seen by peek()
  for (char c : rest) {
    if (p_ == end_) return fail(msg::kEofValue);
    if (*p_ != c) return fail_at_byte(msg::kInvalidLiteral);
    ++p_;
  }
  return true;
}

bool Reader::read_null() {
  Kind k{};
  if (!peek(k)) return false;
  if (k != Kind::Null) return invalid_type(msg::kExpectNull);
  return literal("ull");
}

bool Reader::read_bool(bool& out) {
  Kind k{};
  if (!peek(k)) return false;
  if (k != Kind::Bool) return invalid_type(msg::kExpectBool);
  out = *p_ == 't';
  return out ? literal("rue") : literal("alse");
}

bool Reader::read_number(std::string_view& text, bool& integer) {
  Kind k{};
  if (!peek(k)) return false;
  if (k != Kind::Number) return invalid_type(msg::kExpectNumber);
  const char* start = p_;
  const char* p = p_;
  const bool ok = scan_number(p, end_, integer);
  p_ = p;
  if (!ok) return p == end_ ? fail(msg::kEofValue) : fail_at_byte(msg::kInvalidNumber);
  text = std::string_view(start, static_cast<std::size_t>(p - start));
  return true;
}

bool Reader::read_int_text(std::string_view& text, std::string_view expected) {
  Kind k{};
  if (!peek(k)) return false;
  if (k != Kind::Number) return invalid_type(expected);
  bool integer = false;
  if (!read_number(text, integer)) return false;
  if (!integer) return fail(msg::invalid_type(msg::found_float(text), expected));
  return true;
}

bool Reader::hex4(unsigned& cp) {
  cp = 0;
  for (int i = 0; i < 4; ++i) {
    if (p_ == end_) return fail(msg::kEofString);
    const int v = hex_value(*p_);
    if (v < 0) return fail_at_byte(msg::kInvalidEscape);
    cp = cp * 16 + static_cast<unsigned>(v);
    ++p_;
  }
  return true;
}

// At the byte after a backslash.
bool Reader::escape(std::string& out) {
  if (p_ == end_) return fail(msg::kEofString);
  const char c = *p_;
  switch (c) {
    case '"': out.push_back('"'); break;
    case '\\': out.push_back('\\'); break;
    case '/': out.push_back('/'); break;
    case 'b': out.push_back('\b'); break;
    case 'f': out.push_back('\f'); break;
    case 'n': out.push_back('\n'); break;
    case 'r': out.push_back('\r'); break;
    case 't': out.push_back('\t'); break;
    case 'u': {
      ++p_;
      unsigned cp;
      if (!hex4(cp)) return false;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return lone_surrogate(out);
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return lone_surrogate(out);
        if (lenient_ > 0 && !low_surrogate_follows()) return lone_surrogate(out);
        p_ += 2;
        unsigned lo;
        if (!hex4(lo)) return false;
        if (lo < 0xDC00 || lo > 0xDFFF) return fail(msg::kInvalidCodePoint);
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      }
      unicode::append_utf8(out, static_cast<char32_t>(cp));
      return true;
    }
    default:
      return fail_at_byte(msg::kInvalidEscape);
  }
  ++p_;
  return true;
}

// After "\\uD8xx": whether "\\uDCxx".."\\uDFxx" follows.
bool Reader::low_surrogate_follows() const {
  if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
  unsigned lo = 0;
  for (int i = 2; i < 6; ++i) {
    const int v = hex_value(p_[i]);
    if (v < 0) return false;
    lo = lo * 16 + static_cast<unsigned>(v);
  }
  return lo >= 0xDC00 && lo <= 0xDFFF;
}

// A surrogate escape without its partner, at the byte after it. JSON's
// grammar allows it, but it is no text: in a value that is read it is an
// error; in one that is skipped (and in a key, which may turn out to be
// skipped) it stands for U+FFFD and is remembered, so that a key that is
// used after all fails at this place.
bool Reader::lone_surrogate(std::string& out) {
  if (lenient_ == 0) return fail(msg::kInvalidCodePoint);
  if (!bad_key_) bad_key_at_ = offset();
  bad_key_ = true;
  unicode::append_utf8(out, unicode::kReplacementChar);
  return true;
}

// Decodes the rest of a string whose unread part starts at `run` (== p_),
// appending to out, through the closing quote.
bool Reader::decode_from(const char* run, std::string& out) {
  const char* p = run;
  for (;;) {
    p = skip_plain(p, end_);
    if (p == end_) {
      p_ = p;
      return fail(msg::kEofString);
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      out.append(run, p);
      p_ = p + 1;
      return true;
    }
    if (c == '\\') {
      out.append(run, p);
      p_ = p + 1;
      if (!escape(out)) return false;
      p = run = p_;
      continue;
    }
    if (c < 0x20) {
      p_ = p;
      return fail_at_byte(msg::kControlCharacter);
    }
    const int len = utf8_length(p, end_);
    if (len <= 0) {
      p_ = p;
      if (len < 0) {
        p_ = end_;
        return fail(msg::kEofString);
      }
      return fail_at_byte(msg::kInvalidCodePoint);
    }
    p += len;
  }
}

bool Reader::string_at_quote(std::string& out) {
  ++p_;  // the opening quote
  return decode_from(p_, out);
}

bool Reader::read_string(std::string& out) {
  Kind k{};
  if (!peek(k)) return false;
  if (k != Kind::String) return invalid_type(msg::kExpectString);
  out.clear();
  return string_at_quote(out);
}

bool Reader::begin_object() {
  if (depth_ >= max_depth_) return fail_at_byte(msg::kRecursionLimit);
  ++depth_;
  ++p_;
  return true;
}

bool Reader::begin_array() { return begin_object(); }

bool Reader::next_member(Seq& seq, std::string_view& key) {
  if (failed_) return false;
  if (skip_ws_eof()) return fail(msg::kEofObject);
  char c = *p_;
  if (c == '}') {
    ++p_;
    --depth_;
    return false;
  }
  if (seq.first) {
    seq.first = false;
  } else {
    if (c != ',') return fail_at_byte(msg::kExpectedCommaOrBrace);
    ++p_;
    if (skip_ws_eof()) return fail(msg::kEofObject);
    c = *p_;
    if (c == '}') return fail_at_byte(msg::kTrailingComma);
  }
  if (c != '"') return fail_at_byte(msg::kKeyMustBeString);
  bad_key_ = false;
  // Keys without escapes are given as views of the input.
  const char* start = p_ + 1;
  const char* p = skip_plain(start, end_);
  if (p != end_ && *p == '"') {
    key = std::string_view(start, static_cast<std::size_t>(p - start));
    p_ = p + 1;
  } else {
    key_buf_.clear();
    p_ = start;
    bad_key_ = false;
    ++lenient_;
    const bool decoded = decode_from(start, key_buf_);
    --lenient_;
    if (!decoded) return false;
    // A key with a lone surrogate matches no field; it stays unusable as
    // text (use_key), and bytes that are no UTF-8 keep it apart from every
    // real key.
    if (bad_key_) key_buf_ += '\xFF';
    key = key_buf_;
  }
  key_end_ = offset();
  if (skip_ws_eof()) return fail(msg::kEofObject);
  if (*p_ != ':') return fail_at_byte(msg::kExpectedColon);
  ++p_;
  return true;
}

bool Reader::next_element(Seq& seq) {
  if (failed_) return false;
  if (skip_ws_eof()) return fail(msg::kEofList);
  const char c = *p_;
  if (c == ']') {
    ++p_;
    --depth_;
    return false;
  }
  if (seq.first) {
    seq.first = false;
    return true;
  }
  if (c != ',') return fail_at_byte(msg::kExpectedCommaOrBracket);
  ++p_;
  if (skip_ws_eof()) return fail(msg::kEofList);
  if (*p_ == ']') return fail_at_byte(msg::kTrailingComma);
  return true;
}

bool Reader::use_key() {
  if (failed_) return false;
  if (!bad_key_) return true;
  return fail_at(bad_key_at_, msg::kInvalidCodePoint);
}

bool Reader::skip_quick() {
  const char* p = p_;
  const char* const end = end_;
  // The containers opened here, innermost in bit 0: 1 for an object.
  std::uint64_t objects = 0;
  std::size_t depth = 0;
  constexpr std::size_t kMaxQuickDepth = 64;
  enum class Next { value, key, after };
  Next next = Next::value;
  for (;;) {
    p = skip_ws_from(p, end);
    if (p == end) return false;
    switch (next) {
      case Next::key:
        if (*p != '"') return false;
        p = skip_string_quick(p, end);
        if (p == nullptr) return false;
        p = skip_ws_from(p, end);
        if (p == end || *p != ':') return false;
        ++p;
        next = Next::value;
        continue;
      case Next::after: {
        const bool in_object = (objects & 1) != 0;
        if (*p == ',') {
          ++p;
          next = in_object ? Next::key : Next::value;
          continue;
        }
        if (*p != (in_object ? '}' : ']')) return false;
        ++p;
        --depth;
        objects >>= 1;
        break;  // a value ended
      }
      case Next::value: {
        const char c = *p;
        if (c == '{' || c == '[') {
          if (depth_ + depth >= max_depth_ || depth == kMaxQuickDepth) return false;
          ++depth;
          objects = (objects << 1) | (c == '{' ? 1 : 0);
          p = skip_ws_from(p + 1, end);
          if (p == end) return false;
          if (*p == (c == '{' ? '}' : ']')) {
            ++p;
            --depth;
            objects >>= 1;
            break;  // an empty container ended
          }
          next = c == '{' ? Next::key : Next::value;
          continue;
        }
        if (c == '"') {
          p = skip_string_quick(p, end);
        } else if (c == '-' || is_digit(c)) {
          bool integer;
          if (!scan_number(p, end, integer)) return false;
        } else if (c == 't' && literal_at(p, end, "true")) {
          p += 4;
        } else if (c == 'f' && literal_at(p, end, "false")) {
          p += 5;
        } else if (c == 'n' && literal_at(p, end, "null")) {
          p += 4;
        } else {
          return false;
        }
        if (p == nullptr) return false;
        break;  // a value ended
      }
    }
    if (depth == 0) {
      p_ = p;
      return true;
    }
    next = Next::after;
  }
}

bool Reader::skip_value() {
  if (quick_skip_ && !failed_ && skip_quick()) return true;
  ++lenient_;
  const bool ok = skip_any();
  --lenient_;
  return ok;
}

bool Reader::skip_any() {
  Kind k{};
  if (!peek(k)) return false;
  switch (k) {
    case Kind::Null: return read_null();
    case Kind::Bool: {
      bool b;
      return read_bool(b);
    }
    case Kind::Number: {
      std::string_view t;
      bool integer;
      return read_number(t, integer);
    }
    case Kind::String: {
      // A string of plain bytes is passed over without a copy; any other
      // is decoded as a read would, for the same errors.
      const char* start = p_ + 1;
      const char* q = skip_plain(start, end_);
      if (q != end_ && *q == '"') {
        p_ = q + 1;
        return true;
      }
      scratch_.clear();
      return string_at_quote(scratch_);
    }
    case Kind::Array: {
      if (!begin_array()) return false;
      Seq seq;
      while (next_element(seq)) {
        if (!skip_value()) return false;
      }
      return !failed_;
    }
    case Kind::Object: {
      if (!begin_object()) return false;
      Seq seq;
      std::string_view key;
      while (next_member(seq, key)) {
        if (!skip_value()) return false;
      }
      return !failed_;
    }
  }
  return false;
}

bool Reader::invalid_type(std::string_view expected) {
  Kind k{};
  if (!peek(k)) return false;
  switch (k) {
    case Kind::Null:
      if (!literal("ull")) return false;
      return fail(msg::invalid_type(msg::kFoundNull, expected));
    case Kind::Bool: {
      const bool b = *p_ == 't';
      if (!(b ? literal("rue") : literal("alse"))) return false;
      return fail(msg::invalid_type(msg::found_bool(b), expected));
    }
    case Kind::Number: {
      std::string_view t;
      bool integer;
      if (!read_number(t, integer)) return false;
      return fail(msg::invalid_type(integer ? msg::found_integer(t) : msg::found_float(t), expected));
    }
    case Kind::String:
      scratch_.clear();
      if (!string_at_quote(scratch_)) return false;
      return fail(msg::invalid_type(msg::found_string(scratch_), expected));
    case Kind::Array: return fail_at_byte(msg::invalid_type(msg::kFoundSequence, expected));
    case Kind::Object: return fail_at_byte(msg::invalid_type(msg::kFoundMap, expected));
  }
  return false;
}

bool Reader::finish() {
  if (failed_) return false;
  if (skip_ws_eof()) return true;
  return fail_at_byte(msg::kTrailingCharacters);
}

}  // namespace zelm::json
