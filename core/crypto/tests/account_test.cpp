// The account's keys, its tag and sealed documents. The known bytes were
// computed by an independent implementation (HKDF and HMAC from their RFCs,
// XChaCha20 as HChaCha20 plus the IETF ChaCha20-Poly1305) and hold the
// Windows build to the same output as the Linux build.
#include <gtest/gtest.h>

#include <string>

#include "core/crypto/account.h"
#include "core/crypto/base64.h"
#include "core/crypto/hash.h"
#include "core/crypto/labels.h"
#include "core/crypto/tests/test_util.h"

namespace zelm::crypto {
namespace {

using test::counting;
using test::hex;
using test::to_bytes;

// Both constants feed the fixed ciphertext below: the id goes into the associated data and the
// JSON is the 63-byte plaintext, so editing either one changes the expected text.
constexpr std::string_view kAccountId = "0f5c2a9e-6b1d-4c3e-9a7f-2d8e1b4c6a90";
constexpr std::string_view kConfigJson =
    R"({"schema":1,"version":12,"devices":[],"profiles":[],"murvs":[]})";

AccountKeys fixed_keys() { return *derive_account_keys(counting(0x00, 32)); }

// Pins the derived bytes themselves. A changed label or salt could still seal and open within one
// build, but would fail here.
TEST(AccountKeys, DerivedSubkeyAndTagAreFixed) {
  const AccountKeys keys = fixed_keys();
  EXPECT_EQ(hex(keys.enc.view()),
            "aa510a5bc1833e84e27e5b7fd9674e9ebf65bcff795309b39cb27f4d92c82195");
  EXPECT_EQ(account_tag(keys), "a7c190738fc99bb4");
  EXPECT_EQ(account_tag(keys).size(), kAccountTagChars);

  // The step is plain HKDF-SHA256 with the default salt.
  auto okm = hkdf_sha256({}, counting(0x00, 32), bytes_of(kAccountEncLabel), 32);
  ASSERT_TRUE(okm.ok());
  EXPECT_EQ(hex(okm->view()), hex(keys.enc.view()));

  const AccountKeys other = *derive_account_keys(counting(0x01, 32));
  EXPECT_NE(account_tag(other), account_tag(keys));
}

// The lengths include both neighbours of 32, so a derivation that truncated or padded its key
// instead of refusing it would be caught.
TEST(AccountKeys, OnlyThirtyTwoByteKeys) {
  for (std::size_t n : {0u, 1u, 31u, 33u, 64u}) {
    EXPECT_EQ(derive_account_keys(counting(0x00, n)).error(), CryptoError::KeyLength) << n;
    EXPECT_EQ(hkdf_expand_32(counting(0x00, n), kAccountEncLabel).error(), CryptoError::KeyLength)
        << n;
  }
}

TEST(SealedDocument, FixedNonceGivesKnownText) {
  // Holds exactly one 24-byte nonce, so a seal that drew more would fail with Random.
  FixedRandom random(counting(0xa0, 24));
  auto data = seal_document(fixed_keys(), kAccountId, "config", 12, kConfigJson, random);
  ASSERT_TRUE(data.ok());
  // The first 32 characters are the nonce, bytes a0 to b7 (24 / 3 * 4). In all, 24 + 63 + 16 = 103
  // bytes make 34 groups of four characters and two more, 138.
  EXPECT_EQ(*data,
            "oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3bIoCUa4IIRPYOc5Te4CKVhPlvTG_EuzCDSwWw9qBtagxeIfUEmREWie"
            "RjngJhIjcrCEm3v2mM1ayM1lrii9PS2gJdgVFhgiTPwieqzyO9Q");
  auto opened = open_document(fixed_keys(), kAccountId, "config", 12, *data);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->text(), kConfigJson);
}

TEST(SealedDocument, AssociatedDataIsIdKindVersionJoined) {
  EXPECT_EQ(sealed_document_ad("acct", "config", 12), "acctconfig12");
  EXPECT_EQ(sealed_document_ad("", "state", 0), "state0");
  // The largest 64-bit version must print as unsigned decimal, with all 20 digits.
  EXPECT_EQ(sealed_document_ad("a", "state", 18446744073709551615u), "astate18446744073709551615");
}

TEST(SealedDocument, EachSealHasItsOwnNonce) {
  const AccountKeys keys = fixed_keys();
  auto a = seal_document(keys, kAccountId, "state", 3, kConfigJson);
  auto b = seal_document(keys, kAccountId, "state", 3, kConfigJson);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_NE(*a, *b);
  // The 40 extra bytes are the nonce (24) and the tag (16), so the 63-byte JSON decodes to 103.
  EXPECT_EQ(b64_decode(*a)->size(), kConfigJson.size() + 40);
  EXPECT_TRUE(open_document(keys, kAccountId, "state", 3, *a).ok());
  EXPECT_TRUE(open_document(keys, kAccountId, "state", 3, *b).ok());
}

TEST(SealedDocument, EmptyDocumentAndSurroundingWhiteSpace) {
  const AccountKeys keys = fixed_keys();
  auto data = seal_document(keys, "acct", "state", 0, "");
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(b64_decode(*data)->size(), 40u);
  // White space is accepted at the ends only, where b64_decode trims it; the damaged-text test
  // below covers a space inside.
  std::string spaced = " \t";
  spaced.append(*data).append("\r\n");
  auto opened = open_document(keys, "acct", "state", 0, spaced);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->empty());
}

