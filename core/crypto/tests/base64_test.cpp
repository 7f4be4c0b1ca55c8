// The strict URL-safe base64 form: what it writes and what it refuses.
#include <gtest/gtest.h>

#include "core/crypto/base64.h"
#include "core/crypto/tests/test_util.h"

namespace zelm::crypto {
namespace {

using test::counting;
using test::from_hex;
using test::to_bytes;

TEST(Base64, WritesUrlSafeWithoutPadding) {
  struct Case {
    Bytes in;
    const char* out;
  };
  // One to four bytes give 2, 3, 4 and 6 characters, which covers each tail length. The bytes fb
  // ff bf split into the 6-bit values 62, 63, 62, 63 and so use both characters in which the
  // URL-safe alphabet differs from the standard one.
  const Case cases[] = {
      {{}, ""},
      {to_bytes("f"), "Zg"},
      {to_bytes("fo"), "Zm8"},
      {to_bytes("foo"), "Zm9v"},
      {to_bytes("foob"), "Zm9vYg"},
      {{0xfb, 0xff, 0xbf}, "-_-_"},
      {{0xff}, "_w"},
  };
  for (const Case& c : cases) EXPECT_EQ(b64_encode(c.in), c.out);
}

TEST(Base64, EveryLengthRoundTrips) {
  for (std::size_t n = 0; n <= 70; ++n) {
    // The first byte moves with n, so the content varies as well as the length. The sum wraps in
    // eight bits: n = 20 starts at 0x04.
    const Bytes in = counting(static_cast<std::uint8_t>(0xf0 + n), n);
    const std::string text = b64_encode(in);
    // This is 4n/3 rounded up, the length without padding: n = 1 gives 6/3 = 2, n = 2 gives 10/3 =
    // 3 and n = 3 gives 14/3 = 4.
    EXPECT_EQ(text.size(), (n * 4 + 2) / 3) << n;
    auto back = b64_decode(text);
    ASSERT_TRUE(back.ok()) << n;
    EXPECT_EQ(*back, in) << n;
  }
}

TEST(Base64, ReadsWithWhiteSpaceAtBothEnds) {
  struct Case {
    const char* text;
    Bytes bytes;
  };
  // Empty text and text of white space alone are valid and decode to no bytes, so a caller that
  // needs content must check for it.
  const Case cases[] = {
      {"Zm9v", to_bytes("foo")},
      {" \t\r\nZm9vYg\n", to_bytes("foob")},
      {"-_-_", {0xfb, 0xff, 0xbf}},
      {"", {}},
      {"  \n", {}},
  };
  for (const Case& c : cases) {
    auto r = b64_decode(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(*r, c.bytes) << c.text;
  }
}

TEST(Base64, RefusesEveryOtherText) {
  struct Case {
    const char* why;
    // A std::string and not a const char*, because the case with a NUL inside needs an explicit
    // length; a C string would end at the NUL.
    std::string text;
  };
  // Leftover bits must be zero so that each byte string has one text only: "Zg" is the byte 0x66,
  // and "Zh" would give the same byte with a stray low bit. One character over a full group
  // carries just 6 bits, too few for a byte. The literal after \xc3 is split because the hex
  // escape would otherwise take the following A as another digit.
  const Case cases[] = {
      {"padding", "Zg=="},
      {"single padding", "Zm8="},
      {"padding alone", "="},
      {"padding after a full group", "Zm9v="},
      {"padding inside", "Zg==Zm9v"},
      {"standard alphabet plus", "+_-_"},
      {"standard alphabet slash", "-/-_"},
      {"white space inside", "Zm 9v"},
      {"line break inside", "Zm9v\nYg"},
      {"other character", "Zm9v.g"},
      {"NUL inside", std::string("Zm\0v", 4)},
      {"non-ASCII", "Zm9v\xc3\xa9"},
      {"a byte above 0x7F between letters", "AAE\xc3" "AwY"},
      {"one character cannot hold a byte", "Z"},
      {"five characters", "Zm9vY"},
      {"leftover bits in 2-character tail", "Zh"},
      {"leftover bits in 3-character tail", "Zm9"},
      {"leftover bits, last value 63", "__"},
      {"leftover bits on a 32-byte key", std::string(42, 'A') + "B"},
  };
  for (const Case& c : cases) {
    auto r = b64_decode(c.text);
    ASSERT_FALSE(r.ok()) << c.why;
    EXPECT_EQ(r.error(), CryptoError::Malformed) << c.why;
  }
}

TEST(Base64, Key32NeedsExactly32Bytes) {
  const Bytes key = counting(0x10, 32);
  const std::string text = b64_encode(key);
  // (32 * 4 + 2) / 3 = 43. The 43 characters carry 258 bits, so the last one has two leftover
  // bits.
  ASSERT_EQ(text.size(), 43u);

  auto ok = b64_key32(" " + text + "\n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(Bytes(ok->begin(), ok->end()), key);

  // The empty text is good input for b64_decode but not for a key. A wrong length gives the same
  // Malformed error as bad characters do.
  const std::string refused[] = {
      text + "=",                 // padded form of the same key
      text.substr(0, 42),         // 31 bytes and leftover bits
      b64_encode(counting(0, 31)),
      b64_encode(counting(0, 33)),
      "",
  };
  for (const std::string& t : refused) {
    auto r = b64_key32(t);
    ASSERT_FALSE(r.ok()) << t;
    EXPECT_EQ(r.error(), CryptoError::Malformed) << t;
  }
}

TEST(Hex, LowerCaseTwoDigitsPerByte) {
  // from_hex skips the spaces in the input. The bytes 00 and 0f show that a leading zero digit is
  // kept.
  EXPECT_EQ(hex_lower(from_hex("00 0f 10 a0 ff")), "000f10a0ff");
  EXPECT_EQ(hex_lower({}), "");
}

}  // namespace
}  // namespace zelm::crypto
