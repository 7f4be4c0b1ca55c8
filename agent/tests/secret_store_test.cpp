// The secret store: round trip across processes, the read-only mode, the
// empty value, and files that must read as nothing.
#include "agent/secret_store.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "agent/tests/test_util.h"
#include "agent/write_atomic.h"
#include "core/crypto/aead.h"
#include "core/crypto/hash.h"
#include "core/crypto/labels.h"
#include "platform/dpapi.h"
#include "tests/support/child.h"

namespace zelm::agent {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

constexpr std::string_view kName = "zelm.account_key.v1";
const std::vector<std::uint8_t> kKey = bytes("0123456789abcdef0123456789ABCDEF");

TEST(SecretStore, FileNames) {
  const Path dir("secrets");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b:c", "a_b_c.bin"},
      {"zelm.account_key.v1", "zelm.account_key.v1.bin"},
      {"zelm.device_sign_key.v1", "zelm.device_sign_key.v1.bin"},
      {"\u00e9t\u00e9 \u20ac", "_t___.bin"},  // one "_" per character
      {"a\xFF" "b", "a_b.bin"},
      {"..", "...bin"},
      {"", ".bin"},
  };
  for (const auto& [name, file] : cases) {
    EXPECT_EQ(secret_file_path(dir, name), dir / file) << name;
  }
}

TEST(SecretStore, RoundTripNeverStoresThePlaintext) {
  zelm::test::TempDir tmp;
  DpapiSecretStore store(tmp / "secrets", false);
  store.put(kName, kKey);
  EXPECT_EQ(store.get(kName), kKey);

  auto stored = test::slurp(tmp / "secrets" / "zelm.account_key.v1.bin");
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::search(stored->begin(), stored->end(), kKey.begin(), kKey.end()), stored->end());
  EXPECT_EQ(stored->find("0123456789"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(atomic_temp_path(tmp / "secrets" / "zelm.account_key.v1.bin")));

  // A read-only store of the same folder (the service) reads it too.
  DpapiSecretStore service(tmp / "secrets", true);
  EXPECT_EQ(service.get(kName), kKey);
  EXPECT_EQ(service.get("zelm.device_sign_key.v1"), std::nullopt);

  // A new value replaces the old one.
  const auto other = bytes("another value");
  store.put(kName, other);
  EXPECT_EQ(service.get(kName), other);
}

ZELM_CHILD(read_secret) {
  DpapiSecretStore store(os::path_from_utf8(args.at(0)), true);
  auto v = store.get(args.at(1));
  return v && *v == bytes(args.at(2)) ? 0 : 1;
}

TEST(SecretStore, AnotherProcessReadsWhatThisOneStored) {
  zelm::test::TempDir tmp;
  DpapiSecretStore store(tmp / "secrets", false);
  store.put(kName, kKey);
  auto child = zelm::test::spawn_child(
      "read_secret", {os::path_text(tmp / "secrets"), std::string(kName),
                      std::string(kKey.begin(), kKey.end())});
  ASSERT_TRUE(child.ok()) << child.error().text();
  EXPECT_EQ(*child->wait(), 0);
}

TEST(SecretStore, ReadOnlyLeavesEveryFileAlone) {
  zelm::test::TempDir tmp;
  DpapiSecretStore writer(tmp / "secrets", false);
  writer.put(kName, kKey);
  const Path file = tmp / "secrets" / "zelm.account_key.v1.bin";
  auto before = test::slurp(file);
  ASSERT_TRUE(before);

  DpapiSecretStore service(tmp / "secrets", true);
  service.put(kName, bytes("overwritten"));
  service.put(kName, {});  // not even the empty value deletes
  service.put("zelm.device_sign_key.v1", kKey);
  EXPECT_EQ(test::slurp(file), before);
  EXPECT_FALSE(std::filesystem::exists(tmp / "secrets" / "zelm.device_sign_key.v1.bin"));
  EXPECT_EQ(service.get(kName), kKey);
}

TEST(SecretStore, AnEmptyValueDeletesTheFile) {
  zelm::test::TempDir tmp;
  DpapiSecretStore store(tmp / "secrets", false);
  store.put(kName, kKey);
  store.put(kName, {});
  EXPECT_FALSE(std::filesystem::exists(tmp / "secrets" / "zelm.account_key.v1.bin"));
  EXPECT_EQ(store.get(kName), std::nullopt);
  store.put(kName, {});  // a missing file is fine
  EXPECT_EQ(store.get(kName), std::nullopt);
}

// The bytes the Linux stand-in would write for `plain` on a machine whose
// identity is `machine_id`: version 1, nonce, sealed bytes.
std::string sealed_on_machine(std::string_view machine_id, std::string_view plain) {
  auto key = crypto::hkdf_sha256({}, crypto::bytes_of(machine_id),
                                 crypto::bytes_of(crypto::kSecretsEntropyLabel), 32);
  EXPECT_TRUE(key.ok());
  std::array<std::uint8_t, crypto::kAeadNonceBytes> nonce{};
  nonce.fill(7);
  const std::uint8_t version = 1;
  auto sealed = crypto::aead_seal(std::span<const std::uint8_t, 32>(key->data(), 32), nonce,
                                  std::span(&version, 1), crypto::bytes_of(plain));
  EXPECT_TRUE(sealed.ok());
  std::string out(1, static_cast<char>(version));
  out.append(nonce.begin(), nonce.end());
  out.append(sealed->begin(), sealed->end());
  return out;
}

TEST(SecretStore, FilesThatCannotBeOpenedReadAsNothing) {
  zelm::test::TempDir tmp;
  const Path dir = tmp / "secrets";
  DpapiSecretStore store(dir, false);
  store.put(kName, kKey);
  auto good = test::slurp(dir / "zelm.account_key.v1.bin");
  ASSERT_TRUE(good);

  // Protected on another machine (another machine identity on Linux; on
  // Windows no blob of this machine at all).
  test::spit(dir / "foreign.bin",
             sealed_on_machine("00112233445566778899aabbccddeeff", "0123456789abcdef"));
  EXPECT_EQ(store.get("foreign"), std::nullopt);

  // Protected on this machine under another entropy.
  auto other = os::protect_for_machine(kKey, "zelm-secrets-v0");
  ASSERT_TRUE(other.ok());
  test::spit(dir / "entropy.bin", crypto::text_of(*other));
  EXPECT_EQ(store.get("entropy"), std::nullopt);

  // Damaged, empty, or a protected empty value.
  std::string damaged = *good;
  damaged.back() ^= 0x20;
  test::spit(dir / "damaged.bin", damaged);
  EXPECT_EQ(store.get("damaged"), std::nullopt);
  test::spit(dir / "empty.bin", "");
  EXPECT_EQ(store.get("empty"), std::nullopt);
  // Wine's data protection refuses zero bytes; where it works, the result
  // must still read as nothing.
  if (auto nothing = os::protect_for_machine({}, crypto::kSecretsEntropyLabel)) {
    test::spit(dir / "zero.bin", crypto::text_of(*nothing));
    EXPECT_EQ(store.get("zero"), std::nullopt);
  }

  // A folder in place of the file.
  std::filesystem::create_directories(dir / "folder.bin");
  EXPECT_EQ(store.get("folder"), std::nullopt);
}

}  // namespace
}  // namespace zelm::agent
