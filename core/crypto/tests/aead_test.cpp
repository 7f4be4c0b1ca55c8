// XChaCha20-Poly1305 against known bytes (so the Windows build is held to
// the same output as the Linux build), and what fails to open.
#include <gtest/gtest.h>

#include "core/crypto/aead.h"
#include "core/crypto/base64.h"
#include "core/crypto/labels.h"
#include "core/crypto/tests/test_util.h"

namespace zelm::crypto {
namespace {

using test::counting;
using test::from_hex;
using test::hex;
using test::to_bytes;

// Only the pointer and the constant length are passed on and b.size() is never looked at, so b
// must hold at least kAeadKeyBytes bytes. The same holds for nonce_of with kAeadNonceBytes.
AeadKey key_of(const Bytes& b) { return AeadKey(b.data(), kAeadKeyBytes); }
AeadNonce nonce_of(const Bytes& b) { return AeadNonce(b.data(), kAeadNonceBytes); }

TEST(Aead, PublishedXChaChaVector) {
  // The AEAD_XChaCha20_Poly1305 example of draft-irtf-cfrg-xchacha, A.3.1.
  const Bytes key = from_hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const Bytes nonce = from_hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  const Bytes ad = from_hex("50515253c0c1c2c3c4c5c6c7");
  const Bytes plain = to_bytes(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.");
  // The sealed form is the ciphertext with the tag right behind it: the 114 bytes of plain give
  // 114 bytes of ciphertext, then 16 bytes of tag, 130 in all.
  const std::string expected =
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
      "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
      "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
      "21f9664c97637da9768812f615c68b13b52e"
      "c0875924c1c7987947deafd8780acf49";  // tag

  auto sealed = aead_seal(key_of(key), nonce_of(nonce), ad, plain);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(hex(*sealed), expected);
  auto opened = aead_open(key_of(key), nonce_of(nonce), ad, *sealed);
  ASSERT_TRUE(opened.ok());
  // std::equal with three iterators takes its length from plain alone, so an opened text with
  // extra bytes at its end would pass without this size check.
  EXPECT_EQ(opened->view().size(), plain.size());
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), opened->view().begin()));
}

TEST(Aead, FixedKeyAndNonceGiveKnownBytes) {
  const Bytes key = counting(0x00, 32);
  // A counter nonce (16 zero bytes, then 1 big-endian) over an empty text.
  Bytes nonce(24, 0);
  nonce[23] = 1;
  auto empty = aead_seal(key_of(key), nonce_of(nonce), bytes_of(kFrameLabel), {});
  ASSERT_TRUE(empty.ok());
  // An empty text has no ciphertext, so the 32 hex digits are the 16-byte tag alone. It still
  // depends on the key, the nonce and the label given as associated data.
  EXPECT_EQ(hex(*empty), "6c27d5171ea8fd3606188fa036b4005e");

  // A random nonce taken from a fixed source, in its text form.
  FixedRandom random(counting(0xa0, 24));
  const std::string ad = "0f5c2a9e-6b1d-4c3e-9a7f-2d8e1b4c6a90config12";
  const std::string plain = R"({"devices":[],"version":12})";
  auto data = seal_random_nonce(key_of(key), bytes_of(ad), bytes_of(plain), random);
  ASSERT_TRUE(data.ok());
  // The associated data adds nothing to the size, as it is authenticated but not stored: 27 bytes
  // of plain and 40 of nonce and tag make 67. Whoever opens the data must supply the same ad
  // again.
  EXPECT_EQ(data->size(), plain.size() + kSealedMinBytes);
  // The first 32 characters encode the 24 bytes a0 to b7 that the fixed source gave out, which
  // shows the nonce standing in clear at the front. 67 bytes give 90 characters.
  EXPECT_EQ(b64_encode(*data),
            "oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3Ps5ueME0x8kSTRfSLByBtl7Y7EXFaOjjLHL2Jv_8rH_r1qLR8hNS6ym8NQ");
  auto opened = open_random_nonce(key_of(key), bytes_of(ad), *data);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->text(), plain);
}

