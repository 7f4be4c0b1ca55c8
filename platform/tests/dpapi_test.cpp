// Machine-scope data protection: round trip, and nothing opens under
// another entropy or after a change of a single byte.
#include "platform/dpapi.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace zelm::os {
namespace {

constexpr std::string_view kEntropy = "zelm-test-entropy";

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(DataProtection, RoundTripHidesThePlaintext) {
  const auto plain = bytes("the account key, 32 bytes long!!");
  auto blob = protect_for_machine(plain, kEntropy);
  ASSERT_TRUE(blob.ok()) << blob.error().text();
  EXPECT_EQ(std::search(blob->begin(), blob->end(), plain.begin(), plain.end()), blob->end());
  auto back = unprotect_for_machine(*blob, kEntropy);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, plain);

  // Two protections of the same bytes differ (fresh randomness each time).
  auto again = protect_for_machine(plain, kEntropy);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*again, *blob);
}

TEST(DataProtection, NothingOpensUnderAnotherEntropyOrAfterAChange) {
  const auto plain = bytes("secret");
  auto blob = protect_for_machine(plain, kEntropy);
  ASSERT_TRUE(blob.ok());
  EXPECT_FALSE(unprotect_for_machine(*blob, "zelm-other-entropy").ok());
  EXPECT_FALSE(unprotect_for_machine(*blob, "").ok());
  // The first and the last byte: every implementation checks those (wine's
  // data protection leaves some header fields unchecked).
  for (std::size_t i : {std::size_t{0}, blob->size() - 1}) {
    auto damaged = *blob;
    damaged[i] ^= 0x01;
    EXPECT_FALSE(unprotect_for_machine(damaged, kEntropy).ok()) << "byte " << i;
  }
  auto cut = *blob;
  cut.pop_back();
  EXPECT_FALSE(unprotect_for_machine(cut, kEntropy).ok());
  EXPECT_FALSE(unprotect_for_machine({}, kEntropy).ok());
}

}  // namespace
}  // namespace zelm::os
