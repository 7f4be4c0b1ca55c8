// The stored forms of what a user types into a profile: names, ids, lists
// and domains.
#include "core/engine/profile_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelm::engine {
namespace {

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(ProfileInput, Names) {
  struct Row {
    const char* name;
    std::string input;
    std::string stored;  // "" when refused
    std::string_view error;
  };
  const std::string nbsp = "\u00A0", ideographic = "\u3000", em = "\u2003", nel = "\u0085";
  const std::vector<Row> rows = {
      {"plain", "Arbeit", "Arbeit", ""},
      {"ascii blanks around", " \t Arbeit \n", "Arbeit", ""},
      {"blanks inside stay", "Tiefe  Arbeit", "Tiefe  Arbeit", ""},
      {"non-ASCII white space around", nbsp + em + "Lernen" + ideographic + nel, "Lernen", ""},
      {"umlauts and sharp s", "  Überstunden für Große  ", "Überstunden für Große", ""},
      {"white space only", " \t\r\n", "", kNameEmptyText},
      {"non-ASCII white space only", nbsp + ideographic + "\u2028", "", kNameEmptyText},
      {"empty", "", "", kNameEmptyText},
      {"zero width space is no white space", "\u200B", "\u200B", ""},
      {"100 umlauts (200 bytes)", repeat("ä", 100), repeat("ä", 100), ""},
      {"100 CJK characters padded", ideographic + repeat("字", 100) + ideographic,
       repeat("字", 100), ""},
      {"100 emoji (400 bytes)", repeat("😀", 100), repeat("😀", 100), ""},
      {"101 umlauts", repeat("ä", 101), "", kNameTooLongText},
      {"101 ASCII", repeat("a", 101), "", kNameTooLongText},
      {"100 and padding", "  " + repeat("a", 100) + nbsp, repeat("a", 100), ""},
  };
  for (const auto& row : rows) {
    auto got = clean_profile_name(row.input);
    if (row.error.empty()) {
      ASSERT_TRUE(got) << row.name << ": " << got.error();
      EXPECT_EQ(*got, row.stored) << row.name;
    } else {
      ASSERT_FALSE(got) << row.name;
      EXPECT_EQ(got.error(), row.error) << row.name;
    }
  }
}

TEST(ProfileInput, MaxDuration) {
  const std::string range = "max_duration_min must be 1..=10080 or null";
  struct Row {
    std::optional<std::uint32_t> minutes;
    bool strict;
    std::optional<std::string> error;
  };
  const std::vector<Row> rows = {
      {1, false, std::nullopt},       {10080, false, std::nullopt},
      {10080, true, std::nullopt},    {0, false, range},
      {0, true, range},               {10081, false, range},
      {UINT32_MAX, false, range},     {std::nullopt, false, std::nullopt},
      {std::nullopt, true, std::string(kStrictUnlimitedText)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(check_max_duration(row.minutes, row.strict), row.error)
        << (row.minutes ? std::to_string(*row.minutes) : "none") << " strict=" << row.strict;
  }
}

TEST(ProfileInput, Ids) {
  EXPECT_EQ(*clean_profile_id(" p-1 "), "p-1");
  EXPECT_EQ(*clean_profile_id("\u00A0\u3000"), "");  // new profile
  const std::string id64 = repeat("x", 64);
  EXPECT_EQ(*clean_profile_id("  " + id64 + "  "), id64);
  EXPECT_EQ(clean_profile_id(id64 + "y").error(), kIdTooLongText);
  // Bytes count here, not characters: 32 umlauts are 64 bytes, 33 are too many.
  EXPECT_TRUE(clean_profile_id(repeat("ä", 32)));
  EXPECT_FALSE(clean_profile_id(repeat("ä", 33)));
}

TEST(ProfileInput, IconAndColourFallBack) {
  EXPECT_EQ(trimmed_or("   ", kDefaultProfileIcon), "lock");
  EXPECT_EQ(trimmed_or("\u00A0", kDefaultProfileColor), "#4F46E5");
  EXPECT_EQ(trimmed_or(" book ", kDefaultProfileIcon), "book");
  EXPECT_EQ(trimmed_or("#fff", kDefaultProfileColor), "#fff");
}

TEST(ProfileInput, Entries) {
  EXPECT_EQ(clean_entries({" a.exe", "a.exe", "", "b.exe"}),
            (std::vector<std::string>{"a.exe", "b.exe"}));
  EXPECT_EQ(clean_entries({"A.exe", "a.exe", "\u00A0a.exe\u3000", " \t"}),
            (std::vector<std::string>{"A.exe", "a.exe"}));
  EXPECT_EQ(clean_entries({"d2", "d1", "d2"}), (std::vector<std::string>{"d2", "d1"}));
  EXPECT_TRUE(clean_entries({}).empty());
}

TEST(ProfileInput, Domains) {
  struct Row {
    const char* name;
    std::string input;
    std::string stored;  // "" when dropped
  };
  const std::vector<Row> rows = {
      {"scheme, path and query", "HTTPS://Example.org/path?q", "example.org"},
      {"final period", "example.org.", "example.org"},
      {"several final periods", "example.org...", "example.org"},
      {"leading periods stay", "..example.org", "..example.org"},
      {"http after https is removed", "https://http://y.example", "y.example"},
      {"https after http is not", "http://https://x.example", "https:"},
      {"https once only", "https://https://z.example", "https:"},
      {"fragment", "Example.ORG#top", "example.org"},
      {"query without path", "a.example?x=/y", "a.example"},
      {"port and user stay", "https://user@Host.example:8080/x", "user@host.example:8080"},
      {"www and wildcard stay", "*.WWW.Example.org", "*.www.example.org"},
      {"full Unicode lower case", "BÜCHER.Example", "bücher.example"},
      {"capital sharp s", "STRAẞE.example", "straße.example"},
      // Before ".example" the sigma is inside a word; at the end it is final.
      {"sigma before a period", "ΟΔΟΣ.example", "οδοσ.example"},
      {"final sigma", "example.ΟΔΟΣ", "example.οδος"},
      {"dotted capital I", "İ.example", "i\u0307.example"},
      {"non-ASCII white space", "\u00A0\u3000news.example\u2003", "news.example"},
      {"blank only", " ", ""},
      {"scheme only", "https://", ""},
      {"path only", "/path", ""},
      {"periods only", "...", ""},
      {"blank before path stays", "a.example /x", "a.example "},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(normalize_domain(row.input), row.stored) << row.name;
  }

  // The list of the edge cases: dropped entries and repeats leave no gap.
  EXPECT_EQ(normalize_domains({"HTTPS://Example.org/path?q", "example.org.",
                               "http://https://x.example", "https://http://y.example", " "}),
            (std::vector<std::string>{"example.org", "https:", "y.example"}));
  EXPECT_EQ(normalize_domains({"B.example", "a.example", "http://b.example/", "A.EXAMPLE."}),
            (std::vector<std::string>{"b.example", "a.example"}));
}

}  // namespace
}  // namespace zelm::engine
