// Case mapping, properties and trimming against known answers of the
// Unicode standard.
#include "core/unicode/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelm::unicode {
namespace {

struct CaseRow {
  const char* name;
  std::string input;
  std::string lower;
  std::string upper;
};

TEST(Unicode, CaseMapping) {
  const std::vector<CaseRow> rows = {
      {"ascii", "Hello, World! 123 @[`{", "hello, world! 123 @[`{", "HELLO, WORLD! 123 @[`{"},
      {"empty", "", "", ""},
      {"German sharp s", "Straße", "straße", "STRASSE"},
      {"capital sharp s", "ẞ", "ß", "ẞ"},
      {"umlauts", "Ärger über Öl", "ärger über öl", "ÄRGER ÜBER ÖL"},
      {"I with dot above", "İstanbul", "i\xCC\x87stanbul", "İSTANBUL"},
      {"dotless i", "ı", "ı", "I"},
      {"Cyrillic", "Привет, Мир ЁЖ", "привет, мир ёж", "ПРИВЕТ, МИР ЁЖ"},
      {"Greek with tonos", "Άλφα ώρα", "άλφα ώρα", "ΆΛΦΑ ΏΡΑ"},
      {"iota with dialytika and tonos", "ΐ", "ΐ", "\xCE\x99\xCC\x88\xCC\x81"},  // three code points
      {"final sigma", "ΟΔΟΣ ΣΑΣ.", "οδος σας.", "ΟΔΟΣ ΣΑΣ."},
      {"lone sigma", "Σ", "σ", "Σ"},
      {"sigma inside a word", "ΑΣΑ", "ασα", "ΑΣΑ"},
      {"sigma before an apostrophe and a letter", "ΑΣ'Α", "ασ'α", "ΑΣ'Α"},
      {"sigma after an apostrophe", "Α'Σ", "α'ς", "Α'Σ"},
      {"sigma after a digit", "1Σ", "1σ", "1Σ"},
      {"sigma before a combining mark", "ΑΣ\xCC\x81", "ας\xCC\x81", "ΑΣ\xCC\x81"},
      {"small final sigma", "ς", "ς", "Σ"},
      {"ligatures", "ﬁﬂ ŉ", "ﬁﬂ ŉ", "FIFL ʼN"},
      {"j with caron", "ǰ", "ǰ", "J\xCC\x8C"},
      {"digraph", "ǅ", "ǆ", "Ǆ"},
      {"Kelvin sign", "\xE2\x84\xAA", "k", "\xE2\x84\xAA"},
      {"Georgian", "ა", "ა", "Ა"},
      {"Deseret outside the BMP", "\xF0\x90\x90\x80\xF0\x90\x90\xA8",
       "\xF0\x90\x90\xA8\xF0\x90\x90\xA8", "\xF0\x90\x90\x80\xF0\x90\x90\x80"},
      {"Adlam outside the BMP", "\xF0\x9E\xA4\x80", "\xF0\x9E\xA4\xA2", "\xF0\x9E\xA4\x80"},
      {"uncased scripts", "漢字 ١٢٣", "漢字 ١٢٣", "漢字 ١٢٣"},
      {"ill-formed bytes", "A\xFF" "b\xE2\x82", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD",
       "A\xEF\xBF\xBD" "B\xEF\xBF\xBD"},
  };
  for (const CaseRow& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(to_lower(r.input), r.lower);
    EXPECT_EQ(to_upper(r.input), r.upper);
  }
}

TEST(Unicode, UpperFirst) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"chrome", "Chrome"}, {"x", "X"},           {"ärger", "Ärger"},
      {"ßx", "SSx"},        {"ǆx", "Ǆx"},         {"1a", "1a"},
      {"", ""},             {"Foo.EXE", "Foo.EXE"}, {"\xFFz", "\xEF\xBF\xBDz"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(upper_first(in), out) << in;
}

struct PropRow {
  char32_t c;
  bool white_space;
  bool alphabetic;
  bool numeric;
};

