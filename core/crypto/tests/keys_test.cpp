// X25519 (RFC 7748) and Ed25519 from a seed (RFC 8032) against their
// published vectors, and the inputs both refuse.
#include <gtest/gtest.h>

#include "core/crypto/ed25519.h"
#include "core/crypto/x25519.h"
#include "core/crypto/tests/test_util.h"

namespace zelm::crypto {
namespace {

using test::from_hex;
using test::hex;

using Span32 = std::span<const std::uint8_t, 32>;
// The span has a fixed length and doesn't check the vector, so b must hold at least 32 bytes. It
// owns nothing: b must outlive it, and a temporary lasts only to the end of the full expression.
Span32 span32(const Bytes& b) { return Span32(b.data(), 32); }

TEST(X25519, Rfc7748Vector) {
  // The secrets are given unclamped. X25519 clears the low three bits of the first byte and sets
  // the top bits of the last, so 77 acts as 70 and 2a as 6a.
  const Bytes alice = from_hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  const Bytes bob = from_hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
  const auto alice_pub = x25519_public(span32(alice));
  const auto bob_pub = x25519_public(span32(bob));
  EXPECT_EQ(hex(alice_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Each side combines its own secret with the other's public key. Both must reach the same 32
  // bytes, since the order of the two multiplications doesn't matter.
  auto ab = x25519_shared(span32(alice), bob_pub);
  auto ba = x25519_shared(span32(bob), alice_pub);
  ASSERT_TRUE(ab.ok() && ba.ok());
  EXPECT_EQ(hex(ab->view()), shared);
  EXPECT_EQ(hex(ba->view()), shared);
}

TEST(X25519, SmallOrderPeerKeysAreRefused) {
  const Bytes secret = from_hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  // The coordinates 0 and 1 and a point of order 8. A clamped scalar is a multiple of 8, so these
  // points give all zeros whatever the secret is, and the result must not be used as a key.
  const char* small_order[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
  };
  for (const char* k : small_order) {
    auto r = x25519_shared(span32(secret), span32(from_hex(k)));
    ASSERT_FALSE(r.ok()) << k;
    EXPECT_EQ(r.error(), CryptoError::Malformed) << k;
  }
}

TEST(X25519, GenerateTakesItsSecretFromTheSource) {
  const Bytes secret = from_hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
  FixedRandom random(secret);
  auto pair = x25519_generate(random);
  ASSERT_TRUE(pair.ok());
  // The pair keeps the secret as it was drawn: its first byte is still 5d, with low bits that
  // clamping would clear. Clamping happens only inside the multiplication.
  EXPECT_EQ(hex(pair->secret.view()), hex(secret));
  EXPECT_EQ(hex(pair->public_key),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  EXPECT_EQ(x25519_generate(random).error(), CryptoError::Random);  // source used up
}

struct Rfc8032Case {
  const char* seed;
  const char* pub;
  const char* message;
  const char* signature;
};
// Messages are hex too: the first is empty, the second is the single byte 0x72.
// VerifyRefusesWithoutRaising picks rows by index, the second as its valid signature and the first
// as a foreign key, so the order matters.
const Rfc8032Case kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
     "d25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c"
     "387b2eaeb4302aeeb00d291612bb0c00"},
};

TEST(Ed25519, Rfc8032FromSeed) {
  for (const Rfc8032Case& c : kRfc8032) {
    SCOPED_TRACE(c.pub);
    auto pair = ed25519_public_from_seed(from_hex(c.seed));
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(hex(pair->public_key), c.pub);
    // The seed can be read back from the pair, so it alone is enough to store and rebuild the key.
    EXPECT_EQ(hex(pair->seed()), c.seed);
    const Bytes message = from_hex(c.message);
    // Ed25519 derives its nonce from the key and the message and not from a random source, so the
    // signature can be compared byte for byte.
    const auto sig = ed25519_sign(*pair, message);
    EXPECT_EQ(hex(sig), c.signature);
    EXPECT_TRUE(ed25519_verify(pair->public_key, message, sig));
  }
}

TEST(Ed25519, SeedMustBe32Bytes) {
  // One byte too few, one too many, none, and 64, which is the length of libsodium's expanded
  // secret key and must not pass for a seed.
  for (std::size_t n : {0u, 31u, 33u, 64u}) {
    auto r = ed25519_public_from_seed(Bytes(n, 1));
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_EQ(r.error(), CryptoError::KeyLength) << n;
  }
}

TEST(Ed25519, VerifyRefusesWithoutRaising) {
  const Rfc8032Case& c = kRfc8032[1];
  const Bytes pub = from_hex(c.pub);
  const Bytes message = from_hex(c.message);
  const Bytes sig = from_hex(c.signature);
  // The unchanged triple has to verify first. Otherwise the refusals below could all come from a
  // bad starting point and prove nothing.
  ASSERT_TRUE(ed25519_verify(pub, message, sig));

  struct Case {
    const char* why;
    Bytes pub, message, sig;
  };
  // Takes the bytes by value, so sig stays intact for the other rows. A signature is R in bytes 0
  // to 31 and S in 32 to 63; the indexes 0 and 40 used below hit one half each.
  auto flip = [](Bytes b, std::size_t i) {
    b[i] ^= 0x01;
    return b;
  };
  // The last two rows are keys of the right length that are still refused: the neutral point, and
  // the little-endian bytes of the field prime 2^255 - 19, which is an unreduced second spelling
  // of the coordinate 0.
  const Case cases[] = {
      {"other message", pub, from_hex("73"), sig},
      {"empty message", pub, {}, sig},
      {"signature R changed", pub, message, flip(sig, 0)},
      {"signature S changed", pub, message, flip(sig, 40)},
      {"other key", from_hex(kRfc8032[0].pub), message, sig},
      {"short signature", pub, message, Bytes(sig.begin(), sig.end() - 1)},
      {"long signature", pub, message, [&] { Bytes s = sig; s.push_back(0); return s; }()},
      {"short key", Bytes(pub.begin(), pub.end() - 1), message, sig},
      {"identity point as key", from_hex("0100000000000000000000000000000000000000000000000000000000000000"),
       message, sig},
      {"non-canonical key",
       from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), message, sig},
  };
  // Verification takes keys and signatures of variable length and answers false for a wrong size
  // too, so callers have one result to test and no separate error.
  for (const Case& k : cases) EXPECT_FALSE(ed25519_verify(k.pub, k.message, k.sig)) << k.why;
}

}  // namespace
}  // namespace zelm::crypto
