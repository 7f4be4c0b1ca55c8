// The secret store: round trip across processes, the read-only mode, the
// empty value, and files that must read as nothing.
#include "agent/secret_store.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "agent/tests/test_util.h"
#include "agent/write_atomic.h"
#include "core/crypto/bytes.h"
#include "core/crypto/labels.h"
#include "platform/dpapi.h"
#include "tests/support/child.h"
#include "tests/support/hostile_files.h"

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

TEST(SecretStore, FilesThatCannotBeOpenedReadAsNothing) {
  zelm::test::TempDir tmp;
  const Path dir = tmp / "secrets";
  DpapiSecretStore store(dir, false);
  store.put(kName, kKey);
  auto good = test::slurp(dir / "zelm.account_key.v1.bin");
  ASSERT_TRUE(good);

  // Protected on another machine (another machine identity on Linux; on
  // Windows, where only the system knows its machine, no blob of this
  // machine at all).
  auto foreign = os::protect_as_machine(bytes("0123456789abcdef"), crypto::kSecretsEntropyLabel,
                                        "00112233445566778899aabbccddeeff");
  test::spit(dir / "foreign.bin",
             foreign ? crypto::text_of(*foreign) : std::string(64, '\x5a'));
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

TEST(SecretStore, AFileLargerThanASecretOrALinkReadsAsNothingWithALogLine) {
  zelm::test::TempDir tmp;
  test::ScopedEnv quiet("ZELM_LOG_STDERR", std::nullopt);
  const Path dir = tmp / "secrets";
  DpapiSecretStore store(dir, false);
  store.put(kName, kKey);
  const Path file = dir / "zelm.account_key.v1.bin";
  if (auto why = zelm::test::make_sparse(dir / "huge.bin", std::uintmax_t{1} << 40, 1u << 20); !why.empty()) {
    GTEST_SKIP() << why;
  }
  DpapiSecretStore service(dir, /*read_only=*/true);
  EXPECT_EQ(service.get("huge"), std::nullopt);
  auto log = test::slurp(tmp / "zelm.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("[dienst] Geheimnis nicht lesbar: "), std::string::npos) << *log;

  // A link to a secret of this machine is not followed.
  if (auto why = zelm::test::make_link(file, dir / "linked.bin"); !why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(store.get("linked"), std::nullopt);
  EXPECT_EQ(store.get(kName), kKey);
}

}  // namespace
}  // namespace zelm::agent
