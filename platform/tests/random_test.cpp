// Randomness and UUIDs of version 4 with their two text forms.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

#include "platform/random.h"

namespace zelm::os {
namespace {

TEST(Random, FillsTheWholeBuffer) {
  // The buffer starts as zeros so that a part left unwritten shows. Its 100000 bytes are exactly
  // 3125 windows of 32, so the loop leaves no tail unchecked.
  std::vector<std::uint8_t> buf(100000, 0);
  random_bytes(buf);
  // Every 32-byte window being zero by chance has odds of 2^-256.
  for (std::size_t at = 0; at + 32 <= buf.size(); at += 32) {
    bool all_zero = true;
    for (std::size_t i = at; i < at + 32; ++i) all_zero &= buf[i] == 0;
    ASSERT_FALSE(all_zero) << "bytes " << at << ".." << at + 31 << " were not filled";
  }
}

TEST(Uuid, Version4TextForms) {
  // The fixed 4 is the version; the digit 8, 9, a or b opening the fourth group holds the variant,
  // whose top two bits are 10.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const Uuid id = new_uuid_v4();
    const std::string text = format_uuid(id);
    ASSERT_TRUE(std::regex_match(text, uuid)) << text;
    std::string no_hyphens = text;
    std::erase(no_hyphens, '-');
    EXPECT_EQ(format_temp_suffix(id), no_hyphens);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_TRUE(std::regex_match(new_uuid_text(), uuid));
}

TEST(Uuid, FixedBytesFormatExactly) {
  Uuid id{};
  // 17 is 0x11, so byte i shows its hex digit twice: byte 10 is 170, or "aa", and byte 15 is 255,
  // the largest that fits. A swapped byte or a dropped leading zero would show.
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(format_uuid(id), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(format_temp_suffix(id), "00112233445566778899aabbccddeeff");
}

}  // namespace
}  // namespace zelm::os
