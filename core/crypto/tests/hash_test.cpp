// SHA-256/512, HMAC-SHA256 (RFC 4231) and HKDF-SHA256 (RFC 5869) against
// their published vectors.
#include <gtest/gtest.h>

#include "core/crypto/hash.h"
#include "core/crypto/tests/test_util.h"

namespace zelm::crypto {
namespace {

using test::counting;
using test::from_hex;
using test::hex;
using test::repeat;
using test::to_bytes;

TEST(Sha, KnownDigests) {
  // 56 bytes: with the 0x80 padding byte and the 8-byte length that makes 65, one more than a
  // 64-byte block, so the padding spills into a second block.
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(hex(sha256(to_bytes(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256(to_bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha256(to_bytes(two_blocks))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(hex(sha512(to_bytes("abc"))),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(hex(sha512(to_bytes(""))),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
}

TEST(Sha, PartsHashTheirConcatenation) {
  const Bytes whole = counting(0, 200);
  const ByteView all(whole);
  const auto expected = sha256(all);
  // The cuts lie on, just before and just after the 64-byte block edge, where buffering between
  // parts could go wrong, and at both ends, where the first or the last part is empty.
  for (std::size_t cut : {0u, 1u, 63u, 64u, 65u, 199u, 200u}) {
    // The empty view in the middle must add nothing. Parts are joined without separators or
    // lengths, so a caller for whom the borders matter has to encode them in the parts.
    EXPECT_EQ(sha256_parts({all.first(cut), ByteView{}, all.subspan(cut)}), expected) << cut;
  }
}

TEST(Hmac, Rfc4231) {
  struct Case {
    const char* name;
    Bytes key;
    Bytes data;
    const char* mac;
  };
  // The names are the RFC's own numbers; its case 5, with a truncated output, has no row, as each
  // mac here is the full 32 bytes. A key of 131 bytes exceeds the 64-byte block and is hashed to
  // 32 bytes first, while shorter keys are padded with zeros. Case 7 has data longer than a block
  // as well.
  const Case cases[] = {
      {"1", repeat(0x0b, 20), to_bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", to_bytes("Jefe"), to_bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", repeat(0xaa, 20), repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", counting(0x01, 25), repeat(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"6 (key longer than a block)", repeat(0xaa, 131),
       to_bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", repeat(0xaa, 131),
       to_bytes("This is a test using a larger than block-size key and a larger than "
                "block-size data. The key needs to be hashed before being used by the "
                "HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(hmac_sha256(c.key, c.data)), c.mac) << "test case " << c.name;
  }
}

TEST(Hkdf, Rfc5869Sha256Cases) {
  struct Case {
    int number;
    Bytes ikm, salt, info;
    std::size_t length;
    const char* prk;
    const char* okm;
  };
  // The lengths need more than one 32-byte output block: 42 is 32 + 10 and 82 is 32 + 32 + 18.
  // This tests that each block is chained into the next and that the last one is cut to size.
  const Case cases[] = {
      {1, repeat(0x0b, 22), counting(0x00, 13), counting(0xf0, 10), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
       "34007208d5b887185865"},
      {2, counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
       "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
       "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      // No salt and no info: the salt defaults to 32 zero bytes.
      {3, repeat(0x0b, 22), Bytes{}, Bytes{}, 42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"
       "9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // The salt comes before the key material here, while the table lists ikm first. Both are plain
    // Bytes, so swapping them would compile and just give other keys. Checking prk on its own
    // shows whether a failure lies in the extract or the expand step.
    const Key32 prk = hkdf_extract(c.salt, c.ikm);
    EXPECT_EQ(hex(prk.view()), c.prk);
    auto okm = hkdf_sha256(c.salt, c.ikm, c.info, c.length);
    ASSERT_TRUE(okm.ok());
    EXPECT_EQ(hex(okm->view()), c.okm);
  }
}

// The salt is the HMAC key, and HMAC pads a short key with zeros to 64 bytes. No salt and 32 zero
// bytes therefore become the same block, and the extracted keys must be equal.
TEST(Hkdf, ExplicitZeroSaltEqualsNoSalt) {
  const Bytes ikm = counting(7, 32);
  EXPECT_EQ(hkdf_extract(Bytes(32, 0), ikm), hkdf_extract(Bytes{}, ikm));
}

TEST(Hkdf, OutputLongerThan255BlocksIsRefused) {
  const Bytes ikm = repeat(1, 32);
  // HKDF numbers its output blocks with a single byte that starts at 1, so 255 blocks of 32 bytes,
  // 8160 in all, is the most it can give. This is the last accepted length.
  auto longest = hkdf_sha256({}, ikm, {}, kHkdfSha256MaxOutput);
  ASSERT_TRUE(longest.ok());
  EXPECT_EQ(longest->size(), 8160u);
  // 8161 bytes would need block 256, which the counter byte can't express. The request is refused
  // with an error and not shortened.
  auto too_long = hkdf_sha256({}, ikm, {}, kHkdfSha256MaxOutput + 1);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), CryptoError::KeyLength);
}

}  // namespace
}  // namespace zelm::crypto