// The text stays well formed throughout and only the context given to open_document changes, so
// the expected error is Auth, not Malformed.
TEST(SealedDocument, OpensOnlyForItsAccountKindVersionAndKey) {
  const AccountKeys keys = fixed_keys();
  auto data = seal_document(keys, kAccountId, "config", 12, kConfigJson);
  ASSERT_TRUE(data.ok());

  struct Case {
    std::string account_id;
    std::string kind;
    std::uint64_t version;
  };
  std::string id_first = std::string(kAccountId);
  // The id starts and ends with '0', so writing '1' at either end really changes it.
  id_first[0] = '1';
  std::string id_last = std::string(kAccountId);
  id_last.back() = '1';
  // Each row changes one field. Versions 2 and 120 share digits with 12, which would expose a
  // comparison of only part of the number.
  const Case cases[] = {
      {id_first, "config", 12},
      {id_last, "config", 12},
      {std::string(kAccountId) + " ", "config", 12},
      {"", "config", 12},
      {std::string(kAccountId), "donfig", 12},
      {std::string(kAccountId), "Config", 12},
      {std::string(kAccountId), "state", 12},
      {std::string(kAccountId), "config", 13},
      {std::string(kAccountId), "config", 2},
      {std::string(kAccountId), "config", 120},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_document(keys, c.account_id, c.kind, c.version, *data).error(),
              CryptoError::Auth)
        << c.account_id << " " << c.kind << " " << c.version;
  }
  const AccountKeys other = *derive_account_keys(counting(0x01, 32));
  EXPECT_EQ(open_document(other, kAccountId, "config", 12, *data).error(), CryptoError::Auth);
}

TEST(SealedDocument, DamagedTextIsMalformedOrUnauthentic) {
  const AccountKeys keys = fixed_keys();
  auto data = seal_document(keys, "acct", "config", 1, kConfigJson);
  ASSERT_TRUE(data.ok());
  const Bytes raw = *b64_decode(*data);

  struct Case {
    const char* what;
    std::string text;
    CryptoError error;
  };
  Bytes flipped = raw;
  // Offset 30 lies past the 24 nonce bytes and before the tag, which starts at 24 + 63 = 87, so
  // the flipped bit belongs to the ciphertext.
  flipped[30] ^= 0x01;
  std::string other_alphabet = *data;
  other_alphabet[0] = '+';
  std::string space_inside = *data;
  space_inside.insert(space_inside.begin() + 10, ' ');
  // Forty bytes are a valid length, so the added "=" is the only reason for this text to be
  // Malformed.
  std::string padded = b64_encode(ByteView(raw).first(40));
  padded.push_back('=');
  // The boundary is kSealedMinBytes: 39 bytes cannot hold a nonce and a tag and are Malformed.
  // With 40, the 16 bytes after the nonce are taken as the tag of an empty plaintext, and that
  // check fails with Auth.
  const Case cases[] = {
      {"39 bytes", b64_encode(ByteView(raw).first(39)), CryptoError::Malformed},
      {"a nonce alone", b64_encode(ByteView(raw).first(24)), CryptoError::Malformed},
      {"empty", "", CryptoError::Malformed},
      {"padded", padded, CryptoError::Malformed},
      {"standard alphabet", other_alphabet, CryptoError::Malformed},
      {"space inside", space_inside, CryptoError::Malformed},
      {"40 bytes cut from a longer blob", b64_encode(ByteView(raw).first(40)), CryptoError::Auth},
      {"last byte dropped", b64_encode(ByteView(raw).first(raw.size() - 1)), CryptoError::Auth},
      {"one ciphertext bit", b64_encode(flipped), CryptoError::Auth},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_document(keys, "acct", "config", 1, c.text).error(), c.error) << c.what;
  }
}

TEST(SealedDocument, RandomFailureIsReported) {
  // One byte short of a nonce: FixedRandom refuses the whole request, and seal_document must pass
  // that error on.
  FixedRandom short_source(counting(0x00, 23));
  EXPECT_EQ(seal_document(fixed_keys(), "acct", "config", 1, "{}", short_source).error(),
            CryptoError::Random);
}

}  // namespace
}  // namespace zelm::crypto