TEST(Aead, AnyChangeFailsToOpen) {
  const Bytes key = counting(0x40, 32);
  const std::string ad = "acct-1state7";
  const std::string plain = "the document";
  auto data = seal_random_nonce(key_of(key), bytes_of(ad), bytes_of(plain));
  ASSERT_TRUE(data.ok());

  // Every byte differs from key by one. A wrong key, wrong associated data and changed bytes all
  // give the same Auth error, so a caller can't tell from it which of them was at fault.
  const Bytes other_key = counting(0x41, 32);
  EXPECT_EQ(open_random_nonce(key_of(other_key), bytes_of(ad), *data).error(), CryptoError::Auth);
  // The variants change one part of the text at a time, cut its last character or leave it out
  // altogether; the sealed bytes stay as they were, so only the associated data can cause the
  // refusal.
  for (const char* other_ad : {"acct-2state7", "acct-1config7", "acct-1state8", "acct-1state", ""}) {
    EXPECT_EQ(open_random_nonce(key_of(key), bytes_of(other_ad), *data).error(), CryptoError::Auth)
        << other_ad;
  }
  // Data is 52 bytes here: 0 to 23 the nonce, 24 to 35 the ciphertext of the 12-character text, 36
  // to 51 the tag. Each turn starts from a fresh copy, so exactly one bit is wrong.
  for (std::size_t i = 0; i < data->size(); ++i) {  // nonce, ciphertext and tag
    Bytes flipped = *data;
    flipped[i] ^= 0x01;
    EXPECT_EQ(open_random_nonce(key_of(key), bytes_of(ad), flipped).error(), CryptoError::Auth)
        << "byte " << i;
  }
  // With the tag read from the end, one more byte shifts which 16 bytes count as the tag. The data
  // is long enough to be well formed, hence Auth and not Malformed.
  Bytes longer = *data;
  longer.push_back(0);
  EXPECT_EQ(open_random_nonce(key_of(key), bytes_of(ad), longer).error(), CryptoError::Auth);
}

TEST(Aead, ShortDataIsMalformedAndEmptyTextSealsTo40Bytes) {
  const Bytes key = counting(0x00, 32);
  auto empty = seal_random_nonce(key_of(key), {}, {});
  ASSERT_TRUE(empty.ok());
  ASSERT_EQ(empty->size(), kSealedMinBytes);
  EXPECT_TRUE(open_random_nonce(key_of(key), {}, *empty).ok());

  // 39 bytes can't hold a 24-byte nonce and a 16-byte tag, so the length alone decides and the
  // error is Malformed, unlike data of sufficient length that fails to authenticate.
  const Bytes cut(empty->begin(), empty->end() - 1);
  EXPECT_EQ(open_random_nonce(key_of(key), {}, cut).error(), CryptoError::Malformed);
  EXPECT_EQ(open_random_nonce(key_of(key), {}, Bytes{}).error(), CryptoError::Malformed);
  // Without the nonce prefix, fewer bytes than a tag cannot authenticate.
  EXPECT_EQ(aead_open(key_of(key), nonce_of(Bytes(24, 0)), {}, Bytes(15, 0)).error(),
            CryptoError::Auth);
}

TEST(Aead, FreshNonceEachTimeAndRandomFailureIsReported) {
  const Bytes key = counting(0x00, 32);
  auto a = seal_random_nonce(key_of(key), {}, to_bytes("same"));
  auto b = seal_random_nonce(key_of(key), {}, to_bytes("same"));
  ASSERT_TRUE(a.ok() && b.ok());
  // The nonce is part of the output, so two equal results would mean that one nonce served twice
  // under one key. With this cipher that reveals the XOR of the two texts and lets tags be forged.
  EXPECT_NE(*a, *b);

  // One byte fewer than the nonce needs. The seal must fail as a whole rather than go on with a
  // partly filled nonce.
  FixedRandom short_source(Bytes(23, 0));
  auto r = seal_random_nonce(key_of(key), {}, to_bytes("x"), short_source);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), CryptoError::Random);
}

}  // namespace
}  // namespace zelm::crypto
