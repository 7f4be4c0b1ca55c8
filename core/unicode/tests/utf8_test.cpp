// UTF-8 decoding and encoding: the well-formed forms, every kind of
// ill-formed input and how it is split into U+FFFD parts.
#include "core/unicode/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelm::unicode {
namespace {

// ASSERT ends the test at the first mismatch, so a broken encoder doesn't report a failure for
// each of over a million values. The length check proves that decoding consumes exactly the bytes
// append_utf8 wrote.
TEST(Utf8, EveryScalarValueRoundTrips) {
  for (char32_t c = 0; c <= kMaxScalar; ++c) {
    // Surrogates can't round-trip: append_utf8 writes U+FFFD for them, which would decode to a
    // different value.
    if (!is_scalar_value(c)) continue;
    std::string s;
    append_utf8(s, c);
    const Decoded d = decode_at(s, 0);
    ASSERT_TRUE(d.valid) << std::hex << static_cast<std::uint32_t>(c);
    ASSERT_EQ(d.scalar, c);
    ASSERT_EQ(d.length, s.size());
  }
}

// The inputs are both ends of the surrogate range and the first value above U+10FFFF.
TEST(Utf8, NonScalarValuesAreWrittenAsReplacement) {
  for (char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string s;
    append_utf8(s, c);
    EXPECT_EQ(s, "\xEF\xBF\xBD");
  }
}

struct Case {
  const char* name;
  // A std::string, not a char pointer, so that the row with an embedded NUL keeps all three bytes.
  std::string input;
  // validate_utf8: -1 when well-formed, else the offset of the first bad part.
  long error_at;
  // True only when the text ends inside a sequence that was good so far: E2 82 at the end is
  // truncated, E2 82 followed by "A" is not.
  bool truncated;
  std::string lossy;  // to_valid_utf8
  std::size_t count;  // scalar_count
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// A cut but so far valid prefix becomes one U+FFFD, so F0 9F 98 gives one. In E0 80 AF the 80
// can't follow E0, so each byte is a part of its own and gives three.
TEST(Utf8, WellAndIllFormedInput) {
  const std::vector<Case> cases = {
      {"empty", "", -1, false, "", 0},
      {"ascii", "Hallo", -1, false, "Hallo", 5},
      {"two to four bytes", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", -1, false,
       "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", 3},
      {"largest scalar", "\xF4\x8F\xBF\xBF", -1, false, "\xF4\x8F\xBF\xBF", 1},
      {"NUL inside", std::string("a\0b", 3), -1, false, std::string("a\0b", 3), 3},
      {"stray continuation", "a\x80" "b", 1, false, "a" + R + "b", 3},
      {"byte FF", "\xFF", 0, false, R, 1},
      {"overlong two-byte NUL", "\xC0\x80", 0, false, R + R, 2},
      {"overlong three-byte", "\xE0\x80\xAF", 0, false, R + R + R, 3},
      {"surrogate D800", "x\xED\xA0\x80", 1, false, "x" + R + R + R, 4},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, false, R + R + R + R, 4},
      {"F5 lead", "\xF5\x80\x80\x80", 0, false, R + R + R + R, 4},
      {"cut three-byte at end", "ab\xE2\x82", 2, true, "ab" + R, 3},
      {"cut four-byte at end", "\xF0\x9F\x98", 0, true, R, 1},
      {"cut sequence before ASCII", "\xE2\x82" "A", 0, false, R + "A", 2},
      {"lead then lead", "\xC3\xC3\xA4", 0, false, R + "\xC3\xA4", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = validate_utf8(c.input);
    if (c.error_at < 0) {
      EXPECT_TRUE(v.ok()) << v.error().message();
      auto decoded = decode_utf8(c.input);
      ASSERT_TRUE(decoded.ok());
      EXPECT_EQ(encode_utf8(*decoded), c.input);
    } else {
      ASSERT_FALSE(v.ok());
      // The cast can't wrap, because negative offsets took the branch above.
      EXPECT_EQ(v.error().offset, static_cast<std::size_t>(c.error_at));
      EXPECT_EQ(v.error().truncated, c.truncated);
      EXPECT_FALSE(decode_utf8(c.input).ok());
      EXPECT_FALSE(is_valid_utf8(c.input));
    }
    EXPECT_EQ(to_valid_utf8(c.input), c.lossy);
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.input)));
    EXPECT_EQ(scalar_count(c.input), c.count);
  }
}

TEST(Utf8, ErrorTexts) {
  auto bad = validate_utf8("ok\xFF");
  ASSERT_FALSE(bad.ok());
  // The offset is decimal, and the hex value is the byte at that offset.
  EXPECT_EQ(bad.error().message(), "invalid UTF-8 at byte 2 (0xFF)");
  auto cut = validate_utf8("\xE2\x82");
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message(), "truncated UTF-8 at byte 0 (0xE2)");
}

TEST(Utf8, ScalarsWalkTheText) {
  const std::string text = "a\xC3\xA4\xFF\xF0\x9F\x98\x80";
  std::vector<std::size_t> offsets;
  std::u32string values;
  for (const Decoded& d : scalars(text)) {
    offsets.push_back(d.offset);
    values.push_back(d.scalar);
  }
  // The two-byte ä moves the next offset from 1 to 3, while the bad FF advances by one byte.
  EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 1, 3, 4}));
  EXPECT_EQ(values, (std::u32string{U'a', U'ä', kReplacementChar, U'\U0001F600'}));
}

}  // namespace
}  // namespace zelm::unicode