TEST(Unicode, Properties) {
  const std::vector<PropRow> rows = {
      {U'a', false, true, false},
      {U'Z', false, true, false},
      {U'0', false, false, true},
      {U'_', false, false, false},
      {U'|', false, false, false},
      {U' ', true, false, false},
      {U'\t', true, false, false},
      {U'\n', true, false, false},
      {0x0085, true, false, false},   // next line
      {0x00A0, true, false, false},   // no-break space
      {0x2007, true, false, false},   // figure space
      {0x2028, true, false, false},   // line separator
      {0x3000, true, false, false},   // ideographic space
      {0x200B, false, false, false},  // zero width space is no White_Space
      {0xFEFF, false, false, false},  // byte-order mark
      {U'é', false, true, false},
      {U'ß', false, true, false},
      {U'ª', false, true, false},
      {0x0345, false, true, false},   // combining ypogegrammeni (Other_Alphabetic)
      {0x0301, false, false, false},  // combining acute
      {U'²', false, false, true},     // No
      {U'½', false, false, true},     // No
      {0x0661, false, false, true},   // Arabic-Indic digit one (Nd)
      {0x0966, false, false, true},   // Devanagari digit zero (Nd)
      {0xFF11, false, false, true},   // fullwidth digit one
      {0x216B, false, true, true},    // Roman numeral twelve (Nl, alphabetic)
      {0x3007, false, true, true},    // ideographic number zero (Nl)
      {0x4E00, false, true, false},   // CJK ideograph
      {0x4E8C, false, true, false},   // 二: a letter, not Numeric by category
      {0x1D7CE, false, false, true},  // mathematical bold digit zero
      {0x10400, false, true, false},  // Deseret capital long i
      {0x20000, false, true, false},  // CJK extension B, a range in the data
      {0xFFFD, false, false, false},
      {0x10FFFF, false, false, false},
      {0xD800, false, false, false},  // surrogate: no scalar value
      {0x110000, false, false, false},
  };
  for (const PropRow& r : rows) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(r.c));
    EXPECT_EQ(is_white_space(r.c), r.white_space);
    EXPECT_EQ(is_alphabetic(r.c), r.alphabetic);
    EXPECT_EQ(is_numeric(r.c), r.numeric);
    EXPECT_EQ(is_alphanumeric(r.c), r.alphabetic || r.numeric);
  }
}

TEST(Unicode, TrimAndCount) {
  struct Row {
    std::string input, start, end, both;
    std::size_t count;  // scalar values of the trimmed text
  };
  const std::string nbsp = "\xC2\xA0", ideo = "\xE3\x80\x80", zwsp = "\xE2\x80\x8B";
  const std::vector<Row> rows = {
      {"", "", "", "", 0},
      {" \t\n ", "", "", "", 0},
      {ideo + " Hallo Welt" + nbsp + "\r\n", "Hallo Welt" + nbsp + "\r\n", ideo + " Hallo Welt",
       "Hallo Welt", 10},
      {zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp, 3},
      {" äöü ", "äöü ", " äöü", "äöü", 3},
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\x80", "\xF0\x90\x90\x80", "\xF0\x90\x90\x80", 1},
      {" \xFF ", "\xFF ", " \xFF", "\xFF", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    EXPECT_EQ(trim_start(r.input), r.start);
    EXPECT_EQ(trim_end(r.input), r.end);
    EXPECT_EQ(trim(r.input), r.both);
    EXPECT_EQ(scalar_count(trim(r.input)), r.count);
  }
  // A name of 100 letters with umlauts is 100 scalar values in 200 bytes.
  std::string umlauts;
  for (int i = 0; i < 100; ++i) umlauts += "ä";
  EXPECT_EQ(umlauts.size(), 200u);
  EXPECT_EQ(scalar_count(umlauts), 100u);
}

TEST(Unicode, MappingsStayInsideTheCodeSpace) {
  // Every mapping gives scalar values, and only Σ depends on its context:
  // lower-casing one code point alone agrees with lower_mapping.
  for (char32_t c = 0; c <= kMaxScalar; ++c) {
    if (!is_scalar_value(c)) continue;
    for (const CaseMapping& m : {lower_mapping(c), upper_mapping(c)}) {
      ASSERT_GE(m.size, 1);
      for (char32_t t : m) ASSERT_TRUE(is_scalar_value(t)) << static_cast<std::uint32_t>(c);
    }
  }
  EXPECT_EQ(unicode_version(), "15.0.0");
}

}  // namespace
}  // namespace zelm::unicode
